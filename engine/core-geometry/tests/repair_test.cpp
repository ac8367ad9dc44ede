#include "core_geometry/repair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core_geometry/validate.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_geometry::repair::fill_holes;
using core_geometry::repair::Filled;
using core_geometry::repair::remove_duplicate_faces;
using core_geometry::validate::diagnose;

// The unit cube, twelve faces wound outward. Vertex i has x from bit 0, y from bit 1,
// z from bit 2. Faces 10 and 11 make the side z = 1.
Mesh cube() {
    Mesh m;
    for (std::uint32_t i = 0; i < 8; ++i) {
        m.positions.push_back({(i & 1) != 0 ? 1.0F : 0.0F, (i & 2) != 0 ? 1.0F : 0.0F, (i & 4) != 0 ? 1.0F : 0.0F});
    }
    m.triangles = {{0, 4, 6}, {0, 6, 2}, {0, 1, 5}, {0, 5, 4}, {0, 2, 3}, {0, 3, 1},
                   {1, 3, 7}, {1, 7, 5}, {2, 6, 7}, {2, 7, 3}, {4, 5, 7}, {4, 7, 6}};
    return m;
}

Vec3 normal(const Mesh& m, const Triangle& t) {
    const Vec3 a = m.positions[t[0]];
    return core_geometry::math::cross(m.positions[t[1]] - a, m.positions[t[2]] - a);
}

// A fan of faces around vertex 0 with the rim points as vertices 1 .. n; the fan's
// boundary is one loop through the rim in reverse.
Mesh fan(Vec3 apex, const std::vector<Vec3>& rim) {
    Mesh m;
    m.positions.push_back(apex);
    m.positions.insert(m.positions.end(), rim.begin(), rim.end());
    const auto n = static_cast<std::uint32_t>(rim.size());
    for (std::uint32_t i = 0; i < n; ++i) m.triangles.push_back({0, 1 + i, 1 + (i + 1) % n});
    return m;
}

TEST(RemoveDuplicateFaces, RepeatsAndCancellingPairs) {
    struct Case {
        const char* what;
        std::vector<Triangle> faces;
        std::vector<std::uint32_t> removed;
        std::vector<Triangle> left;
    };
    const std::vector<Case> cases = {
        {"nothing repeats", cube().triangles, {}, cube().triangles},
        {"a copy with its corners rotated", {{0, 1, 2}, {1, 2, 0}, {5, 6, 7}}, {1}, {{0, 1, 2}, {5, 6, 7}}},
        {"opposite windings cancel", {{0, 1, 2}, {0, 2, 1}}, {0, 1}, {}},
        {"two of one winding and one of the other leave the first",
         {{3, 4, 5}, {0, 1, 2}, {2, 1, 0}, {2, 0, 1}},
         {2, 3},
         {{3, 4, 5}, {0, 1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh m = cube();
        m.triangles = c.faces;
        EXPECT_EQ(remove_duplicate_faces(m), c.removed);
        EXPECT_EQ(m.triangles, c.left);
        EXPECT_EQ(m.positions, cube().positions);
    }
}

TEST(FillHoles, ClosedMeshIsLeftAlone) {
    Mesh m = cube();
    EXPECT_EQ(fill_holes(m), (Filled{0, 0, 0}));
    EXPECT_EQ(m, cube());
}

TEST(FillHoles, OpenCubeSideIsClosedFacingOut) {
    Mesh m = cube();
    m.triangles.resize(10);  // without the side z = 1
    EXPECT_EQ(fill_holes(m), (Filled{1, 2, 0}));
    ASSERT_EQ(m.triangles.size(), 12U);
    EXPECT_EQ(m.positions.size(), 8U);
    float area = 0;
    for (std::size_t f = 10; f < 12; ++f) {
        const Vec3 n = normal(m, m.triangles[f]);
        EXPECT_GT(n.z, 0.0F);  // outward, like the faces around the hole
        area += core_geometry::math::length(n) / 2;
        for (const std::uint32_t v : m.triangles[f]) EXPECT_GE(v, 4U);  // corners of the side z = 1
    }
    EXPECT_EQ(area, 1.0F);
    const auto d = diagnose(m);
    EXPECT_EQ(d.boundary_edges, 0U);
    EXPECT_EQ(d.unbalanced_edges, 0U);
    EXPECT_EQ(d.non_manifold_edges, 0U);
}

TEST(FillHoles, SingleFaceGetsItsReverse) {
    Mesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    EXPECT_EQ(fill_holes(m), (Filled{1, 1, 0}));
    EXPECT_EQ(m.triangles, (std::vector<Triangle>{{0, 1, 2}, {1, 0, 2}}));
    // The pair now cancels as duplicates.
    EXPECT_EQ(remove_duplicate_faces(m), (std::vector<std::uint32_t>{0, 1}));
}

TEST(FillHoles, IndexPastTheEndReadsAsTheOrigin) {
    Mesh m{{{1, 0, 0}, {0, 1, 0}}, {{0, 1, 9}}};
    EXPECT_EQ(fill_holes(m), (Filled{1, 1, 0}));
    EXPECT_EQ(m.triangles.back(), (Triangle{1, 0, 9}));
}

TEST(FillHoles, EdgesThatGiveNoHoleOrADeadEnd) {
    // Two faces on edge 0-1 in the same direction: a winding error, no hole edge. The
    // other edges give hole edges 0->2, 0->3, 2->1, 3->1; both walks from 0 reach 1,
    // which has none, and count as left.
    Mesh m{{{0, 0, 0}, {1, 0, 0}, {0.5F, 1, 0}, {0.5F, -1, 0}}, {{0, 1, 2}, {0, 1, 3}}};
    const Mesh before = m;
    EXPECT_EQ(fill_holes(m), (Filled{0, 0, 2}));
    EXPECT_EQ(m, before);

    // A face naming vertex 4 twice: a hole edge from 4 to itself, a loop of one
    // vertex, left open.
    m = Mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {3, 3, 1}}, {{4, 4, 7}}};
    EXPECT_EQ(fill_holes(m), (Filled{0, 0, 1}));
    EXPECT_EQ(m.triangles.size(), 1U);
}

TEST(FillHoles, EdgeOfThreeUsesGivesOneHoleEdgeAgainstTheMajority) {
    // Edge 0-1 is run 0->1 by two faces and 1->0 by one: one hole edge 1->0, which
    // closes the loop 0, 2, 1 with the face (0, 2, 1); the rest forms the loop
    // 1, 4, 0, 3.
    Mesh m{{{0, 0, 0}, {1, 0, 0}, {0.5F, 1, 0}, {0.5F, 0, 1}, {0.5F, -1, 0}}, {{0, 1, 2}, {0, 1, 3}, {1, 0, 4}}};
    EXPECT_EQ(fill_holes(m), (Filled{2, 3, 0}));
    ASSERT_EQ(m.triangles.size(), 6U);
    EXPECT_EQ(m.triangles.back(), (Triangle{0, 2, 1}));
}

TEST(FillHoles, CollinearLoopStaysOpen) {
    Mesh m{{{0, 0, 0}, {1, 1, 1}, {3, 3, 3}}, {{0, 1, 2}}};
    EXPECT_EQ(fill_holes(m), (Filled{0, 0, 1}));
    EXPECT_EQ(m.triangles.size(), 1U);
    EXPECT_EQ(m.positions.size(), 3U);
}

TEST(FillHoles, ShortLoopGetsTheTriangulationOfLeastArea) {
    // A bent quad: its hole loop is 2, 1, 4, 3 at (0,0,0), (1,0,0), (1,1,1), (0,1,0).
    // The diagonal from (1,0,0) to (0,1,0) gives areas 1/2 + sqrt(3)/2 = 1.366, the
    // other one sqrt(2)/2 + sqrt(2)/2 = 1.414.
    Mesh m = fan({0.5F, 0.5F, -3}, {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 1}});
    EXPECT_EQ(fill_holes(m), (Filled{1, 2, 0}));
    ASSERT_EQ(m.triangles.size(), 6U);
    EXPECT_EQ(m.triangles[4], (Triangle{2, 1, 3}));
    EXPECT_EQ(m.triangles[5], (Triangle{1, 4, 3}));
    const float area = core_geometry::math::length(normal(m, m.triangles[4])) / 2 +
                       core_geometry::math::length(normal(m, m.triangles[5])) / 2;
    EXPECT_NEAR(area, 0.5F + std::sqrt(3.0F) / 2, 1e-6F);
}

TEST(FillHoles, LongPlanarLoopIsEarClipped) {
    // A disc of 300 rim points in a tilted plane, its centre in the plane too.
    const Vec3 u{0.6F, 0.0F, 0.8F};
    const Vec3 v{0.0F, 1.0F, 0.0F};
    const Vec3 c{5, -3, 2};
    std::vector<Vec3> rim;
    for (int i = 0; i < 300; ++i) {
        const double t = 2 * std::numbers::pi * i / 300;
        rim.push_back(c + u * static_cast<float>(10 * std::cos(t)) + v * static_cast<float>(10 * std::sin(t)));
    }
    Mesh m = fan(c, rim);
    const Vec3 up = core_geometry::math::cross(u, v);
    float disc_area = 0;
    for (const Triangle& t : m.triangles) disc_area += core_geometry::math::length(normal(m, t)) / 2;

    EXPECT_EQ(fill_holes(m), (Filled{1, 298, 0}));
    EXPECT_EQ(m.positions.size(), 301U);
    float area = 0;
    for (std::size_t f = 300; f < m.triangles.size(); ++f) {
        const Vec3 n = normal(m, m.triangles[f]);
        EXPECT_LT(core_geometry::math::dot(n, up), 0.0F);  // the disc's back face
        area += core_geometry::math::length(n) / 2;
        for (const std::uint32_t vtx : m.triangles[f]) EXPECT_NE(vtx, 0U);
    }
    EXPECT_NEAR(area, disc_area, disc_area * 1e-5F);
    const auto d = diagnose(m);
    EXPECT_EQ(d.boundary_edges, 0U);
    EXPECT_EQ(d.unbalanced_edges, 0U);
}

TEST(FillHoles, LoopThatCannotBeEarClippedIsFanned) {
    // A figure eight of 300 points with unequal lobes: the loop crosses itself, so ear
    // clipping refuses it, but its lobes do not cancel.
    std::vector<Vec3> rim;
    Vec3 sum{};
    for (int i = 0; i < 300; ++i) {
        const double t = 2 * std::numbers::pi * (i + 0.5) / 300;
        const double x = std::cos(t) * (std::cos(t) > 0 ? 2 : 1);
        rim.push_back({static_cast<float>(x), static_cast<float>(std::sin(t) * std::cos(t)), 0.0F});
    }
    Mesh m = fan({0, 0, 1}, rim);
    // The loop runs through the rim backwards from the first hole edge found.
    EXPECT_EQ(fill_holes(m), (Filled{1, 300, 0}));
    ASSERT_EQ(m.positions.size(), 302U);
    ASSERT_EQ(m.triangles.size(), 600U);
    for (const Vec3& p : rim) sum = sum + p;
    const Vec3 centre = m.positions[301];
    EXPECT_NEAR(centre.x, sum.x / 300, 1e-5F);
    EXPECT_NEAR(centre.y, sum.y / 300, 1e-5F);
    EXPECT_EQ(centre.z, 0.0F);
    for (std::size_t f = 300; f < 600; ++f) {
        const Triangle& t = m.triangles[f];
        EXPECT_EQ(t[2], 301U);
        // Each rim edge, run against the fan's direction.
        EXPECT_EQ(t[0], t[1] == 300 ? 1U : t[1] + 1);
    }
    const auto d = diagnose(m);
    EXPECT_EQ(d.boundary_edges, 0U);
    EXPECT_EQ(d.unbalanced_edges, 0U);
}

}  // namespace
