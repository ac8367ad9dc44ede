/*
 * Checks push, which appends a ring to a profile, and sweep, which turns a Tube into triangles
 * appended to a Mesh. The tests start with push alone, then pin sweep's exact vertex and triangle
 * order, and after that test orientation, closedness and volume. Later tests rely on the order
 * fixed earlier: start point first, then the rings, one vertex per side, then the end point. Tubes
 * come from make, and the mesh measurements from the shared fixtures.
 */
#include "core_supports/mesher/tube.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "fixtures.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_supports::mesher::tube::push;
using core_supports::mesher::tube::Ring;
using core_supports::mesher::tube::sweep;
using core_supports::mesher::tube::Tube;

// The tolerance is absolute and applies to each component separately, so it suits the coordinates
// of about ten units used here.
void expect_near(Vec3 actual, Vec3 expected, float tol = 1e-5F) {
    EXPECT_NEAR(actual.x, expected.x, tol);
    EXPECT_NEAR(actual.y, expected.y, tol);
    EXPECT_NEAR(actual.z, expected.z, tol);
}

// Leaving start or end empty lets sweep fall back to the centre of the first or last ring, giving
// a flat cap; a point given there becomes an apex instead.
Tube make(std::vector<Ring> rings, std::uint32_t sides, Vec3 origin, Vec3 axis, std::optional<Vec3> start = {},
          std::optional<Vec3> end = {}) {
    Tube t;
    t.rings = std::move(rings);
    t.sides = sides;
    t.origin = origin;
    t.axis = axis;
    t.start = start;
    t.end = end;
    return t;
}

// Raising comes before the comparison: {0.2, 0.50005} after {1.0, 0.5} first becomes {1.0,
// 0.50005} and only then counts as a repeat, although 0.2 itself is far from 1.0. A ring is
// dropped only if offset and radius are both close to the last one. The first ring has no
// predecessor, so even a negative offset stays.
TEST(TubePush, RaisesOffsetsAndDropsRepeatedRings) {
    struct Case {
        const char* name;
        std::vector<Ring> before;
        Ring ring;
        std::vector<Ring> after;
    };
    const Case cases[] = {
        {"first ring kept as given", {}, {-1.0F, 2.0F}, {{-1.0F, 2.0F}}},
        {"lower offset raised to the last", {{1.0F, 0.5F}}, {0.5F, 1.0F}, {{1.0F, 0.5F}, {1.0F, 1.0F}}},
        {"both within 0.0001: dropped", {{1.0F, 0.5F}}, {1.00005F, 0.50005F}, {{1.0F, 0.5F}}},
        {"raised offset, radius within: dropped", {{1.0F, 0.5F}}, {0.2F, 0.50005F}, {{1.0F, 0.5F}}},
        {"radius differs: kept", {{1.0F, 0.5F}}, {1.00005F, 0.6F}, {{1.0F, 0.5F}, {1.00005F, 0.6F}}},
        {"offset differs: kept", {{1.0F, 0.5F}}, {1.0002F, 0.5F}, {{1.0F, 0.5F}, {1.0002F, 0.5F}}},
        {"only the last ring counts", {{0.0F, 1.0F}, {2.0F, 3.0F}}, {2.0F, 1.0F},
         {{0.0F, 1.0F}, {2.0F, 3.0F}, {2.0F, 1.0F}}},
    };
    for (const Case& c : cases) {
        std::vector<Ring> rings = c.before;
        push(rings, c.ring);
        EXPECT_EQ(rings, c.after) << c.name;
    }
}

// The sweep's vertex and triangle order, written out for two rings of three sides
// behind five vertices already in the mesh.
TEST(TubeSweep, VertexAndTriangleOrder) {
    Mesh mesh;
    // The five vertices and one triangle already present show that sweep appends, leaves earlier
    // content alone and offsets its indices by the old vertex count.
    mesh.positions.assign(5, Vec3{9.0F, 9.0F, 9.0F});
    mesh.triangles = {{0, 1, 2}};
    const Mesh before = mesh;
    sweep(mesh, make({{1.0F, 2.0F}, {3.0F, 2.0F}}, 3, {10.0F, 0.0F, 0.0F}, {0.0F, 0.0F, 1.0F}));

    // Two rings of three sides give 2 + 2 * 3 = 8 vertices and 2 * 2 * 3 = 12 triangles. These are
    // ASSERTs because the loops below index by those counts.
    ASSERT_EQ(mesh.positions.size(), 5U + 8U);
    ASSERT_EQ(mesh.triangles.size(), 1U + 12U);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(mesh.positions[i], before.positions[i]);
    EXPECT_EQ(mesh.triangles[0], before.triangles[0]);

    // Start and end default to the ring centres; u = +x, v = u x axis = -y.
    const float c = -0.5F * 2.0F;
    // Cosine and sine of 120 degrees times the radius 2, so c is -1 and s about 1.732. As v points
    // to -y, each ring's second vertex has y = -s.
    const float s = 0.8660254F * 2.0F;
    const Vec3 expected[8] = {{10.0F, 0.0F, 1.0F}, {12.0F, 0.0F, 1.0F}, {10.0F + c, -s, 1.0F}, {10.0F + c, s, 1.0F},
                              {12.0F, 0.0F, 3.0F}, {10.0F + c, -s, 3.0F}, {10.0F + c, s, 3.0F}, {10.0F, 0.0F, 3.0F}};
    for (std::size_t i = 0; i < 8; ++i) expect_near(mesh.positions[5 + i], expected[i]);

    // Indices count from the sweep's own first vertex. Each side between the rings is split into
    // two triangles, and the last side wraps back to vertices 1 and 4. The end fan runs round the
    // ring in the opposite direction to the start fan, so that both caps face away from the tube.
    const std::vector<core_geometry::mesh::Triangle> faces = {
        {0, 1, 2}, {0, 2, 3}, {0, 3, 1},                         // start fan
        {1, 4, 2}, {2, 4, 5}, {2, 5, 3}, {3, 5, 6}, {3, 6, 1}, {1, 6, 4},  // between the rings
        {7, 5, 4}, {7, 6, 5}, {7, 4, 6},                         // end fan
    };
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const auto& f = faces[i];
        const core_geometry::mesh::Triangle shifted{f[0] + 5, f[1] + 5, f[2] + 5};
        EXPECT_EQ(mesh.triangles[1 + i], shifted) << "triangle " << i;
    }
}

// In each row v = u x axis. The expected u matches axis x z, normalised, and is +x where that
// product vanishes, as for up and down.
TEST(TubeSweep, FrameFollowsTheAxis) {
    struct Case {
        const char* name;
        Vec3 axis;
        Vec3 u;
        Vec3 v;
    };
    // Keeps the diagonal axis at unit length, so ring offsets along it are true distances.
    const float n = 1.0F / std::sqrt(2.0F);
    const Case cases[] = {
        {"up", {0.0F, 0.0F, 1.0F}, {1.0F, 0.0F, 0.0F}, {0.0F, -1.0F, 0.0F}},
        {"down", {0.0F, 0.0F, -1.0F}, {1.0F, 0.0F, 0.0F}, {0.0F, 1.0F, 0.0F}},
        {"along y", {0.0F, 1.0F, 0.0F}, {1.0F, 0.0F, 0.0F}, {0.0F, 0.0F, 1.0F}},
        {"along x", {1.0F, 0.0F, 0.0F}, {0.0F, -1.0F, 0.0F}, {0.0F, 0.0F, 1.0F}},
        {"diagonal", {n, 0.0F, n}, {0.0F, -1.0F, 0.0F}, {-n, 0.0F, n}},
    };
    for (const Case& c : cases) {
        Mesh mesh;
        const Vec3 origin{1.0F, 2.0F, 3.0F};
        // With four sides the ring vertices sit at quarter turns, so positions 1 to 3 are +u, +v
        // and -u from the centre, and position 9 is the end point.
        sweep(mesh, make({{0.5F, 2.0F}, {1.5F, 2.0F}}, 4, origin, c.axis));
        ASSERT_EQ(mesh.positions.size(), 10U) << c.name;
        const Vec3 centre = origin + c.axis * 0.5F;
        // expect_near knows nothing of the case, so the trace adds its name to any failure.
        SCOPED_TRACE(c.name);
        expect_near(mesh.positions[0], centre);
        expect_near(mesh.positions[1], centre + c.u * 2.0F);
        expect_near(mesh.positions[2], centre + c.v * 2.0F);
        expect_near(mesh.positions[3], centre - c.u * 2.0F);
        expect_near(mesh.positions[9], origin + c.axis * 1.5F);
    }
}

TEST(TubeSweep, ClosedOutwardWithTheCountsOfItsRings) {
    // The length of (1, 2, 2) is 3, so this is a unit vector.
    const Vec3 tilted = Vec3{1.0F, 2.0F, 2.0F} / 3.0F;
    struct Case {
        const char* name;
        Tube tube;
    };
    const Case cases[] = {
        {"two rings, three sides", make({{0.0F, 1.0F}, {2.0F, 1.0F}}, 3, {}, {0.0F, 0.0F, -1.0F})},
        {"cone from one ring and a start point",
         make({{2.0F, 1.0F}}, 7, {5.0F, 5.0F, 5.0F}, tilted, Vec3{5.0F, 5.0F, 5.0F})},
        {"five rings with both apexes",
         make({{0.0F, 0.5F}, {0.5F, 1.0F}, {1.0F, 1.5F}, {3.0F, 1.5F}, {3.5F, 0.2F}}, 12, {-2.0F, 1.0F, 0.0F}, tilted,
              Vec3{-2.0F, 1.0F, 0.0F} - tilted, Vec3{-2.0F, 1.0F, 0.0F} + tilted * 4.0F)},
        {"1024 sides", make({{0.0F, 3.0F}, {1.0F, 2.0F}, {2.0F, 3.0F}}, 1024, {0.0F, 0.0F, 7.0F}, {0.0F, 1.0F, 0.0F})},
    };
    for (const Case& c : cases) {
        Mesh mesh;
        sweep(mesh, c.tube);
        const std::size_t n = c.tube.rings.size();
        const std::size_t s = c.tube.sides;
        // The start and end points add two vertices whether given or defaulted. The two fans give
        // 2 * s triangles and the n - 1 bands 2 * s each, hence 2 * n * s: the cone has 9 vertices
        // and 14 triangles.
        EXPECT_EQ(mesh.positions.size(), 2 + n * s) << c.name;
        EXPECT_EQ(mesh.triangles.size(), 2 * n * s) << c.name;
        EXPECT_TRUE(supports_test::edges_paired(mesh)) << c.name;
        // The sign matters here: a positive volume stands for outward winding.
        EXPECT_GT(supports_test::enclosed_volume(mesh), 0.0) << c.name;
    }
}

// A swept polygonal cylinder holds its prism's volume; a cone a third of it.
TEST(TubeSweep, VolumesOfPrismsAndPyramids) {
    const Vec3 axis = Vec3{1.0F, 2.0F, 2.0F} / 3.0F;
    const Vec3 origin{1.0F, -2.0F, 3.0F};
    for (const std::uint32_t sides : {3U, 4U, 6U, 12U, 50U}) {
        // The ring's corners lie at distance 2 from the axis, so the base is the polygon's area,
        // not the circle's. For four sides it is 8, making the prism 32 and both the cone and the
        // spindle 8.
        const double base = supports_test::polygon_area(static_cast<int>(sides), 2.0);
        Mesh cylinder;
        sweep(cylinder, make({{0.5F, 2.0F}, {4.5F, 2.0F}}, sides, origin, axis));
        EXPECT_NEAR(supports_test::enclosed_volume(cylinder), base * 4.0, base * 4.0 * 1e-5) << sides;

        Mesh cone;
        // The apex is the origin, at offset 0, and the ring at offset 3 is closed by a flat cap.
        sweep(cone, make({{3.0F, 2.0F}}, sides, origin, axis, origin));
        EXPECT_NEAR(supports_test::enclosed_volume(cone), base * 3.0 / 3.0, base * 1e-5) << sides;

        Mesh spindle;  // two cones of height 1 and 2 base to base
        sweep(spindle, make({{1.0F, 2.0F}}, sides, origin, axis, origin, origin + axis * 3.0F));
        EXPECT_NEAR(supports_test::enclosed_volume(spindle), base * 3.0 / 3.0, base * 1e-5) << sides;
    }
}

// An end point alone does not rescue a single ring, and two apexes without rings enclose nothing.
// The vertex placed in the mesh beforehand shows that sweep adds not even a stray point.
TEST(TubeSweep, DrawsNothingWithoutRingsOrWithOneRingAndNoStart) {
    const Tube cases[] = {
        make({}, 12, {}, {0.0F, 0.0F, 1.0F}, Vec3{0.0F, 0.0F, -1.0F}, Vec3{0.0F, 0.0F, 1.0F}),
        make({{0.0F, 1.0F}}, 12, {}, {0.0F, 0.0F, 1.0F}),
        make({{0.0F, 1.0F}}, 12, {}, {0.0F, 0.0F, 1.0F}, std::nullopt, Vec3{0.0F, 0.0F, 1.0F}),
        Tube{},
    };
    for (const Tube& t : cases) {
        Mesh mesh;
        mesh.positions = {{1.0F, 1.0F, 1.0F}};
        sweep(mesh, t);
        EXPECT_EQ(mesh.positions.size(), 1U);
        EXPECT_TRUE(mesh.triangles.empty());
    }
}

}  // namespace
