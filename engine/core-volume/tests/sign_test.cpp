#include "core_volume/sign.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <variant>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/closest.hpp"
#include "core_base/testing.hpp"
#include "core_geometry/validate.hpp"

namespace {

using core_geometry::bvh::Bvh;
using core_geometry::closest::ClosestPoint;
using core_geometry::math::dot;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_volume::sign::Pseudonormals;
using core_volume::sign::Signer;
using core_volume::sign::SignMode;

// The unit cube [0, 1]^3, vertex x + 2y + 4z at (x, y, z), wound outward.
Mesh cube() {
    Mesh m;
    for (std::uint32_t v = 0; v < 8; ++v) {
        m.positions.push_back({static_cast<float>(v & 1U), static_cast<float>((v >> 1U) & 1U),
                               static_cast<float>((v >> 2U) & 1U)});
    }
    m.triangles = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                   {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return m;
}

// A square pyramid with its apex (vertex 4) at (0, 0, 10) over [-1, 1]^2.
Mesh pyramid() {
    Mesh m;
    m.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 10}};
    m.triangles = {{0, 3, 2}, {0, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    return m;
}

// A latitude-longitude sphere of radius 1 about the origin, radius scaled by
// 1 + bump * sin(3 theta) * cos(2 phi), wound outward.
Mesh sphere(float bump) {
    constexpr std::uint32_t stacks = 16;
    constexpr std::uint32_t slices = 32;
    const double pi = std::numbers::pi;
    Mesh m;
    const auto at = [&](double theta, double phi) {
        const double r = 1.0 + bump * std::sin(3.0 * theta) * std::cos(2.0 * phi);
        return Vec3{static_cast<float>(r * std::sin(theta) * std::cos(phi)),
                    static_cast<float>(r * std::sin(theta) * std::sin(phi)), static_cast<float>(r * std::cos(theta))};
    };
    m.positions.push_back({0, 0, 1});
    for (std::uint32_t i = 1; i < stacks; ++i) {
        for (std::uint32_t j = 0; j < slices; ++j) {
            m.positions.push_back(at(pi * i / stacks, 2.0 * pi * j / slices));
        }
    }
    m.positions.push_back({0, 0, -1});
    const std::uint32_t south = static_cast<std::uint32_t>(m.positions.size()) - 1;
    const auto ring = [&](std::uint32_t i, std::uint32_t j) { return 1 + (i - 1) * slices + (j % slices); };
    for (std::uint32_t j = 0; j < slices; ++j) {
        m.triangles.push_back({0, ring(1, j), ring(1, j + 1)});
    }
    for (std::uint32_t i = 1; i + 1 < stacks; ++i) {
        for (std::uint32_t j = 0; j < slices; ++j) {
            m.triangles.push_back({ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
            m.triangles.push_back({ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
        }
    }
    for (std::uint32_t j = 0; j < slices; ++j) {
        m.triangles.push_back({ring(stacks - 1, j), south, ring(stacks - 1, j + 1)});
    }
    return m;
}

// The closest surface point of `p` as the field build finds it.
ClosestPoint closest_of(const Mesh& mesh, const Bvh& bvh, Vec3 p) {
    const auto found = bvh.closest(mesh, p);
    EXPECT_TRUE(found.has_value());
    return found.value_or(ClosestPoint{});
}

// The record of `p`'s closest point on one face, built by hand.
ClosestPoint on_face(const Mesh& mesh, std::size_t face, Vec3 p) {
    const auto& t = mesh.triangles[face];
    const Vec3 q = core_geometry::closest::point_triangle(
        p, {mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]});
    return {face, q, core_geometry::math::length(p - q)};
}

// Deterministic points in [-1.5, 1.5]^3.
struct Points {
    std::uint32_t state = 12345;
    float next() {
        state = state * 1664525U + 1013904223U;
        return static_cast<float>(state >> 8U) / 16777216.0F * 3.0F - 1.5F;
    }
    Vec3 point() {
        const float x = next();
        const float y = next();
        return {x, y, next()};
    }
};

TEST(SignPseudonormals, CubeNormalsAreAxesAndTheirSums) {
    const Mesh m = cube();
    const Pseudonormals pn = Pseudonormals::build(m);
    ASSERT_EQ(pn.face_normals.size(), 12U);
    EXPECT_EQ(pn.face_normals[0], (Vec3{0, 0, -1}));
    EXPECT_EQ(pn.face_normals[2], (Vec3{0, 0, 1}));
    EXPECT_EQ(pn.face_normals[10], (Vec3{1, 0, 0}));
    // Every corner angle of each face sums to a quarter turn: pi/2 (1, 1, 1) at (1, 1, 1).
    const float quarter = std::numbers::pi_v<float> / 2.0F;
    EXPECT_NEAR(pn.vertex_normals[7].x, quarter, 1e-6F);
    EXPECT_NEAR(pn.vertex_normals[7].y, quarter, 1e-6F);
    EXPECT_NEAR(pn.vertex_normals[7].z, quarter, 1e-6F);
    EXPECT_NEAR(pn.vertex_normals[0].x, -quarter, 1e-6F);

    const Vec3 fallback{9, 9, 9};
    struct Case {
        std::uint32_t i, j;
        Vec3 expected;
    };
    const std::array<Case, 8> cases{{
        {1, 3, {1, 0, -1}},     // cube edge x = 1, z = 0
        {3, 1, {1, 0, -1}},     // either order
        {0, 3, {0, 0, -2}},     // diagonal of the bottom: two coplanar faces
        {7, 4, {0, 0, 2}},      // diagonal of the top
        {0, 7, fallback},       // the body diagonal is no edge
        {5, 5, fallback},       // nor is a vertex
        {1, 2, fallback},       // nor the other diagonal of the bottom
        {100, 200, fallback},   // nor a pair past the vertices
    }};
    for (const Case& c : cases) {
        EXPECT_EQ(pn.edge_normal(c.i, c.j, fallback), c.expected) << c.i << "-" << c.j;
    }
}

TEST(SignPseudonormals, InsideTheCubeByFacesEdgesAndCorners) {
    const Mesh m = cube();
    const Bvh bvh = Bvh::build(m);
    const Signer normals = Signer::build(m, SignMode::Pseudonormals);
    const Signer winding = Signer::build(m, SignMode::Winding);
    struct Case {
        Vec3 p;
        bool inside;
        bool on_surface;
    };
    const std::array<Case, 18> cases{{
        {{0.5F, 0.5F, 0.5F}, true, false},      // centre
        {{0.5F, 0.5F, 1.2F}, false, false},     // above the top's diagonal
        {{0.5F, 0.5F, 0.9F}, true, false},      // below it
        {{0.2F, 0.7F, -0.3F}, false, false},    // under a bottom face
        {{-0.1F, 0.4F, 0.3F}, false, false},    // beside a side face
        {{0.05F, 0.4F, 0.3F}, true, false},
        {{1.1F, 1.1F, 0.5F}, false, false},     // off an edge
        {{0.9F, 0.9F, 0.5F}, true, false},
        {{1.5F, 0.5F, -0.5F}, false, false},
        {{1.1F, 1.1F, 1.1F}, false, false},     // off a corner
        {{-0.2F, -0.1F, -0.3F}, false, false},
        {{1.01F, 1.01F, 2.0F}, false, false},   // closest to the corner, nearly above it
        {{0.95F, 0.95F, 0.95F}, true, false},   // near a corner, inside
        {{0.01F, 0.02F, 0.03F}, true, false},
        {{1.0F, 0.5F, 0.25F}, false, true},     // on a face: d = 0
        {{0.5F, 0.5F, 0.0F}, false, true},      // on a diagonal
        {{1.0F, 1.0F, 0.5F}, false, true},      // on an edge
        {{1.0F, 1.0F, 1.0F}, false, true},      // on a corner
    }};
    for (const Case& c : cases) {
        const ClosestPoint q = closest_of(m, bvh, c.p);
        EXPECT_EQ(normals.is_inside(m, c.p, q), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
        if (!c.on_surface) {
            EXPECT_EQ(winding.is_inside(m, c.p, q), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
        }
    }
}

TEST(SignPseudonormals, EveryFeatureOfEveryCubeFaceFacesOutward) {
    // For each face, q at its corners, edge midpoints and centroid; p = q moved along
    // the outward direction of q's place on the cube (a corner's octant, an edge's
    // quadrant, a face's normal) reads outside, moved against it reads inside.
    const Mesh m = cube();
    const Pseudonormals pn = Pseudonormals::build(m);
    const auto outward = [](Vec3 q) {
        Vec3 o;
        for (int k = 0; k < 3; ++k) {
            o[k] = q[k] == 0.0F ? -1.0F : (q[k] == 1.0F ? 1.0F : 0.0F);
        }
        return Vec3{o.x * 0.01F, o.y * 0.02F, o.z * 0.03F};
    };
    for (std::size_t f = 0; f < m.triangles.size(); ++f) {
        const auto& t = m.triangles[f];
        const Vec3 a = m.positions[t[0]];
        const Vec3 b = m.positions[t[1]];
        const Vec3 c = m.positions[t[2]];
        const std::array<Vec3, 7> spots{a, b, c, (a + b) * 0.5F, (b + c) * 0.5F, (c + a) * 0.5F, (a + b + c) / 3.0F};
        for (const Vec3 q : spots) {
            const Vec3 d = outward(q);
            EXPECT_FALSE(pn.is_inside(m, q + d, {f, q, 0.0F})) << f << ": " << q.x << " " << q.y << " " << q.z;
            EXPECT_TRUE(pn.is_inside(m, q - d, {f, q, 0.0F})) << f << ": " << q.x << " " << q.y << " " << q.z;
        }
    }
}

TEST(SignPseudonormals, CornerNormalWhereTheFaceNormalPointsWrong) {
    // Near the sharp apex of a pyramid, off to the -x side, the closest point is the
    // apex; the +x face meets it too, and its normal alone would read inside.
    const Mesh m = pyramid();
    const Bvh bvh = Bvh::build(m);
    const Pseudonormals pn = Pseudonormals::build(m);
    const Vec3 p{-0.1F, 0.0F, 10.02F};
    const ClosestPoint found = closest_of(m, bvh, p);
    EXPECT_EQ(found.point, (Vec3{0, 0, 10}));
    for (std::size_t f = 2; f < 6; ++f) {
        EXPECT_FALSE(pn.is_inside(m, p, {f, {0, 0, 10}, found.distance})) << f;
    }
    EXPECT_LT(dot(pn.face_normals[3], p - Vec3{0, 0, 10}), 0.0F);
    // Just inside below the apex.
    const Vec3 below{0.0F, 0.0F, 9.9F};
    EXPECT_TRUE(pn.is_inside(m, below, closest_of(m, bvh, below)));
}

TEST(SignPseudonormals, MirroredTwinsCancelOnTheirSharedEdge) {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0.5F, 1, 0}, {0.5F, 1, 0}};
    m.triangles = {{0, 1, 2}, {1, 0, 3}};
    const Pseudonormals pn = Pseudonormals::build(m);
    EXPECT_EQ(pn.edge_normal(0, 1, {9, 9, 9}), (Vec3{0, 0, 0}));
    const Vec3 q{0.5F, 0.0F, 0.0F};
    for (const float z : {0.3F, -0.3F}) {
        const Vec3 p{0.5F, -0.5F, z};
        EXPECT_FALSE(pn.is_inside(m, p, {0, q, 0.0F})) << z;
        EXPECT_FALSE(pn.is_inside(m, p, {1, q, 0.0F})) << z;
    }
    // Over the inside of the faces their own normals decide.
    const Vec3 above{0.5F, 0.3F, 0.2F};
    EXPECT_FALSE(pn.is_inside(m, above, on_face(m, 0, above)));
    EXPECT_TRUE(pn.is_inside(m, above, on_face(m, 1, above)));
}

TEST(SignPseudonormals, SliverTakesFaceThenCornerThenEdge) {
    // Sliver (a, b, c) facing +z; a triangle facing -x at a; a triangle facing about
    // -y on (b, c). Each row's answer follows from the normal that the rules pick.
    Mesh m;
    m.positions = {{0, 0, 0}, {10, 0, 0}, {5, 0.01F, 0}, {0, 0, 1}, {0, 1, 0}, {7.5F, 0.005F, 1}};
    m.triangles = {{0, 1, 2}, {0, 3, 4}, {2, 1, 5}};
    const Pseudonormals pn = Pseudonormals::build(m);
    ASSERT_EQ(pn.face_normals[0], (Vec3{0, 0, 1}));
    const Vec3 a{0, 0, 0};
    const Vec3 on_bc{7.5F, 0.005F, 0};
    struct Case {
        const char* name;
        Vec3 q;
        Vec3 d;
        bool inside;
    };
    const std::array<Case, 5> cases{{
        {"along the face normal", a, {0.01F, 0, 1}, false},   // the corner's normal would read inside
        {"against the face normal", a, {0.01F, 0, -1}, true},
        {"at the corner", a, {1, 0, 1}, true},                // the -x face outweighs the sliver
        {"by the corner", {0.0005F, 0, 0}, {1, 0, 1}, true},  // within 0.0001 of the longest edge
        {"on the shared edge", on_bc, {0, 1, 0.3F}, true},    // the -y face outweighs the sliver
    }};
    for (const Case& c : cases) {
        EXPECT_EQ(pn.is_inside(m, c.q + c.d, {0, c.q, 0.0F}), c.inside) << c.name;
        EXPECT_EQ(dot(pn.face_normals[0], c.d) < 0.0F, c.d.z < 0.0F) << c.name;
    }
}

TEST(SignPseudonormals, FacesThatAreNotTrianglesOfTheMeshReadOutside) {
    Mesh m = cube();
    const Pseudonormals clean = Pseudonormals::build(m);
    m.triangles.push_back({0, 1, 99});
    const Pseudonormals pn = Pseudonormals::build(m);
    EXPECT_EQ(pn.vertex_normals, clean.vertex_normals);
    EXPECT_EQ(pn.edge_sums, clean.edge_sums);
    EXPECT_EQ(pn.face_normals[12], (Vec3{0, 0, 0}));
    const Vec3 centre{0.5F, 0.5F, 0.5F};
    EXPECT_FALSE(pn.is_inside(m, centre, {12, {0, 0, 0}, 0.8F}));  // a vertex out of range
    EXPECT_FALSE(pn.is_inside(m, centre, {13, {0, 0, 0}, 0.8F}));  // no such face
    EXPECT_TRUE(pn.is_inside(m, centre, {0, {0.5F, 0.5F, 0}, 0.5F}));
    // The empty mesh builds empty records.
    const Pseudonormals none = Pseudonormals::build(Mesh{});
    EXPECT_TRUE(none.edge_keys.empty());
    EXPECT_FALSE(none.is_inside(Mesh{}, centre, {}));
}

TEST(SignPseudonormals, AFaceTheRecordLacksUsesTheSharedFeatures) {
    // Built from the cube, asked with the cube plus a copy of its face 0: the copy has
    // no face normal, but its corners and edges are the cube's.
    const Mesh m = cube();
    const Pseudonormals pn = Pseudonormals::build(m);
    Mesh more = m;
    more.triangles.push_back(m.triangles[0]);
    const std::size_t copy = 12;
    struct Case {
        const char* name;
        Vec3 q;
        bool inside;
    };
    const std::array<Case, 3> cases{{
        {"at a corner", {1, 1, 0}, true},
        {"on the diagonal", {0.5F, 0.5F, 0}, true},
        {"inside the face", {0.25F, 0.75F, 0}, false},  // no face normal: reads outside
    }};
    for (const Case& c : cases) {
        const Vec3 p = c.q + Vec3{0, 0, 0.1F};
        EXPECT_EQ(pn.is_inside(more, p, {copy, c.q, 0.1F}), c.inside) << c.name;
    }
}

TEST(SignPseudonormals, EdgeSumsFollowTriangleOrder) {
    // Three faces on the edge (0, 1), fanned about it; the sum of their normals is
    // added in the order the triangles list them.
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0.3F, 0.7F, 0.1F}, {0.6F, -0.2F, 0.9F}, {0.1F, -0.8F, -0.3F}};
    m.triangles = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    const Pseudonormals pn = Pseudonormals::build(m);
    const Vec3 expected = ((Vec3{} + pn.face_normals[0]) + pn.face_normals[1]) + pn.face_normals[2];
    const Vec3 sum = pn.edge_normal(1, 0, {});
    using Bits = std::array<std::uint32_t, 3>;
    EXPECT_EQ(std::bit_cast<Bits>(sum), std::bit_cast<Bits>(expected));
    for (std::size_t f = 0; f < 3; ++f) {
        EXPECT_EQ(pn.edge_keys[pn.edge_slots[f][0]], 1U);  // (0 << 32) | 1
    }
}

TEST(SignSigner, ModeChoosesTheTest) {
    const Mesh clean = cube();
    Mesh flipped = cube();
    flipped.triangles[0] = {0, 3, 2};
    ASSERT_GT(core_geometry::validate::diagnose(flipped).unbalanced_edges, 0U);
    struct Case {
        const Mesh* mesh;
        SignMode mode;
        bool winding;
    };
    const std::array<Case, 6> cases{{
        {&clean, SignMode::Auto, false},
        {&flipped, SignMode::Auto, true},
        {&flipped, SignMode::Pseudonormals, false},
        {&clean, SignMode::Winding, true},
        {&clean, static_cast<SignMode>(7), true},
        {&flipped, static_cast<SignMode>(255), true},
    }};
    for (const Case& c : cases) {
        EXPECT_EQ(Signer::build(*c.mesh, c.mode).uses_winding(), c.winding) << static_cast<int>(c.mode);
    }
}

TEST(SignSigner, WindingCarriesAMeshWithAFlippedFace) {
    // One of the bottom's two faces turned over: pseudonormals read inside-out under
    // it, the winding number still tells deep points right.
    Mesh m = cube();
    m.triangles[0] = {0, 3, 2};
    const Bvh bvh = Bvh::build(m);
    const Signer signer = Signer::build(m, SignMode::Auto);
    ASSERT_TRUE(signer.uses_winding());
    struct Case {
        Vec3 p;
        bool inside;
    };
    const std::array<Case, 5> cases{{
        {{0.5F, 0.5F, 0.5F}, true},
        {{0.3F, 0.6F, 0.9F}, true},
        {{5, 5, 5}, false},
        {{0.5F, 0.5F, 3}, false},
        {{-2, 0.5F, 0.5F}, false},
    }};
    for (const Case& c : cases) {
        EXPECT_EQ(signer.is_inside(m, c.p, closest_of(m, bvh, c.p)), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
    }
    const Signer normals = Signer::build(m, SignMode::Pseudonormals);
    const Vec3 under{0.25F, 0.75F, -0.1F};
    EXPECT_TRUE(normals.is_inside(m, under, closest_of(m, bvh, under)));
}

TEST(SignSigner, SphereWithASmallFlippedFaceIsStillInsideDeepDown) {
    Mesh m = sphere(0.0F);
    auto& t = m.triangles[40];
    std::swap(t[1], t[2]);
    const Signer signer = Signer::build(m, SignMode::Auto);
    ASSERT_TRUE(signer.uses_winding());
    const auto& tree = std::get<core_geometry::winding::Winding>(signer.test);
    EXPECT_GT(tree.at(m, {0, 0, 0}), 0.9F);
    EXPECT_LT(std::fabs(tree.at(m, {5, -4, 3})), 0.01F);
    EXPECT_TRUE(signer.is_inside(m, {0, 0, 0}, {}));
    EXPECT_TRUE(signer.is_inside(m, {0.3F, -0.2F, 0.4F}, {}));
    EXPECT_FALSE(signer.is_inside(m, {5, -4, 3}, {}));
}

TEST(SignSigner, SphereInsideByDistanceFromTheCentre) {
    const Mesh m = sphere(0.0F);
    ASSERT_EQ(core_geometry::validate::diagnose(m).unbalanced_edges, 0U);
    const Bvh bvh = Bvh::build(m);
    const Signer signer = Signer::build(m, SignMode::Auto);
    ASSERT_FALSE(signer.uses_winding());
    Points points;
    int checked = 0;
    for (int i = 0; i < 400; ++i) {
        const Vec3 p = points.point();
        const float r = core_geometry::math::length(p);
        if (std::fabs(r - 1.0F) < 0.05F) {
            continue;
        }
        ++checked;
        EXPECT_EQ(signer.is_inside(m, p, closest_of(m, bvh, p)), r < 1.0F) << p.x << " " << p.y << " " << p.z;
    }
    EXPECT_GT(checked, 300);
}

TEST(SignSigner, DisplacedSpherePseudonormalsAgreeWithWinding) {
    const Mesh m = sphere(0.2F);
    ASSERT_EQ(core_geometry::validate::diagnose(m).unbalanced_edges, 0U);
    const Bvh bvh = Bvh::build(m);
    const Signer normals = Signer::build(m, SignMode::Pseudonormals);
    const Signer winding = Signer::build(m, SignMode::Winding);
    Points points;
    int inside = 0;
    int checked = 0;
    for (int i = 0; i < 1000; ++i) {
        const Vec3 p = points.point();
        const ClosestPoint q = closest_of(m, bvh, p);
        if (q.distance < 0.01F) {
            continue;
        }
        ++checked;
        const bool answer = normals.is_inside(m, p, q);
        inside += answer ? 1 : 0;
        EXPECT_EQ(answer, winding.is_inside(m, p, q)) << p.x << " " << p.y << " " << p.z;
    }
    EXPECT_GT(checked, 900);
    EXPECT_GT(inside, 50);
    EXPECT_LT(inside, checked - 50);
}

// The record as its contract reads, built the plain way: edges from one sorted list
// of (key, corner), then one sequential pass over the triangles in order.
Pseudonormals reference_build(const Mesh& mesh) {
    Pseudonormals out;
    const std::size_t n = mesh.positions.size();
    const auto valid = [n](const core_geometry::mesh::Triangle& t) { return t[0] < n && t[1] < n && t[2] < n; };
    const auto key = [](std::uint32_t i, std::uint32_t j) {
        return (static_cast<std::uint64_t>(std::min(i, j)) << 32U) | std::max(i, j);
    };
    const auto unit = [](Vec3 v) {
        const float inverse = 1.0F / std::sqrt(dot(v, v));
        return std::isfinite(inverse) && inverse > 0.0F ? v * inverse : Vec3{};
    };
    out.face_normals.assign(mesh.triangles.size(), Vec3{});
    out.vertex_normals.assign(n, Vec3{});
    out.edge_slots.assign(mesh.triangles.size(), {core_volume::sign::NO_EDGE, core_volume::sign::NO_EDGE,
                                                  core_volume::sign::NO_EDGE});
    std::vector<std::pair<std::uint64_t, std::size_t>> uses;
    for (std::size_t f = 0; f < mesh.triangles.size(); ++f) {
        const auto& t = mesh.triangles[f];
        for (std::size_t k = 0; k < 3 && valid(t); ++k) uses.emplace_back(key(t[k], t[(k + 1) % 3]), f * 3 + k);
    }
    std::sort(uses.begin(), uses.end());
    for (std::size_t u = 0; u < uses.size(); ++u) {
        if (u == 0 || uses[u].first != uses[u - 1].first) out.edge_keys.push_back(uses[u].first);
        out.edge_slots[uses[u].second / 3][uses[u].second % 3] = static_cast<std::uint32_t>(out.edge_keys.size() - 1);
    }
    out.edge_sums.assign(out.edge_keys.size(), Vec3{});
    for (std::size_t f = 0; f < mesh.triangles.size(); ++f) {
        const auto& t = mesh.triangles[f];
        if (!valid(t)) continue;
        const std::array<Vec3, 3> p{mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]};
        const Vec3 normal = unit(core_geometry::math::cross(p[1] - p[0], p[2] - p[0]));
        out.face_normals[f] = normal;
        for (std::size_t k = 0; k < 3; ++k) {
            const float angle =
                std::acos(std::clamp(dot(unit(p[(k + 1) % 3] - p[k]), unit(p[(k + 2) % 3] - p[k])), -1.0F, 1.0F));
            out.vertex_normals[t[k]] = out.vertex_normals[t[k]] + normal * angle;
            out.edge_sums[out.edge_slots[f][k]] = out.edge_sums[out.edge_slots[f][k]] + normal;
        }
    }
    return out;
}

// The bits of every float, so that -0 differs from +0 and NaN equals itself.
std::vector<std::array<std::uint32_t, 3>> bits(const std::vector<Vec3>& v) {
    std::vector<std::array<std::uint32_t, 3>> out;
    out.reserve(v.size());
    for (const Vec3& x : v) out.push_back(std::bit_cast<std::array<std::uint32_t, 3>>(x));
    return out;
}

void expect_same_bits(const Pseudonormals& a, const Pseudonormals& b, const char* what) {
    EXPECT_EQ(bits(a.face_normals), bits(b.face_normals)) << what;
    EXPECT_EQ(bits(a.vertex_normals), bits(b.vertex_normals)) << what;
    EXPECT_EQ(a.edge_keys, b.edge_keys) << what;
    EXPECT_EQ(bits(a.edge_sums), bits(b.edge_sums)) << what;
    EXPECT_EQ(a.edge_slots, b.edge_slots) << what;
}

// Appends `b` to `m`, its indices raised by m's former position count (growing both
// lists geometrically, unlike a run of Mesh::append).
void add(Mesh& m, const Mesh& b) {
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    m.positions.insert(m.positions.end(), b.positions.begin(), b.positions.end());
    for (const auto& t : b.triangles) m.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
}

// About 60 000 triangles: displaced spheres side by side, a cone whose apex has 300
// triangles, and the defects a file brings: faces turned over, faces with a repeated
// index, zero-area and doubled faces, an index out of range, a vertex nobody uses.
Mesh large_damaged_mesh() {
    Mesh m;
    for (int i = 0; i < 60; ++i) {
        Mesh s = sphere(0.05F * static_cast<float>(i % 5));
        for (Vec3& p : s.positions) p = p + Vec3{static_cast<float>(i % 8) * 3.0F, static_cast<float>(i / 8) * 3.0F, 0};
        add(m, s);
    }
    Mesh cone;
    cone.positions.push_back({0, 0, -5});
    constexpr std::uint32_t segments = 300;
    for (std::uint32_t j = 0; j < segments; ++j) {
        const double a = 2.0 * std::numbers::pi * j / segments;
        cone.positions.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), -4});
        cone.triangles.push_back({0, 1 + j, 1 + (j + 1) % segments});
    }
    add(m, cone);
    for (std::size_t f = 0; f < m.triangles.size(); f += 97) std::swap(m.triangles[f][1], m.triangles[f][2]);
    for (std::size_t f = 13; f < m.triangles.size(); f += 211) m.triangles[f][2] = m.triangles[f][0];
    for (std::size_t f = 29; f < 5000; f += 331) m.triangles.push_back(m.triangles[f]);
    const auto n = static_cast<std::uint32_t>(m.positions.size());
    m.positions.push_back({0.5F, 0, 0});
    m.positions.push_back({9, 9, 9});
    m.triangles.push_back({0, n, n});
    m.triangles.push_back({3, 4, n + 2});
    return m;
}

TEST(SignPseudonormals, LargeMeshMatchesTheSequentialPassInOneAndManyThreads) {
    const Mesh m = large_damaged_mesh();
    ASSERT_GT(m.triangles.size(), 50'000U);
    const auto [one, many] = core_base::testing::in_one_and_many([&] { return Pseudonormals::build(m); });
    const Pseudonormals expected = reference_build(m);
    expect_same_bits(one, expected, "one thread");
    expect_same_bits(many, expected, "many threads");
}

TEST(SignSigner, AutoOnLargeMeshesDoesNotDependOnTheThreadCount) {
    const auto auto_signer = [](const Mesh& m) {
        return core_base::testing::in_one_and_many([&m] { return Signer::build(m, SignMode::Auto); });
    };
    Mesh closed;
    for (int i = 0; i < 60; ++i) {
        Mesh s = sphere(0.1F);
        for (Vec3& p : s.positions) p = p + Vec3{static_cast<float>(i % 8) * 3.0F, static_cast<float>(i / 8) * 3.0F, 0};
        add(closed, s);
    }
    const auto [one, many] = auto_signer(closed);
    ASSERT_FALSE(one.uses_winding());
    ASSERT_FALSE(many.uses_winding());
    const Pseudonormals expected = reference_build(closed);
    expect_same_bits(std::get<Pseudonormals>(one.test), expected, "one thread");
    expect_same_bits(std::get<Pseudonormals>(many.test), expected, "many threads");

    Mesh damaged = large_damaged_mesh();
    damaged.triangles.pop_back();  // the index out of range: decided without diagnose
    const auto [one_damaged, many_damaged] = auto_signer(damaged);
    EXPECT_TRUE(one_damaged.uses_winding());
    EXPECT_TRUE(many_damaged.uses_winding());
}

TEST(SignSigner, AutoTakesWindingExactlyWhenDiagnoseFindsAnUnbalancedEdge) {
    // Vertex 8 sits in the middle of the cube's edge (0, 1), vertex 9 off the cube.
    const auto with = [](std::vector<core_geometry::mesh::Triangle> extra) {
        Mesh m = cube();
        m.positions.push_back({0.5F, 0, 0});
        m.positions.push_back({0.5F, -1, -1});
        m.triangles.insert(m.triangles.end(), extra.begin(), extra.end());
        return m;
    };
    Mesh open = cube();
    open.triangles.pop_back();
    Mesh flipped = cube();
    std::swap(flipped.triangles[4][1], flipped.triangles[4][2]);
    Mesh nan = cube();
    nan.positions[7].x = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Mesh mesh;
        bool winding;
    };
    const std::vector<Case> cases{
        {"empty", Mesh{}, false},
        {"closed", cube(), false},
        {"closed with a vertex nobody uses", with({}), false},
        {"open", open, true},
        {"one face turned over", flipped, true},
        {"a fin of both windings (non-manifold, balanced)", with({{0, 1, 9}, {1, 0, 9}}), false},
        {"a fin of one winding", with({{0, 1, 9}}), true},
        {"three faces on one edge", with({{0, 1, 9}, {1, 0, 9}, {0, 1, 9}}), true},
        {"index out of range, once", with({{0, 1, 99}}), true},
        {"index out of range, twice in opposite windings", with({{0, 1, 99}, {1, 0, 99}}), false},
        {"index out of range, the rest balanced", with({{0, 1, 9}, {1, 0, 99}}), true},
        {"repeated index, once", with({{0, 1, 0}}), true},
        {"repeated index, twice", with({{0, 1, 0}, {0, 1, 0}}), false},
        {"one index three times, twice", with({{0, 0, 0}, {0, 0, 0}}), false},
        {"a zero-area sliver", with({{0, 8, 1}}), true},
        {"a zero-area sliver of both windings", with({{0, 8, 1}, {1, 8, 0}}), false},
        {"a sliver makes up a turned-over face's difference", with({{0, 1, 9}, {0, 8, 1}, {1, 9, 0}}), true},
        {"a sliver between a face and its double", with({{0, 1, 9}, {1, 0, 9}, {8, 0, 1}, {0, 8, 1}}), false},
        {"NaN corner", nan, false},
    };
    for (const Case& c : cases) {
        const bool unbalanced = core_geometry::validate::diagnose(c.mesh).unbalanced_edges != 0;
        EXPECT_EQ(unbalanced, c.winding) << c.name;
        EXPECT_EQ(Signer::build(c.mesh, SignMode::Auto).uses_winding(), unbalanced) << c.name;
    }
}

}  // namespace
