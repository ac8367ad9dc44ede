/*
 * Turns a plate into a Run, which holds what is needed to slice it, and writes that run to a file.
 * Run::of draws the preview and passes on to Run::built, which bakes the models, checks the panel
 * and cuts the solid into windows, stopping at the first step that fails. The trial code calls
 * Run::built directly, without a picture. write_file then hands the stored parts to the pipeline,
 * under a job name taken from the path.
 */
#include "core_engine/run.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "core_engine/bake.hpp"
#include "core_engine/cut.hpp"
#include "core_pipeline/fold.hpp"
#include "core_thumbnail/render.hpp"

namespace core_engine::run {

namespace {

using core_raster::error::RasterError;
using core_raster::rasterizer::RasterSettings;

// The panel of the printer's display as the rasteriser takes it, or why it cannot be.
std::expected<RasterSettings, RasterError> panel_of(const plate::Plate& plate) {
    // The pitch is the panel's size over its pixel count: 200 mm across 4000 pixels gives 0.05 mm.
    // A grey floor set on the plate wins over the display's own, and missing grey levels are
    // passed to the rasteriser as 0.
    const auto& display = plate.printer.display;
    const std::uint32_t w = display.width_px;
    const std::uint32_t h = display.height_px;
    // An empty panel divides by zero here (no trap for floats); the check refuses it.
    const RasterSettings settings{
        .pitch_x_mm = display.width_mm / static_cast<float>(static_cast<double>(w)),
        .pitch_y_mm = display.height_mm / static_cast<float>(static_cast<double>(h)),
        .width_px = w,
        .height_px = h,
        .grey_floor = plate.grey_floor.value_or(display.grey_floor),
        .grey_levels = plate.grey_levels.value_or(0),
        .blur_px = plate.blur_px,
        .mirror_x = false,
        .mirror_y = false,
        .hard_edges = plate.no_anti_alias,
    };
    // The settings are checked before they leave, so callers that get a value need not test the
    // panel again.
    if (auto ok = core_raster::rasterizer::check(settings); !ok) return std::unexpected(ok.error());
    return settings;
}

}  // namespace

std::expected<Run, error::EngineError> Run::of(const plate::Plate& plate) {
    const std::vector<bake::Part> parts = bake::parts(plate.models);
    std::optional<core_thumbnail::image::Thumbnail> preview;
    // With no parts there is nothing to draw. The empty plate is not reported here but by the bake
    // in `built`, so both ways of making a run give the same error.
    if (!parts.empty()) {
        preview = core_thumbnail::render::render(parts, core_thumbnail::render::PLATE_PICTURE_SIZE,
                                                 core_thumbnail::render::PLATE_PICTURE_SIZE,
                                                 core_thumbnail::render::PLATE_BACKGROUND,
                                                 core_thumbnail::render::PLATE_MODEL_COLOUR);
    }
    return built(plate, std::move(preview));
}

std::expected<Run, error::EngineError> Run::built(const plate::Plate& plate,
                                                  std::optional<core_thumbnail::image::Thumbnail> preview) {
    auto baked = bake::bake(plate.models, plate.slicing.compensation);
    if (!baked) return std::unexpected(error::EngineError::EmptyPlate{});

    auto raster = panel_of(plate);
    if (!raster) return std::unexpected(error::EngineError::Panel{std::move(raster.error())});

    // The cut reads the baked solid, so it has to run before the solid is moved into the run
    // further down.
    auto windows = cut::cut(*baked, plate.slicing);
    if (!windows) return std::unexpected(std::move(windows.error()));

    Run run;
    run.job.printer = plate.printer;
    run.job.material = plate.material;
    // The plan must be set before the layer count is asked for, since the limit on bottom layers
    // below depends on that count.
    run.job.set_plan(windows->plan);
    // More bottom layers than the job has would make every layer a bottom layer and
    // put a count in the file that its own layers contradict.
    const std::uint32_t layers = run.job.layer_count();
    // A resin with 8 bottom layers on a job of 5 layers ends up with 5. Only the run's copy of the
    // material changes; the plate keeps its 8.
    if (run.job.material.bottom_layers > layers) {
        core_base::log::logger("core_engine::run")
            ->warn("the resin's bottom_layers ({}) is more than the job's {} layers: all {} are bottom layers",
                   run.job.material.bottom_layers, layers, layers);
        run.job.material.bottom_layers = layers;
    }
    // This comes after the limit above, so from_layer matches the count that goes into the job.
    // Hanging passes belong to island removal and are forced to 0 when that is off.
    run.measured = core_analysis::stack::Measured{
        .from_layer = run.job.material.bottom_layers,
        .remove_islands = plate.remove_islands,
        .hanging_passes = plate.remove_islands ? plate.hanging_passes : 0,
    };
    run.job.bands = plate.exposure;
    run.job.preview = std::move(preview);
    run.job.set_raster(*raster);
    run.job.created_s = plate.created_s;
    run.job.volume_mm3 = 0.0F;
    run.solid = std::move(baked->solid);
    run.windows = std::move(*windows);
    // The job received the same settings through set_raster. Both copies must stay equal, or the
    // job would describe a different panel from the one that is rasterised.
    run.raster = *raster;
    run.raster_window = plate.raster_window;
    run.format = plate.format;
    return run;
}

std::expected<std::optional<core_pipeline::write::Written>, error::EngineError> Run::write_file(
    const std::filesystem::path& path, core_pipeline::write::Observer& observer, Commit commit) const {
    core_pipeline::write::WriteRequest request{
        .measured = measured,
        .job_name = job_name(path),
        .job = job,
        .source = solid,
        .windows = windows,
        .raster = raster,
        .raster_window = raster_window,
        .kind = format,
        .defer_commit = commit == Commit::Deferred,
    };
    // The method is const and leaves the run as it was. A failure is wrapped as a pipeline error,
    // while an empty optional inside a success is not an error and is passed on as it stands.
    auto written = core_pipeline::write::write(std::move(request), path, observer);
    if (!written) return std::unexpected(error::EngineError::Pipeline{std::move(written.error())});
    return std::move(*written);
}

// Gives "part" for "out/part.goo/", "model.v2" for "/a/model.v2.stl" and "a" for "a/.". Paths that
// end in no real name, such as "..", "/" or an empty one, give an empty string.
std::string job_name(const std::filesystem::path& path) {
    // The last component that names something: trailing separators and "." components
    // say nothing of their own.
    const std::string& text = path.native();
    // The views point into the path's own text, so nothing is copied until the final conversion;
    // the path outlives them because the caller holds it.
    std::string_view rest(text);
    std::string_view last;
    bool named = false;
    while (!rest.empty()) {
        const std::size_t cut = rest.find_last_of('/');
        const std::string_view part = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
        if (cut == std::string_view::npos) {
            rest = {};
        } else {
            rest = rest.substr(0, cut);
        }
        if (part.empty()) continue;
        // A leading "." is the folder itself (no name); one elsewhere is skipped.
        if (part == "." && !rest.empty()) continue;
        last = part;
        named = part != "." && part != "..";
        break;
    }
    if (!named) return {};
    // Without its last extension, unless the only dot leads the name.
    const std::size_t dot = last.find_last_of('.');
    // Cutting at the last dot keeps earlier ones, and a name such as ".goo" stays whole because
    // its dot is at position 0.
    if (dot != std::string_view::npos && dot != 0) last = last.substr(0, dot);
    return core_base::text::lossy_utf8(last);
}

}  // namespace core_engine::run
