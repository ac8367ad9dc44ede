// Painting face regions: the flood over faces that lean like the seed face, and the
// brush dab checked against every face of the placed mesh.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/closest.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/topology.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/region.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::topology::Adjacency;
using core_geometry::transform::Transform;
using core_supports::region::Flooded;
using core_supports::region::Region;

// Every ordered comparison with this value is false, so the cases that use it check which way
// flood and brush fall when a limit cannot be compared.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Marks faces one at a time through set, so a duplicate index leaves one mark. The indices are not
// checked against a mesh, which lets a test mark bits past its faces.
Region region_of(const std::vector<std::uint32_t>& faces) {
    Region r;
    for (std::uint32_t f : faces) r.set(f, true);
    return r;
}

// The side wall of an upright cylinder of `facets` flat facets, open at both ends;
// facet j is faces 2j and 2j + 1, wound outward.
Mesh cylinder_wall(int facets, float radius, float height) {
    // Each step adds a bottom and a top vertex, so bottom j is vertex 2j and top j is 2j + 1.
    Mesh m;
    for (int j = 0; j < facets; ++j) {
        const double a = 2.0 * std::numbers::pi * j / facets;
        const float x = static_cast<float>(radius * std::cos(a));
        const float y = static_cast<float>(radius * std::sin(a));
        m.positions.push_back({x, y, 0.0F});
        m.positions.push_back({x, y, height});
    }
    const auto n = static_cast<std::uint32_t>(facets);
    for (std::uint32_t j = 0; j < n; ++j) {
        const std::uint32_t b0 = 2 * j;
        const std::uint32_t t0 = 2 * j + 1;
        // The modulo joins the last facet to the first vertices. With 36 facets, j = 35 gives b1 =
        // 0, which closes the wall without duplicate vertices and gives facets 35 and 0 a shared
        // edge to flood across.
        const std::uint32_t b1 = 2 * ((j + 1) % n);
        const std::uint32_t t1 = b1 + 1;
        m.triangles.push_back({b0, b1, t1});
        m.triangles.push_back({b0, t1, t0});
    }
    return m;
}

// Each case starts from given marks, floods once and compares both the counts returned and the
// marks left. The first count is the faces the flood wrote, the second those whose mark changed.
TEST(Flood, ComparesEveryFaceWithTheSeed) {
    const Mesh cube = supports_test::box(0, 0, 0, 10, 10, 10);
    const Adjacency adj = Adjacency::of(cube);
    // Faces 0 and 1 are the bottom, where most cases have their seed, and 2 and 3 the top. This
    // list is the bottom and the four walls, all within 91 degrees of the seed.
    const std::vector<std::uint32_t> sides = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::vector<std::uint32_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    struct Case {
        std::string name;
        std::vector<std::uint32_t> before;
        std::uint32_t seed;
        bool value;
        float angle;
        std::vector<std::uint32_t> after;
        Flooded result;
    };
    // In the case with 2, 3 and 4 marked, the flood writes the ten faces of the bottom and walls.
    // Face 4 was marked already, so nine change, and the untouched top keeps its marks, which
    // makes all twelve marked afterwards.
    const Case cases[] = {
        {"one degree keeps to the seed's face", {}, 0, true, 1.0F, {0, 1}, {2, 2}},
        {"past a right angle reaches the sides, not the opposite face", {}, 0, true, 91.0F, sides, {10, 10}},
        {"faces already marked are written but not changed", {2, 3, 4}, 0, true, 91.0F, all, {10, 9}},
        {"a straight angle reaches every face", {}, 0, true, 180.0F, all, {12, 12}},
        {"unmarking by flood", all, 2, false, 1.0F, {0, 1, 4, 5, 6, 7, 8, 9, 10, 11}, {2, 2}},
        {"unmarking unmarked faces changes none", {}, 0, false, 91.0F, {}, {10, 0}},
        {"a NaN angle writes the seed alone", {}, 5, true, NaN, {5}, {1, 1}},
        {"a seed past the faces writes nothing", {}, 12, true, 180.0F, {}, {0, 0}},
        {"the largest seed writes nothing", {3}, std::numeric_limits<std::uint32_t>::max(), false, 180.0F, {3}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Region r = region_of(c.before);
        EXPECT_EQ(r.flood(cube, adj, c.seed, c.value, c.angle), c.result);
        EXPECT_EQ(r.faces(), c.after);
        // The stored count must follow every change of the bits, so it is checked separately from
        // the list of faces.
        EXPECT_EQ(r.marked, c.after.size());
    }
}

TEST(Flood, StopsOnACurvedWallAtTheAngleFromTheSeed) {
    // Neighbouring facets differ by 10 degrees, so a test between neighbours would
    // flood the whole wall at 25; against the seed only two facets on each side pass.
    const Mesh wall = cylinder_wall(36, 10.0F, 5.0F);
    const Adjacency adj = Adjacency::of(wall);
    Region r;
    // Facets 1 and 2 lean 10 and 20 degrees from the seed and pass, facet 3 leans 30 and fails.
    // The same holds the other way round, so five facets of two faces are written.
    EXPECT_EQ(r.flood(wall, adj, 0, true, 25.0F), (Flooded{10, 10}));
    // Faces 68 to 71 are facets 34 and 35, reached from facet 0 across the seam.
    EXPECT_EQ(r.faces(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 68, 69, 70, 71}));

    Region whole;
    // Face 7 belongs to facet 3. The facet straight across leans exactly 180 degrees away, so the
    // limit itself has to pass for all 72 faces to be written.
    EXPECT_EQ(whole.flood(wall, adj, 7, true, 180.0F).written, 72U);
}

TEST(Flood, SkipsFacesWithoutAreaOrWithMissingVertices) {
    Mesh cube = supports_test::box(0, 0, 0, 10, 10, 10);
    cube.triangles.push_back({0, 1, 1});      // face 12: no area, shares the bottom's front edge
    cube.triangles.push_back({1, 0, 99});     // face 13: names a missing vertex, same edge
    cube.triangles.push_back({0, 1, 0});      // face 14: no area
    const Adjacency adj = Adjacency::of(cube);

    // These seeds lie within the face count, so they have to be refused for the face itself and
    // not for a bad index.
    for (const std::uint32_t seed : {12U, 13U, 14U}) {
        SCOPED_TRACE(seed);
        Region r;
        EXPECT_EQ(r.flood(cube, adj, seed, true, 180.0F), (Flooded{0, 0}));
        EXPECT_FALSE(r.any());
    }

    // Bits past the mesh's faces are kept as they are and counted.
    Region r = region_of({200});
    // Faces 12 and 13 border the bottom's edge, yet the widest angle still writes only the twelve
    // sound faces.
    EXPECT_EQ(r.flood(cube, adj, 0, true, 180.0F), (Flooded{12, 12}));
    std::vector<std::uint32_t> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 200};
    EXPECT_EQ(r.faces(), expected);
    EXPECT_EQ(r.marked, 13U);
}

// A square plate of n x n cells of side `step` in the model's z = 0 plane, two
// triangles a cell, facing up.
Mesh plate(int n, float step) {
    Mesh m;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            m.positions.push_back({static_cast<float>(i) * step, static_cast<float>(j) * step, 0});
        }
    }
    // Vertices run row by row with n + 1 in each. For n = 4, at(1, 2) is 2 * 5 + 1 = 11.
    const auto at = [n](int i, int j) { return static_cast<std::uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return m;
}

// The axis may have any length except zero, since it is divided by its length to give a unit
// quaternion.
Quat axis_angle(Vec3 axis, double degrees) {
    const Vec3 u = axis / core_geometry::math::length(axis);
    // A quaternion takes half the angle, so dividing by 360 converts to radians and halves at
    // once: 40 degrees gives about 0.349, which is 20 degrees.
    const double h = degrees * std::numbers::pi / 360.0;
    const auto s = static_cast<float>(std::sin(h));
    return {u.x * s, u.y * s, u.z * s, static_cast<float>(std::cos(h))};
}

// Every face whose placed triangle comes within `radius` of `world`, by testing
// each face of the placed mesh.
std::vector<std::uint32_t> faces_near(const Mesh& mesh, const Transform& placement, Vec3 world, float radius) {
    // Placing the whole mesh first lets distances be measured directly in world space, with no
    // inverse of the placement. This gives the brush an independent answer to match.
    const Mesh placed = core_geometry::transform::transform_mesh(mesh, placement);
    std::vector<std::uint32_t> out;
    for (std::size_t f = 0; f < placed.triangles.size(); ++f) {
        // The vertex indices are used unchecked, so this helper needs a mesh whose triangles all
        // name existing vertices.
        const auto& t = placed.triangles[f];
        const Vec3 q = core_geometry::closest::point_triangle(
            world, {placed.positions[t[0]], placed.positions[t[1]], placed.positions[t[2]]});
        // A face exactly at the radius counts. Faces are visited in index order, so the result can
        // be compared directly with Region::faces().
        if (core_geometry::math::length_squared(q - world) <= radius * radius) {
            out.push_back(static_cast<std::uint32_t>(f));
        }
    }
    return out;
}

TEST(Brush, MarksExactlyTheFacesWithinTheWorldRadius) {
    const Mesh mesh = plate(40, 0.5F);  // 20 x 20 mm, 3200 faces
    // The tree is built over the unplaced mesh, while the dab's point and radius are in world
    // space. Under uneven scale a world sphere is not a sphere in the model, so one scaled radius
    // could not give the right faces.
    const core_geometry::bvh::Bvh bvh = core_geometry::bvh::Bvh::build(mesh);
    struct Case {
        std::string name;
        Transform placement;
    };
    const Case cases[] = {
        {"scaled unevenly and turned",
         Transform{.translation = {30, -20, 7}, .rotation = axis_angle({1, 2, 3}, 40), .scale = {2.0F, 0.5F, 1.5F}}},
        {"mirrored",
         Transform{.translation = {-5, 4, 1}, .rotation = axis_angle({0, 0, 1}, 30), .scale = {-1.5F, 1, 1}}},
        {"flattened to no inverse", Transform{.translation = {1, 2, 3}, .scale = {1.0F, 3.0F, 0.0F}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core_geometry::math::Mat4 m = c.placement.to_matrix();
        // Above a point of the plate, off its surface.
        const Vec3 world = core_geometry::math::transform_point(m, {7.3F, 11.1F, 0.0F}) + Vec3{0.3F, -0.2F, 0.4F};
        // The offset above is about 0.54 long, so both this radius and the later 1.5 reach the
        // plate.
        const float radius = 2.5F;
        const std::vector<std::uint32_t> expected = faces_near(mesh, c.placement, world, radius);
        // These bounds keep the comparison meaningful: a dab that caught nothing, or most of the
        // plate, could match by accident.
        ASSERT_GT(expected.size(), 20U);
        ASSERT_LT(expected.size(), mesh.triangles.size() / 2);

        Region r;
        EXPECT_TRUE(r.brush(mesh, bvh, c.placement, world, true, radius));
        EXPECT_EQ(r.faces(), expected);
        EXPECT_EQ(r.marked, expected.size());

        // The return value tells whether any mark changed, so repeating the dab must give false
        // and leave an equal region.
        const Region once = r;
        EXPECT_FALSE(r.brush(mesh, bvh, c.placement, world, true, radius));
        EXPECT_EQ(r, once);

        // A smaller clearing dab leaves the ring between the two radii.
        EXPECT_TRUE(r.brush(mesh, bvh, c.placement, world, false, 1.5F));
        // The set makes removal simple and keeps the indices sorted, as the comparison with
        // faces() needs.
        std::set<std::uint32_t> ring(expected.begin(), expected.end());
        for (std::uint32_t f : faces_near(mesh, c.placement, world, 1.5F)) ring.erase(f);
        EXPECT_EQ(r.faces(), std::vector<std::uint32_t>(ring.begin(), ring.end()));

        // Only the ring is still marked, so clearing at the full radius changes something and
        // empties the region.
        EXPECT_TRUE(r.brush(mesh, bvh, c.placement, world, false, radius));
        EXPECT_FALSE(r.any());
        EXPECT_EQ(r.marked, 0U);
    }
}

TEST(Brush, RefusesUnusableDabsAndSkipsBrokenFaces) {
    // Four by four cells give faces 0 to 31, so the broken triangle added next is face 32.
    Mesh mesh = plate(4, 1.0F);
    mesh.triangles.push_back({0, 1, 1000});  // names a missing vertex, right under the dab
    const core_geometry::bvh::Bvh bvh = core_geometry::bvh::Bvh::build(mesh);
    const Vec3 at{0.5F, 0.1F, 0.0F};
    struct Case {
        std::string name;
        Vec3 world;
        float radius;
    };
    // Each case spoils either the point or the radius and keeps the other usable, so a refusal can
    // be traced to one input.
    const Case refused[] = {
        {"negative radius", at, -1.0F},
        {"NaN radius", at, NaN},
        {"NaN point", {NaN, 0, 0}, 1.0F},
        {"infinite point", {std::numeric_limits<float>::infinity(), 0, 0}, 1.0F},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Region r;
        EXPECT_FALSE(r.brush(mesh, bvh, {}, c.world, true, c.radius));
        EXPECT_FALSE(r.any());
    }
    // An infinite radius is accepted, unlike an infinite point, and reaches the whole plate.
    Region r;
    EXPECT_TRUE(r.brush(mesh, bvh, {}, at, true, std::numeric_limits<float>::infinity()));
    EXPECT_EQ(r.marked, 32U);
    // The broken face stays unmarked even when the radius excludes nothing.
    EXPECT_FALSE(r.test(32));
}

}  // namespace
