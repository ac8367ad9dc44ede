#pragma once
// The stack-measuring job: one detached thread that measures the live layer stack of
// the layer preview for the chosen printer and resin (risks, volume, per-layer
// measures) without writing a file.
//
// The thread builds a worker pool of its own (`pipeline::worker_count` of the
// request's parallelism) and inside it runs `core_pipeline::write::measure` over the
// shared solid and its plan, with a `pipeline::Cancel` observer on the job's flag: the
// pipeline asks it before each group of layers, so a raised flag stops the work
// within one group. Starting the job copies no mesh: the solid is the preview's
// shared one, the rest are copies of small records.
//
// The handle is cancelled only by dropping or replacing it (which raises the flag);
// a cancelled measurement sends nothing, and nobody polls it any more. Otherwise the
// thread sends exactly one `MeasureOutcome`, last; a thread that ends without one
// shows up at `MeasureJob::poll` as the failure `lost::MEASURING`.
//
// Failure texts, each the whole chain joined by ": ":
//   - a pool that cannot be built: "cannot start the slicing threads: {cause}";
//   - a pipeline error: "cannot measure the stack: {pipeline error's chain}".

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core_analysis/stack.hpp"
#include "core_pipeline/fold.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_slicer/solid.hpp"
#include "core_slicer/windows.hpp"
#include "quorvel_app/job/cancel.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/pipeline.hpp"

namespace quorvel_app::job::measure {

// The context a pipeline error is reported under.
inline constexpr std::string_view CANNOT_MEASURE = "cannot measure the stack";

// What the measuring thread owns.
struct MeasureRequest {
    // The slicing source: the live stack's shared solid (`preview::Built::solid`).
    std::shared_ptr<const core_slicer::solid::Source> solid{};
    // The plan of layers the solid was cut into.
    core_slicer::windows::Windows windows{};
    // The panel and shading the layers are rasterised with.
    core_raster::rasterizer::RasterSettings raster{};
    // The resin's contour tolerance (bottom-layer count and compensation).
    core_pipeline::fold::Tolerance tolerance{};
    // The empty measurement as the frame loop sets it up (judging from-layer, island
    // removal); filled and sent back.
    core_analysis::stack::Measured measured{};
    // The available parallelism; nothing when it could not be read.
    std::optional<unsigned> parallelism{};
    // Builds the pool's arena; tests hand one that fails or counts.
    pipeline::ArenaMaker make_arena = pipeline::make_arena;
};

// The one answer of a finished measuring thread: the filled measures, or the failure
// text with its whole chain.
using MeasureOutcome = std::expected<core_analysis::stack::Measured, std::string>;

// The handle of a running measurement, kept in the layer preview's measuring slot with
// the key it measures for. Move-only. Dropping it, or assigning another job over it,
// raises its flag: the thread stops at its next group boundary and sends nothing.
class MeasureJob {
public:
    // Takes over a receiver and the flag its thread reads.
    MeasureJob(Receiver<MeasureOutcome> receiver, CancelFlag cancel)
        : receiver_(std::move(receiver)), cancel_(std::move(cancel)) {}

    MeasureJob(const MeasureJob&) = delete;
    MeasureJob& operator=(const MeasureJob&) = delete;
    MeasureJob(MeasureJob&& other) noexcept
        : receiver_(std::move(other.receiver_)), cancel_(other.cancel_), held_(std::exchange(other.held_, false)) {}
    // Raises this job's flag, then takes over `other`'s receiver and flag.
    MeasureJob& operator=(MeasureJob&& other) noexcept {
        if (this != &other) {
            if (held_) cancel_.raise();
            receiver_ = std::move(other.receiver_);
            cancel_ = other.cancel_;
            held_ = std::exchange(other.held_, false);
        }
        return *this;
    }
    // Raises the flag (harmless once the thread has ended).
    ~MeasureJob() {
        if (held_) cancel_.raise();
    }

    // Takes the outcome without waiting: nothing while the thread works; the outcome
    // once it arrived; the failure `lost::MEASURING` when the thread ended without one.
    // After an outcome (or the loss) the owner drops the handle.
    [[nodiscard]] std::optional<MeasureOutcome> poll();

private:
    Receiver<MeasureOutcome> receiver_;
    CancelFlag cancel_;
    // False once moved from, so that a moved-from handle raises nothing.
    bool held_ = true;
};

// The thread's work, on the calling thread: builds the pool and measures inside it,
// asking `cancel` before each group of layers. Nothing when the measurement was
// cancelled (the flag was raised), else the outcome. A fault below (out of memory)
// escapes as an exception.
[[nodiscard]] std::optional<MeasureOutcome> run(const MeasureRequest& request, const CancelFlag& cancel);

// Starts `run` on a new detached thread (`job::detached`) with a fresh flag and returns
// the handle. The thread sends the outcome unless cancelled, then ends; an exception
// from below is logged and ends it without an outcome. When the system refuses the
// thread the handle's channel reads disconnected at once.
[[nodiscard]] MeasureJob spawn(MeasureRequest request);

}  // namespace quorvel_app::job::measure
