#pragma once
// Slicing a staged plate: the road from the staged plate to what lands on disk, and
// the outcome a finished run hands to its command.
//
// An output path whose extension names a sliced-file kind is written through the
// engine's run into a temporary file beside it; the run is judged, and the file is
// renamed over the path unless --strict refuses an unclean result, in which case it
// is discarded and whatever stood at the path before stays as it was. Any other path
// is a directory of PNG masks, "layer_0000.png" upwards; without a printer there is
// no panel, so that road only slices, for the slice report.
//
// A PNG stack is written into a fresh folder beside its target and swapped in whole
// once the run is judged (`mask_stack`): a failed or cancelled run, or an unclean one
// under --strict, leaves whatever stack stood there before as it was.
//
// Warnings (target "quorvel_cli::sliced_file"): a container the printer does not
// read, a panel too large for the container, a resin exposure scaled to the layer
// height. Target "quorvel_cli::pipeline": a PNG stack without a printer, a layer
// file that cannot be taken back; at debug level, each pocket of trapped resin left
// out as part of a raft.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core_analysis/stack.hpp"
#include "core_base/error.hpp"
#include "core_format/job.hpp"
#include "core_slicer/solid.hpp"
#include "core_slicer/windows.hpp"
#include "core_supports/trapped.hpp"
#include "quorvel_cli/args.hpp"
#include "quorvel_cli/profiles.hpp"
#include "quorvel_cli/raster_report.hpp"
#include "quorvel_cli/slice_report.hpp"
#include "quorvel_cli/stage.hpp"

namespace quorvel_cli::pipeline {

// What a finished slicing run hands to its command.
struct Outcome {
    std::optional<raster_report::RasterReport> raster{};  // absent when nothing was rasterised
    std::vector<stage::Part> parts{};                     // moved out of the staged plate
    std::filesystem::path output{};
    slice_report::SliceReport slice{};
    // The output now holds this run's layers: false when nothing was written there (no
    // printer to rasterise for) or --strict did not keep it.
    bool written = false;

    // No model with open edges, degenerate or duplicate faces, none that overflows
    // the printer or lies off its plate (judged where it stands, supports and raft
    // included), none that floats above the plate, every hollow kept a cavity, no slicing
    // defect, no trapped resin and no clipped layer.
    [[nodiscard]] bool is_clean() const;
};

// The clean rule over the pieces of an outcome, before it is assembled.
[[nodiscard]] bool is_clean(std::span<const stage::Part> parts, const slice_report::SliceReport& slice,
                            const raster_report::RasterReport* raster);

// What `slice_staged` gives: the slice report and, when layers were rasterised, the
// raster report.
struct Reports {
    slice_report::SliceReport slice{};
    std::optional<raster_report::RasterReport> raster{};
    bool written = false;  // the output was written and kept
};

// A fresh slice report over a plan: its heights, layer height and sampling, every
// count 0. `trap` asks for the trapped-resin scan: a `TrapScan` over the solid's box
// (`Solid::aabb`) on the callers' grid (0.1 mm cells, 4 cells of margin,
// `TrapScan::around`) with the plan's layer height. No scan without `trap` or when
// the solid has no vertex.
[[nodiscard]] slice_report::SliceReport report_of(const core_slicer::solid::Solid& solid,
                                                  const core_slicer::windows::Windows& plan, bool trap);

// Whether a pocket of trapped resin lies in one of the rafts: its box within the
// raft's box grown by one scan cell (0.1 mm) in x and y and by one layer height in z,
// so that a tray or a cell that the grid and the layers round outward still counts.
// A NaN anywhere counts as outside.
[[nodiscard]] bool inside_raft(const core_supports::trapped::Trapped& pocket, std::span<const stage::RaftBox> rafts,
                               float layer_height_mm);

// "layer_0000.png", "layer_9999.png", "layer_10000.png": a layer's mask file by its
// index in the stack, counted from 0 at the bottom.
[[nodiscard]] std::string layer_file_name(std::uint64_t index);

// Slices the staged plate into `path` (its models are taken; its parts stay), lands
// the trapped resin the scan found (each pocket inside one of `staged.rafts` left out
// and logged at debug level), prints the slice and raster reports in text mode, and
// applies --strict. Errors, outermost first:
//   "writing {path} needs the machine it is for: name it with --printer or --profile"
//   the engine's error when the run cannot be built
//   "cannot write {path}" <- the pipeline's error
//   the cancellation marker (Ctrl-C)
//   the PNG road's: "nothing to slice"; "cannot slice the model" <- ...;
//   "the panel cannot produce a usable mask" <- ...; "cannot write the mask stack to
//   {path}" <- "cannot create {path}" / "cannot write {file}" / "cannot encode a layer
//   as a PNG" / the slicing or pipeline error / the cancellation marker.
[[nodiscard]] std::expected<Reports, core_base::error::SharedError> slice_staged(stage::Staged& staged,
                                                                                 const std::filesystem::path& path,
                                                                                 const args::JobArgs& job,
                                                                                 const stage::Console& console);

// One model staged alone (no arranging) and sliced into `output` through
// `slice_staged`: the outcome with that model's one part, the reports and a copy of
// the output path. Staging's and slicing's errors are returned unchanged, the
// cancellation marker among them. The batch runs every model through this, with a
// console that prints nothing.
[[nodiscard]] std::expected<Outcome, core_base::error::SharedError> slice_one(const std::filesystem::path& model,
                                                                              const std::filesystem::path& output,
                                                                              const args::JobArgs& job,
                                                                              const profiles::Chosen& chosen,
                                                                              const stage::Console& console);

// What measuring a staged plate found, with nothing written.
struct Measurement {
    slice_report::SliceReport slice{};
    // The cured stack, present when the plate had a printer to rasterise for.
    std::optional<core_analysis::stack::Measured> measured{};
    // A copy of the run's print job (profiles included), present with the measures.
    std::optional<core_format::job::PrintJob> job{};
};

// Cuts the staged plate into layers and, with a printer, rasterises and cures them
// into the stack measures, writing no file and printing no report; the trapped resin
// the scan found is landed as `slice_staged` lands it.
//
// With a printer: the plate is taken in the printer's own kind with the raster window
// of --raster-window, else the threads of the pool this call runs in; the run's solid
// is measured window by window (`core_pipeline::write::measure`), each window absorbed
// into the slice report, the bar of `console.progress` ("layers") moved by each
// window's layers and always erased before returning. Errors: the engine's when the
// run cannot be built; the engine's pipeline error (with the pipeline's own text);
// the cancellation marker alone on Ctrl-C.
//
// Without a printer: the models are baked and cut, and the plan sliced in windows of
// its window size (stepping by at least one layer), absorbing each; no bar. Errors:
// "nothing to slice"; the engine's error when the plan cannot be made; "cannot slice
// the model" over a slicing error, or over the cancellation marker when the flag is
// raised after a window.
[[nodiscard]] std::expected<Measurement, core_base::error::SharedError> measure_staged(stage::Staged& staged,
                                                                                       const args::JobArgs& job,
                                                                                       const stage::Console& console);

}  // namespace quorvel_cli::pipeline
