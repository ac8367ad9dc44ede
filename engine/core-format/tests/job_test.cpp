/*
 * Checks what a PrintJob derives from its layer boundaries, resin settings and bands: the exposure
 * of a layer, the header values, the print time and the creation date as text. A layer is first
 * placed by index as bottom, transition or normal; only a normal layer looks up a band, and the
 * exposure found is then scaled by e^((thickness - reference height) / penetration depth). Most
 * tests build their job through job_with and change single fields afterwards. The last test fills
 * a job from raster settings and a layer plan and reads them back.
 */
#include "core_format/job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using core_format::exposure::ExposureRange;
using core_format::job::PrintJob;

// Boundaries 0, step, 2 × step, ... for `layers` layers (multiplied, not summed).
std::vector<float> uniform(std::uint32_t layers, float step) {
    std::vector<float> h;
    // The bound is inclusive because n layers need n + 1 boundaries: 3 layers of 0.1 give 0, 0.1,
    // 0.2 and 0.3.
    for (std::uint32_t i = 0; i <= layers; ++i) h.push_back(static_cast<float>(i) * step);
    return h;
}

// Leaves the penetration depth unset, so the default depth applies unless a test sets one. The
// default h0 equals the 0.05 mm steps used in many tests, which keeps the thickness factor at 1
// there.
PrintJob job_with(std::vector<float> heights, std::uint32_t bottom, std::uint16_t transition, float eb, float en,
                  float h0 = 0.05F) {
    PrintJob job;
    job.heights_mm = std::move(heights);
    job.material.bottom_layers = bottom;
    job.material.transition_layers = transition;
    job.material.bottom_exposure_s = eb;
    job.material.exposure_s = en;
    job.material.layer_height_mm = h0;
    job.material.penetration_depth_mm.reset();
    return job;
}

TEST(LayerExposure, BottomLayersThenNormalExposure) {
    const PrintJob job = job_with(uniform(8, 0.05F), 5, 0, 30.0F, 2.5F);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(job.exposure_of_layer_s(i), 30.0F) << i;
    for (std::uint32_t i = 5; i < 8; ++i) EXPECT_EQ(job.exposure_of_layer_s(i), 2.5F) << i;
}

TEST(LayerExposure, TransitionRampStopsShortOfBothEnds) {
    const PrintJob job = job_with(uniform(8, 0.05F), 2, 3, 30.0F, 2.0F);
    // Three transition layers split the way from 30 to 2 into four steps of (2 - 30) / 4 = -7, so
    // layers 2 to 4 get 23, 16 and 9 and layer 5 is the first normal one.
    const std::vector<float> want = {30, 30, 23, 16, 9, 2, 2, 2};
    for (std::uint32_t i = 0; i < want.size(); ++i) EXPECT_EQ(job.exposure_of_layer_s(i), want[i]) << i;
}

TEST(LayerExposure, BottomAndTransitionLayersIgnoreBandsAndThickness) {
    PrintJob job = job_with(uniform(6, 0.1F), 2, 2, 30.0F, 2.0F, 0.05F);
    job.bands = {{0.0F, 100.0F, 7.0F}};
    EXPECT_EQ(job.exposure_of_layer_s(1), 30.0F);
    // The ramp aims at the resin's 2 s, not the band's 7 s: 30 - 28 / 3 is about 20.67.
    EXPECT_EQ(job.exposure_of_layer_s(2), 30.0F + (2.0F - 30.0F) * 1.0F / 3.0F);
    // Layer 4 is the first normal layer. The band replaces the 2 s, and the thickness factor still
    // applies on top: 7 × e^((0.1 - 0.05) / 0.1) is about 11.54.
    EXPECT_NEAR(job.exposure_of_layer_s(4), 7.0F * std::exp(0.5F), 1e-5);
}

TEST(LayerExposure, ThicknessCorrection) {
    // Same thickness as the resin's: unchanged. Twice the thickness with no depth: × e^0.5.
    EXPECT_EQ(job_with(uniform(3, 0.05F), 0, 0, 30.0F, 2.5F).exposure_of_layer_s(2), 2.5F);
    const PrintJob thick = job_with(uniform(3, 0.1F), 0, 0, 30.0F, 2.5F);
    EXPECT_NEAR(thick.exposure_of_layer_s(1), 4.1218032F, 2e-6);

    // A depth of 0 or below is the default depth of 0.1 mm; a real one is used.
    for (float depth : {0.0F, -1.0F, std::nanf("")}) {
        PrintJob j = thick;
        j.material.penetration_depth_mm = depth;
        EXPECT_EQ(j.exposure_of_layer_s(1), thick.exposure_of_layer_s(1)) << depth;
    }
    PrintJob deep = thick;
    deep.material.penetration_depth_mm = 0.2F;
    // Twice the depth halves the exponent: 2.5 × e^(0.05 / 0.2) = 2.5 × e^0.25, about 3.21.
    EXPECT_NEAR(deep.exposure_of_layer_s(1), 3.2100635F, 2e-6);

    // A reference height of 0 (or NaN) turns the correction off.
    for (float h0 : {0.0F, std::nanf("")}) {
        EXPECT_EQ(job_with(uniform(3, 0.1F), 0, 0, 30.0F, 2.5F, h0).exposure_of_layer_s(1), 2.5F) << h0;
    }
    // The thickness is rounded to micrometres first: 0.05004 counts as 0.05.
    EXPECT_EQ(job_with({0.0F, 0.05004F}, 0, 0, 30.0F, 2.5F).exposure_of_layer_s(0), 2.5F);
}

TEST(LayerExposure, BandsMatchTheRoundedTopOfALayer) {
    // Layers of 0.5 mm with tops 0.5, 1.0, 1.5, 2.0, 2.5.
    PrintJob job = job_with(uniform(5, 0.5F), 0, 0, 30.0F, 2.0F, 0.5F);
    job.bands = {{1.0F, 2.0F, 7.0F}};
    // The lower edge of a band is inclusive and the upper one exclusive: top 1.0 (layer 1)
    // matches, top 2.0 (layer 3) does not.
    const std::vector<float> want = {2, 7, 7, 2, 2};
    for (std::uint32_t i = 0; i < want.size(); ++i) EXPECT_EQ(job.exposure_of_layer_s(i), want[i]) << i;

    // A top of 1.9999 rounds to 2.0 and falls outside.
    PrintJob near_top = job_with({1.9F, 1.9999F}, 0, 0, 30.0F, 2.0F, 0.1F);
    near_top.bands = job.bands;
    EXPECT_EQ(near_top.exposure_of_layer_s(0), 2.0F);
}

TEST(LayerExposure, LaterBandsWinAndNaNBandsNeverMatch) {
    PrintJob job = job_with(uniform(4, 0.5F), 0, 0, 30.0F, 2.0F, 0.5F);
    job.bands = {{0.0F, 10.0F, 5.0F}, {1.0F, 1.6F, 9.0F}};
    // Layer 2 has its top at 1.5, inside both bands, so list order decides. Layer 3 has its top at
    // 2.0, which only the wide band covers.
    EXPECT_EQ(job.exposure_of_layer_s(2), 9.0F);
    EXPECT_EQ(job.exposure_of_layer_s(3), 5.0F);
    std::swap(job.bands[0], job.bands[1]);
    EXPECT_EQ(job.exposure_of_layer_s(2), 5.0F);

    // The NaN bands stand last, where they would win if a NaN edge counted as open.
    job.bands = {{0.0F, 10.0F, 5.0F}, {std::nanf(""), 10.0F, 9.0F}, {0.0F, std::nanf(""), 9.0F}};
    EXPECT_EQ(job.exposure_of_layer_s(2), 5.0F);
}

TEST(LayerExposure, PastTheLastLayerIsANormalLayerAtHeightZero) {
    PrintJob job = job_with(uniform(3, 0.1F), 1, 1, 30.0F, 2.0F, 0.05F);
    EXPECT_EQ(job.exposure_of_layer_s(100), 2.0F);  // no thickness correction
    // At the largest index, adding 1 in 32 bits would wrap to 0; the result must still be that of
    // a normal layer.
    EXPECT_EQ(job.exposure_of_layer_s(std::numeric_limits<std::uint32_t>::max()), 2.0F);
    // This band holds height 0 but none of the real tops 0.1, 0.2 and 0.3, so a match shows which
    // height is used past the end.
    job.bands = {{0.0F, 0.001F, 4.0F}};
    EXPECT_EQ(job.exposure_of_layer_s(3), 4.0F);
    PrintJob none = job_with({}, 0, 0, 30.0F, 2.0F);
    EXPECT_EQ(none.exposure_of_layer_s(0), 2.0F);
}

TEST(HeaderValues, HeaderExposureFollowsTheLargestStep) {
    // The steps are 0.05, 0.1 and 0.05. The largest one sets the factor: 2.5 × e^0.5.
    EXPECT_NEAR(job_with({0.0F, 0.05F, 0.15F, 0.2F}, 0, 0, 30.0F, 2.5F).header_exposure_s(), 4.1218032F, 2e-6);
    EXPECT_EQ(job_with({0.0F, 0.05F}, 0, 0, 30.0F, 2.5F).header_exposure_s(), 2.5F);
    EXPECT_EQ(job_with({}, 0, 0, 30.0F, 2.5F).header_exposure_s(), 2.5F);
    // A zero step must not count as a thickness, or the factor e^(-0.5) would lower the result to
    // about 1.52.
    EXPECT_EQ(job_with({1.0F, 1.0F}, 0, 0, 30.0F, 2.5F).header_exposure_s(), 2.5F);
    // A negative reference height turns the correction off, as 0 does for a single layer.
    EXPECT_EQ(job_with({0.0F, 0.1F}, 0, 0, 30.0F, 2.5F, -0.05F).header_exposure_s(), 2.5F);
}

TEST(HeaderValues, NominalHeight) {
    struct Case {
        std::vector<float> heights;
        float h0;
        float want;
    };
    const std::vector<Case> cases = {
        {{}, 0.0504F, 0.05F},                         // no boundaries: the resin's height, rounded
        {{0.0F}, 0.0504F, 0.05F},                     // one boundary
        {{0.5F, 0.5F, 0.5F}, 0.0506F, 0.051F},        // all steps zero
        {{0.0F, 0.0496F}, 0.1F, 0.05F},               // one layer: its own thickness, rounded
        {{0.0F, 0.05F, 0.15F, 0.2F}, 0.05F, 0.1F},    // the largest step
        {{0.0F, std::nanf(""), 0.1F}, 0.05F, 0.05F},  // NaN steps are passed over
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(job_with(c.heights, 0, 0, 1, 1, c.h0).nominal_height_mm(), c.want);
        // The check above allows a few units in the last place; this one demands the very float
        // that round3 yields.
        EXPECT_EQ(job_with(c.heights, 0, 0, 1, 1, c.h0).nominal_height_mm(), core_format::exposure::round3(c.want));
    }
}

TEST(HeaderValues, VariesByLayer) {
    struct Case {
        const char* name;
        bool per_layer;
        std::uint16_t transition;
        bool bands;
        std::vector<float> heights;
        bool want;
    };
    // The per-layer switch overrules the rest: without it the answer is false even with transition
    // layers, bands and uneven steps. With it, transition layers or bands are enough on their own,
    // and otherwise the steps are compared. In the case within 0.0001 they are 0.05 and 0.05005. A
    // NaN step counts as varying here, while the nominal height passes over it.
    const std::vector<Case> cases = {
        {"no per-layer tables, bands", false, 2, true, {0.0F, 0.1F, 0.15F}, false},
        {"transition layers", true, 1, false, uniform(3, 0.05F), true},
        {"bands", true, 0, true, uniform(3, 0.05F), true},
        {"one boundary", true, 0, false, {0.0F}, false},
        {"even steps", true, 0, false, uniform(10, 0.05F), false},
        {"a step of 0.05 among 0.1", true, 0, false, {0.0F, 0.1F, 0.2F, 0.25F, 0.35F}, true},
        {"steps within 0.0001", true, 0, false, {0.0F, 0.05F, 0.10005F}, false},
        {"a NaN step", true, 0, false, {0.0F, 0.05F, std::nanf("")}, true},
    };
    for (const Case& c : cases) {
        PrintJob job = job_with(c.heights, 0, c.transition, 30.0F, 2.0F);
        job.printer.firmware.per_layer_settings = c.per_layer;
        if (c.bands) job.bands = {{0.0F, 1.0F, 3.0F}};
        EXPECT_EQ(job.varies_by_layer(), c.want) << c.name;
    }
}

TEST(PrintTime, SumsExposuresWaitsAndMotion) {
    PrintJob job = job_with({0.0F, 0.05F, 0.1F}, 1, 0, 10.0F, 2.0F);
    auto& m = job.material;
    m.light_off_delay_s = 0.5F;
    m.compensation.layer_time_s = 1.0F;
    // The bottom retract covers this same distance: 8 mm at 64 mm/min is 7.5 s up and 8 mm at 32
    // mm/min is 15 s down, together 22.5 s. A normal layer takes 3.75 + 1.875 = 5.625 s.
    m.bottom_lift_distance_mm = 8.0F;
    m.bottom_lift_speed_mm_min = 64.0F;
    m.bottom_retract_speed_mm_min = 32.0F;
    m.lift_distance_mm = 4.0F;
    m.lift_speed_mm_min = 64.0F;
    m.retract_distance_mm = 4.0F;
    m.retract_speed_mm_min = 128.0F;
    // 10 + 2 exposure, 2 × 0.5 wait, 2 × 1 fixed, 1 × 22.5 bottom motion, 1 × 5.625 normal motion.
    EXPECT_EQ(job.print_time_s(), 43U);

    m.waits.mode = printer_profiles::material::WaitMode::Rest;
    m.waits.before_lift_s = 1.0F;
    m.waits.after_lift_s = 2.0F;
    m.waits.after_retract_s = 3.0F;
    // 43.125 - 1 + 12 = 54.125.
    EXPECT_EQ(job.print_time_s(), 54U);  // the light-off delay no longer counts, 2 × 6 s of rest do

    m.bottom_layers = 50;  // more bottom layers than layers: both move as bottom layers
    // Both layers now take the bottom exposure of 10 s, and the motion is 2 × 22.5 = 45 s, which
    // makes 79 s.
    EXPECT_EQ(job.print_time_s(), 10U + 10U + 12U + 2U + 45U);
}

TEST(PrintTime, EmptyNegativeAndSaturated) {
    EXPECT_EQ(job_with({}, 0, 0, 10.0F, 2.0F).print_time_s(), 0U);
    // A single boundary encloses no layer, so there is nothing to add up.
    EXPECT_EQ(job_with({0.0F}, 0, 0, 10.0F, 2.0F).print_time_s(), 0U);

    PrintJob negative = job_with(uniform(3, 0.05F), 0, 0, 10.0F, -1000.0F);
    // Negative exposures pull the sum below zero, which is clamped rather than wrapped to a huge
    // unsigned number.
    EXPECT_EQ(negative.print_time_s(), 0U);

    PrintJob huge = job_with(uniform(2, 0.05F), 0, 0, 10.0F, 3.0e9F);
    // Two layers of 3e9 s make 6e9 s, more than 32 bits hold, so the result stops at the largest
    // value.
    EXPECT_EQ(huge.print_time_s(), 4294967295U);

    PrintJob stuck = job_with(uniform(2, 0.05F), 1, 0, 10.0F, 2.0F);
    stuck.material.bottom_lift_speed_mm_min = 0.0F;  // an infinite lift
    EXPECT_EQ(stuck.print_time_s(), 4294967295U);
}

TEST(CreatedTime, CivilDatesInUtc) {
    // The dates cover the leap rules: 2000 has a 29 February, while in 2100 one second after 28
    // February is already 1 March. Years past 9999 simply grow a fifth digit.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "1970-01-01 00:00:00"},
        {951782400, "2000-02-29 00:00:00"},
        {1709967902, "2024-03-09 07:05:02"},
        {4107542399, "2100-02-28 23:59:59"},
        {4107542400, "2100-03-01 00:00:00"},
        {253402300799, "9999-12-31 23:59:59"},
        {253402300800, "10000-01-01 00:00:00"},
    };
    for (const auto& [seconds, text] : cases) {
        PrintJob job;
        job.created_s = seconds;
        EXPECT_EQ(job.created_utc(), text) << seconds;
    }
    // Only the time of day is checked: 2^64 - 1 leaves 25215 s after whole days of 86400 s, which
    // is 07:00:15.
    const std::string last = core_format::job::utc_text(std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(last.ends_with(" 07:00:15")) << last;
}

TEST(JobSettings, RasterSettingsAndPlanRoundTrip) {
    core_raster::rasterizer::RasterSettings rs{.pitch_x_mm = 0.035F,
                                               .pitch_y_mm = 0.04F,
                                               .width_px = 4096,
                                               .height_px = 2560,
                                               .grey_floor = 20,
                                               .grey_levels = 8,
                                               .blur_px = 2,
                                               .mirror_x = true,
                                               .mirror_y = false,
                                               .hard_edges = true};
    PrintJob job;
    job.set_raster(rs);
    EXPECT_EQ(job.panel_px.width, 4096U);
    // The raster's hard_edges flag is kept in the job as binary.
    EXPECT_TRUE(job.binary);
    EXPECT_EQ(job.raster_settings(), rs);

    core_slicer::plan::LayerPlan plan;
    plan.boundaries = {0.0F, 0.05F, 0.1F};
    // The top differs from the last boundary of 0.1 on purpose, so the check below shows that the
    // job takes it from the plan instead of deriving it.
    plan.top = 0.09F;
    job.set_plan(plan);
    EXPECT_EQ(job.layer_count(), 2U);
    EXPECT_EQ(job.top_mm, 0.09F);
    // The thickness is the plain float difference, not yet rounded to micrometres. Layers 0 and 1
    // exist, so index 2 has none.
    EXPECT_EQ(job.thickness_of_layer(1), 0.1F - 0.05F);
    EXPECT_FALSE(job.thickness_of_layer(2).has_value());
}

}  // namespace
