// The support diagram's geometry: tips, columns, cut-compressed views and their
// fitting, raft sections, pens and dashes, with figures worked out by hand; and
// profiles with absurd or non-finite numbers, which must still end.

#include "quorvel_app/panels/support_diagram/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

namespace sd = quorvel_app::panels::support_diagram;
using printer_profiles::support::ContactShape;
using printer_profiles::support::PlatformShape;
using printer_profiles::support::SupportProfile;
using sd::Part;
using sd::Station;

// Absolute slack for millimetre and pixel checks alike. Two checks below pass 1e-3 instead: one
// compares with a figure rounded to four decimals, the other with the result of a division.
constexpr float TOL = 1e-4F;

// Fills in the four fields that the tip and the body need and leaves the rest at the profile's
// defaults, so a test that depends on a base, a trunk cap or a ball must set those itself
// afterwards. Widths go in as diameters, while stations report half widths.
SupportProfile plane_tip(float contact_d, float depth, float top, float body_d) {
    SupportProfile p;
    p.tip.shape = ContactShape::Plane;
    p.tip.contact_diameter_mm = contact_d;
    p.tip.contact_depth_mm = depth;
    p.top.length_mm = top;
    p.middle.diameter_mm = body_d;
    return p;
}

// Uses EXPECT rather than ASSERT, so a wrong depth does not hide a wrong width or part. The caller
// must have made sure that the station exists.
void expect_station(const Station& s, float z, float half, Part part) {
    EXPECT_NEAR(s.z, z, TOL);
    EXPECT_NEAR(s.half, half, TOL);
    EXPECT_EQ(s.part, part);
}

// A plane tip has two stations: the contact face at minus the sunk depth and the body one top
// length further on. The sunk depth is min(depth, top), so 0.2 gives -0.2 to 1.8, while 3.0 is
// held to 2.0 and gives -2.0 to 0.0. Depth 0 is the model's surface.
TEST(SupportDiagramGeometry, PlaneTipsSinkAtMostTheTopLength) {
    const auto shallow = sd::tip(plane_tip(0.4F, 0.2F, 2.0F, 1.0F));
    ASSERT_EQ(shallow.size(), 2U);
    expect_station(shallow[0], -0.2F, 0.2F, Part::Tip);
    expect_station(shallow[1], 1.8F, 0.5F, Part::Body);
    const auto deep = sd::tip(plane_tip(0.4F, 3.0F, 2.0F, 1.0F));
    expect_station(deep[0], -2.0F, 0.2F, Part::Tip);
    expect_station(deep[1], 0.0F, 0.5F, Part::Body);
}

// The ball's stations lie 15 degrees apart from its deepest point, at depth r(1 - cos a) less the
// contact depth. Index 6 is therefore 90 degrees, and the thirteenth station is the join with the
// body.
TEST(SupportDiagramGeometry, SphereTipsFollowTheBallAndEndAtLeastTheTopLengthDeep) {
    SupportProfile p = plane_tip(1.0F, 0.1F, 2.0F, 1.0F);
    p.tip.shape = ContactShape::Sphere;
    const auto t = sd::tip(p);
    ASSERT_EQ(t.size(), 13U);
    expect_station(t[0], -0.1F, 0.0F, Part::Tip);
    expect_station(t[6], 0.5F - 0.1F, 0.5F, Part::Tip);  // the equator at 90 degrees
    // With r = 0.5 the 165 degree point is only about 0.88 deep, so the top length of 2.0 is the
    // larger and decides.
    expect_station(t[12], 2.0F, 0.5F, Part::Body);  // a small ball: the top length
    // A ball of 4 mm on a 1 mm top: the last station is past the ball's 165 degree point.
    p.tip.contact_diameter_mm = 4.0F;
    p.tip.contact_depth_mm = 0.2F;
    p.top.length_mm = 1.0F;
    // 2 x (1 + 0.9659) - 0.2 = 3.7319, which exceeds the 1 mm top, so the join moves down to it.
    // Ending at 1 mm would make the outline turn back on itself.
    const float past = 2.0F * (1.0F - std::cos(165.0F * std::numbers::pi_v<float> / 180.0F)) - 0.2F;
    EXPECT_NEAR(sd::tip(p).back().z, past, TOL);
    EXPECT_NEAR(past, 3.7319F, 1e-3F);
}

// The half width of the foot comes from the larger of the candidates given by length and by branch
// count, then the cap, then the body as a lower limit. The order matters in the third case: the
// cap of 1.0 cuts 60 / 30 = 2 down to 1.0, and the body then lifts it to 2.5.
TEST(SupportDiagramGeometry, TheFootWidensWithLengthUpToTheCapNeverUnderTheBody) {
    SupportProfile p = plane_tip(0.4F, 0.2F, 2.0F, 1.0F);
    p.bottom.shape = PlatformShape::Cylinder;
    const struct {
        float body_d;
        float cap_d;
        std::uint32_t branches;
        float trunk_exponent;
        float length;
        float foot;
    } cases[] = {
        {1.0F, 3.0F, 1, 2.5F, 60.0F, 1.5F},   // min(cap 1.5, 60 / 30 = 2)
        {1.0F, 6.0F, 1, 2.5F, 60.0F, 2.0F},   // a wide cap: one thirtieth of the length
        {5.0F, 2.0F, 1, 2.5F, 60.0F, 2.5F},   // never under the body's half width
        {1.0F, 6.0F, 2, 2.0F, 0.0F, 0.5F * std::numbers::sqrt2_v<float>},  // two branches: sqrt(2) x
        {1.0F, 1.2F, 2, 2.0F, 0.0F, 0.6F},    // ... up to the cap
        {1.0F, 6.0F, 1, 2.5F, -5.0F, 0.5F},   // a negative length adds nothing
    };
    for (const auto& c : cases) {
        p.middle.diameter_mm = c.body_d;
        p.branching.max_trunk_diameter_mm = c.cap_d;
        p.branching.trunk_exponent = c.trunk_exponent;
        // One column is built for each row with everything but these five inputs unchanged, so a
        // difference in the foot comes from the row alone.
        const auto col = sd::Column::of(p, c.branches, c.length);
        EXPECT_NEAR(col.foot_half, c.foot, TOL) << c.body_d << " " << c.cap_d << " " << c.branches << " " << c.length;
    }
}

// Depths add up from the tip: the neck is 2.0 - 0.2 = 1.8, the base starts 10 mm of length later
// at 11.8, and the plate lies one pad thickness below that at 12.8.
TEST(SupportDiagramGeometry, BasesAndFlares) {
    SupportProfile p = plane_tip(0.4F, 0.2F, 2.0F, 1.0F);
    p.bottom.platform_diameter_mm = 7.0F;  // pad 3.5
    p.bottom.platform_thickness_mm = 1.0F;
    p.bottom.lower_diameter_mm = 2.2F;     // flare 1.1
    // Half of this cap is 0.5, the same as the body's half width, so the foot stays at 0.5
    // whatever the length and the expected flares can be worked out from it.
    p.branching.max_trunk_diameter_mm = 1.0F;

    p.bottom.shape = PlatformShape::Cone;
    auto c = sd::Column::of(p, 1, 10.0F);
    EXPECT_NEAR(c.neck, 1.8F, TOL);
    EXPECT_NEAR(c.base_top, 11.8F, TOL);
    EXPECT_NEAR(c.plate, 12.8F, TOL);
    // Flare stations, then the cone: 0.45 of the pad at its top.
    ASSERT_EQ(c.stations.size(), 2U + 2U + 3U);
    expect_station(c.stations[4], 11.8F, 0.45F * 3.5F, Part::Base);
    // The pad's lower edge is bevelled: it reaches its full 3.5 at 0.6 above the plate and draws
    // in by the same 0.6 to 2.9 on the plate.
    expect_station(c.stations[5], 12.8F - 0.6F, 3.5F, Part::Base);
    expect_station(c.stations[6], 12.8F, 2.9F, Part::Base);
    EXPECT_NEAR(c.base_half, 3.5F, TOL);
    // The flare: min(1.1, 1.575, 2.9) = 1.1 over a foot of 0.5, rising 0.6.
    EXPECT_NEAR(c.flare_half, 1.1F, TOL);
    // The flare rises as far as it widens, 1.1 - 0.5 = 0.6, which makes it a 45 degree slope.
    EXPECT_NEAR(c.flare_top, 11.8F - 0.6F, TOL);
    expect_station(c.stations[2], c.flare_top, 0.5F, Part::Base);
    expect_station(c.stations[3], 11.8F, 1.1F, Part::Base);

    p.bottom.shape = PlatformShape::Skate;
    c = sd::Column::of(p, 1, 10.0F);
    // A skate widens upwards, 5.6 at its top against 3.92 on the plate, and has two stations where
    // the cone has three.
    expect_station(c.stations[4], 11.8F, 1.6F * 3.5F, Part::Base);
    expect_station(c.stations[5], 12.8F, 1.12F * 3.5F, Part::Base);
    EXPECT_NEAR(c.flare_half, 1.1F, TOL) << "min(1.1, 0.55 x 0.7 x 3.5)";

    // A flare wider than the pad stops at the pad's narrowest station; one narrower than
    // the body stays at the body.
    p.bottom.shape = PlatformShape::Cylinder;
    p.bottom.lower_diameter_mm = 20.0F;
    EXPECT_NEAR(sd::Column::of(p, 1, 10.0F).flare_half, 2.9F, TOL);
    p.bottom.lower_diameter_mm = 0.2F;
    c = sd::Column::of(p, 1, 10.0F);
    EXPECT_NEAR(c.flare_half, 0.5F, TOL);
    EXPECT_NEAR(c.flare_top, c.base_top, TOL) << "no flare: it rises nowhere";
}

// Two stations share the depth 10, which is how a sudden step from 2 to 4 is written. Lookups
// interpolate between neighbours, so 5 gives 1.5 and 11 gives 3.5, and an empty outline gives 0
// instead of reading a station.
TEST(SupportDiagramGeometry, HalfWidthsOutlinesFromADepthAndCutEnds) {
    const std::vector<Station> s{{0, 1, Part::Tip}, {10, 2, Part::Body}, {10, 4, Part::Base}, {12, 3, Part::Base}};
    EXPECT_NEAR(sd::half_at(s, 5), 1.5F, TOL);
    EXPECT_NEAR(sd::half_at(s, 10), 2.0F, TOL) << "the first pair that holds the depth";
    EXPECT_NEAR(sd::half_at(s, 11), 3.5F, TOL);
    EXPECT_NEAR(sd::half_at(s, 20), 3.0F, TOL) << "past the end: the last half width";
    EXPECT_EQ(sd::half_at({}, 1), 0.0F);

    const auto from = sd::Column::from(s, 5);
    ASSERT_EQ(from.size(), 4U);
    // The interpolated first station takes the part of the station after it, Body, although the
    // one before it is Tip. Splitting at cuts, below, does the opposite and keeps the part of the
    // station before.
    expect_station(from[0], 5, 1.5F, Part::Body);
    EXPECT_EQ(from[1], s[1]);

    // The first cut is written backwards on purpose: its ends count in either order. Coinciding
    // ends are kept as duplicates, so the depths run 0, 2, 2, 5, 5, 10.
    const auto split = sd::split_at_cuts({{0, 1, Part::Body}, {10, 2, Part::Base}}, {{5, 2}, {2, 5}});
    // Both ends of both cuts fall inside: 2 and 5 twice each, sorted.
    ASSERT_EQ(split.size(), 6U);
    expect_station(split[1], 2, 1.2F, Part::Body);
    expect_station(split[3], 5, 1.5F, Part::Body);
    const auto on_station = sd::split_at_cuts({{0, 1, Part::Body}, {10, 2, Part::Base}}, {{10, 12}});
    EXPECT_EQ(on_station.size(), 2U) << "a cut end exactly on a station adds nothing";
    EXPECT_TRUE(sd::split_at_cuts({}, {{1, 2}}).empty());
}

// Outside a cut, depth is multiplied by the scale; a cut takes 14 px whatever its length. At scale
// 2, depth 40 passes 10 mm (20 px), the cut (14 px) and another 10 mm (20 px).
TEST(SupportDiagramGeometry, ViewsCompressCutsAndFitTheBand) {
    sd::View v;
    v.scale = 2;
    v.cuts = {{10, 30}};
    EXPECT_NEAR(v.depth_px(5), 10, TOL);
    EXPECT_NEAR(v.depth_px(20), 27, TOL) << "half of the cut's 14 px";
    EXPECT_NEAR(v.depth_px(40), 54, TOL) << "20 + 14 + 20";
    v.upright = true;
    v.origin = {100, 50};
    // Upright, the half width goes to x and the depth to y: 100 + 3 x 2 = 106 and 50 + 54 = 104.
    EXPECT_NEAR(v.at(40, 3).x, 106, TOL);
    EXPECT_NEAR(v.at(40, 3).y, 104, TOL);
    v.cuts = {{4, 4}};
    EXPECT_TRUE(std::isfinite(v.depth_px(10))) << "a cut of no length divides nothing";

    const ImRect band(ImVec2(0, 0), ImVec2(300, 196));
    // Margins of 12 px left and right leave 276 of the 300 px for the length. The axis sits at
    // 105, lower than the band's middle at 98.
    const auto plain = sd::View::fit(band, {}, 0, 10, 1);
    EXPECT_NEAR(plain.scale, 27.6F, TOL) << "276 px across 10 mm";
    EXPECT_NEAR(plain.origin.x, 12, TOL);
    EXPECT_NEAR(plain.origin.y, 105, TOL);
    EXPECT_FALSE(plain.upright);
    // Limited by the width of the support: the spare length goes back to the first cut.
    const auto kept = sd::View::fit(band, {{10, 90}}, 0, 100, 10);
    EXPECT_NEAR(kept.scale, 4.5F, TOL);
    ASSERT_EQ(kept.cuts.size(), 1U);
    // Without its 14 px cut the band has 262 px, or 58.2 mm at this scale. The uncut ends need 20
    // mm, so the start of the cut moves down by the remaining 38.2 mm to about 48.2 and its end
    // stays.
    EXPECT_NEAR(kept.cuts[0].lo, 10 + (262 / 4.5F - 20), 1e-3F);
    const auto gone = sd::View::fit(band, {{10, 30}}, 0, 100, 30);
    EXPECT_TRUE(gone.cuts.empty()) << "plenty of width: the cut shrinks away and is dropped";
}

// Slab corners run clockwise from the top left. Cuts within the top half width of 10 stay plumb,
// while an edge that reaches 10 leans out to the foot's 12. With the plate at y 20, thickness 2
// puts the slab's top at 18 and rim height 3 puts the saucer's at 17.
TEST(SupportDiagramGeometry, RaftSlabsFollowTheWallAndSaucersStandOnTheSlab) {
    sd::View v;
    v.scale = 1;
    v.upright = true;
    const sd::RaftSection r{.top_half = 10, .foot_half = 12, .thickness = 2, .rim_height = 3, .reach = 12,
                            .base_half = 1, .style = printer_profiles::support::RaftStyle::Skates};
    const auto inner = r.slab(v, 20, -4, 4);
    EXPECT_NEAR(inner[0].x, -4, TOL);
    EXPECT_NEAR(inner[0].y, 18, TOL);
    EXPECT_NEAR(inner[2].x, 4, TOL);
    EXPECT_NEAR(inner[2].y, 20, TOL);
    const auto edge = r.slab(v, 20, -10, 10);
    EXPECT_NEAR(edge[2].x, 12, TOL) << "at the edge the slab follows the wall down";
    EXPECT_NEAR(edge[3].x, -12, TOL);
    const auto dish = r.saucer(v, 20);
    // c = 2 x 10 - 12 = 8: the left side from the slab's top inwards, then the right side back.
    EXPECT_NEAR(dish[0].x, -9, TOL);
    EXPECT_NEAR(dish[0].y, 18, TOL);
    EXPECT_NEAR(dish[1].x, -7, TOL);
    EXPECT_NEAR(dish[1].y, 17, TOL);
    EXPECT_NEAR(dish[2].x, -8, TOL);
    EXPECT_NEAR(dish[3].x, -12, TOL);
    EXPECT_NEAR(dish[4].x, 12, TOL);
    EXPECT_NEAR(dish[7].x, 9, TOL);
}

TEST(SupportDiagramGeometry, PensAndDashes) {
    const ImRect clip(ImVec2(-100, -100), ImVec2(100, 100));
    // A dash of 4 and a gap of 3 repeat every 7 px: 0 to 4, 7 to 11, 14 to 18. The line ends at
    // 20, inside the third gap, so no fourth dash appears.
    const auto d = sd::dashes({{0, 0}, {20, 0}}, 4, 3, clip);
    ASSERT_EQ(d.size(), 3U);
    EXPECT_NEAR(d[1].first.x, 7, TOL);
    EXPECT_NEAR(d[1].second.x, 11, TOL);
    // The pattern runs on round a corner: the gap begun on the first leg ends on the second.
    const auto corner = sd::dashes({{0, 0}, {5, 0}, {5, 10}}, 4, 3, clip);
    ASSERT_EQ(corner.size(), 3U);
    EXPECT_NEAR(corner[1].first.y, 2, TOL);
    EXPECT_NEAR(corner[1].second.y, 6, TOL);
    // The path is 15 px long, so the third dash, begun at 14, is cut short after 1 px: y runs from
    // 9 to 10.
    EXPECT_NEAR(corner[2].first.y, 9, TOL);
    EXPECT_NEAR(corner[2].second.y, 10, TOL);
    // Only inside the clip, and never from a non-finite point.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Clipping must come before stepping: from 0 to 100 there is room for 15 dashes, whereas
    // walking 1e30 px in steps of 7 would stall, as a float that large does not change when 7 is
    // added.
    const auto huge = sd::dashes({{0, 0}, {1e30F, 0}, {nan, 5}, {0, 5}}, 4, 3, clip);
    EXPECT_LE(huge.size(), 16U);
    for (const auto& [a, b] : huge) EXPECT_LE(b.x, 100 + TOL);

    const auto solid = sd::outline(sd::Pen::Solid, {{0, 0}, {10, 0}, {10, 10}}, clip);
    ASSERT_EQ(solid.size(), 1U);
    EXPECT_TRUE(solid[0].closed);
    EXPECT_EQ(solid[0].fill, sd::TINT);
    EXPECT_EQ(solid[0].stroke, sd::ACCENT);
    EXPECT_FLOAT_EQ(solid[0].width, 1.2F);
    const auto dashed = sd::outline(sd::Pen::Dashed, {{0, 0}, {10, 0}, {10, 10}}, clip);
    ASSERT_FALSE(dashed.empty());
    for (const auto& s : dashed) EXPECT_FALSE(s.fill.has_value());
    // The outline closes: its last dash runs on the leg back to the start, 32 px round
    // the 34.1 px outline.
    EXPECT_NEAR(dashed.back().points.back().x, 10 - 12 / std::numbers::sqrt2_v<float>, TOL);
    EXPECT_NEAR(dashed.back().points.back().y, dashed.back().points.back().x, TOL);
}

TEST(SupportDiagramGeometry, ClearanceSamplesStopAtTheFlare) {
    SupportProfile p = plane_tip(0.4F, 0.2F, 2.0F, 1.0F);
    const auto col = sd::Column::of(p, 1, 10.0F);
    sd::View v;
    v.scale = 1;
    const auto samples = sd::clearance(v, col.stations, col, 0.6F);
    std::size_t shallow = 0;
    // The comparison is inclusive, so a station exactly at the flare's top still gets a sample.
    for (const auto& s : col.stations) shallow += s.z <= col.flare_top ? 1 : 0;
    ASSERT_EQ(samples.size(), shallow);
    // The view lies on its side at scale 1, so y is the half width of the contact face plus the
    // clearance.
    EXPECT_NEAR(samples[0].y, 0.2F + 0.6F, TOL);
}

TEST(SupportDiagramGeometry, AbsurdProfilesStillEnd) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each value goes into lengths, diameters and the trunk exponent alike, and into the view's
    // cut. A loop counted from any of them could run without end, so reaching the end of the test
    // is itself part of the check.
    for (const float x : {1e30F, -1e30F, nan, std::numeric_limits<float>::infinity()}) {
        SupportProfile p;
        p.tip.contact_diameter_mm = x;
        p.tip.contact_depth_mm = x;
        p.top.length_mm = x;
        p.middle.diameter_mm = x;
        p.bottom.platform_diameter_mm = x;
        p.bottom.platform_thickness_mm = x;
        p.bottom.lower_diameter_mm = x;
        p.branching.trunk_exponent = x;
        p.branching.max_trunk_diameter_mm = x;
        for (const auto shape : {ContactShape::Plane, ContactShape::Sphere}) {
            p.tip.shape = shape;
            const auto col = sd::Column::of(p, 3, x);
            const auto view = sd::View::fit(ImRect(ImVec2(0, 0), ImVec2(300, 196)), {{x, x}}, 0, col.plate, col.base_half);
            std::vector<ImVec2> points;
            for (const auto& s : col.stations) points.push_back(view.at(s.z, s.half));
            const auto shapes = sd::outline(sd::Pen::Dashed, points, view.rect);
            // The dash count must depend on the band's size and not on the profile's numbers.
            EXPECT_LE(shapes.size(), 10000U);
            (void)sd::clearance(view, col.stations, col, x);
        }
    }
}

}  // namespace
