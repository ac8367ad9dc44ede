#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/transform.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/hollow.hpp"
#include "core_volume/model.hpp"
#include "meshes.hpp"

namespace {

using core_geometry::bvh::Bvh;
using core_geometry::math::Mat3;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::transform::Transform;
using core_volume::drain::Channel;
using core_volume::drain::ChannelPick;
using core_volume::drain::DrainHole;
using core_volume::error::VolumeError;
using core_volume::hollow::Blocker;
using core_volume::hollow::HollowParams;
using core_volume::model::DrainSettings;
using core_volume::model::ModelHollow;
using core_volume::model::Shell;
namespace drain = core_volume::drain;
namespace model = core_volume::model;
using volume_test::closed_and_consistent;
using volume_test::signed_volume;

// Compares unequal even to itself, so a test that feeds it in can't check that field with `==`.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The cube [0, 10]^3, 12 triangles wound outward.
Mesh cube() {
    Mesh m;
    // The corners run round the bottom face and then round the top, so vertex i + 4 lies straight
    // above vertex i. This is not the bit order that `volume_test::box` uses, so triangle lists
    // can't be swapped between the two.
    m.positions = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {0, 10, 10}};
    m.triangles = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                   {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    return m;
}

// A model point p lands at s * p + offset, with no turn. For example, `scaled(2, {10, 20, 0})`
// takes (2, 1, 3) to (14, 22, 6), and a length of 4 on the plate is 2 in the model.
Transform scaled(float s, Vec3 offset = {}) {
    Transform t;
    t.scale = {s, s, s};
    t.translation = offset;
    return t;
}

// A quarter turn about z.
Quat quarter_turn() {
    // A quaternion holds the sine and cosine of half the angle. For 90 degrees both are sqrt(0.5),
    // placed here in z and w, and the turn takes (x, y) to (-y, x).
    const float h = std::sqrt(0.5F);
    return Quat{0.0F, 0.0F, h, h};
}

HollowParams settings() {
    HollowParams p;
    // 1.5 GiB, that is 1.5 * 2^30 bytes.
    p.budget_bytes = 1'610'612'736;
    p.thickness_mm = 2.0F;
    p.precision = 0.5F;
    return p;
}

// A shell built from `hollow` under `settings` at the given unturned matrix.
Shell shell_of(const ModelHollow& hollow, const HollowParams& s, const Mat3& unturned = Mat3::identity(),
               float voxel_mm = 0.1F) {
    Shell shell;
    // The recorded request includes the blockers and channel sleeves that `hollow` holds now.
    // Anything added to it later makes its next request differ from this one, which is what
    // `rebuild` and `is_stale` are tested on.
    shell.params = hollow.asking(s, unturned);
    // The mesh is only the plain cube, not a hollowed one. The tests using this shell depend on
    // its parameters, voxel size and matrix.
    shell.mesh = std::make_shared<const Mesh>(cube());
    shell.voxel_mm = voxel_mm;
    shell.unturned = unturned;
    return shell;
}

// Taper is fixed at 1. The sizes are model millimetres and the axis points into the material, but
// it need not have unit length.
DrainHole hole(Vec3 at, Vec3 axis, float diameter, float depth, float lift = 0.0F) {
    return DrainHole{at, axis, diameter, depth, 1.0F, lift};
}

void expect_near(Vec3 a, Vec3 b, float tol = 1e-5F) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// ---- Marker ball ----

TEST(ModelBall, ClosedOutwardSphereOfEightySixVertices) {
    const Vec3 centre{1.0F, -2.0F, 3.0F};
    const float r = 1.5F;
    const Mesh m = model::ball(centre, r);
    // Two poles and seven rings of twelve: 2 + 7 * 12 = 86. The caps take 2 * 12 triangles and the
    // six bands between rings 6 * 24, which makes 168.
    ASSERT_EQ(m.positions.size(), 86U);
    ASSERT_EQ(m.triangles.size(), 168U);
    EXPECT_TRUE(closed_and_consistent(m));

    // Outward: positive volume, below the sphere's and above the inscribed
    // octahedron-like hull's share.
    const double volume = signed_volume(m);
    // A mesh with its vertices on the sphere lies inside it, so its volume must fall short of the
    // sphere's. With r = 1.5 the sphere holds about 14.14, and the ball must hold more than about
    // 12.72. Inward winding would give a negative volume.
    const double sphere = 4.0 / 3.0 * std::numbers::pi * r * r * r;
    EXPECT_GT(volume, 0.9 * sphere);
    EXPECT_LT(volume, sphere);

    for (const Vec3& p : m.positions) EXPECT_NEAR(core_geometry::math::length(p - centre), r, 1e-5F);
    expect_near(m.positions[0], centre + Vec3{0, 0, r});
    expect_near(m.positions[85], centre - Vec3{0, 0, r});
    // Eight equal steps from pole to pole are 22.5 degrees each, so this is the first ring. Vertex
    // 0 is the top pole, vertex 85 the bottom one, and ring k (from 0) starts at 1 + 12k.
    const float polar = 22.5F * std::numbers::pi_v<float> / 180.0F;
    expect_near(m.positions[1], centre + Vec3{r * std::sin(polar), 0, r * std::cos(polar)});
    // The middle ring (polar 90 degrees), vertex 3 at azimuth 90 degrees.
    expect_near(m.positions[1 + 3 * 12 + 3], centre + Vec3{0, r, 0});
}

TEST(ModelBall, AppendRaisesIndices) {
    Mesh all = model::ball({}, 1.0F);
    model::append(all, model::ball({5, 0, 0}, 1.0F));
    ASSERT_EQ(all.positions.size(), 172U);
    ASSERT_EQ(all.triangles.size(), 336U);
    // The second ball's first triangle {0, 1, 2} is raised by the 86 vertices already there.
    // Without the shift both balls would use the first one's vertices, and the closedness check
    // below would count their directed edges twice.
    EXPECT_EQ(all.triangles[168], (core_geometry::mesh::Triangle{86, 87, 88}));
    EXPECT_TRUE(closed_and_consistent(all));
}

// ---- Markers ----

TEST(ModelMarkers, OneBallPerBlockerThenPerPick) {
    struct Case {
        std::string name;
        int blockers;
        int picks;
        std::size_t vertices;  // 0: no markers
    };
    const std::vector<Case> cases = {
        {"nothing", 0, 0, 0},
        {"one blocker", 1, 0, 86},
        {"one blocker and two picks", 1, 2, 258},
        {"two picks", 0, 2, 172},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHollow h;
        // No `remesh_markers` call follows, because adding a blocker or a pick has to refresh the
        // markers itself.
        for (int i = 0; i < c.blockers; ++i) ASSERT_TRUE(h.add_blocker({1, 2, 3}, Transform{}, 4.0F));
        for (int i = 0; i < c.picks; ++i) {
            ASSERT_TRUE(h.add_channel_point({static_cast<float>(i), 0, 10}, {0, 0, 1}, Transform{}));
        }
        if (c.vertices == 0) {
            // With nothing to show the pointer is null rather than pointing to an empty mesh, so
            // whoever draws the markers must test it.
            EXPECT_EQ(h.markers, nullptr);
            continue;
        }
        ASSERT_NE(h.markers, nullptr);
        EXPECT_EQ(h.markers->positions.size(), c.vertices);
        EXPECT_EQ(h.markers->triangles.size(), c.vertices / 86 * 168);
    }

    // The blocker's ball has the blocker's radius, a pick's ball radius 0.6.
    ModelHollow h;
    h.add_blocker({1, 2, 3}, Transform{}, 4.0F);
    h.add_channel_point({0, 0, 10}, {0, 0, 1}, Transform{});
    ASSERT_NE(h.markers, nullptr);
    // Vertex 0 of a ball is its top pole, so its z gives away the radius: 3 + 4 = 7 for the
    // blocker. The pick's ball starts at vertex 86, since blockers come first, and tops out at 10
    // + 0.6.
    expect_near(h.markers->positions[0], {1, 2, 7});
    expect_near(h.markers->positions[86], {0, 0, 10.6F});

    // Clearing the blockers and re-deriving drops the blocker's ball; the old mesh
    // stays as it was for whoever still holds it.
    const model::SharedMesh before = h.markers;
    // Editing the list directly leaves `markers` untouched until `remesh_markers` runs. That call
    // must publish a new mesh and not change the shared one, which `before` still holds with both
    // balls.
    h.blockers.clear();
    h.remesh_markers();
    ASSERT_NE(h.markers, nullptr);
    EXPECT_EQ(h.markers->positions.size(), 86U);
    EXPECT_EQ(before->positions.size(), 172U);
}

// ---- Picks on a placed model ----

TEST(ModelPicks, ScaledModelDividesPlateSizes) {
    const Transform placement = scaled(2.0F, {10, 20, 0});

    const std::optional<Blocker> b = ModelHollow::blocker_at({14, 22, 6}, placement, 4.0F);
    ASSERT_TRUE(b.has_value());
    // (14, 22, 6) less the offset (10, 20, 0) is (4, 2, 6), halved to (2, 1, 3). A single click
    // gives equal ends, so the blocker is a ball, and its plate radius 4 becomes 2.
    expect_near(b->from, {2, 1, 3});
    EXPECT_EQ(b->from, b->to);
    EXPECT_FLOAT_EQ(b->radius_mm, 2.0F);

    // A pocket at (3, 6, 2) of the cube drains through the bottom face at (3, 6, 0).
    const Mesh m = cube();
    const Bvh bvh = Bvh::build(m);
    ModelHollow h;
    // The pocket is given in model space, unlike the clicks, while the diameter is a plate size
    // and is halved from 3 to 1.5. The bottom is the nearest face, 2 away, against 3 for x = 0 and
    // 4 for y = 10. Taper is a ratio and stays unscaled.
    ASSERT_TRUE(h.drill_into(m, bvh, {3, 6, 2}, placement, 3.0F, 0.5F));
    ASSERT_EQ(h.drains.size(), 1U);
    const DrainHole& d = h.drains[0];
    EXPECT_FLOAT_EQ(d.diameter_mm, 1.5F);
    expect_near(d.at, {3, 6, 0});
    expect_near(d.axis / core_geometry::math::length(d.axis), {0, 0, 1});
    EXPECT_FLOAT_EQ(d.depth_mm, 1.5F + 2.0F);  // to the pocket and one diameter beyond
    EXPECT_FLOAT_EQ(d.taper, 0.5F);
    EXPECT_FLOAT_EQ(d.lift_mm, 0.0F);
    ASSERT_NE(h.bodies, nullptr);
    EXPECT_EQ(h.bodies->positions.size(), 8U * drain::TUBE_VERTICES);

    // No surface to drill from: nothing changes.
    ModelHollow empty;
    EXPECT_FALSE(empty.drill_into(Mesh{}, Bvh::build(Mesh{}), {3, 6, 2}, placement, 3.0F, 1.0F));
    EXPECT_TRUE(empty.drains.empty());
    EXPECT_EQ(empty.bodies, nullptr);
}

TEST(ModelPicks, DrainAtTakesTheClickIntoModelSpace) {
    // Turned a quarter about z, scaled by 2, moved: the cube's top face at model
    // (4, 3, 10) is at world R(8, 6, 20) + t = (-6, 8, 20) + t.
    Transform placement = scaled(2.0F, {100, 0, 5});
    // The rotation acts after the scale and before the move, so the way back is to subtract the
    // translation, unturn, and then divide by the scale.
    placement.rotation = quarter_turn();
    const Vec3 world_hit = Vec3{-6, 8, 20} + Vec3{100, 0, 5};
    const Mesh m = cube();
    const Bvh bvh = Bvh::build(m);

    const DrainSettings drill{4.0F, 6.0F, 0.75F};
    const std::optional<DrainHole> d = ModelHollow::drain_at(m, bvh, world_hit, {0, 0, 1}, drill, placement);
    ASSERT_TRUE(d.has_value());
    expect_near(d->at, {4, 3, 10}, 1e-4F);
    // The clicked normal points out of the surface and the hole's axis goes the other way, into
    // the material. Diameter 4 and depth 6 are both halved by the scale.
    expect_near(d->axis, {0, 0, -1});
    EXPECT_FLOAT_EQ(d->diameter_mm, 2.0F);
    EXPECT_FLOAT_EQ(d->depth_mm, 3.0F);
    EXPECT_FLOAT_EQ(d->taper, 0.75F);
    EXPECT_FLOAT_EQ(d->lift_mm, 0.0F);

    // A side face: the world normal (0, 1, 0) is the model's +x face turned, and
    // model (10, 5, 5) is at world R(20, 10, 10) + t.
    const std::optional<DrainHole> side =
        ModelHollow::drain_at(m, bvh, Vec3{-10, 20, 10} + Vec3{100, 0, 5}, {0, 1, 0}, drill, placement);
    ASSERT_TRUE(side.has_value());
    expect_near(side->at, {10, 5, 5}, 1e-4F);
    expect_near(side->axis, {-1, 0, 0});

    // A zero normal gives no direction to drill in, so there is no hole.
    EXPECT_FALSE(ModelHollow::drain_at(m, bvh, world_hit, {0, 0, 0}, drill, placement).has_value());

    ModelHollow h;
    ASSERT_TRUE(h.add_drain(m, bvh, world_hit, {0, 0, 1}, drill, placement));
    ASSERT_EQ(h.drains.size(), 1U);
    EXPECT_EQ(h.drains[0], *d);
    // Nothing is built yet, so piercing has no wall to reach through and the copy equals the holes
    // as placed.
    EXPECT_EQ(h.pierced, h.drains);
    ASSERT_NE(h.bodies, nullptr);
    EXPECT_FALSE(h.add_drain(m, bvh, world_hit, {0, 0, 0}, drill, placement));
    EXPECT_EQ(h.drains.size(), 1U);
}

TEST(ModelPicks, ChannelPickNormalGoesBackAsASurfaceNormal) {
    // Stretched by 2 along y: the model plane x + y = c becomes x + y / 2 = c, whose
    // normal (1, 0.5, 0) must come back as (1, 1, 0) / sqrt 2.
    Transform placement;
    placement.scale = {1, 2, 1};
    placement.translation = {0, 0, 7};
    // The point is divided by the scale but the normal is multiplied by it: (3, 4, 9) less (0, 0,
    // 7) gives (3, 4 / 2, 2), and (1, 0.5, 0) gives (1, 0.5 * 2, 0) before normalising. Dividing
    // the normal too would tilt it to (1, 0.25, 0).
    const std::optional<ChannelPick> p = ModelHollow::channel_point_at({3, 4, 9}, {1, 0.5F, 0}, placement);
    ASSERT_TRUE(p.has_value());
    expect_near(p->point, {3, 2, 2});
    const float h = std::sqrt(0.5F);
    expect_near(p->normal, {h, h, 0});

    // A normal without direction still gives the pick, with a zero normal.
    const std::optional<ChannelPick> flat = ModelHollow::channel_point_at({3, 4, 9}, {0, 0, 0}, placement);
    ASSERT_TRUE(flat.has_value());
    // The pick is still recorded, but `finish_channel` does not count it as usable.
    EXPECT_EQ(flat->normal, (Vec3{0, 0, 0}));
}

TEST(ModelPicks, SingularPlacementChangesNothing) {
    Transform flat;
    // A zero scale squashes the model flat, so a world point has no single model point to go back
    // to.
    flat.scale = {1, 1, 0};
    Transform nan;
    nan.translation = {NaN, 0, 0};
    const Mesh m = cube();
    const Bvh bvh = Bvh::build(m);

    for (const Transform& placement : {flat, nan}) {
        ModelHollow h;
        // The starting items are placed with the identity, so the removals below aim at points
        // that lie inside a blocker and a hole. A refusal there is due to the placement and not to
        // a missed click.
        h.add_blocker({1, 1, 1}, Transform{}, 2.0F);
        h.drains.push_back(hole({5, 5, 10}, {0, 0, -1}, 2.0F, 3.0F));
        h.add_channel_point({1, 1, 10}, {0, 0, 1}, Transform{});
        h.recut();
        // The copy shares the mesh pointers, so the pointer comparisons at the end also catch a
        // needless rebuild that yields an equal mesh.
        const ModelHollow before = h;

        EXPECT_FALSE(ModelHollow::blocker_at({1, 1, 1}, placement, 2.0F).has_value());
        EXPECT_FALSE(ModelHollow::channel_point_at({1, 1, 1}, {0, 0, 1}, placement).has_value());
        EXPECT_FALSE(h.add_blocker({1, 1, 1}, placement, 2.0F));
        EXPECT_FALSE(h.remove_blocker({1, 1, 1}, placement));
        EXPECT_FALSE(h.add_drain(m, bvh, {5, 5, 10}, {0, 0, 1}, {2, 3, 1}, placement));
        EXPECT_FALSE(h.remove_drain({5, 5, 9}, placement));
        EXPECT_FALSE(h.add_channel_point({2, 2, 10}, {0, 0, 1}, placement));

        EXPECT_EQ(h.blockers, before.blockers);
        EXPECT_EQ(h.drains, before.drains);
        EXPECT_EQ(h.drawing, before.drawing);
        EXPECT_EQ(h.markers, before.markers);  // the very same shared mesh
        EXPECT_EQ(h.bodies, before.bodies);
    }
}

// ---- Removing ----

TEST(ModelRemove, DrainWithANonUnitAxis) {
    // Opens at (5, 5, 10) going down (axis five long), radius 1, depth 3.
    const DrainHole d = hole({5, 5, 10}, {0, 0, -5}, 2.0F, 3.0F);
    const Transform moved = scaled(1.0F, {0, 0, 100});
    struct Case {
        std::string name;
        Vec3 model_point;
        bool removed;
    };
    // The two ends differ. Outside the opening a click within one radius still counts, so z = 11
    // hits, while the bottom is cut off at the depth, so z = 7 hits and 6.9 misses. Limits
    // themselves count as hits.
    const std::vector<Case> cases = {
        {"on the axis, halfway", {5, 5, 8.5F}, true},
        {"at the rim", {6, 5, 9}, true},
        {"one radius outside the opening", {5, 5, 11}, true},
        {"at the full depth", {5, 5, 7}, true},
        {"past the depth", {5, 5, 6.9F}, false},
        {"further out than a radius", {5, 5, 11.1F}, false},
        {"beside the hole", {6.1F, 5, 9}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHollow h;
        // The hole that must survive comes first in the list, so removing simply the first entry
        // would fail.
        h.drains = {hole({0, 0, 0}, {1, 0, 0}, 1.0F, 1.0F), d};
        h.recut();
        EXPECT_EQ(h.remove_drain(c.model_point + Vec3{0, 0, 100}, moved), c.removed);
        ASSERT_EQ(h.drains.size(), c.removed ? 1U : 2U);
        EXPECT_EQ(h.drains[0], hole({0, 0, 0}, {1, 0, 0}, 1.0F, 1.0F));
        EXPECT_EQ(h.pierced, h.drains);
        ASSERT_NE(h.bodies, nullptr);
        // The bodies must follow the removal without a further `recut` here, with one tube's share
        // of vertices for each remaining hole.
        EXPECT_EQ(h.bodies->positions.size(), h.drains.size() * 8 * drain::TUBE_VERTICES);
    }
}

TEST(ModelRemove, BlockerCapsuleSurfaceCounts) {
    struct Case {
        std::string name;
        Vec3 point;
        bool removed;
    };
    // Capsule from (0, 0, 0) to (4, 0, 0), radius 1 (points in model space, the
    // placement a plain move).
    const std::vector<Case> cases = {
        {"on the side surface", {2, 1, 0}, true},
        {"on the end cap", {5, 0, 0}, true},
        {"on the axis", {3, 0, 0}, true},
        {"just outside the side", {2, 1.01F, 0}, false},
        {"just past the cap", {-1.01F, 0, 0}, false},
    };
    const Transform moved = scaled(1.0F, {-3, 0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHollow h;
        // Two identical blockers both contain the point, which shows that one click takes away one
        // entry and not all matches.
        h.blockers = {Blocker{{0, 0, 0}, {4, 0, 0}, 1.0F}, Blocker{{0, 0, 0}, {4, 0, 0}, 1.0F}};
        h.remesh_markers();
        // The placement moves the model by -3 along x, so the same shift turns the model point
        // into the world click.
        EXPECT_EQ(h.remove_blocker(c.point + Vec3{-3, 0, 0}, moved), c.removed);
        // Only the first match goes.
        EXPECT_EQ(h.blockers.size(), c.removed ? 1U : 2U);
        ASSERT_NE(h.markers, nullptr);
        // A blocker with separate ends is still marked by one ball of 86 vertices.
        EXPECT_EQ(h.markers->positions.size(), h.blockers.size() * 86);
    }

    // A ball blocker (equal ends).
    ModelHollow h;
    h.blockers = {Blocker{{1, 1, 1}, {1, 1, 1}, 0.5F}};
    EXPECT_TRUE(h.remove_blocker({1, 1, 1.5F}, Transform{}));
    EXPECT_TRUE(h.blockers.empty());
    // The last blocker is gone and no picks are pending, so the pointer is null again.
    EXPECT_EQ(h.markers, nullptr);
}

// ---- Channels ----

TEST(ModelChannels, FinishNeedsTwoUsablePicks) {
    ModelHollow h;
    h.add_channel_point({1, 1, 10}, {0, 0, 1}, Transform{});
    h.add_channel_point({2, 1, 10}, {0, 0, 0}, Transform{});  // no direction: not usable
    // One usable pick can't make a channel. The failed finish still discards the pending picks and
    // their markers, so the user starts afresh.
    EXPECT_FALSE(h.finish_channel(Transform{}, 2.0F));
    EXPECT_TRUE(h.drawing.empty());
    EXPECT_TRUE(h.channels.empty());
    EXPECT_EQ(h.markers, nullptr);
    EXPECT_EQ(h.bodies, nullptr);

    // Two picks on a model scaled by 2: diameter 4 becomes 2, the picks lowered by
    // one radius plus 0.05.
    const Transform placement = scaled(2.0F);
    h.add_channel_point({2, 2, 20}, {0, 0, 1}, placement);
    h.add_channel_point({8, 2, 20}, {0, 0, 1}, placement);
    ASSERT_NE(h.markers, nullptr);
    EXPECT_TRUE(h.finish_channel(placement, 4.0F));
    EXPECT_TRUE(h.drawing.empty());
    EXPECT_EQ(h.markers, nullptr);
    ASSERT_EQ(h.channels.size(), 1U);
    EXPECT_FLOAT_EQ(h.channels[0].diameter_mm, 2.0F);
    // Two picks become four points, with the lowered first pick at index 1. It was stored at (1,
    // 1, 10), and the model radius of 1 plus 0.05 takes it down along its normal to z = 8.95.
    ASSERT_EQ(h.channels[0].points.size(), 4U);
    expect_near(h.channels[0].points[1], {1, 1, 10 - 1.05F});
    ASSERT_NE(h.bodies, nullptr);
    // Four points are joined by three tubes, with a ball at each point.
    EXPECT_EQ(h.bodies->positions.size(), 8U * (3 * drain::TUBE_VERTICES + 4 * drain::BALL_VERTICES));

    h.add_channel_point({2, 2, 20}, {0, 0, 1}, placement);
    // Clearing drops the unfinished picks along with the finished channels, which is why the
    // markers vanish too.
    h.clear_channels();
    EXPECT_TRUE(h.channels.empty());
    EXPECT_TRUE(h.drawing.empty());
    EXPECT_EQ(h.bodies, nullptr);
    EXPECT_EQ(h.markers, nullptr);
}

// ---- Piercing ----

TEST(ModelPierce, DepthReachesThroughTheBuiltWall) {
    struct Case {
        std::string name;
        bool built;
        Mat3 unturned;
        DrainHole in;
        float depth;
    };
    const Mat3 one = Mat3::identity();
    // The needed depth is the lift plus the wall and two voxels, both divided by the smallest
    // scale: 0.5 + 2 + 0.2 = 2.7 at full size and 0.5 + (2 + 0.2) / 0.5 = 4.9 at half size. The
    // larger of this and the hole's own depth is kept, so 5 stays 5. A lift that is not a number
    // leaves the depth as it was.
    const std::vector<Case> cases = {
        {"nothing built", false, one, hole({}, {0, 0, 1}, 2, 1, 0.5F), 1.0F},
        {"shallow hole deepened", true, one, hole({}, {0, 0, 1}, 2, 1, 0.5F), 2.7F},
        {"deep hole kept", true, one, hole({}, {0, 0, 1}, 2, 5, 0.5F), 5.0F},
        {"lift not a number", true, one, hole({}, {0, 0, 1}, 2, 1, NaN), 1.0F},
        // Half size: the 2 mm wall and 0.1 mm voxel are 4.4 model mm.
        {"model at half size", true, Mat3::diagonal({0.5F, 0.5F, 0.5F}), hole({}, {0, 0, 1}, 2, 1, 0.5F), 4.9F},
        {"stretched model, smallest scale", true, Mat3::diagonal({2, 0.5F, 1}), hole({}, {0, 0, 1}, 2, 1, 0.5F),
         4.9F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHollow h;
        if (c.built) h.built = shell_of(h, settings(), c.unturned, 0.1F);
        const std::vector<DrainHole> out = h.pierce(std::vector<DrainHole>{c.in});
        ASSERT_EQ(out.size(), 1U);
        EXPECT_FLOAT_EQ(out[0].depth_mm, c.depth);
        DrainHole rest = out[0];
        rest.depth_mm = c.in.depth_mm;
        // Lift is left out of the comparison because the case with NaN would fail it even when
        // unchanged.
        EXPECT_TRUE(rest.at == c.in.at && rest.axis == c.in.axis && rest.diameter_mm == c.in.diameter_mm &&
                    rest.taper == c.in.taper);
    }

    // `recut` keeps `drains` as placed and pierces its copy.
    ModelHollow h;
    h.drains = {hole({5, 5, 10}, {0, 0, -1}, 2, 1, 0.5F)};
    h.built = shell_of(h, settings());
    h.recut();
    // The placed depth must stay 1, so that a thinner wall or a solid model can later bring the
    // hole back to what the user chose. Only the copy in `pierced` is deepened.
    EXPECT_FLOAT_EQ(h.drains[0].depth_mm, 1.0F);
    ASSERT_EQ(h.pierced.size(), 1U);
    EXPECT_FLOAT_EQ(h.pierced[0].depth_mm, 2.7F);
    // Solid again: no longer pierced.
    h.built.reset();
    h.recut();
    EXPECT_EQ(h.pierced, h.drains);
}

// ---- Drilling failures ----

TEST(ModelRecut, UnusableOpeningLeavesNoBodies) {
    const DrainHole good = hole({5, 5, 10}, {0, 0, -1}, 2, 3);
    const Channel usable{{{0, 0, 5}, {10, 0, 5}}, 1.0F};
    struct Case {
        std::string name;
        std::vector<DrainHole> drains;
        std::vector<Channel> channels;
        VolumeError error;
    };
    // Error indices count from zero within their own list: the second hole is `BadDrain{1}` and
    // the second channel `BadChannel{1}`.
    const std::vector<Case> cases = {
        {"a hole without width among good ones", {good, hole({1, 1, 10}, {0, 0, -1}, 0, 3), good}, {usable},
         VolumeError::BadDrain{1}},
        {"a channel of one point", {good}, {usable, Channel{{{1, 1, 1}}, 1.0F}}, VolumeError::BadChannel{1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHollow h;
        h.drains = c.drains;
        h.channels = c.channels;
        h.built = shell_of(h, settings());
        h.recut();
        // One unusable opening withholds all the bodies, including those of the good ones.
        // `pierced` is still filled, so drilling it again, as below, tells the caller which
        // opening failed.
        EXPECT_EQ(h.bodies, nullptr);
        EXPECT_EQ(h.pierced.size(), c.drains.size());
        const auto drilled = drain::drill(h.pierced, h.channels);
        ASSERT_FALSE(drilled.has_value());
        EXPECT_EQ(drilled.error(), c.error);
    }
}

// ---- Requests ----

TEST(ModelRequest, AskingAddsSleevesOfChannels) {
    ModelHollow h;
    h.blockers = {Blocker{{1, 1, 1}, {1, 1, 1}, 0.5F}};
    h.channels = {Channel{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 2.0F}};
    h.drains = {hole({5, 5, 10}, {0, 0, -1}, 2, 3)};
    HollowParams s = settings();
    s.blockers = {Blocker{{9, 9, 9}, {9, 9, 9}, 9.0F}};  // the settings' own are not used
    s.infill = core_volume::infill::InfillSettings{core_volume::infill::InfillPattern::Grid, 3.0F, 0.2F};

    const HollowParams req = h.asking(s, Mat3::identity());
    // One own blocker, then a sleeve for each of the channel's two segments. A sleeve's radius is
    // the channel's plus the wall, 2 / 2 + 2 = 3, which keeps material around the bore. The drain
    // hole adds nothing.
    ASSERT_EQ(req.blockers.size(), 3U);
    EXPECT_EQ(req.blockers[0], h.blockers[0]);
    EXPECT_EQ(req.blockers[1], (Blocker{{0, 0, 0}, {1, 0, 0}, 3.0F}));
    EXPECT_EQ(req.blockers[2], (Blocker{{1, 0, 0}, {1, 1, 0}, 3.0F}));
    HollowParams rest = req;
    // With the blockers swapped back, one equality covers the remaining fields, so a field added
    // to the parameters later is checked as well.
    rest.blockers = s.blockers;
    EXPECT_EQ(rest, s);

    // At half size the 2 mm wall is 4 model mm around the channel.
    const HollowParams half = h.asking(s, Mat3::diagonal({0.5F, 0.5F, 0.5F}));
    EXPECT_FLOAT_EQ(half.blockers[1].radius_mm, 1.0F + 4.0F);
}

TEST(ModelRequest, RebuildAfterAChannel) {
    ModelHollow h;
    // No shell, so there is nothing to rebuild. After the build below the answer is still empty,
    // because the current request equals the recorded one.
    EXPECT_FALSE(h.rebuild().has_value());
    h.blockers = {Blocker{{1, 1, 1}, {1, 1, 1}, 0.5F}};
    h.built = shell_of(h, settings());
    EXPECT_FALSE(h.rebuild().has_value());

    h.add_channel_point({1, 1, 10}, {0, 0, 1}, Transform{});
    h.add_channel_point({5, 1, 10}, {0, 0, 1}, Transform{});
    h.add_channel_point({5, 5, 10}, {0, 0, 1}, Transform{});
    EXPECT_FALSE(h.rebuild().has_value());  // picks alone change nothing
    ASSERT_TRUE(h.finish_channel(Transform{}, 1.0F));

    const std::optional<HollowParams> req = h.rebuild();
    ASSERT_TRUE(req.has_value());
    // The points are read back from the finished channel because they are not the raw picks, which
    // were lowered below the surface. n points give n - 1 sleeves, each of radius 0.5 + 2.
    const std::vector<Vec3>& pts = h.channels[0].points;
    ASSERT_EQ(req->blockers.size(), 1 + pts.size() - 1);
    EXPECT_EQ(req->blockers[0], h.blockers[0]);
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
        EXPECT_EQ(req->blockers[1 + k], (Blocker{pts[k], pts[k + 1], 0.5F + 2.0F}));
    }
    HollowParams rest = *req;
    rest.blockers = h.built->params.blockers;
    // Apart from the blockers, a rebuild repeats the parameters the shell was built with; it takes
    // no settings from the caller.
    EXPECT_EQ(rest, h.built->params);
}

TEST(ModelRequest, Staleness) {
    using Edit = std::function<void(ModelHollow&, HollowParams&, Transform&)>;
    struct Case {
        std::string name;
        Edit edit;
        bool stale;
    };
    const Mesh m = cube();
    const Bvh bvh = Bvh::build(m);
    // The shell depends on sizes, not on where the model stands, so moving and turning keep it
    // fresh while a scale change of 0.00002 does not. Holes are not part of the request, so adding
    // or removing one keeps it fresh, whereas blockers and channels change it.
    const std::vector<Case> cases = {
        {"right after a build", [](ModelHollow&, HollowParams&, Transform&) {}, false},
        {"moved", [](ModelHollow&, HollowParams&, Transform& t) { t.translation = {40, -3, 2}; }, false},
        {"turned", [](ModelHollow&, HollowParams&, Transform& t) { t.rotation = quarter_turn(); }, false},
        {"scaled by 1.00002", [](ModelHollow&, HollowParams&, Transform& t) { t.scale = {1.00002F, 1, 1}; }, true},
        {"stretched", [](ModelHollow&, HollowParams&, Transform& t) { t = t.stretched({1, 1.5F, 1}); }, true},
        {"wall", [](ModelHollow&, HollowParams& s, Transform&) { s.thickness_mm = 2.5F; }, true},
        {"precision", [](ModelHollow&, HollowParams& s, Transform&) { s.precision = 0.6F; }, true},
        {"mode", [](ModelHollow&, HollowParams& s, Transform&) { s.mode = core_volume::hollow::HollowMode::External; },
         true},
        {"infill",
         [](ModelHollow&, HollowParams& s, Transform&) {
             s.infill = core_volume::infill::InfillSettings{core_volume::infill::InfillPattern::Hive, 4.0F, 0.1F};
         },
         true},
        {"a blocker", [](ModelHollow& h, HollowParams&, Transform&) { h.add_blocker({5, 5, 5}, Transform{}, 1.0F); },
         true},
        {"a channel",
         [](ModelHollow& h, HollowParams&, Transform&) {
             h.add_channel_point({1, 1, 10}, {0, 0, 1}, Transform{});
             h.add_channel_point({5, 1, 10}, {0, 0, 1}, Transform{});
             h.finish_channel(Transform{}, 1.0F);
         },
         true},
        {"a hole added",
         [&m, &bvh](ModelHollow& h, HollowParams&, Transform&) {
             h.add_drain(m, bvh, {5, 5, 10}, {0, 0, 1}, {2, 3, 1}, Transform{});
         },
         false},
        {"a hole removed", [](ModelHollow& h, HollowParams&, Transform&) { h.remove_drain({2, 2, 9}, Transform{}); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHollow h;
        h.drains = {hole({2, 2, 10}, {0, 0, -1}, 2, 3)};
        h.channels = {Channel{{{0, 0, 5}, {10, 0, 5}}, 1.0F}};
        h.blockers = {Blocker{{1, 1, 1}, {1, 1, 1}, 0.5F}};
        HollowParams s = settings();
        Transform placement;
        // Built only after the blockers and channels are set; otherwise the recorded request would
        // lack them and even the unedited case would be stale.
        h.built = shell_of(h, s, placement.unturned());
        h.recut();
        c.edit(h, s, placement);
        EXPECT_EQ(h.is_stale(s, placement), c.stale);
    }

    // Nothing built is never stale; a scaled build at its own scale is not stale.
    ModelHollow h;
    EXPECT_FALSE(h.is_stale(settings(), scaled(3.0F)));
    const Transform big = scaled(2.0F, {1, 2, 3});
    h.channels = {Channel{{{0, 0, 5}, {10, 0, 5}}, 1.0F}};
    h.built = shell_of(h, settings(), big.unturned());
    EXPECT_FALSE(h.is_stale(settings(), big));
    // The recorded sleeve has radius 0.5 + 2 / 2 = 1.5 at scale 2, but the same settings at full
    // size ask for 0.5 + 2 = 2.5.
    EXPECT_TRUE(h.is_stale(settings(), Transform{}));
}

}  // namespace
