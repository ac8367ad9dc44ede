// The layer-preview and stack-measuring jobs on the real engine: small boxes baked,
// cut and measured on real job threads and pools, waited for with bounded waits.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/log_capture.hpp"
#include "core_engine/bake.hpp"
#include "core_engine/cut.hpp"
#include "core_pipeline/write.hpp"
#include "model_files.hpp"
#include "quorvel_app/job/measure.hpp"
#include "quorvel_app/job/plate.hpp"
#include "quorvel_app/job/preview.hpp"

namespace {

namespace pipeline = quorvel_app::job::pipeline;
namespace preview = quorvel_app::job::preview;
namespace measure = quorvel_app::job::measure;
using core_engine::plate::Model;
using core_geometry::mesh::Mesh;
using quorvel_app::job::CancelFlag;
using quorvel_app::testing::box_mesh;
using quorvel_app::testing::Vec3;

constexpr auto kPatience = std::chrono::minutes(1);

Model placed_box(Vec3 low, Vec3 high, Vec3 at = {0, 0, 0}) {
    Model m;
    m.mesh = std::make_shared<const Mesh>(box_mesh(low, high));
    m.placement.translation = at;
    return m;
}

core_engine::plate::SliceSettings layers_of(float height_mm) {
    return {.slice_window = 4, .layer_height_mm = height_mm};
}

// A scene model of a box, visible or hidden, on plate `plate`.
quorvel_app::scene::SceneObject scene_box(Vec3 low, Vec3 high, Vec3 at, bool visible, std::uint32_t plate = 0) {
    quorvel_app::scene::SceneObject o;
    o.id = 1;
    o.plate = plate;
    o.visible = visible;
    o.mesh = std::make_shared<const Mesh>(box_mesh(low, high));
    o.transform.translation = at;
    return o;
}

// Polls `job` as the frame loop would, until an outcome arrives or a minute passes.
template <class Job>
auto outcome_of(Job& job) -> decltype(job.poll()) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto outcome = job.poll()) return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

// An arena maker that notes the thread counts it is asked for.
pipeline::ArenaMaker counting(std::vector<int>& asked) {
    return [&asked](int threads) {
        asked.push_back(threads);
        return pipeline::make_arena(threads);
    };
}

pipeline::ArenaMaker refusing() {
    return [](int) -> std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError> {
        return std::unexpected(core_base::error::share(
            core_base::error::IoError(core_base::error::IoError::Kind::Other, "no threads left")));
    };
}

// A 4 × 4 × 1 mm box standing at (3, 3) on a 10 mm panel of 0.1 mm pixels, cut into
// ten 0.1 mm layers.
preview::Built small_stack() {
    const preview::PreviewRequest request{.models = {placed_box({0, 0, 0}, {4, 4, 1}, {3, 3, 0})},
                                          .stack = layers_of(0.1F),
                                          .parallelism = 2};
    auto built = preview::run(request);
    EXPECT_TRUE(built.has_value()) << built.error();
    return std::move(built).value();
}

core_raster::rasterizer::RasterSettings panel_of_10mm() {
    return {.pitch_x_mm = 0.1F, .pitch_y_mm = 0.1F, .width_px = 100, .height_px = 100};
}

measure::MeasureRequest measuring(const preview::Built& stack) {
    return {.solid = stack.solid, .windows = stack.windows, .raster = panel_of_10mm(), .parallelism = 2};
}

// A slicing source that raises a flag the first time it is cut, then cuts the solid
// it stands for.
class RaisingSource final : public core_slicer::solid::Source {
public:
    RaisingSource(std::shared_ptr<const core_slicer::solid::Source> inner, CancelFlag flag)
        : inner_(std::move(inner)), flag_(std::move(flag)) {}
    std::expected<core_slicer::sliced::Sliced, core_slicer::error::SliceError> slice_at(
        std::span<const float> planes) const override {
        ++cuts;
        flag_.raise();
        return inner_->slice_at(planes);
    }
    mutable int cuts = 0;

private:
    std::shared_ptr<const core_slicer::solid::Source> inner_;
    CancelFlag flag_;
};

// Holds a job thread where it calls `enter` until `release`; shared with the thread so
// that it outlives a failed test.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    std::thread::id thread;

    void enter() {
        std::unique_lock lock(mutex);
        entered = true;
        thread = std::this_thread::get_id();
        changed.notify_all();
        changed.wait_for(lock, kPatience, [&] { return open; });
    }
    bool wait_entered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// ---- pools

TEST(JobPreviewPools, BothJobsLeaveOneCoreAndNeverGoUnderOne) {
    struct Case {
        std::optional<unsigned> parallelism;
        int threads;
    };
    const Case cases[] = {{std::nullopt, 1}, {0U, 1}, {1U, 1}, {2U, 1}, {8U, 7}};
    const preview::Built stack = small_stack();
    for (const Case& c : cases) {
        std::vector<int> asked;
        // The quickest roads through each job that still build the pool: an empty
        // plate, and a measurement cancelled before its first group.
        (void)preview::run({.parallelism = c.parallelism, .make_arena = counting(asked)});
        measure::MeasureRequest request = measuring(stack);
        request.parallelism = c.parallelism;
        request.make_arena = counting(asked);
        CancelFlag cancelled;
        cancelled.raise();
        EXPECT_FALSE(measure::run(request, cancelled).has_value());
        EXPECT_EQ(asked, (std::vector<int>{c.threads, c.threads})) << c.parallelism.value_or(999);
    }
}

// ---- preview

TEST(JobPreview, AModelUnderThePlateGivesOneWarningAndTheStackAboveIt) {
    // A 4 × 4 × 2 mm box sunk 1 mm: the plan covers the upper millimetre only.
    // A hidden box beside it bakes nothing in.
    const std::vector<quorvel_app::scene::SceneObject> scene = {
        scene_box({0, 0, 0}, {4, 4, 2}, {3, 3, -1}, true), scene_box({0, 0, 0}, {4, 4, 9}, {0, 0, -5}, false)};
    core_base::testing::LogCapture log;
    preview::PreviewJob job = preview::spawn({.models = quorvel_app::job::plate::models_of(scene, 0),
                                              .stack = layers_of(0.1F),
                                              .fingerprint = 0xfeedU,
                                              .parallelism = 3});
    EXPECT_EQ(job.fingerprint, 0xfeedU);
    auto outcome = outcome_of(job);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value()) << outcome->error();
    const preview::Built& built = **outcome;
    EXPECT_EQ(built.windows.layer_count(), 10U);
    EXPECT_EQ(built.windows.plan.boundaries.front(), 0.0F);
    EXPECT_EQ(built.windows.plan.top, 1.0F);
    ASSERT_NE(built.solid, nullptr);
    EXPECT_EQ(built.solid->mesh.triangles.size(), 12U);
    EXPECT_EQ(log.warnings("core_engine::cut"),
              (std::vector<std::string>{
                  "the model reaches under the plate, and what is under it is not cut bottom_mm=-1"}));
}

TEST(JobPreview, APlateWithNothingVisibleFailsOnTheJobsOwnThread) {
    auto gate = std::make_shared<Gate>();
    // Plate 0 holds only a hidden box; the visible one stands on plate 1.
    const std::vector<quorvel_app::scene::SceneObject> scene = {scene_box({0, 0, 0}, {4, 4, 2}, {3, 3, 0}, false),
                                                                scene_box({0, 0, 0}, {4, 4, 2}, {3, 3, 0}, true, 1)};
    preview::PreviewJob job = preview::spawn({.models = quorvel_app::job::plate::models_of(scene, 0),
                                              .stack = layers_of(0.05F),
                                              .parallelism = 2,
                                              .baking = [gate] { gate->enter(); }});
    // The bake waits at the gate, off this thread, while the handle has nothing yet.
    ASSERT_TRUE(gate->wait_entered());
    EXPECT_NE(gate->thread, std::this_thread::get_id());
    EXPECT_FALSE(job.poll().has_value());
    gate->release();
    auto outcome = outcome_of(job);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error(), "cannot build the layer preview: nothing visible on the plate to preview");

    // A model whose mesh has no triangle reads the same.
    Model empty;
    empty.mesh = std::make_shared<const Mesh>();
    const auto none = preview::run({.models = {empty}, .stack = layers_of(0.05F)});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "cannot build the layer preview: nothing visible on the plate to preview");
}

TEST(JobPreview, FailureTexts) {
    const std::vector<Model> box = {placed_box({0, 0, 0}, {2, 2, 2})};

    // A pool that cannot be built: its own message, without the cause.
    const auto pool = preview::run({.models = box, .stack = layers_of(0.05F), .make_arena = refusing()});
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error(), "cannot start the slicing threads");

    // A cut the engine refuses: the engine's own chain, as cutting it here gives it.
    const auto engine = core_engine::cut::cut(*core_engine::bake::bake(box, {}), layers_of(0.0F));
    ASSERT_FALSE(engine.has_value());
    const auto refused = preview::run({.models = box, .stack = layers_of(0.0F)});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), core_base::error::chain(engine.error()));
    EXPECT_TRUE(refused.error().starts_with("cannot work out the layers: ")) << refused.error();

    // A thread that ended without an answer.
    auto [sender, receiver] = quorvel_app::job::channel<preview::PreviewOutcome>();
    preview::PreviewJob lost{.receiver = std::move(receiver), .fingerprint = 1};
    EXPECT_FALSE(lost.poll().has_value());
    { auto gone = std::move(sender); }
    const auto text = lost.poll();
    ASSERT_TRUE(text.has_value());
    ASSERT_FALSE(text->has_value());
    EXPECT_EQ(text->error(), "the preview thread stopped without finishing");
}

// ---- measure

TEST(JobMeasure, AFinishedMeasurementComesBackThroughItsHandle) {
    const preview::Built stack = small_stack();
    ASSERT_EQ(stack.windows.layer_count(), 10U);
    measure::MeasureJob job = measure::spawn(measuring(stack));
    auto outcome = outcome_of(job);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value()) << outcome->error();
    // Ten layers of a 4 × 4 mm square whose edges lie on pixel edges: 16 mm³.
    EXPECT_EQ((*outcome)->layers.size(), 10U);
    EXPECT_NEAR((*outcome)->volume_mm3, 16.0, 0.01);
}

TEST(JobMeasure, ACancelledMeasurementSendsNothing) {
    const preview::Built stack = small_stack();

    // Raised before the first group.
    CancelFlag before;
    before.raise();
    EXPECT_FALSE(measure::run(measuring(stack), before).has_value());

    // Raised while the first window is cut (windows of four layers, groups of one
    // layer in a pool of one thread): the work stops at the next group boundary,
    // before a second window is cut.
    CancelFlag during;
    auto source = std::make_shared<RaisingSource>(stack.solid, during);
    measure::MeasureRequest request = measuring(stack);
    request.solid = source;
    EXPECT_FALSE(measure::run(request, during).has_value());
    EXPECT_EQ(source->cuts, 1);

    // The same stack left alone is measured whole (so the stop above was the flag's).
    CancelFlag untouched;
    const auto whole = measure::run(measuring(stack), untouched);
    ASSERT_TRUE(whole.has_value());
    ASSERT_TRUE(whole->has_value());
    EXPECT_EQ((*whole)->layers.size(), 10U);
}

TEST(JobMeasure, OnlyDroppingOrReplacingTheHandleRaisesItsFlag) {
    CancelFlag first;
    CancelFlag second;
    {
        measure::MeasureJob job(quorvel_app::job::channel<measure::MeasureOutcome>().second, first);
        measure::MeasureJob moved = std::move(job);
        EXPECT_FALSE(first.raised());
        (void)moved.poll();
        EXPECT_FALSE(first.raised());
        moved = measure::MeasureJob(quorvel_app::job::channel<measure::MeasureOutcome>().second, second);
        EXPECT_TRUE(first.raised());
        EXPECT_FALSE(second.raised());
    }
    EXPECT_TRUE(second.raised());
}

TEST(JobMeasure, FailureTexts) {
    const preview::Built stack = small_stack();

    // A pipeline error: the context over the pipeline's own chain, as measuring here
    // gives it.
    measure::MeasureRequest request = measuring(stack);
    request.raster.width_px = 0;
    core_pipeline::write::NullObserver observer;
    const auto direct = core_pipeline::write::measure(*stack.solid, stack.windows, request.raster, request.tolerance,
                                                      request.measured, observer);
    ASSERT_FALSE(direct.has_value());
    const auto failed = measure::run(request, CancelFlag{});
    ASSERT_TRUE(failed.has_value());
    ASSERT_FALSE(failed->has_value());
    EXPECT_EQ(failed->error(), "cannot measure the stack: " + core_base::error::chain(direct.error()));

    // A pool that cannot be built: the whole chain.
    request = measuring(stack);
    request.make_arena = refusing();
    const auto pool = measure::run(request, CancelFlag{});
    ASSERT_TRUE(pool.has_value());
    ASSERT_FALSE(pool->has_value());
    EXPECT_EQ(pool->error(), "cannot start the slicing threads: no threads left");

    // A thread that ended without an answer.
    auto [sender, receiver] = quorvel_app::job::channel<measure::MeasureOutcome>();
    measure::MeasureJob lost(std::move(receiver), CancelFlag{});
    EXPECT_FALSE(lost.poll().has_value());
    { auto gone = std::move(sender); }
    const auto text = lost.poll();
    ASSERT_TRUE(text.has_value());
    ASSERT_FALSE(text->has_value());
    EXPECT_EQ(text->error(), "the measuring thread stopped without finishing");
}

}  // namespace
