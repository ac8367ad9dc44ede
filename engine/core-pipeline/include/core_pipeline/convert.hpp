#pragma once
// Converting an opened sliced file for another printer: the print job the new file is
// written from (`job_of`), the source's decoded layers (`Layers`) and the write of the
// whole file through the target kind's layer sink (`Destination::write`).
//
// Masks are carried pixel for pixel, never resampled: the source's panel must be the
// target printer's, in pixels and (where the source states it) in millimetres.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core_base/stream.hpp"
#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/reader.hpp"
#include "core_pipeline/error.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/write.hpp"
#include "core_raster/runs.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"

namespace core_pipeline::convert {

using error::PipelineError;

// A panel size in mm may differ from the printer's by this share of the printer's.
inline constexpr double PANEL_SIZE_TOLERANCE = 0.01;
// Layer steps that differ from the first step by this much or more are uneven.
inline constexpr float STEP_TOLERANCE_MM = 0.0001F;

// What a conversion writes; borrowed for the call.
struct Target {
    // The output path's stem; the SL1 kinds name their layer images after it.
    std::string job_name;
    const printer_profiles::printer::PrinterProfile& printer;
    const printer_profiles::material::MaterialProfile& resin;
    // Whole seconds since 1970-01-01 00:00:00 UTC.
    std::uint64_t created_s = 0;
    format::SlicedFormat format;
};

// The job the new file is written from, checked in this order:
//   - `PanelMismatch` when the source's masks are not the printer's panel in pixels;
//   - `PanelSizeMismatch` when the source states a panel size in mm whose width or
//     height differs from the printer's by more than 1 % of the printer's;
//   - `VaryingHeights` when a step between two successive layer tops differs from
//     the first such step by 0.0001 mm or more.
// The job takes the target printer and a copy of the resin that carries the source's
// normal exposure, bottom exposure and bottom layer count, no transition layers, and
// the source's layer step as its layer height (so that the writers correct no
// exposure for thickness). When the printer reads per-layer settings and the source's
// normal layers are not all exposed alike, exposure bands by height carry each run of
// equal exposure. The boundaries are 0 and the source's layer tops; the top is the last
// one. Masks are written with the printer's grey floor, full grey range, no blur, no
// mirroring; black and white when the source has at most 2 grey steps. The volume is
// the one the source states, else 0.
[[nodiscard]] std::expected<core_format::job::PrintJob, PipelineError> job_of(
    const core_format::reader::SlicedFile& header, const Target& target);

// The layers of a conversion: the source file's masks, decoded one at a time and
// fitted to the panel (cut where they run past it, dark where they stop short), and the
// resin volume of those handed out: Σ grey / 255 over the pixels × pixel area × layer
// thickness (a pixel of grey g cures g / 255 of its area, as a slicing run's measure
// counts it), in 64-bit floats, in the order the layers were read.
class Layers {
public:
    // `heights_mm` are the job's boundaries (N + 1 for N layers); the file is borrowed.
    Layers(core_format::reader::OpenFile& file, std::vector<float> heights_mm, double pixel_area_mm2);

    // The job's layer count.
    [[nodiscard]] std::uint32_t count() const;
    // Layer `index` decoded and fitted to the panel; its volume is added. The file's
    // decoder errors (`NoSuchLayer` past the file's layers).
    std::expected<core_raster::runs::LayerRuns, core_format::error::FormatError> read(std::uint32_t index);
    // The resin volume of the layers read so far, in mm³.
    [[nodiscard]] double volume_mm3() const { return volume_mm3_; }

private:
    core_format::reader::OpenFile* file_;
    std::vector<float> heights_mm_;
    double pixel_area_mm2_ = 0.0;
    double volume_mm3_ = 0.0;
};

// The summary of a conversion.
struct Written {
    std::uint64_t layers = 0;
    double volume_mm3 = 0.0;
};

// Where a conversion goes: the job name, the job and the output kind.
struct Destination {
    std::string job_name;
    core_format::job::PrintJob job;
    format::SlicedFormat format;

    // Writes the whole file into `out` through the kind's writer: `begin`, then the
    // layers in groups of max(pool threads, 1) (read in order on this thread, encoded
    // in parallel on the pool of the calling thread, pushed in order), then `finish`
    // with the volume of `layers`. Asks `observer.cancelled()` before each group (true
    // gives nothing) and calls `observer.layers(done, total)` after each; never
    // `window`. `Decode` {layer, error} when a layer cannot be read, `Write` when the
    // kind's writer fails. Neither closes nor removes `out` (see output::TempOutput).
    [[nodiscard]] std::expected<std::optional<Written>, PipelineError> write(core_base::stream::WriteSeek& out,
                                                                           Layers& layers,
                                                                           write::Observer& observer) const;
};

}  // namespace core_pipeline::convert
