#pragma once
// The slicing job: one plate sliced into the printer's file on a detached thread of
// its own, with a worker pool of the request's size (job/pipeline_run.hpp does the
// work), its stage and layer counts reported over a channel that the UI thread drains
// once per frame without waiting.
//
// The handle (`SliceJob`) is owned by the slicing state on the UI thread. Dropping or
// replacing it raises the job's cancel flag: the thread stops at its next check (after
// building the run, or before the next group of layers), sends an outcome nobody
// reads and ends by itself; nobody joins it. `cancel` raises the flag while keeping
// the handle, and the next polls receive the job's `Cancelled` outcome.
//
// A cancelled or failed job writes nothing new: a file that was at the output path
// before stays as it was, and no temporary file is left beside it.
//
// The request holds the plate's meshes by shared reference and copies of the small
// records; starting a job copies no mesh.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_app/job/cancel.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/job/pipeline_run.hpp"
#include "quorvel_app/job/progress.hpp"

namespace quorvel_app::job {

using pipeline::SliceRequest;

// Called on the job's thread right after each message was sent (the outcome
// included, last). Empty in the program; tests hold a job at a stage with it. It may
// block; the job waits for it.
using SliceReached = std::function<void(const Progress&)>;

// The handle of a running slicing job. Move-only.
class SliceJob {
public:
    // What the job last reported: its stage (Slicing at start), the layers written so
    // far and the layers to write (0 until the first group is written). They only
    // move forward within a job.
    Stage stage = Stage::Slicing;
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    // Starts the job on a new detached thread (`job::detached`): the thread runs
    // `pipeline::run` with a progress sink that sends over the job's channel, then
    // sends the outcome and ends. Sends to a handle that is gone are ignored. When the
    // system refuses the thread, the request is dropped at once and the first poll
    // reports the lost thread; so does a fault below that escapes as an exception (out
    // of memory), which is logged and ends the thread without an outcome. `reached`,
    // when set, is called after every send.
    [[nodiscard]] static SliceJob spawn(SliceRequest request, SliceReached reached = {});

    // A handle of no running thread whose channel holds `messages`, in order, and no
    // sender: polls take them as they would a job's, and report the lost thread once
    // they are taken without an outcome among them. For tests of the job's owners
    // (outcomes a real plate cannot give quickly, such as cut layers).
    [[nodiscard]] static SliceJob replaying(std::vector<Progress> messages);

    SliceJob(const SliceJob&) = delete;
    SliceJob& operator=(const SliceJob&) = delete;
    // The moved-from handle holds no job (dropping it cancels nothing).
    SliceJob(SliceJob&& other) noexcept;
    // Cancels the job held so far (raises its flag), then takes over `other`'s.
    SliceJob& operator=(SliceJob&& other) noexcept;
    // Raises the flag; the thread ends by itself.
    ~SliceJob();

    // Drains the channel without waiting: a stage message sets `stage`, a layers
    // message `done` and `total`; the outcome, when it arrives, is returned (the owner
    // then drops the handle). Nothing while the job goes on. A channel found
    // disconnected with no outcome gives `Failed` with "the slicing thread stopped
    // without finishing". UI thread; never blocks.
    [[nodiscard]] std::optional<Outcome> poll();

    // The text shown while the job runs: "Cancelling" once the flag is raised; else
    // "{stage} layer {done} of {total}" when `total` is not 0 ("Rasterising layer 7
    // of 640"); else "{stage}..." ("Slicing...").
    [[nodiscard]] std::string label() const;

    // Raises the cancel flag, keeping the handle: the job ends with `Cancelled`.
    void cancel() const;
    // Whether the flag is raised.
    [[nodiscard]] bool cancelling() const;

private:
    SliceJob(Receiver<Progress> receiver, CancelFlag flag);

    Receiver<Progress> receiver_;
    std::optional<CancelFlag> flag_;
};

}  // namespace quorvel_app::job
