/*
 * Tests two stages that record, at every point of 8 x 8 x 8 cells, the index of a near triangle.
 * The scatter stage pairs each triangle with the cells its grown box meets, then seeds those cells
 * with the nearest triangle closer than m. The sweep stage takes waves of cells outward from the
 * surface and fills each from the cells around it, with a final settling pass. The helpers build
 * small meshes and wrap them in a World, whose mesh, faces, tree and spacing feed both stages.
 * Results are compared with brute force, with the tree's exact answers, or between one and many
 * threads.
 */
#include "core_volume/sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "core_base/testing.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/closest.hpp"
#include "core_geometry/mesh.hpp"
#include "core_volume/keys.hpp"
#include "core_volume/scatter.hpp"

namespace {

using core_geometry::bvh::Bvh;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::triangle::Triangle;
using core_volume::scatter::CellMap;
using core_volume::scatter::Faces;
using core_volume::scatter::NO_TRIANGLE;
using core_volume::scatter::Slots;
using core_volume::scatter::Touch;
using core_volume::sdf::Lattice;
using core_volume::sweep::Block;
using core_volume::sweep::Context;
using core_volume::sweep::Source;

namespace scatter = core_volume::scatter;
namespace sweep = core_volume::sweep;

// The ends of the lattice's key range. Shifted right by 3 they give the outermost cell a clamped
// coordinate can fall in; used whole they make a cell key with no neighbour on one side.
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();

// A UV sphere, wound outward.
Mesh sphere(Vec3 centre, float radius, int rings, int segments) {
    // Positions are laid out as the top pole, then rings 1 to rings - 1 from top to bottom, then
    // the bottom pole. The index arithmetic below depends on this order.
    Mesh mesh;
    mesh.positions.push_back(centre + Vec3{0.0F, 0.0F, radius});
    for (int r = 1; r < rings; ++r) {
        const double theta = std::numbers::pi * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2.0 * std::numbers::pi * s / segments;
            mesh.positions.push_back(centre + Vec3{static_cast<float>(radius * std::sin(theta) * std::cos(phi)),
                                                   static_cast<float>(radius * std::sin(theta) * std::sin(phi)),
                                                   static_cast<float>(radius * std::cos(theta))});
        }
    }
    mesh.positions.push_back(centre + Vec3{0.0F, 0.0F, -radius});
    // Index of column s in ring r; ring 1 starts at 1, after the top pole. The modulo closes the
    // ring: with 20 segments at(1, 20) is 1 again, so the last strip joins the first without
    // duplicate points.
    const auto at = [&](int r, int s) { return static_cast<std::uint32_t>(1 + (r - 1) * segments + s % segments); };
    const auto bottom = static_cast<std::uint32_t>(mesh.positions.size() - 1);
    for (int s = 0; s < segments; ++s) mesh.triangles.push_back({0, at(1, s), at(1, s + 1)});
    // Each quad between two neighbouring rings becomes two triangles, and the poles add one fan
    // each. In all that is 2 * segments * (rings - 1) triangles: 440 for 12 rings and 20 segments.
    for (int r = 1; r < rings - 1; ++r) {
        for (int s = 0; s < segments; ++s) {
            mesh.triangles.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            mesh.triangles.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    }
    for (int s = 0; s < segments; ++s) mesh.triangles.push_back({at(rings - 1, s), bottom, at(rings - 1, s + 1)});
    return mesh;
}

// Gives each triangle three positions of its own, so triangle n uses 3n to 3n + 2 and keeps its
// place in the list as its index. The tests below rely on that when they expect index 0 or 1.
Mesh triangles_mesh(const std::vector<std::array<Vec3, 3>>& tris) {
    Mesh mesh;
    for (const auto& t : tris) {
        const auto base = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.insert(mesh.positions.end(), t.begin(), t.end());
        mesh.triangles.push_back({base, base + 1, base + 2});
    }
    return mesh;
}

// The reference measure, taken through the closest point rather than through
// scatter::squared_distance, so that the seeds are not judged by the scatter code's own
// arithmetic. The index is not checked: t must be below faces.size().
float dist2(const Faces& faces, Vec3 p, std::uint32_t t) {
    const Vec3 q = core_geometry::closest::point_triangle(p, faces.corners[t]);
    return core_geometry::math::length_squared(p - q);
}

// World position of one point of a cell. Cells are 8 points wide, so cell 2 with offset 3 at c =
// 0.5 lies at 19 * 0.5 = 9.5. The product is taken in 64 bits because a cell key times 8 can leave
// the 32-bit range.
Vec3 point_at(Lattice cell, Lattice offset, float c) {
    return Vec3{static_cast<float>(std::int64_t{cell.x} * 8 + offset.x) * c,
                static_cast<float>(std::int64_t{cell.y} * 8 + offset.y) * c,
                static_cast<float>(std::int64_t{cell.z} * 8 + offset.z) * c};
}

// The cells of a map with their slots, ordered, for comparisons.
std::map<Lattice, Slots> contents(const CellMap& map) {
    // The number a cell has in the arrays is dropped here, so two maps compare equal when they
    // hold the same cells with the same slots, whatever order the cells were stored in.
    std::map<Lattice, Slots> out;
    map.index.for_each([&](Lattice key, std::uint32_t n) { out[key] = map.arrays[n]; });
    return out;
}

// Everything a spread needs, for one mesh.
struct World {
    Mesh mesh;
    Bvh bvh;
    Faces faces;
    float c = 1.0F;
    // The distance within which seeds record a triangle, kept at one and a half spacings: 0.3 for
    // c = 0.2.
    float m = 1.5F;

    World(Mesh mesh_in, float c_in) : mesh(std::move(mesh_in)), c(c_in), m(1.5F * c_in) {
        // Built from the member, not from mesh_in, which has been moved from by now. Both must
        // follow the mesh: the tree's face numbers and the indices into faces refer to the same
        // triangle list.
        bvh = Bvh::build(mesh);
        faces = Faces::of(mesh);
    }
    [[nodiscard]] Context context() const { return Context{mesh, faces, bvh, c}; }
    // Both steps must get the same c and m: the pairs name the cells that m can reach, and the
    // seeds only look at the triangles paired with a cell.
    [[nodiscard]] CellMap seeds() const { return scatter::seeds(scatter::touched(faces, c, m), faces, c, m); }
};

// Tile waves like the field build's flood: the tiles within `reach` of the surface,
// layer by layer outward from the tiles the triangles touch.
std::vector<std::vector<Lattice>> tile_waves(const World& w, float voxel, float reach) {
    // Every tile that has entered a wave. A tile is marked when it is found, not when it is
    // expanded, so it appears in one wave and only once there.
    core_volume::keys::KeySet visited;
    std::vector<Lattice> frontier;
    for (std::size_t t = 0; t < w.faces.size(); ++t) {
        const auto& tri = w.faces.corners[t];
        const Vec3 lo{std::min({tri.a.x, tri.b.x, tri.c.x}), std::min({tri.a.y, tri.b.y, tri.c.y}),
                      std::min({tri.a.z, tri.b.z, tri.c.z})};
        const Vec3 hi{std::max({tri.a.x, tri.b.x, tri.c.x}), std::max({tri.a.y, tri.b.y, tri.c.y}),
                      std::max({tri.a.z, tri.b.z, tri.c.z})};
        const auto r = scatter::cells_of(lo, hi, voxel);  // tile keys of the corner box
        for (int z = r.first.z; z <= r.last.z; ++z) {
            for (int y = r.first.y; y <= r.last.y; ++y) {
                for (int x = r.first.x; x <= r.last.x; ++x) {
                    if (visited.insert(Lattice{x, y, z})) frontier.push_back(Lattice{x, y, z});
                }
            }
        }
    }
    std::vector<std::vector<Lattice>> waves;
    while (!frontier.empty()) {
        // Tiles are found in an order that depends on the triangles and on the neighbour loops;
        // sorting makes the wave independent of it.
        std::ranges::sort(frontier);
        waves.push_back(frontier);
        std::vector<Lattice> next;
        for (const Lattice t : frontier) {
            for (int dz = -1; dz <= 1; ++dz) {
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const Lattice n{t.x + dx, t.y + dy, t.z + dz};
                        if (visited.contains(n)) continue;
                        // The middle of the tile's 8 voxels per axis, which run from 0 to 7, hence
                        // 3.5. At voxel = 0.1 tile 0 has its centre at 0.35 and tile 1 at 1.15.
                        const Vec3 centre{(n.x * 8 + 3.5F) * voxel, (n.y * 8 + 3.5F) * voxel,
                                          (n.z * 8 + 3.5F) * voxel};
                        const auto found = w.bvh.closest(w.mesh, centre);
                        // A rejected tile is not marked, so another neighbour may ask for it
                        // again. The answer is the same, as it depends on the tile's centre alone.
                        // The finite reach is also what ends the flood: at some point a wave finds
                        // nothing new.
                        if (!found || found->distance > reach) continue;
                        visited.insert(n);
                        next.push_back(n);
                    }
                }
            }
        }
        frontier = std::move(next);
    }
    return waves;
}

// ---- Scatter ----

TEST(ScatterFaces, InvalidTriangleGetsOriginCornersAndNoPairs) {
    Mesh mesh = triangles_mesh({{Vec3{1, 1, 1}, Vec3{2, 1, 1}, Vec3{1, 2, 1}}});
    // The mesh has positions 0 to 2 only, so index 7 makes this triangle invalid. It still keeps
    // its entry in Faces, or the numbers of later triangles would shift away from those in the
    // mesh.
    mesh.triangles.push_back({0, 1, 7});
    const Faces faces = Faces::of(mesh);
    ASSERT_EQ(faces.size(), 2U);
    EXPECT_TRUE(faces.valid[0]);
    EXPECT_FALSE(faces.valid[1]);
    EXPECT_EQ(faces.corners[0].b, (Vec3{2, 1, 1}));
    EXPECT_EQ(faces.corners[1], core_geometry::triangle::Triangle{});
    // The corners of triangle 1 were set to the origin, so treating it as real would pair it with
    // the cells around (0, 0, 0). It must be skipped by its flag.
    for (const Touch& t : scatter::touched(faces, 1.0F, 1.5F)) EXPECT_EQ(t.triangle, 0U);
}

TEST(ScatterFaces, ManyFacesInParallelMatchTheMesh) {
    // 60 rings of 90 segments give 10620 triangles, enough to make a misplaced entry visible if
    // the work is split.
    const Mesh mesh = sphere(Vec3{0.5F, 0.25F, -1.0F}, 3.0F, 60, 90);
    const Faces faces = Faces::of(mesh);
    ASSERT_EQ(faces.size(), mesh.triangles.size());
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        ASSERT_TRUE(faces.valid[t]);
        EXPECT_EQ(faces.corners[t].c, mesh.positions[mesh.triangles[t][2]]);
    }
}

TEST(ScatterCells, RangesFloorWithBiasAndShift) {
    // Spacing 1. In x, -0.1 floors to -1 and stays in cell -1, while 7.9 floors to 7 in cell 0. In
    // y, 7.99995 is just below 8 but the bias lifts it to 8, so it counts as cell 1. In z, 1e30 is
    // clamped to the largest integer before the shift by 3.
    const auto r = scatter::cells_of(Vec3{-0.1F, 7.99995F, 16.0F}, Vec3{7.9F, 8.5F, 1e30F}, 1.0F);
    EXPECT_EQ(r.first, (Lattice{-1, 1, 2}));
    EXPECT_EQ(r.last, (Lattice{0, 1, I32_MAX >> 3}));
    // Not-a-number becomes 0 and a huge negative value is clamped, so neither reaches a float to
    // integer conversion whose result the language leaves undefined.
    const auto n = scatter::cells_of(Vec3{std::numeric_limits<float>::quiet_NaN(), -1e30F, 0}, Vec3{0, 0, 0}, 0.5F);
    EXPECT_EQ(n.first, (Lattice{0, I32_MIN >> 3, 0}));
}

// Triangles of every kind the bound treats apart, two of them far from the origin.
struct Shape {
    const char* name;
    Triangle t;
    float radius;  // of the smallest circle around it; negative: not checked
};

// The order matters, since a test below picks the collinear entry and the point by their numbers,
// 4 and 5. The radii follow from geometry: half the longest side for right, obtuse and collinear
// triangles (legs of 0.14 give 0.07 * sqrt 2), and side / sqrt 3 for the equilateral one.
std::vector<Shape> shapes() {
    // Coordinates near 100 with sides near 0.1 leave few float digits for the shape itself, so
    // rounding errors show here first.
    const Vec3 far{97.3F, -48.1F, 61.7F};
    return {
        {"acute", Triangle{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0.5F, 0.8F, 0.1F}}, -1.0F},
        {"right", Triangle{Vec3{0, 0, 0}, Vec3{0.14F, 0, 0}, Vec3{0, 0.14F, 0}}, 0.07F * std::numbers::sqrt2_v<float>},
        {"obtuse", Triangle{Vec3{0, 0, 0}, Vec3{2, 0, 0}, Vec3{1, 0.1F, 0.05F}}, 1.0F},
        {"sliver", Triangle{Vec3{0, 0, 0}, Vec3{1, 1e-4F, 0}, Vec3{2, 0, 1e-4F}}, -1.0F},
        {"collinear", Triangle{Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{3, 3, 3}}, 1.5F * std::numbers::sqrt3_v<float>},
        {"point", Triangle{Vec3{2, 2, 2}, Vec3{2, 2, 2}, Vec3{2, 2, 2}}, 0.0F},
        {"far tilted", Triangle{far, far + Vec3{0.1F, 0.02F, 0.05F}, far + Vec3{-0.03F, 0.12F, 0.04F}}, -1.0F},
        {"far equilateral", Triangle{far, far + Vec3{0.2F, 0, 0}, far + Vec3{0.1F, 0.1F * std::numbers::sqrt3_v<float>, 0}},
         0.2F / std::numbers::sqrt3_v<float>},
    };
}

// Float rounding grows with the size of the coordinates, not of the triangle, so the tolerances
// below are scaled by this value.
float largest_coordinate(const Triangle& t) {
    float out = 0.0F;
    for (const Vec3& v : {t.a, t.b, t.c}) out = std::max({out, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
    return out;
}

TEST(ScatterBound, HoldsTheCornersInTheTrianglesPlane) {
    for (const Shape& s : shapes()) {
        SCOPED_TRACE(s.name);
        const scatter::Bound b = scatter::Bound::of(s.t);
        const float slack = 1e-5F * (1.0F + largest_coordinate(s.t));
        for (const Vec3& corner : {s.t.a, s.t.b, s.t.c}) {
            // No slack here, unlike in the plane check: the radius itself must already make up for
            // rounding, because a corner outside the bound would make its lower bound too large.
            EXPECT_LE(core_geometry::math::length(corner - b.centre), b.radius);
            EXPECT_LE(std::fabs(core_geometry::math::dot(corner - b.centre, b.normal)), slack);
        }
        const float n = core_geometry::math::length(b.normal);
        // The normal is either unit length or exactly zero; zero is how a bound says that it has
        // no plane.
        EXPECT_TRUE(n == 0.0F || std::fabs(n - 1.0F) < 1e-6F) << n;
        if (s.radius >= 0.0F) {
            EXPECT_NEAR(b.radius, s.radius, slack);
        }
    }
    // Without area there is no plane: the bound is a ball.
    EXPECT_EQ(scatter::Bound::of(shapes()[4].t).normal, (Vec3{}));
    EXPECT_EQ(scatter::Bound::of(shapes()[5].t).normal, (Vec3{}));
}

TEST(ScatterBound, MeasuresLikeTheClosestPointAndBoundsFromBelow) {
    std::mt19937 rng(20240611);
    for (const Shape& s : shapes()) {
        SCOPED_TRACE(s.name);
        const scatter::Bound b = scatter::Bound::of(s.t);
        // The floor of 0.05 is for the point shape, whose radius is about 0. Without it the
        // samples would all fall next to the point; with it they spread over 0.3 each way.
        const float size = std::max(b.radius, 0.05F);
        const float slack = 2e-6F * (1.0F + largest_coordinate(s.t));
        std::uniform_real_distribution<float> offset(-6.0F * size, 6.0F * size);
        std::size_t tight = 0;
        for (int k = 0; k < 4000; ++k) {
            // Points on the triangle's corners and edges too, where the regions meet.
            Vec3 p = b.centre + Vec3{offset(rng), offset(rng), offset(rng)};
            // Of the 4000 samples 250 are corner b and 250 are the middle of edge ac, where the
            // exact distance is about zero and a lower bound has the least room.
            if (k % 8 == 0) p = k % 16 == 0 ? s.t.b : (s.t.a + s.t.c) * 0.5F;
            const Vec3 q = core_geometry::closest::point_triangle(p, s.t);
            const float exact = core_geometry::math::length(p - q);
            const float fast = std::sqrt(scatter::squared_distance(p, s.t));
            ASSERT_NEAR(fast, exact, slack + 1e-6F * exact) << k;
            const float low = std::sqrt(scatter::lower_bound_squared(b, p));
            // BOUND_SLACK applies to squared distances, so its square root applies to lengths. The
            // bound may exceed the exact distance by that factor and the rounding slack, and by no
            // more.
            ASSERT_LE(low, exact * std::sqrt(scatter::BOUND_SLACK) + slack) << k;
            if (low >= 0.9F * exact) ++tight;
        }
        // The disk is a close bound for small triangles seen from afar.
        if (s.radius < 1.0F && s.radius >= 0.0F) {
            // Reached by the right triangle, the point and the far equilateral one; the obtuse
            // shape, with radius 1, is just excluded. More than three quarters of the samples must
            // get a bound of at least 90 percent of the true distance.
            EXPECT_GT(tight, 3000U);
        }
    }
}

TEST(ScatterTouched, PairsInTriangleOrderZOutermost) {
    const Mesh mesh = triangles_mesh({{Vec3{6.6F, 1, 1}, Vec3{7, 1, 1}, Vec3{6.6F, 7.0F, 1}},
                                      {Vec3{1, 1, 1}, Vec3{2, 1, 1}, Vec3{1, 2, 1}}});
    const Faces faces = Faces::of(mesh);
    const auto pairs = scatter::touched(faces, 1.0F, 1.5F);
    // Triangle 0: x 5.1 .. 8.5 -> cells 0..1; y -0.5 .. 8.5 -> -1..1; z -0.5 .. 2.5 -> -1..0.
    std::vector<Touch> expected;
    for (int z = -1; z <= 0; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = 0; x <= 1; ++x) expected.push_back(Touch{Lattice{x, y, z}, 0});
    // Triangle 1: x and y -0.5 .. 3.5, z -0.5 .. 2.5, so cells -1..0 on each axis. Its 8 pairs
    // follow the 12 of triangle 0.
    for (int z = -1; z <= 0; ++z)
        for (int y = -1; y <= 0; ++y)
            for (int x = -1; x <= 0; ++x) expected.push_back(Touch{Lattice{x, y, z}, 1});
    // Compares the sequence, not just the set: the order of the pairs is part of the result.
    EXPECT_EQ(pairs, expected);
}

TEST(ScatterTouched, SameAtAnyThreadCount) {
    const World w(sphere(Vec3{0.3F, -0.2F, 0.1F}, 4.0F, 40, 64), 0.2F);
    const auto [one, many] = core_base::testing::in_one_and_many([&] { return scatter::touched(w.faces, w.c, w.m); });
    EXPECT_EQ(one, many);
    EXPECT_GT(one.size(), w.faces.size());
}

TEST(ScatterSeeds, FarTriangleLeavesNoTraceInATouchedCell) {
    // A small triangle near the (x, y) corner of cell (0, 0, 0): its grown box reaches
    // cell (1, 1, 0), whose nearest point (8, 8, 3) lies 1.98 away, beyond m = 1.5.
    const World w(triangles_mesh({{Vec3{6.6F, 6.6F, 3}, Vec3{6.61F, 6.6F, 3}, Vec3{6.6F, 6.61F, 3}}}), 1.0F);
    const auto pairs = scatter::touched(w.faces, w.c, w.m);
    const Lattice far{1, 1, 0};
    // The pair exists because pairing only looks at boxes: 6.61 + 1.5 = 8.11 passes 8 in x and in
    // y.
    EXPECT_NE(std::ranges::find(pairs, Touch{far, 0}), pairs.end());
    const CellMap seeds = scatter::seeds(pairs, w.faces, w.c, w.m);
    // A paired cell gets an entry even when no point records a triangle. Callers must therefore
    // expect cells whose slots are all NO_TRIANGLE.
    ASSERT_NE(seeds.find(far), nullptr);
    for (const std::uint32_t t : *seeds.find(far)) EXPECT_EQ(t, NO_TRIANGLE);
    // Its own cell and the cell beside it along x do record it.
    const Slots* own = seeds.find(Lattice{0, 0, 0});
    ASSERT_NE(own, nullptr);
    // Point (7, 7, 3) is about 0.57 from the triangle and records it; (0, 0, 3) is more than 9
    // away in the same cell and does not.
    EXPECT_EQ((*own)[core_volume::sdf::sample_index(Lattice{7, 7, 3})], 0U);
    EXPECT_EQ((*own)[core_volume::sdf::sample_index(Lattice{0, 0, 3})], NO_TRIANGLE);
    const Slots* side = seeds.find(Lattice{1, 0, 0});
    ASSERT_NE(side, nullptr);
    // Offset (0, 7, 3) in cell (1, 0, 0) is the point (8, 7, 3), about 1.45 from the triangle,
    // just inside m = 1.5.
    EXPECT_EQ((*side)[core_volume::sdf::sample_index(Lattice{0, 7, 3})], 0U);
}

TEST(ScatterSeeds, AgreeWithBruteForce) {
    Mesh mesh = sphere(Vec3{0.3F, -0.2F, 0.1F}, 2.0F, 12, 20);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> at(-3.0F, 3.0F);
    std::uniform_real_distribution<float> step(-0.6F, 0.6F);
    // Loose triangles in and around the sphere, with edges in random directions, so that many
    // cells hold several unrelated candidates for the same point.
    for (int n = 0; n < 60; ++n) {
        const Vec3 a{at(rng), at(rng), at(rng)};
        const auto base = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.push_back(a);
        mesh.positions.push_back(a + Vec3{step(rng), step(rng), step(rng)});
        mesh.positions.push_back(a + Vec3{step(rng), step(rng), step(rng)});
        mesh.triangles.push_back({base, base + 1, base + 2});
    }
    const World w(std::move(mesh), 0.125F);
    const auto pairs = scatter::touched(w.faces, w.c, w.m);
    std::map<Lattice, std::vector<std::uint32_t>> by_cell;
    for (const Touch& t : pairs) by_cell[t.cell].push_back(t.triangle);
    const CellMap seeds = scatter::seeds(pairs, w.faces, w.c, w.m);
    // One entry per distinct cell of the pairs, no more and no fewer.
    ASSERT_EQ(seeds.size(), by_cell.size());

    const float m2 = w.m * w.m;
    std::size_t recorded = 0;
    for (const auto& [cell, tris] : by_cell) {
        const Slots* slots = seeds.find(cell);
        ASSERT_NE(slots, nullptr);
        for (const Lattice o : sweep::tile_voxels()) {
            const Vec3 p = point_at(cell, o, w.c);
            float best = std::numeric_limits<float>::infinity();
            for (const std::uint32_t t : tris) best = std::min(best, dist2(w.faces, p, t));
            const std::uint32_t got = (*slots)[core_volume::sdf::sample_index(o)];
            if (got == NO_TRIANGLE) {
                // An empty slot claims that no triangle is closer than m. The small allowance
                // covers points so near that limit that the two ways of measuring may disagree.
                EXPECT_GE(best, m2 * (1.0F - 1e-4F)) << "missed a triangle within m";
                continue;
            }
            ++recorded;
            ASSERT_NE(std::ranges::find(tris, got), tris.end());
            const float d = dist2(w.faces, p, got);
            EXPECT_LT(d, m2);
            // Distances are compared instead of indices, because triangles that share an edge can
            // be equally near and either one is right. The absolute term matters for points on a
            // surface, where best is about 0 and a relative margin vanishes.
            EXPECT_LE(d, best * (1.0F + 1e-5F) + 1e-9F);
        }
    }
    EXPECT_GT(recorded, 1000U);
}

TEST(ScatterSeeds, SameAtAnyThreadCount) {
    const World w(sphere(Vec3{0.3F, -0.2F, 0.1F}, 4.0F, 40, 64), 0.2F);
    const auto [one, many] = core_base::testing::in_one_and_many([&] { return contents(w.seeds()); });
    EXPECT_EQ(one, many);
}

// The seeds group the pairs by cell however they come: shuffled or reversed, and
// with a triangle so far away that the cells' box is mostly empty, the cells near
// the sphere hold what they hold for the sphere's own pairs in order.
TEST(ScatterSeeds, SameForAnyOrderAndSpreadOfThePairs) {
    const World near(sphere(Vec3{0.3F, -0.2F, 0.1F}, 2.0F, 16, 24), 0.125F);
    const auto pairs = scatter::touched(near.faces, near.c, near.m);
    const auto expected = contents(scatter::seeds(pairs, near.faces, near.c, near.m));
    ASSERT_GT(expected.size(), 8U);

    std::vector<Touch> reversed(pairs.rbegin(), pairs.rend());
    std::vector<Touch> shuffled = pairs;
    // A fixed generator seed keeps a failure repeatable.
    std::ranges::shuffle(shuffled, std::mt19937(11));
    for (const auto& order : {reversed, shuffled}) {
        EXPECT_EQ(contents(scatter::seeds(order, near.faces, near.c, near.m)), expected);
    }

    Mesh spread_mesh = near.mesh;
    // At c = 0.125 a cell is 1 unit wide, so this triangle lies around cell (4000, -3000, 2000)
    // while the sphere's cells stay within a few units of the origin.
    const Vec3 far{4000.0F, -3000.0F, 2000.0F};
    const auto base = static_cast<std::uint32_t>(spread_mesh.positions.size());
    spread_mesh.positions.insert(spread_mesh.positions.end(),
                                 {far, far + Vec3{0.05F, 0.0F, 0.0F}, far + Vec3{0.0F, 0.05F, 0.0F}});
    // Appended last, so the sphere's triangles keep their numbers and the slots can be compared
    // index by index.
    spread_mesh.triangles.push_back({base, base + 1, base + 2});
    const World spread(std::move(spread_mesh), near.c);
    std::vector<Touch> spread_pairs = scatter::touched(spread.faces, spread.c, spread.m);
    std::ranges::shuffle(spread_pairs, std::mt19937(5));
    auto got = contents(scatter::seeds(spread_pairs, spread.faces, spread.c, spread.m));
    std::size_t far_cells = 0;
    for (auto it = got.begin(); it != got.end();) {
        // Removes the cells that only the far triangle brought in. What remains must equal the
        // expected map, so a near cell that was lost or changed still fails the test.
        if (expected.contains(it->first)) {
            ++it;
            continue;
        }
        ++far_cells;
        it = got.erase(it);
    }
    EXPECT_GT(far_cells, 0U);
    EXPECT_EQ(got, expected);
}

// ---- Sweep ----

TEST(SweepCoarsened, KeepsACellTheFirstTimeAndSortsEachWave) {
    const std::vector<std::vector<Lattice>> tiles{
        {Lattice{3, 0, 0}, Lattice{1, 1, 1}, Lattice{-1, 0, 0}, Lattice{0, 0, 0}},
        {Lattice{0, 1, 0}, Lattice{-2, -1, 0}, Lattice{2, 0, 0}, Lattice{-3, 5, -1}},
        {},
        {Lattice{5, 5, 5}, Lattice{4, 4, 4}, Lattice{0, 0, 1}},
    };
    const auto cells = sweep::coarsened(tiles, 2);
    ASSERT_EQ(cells.size(), 4U);
    // Tiles are divided by 2 rounding down, so -1 goes to -1, not 0. Here (1, 1, 1) and (0, 0, 0)
    // both become (0, 0, 0), which is kept once.
    EXPECT_EQ(cells[0], (std::vector<Lattice>{{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}));
    // (0, 1, 0) and (2, 0, 0) fall in cells already given to wave 0 and are dropped; (-3, 5, -1)
    // becomes (-2, 2, -1).
    EXPECT_EQ(cells[1], (std::vector<Lattice>{{-2, 2, -1}, {-1, -1, 0}}));
    // An empty wave keeps its place, so wave numbers stay the same for tiles and cells.
    EXPECT_TRUE(cells[2].empty());
    EXPECT_EQ(cells[3], (std::vector<Lattice>{{2, 2, 2}}));
}

TEST(SweepCoarsened, FactorFourCovers64TilesFactorTwo8) {
    for (const int factor : {2, 4}) {
        std::vector<Lattice> wave;
        // Runs over 3 * factor tiles per axis, from -factor to 2 * factor - 1, which is exactly
        // three cells per axis and 27 in all.
        for (int z = -factor; z < 2 * factor; ++z)
            for (int y = -factor; y < 2 * factor; ++y)
                for (int x = -factor; x < 2 * factor; ++x) wave.push_back(Lattice{x, y, z});
        std::map<Lattice, int> covered;
        for (const Lattice t : wave) {
            // Each tile is coarsened in a call of its own, as within one call repeated cells are
            // merged and could not be counted.
            const auto one = sweep::coarsened(std::vector<std::vector<Lattice>>{{t}}, factor);
            ASSERT_EQ(one[0].size(), 1U);
            ++covered[one[0][0]];
        }
        EXPECT_EQ(covered.size(), 27U);
        for (const auto& [cell, n] : covered) EXPECT_EQ(n, factor * factor * factor) << factor;
        EXPECT_EQ(covered.begin()->first, (Lattice{-1, -1, -1}));
        const auto all = sweep::coarsened(std::vector<std::vector<Lattice>>{wave}, factor);
        EXPECT_EQ(all[0].size(), 27U);
        EXPECT_TRUE(std::ranges::is_sorted(all[0]));
    }
}

TEST(SweepAssemble, CopiesNeighboursIntoBlockAndHalo) {
    // Slot value: neighbour number (dz, dy, dx in -1..1 -> 0..26) * 1000 + point index.
    CellMap first;
    CellMap second;
    const Lattice cell{5, -3, 0};
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const auto number = static_cast<std::uint32_t>((dz + 1) * 9 + (dy + 1) * 3 + dx + 1);
                Slots s;
                for (std::uint32_t n = 0; n < 512; ++n) s[n] = number * 1000 + n;
                // Second source holds every neighbour with a marker; first only odd ones.
                Slots marked = s;
                for (auto& v : marked) v += 100000;
                const Lattice key{cell.x + dx, cell.y + dy, cell.z + dz};
                // The index stores the position the array is about to get, so it must be read from
                // the size before the push.
                second.index.insert(key, static_cast<std::uint32_t>(second.arrays.size()));
                second.arrays.push_back(marked);
                // Odd neighbours are in both sources with different values, so their expected
                // values also show that the first source wins. Even ones can only come from the
                // second.
                if (number % 2 == 1) {
                    first.index.insert(key, static_cast<std::uint32_t>(first.arrays.size()));
                    first.arrays.push_back(s);
                }
            }
    const std::array<Source, 2> sources{sweep::source_of(first), sweep::source_of(second)};
    const Block b = sweep::assemble(cell, sources);
    // The block has 10 points per axis: 1 to 8 are the cell's own, 0 and 9 are the halo taken from
    // its neighbours. Block point (i, j, k) is therefore cell point (i - 1, j - 1, k - 1).
    const auto at = [&](int i, int j, int k) { return b[static_cast<std::size_t>(i + 10 * j + 100 * k)]; };
    // The cell itself (number 13, odd: from the first source).
    EXPECT_EQ(at(1, 1, 1), 13000U);
    EXPECT_EQ(at(8, 8, 8), 13511U);
    EXPECT_EQ(at(3, 2, 1), 13000U + 2 + 8);
    // Corner halo (-1, -1, -1): number 0, even, from the second source, its point 511.
    EXPECT_EQ(at(0, 0, 0), 100000U + 511);
    // Face halo +x: number 14, even; point (0, y, z).
    EXPECT_EQ(at(9, 4, 6), 100000U + 14000 + (3 << 3 | 5 << 6));
    // Face halo -z: number 4, even; point (x, y, 7).
    EXPECT_EQ(at(2, 7, 0), 100000U + 4000 + (1 | 6 << 3 | 7 << 6));
    // Edge halo (+1, -1, 0): number 11, odd; point (0, 7, z).
    EXPECT_EQ(at(9, 0, 5), 11000U + (7 << 3 | 4 << 6));
    // With no source every slot is empty.
    const Block none = sweep::assemble(cell, std::span<const Source>{});
    EXPECT_TRUE(std::ranges::all_of(none, [](std::uint32_t t) { return t == NO_TRIANGLE; }));
}

TEST(SweepAssemble, NeighboursPastTheLatticeDoNotExist) {
    CellMap map;
    Slots s;
    s.fill(3);
    // At this corner of the key range adding 1 to x or subtracting 1 from y would overflow, so
    // those neighbours must be left out before their key is computed.
    for (const Lattice key : {Lattice{I32_MAX, I32_MIN, 0}, Lattice{I32_MAX - 1, I32_MIN, 0}}) {
        map.index.insert(key, static_cast<std::uint32_t>(map.arrays.size()));
        map.arrays.push_back(s);
    }
    const std::array<Source, 1> sources{sweep::source_of(map)};
    const Block b = sweep::assemble(Lattice{I32_MAX, I32_MIN, 0}, sources);
    EXPECT_EQ(b[1 + 10 + 100], 3U);
    EXPECT_EQ(b[0 + 10 + 100], 3U);   // from the -x neighbour
    EXPECT_EQ(b[9 + 10 + 100], NO_TRIANGLE);
}

// Triangle 0 lies far from the cell (0, 0, 0) at c = 1; triangle 1 lies inside it.
World two_triangles() {
    // Every point of cell (0, 0, 0) is nearer to triangle 1. A 0 in the result thus means that the
    // sweep took an offered triangle without asking the tree, and a 1 that the near one was
    // offered or the tree was asked.
    return World(triangles_mesh({{Vec3{40, 40, 40}, Vec3{41, 40, 40}, Vec3{40, 41, 40}},
                                 {Vec3{3, 3, 3}, Vec3{4, 3, 3}, Vec3{3, 4, 4}}}),
                 1.0F);
}

TEST(SweepSweptBlock, EmptyBlockAsksTheTreeAtEveryPoint) {
    const World w = two_triangles();
    const Lattice cell{0, 0, 0};
    Block b;
    b.fill(NO_TRIANGLE);
    const Slots out = sweep::swept_block(w.context(), cell, b);
    for (const Lattice o : sweep::tile_voxels()) {
        const auto found = w.bvh.closest(w.mesh, point_at(cell, o, w.c));
        // The tree finds a face for any point of a mesh that is not empty, and the sweep has to
        // return that same face.
        ASSERT_TRUE(found);
        EXPECT_EQ(out[core_volume::sdf::sample_index(o)], found->face);
    }
}

TEST(SweepSweptBlock, OutOfRangeIndexIsNotOffered) {
    const World w = two_triangles();
    Block b;
    b.fill(NO_TRIANGLE);
    b[0] = 99;             // halo corner: never offered
    b[1 + 10 + 100] = 77;  // interior: replaced by the tree's answer
    const Slots out = sweep::swept_block(w.context(), Lattice{0, 0, 0}, b);
    // The mesh has two triangles, so 99 and 77 are both out of range. Once they are ignored the
    // block counts as empty and the tree gives triangle 1 everywhere.
    for (const std::uint32_t t : out) EXPECT_EQ(t, 1U);
}

TEST(SweepSweptBlock, OneSeededSlotReachesEveryPoint) {
    // Only the far triangle is offered (from a halo corner): every point takes it,
    // although the near one is nearer, so no point asked the tree.
    const World w = two_triangles();
    // Block points (0, 0, 0), (9, 9, 9) and (9, 0, 9). Starting from opposite corners checks that
    // triangles travel both ways along each axis, not just in the order of the loop.
    for (const std::size_t corner : {std::size_t{0}, std::size_t{999}, std::size_t{9 + 900}}) {
        Block b;
        b.fill(NO_TRIANGLE);
        b[corner] = 0;
        const Slots out = sweep::swept_block(w.context(), Lattice{0, 0, 0}, b);
        for (const std::uint32_t t : out) EXPECT_EQ(t, 0U) << corner;
    }
    // An interior seed of the near triangle reaches every point too.
    Block b;
    b.fill(NO_TRIANGLE);
    // Block point (4, 5, 6), which is cell point (3, 4, 5).
    b[4 + 50 + 600] = 1;
    const Slots out = sweep::swept_block(w.context(), Lattice{0, 0, 0}, b);
    for (const std::uint32_t t : out) EXPECT_EQ(t, 1U);
}

TEST(SweepSweptBlock, NearerTriangleWinsAcrossTheBlock) {
    // The far triangle sits everywhere, the near one at a single halo point: every
    // point ends on the near one, which is nearer to all of them.
    const World w = two_triangles();
    Block b;
    b.fill(0);
    // Block point (5, 9, 5), on the halo face towards +y. The triangle has to cross the whole cell
    // against slots that are already filled.
    b[5 + 10 * 9 + 100 * 5] = 1;
    const Slots out = sweep::swept_block(w.context(), Lattice{0, 0, 0}, b);
    for (const std::uint32_t t : out) EXPECT_EQ(t, 1U);
}

// One triangle close to the +x side of cell (0, 0, 0) at c = 1; its grown box stays
// inside that cell, so it is the only seed, and its x = 7 points record it.
World edge_triangle() {
    // With m = 1.5 the grown box runs over x 3.9 .. 7.9, y 0.5 .. 4.5 and z 0.5 .. 3.5. Moving it
    // by 0.1 in x would seed a second cell and upset the wave tests that use it.
    return World(triangles_mesh({{Vec3{5.4F, 2, 2}, Vec3{6.4F, 2, 2}, Vec3{6.4F, 3, 2}}}), 1.0F);
}

TEST(SweepCarry, CellWithoutNeighbourTrianglesIsNone) {
    const World w = edge_triangle();
    const CellMap seeds = w.seeds();
    ASSERT_EQ(seeds.size(), 1U);
    const std::array<Source, 1> sources{sweep::source_of(seeds)};
    // Cells 3 and 2 have neighbours 2..4 and 1..3 along x, and the only seed is cell 0. carry then
    // returns nothing, where swept_block on the same empty block would ask the tree.
    EXPECT_FALSE(sweep::carry(w.context(), Lattice{3, 0, 0}, sources));
    EXPECT_FALSE(sweep::carry(w.context(), Lattice{2, 0, 0}, sources));
    const auto one = sweep::carry(w.context(), Lattice{1, 0, 0}, sources);
    ASSERT_TRUE(one);
    for (const std::uint32_t t : *one) EXPECT_EQ(t, 0U);
    // The same as sweeping the assembled block.
    EXPECT_EQ(*one, sweep::swept_block(w.context(), Lattice{1, 0, 0}, sweep::assemble(Lattice{1, 0, 0}, sources)));
}

TEST(SweepSpread, PendingCellIsRetriedWithTheNextWave) {
    const World w = edge_triangle();
    const CellMap seeds = w.seeds();
    // Wave 0: (3, 0, 0) sees nothing and waits. Wave 1: (1, 0, 0) reads the seed;
    // (3, 0, 0) waits again. Wave 2: (2, 0, 0) reads wave 1; (3, 0, 0) still cannot
    // see (2, 0, 0), done in the same wave. Wave 3 (empty): (3, 0, 0) reads wave 2.
    const std::vector<std::vector<Lattice>> waves{{{3, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, {}};
    int asked = 0;
    const auto result = sweep::spread(w.context(), waves, seeds, [&] {
        ++asked;
        return false;
    });
    EXPECT_FALSE(result.cancelled);
    // Asked once before each of the four waves and once more after the last.
    EXPECT_EQ(asked, 5);
    ASSERT_EQ(result.cells.size(), 3U);
    for (const Lattice cell : {Lattice{1, 0, 0}, Lattice{2, 0, 0}, Lattice{3, 0, 0}}) {
        const Slots* s = result.cells.find(cell);
        ASSERT_NE(s, nullptr);
        for (const std::uint32_t t : *s) EXPECT_EQ(t, 0U);
    }
    // Cells are numbered in the order they are filled: (1, 0, 0) gets 0, (2, 0, 0) gets 1, and the
    // retried cell comes after them.
    EXPECT_EQ(result.cells.index.find(Lattice{3, 0, 0}), 2U);  // settled last

    // Stopping before wave 3 shows that (3, 0, 0) was still waiting then.
    int calls = 0;
    // The fourth question comes just before wave 3, so waves 0 to 2 have run and left two cells.
    const auto stopped = sweep::spread(w.context(), waves, seeds, [&] { return ++calls == 4; });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(stopped.cells.size(), 2U);
    EXPECT_EQ(stopped.cells.find(Lattice{3, 0, 0}), nullptr);
}

TEST(SweepSpread, CellStillPendingAfterTheLastWaveIsDropped) {
    const World w = edge_triangle();
    const CellMap seeds = w.seeds();
    // The first two waves are as above, but no wave follows the one that fills (2, 0, 0), so (3,
    // 0, 0) gets no further try. (7, 7, 7) has no neighbour with slots at all.
    const std::vector<std::vector<Lattice>> waves{{{3, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}, {7, 7, 7}}};
    // An empty callback is allowed and means that the spread is never cancelled.
    const auto result = sweep::spread(w.context(), waves, seeds, {});
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.cells.size(), 2U);
    EXPECT_NE(result.cells.find(Lattice{1, 0, 0}), nullptr);
    EXPECT_NE(result.cells.find(Lattice{2, 0, 0}), nullptr);
    EXPECT_EQ(result.cells.find(Lattice{3, 0, 0}), nullptr);
    EXPECT_EQ(result.cells.find(Lattice{7, 7, 7}), nullptr);
}

TEST(SweepSpread, OnlyTheTwoPreviousWavesAreLookedUp) {
    const World w = edge_triangle();
    const CellMap seeds = w.seeds();
    // (2, 0, 0) comes three waves after (1, 0, 0), its only neighbour with slots.
    const std::vector<std::vector<Lattice>> late{{{1, 0, 0}}, {}, {}, {{2, 0, 0}}};
    // Wave 3 looks back at waves 2 and 1, both empty, and at the seeds, whose only cell (0, 0, 0)
    // is two cells away. The slots of wave 0 are no longer consulted.
    EXPECT_EQ(sweep::spread(w.context(), late, seeds, {}).cells.find(Lattice{2, 0, 0}), nullptr);
    const std::vector<std::vector<Lattice>> in_time{{{1, 0, 0}}, {}, {{2, 0, 0}}};
    // With one empty wave less, wave 0 is the second one back and is still read.
    EXPECT_NE(sweep::spread(w.context(), in_time, seeds, {}).cells.find(Lattice{2, 0, 0}), nullptr);
}

TEST(SweepSpread, CancelStopsTheWavesAndSkipsSettling) {
    const World w = edge_triangle();
    const CellMap seeds = w.seeds();
    const std::vector<std::vector<Lattice>> waves{{{1, 0, 0}}, {{2, 0, 0}}};
    const auto none = sweep::spread(w.context(), waves, seeds, [] { return true; });
    EXPECT_TRUE(none.cancelled);
    EXPECT_EQ(none.cells.size(), 0U);
    // True only after the last wave: every wave's result is kept.
    int calls = 0;
    // Two waves make three questions: before each wave, then after the last. A cancelled result
    // may therefore hold all the cells, so cancelled has to be checked and not the size.
    const auto late = sweep::spread(w.context(), waves, seeds, [&] { return ++calls == 3; });
    EXPECT_TRUE(late.cancelled);
    EXPECT_EQ(late.cells.size(), 2U);
    // No waves: asked once.
    calls = 0;
    const auto empty = sweep::spread(w.context(), std::span<const std::vector<Lattice>>{}, seeds, [&] {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(empty.cancelled);
    EXPECT_EQ(empty.cells.size(), 0U);
}

TEST(SweepSettle, BorderPointTakesANearerHaloTriangle) {
    // Cell (0, 0, 0) was swept from the far triangle only; the near triangle sits in
    // the neighbour (1, 0, 0). Settling replaces the cell's slots by a new sweep.
    const World w = two_triangles();
    CellMap settled;
    Slots far;
    far.fill(0);
    Slots near;
    near.fill(1);
    // The number given to the index must be the position the array then gets, here 0 and 1.
    settled.index.insert(Lattice{0, 0, 0}, 0);
    settled.arrays.push_back(far);
    settled.index.insert(Lattice{1, 0, 0}, 1);
    settled.arrays.push_back(near);
    const std::array<Source, 1> sources{sweep::source_of(settled)};
    // A new sweep is returned only when something around the cell improves on it; otherwise the
    // result is empty and the old slots stand. Here all 512 points change, not just those on the
    // border.
    const auto better = sweep::settle(w.context(), Lattice{0, 0, 0}, sources);
    ASSERT_TRUE(better);
    for (const std::uint32_t t : *better) EXPECT_EQ(t, 1U);
    // The near cell has nothing nearer around it.
    EXPECT_FALSE(sweep::settle(w.context(), Lattice{1, 0, 0}, sources));
}

struct SphereCase {
    World world;
    CellMap seeds;
    std::vector<std::vector<Lattice>> waves;
};

SphereCase sphere_case(float voxel, int factor) {
    // Tiles use the fine voxel and cells a spacing factor times as large, so a cell covers factor
    // tiles per axis. With voxel 0.1 and factor 2 a tile is 0.8 wide and a cell 1.6, the ratio
    // that coarsened assumes.
    World w(sphere(Vec3{0.31F, -0.23F, 0.17F}, 3.0F, 24, 40), voxel * static_cast<float>(factor));
    CellMap seeds = w.seeds();
    const auto tiles = tile_waves(w, voxel, 1.5F);
    auto waves = sweep::coarsened(tiles, factor);
    // The World is moved last, after the seeds and tiles have been taken from it.
    return SphereCase{std::move(w), std::move(seeds), std::move(waves)};
}

TEST(SweepSpread, SameAtAnyThreadCount) {
    const SphereCase s = sphere_case(0.1F, 2);
    ASSERT_GT(s.waves.size(), 2U);
    const auto [one, many] = core_base::testing::in_one_and_many([&] {
        const auto r = sweep::spread(s.world.context(), s.waves, s.seeds, {});
        std::vector<Lattice> order(r.cells.size());
        // Lists the cells by number. Comparing this list checks that the numbering is the same at
        // any thread count, which contents would hide.
        r.cells.index.for_each([&](Lattice key, std::uint32_t n) { order[n] = key; });
        return std::pair(order, r.cells.arrays);
    });
    EXPECT_GT(one.first.size(), 50U);
    EXPECT_EQ(one.first, many.first);
    EXPECT_TRUE(one.second == many.second);
}

TEST(SweepSpread, RecordsTheNearestTriangleOnASphere) {
    for (const int factor : {2, 4}) {
        const SphereCase s = sphere_case(0.1F, factor);
        const auto r = sweep::spread(s.world.context(), s.waves, s.seeds, {});
        std::size_t cells = 0;
        // No cell is in two waves, so the sum counts distinct cells, and equality below means that
        // none stayed pending and was dropped.
        for (const auto& wave : s.waves) cells += wave.size();
        EXPECT_EQ(r.cells.size(), cells) << "every wave cell near a surface gets slots";
        // Within m of the surface the seeds already hold the nearest triangle and a
        // sweep only improves; farther out the sweep is an approximation, measured
        // here against the tree.
        float worst_ratio = 0.0F;
        std::size_t exact = 0;
        std::size_t points = 0;
        r.cells.index.for_each([&](Lattice cell, std::uint32_t n) {
            const Slots& slots = r.cells.arrays[n];
            for (const Lattice o : sweep::tile_voxels()) {
                const Vec3 p = point_at(cell, o, s.world.c);
                const std::uint32_t t = slots[core_volume::sdf::sample_index(o)];
                // The index is used on the corner array next, so it must be in range. A failure
                // here leaves the lambda for this cell only, and the other cells are still
                // checked.
                ASSERT_LT(t, s.world.faces.size());
                const auto truth = s.world.bvh.closest(s.world.mesh, p);
                ASSERT_TRUE(truth);
                const float got = std::sqrt(dist2(s.world.faces, p, t));
                const float excess = got - truth->distance;
                if (truth->distance < s.world.m) {
                    // m depends on the factor: 0.3 for factor 2 and 0.6 for factor 4.
                    EXPECT_LE(excess, 1e-5F) << "within m, at " << truth->distance;
                }
                // Measured relative to the true distance, so a point 1.0 away may be off by up to
                // 0.05 under the limit below, and a nearer one by less.
                worst_ratio = std::max(worst_ratio, excess / truth->distance);
                if (excess <= 1e-5F) ++exact;
                ++points;
            }
        });
        EXPECT_LT(worst_ratio, 0.05F) << "factor " << factor;
        // The ratio bounds the worst point; this asks that more than three quarters of the points
        // have the nearest triangle to within rounding.
        EXPECT_GT(exact, points * 3 / 4) << "factor " << factor;
        std::printf("factor %d: %zu cells, %zu points, %zu exact, worst excess %g of the distance\n", factor,
                    r.cells.size(), points, exact, static_cast<double>(worst_ratio));
    }
}

}  // namespace
