#include "core_geometry/winding.hpp"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "core_geometry/mesh.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_geometry::winding::Item;
using core_geometry::winding::make_items;
using core_geometry::winding::Node;
using core_geometry::winding::split;
using core_geometry::winding::Winding;

// ---------------------------------------------------------------- meshes

// The cube [-1, 1]^3, every face counter-clockwise seen from outside.
Mesh cube() {
    Mesh m;
    for (int i = 0; i < 8; ++i) {
        m.positions.push_back(Vec3{(i & 1) != 0 ? 1.0F : -1.0F, (i & 2) != 0 ? 1.0F : -1.0F,
                                   (i & 4) != 0 ? 1.0F : -1.0F});
    }
    // Corner i has x from bit 0, y from bit 1, z from bit 2.
    m.triangles = {
        {0, 2, 3}, {0, 3, 1},  // z = -1, normal -z
        {4, 5, 7}, {4, 7, 6},  // z = +1, normal +z
        {0, 1, 5}, {0, 5, 4},  // y = -1, normal -y
        {2, 6, 7}, {2, 7, 3},  // y = +1, normal +y
        {0, 4, 6}, {0, 6, 2},  // x = -1, normal -x
        {1, 3, 7}, {1, 7, 5},  // x = +1, normal +x
    };
    return m;
}

Mesh reversed(Mesh m) {
    for (Triangle& t : m.triangles) {
        std::swap(t[1], t[2]);
    }
    return m;
}

// A torus about the z axis (major radius big_r, tube radius small_r), nu segments
// around the axis and nv around the tube, faces counter-clockwise seen from outside.
Mesh torus(double big_r, double small_r, std::uint32_t nu, std::uint32_t nv) {
    Mesh m;
    for (std::uint32_t i = 0; i < nu; ++i) {
        const double u = 2.0 * std::numbers::pi * i / nu;
        for (std::uint32_t j = 0; j < nv; ++j) {
            const double v = 2.0 * std::numbers::pi * j / nv;
            const double ring = big_r + small_r * std::cos(v);
            m.positions.push_back(Vec3{static_cast<float>(ring * std::cos(u)), static_cast<float>(ring * std::sin(u)),
                                       static_cast<float>(small_r * std::sin(v))});
        }
    }
    auto at = [&](std::uint32_t i, std::uint32_t j) { return (i % nu) * nv + (j % nv); };
    for (std::uint32_t i = 0; i < nu; ++i) {
        for (std::uint32_t j = 0; j < nv; ++j) {
            const std::uint32_t a = at(i, j);
            const std::uint32_t b = at(i + 1, j);
            const std::uint32_t c = at(i + 1, j + 1);
            const std::uint32_t d = at(i, j + 1);
            m.triangles.push_back({a, b, c});
            m.triangles.push_back({a, c, d});
        }
    }
    return m;
}

// Distance from p to the smooth torus surface, negative inside.
double torus_signed_distance(Vec3 p, double big_r, double small_r) {
    const double q = std::hypot(static_cast<double>(p.x), static_cast<double>(p.y)) - big_r;
    return std::hypot(q, static_cast<double>(p.z)) - small_r;
}

// ---------------------------------------------------------------- oracle

struct D3 {
    double x, y, z;
};
D3 sub(Vec3 a, Vec3 b) {
    return {static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y, static_cast<double>(a.z) - b.z};
}
double dotd(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 crossd(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double lend(D3 a) { return std::sqrt(dotd(a, a)); }

// The exact winding number in double precision: every face with valid indices,
// its signed solid angle, no tree.
double oracle(const Mesh& m, Vec3 p) {
    double sum = 0.0;
    for (const Triangle& t : m.triangles) {
        if (t[0] >= m.positions.size() || t[1] >= m.positions.size() || t[2] >= m.positions.size()) {
            continue;
        }
        const D3 a = sub(m.positions[t[0]], p);
        const D3 b = sub(m.positions[t[1]], p);
        const D3 c = sub(m.positions[t[2]], p);
        const double la = lend(a);
        const double lb = lend(b);
        const double lc = lend(c);
        const double det = dotd(a, crossd(b, c));
        const double den = la * lb * lc + dotd(a, b) * lc + dotd(b, c) * la + dotd(a, c) * lb;
        sum += 2.0 * std::atan2(det, den);
    }
    return sum / (4.0 * std::numbers::pi);
}

// The tree's own approximation evaluated recursively in double precision: a node
// whose centre lies more than twice its radius from p (decided in single precision,
// as the query decides) counts as its dipole term, a near leaf as the exact solid
// angles of its faces.
double approximation(const Winding& w, const Mesh& m, Vec3 p, std::uint32_t position) {
    const Node& n = w.nodes[position];
    const Vec3 df = n.centre - p;
    if (core_geometry::math::length(df) > 2.0F * n.radius) {
        const D3 d = sub(n.centre, p);
        const double r = lend(d);
        return dotd(d, D3{n.area.x, n.area.y, n.area.z}) / (r * r * r) / (4.0 * std::numbers::pi);
    }
    if (n.count == 0) {
        return approximation(w, m, p, position + 1) + approximation(w, m, p, n.index);
    }
    Mesh leaf;
    leaf.positions = m.positions;
    for (std::uint32_t k = n.index; k < n.index + n.count; ++k) {
        leaf.triangles.push_back(m.triangles[w.faces[k]]);
    }
    return oracle(leaf, p);
}

// ---------------------------------------------------------------- helpers

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Bit-for-bit equality of two node lists (numeric equality would hide -0 / +0 and
// NaN differences).
bool same_bits(const std::vector<Node>& a, const std::vector<Node>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Node& x = a[i];
        const Node& y = b[i];
        const bool same = bits(x.centre.x) == bits(y.centre.x) && bits(x.centre.y) == bits(y.centre.y) &&
                          bits(x.centre.z) == bits(y.centre.z) && bits(x.radius) == bits(y.radius) &&
                          bits(x.area.x) == bits(y.area.x) && bits(x.area.y) == bits(y.area.y) &&
                          bits(x.area.z) == bits(y.area.z) && x.index == y.index && x.count == y.count;
        if (!same) {
            return false;
        }
    }
    return true;
}

// Uniform points in a box from a generator whose output is fixed by the standard.
std::vector<Vec3> random_points(std::size_t n, Vec3 lo, Vec3 hi, std::uint32_t seed) {
    std::mt19937 gen(seed);
    auto unit = [&] { return static_cast<float>(gen() >> 8) * 0x1p-24F; };
    std::vector<Vec3> out;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = unit();
        const float y = unit();
        const float z = unit();
        out.push_back(Vec3{lo.x + (hi.x - lo.x) * x, lo.y + (hi.y - lo.y) * y, lo.z + (hi.z - lo.z) * z});
    }
    return out;
}

std::string text(Vec3 p) {
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

// Checks the layout every built tree must have: pre-order with two children per inner
// node, leaf runs covering the face list in order, leaves of at most 8 faces, every
// valid face once, every corner within its node's radius, children split along one
// axis, depth at most 64.
void expect_well_formed(const Winding& w, const Mesh& m) {
    ASSERT_FALSE(w.nodes.empty());
    std::vector<std::uint32_t> expected_faces;
    for (std::uint32_t f = 0; f < m.triangles.size(); ++f) {
        const Triangle& t = m.triangles[f];
        if (t[0] < m.positions.size() && t[1] < m.positions.size() && t[2] < m.positions.size()) {
            expected_faces.push_back(f);
        }
    }
    std::vector<std::uint32_t> sorted = w.faces;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected_faces) << "every valid face exactly once";

    auto centroid = [&](std::uint32_t f) {
        const Triangle& t = m.triangles[f];
        return (m.positions[t[0]] + m.positions[t[1]] + m.positions[t[2]]) / 3.0F;
    };
    // Walks the subtree at `p`; returns the position after it and the faces' run.
    std::uint32_t next_leaf_start = 0;
    struct Span {
        std::uint32_t end_node, first, last;
    };
    auto walk = [&](auto&& self, std::uint32_t p, std::uint32_t depth) -> Span {
        EXPECT_LE(depth, 64U);
        const Node& n = w.nodes.at(p);
        if (n.count != 0) {
            EXPECT_LE(n.count, 8U) << "node " << p;
            EXPECT_EQ(n.index, next_leaf_start) << "leaf runs are contiguous in pre-order";
            next_leaf_start = n.index + n.count;
            return {p + 1, n.index, n.index + n.count};
        }
        EXPECT_GT(n.index, p + 1) << "node " << p;
        const Span left = self(self, p + 1, depth + 1);
        EXPECT_EQ(left.end_node, n.index) << "the second child follows the first subtree";
        const Span right = self(self, n.index, depth + 1);
        // Some axis separates the children's centroids.
        bool separated = false;
        for (int axis = 0; axis < 3; ++axis) {
            float left_max = -INFINITY;
            float right_min = INFINITY;
            for (std::uint32_t k = left.first; k < left.last; ++k) {
                left_max = std::max(left_max, centroid(w.faces[k])[axis]);
            }
            for (std::uint32_t k = right.first; k < right.last; ++k) {
                right_min = std::min(right_min, centroid(w.faces[k])[axis]);
            }
            separated = separated || left_max <= right_min;
        }
        EXPECT_TRUE(separated) << "node " << p;
        return {right.end_node, left.first, right.last};
    };
    const Span all = walk(walk, 0, 0);
    EXPECT_EQ(all.end_node, w.nodes.size()) << "no node outside the tree";
    EXPECT_EQ(all.first, 0U);
    EXPECT_EQ(all.last, w.faces.size());

    // Every corner beneath a node lies within its radius, and its area vector is the
    // sum of its faces' (both to rounding).
    auto check_radius = [&](auto&& self, std::uint32_t p) -> std::pair<std::uint32_t, std::uint32_t> {
        const Node& n = w.nodes[p];
        std::pair<std::uint32_t, std::uint32_t> run{n.index, n.index + n.count};
        if (n.count == 0) {
            run = {self(self, p + 1).first, self(self, n.index).second};
        }
        D3 area{0, 0, 0};
        double magnitude = 0.0;
        for (std::uint32_t k = run.first; k < run.second; ++k) {
            const Triangle& t = m.triangles[w.faces[k]];
            const D3 face = crossd(sub(m.positions[t[1]], m.positions[t[0]]), sub(m.positions[t[2]], m.positions[t[0]]));
            area = {area.x + face.x / 2, area.y + face.y / 2, area.z + face.z / 2};
            magnitude += lend(face) / 2;
            for (std::uint32_t corner : t) {
                const double dist = lend(sub(m.positions[corner], n.centre));
                EXPECT_LE(dist, n.radius * (1.0 + 1e-5)) << "node " << p << " face " << w.faces[k];
            }
        }
        EXPECT_NEAR(n.area.x, area.x, 1e-4 * magnitude + 1e-6) << "node " << p;
        EXPECT_NEAR(n.area.y, area.y, 1e-4 * magnitude + 1e-6) << "node " << p;
        EXPECT_NEAR(n.area.z, area.z, 1e-4 * magnitude + 1e-6) << "node " << p;
        return run;
    };
    check_radius(check_radius, 0);
}

// ---------------------------------------------------------------- build

TEST(WindingBuild, MeshWithoutValidFaceGivesEmptyTree) {
    Mesh empty;
    Mesh invalid;
    invalid.positions = {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}};
    invalid.triangles = {{0, 1, 3}, {3, 1, 2}, {0, 0xFFFFFFFFU, 2}};
    for (const Mesh* m : {&empty, &invalid}) {
        const Winding w = Winding::build(*m);
        EXPECT_TRUE(w.nodes.empty());
        EXPECT_TRUE(w.faces.empty());
        EXPECT_EQ(bits(w.at(*m, Vec3{0.1F, 0.1F, 0.0F})), bits(0.0F));
        EXPECT_EQ(bits(w.at(*m, Vec3{})), bits(0.0F));
    }
}

TEST(WindingBuild, TreeIsWellFormed) {
    // A torus with invalid and zero-area faces mixed in, and a plain cube whose 12
    // faces make one split.
    Mesh m = torus(3.0, 1.0, 48, 24);
    const auto n = static_cast<std::uint32_t>(m.positions.size());
    for (std::uint32_t i = 0; i < 40; ++i) {
        m.triangles.insert(m.triangles.begin() + static_cast<std::ptrdiff_t>(i * 50), Triangle{i, n + i, 0});
        m.triangles.push_back(Triangle{i, i, i});
    }
    const Winding w = Winding::build(m);
    expect_well_formed(w, m);
    EXPECT_EQ(w.faces.size(), 48U * 24U * 2U + 40U);

    const Mesh c = cube();
    const Winding wc = Winding::build(c);
    expect_well_formed(wc, c);
    EXPECT_EQ(wc.nodes.size(), 3U) << "12 faces: one root, two leaves of 6";
}

TEST(WindingBuild, CentreIsAreaWeightedUnlessNoArea) {
    // Area 4.5 at centroid (1, 1, 0) and area 18 at centroid (2, 2, 3): every step is
    // exact in single precision up to the final division.
    Mesh weighted;
    weighted.positions = {Vec3{0, 0, 0}, Vec3{3, 0, 0}, Vec3{0, 3, 0},
                          Vec3{0, 0, 3}, Vec3{6, 0, 3}, Vec3{0, 6, 3}};
    weighted.triangles = {{0, 1, 2}, {3, 4, 5}};
    const Winding ww = Winding::build(weighted);
    ASSERT_EQ(ww.nodes.size(), 1U);
    EXPECT_EQ(ww.nodes[0].centre, (Vec3{40.5F / 22.5F, 40.5F / 22.5F, 54.0F / 22.5F}));
    EXPECT_EQ(ww.nodes[0].area, (Vec3{0.0F, 0.0F, 22.5F}));
    EXPECT_EQ(ww.nodes[0].count, 2U);
    EXPECT_EQ(ww.nodes[0].index, 0U);

    // Only collapsed faces: the plain mean of the centroids.
    Mesh collapsed;
    collapsed.positions = {Vec3{0, 0, 0}, Vec3{4, 0, 0}, Vec3{0, 8, 0}, Vec3{0, 0, 12}};
    collapsed.triangles = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    const Winding wz = Winding::build(collapsed);
    ASSERT_EQ(wz.nodes.size(), 1U);
    EXPECT_EQ(wz.nodes[0].centre, (Vec3{1, 2, 3}));
    EXPECT_EQ(wz.nodes[0].area, (Vec3{0, 0, 0}));
    EXPECT_EQ(bits(wz.at(collapsed, Vec3{1, 1, 1})), bits(0.0F));

    // Zero-area faces far away weigh nothing in the root centre.
    Mesh with_dust = cube();
    with_dust.positions.push_back(Vec3{100, 100, 100});
    with_dust.positions.push_back(Vec3{200, 100, 100});
    with_dust.triangles.push_back({8, 8, 8});
    with_dust.triangles.push_back({8, 9, 8});
    const Winding wd = Winding::build(with_dust);
    const Winding wc = Winding::build(cube());
    EXPECT_EQ(wd.nodes[0].centre, wc.nodes[0].centre);
    EXPECT_GT(wd.nodes[0].radius, 170.0F) << "but they count for the radius";
}

TEST(WindingBuild, SplitOrdersCentroidsInTotalOrder) {
    // Sixteen faces in planes x = -1, -0, +0 and +1 (four each, given in mixed
    // order), all with the same y and z centroid: the split is along x, and the total
    // order puts -0 before +0, so the first leaf holds exactly the -1 and -0 faces.
    Mesh m;
    const float xs[] = {0.0F, 1.0F, -0.0F, -1.0F};
    for (int i = 0; i < 16; ++i) {
        const float x = xs[(i * 3) % 4];
        const auto base = static_cast<std::uint32_t>(m.positions.size());
        m.positions.push_back(Vec3{x, 0, 0});
        m.positions.push_back(Vec3{x, 3, 0});
        m.positions.push_back(Vec3{x, 0, 3});
        m.triangles.push_back({base, base + 1, base + 2});
    }
    const Winding w = Winding::build(m);
    ASSERT_EQ(w.nodes.size(), 3U);
    EXPECT_EQ(w.nodes[0].count, 0U);
    EXPECT_EQ(w.nodes[0].index, 2U);
    ASSERT_EQ(w.nodes[1].count, 8U);
    ASSERT_EQ(w.nodes[2].count, 8U);
    for (std::uint32_t k = 0; k < 16; ++k) {
        const float x = m.positions[m.triangles[w.faces[k]][0]].x;
        EXPECT_EQ(std::signbit(x), k < 8) << "position " << k << " holds x = " << x;
    }
}

TEST(WindingBuild, SameTreeAndAnswersWhateverTheThreadCount) {
    // Large enough for the halves of the upper levels to be built as parallel tasks.
    const Mesh m = torus(30.0, 10.0, 256, 128);
    const auto [one, many] = core_base::testing::in_one_and_many([&] { return Winding::build(m); });
    EXPECT_TRUE(same_bits(one.nodes, many.nodes));
    EXPECT_EQ(one.faces, many.faces);

    // The recursive builder alone, on the calling thread, makes the same tree.
    std::vector<Item> items = make_items(m);
    std::vector<Node> nodes;
    EXPECT_EQ(split(nodes, items, 0, 0), 0U);
    EXPECT_TRUE(same_bits(nodes, many.nodes));
    std::vector<std::uint32_t> faces;
    for (const Item& it : items) {
        faces.push_back(it.face);
    }
    EXPECT_EQ(faces, many.faces);
    expect_well_formed(many, m);

    // Many threads querying one tree at once give the answers of a single thread.
    const std::vector<Vec3> points = random_points(2000, Vec3{-45, -45, -15}, Vec3{45, 45, 15}, 7);
    auto query_all = [&] {
        std::vector<float> out(points.size());
        tbb::parallel_for(std::size_t{0}, points.size(), [&](std::size_t i) { out[i] = many.at(m, points[i]); });
        return out;
    };
    const auto [answers_one, answers_many] = core_base::testing::in_one_and_many(query_all);
    ASSERT_EQ(answers_one.size(), answers_many.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        ASSERT_EQ(bits(answers_one[i]), bits(answers_many[i])) << text(points[i]);
        ASSERT_EQ(bits(answers_one[i]), bits(one.at(m, points[i]))) << text(points[i]);
    }
}

// ---------------------------------------------------------------- query

TEST(WindingAt, CubeAndReversedCube) {
    const Mesh c = cube();
    const Mesh r = reversed(c);
    const Winding wc = Winding::build(c);
    const Winding wr = Winding::build(r);
    struct Case {
        Vec3 p;
        bool inside;
    };
    const Case cases[] = {
        {{0, 0, 0}, true},
        {{0.999F, 0.2F, -0.3F}, true},       // under a face
        {{0.999F, 0.999F, 0.1F}, true},      // under an edge
        {{0.999F, -0.999F, 0.999F}, true},   // under a corner
        {{0.999F, 0.0F, 0.0F}, true},        // under a face's diagonal
        {{1.001F, 0.2F, -0.3F}, false},      // over a face
        {{1.001F, 1.001F, 0.1F}, false},     // past an edge
        {{-1.001F, -1.001F, -1.001F}, false},  // past a corner
        {{1.001F, 0.0F, 0.0F}, false},       // over a face's diagonal
        {{3, 2, 1}, false},
        {{10, 0, 0}, false},                 // past twice the root radius
        {{-1000, 500, 20}, false},
    };
    for (const Case& k : cases) {
        const float v = wc.at(c, k.p);
        const float vr = wr.at(r, k.p);
        const double exact = oracle(c, k.p);
        EXPECT_EQ(v > 0.5F, k.inside) << text(k.p) << " -> " << v;
        EXPECT_NEAR(v, k.inside ? 1.0 : 0.0, 1e-4) << text(k.p);
        EXPECT_NEAR(v, exact, 1e-5) << text(k.p);
        // Reversing every face flips the sign.
        EXPECT_NEAR(vr, -exact, 1e-5) << text(k.p);
        EXPECT_NEAR(vr, k.inside ? -1.0 : 0.0, 1e-4) << text(k.p);
        EXPECT_FALSE(vr > 0.5F) << text(k.p);
    }
}

TEST(WindingAt, PointOnTheSurfaceStillGivesANumber) {
    const Mesh c = cube();
    const Winding w = Winding::build(c);
    const Vec3 on[] = {{1, 0.25F, 0.3F}, {1, 0, 0}, {1, 1, 0.5F}, {1, 1, 1}, {-1, -1, -1}, {0, 0, -1}};
    for (const Vec3& p : on) {
        const float v = w.at(c, p);
        EXPECT_TRUE(std::isfinite(v)) << text(p) << " -> " << v;
    }
}

TEST(WindingAt, OpenCubeLiesBetween) {
    // The cube without its +z face: 5/6 at the centre by symmetry.
    Mesh open = cube();
    open.triangles.erase(open.triangles.begin() + 2, open.triangles.begin() + 4);
    const Winding w = Winding::build(open);
    const float centre = w.at(open, Vec3{0, 0, 0});
    EXPECT_NEAR(centre, 5.0 / 6.0, 1e-5);
    const Vec3 points[] = {{0, 0, 0.9F}, {0, 0, 1.0F}, {0, 0, 1.2F}, {0.5F, -0.5F, -0.9F}, {0, 0, 4}, {2, 2, 2}};
    for (const Vec3& p : points) {
        const float v = w.at(open, p);
        EXPECT_NEAR(v, oracle(open, p), 1e-5) << text(p);
    }
    // Strictly between 0 and 1 around the hole.
    EXPECT_GT(w.at(open, Vec3{0, 0, 1.0F}), 0.0F);
    EXPECT_LT(w.at(open, Vec3{0, 0, 1.0F}), 1.0F);
}

TEST(WindingAt, SingleLeafIsExactAndFarRootIsOneDipole) {
    // A hexagonal pyramid without its base: 6 faces, one leaf, not closed.
    Mesh pyramid;
    pyramid.positions.push_back(Vec3{0, 0, 1});
    for (int i = 0; i < 6; ++i) {
        const double a = std::numbers::pi * i / 3.0;
        pyramid.positions.push_back(Vec3{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0});
    }
    for (std::uint32_t i = 0; i < 6; ++i) {
        pyramid.triangles.push_back({0, 1 + i, 1 + (i + 1) % 6});
    }
    const Winding w = Winding::build(pyramid);
    ASSERT_EQ(w.nodes.size(), 1U);
    const Node& root = w.nodes[0];

    // Within twice the radius: the exact sum.
    for (const Vec3& p : {Vec3{0, 0, 0.5F}, Vec3{0.3F, -0.2F, -0.4F}, Vec3{1.2F, 0.4F, 1.1F}, Vec3{0, 0, 2.0F}}) {
        ASSERT_LE(lend(sub(root.centre, p)), 2.0 * root.radius) << text(p);
        EXPECT_NEAR(w.at(pyramid, p), oracle(pyramid, p), 2e-6) << text(p);
    }
    // Beyond twice the radius: one dipole term, which is close to but not the exact sum.
    for (const Vec3& p : {Vec3{0, 0, 4.0F}, Vec3{0, 0, -3.5F}, Vec3{3.0F, 1.5F, 2.0F}}) {
        const D3 d = sub(root.centre, p);
        const double r = lend(d);
        ASSERT_GT(r, 2.0 * root.radius) << text(p);
        const D3 area{root.area.x, root.area.y, root.area.z};
        const double dipole = dotd(d, area) / (r * r * r) / (4.0 * std::numbers::pi);
        const float v = w.at(pyramid, p);
        EXPECT_NEAR(v, dipole, 1e-6 + 1e-5 * std::abs(dipole)) << text(p);
        EXPECT_GT(std::abs(v - oracle(pyramid, p)), 1e-4) << text(p);
    }
}

TEST(WindingAt, SkipsFacesTheQueryMeshLacksOrCannotRead) {
    // Built over a cube with an out-of-range face and zero-area faces mixed in.
    Mesh built = cube();
    built.triangles.insert(built.triangles.begin() + 3, Triangle{0, 8, 1});
    built.triangles.push_back({2, 2, 5});
    built.triangles.push_back({1, 1, 1});
    const Winding w = Winding::build(built);
    EXPECT_EQ(w.faces.size(), 14U);
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{0.5F, -0.9F, 0.2F}, Vec3{1.5F, 0, 0}}) {
        EXPECT_NEAR(w.at(built, p), oracle(built, p), 1e-5) << text(p);
        EXPECT_NEAR(w.at(built, p), oracle(cube(), p), 1e-5) << text(p);
    }

    // Queried with a mesh that has fewer faces, one more of them unreadable: those
    // faces are left out of the sum.
    Mesh fewer = built;
    fewer.triangles.resize(9);
    fewer.triangles[0] = Triangle{0, 2, 99};
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{0.5F, -0.9F, 0.2F}, Vec3{-0.2F, 0.7F, 1.4F}}) {
        EXPECT_NEAR(w.at(fewer, p), oracle(fewer, p), 1e-5) << text(p);
    }
}

TEST(WindingAt, DeepTreeGrowsItsStack) {
    // A hand-made chain whose first children nest 100 deep, every second child a leaf
    // of one face: 100 entries pending at once. Every radius is infinite so nothing is
    // far, and the leaves come in the order of the face list, so the sum must be the
    // one of a single leaf over the same list, bit for bit.
    constexpr std::uint32_t k = 100;
    const Mesh m = torus(3.0, 1.0, 10, 5);
    ASSERT_EQ(m.triangles.size(), k);
    const float inf = INFINITY;
    Winding chain;
    for (std::uint32_t i = 0; i + 1 < k; ++i) {
        // Inner node i: its second child is the leaf at k + (k - 2 - i).
        chain.nodes.push_back(Node{.centre = {}, .radius = inf, .area = {}, .index = k + (k - 2 - i), .count = 0});
    }
    for (std::uint32_t j = 0; j < k; ++j) {
        chain.nodes.push_back(Node{.centre = {}, .radius = inf, .area = {}, .index = j, .count = 1});
    }
    Winding flat;
    flat.nodes.push_back(Node{.centre = {}, .radius = inf, .area = {}, .index = 0, .count = k});
    for (std::uint32_t f = 0; f < k; ++f) {
        const std::uint32_t face = (f * 37) % k;
        chain.faces.push_back(face);
        flat.faces.push_back(face);
    }
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{3, 0, 0.2F}, Vec3{-2.5F, 0.5F, -0.1F}, Vec3{9, 9, 9}}) {
        const float v = chain.at(m, p);
        EXPECT_EQ(bits(v), bits(flat.at(m, p))) << text(p);
        EXPECT_NEAR(v, oracle(m, p), 1e-5) << text(p);
    }
}

TEST(WindingAt, AgreesWithTheExactSumOnATorus) {
    constexpr double big_r = 3.0;
    constexpr double small_r = 1.0;
    const Mesh m = torus(big_r, small_r, 64, 32);
    const Winding w = Winding::build(m);
    ASSERT_GT(w.nodes.size(), 100U);

    // Points throughout the box around the torus, and a band hugging its surface.
    std::vector<Vec3> points = random_points(400, Vec3{-5, -5, -2}, Vec3{5, 5, 2}, 1);
    for (const Vec3& p : random_points(3000, Vec3{-4.2F, -4.2F, -1.2F}, Vec3{4.2F, 4.2F, 1.2F}, 2)) {
        if (std::abs(torus_signed_distance(p, big_r, small_r)) < 0.05 && points.size() < 600) {
            points.push_back(p);
        }
    }
    ASSERT_GE(points.size(), 550U);

    // The tessellation's chords lie within 0.005 of the smooth surface; away from it
    // by more than this the decision must be the exact one.
    constexpr double margin = 0.02;
    // A dipole term stands for a group seen from more than twice its radius. It is
    // only the first term of the expansion: a flat disc seen on its axis from twice
    // its radius subtends 0.66 steradians where its dipole says 0.79, about 0.01 of
    // a whole turn, and a point sees a few groups that close. The sum errs by some
    // hundredths, well clear of the 0.5 that decides.
    constexpr double tolerance = 0.1;
    double worst = 0.0;
    int decided = 0;
    for (const Vec3& p : points) {
        const float v = w.at(m, p);
        const double exact = oracle(m, p);
        worst = std::max(worst, std::abs(v - exact));
        EXPECT_NEAR(v, exact, tolerance) << text(p);
        // What the query computes is exactly that approximation, to rounding.
        EXPECT_NEAR(v, approximation(w, m, p, 0), 2e-5) << text(p);
        const double sd = torus_signed_distance(p, big_r, small_r);
        if (std::abs(sd) > margin) {
            ++decided;
            EXPECT_EQ(v > 0.5F, sd < 0.0) << text(p) << " -> " << v;
            EXPECT_EQ(exact > 0.5, sd < 0.0) << text(p) << " -> " << exact;
        }
    }
    EXPECT_GT(decided, 450);
    RecordProperty("worst_error", std::to_string(worst));
}

}  // namespace
