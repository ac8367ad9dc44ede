/*
 * Tests the nearest point on a triangle and the tree search built on it, in two layers. First
 * point_triangle is held against hand-worked answers and a separate double-precision calculation.
 * Then Bvh::closest is held against a scan over the tree's faces that calls point_triangle itself,
 * so the second layer checks the search and not the geometry, and can demand exact equality. The
 * random meshes and points come from fixed seeds, which makes a failing query number repeatable.
 * The last tests pin down ties, meshes that no longer match their tree, and concurrent queries.
 */
#include "core_geometry/closest.hpp"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "core_base/testing.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/triangle.hpp"

namespace {

using core_geometry::bvh::Bvh;
using core_geometry::closest::point_triangle;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::triangle::Triangle;

// ---------------------------------------------------------------------------
// An independent nearest point in double precision: the projection onto the plane
// when it falls inside, else the nearest of the three edge segments.

struct D3 {
    double x, y, z;
};
D3 d3(Vec3 v) { return {v.x, v.y, v.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dist(D3 a, D3 b) { return std::sqrt(dot(a - b, a - b)); }

D3 nearest_on_segment(D3 p, D3 a, D3 b) {
    const D3 ab = b - a;
    const double len2 = dot(ab, ab);
    // A segment of no length would divide 0 by 0 below and return NaN.
    if (len2 == 0) return a;
    // The clamp keeps the point on the segment: for p.x = 9 on a segment from x = 0 to 6, 54 / 36
    // = 1.5 becomes 1, the end b.
    const double t = std::clamp(dot(p - a, ab) / len2, 0.0, 1.0);
    return a + ab * t;
}

D3 nearest_on_triangle(D3 p, D3 a, D3 b, D3 c) {
    const D3 n = cross(b - a, c - a);
    const double n2 = dot(n, n);
    if (n2 > 0) {
        // n has not been normalised, so dividing by its squared length makes up for both uses of
        // it. For corners (0,0,0), (4,0,0), (0,4,0) and p = (1,1,7), n is (0,0,16): 112 / 256 * 16
        // = 7, and q is (1,1,0).
        const D3 q = p - n * (dot(p - a, n) / n2);
        // Inside when q is on the inner side of all three edges.
        const bool inside = dot(cross(b - a, q - a), n) >= 0 && dot(cross(c - b, q - b), n) >= 0 &&
                            dot(cross(a - c, q - c), n) >= 0;
        if (inside) return q;
    }
    // Reached when the projection falls outside or the triangle has no area; in both cases the
    // nearest point lies on an edge.
    D3 best = nearest_on_segment(p, a, b);
    for (const D3 e : {nearest_on_segment(p, b, c), nearest_on_segment(p, c, a)}) {
        if (dist(p, e) < dist(p, best)) best = e;
    }
    return best;
}

// ---------------------------------------------------------------------------
// point_triangle

TEST(PointTriangle, EachVoronoiRegion) {
    // A right angle at A and legs of 4 keep the expected points exact in float, so they can be
    // compared with ==. For instance (3,3,-1) falls onto the edge x + y = 4 at (2,2,0).
    const Triangle t{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
    struct Case {
        const char* region;
        Vec3 p;
        Vec3 expected;
    };
    const std::vector<Case> cases{
        {"beyond A", {-1, -1, 3}, {0, 0, 0}},
        {"beyond A, on the plane", {-2, -0.5F, 0}, {0, 0, 0}},
        {"beyond B", {6, -1, 2}, {4, 0, 0}},
        {"beyond C", {-1, 7, -2}, {0, 4, 0}},
        {"edge AB", {2, -3, 1}, {2, 0, 0}},
        {"edge AC", {-2, 1, 5}, {0, 1, 0}},
        {"edge BC", {3, 3, -1}, {2, 2, 0}},
        {"above the face", {1, 1, 7}, {1, 1, 0}},
        {"below the face", {1, 2, -3}, {1, 2, 0}},
        {"on the face", {0.5F, 0.25F, 0}, {0.5F, 0.25F, 0}},
        {"at corner B", {4, 0, 0}, {4, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(point_triangle(c.p, t), c.expected) << c.region;

    // The same regions, with the corners listed in the other order.
    const Triangle flipped{t.a, t.c, t.b};
    for (const Case& c : cases) EXPECT_EQ(point_triangle(c.p, flipped), c.expected) << c.region << ", flipped";
}

TEST(PointTriangle, AgreesWithANearestPointInDoublePrecision) {
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> u(-5.0F, 5.0F);
    std::uniform_real_distribution<float> tiny(-1e-3F, 1e-3F);
    for (int i = 0; i < 5000; ++i) {
        Triangle t{{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}};
        // The factor runs from -1.5 to 1.5, so c lies within about 0.001 of the line through a and
        // b, between them or beyond either one.
        if (i % 4 == 1) t.c = t.a + (t.b - t.a) * (u(rng) * 0.3F) + Vec3{tiny(rng), tiny(rng), tiny(rng)};  // sliver
        if (i % 4 == 2) t.b = t.a + (t.c - t.a) * 4.0F + Vec3{tiny(rng), 0, tiny(rng)};  // long and thin
        const Vec3 p{u(rng) * 2, u(rng) * 2, u(rng) * 2};
        const Vec3 got = point_triangle(p, t);
        const D3 want = nearest_on_triangle(d3(p), d3(t.a), d3(t.b), d3(t.c));
        // The tolerance grows with the distance, as float rounding does: at distance 9 the scale
        // is 10 and the distances may differ by 2e-4.
        const double scale = 1.0 + dist(d3(p), want);
        // Same distance, and a point of the triangle's plane (the point itself may
        // slide along a sliver's length where the distance hardly changes).
        EXPECT_NEAR(dist(d3(p), d3(got)), dist(d3(p), want), 2e-5 * scale) << "case " << i;
        if (i % 4 == 0 || i % 4 == 3) {
            EXPECT_NEAR(dist(d3(got), want), 0.0, 5e-4 * scale) << "case " << i;
        }
    }
}

TEST(PointTriangle, ZeroAreaTriangles) {
    // Three equal corners: that corner, wherever the point is.
    const Vec3 k{1.5F, -2, 0.25F};
    for (const Vec3 p : {Vec3{0, 0, 0}, Vec3{1.5F, -2, 0.25F}, Vec3{-7, 3, 9}}) {
        EXPECT_EQ(point_triangle(p, {k, k, k}), k);
    }
    // Collinear distinct corners: the nearest point of the segment they span, with
    // the middle corner first, last or in between.
    const Vec3 a{0, 0, 0};
    const Vec3 b{2, 0, 0};
    const Vec3 c{6, 0, 0};
    struct Case {
        Vec3 p;
        Vec3 expected;
    };
    const std::vector<Case> cases{
        {{-1, 1, 0}, {0, 0, 0}}, {{1, 1, 1}, {1, 0, 0}}, {{4, -2, 0}, {4, 0, 0}}, {{9, 0, 3}, {6, 0, 0}},
        {{2, 5, 0}, {2, 0, 0}},
    };
    // The segment spans x = 0 to 6 whatever the order of the corners, so each order must give the
    // same answers; the last one runs the other way.
    for (const Triangle& t : {Triangle{a, b, c}, Triangle{b, a, c}, Triangle{a, c, b}, Triangle{c, b, a}}) {
        for (const Case& cs : cases) {
            EXPECT_EQ(point_triangle(cs.p, t), cs.expected)
                << "p " << cs.p.x << "," << cs.p.y << "," << cs.p.z << " corners " << t.a.x << " " << t.b.x << " "
                << t.c.x;
        }
    }
}

// ---------------------------------------------------------------------------
// Bvh::closest

Mesh blob_and_soup(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> bump(-0.8F, 0.8F);
    Mesh m;
    const int rings = 20;
    const int segments = 28;
    m.positions.push_back({0, 0, 9});
    for (int r = 1; r < rings; ++r) {
        const float theta = std::numbers::pi_v<float> * static_cast<float>(r) / rings;
        for (int s = 0; s < segments; ++s) {
            const float phi = 2.0F * std::numbers::pi_v<float> * static_cast<float>(s) / segments;
            const float radius = 9.0F + bump(rng);
            m.positions.push_back({1.3F * radius * std::sin(theta) * std::cos(phi),
                                   radius * std::sin(theta) * std::sin(phi), radius * std::cos(theta)});
        }
    }
    m.positions.push_back({0, 0, -9});
    // Index 0 is the pole at z = 9, so rings start at 1: ring(2, 0) is 29. The remainder joins the
    // last segment to the first, ring(1, 28) being 1 again.
    const auto ring = [&](int r, int s) {
        return static_cast<std::uint32_t>(1 + (r - 1) * segments + (s % segments));
    };
    // Must be read before the loose triangles add their positions: here it is 533, the pole at z =
    // -9.
    const auto south = static_cast<std::uint32_t>(m.positions.size() - 1);
    for (int s = 0; s < segments; ++s) m.triangles.push_back({0, ring(1, s), ring(1, s + 1)});
    for (int r = 1; r + 1 < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            m.triangles.push_back({ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)});
            m.triangles.push_back({ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
        }
    }
    for (int s = 0; s < segments; ++s) m.triangles.push_back({ring(rings - 1, s + 1), ring(rings - 1, s), south});
    std::uniform_real_distribution<float> where(-15.0F, 15.0F);
    std::uniform_real_distribution<float> size(-2.0F, 2.0F);
    for (int i = 0; i < 250; ++i) {
        const Vec3 c{where(rng), where(rng), where(rng)};
        const auto first = static_cast<std::uint32_t>(m.positions.size());
        for (int k = 0; k < 3; ++k) m.positions.push_back(c + Vec3{size(rng), size(rng), size(rng)});
        m.triangles.push_back({first, first + 1, first + 2});
    }
    // n is one past the last position, so the second face below can't be read, and the first has
    // no area. Both must stay last in the list, because the random-point test leaves the final two
    // faces out when it picks edges.
    const auto n = static_cast<std::uint32_t>(m.positions.size());
    m.triangles.push_back({7, 7, 7});
    m.triangles.push_back({n, 1, 2});
    return m;
}

// Must hold before corners() is called, which indexes without checks. The face number is tested
// too, since a tree may name faces that a shortened mesh has lost.
bool readable(const Mesh& m, std::size_t f) {
    if (f >= m.triangles.size()) return false;
    const auto& t = m.triangles[f];
    return t[0] < m.positions.size() && t[1] < m.positions.size() && t[2] < m.positions.size();
}

Triangle corners(const Mesh& m, std::size_t f) {
    const auto& t = m.triangles[f];
    return {m.positions[t[0]], m.positions[t[1]], m.positions[t[2]]};
}

// Every readable face of `m` that the tree holds: the smallest squared distance and
// the faces that reach exactly it.
struct Nearest {
    float d2 = std::numeric_limits<float>::infinity();
    std::vector<std::size_t> faces;
};

Nearest brute_force(const Mesh& m, const Bvh& tree, Vec3 p) {
    Nearest best;
    // Goes over the tree's faces and not the mesh's, so a face that the tree doesn't hold can't
    // count as a missed answer.
    for (std::uint32_t f : tree.faces) {
        if (!readable(m, f)) continue;
        const Vec3 c = point_triangle(p, corners(m, f));
        const float d2 = core_geometry::math::length_squared(c - p);
        // A new minimum empties the list, and the next line then adds the face itself: squared
        // distances 9, 4, 4 leave the two faces at 4.
        if (d2 < best.d2) best = {d2, {}};
        if (d2 == best.d2) best.faces.push_back(f);
    }
    return best;
}

void check_closest(const Mesh& m, const Bvh& tree, Vec3 p, int q) {
    const Nearest want = brute_force(m, tree, p);
    const auto got = tree.closest(m, p);
    // No answer is right exactly when the scan found no readable face. A failure leaves only this
    // helper, and the caller goes on with its next query.
    ASSERT_EQ(got.has_value(), !want.faces.empty()) << "query " << q;
    if (!got) return;
    EXPECT_NE(std::find(want.faces.begin(), want.faces.end(), got->face), want.faces.end())
        << "query " << q << ": face " << got->face << " is not among the nearest";
    // Several faces can tie, so the point is worked out from the face returned, not from the first
    // one in the list.
    EXPECT_EQ(got->point, point_triangle(p, corners(m, got->face))) << "query " << q;
    EXPECT_EQ(got->distance, std::sqrt(want.d2)) << "query " << q;
}

TEST(BvhClosest, MatchesBruteForceOnRandomPoints) {
    const Mesh m = blob_and_soup(3);
    const Bvh tree = Bvh::build(m);
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> where(-20.0F, 20.0F);
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);
    std::uniform_int_distribution<std::size_t> vertex(0, m.positions.size() - 1);
    // The upper end is included, so size - 3 is the last of the loose triangles and the two
    // damaged faces stay out.
    std::uniform_int_distribution<std::size_t> face(0, m.triangles.size() - 3);
    for (int q = 0; q < 500; ++q) {
        Vec3 p{where(rng), where(rng), where(rng)};
        switch (q % 5) {
            case 0: p = m.positions[vertex(rng)]; break;  // on a vertex: a tie among its faces
            case 1: {  // on an edge
                const auto& t = m.triangles[face(rng)];
                p = m.positions[t[0]] + (m.positions[t[1]] - m.positions[t[0]]) * unit(rng);
                break;
            }
            case 2: p = p * 10.0F; break;  // far away
            default: break;
        }
        check_closest(m, tree, p, q);
    }
}

TEST(BvhClosest, EqualDistancesGoToTheFaceReachedFirst) {
    // Eight faces in a row, listed from +x to -x; the tree puts the negative half in
    // the first child. From the origin the corners at x = -4.5 and x = +4.5 are
    // exactly as far: the first child's face wins.
    Mesh m;
    // Face 3 is centred on x = 5 and face 4 on x = -5, with their inner corners at 4.5 and -4.5.
    for (float x : {35.0F, 25.0F, 15.0F, 5.0F, -5.0F, -15.0F, -25.0F, -35.0F}) {
        const auto first = static_cast<std::uint32_t>(m.positions.size());
        m.positions.insert(m.positions.end(), {{x - 0.5F, 0, 0}, {x + 0.5F, 0, 0}, {x, 1, 0}});
        m.triangles.push_back({first, first + 1, first + 2});
    }
    const Bvh tree = Bvh::build(m);
    // A root and two leaves. The tie below relies on this split, so a change to how the tree is
    // built should fail here first.
    ASSERT_EQ(tree.nodes.size(), 3U);
    const auto tie = tree.closest(m, {0, 0, 0});
    ASSERT_TRUE(tie.has_value());
    // Face 3 is just as far and has the lower number, so the order of the search decides, not the
    // index.
    EXPECT_EQ(tie->face, 4U);
    EXPECT_EQ(tie->point, (Vec3{-4.5F, 0, 0}));
    EXPECT_EQ(tie->distance, 4.5F);

    // Nudged toward +x, the second child's box is nearer and is searched first.
    const auto right = tree.closest(m, {0.25F, 0, 0});
    ASSERT_TRUE(right.has_value());
    EXPECT_EQ(right->face, 3U);
    EXPECT_EQ(right->distance, 4.25F);
}

TEST(BvhClosest, EqualDistancesInOneLeafGoToTheEarlierFaceOfTheRun) {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.triangles = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    const Bvh tree = Bvh::build(m);
    ASSERT_EQ(tree.nodes.size(), 1U);
    for (const Vec3 p : {Vec3{0.2F, 0.2F, 1}, Vec3{-1, -1, 0}, Vec3{2, 2, 0}}) {
        const auto got = tree.closest(m, p);
        ASSERT_TRUE(got.has_value());
        // The three faces have the same corners in rotated order and always tie. The winner is the
        // first in the tree's own list, which need not be face 0 of the mesh.
        EXPECT_EQ(got->face, tree.faces.front());
    }
}

TEST(BvhClosest, SkipsFacesAndPositionsTheGivenMeshLacks) {
    const Mesh full = blob_and_soup(9);
    const Bvh tree = Bvh::build(full);
    Mesh fewer = full;
    // Of 1316 faces 877 remain, while the tree was built from the full mesh and can still name
    // higher ones. The search has to pass over those and agree with the scan on the rest.
    fewer.triangles.resize(fewer.triangles.size() * 2 / 3);
    fewer.positions.resize(fewer.positions.size() / 2);
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> where(-15.0F, 15.0F);
    for (int q = 0; q < 150; ++q) check_closest(fewer, tree, {where(rng), where(rng), where(rng)}, q);

    // The triangles are still there but no corner can be read, so the result must be empty.
    Mesh empty_positions = full;
    empty_positions.positions.clear();
    EXPECT_FALSE(tree.closest(empty_positions, {0, 0, 0}).has_value());
}

TEST(BvhClosest, ManyThreadsQueryOneTree) {
    const Mesh m = blob_and_soup(5);
    const Bvh tree = Bvh::build(m);
    std::vector<Vec3> points;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> where(-12.0F, 12.0F);
    for (int i = 0; i < 4000; ++i) points.push_back({where(rng), where(rng), where(rng)});
    const auto query_all = [&] {
        std::vector<core_geometry::closest::ClosestPoint> out(points.size());
        // Each task writes only its own slot, so no lock is needed. The dereference relies on the
        // mesh having readable faces, which gives each query an answer.
        tbb::parallel_for(std::size_t{0}, points.size(), [&](std::size_t i) { out[i] = *tree.closest(m, points[i]); });
        return out;
    };
    const auto [one, many] = core_base::testing::in_one_and_many(query_all);
    // Whole results are compared, so ties must also fall to the same face however the queries are
    // spread over threads.
    EXPECT_EQ(one, many);
}

}  // namespace
