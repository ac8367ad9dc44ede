/*
 * Checks how a baked solid is divided into layers: where the plan starts and ends, how adaptive
 * heights are limited, what is logged for parts below the plate, and which plans are refused. The
 * tests bake simple boxes first and pass the result to cut with settings for uniform or adaptive
 * layers. Most look only at the returned plan, while one also slices it and adds up the volume.
 * Tests of log output swap the process-wide logger for a capturing one while the call runs.
 */
#include "core_engine/cut.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

#include "core_base/log.hpp"
#include "engine_meshes.hpp"

namespace {

using core_engine::bake::bake;
using core_engine::bake::Baked;
using core_engine::cut::cut;
using core_engine::error::EngineError;
using core_engine::plate::Model;
using core_engine::plate::SliceSettings;
using core_geometry::transform::Transform;
using core_slicer::adaptive::AdaptiveSettings;
using core_slicer::error::SliceError;
using engine_test::box;
using engine_test::Mesh;
using engine_test::shared;
using printer_profiles::compensation::Compensation;

Transform at(float x, float y, float z) {
    Transform t;
    t.translation = {x, y, z};
    return t;
}

// value() throws when the bake comes back empty, so the models given here must produce triangles.
Baked baked_of(const std::vector<Model>& models) { return bake(models, Compensation{}).value(); }

// z is the height of the cube's underside, so a negative value puts part or all of it below the
// plate.
Baked cube_at(float z, float size = 10.0F) {
    return baked_of({{.placement = at(0, 0, z), .mesh = shared(box(0, 0, 0, size, size, size))}});
}

SliceSettings uniform(float layer_mm, std::uint8_t samples = 1, std::size_t window = 64) {
    return {.slice_window = window, .layer_height_mm = layer_mm, .samples = samples};
}

// The warnings logged while `f` runs.
template <class F>
std::vector<core_base::log::CaptureSink::Record> captured(F&& f) {
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    // The level is info, so info records are caught as well as warnings, and a test that expects
    // an empty list rules out both.
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::info));
    f();
    // The logger is global, so one writing to standard error is put back for the tests that
    // follow, with the filter from the environment or info when there is none.
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));
    return capture->records();
}

// 10 mm in layers of 0.05 mm makes 200. The three samples come back as sub_planes and the window
// passes through unchanged.
TEST(Cut, UniformLayersRunFromThePlateToTheTop) {
    const Baked baked = cube_at(0.0F);
    const auto w = cut(baked, uniform(0.05F, 3, 16));
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->layer_count(), 200U);
    EXPECT_EQ(w->plan.boundaries.front(), 0.0F);
    EXPECT_EQ(w->plan.top, 10.0F);
    EXPECT_EQ(w->sub_planes, 3);
    EXPECT_EQ(w->window, 16U);
    EXPECT_EQ(w->layer_height_mm, 0.05F);
}

TEST(Cut, WhatReachesUnderThePlateIsLeftOutOfThePlanAndReportedOnce) {
    // A 10 mm cube standing 5 mm under the plate: the baked solid keeps all of it, the
    // plan covers the upper half, and each layer of the plan cuts one closed 10 × 10
    // square, so the sliced volume is half the cube's.
    const Baked baked = cube_at(-5.0F);
    EXPECT_NEAR(engine_test::volume(baked.solid.mesh), 1000.0, 1e-6);
    // The variable has to exist before the lambda can assign to it, so it starts as an error; the
    // has_value check below then also proves that the call ran.
    std::expected<core_slicer::windows::Windows, EngineError> w = std::unexpected(EngineError::EmptyPlate{});
    const auto records = captured([&] { w = cut(baked, uniform(0.05F)); });
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->plan.boundaries.front(), 0.0F);
    EXPECT_EQ(w->plan.top, 5.0F);
    ASSERT_EQ(w->layer_count(), 100U);

    const auto sliced = w->cut(baked.solid, 0, w->layer_count());
    ASSERT_TRUE(sliced.has_value());
    double sliced_volume = 0.0;
    for (std::size_t i = 0; i < sliced->layers.size(); ++i) {
        const auto& contours = sliced->layers[i].contours;
        ASSERT_EQ(contours.size(), 1U) << i;
        EXPECT_FALSE(contours[0].hole);
        const float area = core_slicer::contour::covered_area(contours);
        EXPECT_NEAR(area, 100.0F, 1e-3F) << i;
        // Each layer adds about 100 mm² × 0.05 mm = 5 mm³, and 100 layers make 500.
        sliced_volume += static_cast<double>(area) *
                         static_cast<double>(w->plan.boundaries[i + 1] - w->plan.boundaries[i]);
    }
    EXPECT_NEAR(sliced_volume, 500.0, 0.05);

    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].target, "core_engine::cut");
    EXPECT_EQ(records[0].level, core_base::log::Level::warn);
    EXPECT_EQ(records[0].message,
              "the model reaches under the plate, and what is under it is not cut bottom_mm=-5");
}

// A bottom at exactly 0 logs nothing, while a micrometre below is enough for the warning, so the
// comparison has no tolerance.
TEST(Cut, OnlyABottomStrictlyUnderThePlateIsReported) {
    EXPECT_TRUE(captured([] { (void)cut(cube_at(0.0F), uniform(0.05F)); }).empty());
    const auto records = captured([] { (void)cut(cube_at(-0.001F), uniform(0.05F)); });
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].message,
              "the model reaches under the plate, and what is under it is not cut bottom_mm=-0.001");
}

TEST(Cut, AdaptiveLayersTakeTheLayerHeightAsTheirThickest) {
    // Thinnest and thickest both 0.1 mm: 11 layers for a 1.03 mm cube, the last
    // reaching past the top and sliced halfway between its floor and the top.
    const Baked baked = cube_at(0.0F, 1.03F);
    SliceSettings s = uniform(0.1F, 2, 0);
    // The stored maximum of 7 is ignored in favour of the layer height of 0.1, which makes both
    // limits equal and forces even layers.
    s.adaptive = AdaptiveSettings{.cusp_mm = 0.05F, .min_height_mm = 0.1F, .max_height_mm = 7.0F};
    const auto w = cut(baked, s);
    ASSERT_TRUE(w.has_value());
    const auto& b = w->plan.boundaries;
    ASSERT_EQ(w->layer_count(), 11U);
    EXPECT_GT(b.back(), w->plan.top);
    EXPECT_EQ(w->plan.top, 1.03F);
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        // The last layer runs from about 1.0 to 1.1 but is cut off at the top of 1.03, so its
        // middle is about 1.015 and not 1.05. The sum is done in double and rounded once, as the
        // exact comparison needs.
        const double upper = std::min(b[i + 1], w->plan.top);
        EXPECT_EQ(w->middles[i], static_cast<float>((static_cast<double>(b[i]) + upper) / 2.0)) << i;
    }
    EXPECT_NEAR(w->middles.back(), (1.0F + 1.03F) / 2.0F, 1e-6F);
    EXPECT_NEAR(w->layer_height_mm, 0.1F, 1e-6F);
    EXPECT_EQ(w->sub_planes, 2);
    // The settings asked for a window of 0, which is raised to 1.
    EXPECT_EQ(w->window, 1U);

    // A thinnest layer above the layer height is refused whatever the stored thickest says.
    s.adaptive->min_height_mm = 0.2F;
    const auto refused = cut(baked, s);
    ASSERT_FALSE(refused.has_value());
    // The planner's own error is wrapped: the outer Plan says which stage failed, and its source
    // holds the slicer's reason.
    const auto* plan = refused.error().get<EngineError::Plan>();
    ASSERT_NE(plan, nullptr);
    EXPECT_NE(plan->source.get<SliceError::UpsideDownRange>(), nullptr);
}

TEST(Cut, WindowOfZeroBecomesOne) {
    EXPECT_EQ(cut(cube_at(0.0F), uniform(0.05F, 1, 0))->window, 1U);
}

// The same plate is baked twice, once with shared handles that group into two pieces and once with
// separate meshes that do not. Both must give equal plans, so the planner has to count every copy
// of a piece, and the taller boxes of 17.5 mm have to set the top.
TEST(Cut, RepeatedCopiesArePlannedAsTheExpandedPlate) {
    const auto cube = shared(box(0, 0, 0, 10, 10, 10));
    const auto tall = shared(box(0, 0, 0, 4, 4, 17.5F));
    const Baked repeated = baked_of({{.placement = at(0, 0, 0), .mesh = cube},
                                     {.placement = at(20, 0, 0), .mesh = cube},
                                     {.placement = at(0, 30, 0), .mesh = tall},
                                     {.placement = at(20, 30, 0), .mesh = tall}});
    const Baked expanded = baked_of({{.placement = at(0, 0, 0), .mesh = shared(*cube)},
                                     {.placement = at(20, 0, 0), .mesh = shared(*cube)},
                                     {.placement = at(0, 30, 0), .mesh = shared(*tall)},
                                     {.placement = at(20, 30, 0), .mesh = shared(*tall)}});
    ASSERT_EQ(repeated.solid.repeated.size(), 2U);
    ASSERT_TRUE(expanded.solid.repeated.empty());
    // The settings are taken by value because the loop adds adaptive limits to them after the
    // uniform comparison.
    for (SliceSettings s : {uniform(0.05F), uniform(0.1F, 4, 8)}) {
        EXPECT_EQ(cut(repeated, s).value(), cut(expanded, s).value());
        s.adaptive = AdaptiveSettings{.cusp_mm = 0.02F, .min_height_mm = 0.025F, .max_height_mm = 0.1F};
        EXPECT_EQ(cut(repeated, s).value(), cut(expanded, s).value());
    }
}

// The cube at -20 ends at -10, so nothing of it is left above the plate, and the default Baked has
// no geometry at all. All three share one outer message, so the source must be present to tell
// them apart.
TEST(Cut, PlannerRefusalsAreReportedAsPlanErrors) {
    struct Case {
        std::string name;
        Baked baked;
        SliceSettings settings;
    };
    const std::vector<Case> cases{
        {"zero layer height", cube_at(0.0F), uniform(0.0F)},
        {"wholly under the plate", cube_at(-20.0F), uniform(0.05F)},
        {"no vertex", Baked{}, uniform(0.05F)},
    };
    for (const Case& c : cases) {
        const auto w = cut(c.baked, c.settings);
        ASSERT_FALSE(w.has_value()) << c.name;
        EXPECT_NE(w.error().get<EngineError::Plan>(), nullptr) << c.name;
        EXPECT_EQ(w.error().message(), "cannot work out the layers") << c.name;
        ASSERT_NE(w.error().source(), nullptr) << c.name;
    }
}

}  // namespace
