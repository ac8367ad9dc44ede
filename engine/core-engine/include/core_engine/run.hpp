#pragma once
// A run: a plate made ready to print. Baked, cut into its slicing plan, its print job
// assembled (profile copies, layer heights, exposure bands, preview picture, panel,
// creation time), its rasteriser set up and its layer measures primed. A run is then
// written to a sliced file by the pipeline, or measured without writing.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core_analysis/stack.hpp"
#include "core_engine/error.hpp"
#include "core_engine/plate.hpp"
#include "core_format/job.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/write.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_slicer/solid.hpp"
#include "core_slicer/windows.hpp"
#include "core_thumbnail/image.hpp"

namespace core_engine::run {

// Whether a write replaces the target at once or hands the finished temporary file
// back (`Written::output`) for the caller to commit or discard after judging it.
enum class Commit { Now, Deferred };

struct Run {
    // The layer measures a write or a measure fills: empty, with the resin's bottom
    // layer count and the plate's island removal primed. Writing fills a copy.
    core_analysis::stack::Measured measured{};
    // The baked geometry.
    core_slicer::solid::Solid solid{};
    // The slicing plan.
    core_slicer::windows::Windows windows{};
    // What the sliced file's header and layer table are written from.
    core_format::job::PrintJob job{};
    // The rasteriser settings of every layer: the job's panel and shading.
    core_raster::rasterizer::RasterSettings raster{};
    // Layers rasterised at once.
    std::size_t raster_window = 1;
    // The output kind to write.
    core_pipeline::format::SlicedFormat format{};

    // The run with a 512 × 512 preview of the plate's parts (none when the plate lists
    // no part).
    [[nodiscard]] static std::expected<Run, error::EngineError> of(const plate::Plate& plate);

    // The run with the given preview. The job's resin is the plate's, but for a
    // bottom layer count above the job's layer count, which is lowered to it with a
    // warning (logged as "core_engine::run"). `EmptyPlate` when baking leaves no triangle,
    // `Panel` when the printer's display cannot give a usable mask (checked before
    // cutting), `Plan` when cutting fails.
    [[nodiscard]] static std::expected<Run, error::EngineError> built(
        const plate::Plate& plate, std::optional<core_thumbnail::image::Thumbnail> preview);

    // Writes the run to `path` in its output kind, reporting to and stopping on the
    // observer. The pipeline's summary, or nothing when the observer stopped the
    // work (no file is left behind); a pipeline failure is `EngineError::Pipeline`.
    // The run is not changed and can be written again.
    [[nodiscard]] std::expected<std::optional<core_pipeline::write::Written>, error::EngineError> write_file(
        const std::filesystem::path& path, core_pipeline::write::Observer& observer,
        Commit commit = Commit::Now) const;
};

// The job name of an output path: its last component without its last extension (a
// name whose only dot leads keeps it), invalid UTF-8 replaced by U+FFFD; empty when
// the path ends in no file name (the root, "..").
[[nodiscard]] std::string job_name(const std::filesystem::path& path);

}  // namespace core_engine::run
