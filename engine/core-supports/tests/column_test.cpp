#include "core_supports/column.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/region.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::transform::Transform;
using core_supports::column::Column;
using core_supports::column::Landing;
using core_supports::column::PlacedModel;
using core_supports::column::SupportPoint;
using printer_profiles::support::PlatformShape;
using printer_profiles::support::SupportProfile;
using supports_test::box;
using supports_test::join;
using supports_test::placed;
using supports_test::quad;

constexpr float S = 0.70710678F;  // 1/√2
constexpr Vec3 DOWN{0.0F, 0.0F, -1.0F};

SupportProfile medium() { return SupportProfile::medium(); }

double rad(double deg) { return deg * std::numbers::pi / 180.0; }

// A unit normal `below` degrees under the horizontal, pointing to compass angle `toward`.
Vec3 facing_down(double below, double toward) {
    return Vec3{static_cast<float>(std::cos(rad(below)) * std::cos(rad(toward))),
                static_cast<float>(std::cos(rad(below)) * std::sin(rad(toward))),
                static_cast<float>(-std::sin(rad(below)))};
}

// A unit normal of a surface tilted `tilt` degrees from horizontal, facing up and towards +x.
Vec3 facing_up(double tilt) {
    return Vec3{static_cast<float>(std::sin(rad(tilt))), 0.0F, static_cast<float>(std::cos(rad(tilt)))};
}

// A turn of `deg` degrees about the unit axis `axis`.
Quat turn(Vec3 axis, double deg) {
    const auto s = static_cast<float>(std::sin(rad(deg) / 2));
    return Quat{axis.x * s, axis.y * s, axis.z * s, static_cast<float>(std::cos(rad(deg) / 2))};
}

void expect_near(Vec3 got, Vec3 want, float tolerance, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// ---- Necks -------------------------------------------------------------------

struct NeckCase {
    std::string name;
    Mesh mesh;
    Transform placement;
    Vec3 contact;    // world
    Vec3 direction;  // the expected neck direction; the neck is contact + 2 * direction
};

TEST(ColumnNeck, LeansAlongTheSurfaceAtMost45Degrees) {
    const Vec3 c{0, 0, 10};
    Transform tall;  // stretched three times along the model's z, lifted to c
    tall.scale = {1, 1, 3};
    tall.translation = c;
    Transform flat;  // squashed to nothing along x: cannot be inverted
    flat.scale = {0, 1, 1};
    Transform turned;  // 60 degrees about +y, lifted to c
    turned.rotation = turn({0, 1, 0}, 60);
    turned.translation = c;
    const Vec3 d30 = facing_down(30, 0);
    const Vec3 d30_120 = facing_down(30, 120);
    const Vec3 d60 = facing_down(60, 0);
    const std::vector<NeckCase> cases = {
        {"face down", quad(c, DOWN, 5), {}, c, DOWN},
        {"30 below the horizontal", quad(c, d30, 5), {}, c, {S, 0, -S}},
        {"30 below, towards 120 degrees", quad(c, d30_120, 5), {}, c,
         {static_cast<float>(std::cos(rad(120))) * S, static_cast<float>(std::sin(rad(120))) * S, -S}},
        {"60 below follows the normal", quad(c, d60, 5), {}, c, d60},
        {"88 below is nearly flat: straight down", quad(c, facing_down(88, 0), 5), {}, c, DOWN},
        {"half a millimetre off a face that faces down", quad(c - d30 * 0.5F, d30, 5), {}, c, {S, 0, -S}},
        {"half a millimetre off a face that faces up", quad(c - facing_up(30) * 0.5F, facing_up(30), 5), {}, c,
         DOWN},
        // The model's flat underside turned 60 degrees about y faces 30 degrees below
        // the horizontal towards -x.
        {"turned by the placement", quad({0, 0, 0}, DOWN, 5), turned, c, {-S, 0, -S}},
        // A 45-degree face stretched along z leans flatter in the world (normals carry
        // by the inverse transpose): 18.4 degrees below the horizontal.
        {"stretched by the placement", quad({0, 0, 0}, facing_down(45, 0), 5), tall, c, {S, 0, -S}},
        {"placement that cannot be inverted", quad(c, d30, 5), flat, c, DOWN},
    };
    for (const auto& k : cases) {
        const PlacedModel model = placed(k.mesh, k.placement);
        const Vec3 neck = core_supports::column::neck_of(model, k.contact, medium());
        expect_near(neck, k.contact + k.direction * 2.0F, 1e-4F, k.name);
    }
}

TEST(ColumnNeck, OnAnEdgeTheFaceFacingMostDownwardWins) {
    // A keel along y through c: one face 20 degrees below the horizontal towards +x,
    // one 60 degrees below towards -x, each rising from the edge. The steeper normal
    // (smallest z) gives the direction, whichever face the mesh lists first.
    const Vec3 c{0, 0, 10};
    const Vec3 shallow = facing_down(20, 0);
    const Vec3 steep = facing_down(60, 180);
    // The fixture's quad spans v = n x u with u horizontal; for both normals v rises
    // away from the edge, so a quad centred half its size up v has the edge through c.
    const auto half_up = [&](Vec3 n) {
        const Vec3 u = core_geometry::math::cross(Vec3{0, 0, 1}, n);
        const Vec3 v = core_geometry::math::cross(n, u / core_geometry::math::length(u));
        return quad(c + v * 3.0F, n, 3);
    };
    for (const bool steep_first : {false, true}) {
        const Mesh mesh = steep_first ? join(half_up(steep), half_up(shallow)) : join(half_up(shallow), half_up(steep));
        const Vec3 neck = core_supports::column::neck_of(placed(mesh), c, medium());
        expect_near(neck, c + steep * 2.0F, 1e-4F, steep_first ? "steep listed first" : "shallow listed first");
    }
}

TEST(ColumnNeck, BlockedLeanTurnsDownOnlyWhenTheWayDownIsOpen) {
    // A face 30 degrees below the horizontal wants a 45-degree lean towards +x; the
    // path is checked for r + L = 2.5.
    const Vec3 c{0, 0, 10};
    const Mesh face = quad(c, facing_down(30, 0), 5);
    const Mesh in_lean = box(0.6F, -1, 8.5F, 1.6F, 1, 9.5F);      // about 0.85 along the lean
    const Mesh past_lean = box(1.8F, -1, 7, 2.8F, 1, 7.9F);       // about 3 along the lean
    const Mesh near_below = box(-1, -1, 7, 1, 1, 8);                // about 2 below
    const Mesh far_below = box(-1, -1, 6, 1, 1, 7);                 // about 3 below
    const Vec3 lean{S, 0, -S};
    struct Case {
        std::string name;
        Mesh mesh;
        Vec3 direction;
    };
    const std::vector<Case> cases = {
        {"nothing in the way", face, lean},
        {"a face in the lean, nothing below", join(face, in_lean), DOWN},
        {"a face in the lean beyond the reach", join(face, past_lean), lean},
        {"a face in the lean and one close below", join(join(face, in_lean), near_below), lean},
        {"a face in the lean and one far below", join(join(face, in_lean), far_below), DOWN},
    };
    for (const auto& k : cases) {
        const Vec3 neck = core_supports::column::neck_of(placed(k.mesh), c, medium());
        expect_near(neck, c + k.direction * 2.0F, 1e-4F, k.name);
    }
}

TEST(ColumnNeck, EndsAtLeastAFifthAboveTheFloor) {
    // Contacts on the underside of a slab at height z; the neck goes straight down.
    // A neck clamped by the floor ends right at the 0.2 gap, where standing is
    // decided by rounding, so only the clear-cut landings are checked.
    enum class Stands { No, OnThePlate, Unchecked };
    struct Case {
        std::string name;
        float z;
        bool raft;
        float neck_z;
        Stands stands;
    };
    const std::vector<Case> cases = {
        {"0.1 above a 1 mm pad: no room, no landing", 1.1F, false, 1.1F, Stands::No},
        {"2.5 high over a 1 mm pad", 2.5F, false, 1.2F, Stands::Unchecked},
        {"2.5 high over a 0.5 mm raft", 2.5F, true, 0.7F, Stands::Unchecked},
        {"high enough for the whole neck", 10.0F, false, 8.0F, Stands::OnThePlate},
    };
    for (const auto& k : cases) {
        SupportProfile profile = medium();
        profile.raft.enabled = k.raft;
        const PlacedModel model = placed(box(-5, -5, k.z, 5, 5, k.z + 2));
        const SupportPoint point{{0, 0, k.z}, 0};
        const auto got = core_supports::column::columns({&point, 1}, model, {&profile, 1});
        ASSERT_EQ(got.size(), 1U) << k.name;
        EXPECT_EQ(got[0].neck.x, 0.0F) << k.name;
        EXPECT_EQ(got[0].neck.y, 0.0F) << k.name;
        EXPECT_NEAR(got[0].neck.z, k.neck_z, 1e-5F) << k.name;
        if (k.stands == Stands::No) {
            EXPECT_EQ(got[0].neck, got[0].contact) << k.name;
            EXPECT_FALSE(got[0].landing.has_value()) << k.name;
        } else if (k.stands == Stands::OnThePlate) {
            EXPECT_EQ(got[0].landing, (Landing{{0, 0, 0}, false, {0, 0}, false})) << k.name;
        }
    }
}

TEST(ColumnNeck, FloorAndSinkFollowTheProfile) {
    SupportProfile p = medium();
    p.bottom.platform_thickness_mm = 1.25F;
    p.raft.thickness_mm = 0.75F;
    p.small_pillar.lower_depth_mm = 0.3F;
    p.tip.contact_depth_mm = 0.15F;
    EXPECT_EQ(core_supports::column::floor_of(p), 1.25F);
    EXPECT_EQ(core_supports::column::sink_of(p), 0.3F);
    p.raft.enabled = true;
    p.small_pillar.enabled = false;
    EXPECT_EQ(core_supports::column::floor_of(p), 0.75F);
    EXPECT_EQ(core_supports::column::sink_of(p), 0.15F);
}

// ---- Landings ----------------------------------------------------------------

TEST(ColumnLanding, OnThePlateOrOnAFlatEnoughModel) {
    const Vec3 s{0, 0, 10};
    const Mesh step = box(-5, -5, 0, 5, 5, 3);
    struct Case {
        std::string name;
        Mesh mesh;
        bool land_on_model;
        float angle_deg;
        std::optional<Landing> want;  // base compared within 1e-4
    };
    const std::vector<Case> cases = {
        {"open air: on the plate", box(50, 50, 0, 51, 51, 1), true, 45, Landing{{0, 0, 0}, false, {0, 0}, false}},
        {"over the model, land_on_model off", step, false, 45, std::nullopt},
        {"over a flat step", step, true, 45, Landing{{0, 0, 3}, true, {0, 0}, false}},
        {"over a surface tilted 50 degrees", quad({0, 0, 3}, facing_up(50), 5), true, 45, std::nullopt},
        {"tilted 50 degrees, allowed up to 75", quad({0, 0, 3}, facing_up(50), 5), true, 75,
         Landing{{0, 0, 3}, true, {0, 0}, false}},
        // The body stops tan 30 * (b + c) + 0.001 above the hit, just clear of the rim.
        {"over a surface tilted 30 degrees", quad({0, 0, 3}, facing_up(30), 5), true, 45,
         Landing{{0, 0, 3}, true, {0, 0}, false}},
        {"a step that ends under the start: plate", box(-5, -5, -2, 5, 5, 0), true, 45,
         Landing{{0, 0, 0}, false, {0, 0}, false}},
    };
    for (const auto& k : cases) {
        SupportProfile profile = medium();
        profile.land_on_model = k.land_on_model;
        const auto got = core_supports::column::landing_within(placed(k.mesh), s, 1, profile, 0.5F, k.angle_deg);
        ASSERT_EQ(got.has_value(), k.want.has_value()) << k.name;
        if (!got) continue;
        expect_near(got->base, k.want->base, 1e-4F, k.name);
        EXPECT_EQ(got->on_model, k.want->on_model) << k.name;
        EXPECT_EQ(got->pad_offset, k.want->pad_offset) << k.name;
        EXPECT_FALSE(got->on_support) << k.name;
    }
}

TEST(ColumnLanding, ModelTooCloseBelowGivesNone) {
    // Over a flat step at 3 with a sink of 0.2, the start must be more than 0.2 above 2.8.
    const PlacedModel model = placed(box(-5, -5, 0, 5, 5, 3));
    EXPECT_TRUE(core_supports::column::landing_within(model, {0, 0, 3.05F}, 1, medium(), 0.5F, 45));
    SupportProfile deep = medium();
    deep.small_pillar.lower_depth_mm = 0.1F;  // bottom 2.9: 0.15 above it is too little
    EXPECT_FALSE(core_supports::column::landing_within(model, {0, 0, 3.05F}, 1, deep, 0.5F, 45));
}

TEST(ColumnLanding, BlockedFaceBelowGivesNone) {
    const Mesh step = box(-5, -5, 0, 5, 5, 3);  // faces 2-3 are its top
    core_supports::region::Region top;
    top.set(2, true);
    top.set(3, true);
    core_supports::region::Region underside;
    underside.set(0, true);
    underside.set(1, true);
    const Vec3 s{0, 0, 10};
    EXPECT_FALSE(core_supports::column::landing_within(placed(step, {}, &top), s, 1, medium(), 0.5F, 45));
    const auto beside = core_supports::column::landing_within(placed(step, {}, &underside), s, 1, medium(), 0.5F, 45);
    ASSERT_TRUE(beside);
    EXPECT_TRUE(beside->on_model);
}

TEST(ColumnLanding, BlockedPadMovesOrGivesUp) {
    // A low block whose edge at x = 4 touches the pad's test cylinder (radius
    // 3.5 + 0.6). The pad may move G = 3.5 - 0.6 - 1.1 = 1.8; at G/3 = 0.6 the
    // directions 0, 45 and 90 degrees still touch the block and 135 degrees is the
    // first that clears it (clockwise from +x, 225 degrees would come first).
    const Mesh block = box(4, -10, 0, 8, 10, 0.5F);
    // A low frame around a 3 mm hole under the column: every pad within G still touches it.
    const Mesh ring = join(join(box(-10, -10, 0, 10, -1.5F, 0.5F), box(-10, 1.5F, 0, 10, 10, 0.5F)),
                           join(box(-10, -1.5F, 0, -1.5F, 1.5F, 0.5F), box(1.5F, -1.5F, 0, 10, 1.5F, 0.5F)));
    const Vec3 s{0, 0, 10};
    const std::array<float, 2> moved{-0.6F * S, 0.6F * S};
    struct Case {
        std::string name;
        Mesh mesh;
        PlatformShape shape;
        float lower_diameter;
        std::optional<std::array<float, 2>> offset;
    };
    const std::vector<Case> cases = {
        {"cylinder, nothing in the way", box(50, 50, 0, 51, 51, 1), PlatformShape::Cylinder, 2.2F,
         std::array<float, 2>{0, 0}},
        {"cylinder", block, PlatformShape::Cylinder, 2.2F, moved},
        {"prism", block, PlatformShape::Prism, 2.2F, moved},
        {"cube", block, PlatformShape::Cube, 2.2F, moved},
        {"cone", block, PlatformShape::Cone, 2.2F, std::nullopt},
        {"skate", block, PlatformShape::Skate, 2.2F, std::nullopt},
        {"cylinder with no room to move (G = 0)", block, PlatformShape::Cylinder, 5.8F, std::nullopt},
        {"cylinder, ringed too widely to escape", ring, PlatformShape::Cylinder, 2.2F, std::nullopt},
    };
    for (const auto& k : cases) {
        SupportProfile profile = medium();
        profile.bottom.shape = k.shape;
        profile.bottom.lower_diameter_mm = k.lower_diameter;
        const auto got = core_supports::column::landing_within(placed(k.mesh), s, 1, profile, 0.5F, 45);
        ASSERT_EQ(got.has_value(), k.offset.has_value()) << k.name;
        if (!got) continue;
        EXPECT_EQ(got->base, (Vec3{0, 0, 0})) << k.name;
        EXPECT_FALSE(got->on_model) << k.name;
        EXPECT_NEAR(got->pad_offset[0], (*k.offset)[0], 1e-6F) << k.name;
        EXPECT_NEAR(got->pad_offset[1], (*k.offset)[1], 1e-6F) << k.name;
    }
}

TEST(ColumnLanding, EndRadiusGrowsWithCarriedContactsAndHeight) {
    // The end radius v shows in how far a blocked pad may move: with no flare
    // (lower diameter 0) G = 3.5 - 0.6 - v, and a block touching the pad's -x side
    // moves it by G/3 towards +x first. Medium: r0 = 0.5, rmax = 1, p = 2.5.
    const Mesh block = box(-8, -10, 0, -4.05F, 10, 0.5F);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string name;
        std::uint32_t carried;
        float height;
        float b;
        float exponent;
        float max_trunk_diameter;
        float v;  // by hand
    };
    const std::vector<Case> cases = {
        {"one contact", 1, 10, 0.5F, 2.5F, 2, 0.5F},
        {"two contacts: 0.5 * 2^(1/2.5)", 2, 10, 0.5F, 2.5F, 2, 0.65975396F},
        {"five contacts: 0.5 * 5^(1/2.5)", 5, 10, 0.5F, 2.5F, 2, 0.95182697F},
        {"a thousand contacts: capped", 1000, 10, 0.5F, 2.5F, 2, 1.0F},
        {"every contact there is: capped", std::numeric_limits<std::uint32_t>::max(), 10, 0.5F, 2.5F, 2, 1.0F},
        {"24 high: 24 / 30", 1, 24, 0.5F, 2.5F, 2, 0.8F},
        {"90 high: capped", 1, 90, 0.5F, 2.5F, 2, 1.0F},
        {"never below its own radius", 1, 10, 0.9F, 2.5F, 2, 0.9F},
        {"its own radius past the cap", 1000, 10, 1.3F, 2.5F, 2, 1.3F},
        {"no cap (NaN): five contacts", 5, 10, 0.5F, 2.5F, nan, 0.95182697F},
        {"NaN exponent counts as 1: two contacts add up", 2, 10, 0.5F, nan, 3, 1.0F},
        {"exponent below 1 counts as 1", 2, 10, 0.5F, 0.5F, 3, 1.0F},
    };
    for (const auto& k : cases) {
        SupportProfile profile = medium();
        profile.bottom.lower_diameter_mm = 0;
        profile.branching.trunk_exponent = k.exponent;
        profile.branching.max_trunk_diameter_mm = k.max_trunk_diameter;
        const auto got =
            core_supports::column::landing_within(placed(block), {0, 0, k.height}, k.carried, profile, k.b, 45);
        ASSERT_TRUE(got) << k.name;
        EXPECT_NEAR(got->pad_offset[0], (2.9F - k.v) / 3.0F, 2e-6F) << k.name;
        EXPECT_EQ(got->pad_offset[1], 0.0F) << k.name;
    }
}

TEST(ColumnLanding, BodyMustClearTheModelBelowItsTop) {
    // The body is tested with radius b + c = 1.1 from 1.1 under the start down to the
    // pad; a post 1.0 from the axis grazes it, one 1.2 away does not, and one beside
    // the skipped top stretch does not count.
    const Vec3 s{0, 0, 10};
    struct Case {
        std::string name;
        Mesh mesh;
        bool lands;
    };
    const std::vector<Case> cases = {
        {"nothing near", box(50, 50, 0, 51, 51, 1), true},
        {"post grazing the body", box(1.0F, -0.2F, 4, 1.5F, 0.2F, 6), false},
        {"post just outside", box(1.2F, -0.2F, 4, 1.5F, 0.2F, 6), true},
        {"post beside the skipped top", box(1.0F, -0.2F, 9.1F, 1.5F, 0.2F, 9.8F), true},
    };
    for (const auto& k : cases) {
        const auto got = core_supports::column::landing_within(placed(k.mesh), s, 1, medium(), 0.5F, 45);
        EXPECT_EQ(got.has_value(), k.lands) << k.name;
    }
}

// ---- Columns -----------------------------------------------------------------

TEST(ColumnColumns, GroupPastTheProfileListUsesTheFirst) {
    std::vector<SupportProfile> profiles(2, medium());
    profiles[1].top.length_mm = 4;
    EXPECT_EQ(&core_supports::column::profile_of(profiles, 1), &profiles[1]);
    EXPECT_EQ(&core_supports::column::profile_of(profiles, 2), &profiles[0]);
    EXPECT_EQ(&core_supports::column::profile_of(profiles, 65535), &profiles[0]);

    const PlacedModel model = placed(box(-20, -20, 10, 20, 20, 12));
    const std::vector<SupportPoint> points = {{{0, 0, 10}, 0}, {{5, 0, 10}, 1}, {{-5, 0, 10}, 2}, {{0, 5, 10}, 7}};
    const auto got = core_supports::column::columns(points, model, profiles);
    ASSERT_EQ(got.size(), points.size());
    const std::vector<float> neck_z = {8, 6, 8, 8};
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(got[i].point, i);
        EXPECT_EQ(got[i].group, points[i].group);
        EXPECT_EQ(got[i].contact, points[i].contact);
        EXPECT_EQ(got[i].neck, (Vec3{points[i].contact.x, points[i].contact.y, neck_z[i]})) << i;
        EXPECT_TRUE(got[i].landing.has_value()) << i;
    }
    EXPECT_TRUE(core_supports::column::columns({}, model, {}).empty());
}

TEST(ColumnColumns, PlacedSphereAlikeOnOneAndManyThreads) {
    // The lower half of a faceted sphere, turned and lifted by its placement; the
    // contacts are its own vertices, in two groups of different profiles.
    const Mesh ball = supports_test::sphere({0, 0, 10}, 10, 16, 32);
    Transform placement;
    placement.rotation = turn({S, 0, S}, 30);
    placement.translation = {1, 2, 5};
    const PlacedModel model = placed(ball, placement);
    std::vector<SupportPoint> points;
    for (const Vec3& p : ball.positions) {
        if (p.z < 9) points.push_back({p, static_cast<std::uint16_t>(points.size() % 2)});
    }
    ASSERT_GT(points.size(), 100U);
    std::vector<SupportProfile> profiles(2, medium());
    profiles[1].land_on_model = false;
    profiles[1].top.length_mm = 3;

    const auto [one, many] = core_base::testing::in_one_and_many(
        [&] { return core_supports::column::columns(points, model, profiles); });
    EXPECT_EQ(one, many);
    ASSERT_EQ(one.size(), points.size());
    const auto matrix = placement.to_matrix();
    std::size_t standing = 0;
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].contact, core_geometry::math::transform_point(matrix, points[i].contact)) << i;
        EXPECT_EQ(one[i].neck, core_supports::column::neck_of(model, one[i].contact, profiles[points[i].group])) << i;
        EXPECT_LE(one[i].neck.z, one[i].contact.z) << i;
        if (one[i].landing) ++standing;
    }
    EXPECT_GT(standing, 0U);
}

}  // namespace
