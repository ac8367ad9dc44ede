#pragma once
// An import job: one detached thread that reads a handed file into a model with
// `import::prepare`, reports each stage it reaches and then its one outcome over a
// channel that the UI thread drains without waiting.
//
// The job builds no worker pool of its own and cannot be stopped: the kernel's
// parallel steps (welding, orientation, the hierarchy) run in oneTBB's default arena,
// and a job whose handle is dropped runs to its end and finds nobody listening (its
// sends fail without effect). The thread owns its copy of the handed file (the bytes
// and siblings are shared read-only), its copy of the plate size and the sending end;
// the finished model crosses to the UI thread by value inside the last report.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quorvel_app/files.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::import {
struct PlateSize;
}  // namespace quorvel_app::import

namespace quorvel_app::job::import {

// How far an import has come. One byte; the values are fixed.
enum class ImportStage : std::uint8_t { Reading = 0, Repairing = 1, Indexing = 2 };

// "Reading", "Repairing" or "Indexing".
[[nodiscard]] std::string_view label(ImportStage stage);

// What the UI keeps of a finished import: the model, or the failure text with its
// whole error chain joined by ": ".
using ImportOutcome = std::expected<scene::Imported, std::string>;

// The message of an import thread: a stage reached, or the final outcome (sent once,
// last).
using Report = std::variant<ImportStage, ImportOutcome>;

// Called on the job's thread after each report was sent: with the stage, or with none
// after the final outcome. Empty in the program; tests hold a job at a stage with it,
// or learn that its outcome is waiting.
using Reached = std::function<void(std::optional<ImportStage>)>;

// The handle of a running import, owned by `import::Imports`.
struct ImportJob {
    Receiver<Report> receiver;
    // The handed file, kept for its name.
    files::Handed handed;
    // The last reported stage.
    ImportStage stage = ImportStage::Reading;
    // The width and depth in mm of the plate the model is being placed on (the shown
    // plate when the job started).
    std::array<float, 2> plate_mm{};

    // "{} {}": the stage's label and the file name (the last component of the handed
    // path or name, invalid UTF-8 replaced; the whole name when it ends in no
    // ordinary component). "Reading part.stl".
    [[nodiscard]] std::string label() const;
};

// The body of an import thread: runs `import::prepare` over `handed` with a stage
// callback that sends `Stage` reports, then sends the model or the failure text (the
// error chain joined by ": "). Every send may fail (receiver gone) and is ignored.
// `reached`, when set, is called after each send. Runs on the calling thread. An
// exception from below (out of memory) is logged and ends the job without an
// outcome, as a lost thread.
void run(const files::Handed& handed, quorvel_app::import::PlateSize plate, const Sender<Report>& sender,
         const Reached& reached = {});

// Starts `run` on a new detached thread (`job::detached`) and returns the handle, at
// stage `Reading`. When the system refuses the thread, the sending end is dropped at
// once, so the first poll finds the channel disconnected and reports the lost thread.
[[nodiscard]] ImportJob start(files::Handed handed, quorvel_app::import::PlateSize plate, Reached reached = {});

}  // namespace quorvel_app::job::import
