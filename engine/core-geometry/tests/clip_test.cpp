#include "core_geometry/clip.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/validate.hpp"

namespace {

using core_geometry::clip::cut;
using core_geometry::clip::Halves;
using core_geometry::clip::Plane;
using core_geometry::clip::Section;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_geometry::validate::diagnose;
namespace math = core_geometry::math;

// A box from `lo` to `hi`, twelve faces wound outward. Vertex i takes x from bit 0,
// y from bit 1, z from bit 2; every side face has a diagonal from one side of the box
// to the other, faces 4 and 5 make the bottom and 10 and 11 the top.
Mesh box(Vec3 lo, Vec3 hi) {
    Mesh m;
    for (std::uint32_t i = 0; i < 8; ++i) {
        m.positions.push_back({(i & 1) != 0 ? hi.x : lo.x, (i & 2) != 0 ? hi.y : lo.y, (i & 4) != 0 ? hi.z : lo.z});
    }
    m.triangles = {{0, 4, 6}, {0, 6, 2}, {0, 1, 5}, {0, 5, 4}, {0, 2, 3}, {0, 3, 1},
                   {1, 3, 7}, {1, 7, 5}, {2, 6, 7}, {2, 7, 3}, {4, 5, 7}, {4, 7, 6}};
    return m;
}

Mesh octahedron() {
    return Mesh{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
                {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}}};
}

// A torus about the z axis, wound outward: `around` steps of the major circle of
// radius big, `across` steps of the tube of radius small. The offsets (in steps)
// turn both circles, so that a plane can pass between the vertices or through them.
Mesh torus(double big, double small, std::uint32_t around, std::uint32_t across, double around_offset,
           double across_offset) {
    Mesh m;
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::uint32_t i = 0; i < around; ++i) {
        const double phi = two_pi * (i + around_offset) / around;
        for (std::uint32_t j = 0; j < across; ++j) {
            const double theta = two_pi * (j + across_offset) / across;
            const double r = big + small * std::cos(theta);
            m.positions.push_back({static_cast<float>(r * std::cos(phi)), static_cast<float>(r * std::sin(phi)),
                                   static_cast<float>(small * std::sin(theta))});
        }
    }
    const auto at = [&](std::uint32_t i, std::uint32_t j) { return (i % around) * across + (j % across); };
    for (std::uint32_t i = 0; i < around; ++i) {
        for (std::uint32_t j = 0; j < across; ++j) {
            m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return m;
}

// The enclosed volume, summed in double precision.
double volume(const Mesh& m) {
    double sum = 0.0;
    for (const Triangle& t : m.triangles) {
        const Vec3 a = m.positions[t[0]];
        const Vec3 b = m.positions[t[1]];
        const Vec3 c = m.positions[t[2]];
        sum += static_cast<double>(a.x) * (static_cast<double>(b.y) * c.z - static_cast<double>(b.z) * c.y) +
               static_cast<double>(a.y) * (static_cast<double>(b.z) * c.x - static_cast<double>(b.x) * c.z) +
               static_cast<double>(a.z) * (static_cast<double>(b.x) * c.y - static_cast<double>(b.y) * c.x);
    }
    return sum / 6.0;
}

float distance(const Plane& p, Vec3 v) { return math::dot(v - p.point, p.normal); }

// A closed, consistently wound surface without degenerate faces, of the given Euler
// characteristic.
void expect_closed(const Mesh& m, std::int64_t euler) {
    const auto d = diagnose(m);
    EXPECT_GT(d.faces, 0U);
    EXPECT_EQ(d.boundary_edges, 0U);
    EXPECT_EQ(d.non_manifold_edges, 0U);
    EXPECT_EQ(d.unbalanced_edges, 0U);
    EXPECT_EQ(d.degenerate_faces, 0U);
    EXPECT_EQ(d.unreferenced_vertices, 0U);
    EXPECT_EQ(d.shells, 1U);
    EXPECT_EQ(d.euler_characteristic, euler);
}

// The faces with all three corners in the plane: each must face along `facing`.
std::size_t cap_faces(const Mesh& m, const Plane& p, Vec3 facing) {
    std::size_t count = 0;
    for (const Triangle& t : m.triangles) {
        const Vec3 a = m.positions[t[0]];
        const Vec3 b = m.positions[t[1]];
        const Vec3 c = m.positions[t[2]];
        if (std::fabs(distance(p, a)) > 1e-4F || std::fabs(distance(p, b)) > 1e-4F ||
            std::fabs(distance(p, c)) > 1e-4F) {
            continue;
        }
        ++count;
        EXPECT_GT(math::dot(math::cross(b - a, c - a), facing), 0.0F);
    }
    return count;
}

// Every vertex of `below` on or under the plane, every vertex of `above` on or over it.
void expect_sides(const Halves& h, const Plane& p) {
    for (const Vec3 v : h.below.positions) EXPECT_LE(distance(p, v), 1e-4F);
    for (const Vec3 v : h.above.positions) EXPECT_GE(distance(p, v), -1e-4F);
}

// Positions within 1e-4 of the plane, as exact tuples.
std::set<std::tuple<float, float, float>> in_plane(const Mesh& m, const Plane& p) {
    std::set<std::tuple<float, float, float>> s;
    for (const Vec3 v : m.positions) {
        if (std::fabs(distance(p, v)) <= 1e-4F) s.emplace(v.x, v.y, v.z);
    }
    return s;
}

TEST(Cut, CubeThroughItsMiddle) {
    const Plane plane{{0, 0, 0.5F}, {0, 0, 1}};
    const Halves h = cut(box({0, 0, 0}, {1, 1, 1}), plane);
    EXPECT_EQ(h.open_loops, 0U);
    expect_closed(h.below, 2);
    expect_closed(h.above, 2);
    expect_sides(h, plane);

    // Four side edges and four side diagonals cross: eight section points, shared by
    // both parts, over which each cap has six triangles.
    EXPECT_EQ(h.below.positions.size(), 4U + 8U);
    EXPECT_EQ(h.above.positions.size(), 4U + 8U);
    EXPECT_EQ(in_plane(h.below, plane), in_plane(h.above, plane));
    EXPECT_EQ(in_plane(h.below, plane).size(), 8U);
    EXPECT_EQ(cap_faces(h.below, plane, {0, 0, 1}), 6U);
    EXPECT_EQ(cap_faces(h.above, plane, {0, 0, -1}), 6U);

    EXPECT_DOUBLE_EQ(volume(h.below), 0.5);
    EXPECT_DOUBLE_EQ(volume(h.above), 0.5);
}

TEST(Cut, CubeOffCentreAndTilted) {
    // A tilted plane: the halves still close and their volumes add up to the cube's.
    const Vec3 n{0.6F, 0.0F, 0.8F};
    const Plane plane{{0.5F, 0.5F, 0.3F}, n};
    const Halves h = cut(box({0, 0, 0}, {1, 1, 1}), plane);
    EXPECT_EQ(h.open_loops, 0U);
    expect_closed(h.below, 2);
    expect_closed(h.above, 2);
    expect_sides(h, plane);
    EXPECT_GT(cap_faces(h.below, plane, n), 0U);
    EXPECT_GT(cap_faces(h.above, plane, -n), 0U);
    // The plane 0.6 x + 0.8 z = 0.54 meets the top at x = -0.43 (outside) and the bottom
    // at x = 0.9: below it lies the prism over the trapezoid with sides z = 0.675 (x = 0)
    // and z = 0 (x = 0.9) plus the sliver x in [0.9, 1] with no height, so
    // volume = 0.9 * (0.675 + 0) / 2 = 0.30375.
    EXPECT_NEAR(volume(h.below), 0.30375, 1e-6);
    EXPECT_NEAR(volume(h.above), 1.0 - 0.30375, 1e-6);
}

TEST(Cut, VerticesOnThePlaneBelongToBothParts) {
    const Mesh o = octahedron();

    // Within 1e-4 of the plane the equator lies on it: it stays at z = 0 in both parts
    // and the cap is made from its edges, which have faces on both sides.
    const Plane raised{{0, 0, 0.00005F}, {0, 0, 1}};
    Halves h = cut(o, raised);
    EXPECT_EQ(h.open_loops, 0U);
    expect_closed(h.below, 2);
    expect_closed(h.above, 2);
    EXPECT_EQ(h.below.positions.size(), 5U);
    EXPECT_EQ(h.above.positions.size(), 5U);
    for (const Mesh* m : {&h.below, &h.above}) {
        std::size_t equator = 0;
        for (const Vec3 v : m->positions) equator += v.z == 0.0F ? 1 : 0;
        EXPECT_EQ(equator, 4U);
    }
    EXPECT_EQ(cap_faces(h.below, raised, {0, 0, 1}), 2U);
    EXPECT_EQ(cap_faces(h.above, raised, {0, 0, -1}), 2U);
    EXPECT_DOUBLE_EQ(volume(h.below), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(volume(h.above), 2.0 / 3.0);

    // A plane through the two poles crosses faces that have one corner on it.
    const float s = std::sqrt(0.5F);
    const Plane diagonal{{0, 0, 0}, {s, s, 0}};
    h = cut(o, diagonal);
    EXPECT_EQ(h.open_loops, 0U);
    expect_closed(h.below, 2);
    expect_closed(h.above, 2);
    expect_sides(h, diagonal);
    // The poles and the two crossings of the equator.
    EXPECT_EQ(in_plane(h.below, diagonal), in_plane(h.above, diagonal));
    EXPECT_EQ(in_plane(h.below, diagonal).size(), 4U);
    EXPECT_EQ(cap_faces(h.below, diagonal, {s, s, 0}), 2U);
    EXPECT_EQ(cap_faces(h.above, diagonal, {-s, -s, 0}), 2U);
    EXPECT_NEAR(volume(h.below), 2.0 / 3.0, 1e-6);
    EXPECT_NEAR(volume(h.above), 2.0 / 3.0, 1e-6);
}

TEST(Cut, BoxCutAtItsTopAndBottomFaces) {
    const Mesh b = box({0, 0, 0}, {2, 3, 1});

    // Faces lying in the plane go below, and edges held only by faces below make no
    // section: the whole box is below, nothing above.
    Halves h = cut(b, Plane{{0, 0, 1}, {0, 0, 1}});
    EXPECT_EQ(h.open_loops, 0U);
    EXPECT_TRUE(h.above.positions.empty());
    EXPECT_TRUE(h.above.triangles.empty());
    EXPECT_EQ(h.below.triangles.size(), 12U);
    expect_closed(h.below, 2);
    EXPECT_DOUBLE_EQ(volume(h.below), 6.0);

    // At the bottom: the bottom faces alone below, the rest of the box above, no cap.
    h = cut(b, Plane{{0, 0, 0}, {0, 0, 1}});
    EXPECT_EQ(h.open_loops, 0U);
    ASSERT_EQ(h.below.triangles.size(), 2U);
    EXPECT_EQ(h.below.positions.size(), 4U);
    for (const Vec3 v : h.below.positions) EXPECT_EQ(v.z, 0.0F);
    EXPECT_EQ(h.above.triangles.size(), 10U);
    EXPECT_EQ(diagnose(h.above).boundary_edges, 4U);
    EXPECT_EQ(diagnose(h.below).boundary_edges, 4U);

    // A plane that misses the box: every face on one side.
    h = cut(b, Plane{{0, 0, 5}, {0, 0, 1}});
    EXPECT_EQ(h.below.triangles.size(), 12U);
    EXPECT_TRUE(h.above.triangles.empty());
    h = cut(b, Plane{{0, 0, 5}, {0, 0, -1}});
    EXPECT_TRUE(h.below.triangles.empty());
    EXPECT_EQ(h.above.triangles.size(), 12U);
}

TEST(Cut, TorusAcrossItsHoleGetsRingCaps) {
    const Plane plane{{0, 0, 0}, {0, 0, 1}};
    // Between the vertices, each crossed quad gives two section points (its edge across
    // the plane and its diagonal): rings of 48 outer and 48 inner points, capped by
    // 48 + 48 + 2 - 2 triangles. Through a ring of vertices (the tube's inner and outer
    // equators lie on the plane, with faces on both sides): rings of 24 and 24 points.
    const std::vector<std::pair<double, std::size_t>> cases = {{0.5, 96}, {0.0, 48}};
    for (const auto& [across_offset, cap_triangles] : cases) {
        SCOPED_TRACE(across_offset);
        const Mesh t = torus(3.0, 1.0, 24, 12, 0.0, across_offset);
        const Halves h = cut(t, plane);
        EXPECT_EQ(h.open_loops, 0U);
        // Each half is a ring: a torus-like surface.
        expect_closed(h.below, 0);
        expect_closed(h.above, 0);
        expect_sides(h, plane);
        EXPECT_EQ(cap_faces(h.below, plane, {0, 0, 1}), cap_triangles);
        EXPECT_EQ(cap_faces(h.above, plane, {0, 0, -1}), cap_triangles);
        EXPECT_EQ(in_plane(h.below, plane), in_plane(h.above, plane));
        // The tube is symmetric about z = 0: each half holds half the volume.
        const double whole = volume(t);
        EXPECT_NEAR(volume(h.below), whole / 2.0, whole * 1e-5);
        EXPECT_NEAR(volume(h.above), whole / 2.0, whole * 1e-5);
    }
}

TEST(Cut, TorusThroughItsCentreGetsTwoDiscs) {
    const Plane plane{{0, 0, 0}, {1, 0, 0}};
    const Mesh t = torus(3.0, 1.0, 24, 12, 0.5, 0.5);
    const Halves h = cut(t, plane);
    EXPECT_EQ(h.open_loops, 0U);
    // Each half is a bent tube closed at both ends: a sphere-like surface.
    expect_closed(h.below, 2);
    expect_closed(h.above, 2);
    expect_sides(h, plane);
    // Two discs of 24 points each (12 quads crossed, each at an edge and a diagonal),
    // triangulated separately.
    EXPECT_EQ(cap_faces(h.below, plane, {1, 0, 0}), 2U * 22U);
    EXPECT_EQ(cap_faces(h.above, plane, {-1, 0, 0}), 2U * 22U);
    const double whole = volume(t);
    EXPECT_NEAR(volume(h.below), whole / 2.0, whole * 1e-5);
    EXPECT_NEAR(volume(h.above), whole / 2.0, whole * 1e-5);
}

TEST(Cut, RingInsideTheHoleOfARingKeepsBothCaps) {
    // Two flat tori about one axis, the small one inside the hole of the large one:
    // four loops, outer ring, its hole, inner ring, its hole.
    Mesh m = torus(10.0, 2.0, 32, 8, 0.0, 0.5);
    m.append(torus(3.0, 1.0, 24, 8, 0.0, 0.5));
    const Plane plane{{0, 0, 0}, {0, 0, 1}};
    const Halves h = cut(m, plane);
    EXPECT_EQ(h.open_loops, 0U);
    for (const Mesh* half : {&h.below, &h.above}) {
        const auto d = diagnose(*half);
        EXPECT_EQ(d.boundary_edges, 0U);
        EXPECT_EQ(d.non_manifold_edges, 0U);
        EXPECT_EQ(d.unbalanced_edges, 0U);
        EXPECT_EQ(d.shells, 2U);
    }
    // Rings of 64 + 64 and 48 + 48 points.
    EXPECT_EQ(cap_faces(h.below, plane, {0, 0, 1}), 128U + 96U);
    EXPECT_EQ(cap_faces(h.above, plane, {0, 0, -1}), 128U + 96U);
    EXPECT_NEAR(volume(h.below) + volume(h.above), volume(m), volume(m) * 1e-5);
}

TEST(Cut, OpenSectionsAreCountedNotCapped) {
    const Plane plane{{0, 0, 0.5F}, {0, 0, 1}};

    // A cube without its side x = 0: the section is one open chain.
    Mesh open = box({0, 0, 0}, {1, 1, 1});
    open.triangles.erase(open.triangles.begin(), open.triangles.begin() + 2);
    Halves h = cut(open, plane);
    EXPECT_EQ(h.open_loops, 1U);
    EXPECT_EQ(cap_faces(h.below, plane, {0, 0, 1}), 0U);
    EXPECT_EQ(cap_faces(h.above, plane, {0, 0, -1}), 0U);
    EXPECT_GT(diagnose(h.below).boundary_edges, 0U);

    // A face and its reverse: the section closes after two points and is dropped.
    const Mesh sheet{{{0, 0, 0}, {1, 0, 1}, {0, 1, 1}}, {{0, 1, 2}, {0, 2, 1}}};
    h = cut(sheet, plane);
    EXPECT_EQ(h.open_loops, 0U);
    EXPECT_EQ(h.below.triangles.size(), 2U);
    EXPECT_EQ(h.above.triangles.size(), 4U);
}

TEST(Cut, FacesNamingMissingVerticesAreSkipped) {
    const Plane plane{{0, 0, 0.5F}, {0, 0, 1}};
    Mesh damaged = box({0, 0, 0}, {1, 1, 1});
    damaged.triangles.insert(damaged.triangles.begin() + 5, Triangle{0, 7, 8});
    damaged.triangles.push_back({4294967295U, 1, 2});
    EXPECT_EQ(cut(damaged, plane), cut(box({0, 0, 0}, {1, 1, 1}), plane));
}

TEST(Section, PointsAreSharedByKeyAndOnPlaneVerticesStayVertices) {
    const std::vector<Vec3> input{{0, 0, -1}, {0, 0, 1}, {5, 5, 0}};
    Section s;
    EXPECT_EQ(s.point({0, 1}, {0, 0, 0}), 0U);
    // A later position for a known key is ignored.
    EXPECT_EQ(s.point({0, 1}, {9, 9, 9}), 0U);
    EXPECT_EQ(s.on_vertex(input, 2), 1U);
    EXPECT_EQ(s.on_vertex(input, 2), 1U);
    EXPECT_EQ(s.points, (std::vector<Vec3>{{0, 0, 0}, {5, 5, 0}}));

    // In a part, the on-plane point is the input vertex itself, shared with faces that
    // use the vertex directly; a crossing point gets a vertex of its own, once.
    core_geometry::clip::Half h;
    EXPECT_EQ(h.model_vertex(input, 2), 0U);
    EXPECT_EQ(h.cut_vertex(input, s, 1), 0U);
    EXPECT_EQ(h.cut_vertex(input, s, 0), 1U);
    EXPECT_EQ(h.cut_vertex(input, s, 0), 1U);
    EXPECT_EQ(h.model_vertex(input, 0), 2U);
    EXPECT_EQ(h.positions, (std::vector<Vec3>{{5, 5, 0}, {0, 0, 0}, {0, 0, -1}}));
}

TEST(Section, ChainsCloseOrAreCountedOpen) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;
        std::vector<std::vector<std::uint32_t>> closed;
        std::size_t open;
    };
    const std::vector<Case> cases = {
        {"a triangle", {{0, 1}, {1, 2}, {2, 0}}, {{0, 1, 2}}, 0},
        {"two points back and forth", {{0, 1}, {1, 0}}, {}, 0},
        {"an open chain", {{0, 1}, {1, 2}}, {}, 1},
        {"an open chain listed from its end", {{2, 3}, {1, 2}, {0, 1}}, {}, 1},
        {"a loop and a chain", {{3, 4}, {0, 1}, {1, 2}, {2, 0}}, {{0, 1, 2}}, 1},
        // The walk takes the segment entered last and closes as soon as it is back.
        {"two loops through one point", {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 4}, {4, 0}}, {{0, 3, 4}, {0, 1, 2}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Section s;
        s.points.resize(5);
        s.segments = c.segments;
        const Section::Loops loops = s.loops();
        EXPECT_EQ(loops.closed, c.closed);
        EXPECT_EQ(loops.open, c.open);
    }
}

}  // namespace
