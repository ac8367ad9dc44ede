// The measuring tool: planes grown from a clicked face, snapping to corners and
// edges on cubes, cylinders, spheres and open sheets, the pick slots and the cached
// face adjacency.

#include "quorvel_app/measure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/topology.hpp"
#include "core_geometry/transform.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_geometry::topology::Adjacency;
using core_geometry::transform::Transform;
using quorvel_app::measure::Caught;
using quorvel_app::measure::Measure;
using quorvel_app::measure::Placed;
using quorvel_app::measure::Plane;
using quorvel_app::scene::SceneObject;
namespace measure = quorvel_app::measure;

SharedMesh share(Mesh mesh) { return std::make_shared<const Mesh>(std::move(mesh)); }

// The cube 0..10 on every axis; vertex i sits at (bit 0, bit 1, bit 2) x 10. Faces
// two per side, turned outward: bottom 0-1, top 2-3 (split along 4-7, through the
// corner (0, 0, 10)), front y = 0 4-5, back 6-7, left 8-9, right 10-11.
Mesh cube() {
    Mesh m;
    for (std::uint32_t i = 0; i < 8; ++i) {
        m.positions.push_back(
            {static_cast<float>(i & 1U) * 10.0F, static_cast<float>((i >> 1U) & 1U) * 10.0F,
             static_cast<float>((i >> 2U) & 1U) * 10.0F});
    }
    m.triangles = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                   {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return m;
}

SceneObject model_of(SharedMesh mesh, Transform placement = {}) {
    SceneObject o;
    o.id = 7;
    o.mesh = std::move(mesh);
    o.transform = placement;
    return o;
}

Transform moved(Vec3 t) {
    Transform p;
    p.translation = t;
    return p;
}

void expect_near(Vec3 got, Vec3 want, float tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// A UV sphere of radius 10 in 2-degree steps: 180 segments, 90 rings. Vertex
// (ring r, segment s) for r = 1..89 at latitude -90 + 2r, longitude 2s; the poles
// last. Faces: per band r = 1..88 and segment s, the quad's two triangles at
// 2 * (180 (r - 1) + s) and the next; then the two pole fans.
struct Sphere {
    Mesh mesh;
    static std::uint32_t vertex(std::uint32_t ring, std::uint32_t segment) { return (ring - 1) * 180 + segment % 180; }
    static std::uint32_t quad(std::uint32_t band, std::uint32_t segment) { return 2 * (180 * (band - 1) + segment); }
};

Sphere sphere() {
    Sphere s;
    constexpr double deg = std::numbers::pi / 180.0;
    for (std::uint32_t r = 1; r <= 89; ++r) {
        const double lat = (-90.0 + 2.0 * r) * deg;
        for (std::uint32_t seg = 0; seg < 180; ++seg) {
            const double lon = 2.0 * seg * deg;
            s.mesh.positions.push_back({static_cast<float>(10.0 * std::cos(lat) * std::cos(lon)),
                                        static_cast<float>(10.0 * std::cos(lat) * std::sin(lon)),
                                        static_cast<float>(10.0 * std::sin(lat))});
        }
    }
    const auto south = static_cast<std::uint32_t>(s.mesh.positions.size());
    s.mesh.positions.push_back({0.0F, 0.0F, -10.0F});
    s.mesh.positions.push_back({0.0F, 0.0F, 10.0F});
    for (std::uint32_t r = 1; r <= 88; ++r) {
        for (std::uint32_t seg = 0; seg < 180; ++seg) {
            const std::uint32_t a = Sphere::vertex(r, seg);
            const std::uint32_t b = Sphere::vertex(r, seg + 1);
            const std::uint32_t c = Sphere::vertex(r + 1, seg + 1);
            const std::uint32_t d = Sphere::vertex(r + 1, seg);
            s.mesh.triangles.push_back({a, b, c});
            s.mesh.triangles.push_back({a, c, d});
        }
    }
    for (std::uint32_t seg = 0; seg < 180; ++seg) {
        s.mesh.triangles.push_back({south, Sphere::vertex(1, seg + 1), Sphere::vertex(1, seg)});
        s.mesh.triangles.push_back({south + 1, Sphere::vertex(89, seg), Sphere::vertex(89, seg + 1)});
    }
    return s;
}

// A closed cylinder of radius 10 from z = 0 to 20 in 10-degree steps: rim vertices
// 2s (bottom) and 2s + 1 (top) at angle 10s, the cap centres 72 and 73. Side faces
// first: the quad of segment s at 2s and 2s + 1.
Mesh cylinder() {
    Mesh m;
    constexpr double deg = std::numbers::pi / 180.0;
    for (std::uint32_t s = 0; s < 36; ++s) {
        const auto x = static_cast<float>(10.0 * std::cos(10.0 * s * deg));
        const auto y = static_cast<float>(10.0 * std::sin(10.0 * s * deg));
        m.positions.push_back({x, y, 0.0F});
        m.positions.push_back({x, y, 20.0F});
    }
    m.positions.push_back({0.0F, 0.0F, 0.0F});
    m.positions.push_back({0.0F, 0.0F, 20.0F});
    for (std::uint32_t s = 0; s < 36; ++s) {
        const std::uint32_t b0 = 2 * s;
        const std::uint32_t t0 = 2 * s + 1;
        const std::uint32_t b1 = 2 * ((s + 1) % 36);
        const std::uint32_t t1 = b1 + 1;
        m.triangles.push_back({b0, b1, t1});
        m.triangles.push_back({b0, t1, t0});
    }
    for (std::uint32_t s = 0; s < 36; ++s) {
        const std::uint32_t b0 = 2 * s;
        const std::uint32_t b1 = 2 * ((s + 1) % 36);
        m.triangles.push_back({72, b1, b0});
        m.triangles.push_back({73, b0 + 1, b1 + 1});
    }
    return m;
}

// An open square sheet 0..10 in z = 0, split along its diagonal 0-2.
Mesh sheet() {
    Mesh m;
    m.positions = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    m.triangles = {{0, 1, 2}, {0, 2, 3}};
    return m;
}

// A ribbon two wide (y -1..1) whose centre line runs from (0, 0, 0) along +x to
// (n, 0, 0), rises in two steps to z = 0.1 and comes back over itself to x = 0.25,
// where its far end stops right above (0.25, 0, 0). Squares follow the centre line,
// two triangles each, so face k is joined only to faces k - 1 and k + 1: the walk
// from face 0 meets the faces in index order. 4n + 4 faces.
Mesh ribbon(std::uint32_t n) {
    std::vector<Vec3> line;
    for (std::uint32_t i = 0; i <= n; ++i) line.push_back({static_cast<float>(i), 0.0F, 0.0F});
    line.push_back({static_cast<float>(n), 0.0F, 0.05F});
    line.push_back({static_cast<float>(n), 0.0F, 0.1F});
    for (std::uint32_t i = n - 1; i >= 1; --i) line.push_back({static_cast<float>(i), 0.0F, 0.1F});
    line.push_back({0.25F, 0.0F, 0.1F});
    Mesh m;
    for (const Vec3 p : line) {
        m.positions.push_back({p.x, -1.0F, p.z});
        m.positions.push_back({p.x, 1.0F, p.z});
    }
    for (std::uint32_t i = 0; i + 1 < line.size(); ++i) {
        const std::uint32_t l0 = 2 * i;
        const std::uint32_t r0 = l0 + 1;
        const std::uint32_t l1 = l0 + 2;
        const std::uint32_t r1 = l0 + 3;
        m.triangles.push_back({l0, r0, l1});  // its side r0-l0 faces the square before
        m.triangles.push_back({r0, r1, l1});  // its side r1-l1 faces the square after
    }
    return m;
}

// ---- Planes.

TEST(MeasurePlane, CubeTopIsBothTrianglesAtTheCentreFacingItsWayUp) {
    const SharedMesh mesh = share(cube());
    const Adjacency adjacency = Adjacency::of(*mesh);
    struct Case {
        std::string name;
        Transform placement;
        Vec3 point;
        Vec3 normal;
    };
    Transform turned;  // a quarter turn about x: up becomes -y, (x, y, z) -> (x, -z, y)
    turned.rotation = {std::numbers::sqrt2_v<float> / 2.0F, 0.0F, 0.0F, std::numbers::sqrt2_v<float> / 2.0F};
    const std::vector<Case> cases = {
        {"upright", {}, {5, 5, 10}, {0, 0, 1}},
        {"moved", moved({20, 30, 1}), {25, 35, 11}, {0, 0, 1}},
        {"turned", turned, {5, -10, 5}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::uint32_t picked : {2U, 3U}) {
            const std::optional<Plane> plane = Plane::of(model_of(mesh, c.placement), adjacency, picked);
            ASSERT_TRUE(plane.has_value());
            EXPECT_EQ(plane->faces, (std::vector<std::uint32_t>{2, 3}));
            EXPECT_EQ(plane->object, 7U);
            EXPECT_EQ(plane->mesh, mesh);
            expect_near(plane->point, c.point, 1e-5F);
            expect_near(plane->normal, c.normal, 1e-6F);
        }
    }
    // Upright, the normal is exact.
    const std::optional<Plane> plane = Plane::of(model_of(mesh), adjacency, 2);
    ASSERT_TRUE(plane.has_value());
    EXPECT_EQ(plane->normal, (Vec3{0, 0, 1}));
}

TEST(MeasurePlane, SphereGivesTheCapWithinThreeDegrees) {
    // Quad normals step 2 degrees in latitude and longitude: the picked quad's eight
    // neighbours (the diagonal ones 2.83 degrees away) join, the next ring (4 degrees
    // and more) does not.
    const Sphere s = sphere();
    const SharedMesh mesh = share(s.mesh);
    const Adjacency adjacency = Adjacency::of(*mesh);
    // The band from latitude 0 to 2 is band 45; the picked quad spans longitude 2..4.
    const std::uint32_t picked = Sphere::quad(45, 1);
    const std::optional<Plane> plane = Plane::of(model_of(mesh), adjacency, picked + 1);
    ASSERT_TRUE(plane.has_value());
    std::vector<std::uint32_t> want;
    for (const std::uint32_t band : {44U, 45U, 46U}) {
        for (const std::uint32_t segment : {0U, 1U, 2U}) {
            want.push_back(Sphere::quad(band, segment));
            want.push_back(Sphere::quad(band, segment) + 1);
        }
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(plane->faces, want);
    // The normal is near the picked quad's own, at latitude 1 and longitude 3.
    constexpr double deg = std::numbers::pi / 180.0;
    const Vec3 centre{static_cast<float>(std::cos(1 * deg) * std::cos(3 * deg)),
                      static_cast<float>(std::cos(1 * deg) * std::sin(3 * deg)),
                      static_cast<float>(std::sin(1 * deg))};
    EXPECT_GT(core_geometry::math::dot(plane->normal, centre), std::cos(0.1 * deg));
    EXPECT_NEAR(core_geometry::math::length(plane->normal), 1.0F, 1e-6F);
    // The point lies just inside the sphere, under the quad's centre.
    expect_near(plane->point, centre * 10.0F, 0.05F);
}

TEST(MeasurePlane, FacesWithoutAreaOrTooSmallGiveNoPlane) {
    Mesh m = sheet();
    m.positions.push_back({20, 20, 0});
    m.positions.push_back({20, 20 + 1e-4F, 0});
    m.positions.push_back({20 + 1e-4F, 20, 0});
    m.positions.push_back({5, 5, 0});
    m.triangles.push_back({0, 2, 2});  // 2: a repeated corner
    m.triangles.push_back({0, 7, 2});  // 3: three corners on the diagonal
    m.triangles.push_back({4, 6, 5});  // 4: doubled area 1e-8, below the float epsilon
    m.triangles.push_back({0, 1, 9});  // 5: a corner past the positions
    const SharedMesh mesh = share(m);
    const Adjacency adjacency = Adjacency::of(*mesh);
    for (const std::uint32_t face : {2U, 3U, 4U, 5U, 6U, 1000U}) {
        SCOPED_TRACE(face);
        EXPECT_FALSE(Plane::of(model_of(mesh), adjacency, face).has_value());
    }
    // The sheet itself still makes a plane, without the flat degenerate faces.
    const std::optional<Plane> plane = Plane::of(model_of(mesh), adjacency, 0);
    ASSERT_TRUE(plane.has_value());
    EXPECT_EQ(plane->faces, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_FALSE(Plane::of(model_of(nullptr), adjacency, 0).has_value());
}

// ---- Snapping.

TEST(MeasureCaught, CubeCornerAndEdgeNearAHit) {
    // A hit on the top 0.1 from the corner (0, 0, 10): the edge y = 0 is 0.06 away,
    // x = 0 0.08; the top's diagonal through the corner is 0.014 away but no feature.
    const SharedMesh mesh = share(cube());
    const Adjacency adjacency = Adjacency::of(*mesh);
    const Vec3 offset{20, 30, 1};
    const Placed placed = Placed::of(model_of(mesh, moved(offset)));
    const Vec3 hit = Vec3{0.08F, 0.06F, 10.0F} + offset;
    struct Case {
        std::string name;
        float radius;
        bool edges;
        std::optional<Caught> want;
    };
    const std::vector<Case> cases = {
        {"corner", 0.5F, false, Caught{Vec3{0, 0, 10} + offset, measure::CAUGHT_CORNER}},
        {"edge", 0.5F, true, Caught{Vec3{0.08F, 0, 10} + offset, measure::CAUGHT_EDGE}},
        {"corner out of reach", 0.09F, false, std::nullopt},
        {"edge out of reach", 0.05F, true, std::nullopt},
        {"corner just within reach", 0.1001F, false, Caught{Vec3{0, 0, 10} + offset, measure::CAUGHT_CORNER}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::uint32_t face : {2U, 5U}) {  // picked on the top, or on the front under it
            const std::optional<Caught> got = placed.caught(adjacency, face, hit, c.radius, c.edges);
            ASSERT_EQ(got.has_value(), c.want.has_value());
            if (!got) continue;
            EXPECT_EQ(got->kind, c.want->kind);
            expect_near(got->point, c.want->point, 1e-5F);
        }
    }
    // The middle of the top is far from every feature.
    EXPECT_FALSE(placed.caught(adjacency, 3, Vec3{5, 5, 10} + offset, 0.5F, true).has_value());
    EXPECT_FALSE(placed.caught(adjacency, 3, Vec3{5, 5, 10} + offset, 0.5F, false).has_value());
}

TEST(MeasureCaught, CylinderSidesAreSmoothOnlyTheRimsCount) {
    // A hit on the side seam at angle 0, 12 high, with a reach over the whole model:
    // a side edge would be caught where the hit is; the top rim 8 away is.
    const SharedMesh mesh = share(cylinder());
    const Adjacency adjacency = Adjacency::of(*mesh);
    const Placed placed = Placed::of(model_of(mesh));
    for (const bool edges : {false, true}) {
        SCOPED_TRACE(edges);
        for (const std::uint32_t face : {1U, 70U}) {  // the faces on either side of the seam
            const std::optional<Caught> got = placed.caught(adjacency, face, Vec3{10, 0, 12}, 100.0F, edges);
            ASSERT_TRUE(got.has_value());
            expect_near(got->point, Vec3{10, 0, 20}, 1e-4F);
            EXPECT_EQ(got->kind, edges ? measure::CAUGHT_EDGE : measure::CAUGHT_CORNER);
        }
    }
    // Within reach of nothing but side edges: nothing.
    EXPECT_FALSE(placed.caught(adjacency, 0, Vec3{10, 0, 12}, 5.0F, true).has_value());
}

TEST(MeasureCaught, OpenSidesAndFacesWithoutAreaAreFeatures) {
    const Vec3 hit{3, 4, 0};
    {
        const SharedMesh mesh = share(sheet());
        const Adjacency adjacency = Adjacency::of(*mesh);
        const Placed placed = Placed::of(model_of(mesh));
        const std::optional<Caught> edge = placed.caught(adjacency, 1, hit, 100.0F, true);
        ASSERT_TRUE(edge.has_value());
        expect_near(edge->point, Vec3{0, 4, 0}, 1e-5F);
        const std::optional<Caught> corner = placed.caught(adjacency, 1, hit, 100.0F, false);
        ASSERT_TRUE(corner.has_value());
        EXPECT_EQ(corner->point, (Vec3{0, 0, 0}));
    }
    {
        // A face without area along the diagonal makes the diagonal a feature.
        Mesh m = sheet();
        m.triangles.push_back({0, 2, 2});
        const SharedMesh mesh = share(m);
        const Adjacency adjacency = Adjacency::of(*mesh);
        const std::optional<Caught> edge = Placed::of(model_of(mesh)).caught(adjacency, 1, hit, 100.0F, true);
        ASSERT_TRUE(edge.has_value());
        expect_near(edge->point, Vec3{3.5F, 3.5F, 0}, 1e-5F);
    }
}

TEST(MeasureCaught, CollectsAtMostTwentyThousandFaces) {
    // The ribbon's far end lies 0.1 above the hit, its near end 0.25 beside it; the
    // far end's side belongs to the last face, so it counts only when every face of
    // the ribbon is collected.
    const Vec3 hit{0.25F, 0.0F, 0.0F};
    struct Case {
        std::uint32_t n;
        std::size_t faces;
        Vec3 want;
    };
    for (const Case& c : {Case{4999, 20'000, {0.25F, 0, 0.1F}}, Case{5000, 20'004, {0, 0, 0}}}) {
        SCOPED_TRACE(c.n);
        const SharedMesh mesh = share(ribbon(c.n));
        ASSERT_EQ(mesh->triangles.size(), c.faces);
        const Adjacency adjacency = Adjacency::of(*mesh);
        const std::optional<Caught> got = Placed::of(model_of(mesh)).caught(adjacency, 0, hit, 1e6F, true);
        ASSERT_TRUE(got.has_value());
        expect_near(got->point, c.want, 1e-6F);
    }
}

TEST(MeasureCaught, RefusesWhatItCannotRead) {
    const SharedMesh mesh = share(cube());
    const Adjacency adjacency = Adjacency::of(*mesh);
    const Placed placed = Placed::of(model_of(mesh));
    EXPECT_FALSE(placed.caught(adjacency, 12, Vec3{0, 0, 10}, 1.0F, false).has_value());
    EXPECT_FALSE(placed.caught(adjacency, 2, Vec3{0, 0, 10}, std::nanf(""), false).has_value());
    EXPECT_FALSE(placed.caught(adjacency, 2, Vec3{std::nanf(""), 0, 10}, 1.0F, false).has_value());
    EXPECT_FALSE(Placed{}.caught(adjacency, 2, Vec3{0, 0, 10}, 1.0F, false).has_value());
}

// ---- The tool's state.

TEST(MeasureTool, StartsEdgeSnappingWithNothingCaught) {
    const Measure m;
    EXPECT_EQ(m.snap, measure::SNAP_EDGE);
    EXPECT_EQ(m.snap, 1);
    EXPECT_EQ(m.last_snap, 255);
    EXPECT_FALSE(m.planes);
    EXPECT_FALSE(m.show_deltas);
    EXPECT_FALSE(m.has_pick());
}

TEST(MeasureTool, PicksFillFirstThenSecondThenStartOver) {
    Measure m;
    m.take_point({1, 0, 0}, measure::CAUGHT_CORNER);
    EXPECT_TRUE(m.has_pick());
    m.take_point({2, 0, 0}, measure::CAUGHT_SURFACE);
    EXPECT_EQ(m.first_point, (Vec3{1, 0, 0}));
    EXPECT_EQ(m.second_point, (Vec3{2, 0, 0}));
    EXPECT_EQ(m.last_snap, measure::CAUGHT_SURFACE);
    m.take_point({3, 0, 0}, measure::CAUGHT_EDGE);
    EXPECT_EQ(m.first_point, (Vec3{3, 0, 0}));
    EXPECT_FALSE(m.second_point.has_value());
    EXPECT_EQ(m.last_snap, measure::CAUGHT_EDGE);

    Plane a;
    a.object = 1;
    Plane b;
    b.object = 2;
    Plane c;
    c.object = 3;
    m.take_plane(a);
    m.take_plane(b);
    ASSERT_TRUE(m.first_plane && m.second_plane);
    EXPECT_EQ(m.first_plane->object, 1U);
    EXPECT_EQ(m.second_plane->object, 2U);
    m.take_plane(c);
    EXPECT_EQ(m.first_plane->object, 3U);
    EXPECT_FALSE(m.second_plane.has_value());
}

TEST(MeasureTool, ClearKeepsTheMode) {
    Measure m;
    m.planes = true;
    m.show_deltas = true;
    m.snap = measure::SNAP_CORNER;
    Plane a;
    a.object = 1;
    Plane b;
    b.object = 2;
    m.take_plane(a);
    m.take_plane(b);
    m.take_point({1, 2, 3}, measure::CAUGHT_EDGE);
    ASSERT_TRUE(m.has_pick());
    m.clear();
    EXPECT_FALSE(m.has_pick());
    EXPECT_FALSE(m.first_plane || m.second_plane || m.first_point || m.second_point);
    EXPECT_EQ(m.last_snap, measure::CAUGHT_NONE);
    EXPECT_TRUE(m.planes);
    EXPECT_TRUE(m.show_deltas);
    EXPECT_EQ(m.snap, measure::SNAP_CORNER);
    // The next click after Esc starts a new first plane.
    Plane c;
    c.object = 3;
    m.take_plane(c);
    ASSERT_TRUE(m.first_plane.has_value());
    EXPECT_EQ(m.first_plane->object, 3U);
    EXPECT_FALSE(m.second_plane.has_value());
}

TEST(MeasureTool, AdjacencyIsKeptForTheSameMeshOnly) {
    Measure m;
    const SharedMesh mesh = share(cube());
    const SharedMesh same = mesh;
    const SharedMesh equal = share(cube());
    const measure::SharedAdjacency first = m.adjacency_for(mesh);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, Adjacency::of(*mesh));
    EXPECT_EQ(m.adjacency_for(same), first);  // a copy of the same pointer: reused
    const measure::SharedAdjacency other = m.adjacency_for(equal);
    EXPECT_NE(other, first);  // equal contents, another mesh: built again
    EXPECT_EQ(*other, *first);
    EXPECT_NE(m.adjacency_for(mesh), first);  // only the last mesh is kept
    EXPECT_EQ(m.adjacency_for(nullptr), nullptr);
    m.clear();
    EXPECT_NE(m.adjacency, nullptr);
}

}  // namespace
