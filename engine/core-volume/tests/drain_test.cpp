#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/winding.hpp"
#include "core_volume/drain.hpp"
#include "meshes.hpp"

namespace {

using core_geometry::bvh::Bvh;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_volume::drain::Channel;
using core_volume::drain::ChannelPick;
using core_volume::drain::DrainHole;
using core_volume::error::VolumeError;
namespace drain = core_volume::drain;
using volume_test::closed_and_consistent;
using volume_test::signed_volume;

Mesh box(float s) { return volume_test::cube(s); }

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// The volume of a 24-sided prism of circumradius r and length h.
double prism_volume(double r, double h) { return 0.5 * 24.0 * r * r * std::sin(2.0 * std::numbers::pi / 24.0) * h; }

void expect_near(Vec3 got, Vec3 want, float tolerance = 1e-5F) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

DrainHole straight_hole() {
    DrainHole h;
    h.at = {0, 0, 10};
    h.axis = {0, 0, -3};  // any length
    h.diameter_mm = 2.0F;
    h.depth_mm = 4.0F;
    h.taper = 1.0F;
    h.lift_mm = 0.0F;
    return h;
}

TEST(Tube, LayoutFrameAndWinding) {
    // Along z the frame starts from (1, 0, 0): e1 = z x x = +y; along x from up:
    // e1 = x x z = -y.
    struct Case {
        Vec3 a, b, first;
    };
    for (const Case& c : {Case{{0, 0, 0}, {0, 0, 5}, {0, 2, 0}}, Case{{0, 0, 0}, {5, 0, 0}, {0, -2, 0}}}) {
        const Mesh t = drain::tube(c.a, c.b, 2.0F, 1.0F);
        ASSERT_EQ(t.positions.size(), drain::TUBE_VERTICES);
        ASSERT_EQ(t.triangles.size(), drain::TUBE_TRIANGLES);
        expect_near(t.positions[0], c.first);
        expect_near(t.positions[1], c.b + c.first * 0.5F);  // radius at b is half
        EXPECT_EQ(t.positions[48], c.a);
        EXPECT_EQ(t.positions[49], c.b);
        // The first four triangles in their fixed order, and the last side's wrap to 0.
        EXPECT_EQ(t.triangles[0], (core_geometry::mesh::Triangle{0, 2, 3}));
        EXPECT_EQ(t.triangles[1], (core_geometry::mesh::Triangle{0, 3, 1}));
        EXPECT_EQ(t.triangles[2], (core_geometry::mesh::Triangle{48, 2, 0}));
        EXPECT_EQ(t.triangles[3], (core_geometry::mesh::Triangle{49, 1, 3}));
        EXPECT_EQ(t.triangles[92], (core_geometry::mesh::Triangle{46, 0, 1}));
        EXPECT_TRUE(closed_and_consistent(t));
        // Outward: a frustum of radii 2 and 1 over length 5.
        const double frustum = prism_volume(1.0, 5.0) * (4.0 + 2.0 + 1.0) / 3.0;
        EXPECT_NEAR(signed_volume(t), frustum, frustum * 1e-5);
    }
    // No direction: every vertex collapses onto the ends, nothing fails.
    const Mesh flat = drain::tube({1, 1, 1}, {1, 1, 1}, 2.0F, 2.0F);
    EXPECT_EQ(flat.positions.size(), drain::TUBE_VERTICES);
    for (const Vec3& p : flat.positions) EXPECT_EQ(p, (Vec3{1, 1, 1}));
}

TEST(Drill, OneHoleIsEightInwardPrisms) {
    const DrainHole hole = straight_hole();
    const auto bodies = drain::drill(std::span(&hole, 1), {});
    ASSERT_TRUE(bodies.has_value());
    EXPECT_EQ(bodies->positions.size(), 400U);
    EXPECT_EQ(bodies->triangles.size(), 768U);
    // Lift 0 still starts 0.05 mm outside `at`, against the axis; the inner end is
    // `depth` inside along the normalised axis.
    expect_near(bodies->positions[48], {0, 0, 10.05F});
    expect_near(bodies->positions[49], {0, 0, 6.0F});
    // Each copy points at its own positions.
    for (std::size_t copy = 0; copy < 8; ++copy) {
        for (std::size_t k = 0; k < 96; ++k) {
            const auto& t = bodies->triangles[copy * 96 + k];
            for (const auto v : t) {
                EXPECT_GE(v, copy * 50);
                EXPECT_LT(v, (copy + 1) * 50);
            }
        }
    }
    EXPECT_NEAR(signed_volume(*bodies), -8.0 * prism_volume(1.0, 4.05), 1e-3);

    // A taper of 0.5 halves the inner radius.
    DrainHole tapered = hole;
    tapered.taper = 0.5F;
    const auto narrow = drain::drill(std::span(&tapered, 1), {});
    ASSERT_TRUE(narrow.has_value());
    EXPECT_NEAR(core_geometry::math::length(narrow->positions[1] - narrow->positions[49]), 0.5F, 1e-5F);
    EXPECT_NEAR(core_geometry::math::length(narrow->positions[0] - narrow->positions[48]), 1.0F, 1e-5F);

    // An empty request gives an empty mesh.
    const auto none = drain::drill({}, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->positions.empty());
    EXPECT_TRUE(none->triangles.empty());
}

TEST(Drill, WindingNumberDropsByEightInsideTheHole) {
    // A 20 mm cube with a hole drilled down from the middle of its top.
    Mesh model = box(20.0F);
    DrainHole hole = straight_hole();
    hole.at = {10, 10, 20};
    hole.depth_mm = 6.0F;
    const auto bodies = drain::drill(std::span(&hole, 1), {});
    ASSERT_TRUE(bodies.has_value());
    drain::append(model, *bodies);
    const auto winding = core_geometry::winding::Winding::build(model);
    EXPECT_NEAR(winding.at(model, {10, 10, 17}), -7.0F, 0.01F);  // inside the hole: 1 - 8
    EXPECT_NEAR(winding.at(model, {10, 10, 5}), 1.0F, 0.01F);    // below it: the model
    EXPECT_NEAR(winding.at(model, {15, 15, 17}), 1.0F, 0.01F);   // beside it
    EXPECT_NEAR(winding.at(model, {10, 10, 20.02F}), -8.0F, 0.01F);  // in the lifted mouth
    EXPECT_NEAR(winding.at(model, {30, 10, 10}), 0.0F, 0.01F);
}

TEST(Drill, RefusesTheFirstUnusableRecordWithItsIndex) {
    const DrainHole good = straight_hole();
    const auto with = [&](auto change) {
        DrainHole h = good;
        change(h);
        return h;
    };
    const std::vector<DrainHole> bad = {
        with([](DrainHole& h) { h.axis = {0, 0, 0}; }),     with([](DrainHole& h) { h.axis = {NaN, 0, 1}; }),
        with([](DrainHole& h) { h.axis = {INF, 0, 0}; }),   with([](DrainHole& h) { h.diameter_mm = 0.0F; }),
        with([](DrainHole& h) { h.diameter_mm = NaN; }),    with([](DrainHole& h) { h.depth_mm = 0.0F; }),
        with([](DrainHole& h) { h.depth_mm = -2.0F; }),     with([](DrainHole& h) { h.taper = 0.0F; }),
        with([](DrainHole& h) { h.taper = -1.0F; }),        with([](DrainHole& h) { h.taper = NaN; }),
        with([](DrainHole& h) { h.taper = INF; }),
    };
    const Channel no_width{{{0, 0, 0}, {1, 0, 0}}, 0.0F};
    for (std::size_t k = 0; k < bad.size(); ++k) {
        SCOPED_TRACE(k);
        const std::vector<DrainHole> holes = {good, good, bad[k], bad[k]};
        // Holes are looked at before channels: the bad channel is not reported.
        const auto result = drain::drill(holes, std::span(&no_width, 1));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), VolumeError(VolumeError::BadDrain{2}));
    }
    // A taper below the normal float range is still a positive taper.
    const DrainHole tiny = with([](DrainHole& h) { h.taper = std::numeric_limits<float>::denorm_min(); });
    EXPECT_TRUE(drain::drill(std::span(&tiny, 1), {}).has_value());

    const Channel fine{{{0, 0, 0}, {1, 0, 0}}, 1.0F};
    const std::vector<Channel> bad_channels = {
        no_width,
        Channel{{{0, 0, 0}}, 1.0F},                        // one point
        Channel{{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, 1.0F},  // all coincide
        Channel{{{0, 0, 0}, {NaN, 0, 0}}, 1.0F},           // no finite segment
        Channel{{{0, 0, 0}, {1, 0, 0}}, NaN},
    };
    for (std::size_t k = 0; k < bad_channels.size(); ++k) {
        SCOPED_TRACE(k);
        const std::vector<Channel> channels = {fine, bad_channels[k]};
        const auto result = drain::drill(std::span(&good, 1), channels);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), VolumeError(VolumeError::BadChannel{1}));
    }
}

TEST(Drill, ChannelsGetTubesBetweenDistinctPointsAndABallAtEachPoint) {
    const DrainHole hole = straight_hole();
    const Channel three{{{0, 0, 0}, {5, 0, 0}, {5, 5, 0}}, 1.0F};
    const auto bodies = drain::drill(std::span(&hole, 1), std::span(&three, 1));
    ASSERT_TRUE(bodies.has_value());
    EXPECT_EQ(bodies->positions.size(), 400U + 8U * (2U * 50U + 3U * 62U));
    EXPECT_EQ(bodies->triangles.size(), 768U + 8U * (2U * 96U + 3U * 120U));

    // A repeated point: the other two segments stay, and it still gets its ball.
    const Channel repeated{{{0, 0, 0}, {5, 0, 0}, {5, 0, 0}, {5, 5, 0}}, 1.0F};
    const auto kept = drain::drill({}, std::span(&repeated, 1));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->positions.size(), 8U * (2U * 50U + 4U * 62U));

    // A joint ball on its own: closed, outward before reversal (so inward here),
    // every vertex on the sphere, poles on z.
    const Channel single{{{0, 0, 0}, {10, 0, 0}}, 4.0F};
    const auto two = drain::drill({}, std::span(&single, 1));
    ASSERT_TRUE(two.has_value());
    Mesh ball;
    const std::size_t start = 50;  // after the one tube
    ball.positions.assign(two->positions.begin() + start, two->positions.begin() + start + 62);
    for (std::size_t k = 96; k < 96 + 120; ++k) {
        auto t = two->triangles[k];
        for (auto& v : t) v -= static_cast<std::uint32_t>(start);
        ball.triangles.push_back(t);
    }
    EXPECT_TRUE(closed_and_consistent(ball));
    EXPECT_LT(signed_volume(ball), 0.0);
    for (const Vec3& p : ball.positions) EXPECT_NEAR(core_geometry::math::length(p), 2.0F, 1e-5F);
    expect_near(ball.positions[0], {0, 0, 2});
    expect_near(ball.positions[1], {1, 0, std::sqrt(3.0F)});  // ring 1, azimuth 0 on +x
    expect_near(ball.positions[61], {0, 0, -2});
}

TEST(HoleAt, NearestFaceWithAreaGivesTheInwardAxisAndLift) {
    // A flat 10 x 10 top (normal +z) and, nearer to the query, a degenerate face.
    Mesh m;
    m.positions = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {5, 5, 3}, {5, 5, 3}, {5, 5, 3}};
    m.triangles = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}};
    const Bvh bvh = Bvh::build(m);
    const auto hole = drain::hole_at(m, bvh, {5, 5, 2.5F}, 2.0F, 3.0F, 0.8F);
    ASSERT_TRUE(hole.has_value());
    expect_near(hole->at, {5, 5, 0});
    EXPECT_EQ(hole->axis, (Vec3{0, 0, -100}));  // twice the face's area, inward
    EXPECT_EQ(hole->diameter_mm, 2.0F);
    EXPECT_EQ(hole->depth_mm, 3.0F);
    EXPECT_EQ(hole->taper, 0.8F);
    EXPECT_NEAR(hole->lift_mm, 0.0F, 1e-5F);  // flat around the rim

    // Nothing to drill into: no triangles, or only faces without area.
    Mesh empty;
    EXPECT_FALSE(drain::hole_at(empty, Bvh::build(empty), {0, 0, 0}, 2, 3, 1).has_value());
    Mesh slivers;
    slivers.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {4, 4, 4}};
    slivers.triangles = {{0, 1, 2}, {3, 3, 3}};
    EXPECT_FALSE(drain::hole_at(slivers, Bvh::build(slivers), {0, 1, 0}, 2, 3, 1).has_value());
}

TEST(LiftFor, ZeroOnFlatAndForBadAxesPositiveInADimple) {
    const Mesh cube = box(20.0F);
    const Bvh bvh = Bvh::build(cube);
    EXPECT_EQ(drain::lift_for(cube, bvh, {10, 10, 20}, {0, 0, -1}, 2.0F), 0.0F);
    EXPECT_EQ(drain::lift_for(cube, bvh, {10, 10, 20}, {NaN, 0, -1}, 2.0F), 0.0F);
    EXPECT_EQ(drain::lift_for(cube, bvh, {10, 10, 20}, {0, 0, 0}, 2.0F), 0.0F);
    EXPECT_EQ(drain::lift_for(Mesh{}, Bvh{}, {10, 10, 20}, {0, 0, -1}, 2.0F), 0.0F);

    // A cone-shaped dimple: the top at z = 10, sinking to z = 8 at the centre over
    // a radius of 4. A 4 mm hole at the bottom sees its rim 1 mm higher.
    Mesh dimple;
    dimple.positions.push_back({0, 0, 8});
    constexpr int SIDES = 32;
    for (int i = 0; i < SIDES; ++i) {
        const float a = static_cast<float>(i) * 2.0F * std::numbers::pi_v<float> / SIDES;
        dimple.positions.push_back({4.0F * std::cos(a), 4.0F * std::sin(a), 10.0F});
    }
    for (int i = 0; i < SIDES; ++i) {
        dimple.triangles.push_back(
            {0, static_cast<std::uint32_t>(1 + i), static_cast<std::uint32_t>(1 + (i + 1) % SIDES)});
    }
    const Bvh dimple_bvh = Bvh::build(dimple);
    const float lift = drain::lift_for(dimple, dimple_bvh, {0, 0, 8}, {0, 0, -1}, 4.0F);
    EXPECT_NEAR(lift, 1.0F, 0.02F);
    const auto hole = drain::hole_at(dimple, dimple_bvh, {0, 0, 9}, 4.0F, 2.0F, 1.0F);
    ASSERT_TRUE(hole.has_value());
    EXPECT_GT(hole->lift_mm, 0.0F);
}

TEST(ChannelUnder, RunsUnderTheSurfaceAndOpensAtBothEnds) {
    const std::vector<ChannelPick> picks = {{{0, 0, 10}, {0, 0, 1}}, {{0, 0, 0}, {0, 0, 0}}, {{5, 0, 10}, {0, 0, 3}}};
    const auto channel = drain::channel_under(picks, 2.0F);
    ASSERT_TRUE(channel.has_value());
    EXPECT_EQ(channel->diameter_mm, 2.0F);
    ASSERT_EQ(channel->points.size(), 4U);  // the pick without a normal is skipped
    expect_near(channel->points[0], {0, 0, 10.05F});
    expect_near(channel->points[1], {0, 0, 8.95F});
    expect_near(channel->points[2], {5, 0, 8.95F});
    expect_near(channel->points[3], {5, 0, 10.05F});
    // And it drills.
    EXPECT_TRUE(drain::drill({}, std::span(&*channel, 1)).has_value());

    EXPECT_FALSE(drain::channel_under(std::span(picks.data(), 2), 2.0F).has_value());  // one usable pick
    EXPECT_FALSE(drain::channel_under({}, 2.0F).has_value());
    for (const float d : {0.0F, -1.0F, NaN, INF}) EXPECT_FALSE(drain::channel_under(picks, d).has_value());
}

}  // namespace
