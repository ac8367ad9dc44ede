/*
 * Plates of plain cubes are built into runs, and both the run's fields and the files it writes are
 * checked against figures worked out by hand. A plate passes through Run::of, or Run::built where
 * the test supplies the preview argument itself, and the result is written by write_file into a
 * temporary directory. A write has three outcomes: an error, success holding an empty optional
 * when the observer cancelled, or success holding the figures of the finished file. Tests
 * therefore check the outer result before the inner one.
 */
#include "core_engine/run.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/testing.hpp"
#include "core_engine/bake.hpp"
#include "core_thumbnail/render.hpp"
#include "engine_meshes.hpp"

namespace {

namespace fs = std::filesystem;

using core_engine::error::EngineError;
using core_engine::plate::Model;
using core_engine::plate::Plate;
using core_engine::run::Commit;
using core_engine::run::job_name;
using core_engine::run::Run;
using core_geometry::transform::Transform;
using core_pipeline::error::PipelineError;
using core_pipeline::write::NullObserver;
using core_raster::error::RasterError;
using engine_test::box;
using engine_test::shared;

Transform at(float x, float y, float z) {
    Transform t;
    t.translation = {x, y, z};
    return t;
}

// A 20 × 12 mm panel of 0.1 mm pixels with a 5 mm cube on it, 0.1 mm layers.
Plate small_plate() {
    // The cube covers 4 to 9 mm across and 3 to 8 mm down, so it lies wholly on the panel. Its 5
    // mm at 0.1 mm a layer give the 50 layers and 125 mm³ that later tests expect; changing a size
    // here changes those numbers too.
    Plate p;
    p.printer.display = {.width_px = 200, .height_px = 120, .width_mm = 20.0F, .height_mm = 12.0F, .grey_floor = 7};
    p.models.push_back({.placement = at(4, 3, 0), .mesh = shared(box(0, 0, 0, 5, 5, 5))});
    p.slicing.layer_height_mm = 0.1F;
    p.slicing.slice_window = 16;
    p.raster_window = 4;
    // A fixed time lets the job's created_s be compared with an exact number.
    p.created_s = 1'700'000'000;
    p.format = core_pipeline::format::SlicedFormat::goo();
    return p;
}

std::string contents(const fs::path& path) {
    // Binary mode keeps line-end translation out of the byte comparisons. A file that cannot be
    // opened reads as an empty string, not as a failure.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a fixed list. Any leftover beside the expected file shows up here too.
    std::sort(names.begin(), names.end());
    return names;
}

// Stops the work the first time it is asked.
class Stopper final : public core_pipeline::write::Observer {
public:
    void window(const core_slicer::sliced::Sliced& /*sliced*/) override {}
    void layers(std::uint64_t /*done*/, std::uint64_t /*total*/) override {}
    // The answer does not depend on state, so one Stopper can cancel several writes in turn.
    bool cancelled() override { return true; }
};

TEST(Run, TwentyMillimetreCubeSlicedAtFiftyMicronsHoldsItsVolume) {
    Plate plate;  // the default 4096 × 2560 panel, 143.36 × 89.6 mm
    // The pixels are 143.36 / 4096 = 0.035 mm wide, so a 20 mm side spans about 571.4 of them and
    // the cube's edges fall inside pixels. The volume checks below therefore allow half a percent,
    // 40 mm³.
    plate.models.push_back({.placement = at(60, 35, 0), .mesh = shared(box(0, 0, 0, 20, 20, 20))});
    plate.slicing.layer_height_mm = 0.05F;
    plate.raster_window = 8;
    const auto run = Run::of(plate);
    ASSERT_TRUE(run.has_value()) << run.error().debug();
    // 20 mm / 0.05 mm = 400 layers.
    EXPECT_EQ(run->windows.layer_count(), 400U);

    const core_base::testing::TempDir dir;
    NullObserver observer;
    const auto written = run->write_file(dir / "cube.goo", observer);
    ASSERT_TRUE(written.has_value()) << core_base::error::chain(written.error());
    // An empty optional would mean a cancelled write, which NullObserver must not cause.
    ASSERT_TRUE(written->has_value());
    EXPECT_EQ((*written)->layers, 400U);
    EXPECT_NEAR((*written)->volume_mm3, 8000.0, 8000.0 * 0.005);
    EXPECT_NEAR((*written)->measured.volume_mm3, 8000.0, 8000.0 * 0.005);
    // The finished file must be alone in the directory, with no working file left next to it.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cube.goo"});
    EXPECT_GT(fs::file_size(dir / "cube.goo"), 0U);
}

TEST(Run, WhatLiesUnderThePlateIsNotPrinted) {
    // A 10 mm cube standing half under the plate prints its upper half only.
    Plate plate = small_plate();
    plate.models = {{.placement = at(4, 1, -5), .mesh = shared(box(0, 0, 0, 10, 10, 10))}};
    const auto run = Run::of(plate);
    ASSERT_TRUE(run.has_value());
    // Only the 5 mm above the plate count: 5 / 0.1 = 50 layers, where the whole cube would give
    // 100. The volume halves likewise, from 1000 to 500 mm³.
    EXPECT_EQ(run->windows.layer_count(), 50U);
    const core_base::testing::TempDir dir;
    NullObserver observer;
    const auto written = run->write_file(dir / "half.goo", observer);
    ASSERT_TRUE(written && *written);
    EXPECT_NEAR((*written)->volume_mm3, 500.0, 500.0 * 0.005);
}

TEST(Run, JobRasterAndMeasuresComeFromThePlate) {
    Plate plate = small_plate();
    // This count comes back below as measured.from_layer, so measuring starts at layer 4, the
    // first one after the bottom layers 0 to 3.
    plate.material.bottom_layers = 4;
    plate.exposure = {{.from_mm = 0.0F, .to_mm = 2.0F, .exposure_s = 3.5F}};
    plate.grey_levels = 16;
    plate.blur_px = 2;
    plate.no_anti_alias = true;
    plate.hanging_passes = 3;  // ignored without island removal
    const auto run = Run::of(plate);
    ASSERT_TRUE(run.has_value());

    const auto& job = run->job;
    EXPECT_EQ(job.printer, plate.printer);
    EXPECT_EQ(job.material, plate.material);
    EXPECT_EQ(job.heights_mm, run->windows.plan.boundaries);
    // Heights are layer boundaries, one more than the 50 layers they enclose.
    EXPECT_EQ(job.heights_mm.size(), 51U);
    EXPECT_EQ(job.top_mm, 5.0F);
    EXPECT_EQ(job.bands, plate.exposure);
    EXPECT_EQ(job.pixel_mm, (core_format::job::PixelSize{0.1F, 0.1F}));
    EXPECT_EQ(job.panel_px, (core_format::job::PanelSize{200, 120}));
    EXPECT_EQ(job.grey_floor, 7);  // the printer's
    EXPECT_EQ(job.grey_levels, 16);
    EXPECT_EQ(job.blur_px, 2);
    EXPECT_FALSE(job.mirror_x);
    EXPECT_FALSE(job.mirror_y);
    EXPECT_TRUE(job.binary);
    EXPECT_EQ(job.created_s, 1'700'000'000U);
    // Building a run does not fill in the volume; the written result reports it.
    EXPECT_EQ(job.volume_mm3, 0.0F);
    EXPECT_EQ(run->raster, job.raster_settings());
    EXPECT_EQ(run->raster_window, 4U);
    EXPECT_EQ(run->format, core_pipeline::format::SlicedFormat::goo());
    // Fields not named keep their defaults, so this also checks that the three hanging passes were
    // dropped. They reappear below once remove_islands is set.
    EXPECT_EQ(run->measured, (core_analysis::stack::Measured{.from_layer = 4}));

    // The preview is the plate's parts drawn at 512 × 512.
    const auto parts = core_engine::bake::parts(plate.models);
    ASSERT_TRUE(job.preview.has_value());
    EXPECT_EQ(*job.preview, core_thumbnail::render::render(parts, 512, 512, core_thumbnail::render::PLATE_BACKGROUND,
                                                           core_thumbnail::render::PLATE_MODEL_COLOUR));
    EXPECT_EQ(job.preview->width, 512U);

    plate.remove_islands = true;
    // A floor set on the plate takes the place of the printer's 7, while clearing the grey levels
    // gives 0 in the job.
    plate.grey_floor = 30;
    plate.grey_levels.reset();
    // With nullopt passed to built the job has no preview, unlike the run made by Run::of above.
    const auto other = Run::built(plate, std::nullopt);
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->job.preview.has_value());
    EXPECT_EQ(other->job.grey_floor, 30);
    EXPECT_EQ(other->job.grey_levels, 0);
    EXPECT_EQ(other->measured,
              (core_analysis::stack::Measured{.from_layer = 4, .remove_islands = true, .hanging_passes = 3}));
}

// A bottom layer count past the job's layers would make every layer a bottom layer and
// put a count in the file that its own table contradicts: it is lowered to the layer
// count, with a warning; counts within the job are kept as they are.
TEST(Run, BottomLayersAboveTheLayerCountAreLoweredWithAWarning) {
    struct Case {
        std::uint32_t bottom;
        std::uint32_t kept;
        bool warned;
    };
    // The limit is inclusive: 50 bottom layers in a 50-layer job stay without a warning, and 51 is
    // the first count lowered. The last case is the largest 32-bit value, where adding one would
    // wrap to 0.
    const std::vector<Case> cases{{0, 0, false}, {50, 50, false}, {51, 50, true}, {4'294'967'295U, 50, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bottom);
        Plate plate = small_plate();  // 50 layers
        plate.material.bottom_layers = c.bottom;
        auto capture = std::make_shared<core_base::log::CaptureSink>();
        // The sink has to be in place before the run is built, since the warning is logged during
        // building. The level keeps lesser messages out of the record count.
        core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::warn));
        const auto run = Run::built(plate, std::nullopt);
        const auto records = capture->records();
        // Normal logging is restored before the first ASSERT, because a failed ASSERT returns at
        // once and would leave the capturing sink installed for later tests.
        auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        standard->set_formatter(core_base::log::line_formatter(false));
        core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                              core_base::log::Filter::level(core_base::log::Level::info)));
        ASSERT_TRUE(run.has_value());
        ASSERT_EQ(run->job.layer_count(), 50U);
        EXPECT_EQ(run->job.material.bottom_layers, c.kept);
        // Measuring has to follow the lowered count, not the one asked for.
        EXPECT_EQ(run->measured.from_layer, c.kept);
        if (!c.warned) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0].target, "core_engine::run");
        EXPECT_EQ(records[0].level, core_base::log::Level::warn);
        EXPECT_EQ(records[0].message, "the resin's bottom_layers (" + std::to_string(c.bottom) +
                                          ") is more than the job's 50 layers: all 50 are bottom layers");
    }
}

TEST(Run, RefusesAnEmptyPlateThenAnUnusablePanelThenABadPlan) {
    Plate empty = small_plate();
    empty.models.clear();
    const auto none = Run::of(empty);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "nothing on the plate to slice");
    // A model whose mesh has no vertices counts as an empty plate, just like having no models.
    empty.models.push_back({.mesh = shared(engine_test::Mesh{})});
    EXPECT_NE(Run::of(empty).error().get<EngineError::EmptyPlate>(), nullptr);

    struct Case {
        std::string name;
        printer_profiles::printer::Display display;
        RasterError expected;
    };
    // 70000 × 70000 is 4.9 billion pixels, above the 32-bit limit of 4,294,967,295. In the last
    // case the pitches are -2 / 200 = -0.01 and -10 / 100 = -0.1, and the error carries the lower
    // one, -0.1.
    const std::vector<Case> cases{
        {"no columns", {.width_px = 0, .height_px = 120, .width_mm = 20.0F, .height_mm = 12.0F},
         RasterError::zero_resolution(0, 120)},
        {"more pixels than 32 bits count", {.width_px = 70000, .height_px = 70000, .width_mm = 20.0F, .height_mm = 12.0F},
         RasterError::panel_too_large(70000, 70000)},
        {"no width", {.width_px = 200, .height_px = 120, .width_mm = 0.0F, .height_mm = 12.0F},
         RasterError::non_positive_pixel_pitch(0.0F)},
        {"both pitches bad", {.width_px = 200, .height_px = 100, .width_mm = -2.0F, .height_mm = -10.0F},
         RasterError::non_positive_pixel_pitch(-0.1F)},
    };
    for (const Case& c : cases) {
        Plate plate = small_plate();
        plate.printer.display = c.display;
        plate.slicing.layer_height_mm = 0.0F;  // the panel is judged before the layers
        const auto run = Run::of(plate);
        ASSERT_FALSE(run.has_value()) << c.name;
        const auto* panel = run.error().get<EngineError::Panel>();
        ASSERT_NE(panel, nullptr) << c.name;
        EXPECT_EQ(panel->source, c.expected) << c.name;
        EXPECT_EQ(run.error().message(), "the panel cannot produce a usable mask");
    }

    Plate flat = small_plate();
    // The same zero layer height as in the cases above, now with a good panel, so the check gets
    // as far as the layer plan.
    flat.slicing.layer_height_mm = 0.0F;
    const auto plan = Run::built(flat, std::nullopt);
    ASSERT_FALSE(plan.has_value());
    EXPECT_NE(plan.error().get<EngineError::Plan>(), nullptr);
}

TEST(Run, JobNameIsTheFileStem) {
    struct Case {
        std::string path;
        std::string name;
    };
    // Only the last extension goes, and a leading dot does not start one. A trailing slash or "/."
    // is skipped to reach the directory's name, which a plain path stem would not do. Paths that
    // end in no real name give an empty string, and a byte that is not valid UTF-8 becomes the
    // replacement character U+FFFD.
    const std::vector<Case> cases{
        {"out/part.goo", "part"},
        {"out/part.v2.goo", "part.v2"},
        {"out/.goo", ".goo"},
        {"plain", "plain"},
        {"out/trailing.", "trailing"},
        {"out/dir/", "dir"},
        {"out/dir/.", "dir"},
        {"/", ""},
        {"out/..", ""},
        {".", ""},
        {"", ""},
        {"out/bad\xff name.goo", "bad\xef\xbf\xbd name"},
    };
    for (const Case& c : cases) EXPECT_EQ(job_name(c.path), c.name) << c.path;
}

TEST(Run, WritingLeavesTheRunAsItWasAndCanBeRepeated) {
    const auto run = Run::of(small_plate());
    ASSERT_TRUE(run.has_value());
    // These copies are taken before writing, so anything write_file changed in the run would show
    // in the comparisons at the end.
    const auto before = run->measured;
    const auto windows = run->windows;

    const core_base::testing::TempDir dir;
    NullObserver observer;
    const auto first = run->write_file(dir / "a.goo", observer);
    const auto second = run->write_file(dir / "b.goo", observer);
    ASSERT_TRUE(first && *first && second && *second);
    // Had the second write carried on from the first one's totals, its figures would differ.
    EXPECT_EQ((*first)->measured, (*second)->measured);
    EXPECT_EQ((*first)->layers, 50U);
    EXPECT_NEAR((*first)->volume_mm3, 125.0, 125.0 * 0.005);
    // The bytes match although the file names differ, so the output does not depend on its name.
    EXPECT_EQ(contents(dir / "a.goo"), contents(dir / "b.goo"));
    EXPECT_EQ(run->measured, before);
    EXPECT_EQ(run->windows, windows);
}

TEST(Run, CancelledWriteLeavesNoFileAndAnEarlierOneUntouched) {
    const auto run = Run::of(small_plate());
    ASSERT_TRUE(run.has_value());
    const core_base::testing::TempDir dir;
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the write starts.
        std::ofstream(dir / "kept.goo", std::ios::binary) << "an earlier file";
    }
    Stopper stop;
    for (const char* name : {"kept.goo", "fresh.goo"}) {
        const auto written = run->write_file(dir / name, stop);
        // Cancelling is not an error: the outer result succeeds and only the optional inside is
        // empty.
        ASSERT_TRUE(written.has_value()) << name;
        EXPECT_FALSE(written->has_value()) << name;
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.goo"});
    EXPECT_EQ(contents(dir / "kept.goo"), "an earlier file");
}

TEST(Run, DeferredWriteHandsTheFinishedFileBack) {
    const auto run = Run::of(small_plate());
    ASSERT_TRUE(run.has_value());
    const core_base::testing::TempDir dir;
    {
        std::ofstream(dir / "out.goo", std::ios::binary) << "an earlier file";
    }
    NullObserver observer;
    // Deferred finishes the file but leaves it to the caller to put in place. Until commit is
    // called, the destination still holds its earlier contents.
    auto written = run->write_file(dir / "out.goo", observer, Commit::Deferred);
    ASSERT_TRUE(written && *written);
    ASSERT_TRUE((*written)->output.has_value());
    EXPECT_EQ(contents(dir / "out.goo"), "an earlier file");
    // Commit is called on a moved-from handle, as it uses the output up; afterwards the new file
    // has replaced the old one under the same name.
    ASSERT_TRUE(std::move(*(*written)->output).commit().has_value());
    EXPECT_NE(contents(dir / "out.goo"), "an earlier file");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.goo"});
}

TEST(Run, PipelineFailuresShowAsThePipelineErrorItself) {
    const auto run = Run::of(small_plate());
    ASSERT_TRUE(run.has_value());
    const core_base::testing::TempDir dir;
    NullObserver observer;
    // The parent directory does not exist, so creating the output fails.
    const auto written = run->write_file(dir / "missing" / "out.goo", observer);
    ASSERT_FALSE(written.has_value());
    const auto* pipeline = written.error().get<EngineError::Pipeline>();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_NE(pipeline->source.get<PipelineError::Create>(), nullptr);
    // The engine's error adds no message of its own: its chain reads exactly like that of the
    // pipeline error it wraps.
    EXPECT_EQ(core_base::error::chain_messages(written.error()), core_base::error::chain_messages(pipeline->source));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
