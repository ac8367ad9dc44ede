#pragma once
// The slicing job's work: one plate made into a run and written to a sliced file,
// with the same engine run and pipeline as the command line, on a worker pool of the
// job's own.
//
// `run` is the whole body of the slicing job's thread except the last send: it builds
// the pool, sends `Stage::Slicing`, builds the plate's run (baking, cutting below the
// plate, the preview picture, the print job), sends `Stage::Rasterising` and writes
// the file through a `Worker` observer, which sends one `Layers` message per written
// group of layers. It reads the cancel flag only between building the run and
// writing, and then before every group of layers inside the pipeline; building the
// run cannot be interrupted.
//
// The pipeline writes into a temporary file beside the target and renames it over the
// target only once the file is finished: a write that fails or is cancelled leaves no
// temporary file and leaves a file that was at the target before exactly as it was.
//
// The request is owned by the call; its meshes are shared read-only with the scene,
// which may change meanwhile without affecting the run. Every loop of the engine runs
// on the job's pool; the call returns only once the pool is gone again.

#include <cstddef>
#include <filesystem>
#include <string>

#include "core_base/error.hpp"
#include "core_engine/plate.hpp"
#include "quorvel_app/job/cancel.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/job/progress.hpp"

namespace quorvel_app::job::pipeline {

// Everything one slicing job needs, owned by its thread.
struct SliceRequest {
    // The plate's visible models (`plate::models_of`; meshes shared, not copied),
    // copies of the printer and resin profiles and the slicing options.
    core_engine::plate::Plate plate;
    // The file to write; its extension is not read here (the plate's `format` says
    // what to write).
    std::filesystem::path output;
    // The size of the job's pool (at least 1 is used; the slicing state passes
    // `worker_count` of the available parallelism).
    unsigned workers = 1;
    // How the pool's arena is made: the real one in the program; tests hand one that
    // fails to reach "cannot start the slicing threads".
    ArenaMaker arenas = make_arena;
};

// The messages of an error and of all its causes, outermost first, joined by ": ".
[[nodiscard]] std::string flattened(const core_base::error::Error& error);

// Slices `request.plate` into `request.output` and says how that ended:
//   - the pool cannot be built: `Failed{"cannot start the slicing threads"}` (the
//     cause is not appended), and nothing is sent;
//   - in the pool: `Stage::Slicing` is sent, then the run is built
//     (`core_engine::run::Run::of`); an engine error is `Failed` with its flattened
//     chain;
//   - the flag raised by then: `Cancelled` (no file was touched);
//   - `Stage::Rasterising` is sent, then the file is written (`Run::write_file`,
//     committed at once) with a `Worker` made of `cancel` and `progress`: a write
//     error is `Failed` with "cannot write {path}: " and the flattened chain; a write
//     stopped by the flag is `Cancelled`; a finished write is `Written` with the
//     path, the layer count, the layers cut at the panel's edge and the resin volume.
// `progress` is called on the calling thread and on the pool's threads, one call at a
// time, never after `run` returns; it must not throw. The outcome itself is not sent
// (the thread body sends it). Runs on the calling thread, which waits in the pool.
[[nodiscard]] Outcome run(SliceRequest request, const CancelFlag& cancel, const ProgressSink& progress);

}  // namespace quorvel_app::job::pipeline
