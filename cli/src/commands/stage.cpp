/*
 * Turns the inputs of a slicing job into one Staged value: the models with their supports and
 * shells, a report part per model, the printer, the resin and the slicing and raster settings.
 * Control enters at stage, which sends a lone plate file or project to its own reader and hands
 * meshes to models and then plate_of. There meshes are imported, set in place, hollowed, stood on
 * supports and checked for floating, in that order, because each step works on the geometry the
 * one before left. Errors come back as std::expected and end the run at the first one. take_plate
 * then moves the models out of Staged into the plate the engine slices.
 */
#include "quorvel_cli/stage.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include "core_base/display.hpp"
#include "core_base/log.hpp"
#include "core_base/number.hpp"
#include "core_base/text.hpp"
#include "core_engine/open.hpp"
#include "core_engine/project_archive.hpp"
#include "core_engine/stand.hpp"
#include "core_plate/arrange.hpp"
#include "core_plate/mask.hpp"
#include "printer_profiles/error.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/plate_file.hpp"
#include "quorvel_cli/progress.hpp"
#include "quorvel_cli/project.hpp"
#include "quorvel_cli/stats.hpp"

namespace quorvel_cli::stage {
namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;

using exit::cancelled;
using exit::message;

// Returned by plate_of before any mesh is read when the chosen profiles carry no resin, so the
// user learns of it without waiting for an import.
constexpr std::string_view NO_RESIN =
    "no resin to print with: pass --resin <id> or --material <file.toml>. An exposure is measured on your own "
    "machine, not shipped, so none is assumed here; `quorvel profiles list` shows the resins you have";

using core_geometry::mesh::SharedMesh;

// Where the stood raft lies, when the profile asks for one and one was built: with the
// raft on, only the raft reaches the plate. Its crest is the top of the rim for skates
// (which stands one thickness above the slab), the slab's top otherwise.
std::optional<RaftBox> raft_box(const Mesh& supports, const printer_profiles::support::Raft& raft) {
    if (!raft.enabled) return std::nullopt;
    constexpr float ON_PLATE_MM = 0.0001F;
    // A raft counts as built once one support vertex lies within 0.0001 mm of the plate. An empty
    // support mesh has no such vertex and gives no box, even with the raft enabled in the profile.
    const bool built = std::any_of(supports.positions.begin(), supports.positions.end(),
                                   [](const Vec3& p) { return p.z <= ON_PLATE_MM; });
    if (!built) return std::nullopt;
    const float thickness = raft.thickness_mm;
    // With a thickness of 0.5 mm the crest is 1.0 mm for skates and 0.5 mm for the other styles.
    const float crest = raft.style == printer_profiles::support::RaftStyle::Skates ? 2.0F * thickness : thickness;
    // A thickness of zero would give a crest of 0 and could pass over the very vertices, up to
    // 0.0001 mm high, that proved the raft built. Raising the reach to that tolerance means at
    // least one vertex is measured, so the infinities below do not survive in the box.
    const float reach = std::max(crest, ON_PLATE_MM);
    constexpr float INF = std::numeric_limits<float>::infinity();
    RaftBox box{.min = {INF, INF, 0.0F}, .max = {-INF, -INF, crest}};
    for (const Vec3& p : supports.positions) {
        // Vertices above the crest belong to the supports standing on the raft and must not widen
        // its box: with a crest of 1.0 mm, one at 0.8 mm counts and one at 1.2 mm does not. The
        // negated test also skips a height that is not a number.
        if (!(p.z <= reach)) continue;
        box.min.x = std::min(box.min.x, p.x);
        box.min.y = std::min(box.min.y, p.y);
        box.max.x = std::max(box.max.x, p.x);
        box.max.y = std::max(box.max.y, p.y);
    }
    return box;
}

// The bounds of a model where it stands: its mesh and its support mesh (raft included)
// together; none for a mesh without vertices.
std::optional<std::pair<Vec3, Vec3>> standing_bounds(const Mesh& mesh, const SharedMesh& supports) {
    auto bounds = stats::aabb(mesh);
    if (!bounds) return std::nullopt;
    if (supports) {
        // An empty support mesh has no bounds either, and the model's own bounds then stand
        // unchanged.
        if (auto under = stats::aabb(*supports)) {
            for (int i = 0; i < 3; ++i) {
                bounds->first[i] = std::min(bounds->first[i], under->first[i]);
                bounds->second[i] = std::max(bounds->second[i], under->second[i]);
            }
        }
    }
    return bounds;
}

// A model set where the plate puts it: its fit judged there (with a printer) and, in
// text mode, its import report printed.
void placed_on_plate(Part& part, const Mesh& mesh,
                     const std::optional<printer_profiles::printer::PrinterProfile>& printer, const Console& console) {
    // No supports stand yet, so the mesh is judged alone; stand_supports judges again with them.
    // Judging comes before printing so that the fit is in the report when its text is made.
    if (printer) judge_fit(part, mesh, nullptr, *printer);
    if (console.text && part.import) print(part.import->text());
}

// The first option of the job that would reshape what a project settles, by the
// name a refusal gives it; none when every such option is left at its default.
std::optional<std::string_view> settled_by_project(const args::JobArgs& job) {
    const auto& transform = job.import.transform;
    // Options held as optionals count as given even when their value changes nothing, as a scale
    // of 1 would. Plain numbers and flags count only when they differ from the default, so one
    // sample per layer asked for outright passes unnoticed.
    const std::pair<bool, std::string_view> options[] = {
        {transform.rotate.has_value(), "--rotate"},
        {transform.scale.has_value(), "--scale"},
        {transform.center, "--center"},
        {transform.orient, "--orient"},
        {job.import.relief.has_value(), "--relief"},
        {job.hollow.thickness_mm.has_value(), "--hollow"},
        {!job.hollow.drain_at.empty() || !job.hollow.channels.empty(), "--drain-at or --channel"},
        {job.support.supports.has_value() || job.support.support_profile.has_value(), "--supports"},
        {job.slice.adaptive, "--adaptive"},
        {job.slice.samples_per_layer != 1, "--samples-per-layer"},
        {!job.slice.exposure_at.empty(), "--exposure-at"},
        {job.raster.remove_islands, "--remove-islands"},
        {job.raster.hanging_passes != 0, "--hanging-passes"},
        {job.raster.no_anti_alias, "--no-anti-alias"},
        {job.raster.grey_levels.has_value(), "--grey-levels"},
        {job.raster.grey_floor.has_value(), "--grey-floor"},
        {job.raster.blur != 0, "--blur"},
    };
    // Table order decides which option is named when several are given: --scale together with
    // --blur is refused as --scale. The names are string literals, so the returned view outlives
    // the local table.
    for (const auto& [given, name] : options) {
        if (given) return name;
    }
    return std::nullopt;
}

// Wraps a profile error in a context naming the file, keeping the original error as its cause. It
// takes the error by value, so callers move it in.
SharedError cannot_load(const std::filesystem::path& path, printer_profiles::error::ProfileError error) {
    return std::make_shared<const core_base::error::Context>("cannot load " + core_base::text::path_text(path),
                                                             std::move(error));
}

// The printer a project is sliced for: a profile file, else the catalogue's printer
// of --printer or of the project, with the id it was chosen by.
std::expected<std::pair<printer_profiles::printer::PrinterProfile, std::optional<std::string>>, SharedError>
project_printer(const args::ProfileArgs& choices, const std::optional<std::string>& named) {
    using Chosen = std::pair<printer_profiles::printer::PrinterProfile, std::optional<std::string>>;
    // The order here is the precedence: a profile file beats --printer, which beats the printer
    // the project names. A printer from a file has no catalogue id, so the second member stays
    // empty.
    if (choices.profile) {
        auto loaded = printer_profiles::printer::PrinterProfile::load(*choices.profile);
        if (!loaded) return std::unexpected(cannot_load(*choices.profile, std::move(loaded.error())));
        return Chosen{std::move(*loaded), std::nullopt};
    }
    if (choices.printer) {
        auto found =
            project::printer_of(*choices.printer, "--printer " + *choices.printer + " is not among your printers");
        if (!found) return std::unexpected(found.error());
        return Chosen{std::move(*found), *choices.printer};
    }
    if (named) {
        auto found = project::printer_of(
            *named, "the project's printer " + *named + " is not among yours: pick one with --printer");
        if (!found) return std::unexpected(found.error());
        return Chosen{std::move(*found), *named};
    }
    return std::unexpected(message("the project names no printer: pick one with --printer"));
}

// The resin a project is sliced with, as found: a profile file, else the catalogue's
// resin of --resin or of the project. Tuning it for the printer is the plate's.
std::expected<printer_profiles::material::MaterialProfile, SharedError> project_resin(
    const args::ProfileArgs& choices, const std::optional<std::string>& named) {
    // Same precedence as for the printer: a material file, then --resin, then the resin the
    // project names. A choice that fails to load is an error and does not fall back to the next
    // one.
    if (choices.material) {
        auto loaded = printer_profiles::material::MaterialProfile::load(*choices.material);
        if (!loaded) return std::unexpected(cannot_load(*choices.material, std::move(loaded.error())));
        return std::move(*loaded);
    }
    if (choices.resin) {
        return project::resin_of(*choices.resin, "--resin " + *choices.resin + " is not among your resins");
    }
    if (named) {
        return project::resin_of(*named,
                                 "the project's resin " + *named + " is not among yours: pick one with --resin");
    }
    return std::unexpected(message("the project names no resin: pick one with --resin"));
}

// A project as saved: its active plate's visible models where they stand, with their
// stored hollows, drains and supports, and its own slicing and raster settings. The
// options that would reshape any of that are refused before the file is read.
std::expected<Staged, SharedError> project_branch(const std::filesystem::path& path, bool arrange,
                                                  const args::JobArgs& job) {
    if (arrange) return std::unexpected(message("a project stands where it was saved; arrange it in the window"));
    // The first option found is named in the refusal, so a user who gave several meets them one
    // run at a time.
    if (const auto refused = settled_by_project(job)) {
        return std::unexpected(message(
            fmt::format("{} does not apply to a project, which carries its own; change it in the window", *refused)));
    }

    auto opened = core_engine::project::load(path);
    if (!opened) {
        return std::unexpected(std::make_shared<const core_base::error::Context>(
            "cannot open the project " + core_base::text::path_text(path), std::move(opened.error())));
    }
    core_engine::project::Project& project = *opened;
    const core_engine::project::Manifest& manifest = project.manifest;
    // For this run only; the file is not changed.
    if (job.slice.layer_height) project.manifest.slicing.layer_height_mm = *job.slice.layer_height;

    auto printer = project_printer(job.profile, manifest.printer);
    if (!printer) return std::unexpected(printer.error());
    auto resin = project_resin(job.profile, manifest.resin);
    if (!resin) return std::unexpected(resin.error());
    const core_engine::open::Machine machine{
        .printer = std::move(printer->first), .material = std::move(*resin), .printer_id = std::move(printer->second)};

    // Without an explicit window the raster window follows the number of threads the current TBB
    // arena allows, and is at least 1.
    const std::size_t raster_window =
        job.raster.raster_window ? *job.raster.raster_window
                                 : static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1));
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which would wrap to a huge number in the
    // unsigned field; it is stored as 0 instead.
    const std::uint64_t created_s = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
    const std::uint32_t active = manifest.active_plate;

    // The plate is opened after the layer height override above has been written into the project,
    // so the project passed in already carries it.
    auto plate = core_engine::open::open_plate(project, machine, raster_window, created_s, active);
    if (!plate) {
        return std::unexpected(
            std::make_shared<const core_base::error::Context>("drilling the drains", std::move(plate.error())));
    }

    Staged staged;
    staged.check_drainage = job.slice.check_drainage;
    for (const auto& object : manifest.objects) {
        // Hidden objects and those of other plates get no part in the report and do not switch on
        // the drainage check.
        if (object.plate != active || !object.visible) continue;
        staged.parts.push_back(Part{.input = object.name});
        const auto& hollow = object.hollow;
        // A hollow, a drain or a channel on any visible object of the active plate turns the check
        // on even when the option was not given. Nothing here turns it off again.
        if (hollow.built || !hollow.drains.empty() || !hollow.channels.empty()) staged.check_drainage = true;
    }

    // A restored raft is the program's own structure as a stood one is: its box joins
    // the rafts the trapped-resin check leaves out. The raft is in the first group's
    // mesh, built to the object's first profile.
    const auto table = core_engine::open::support_table(manifest);
    const auto kept = core_engine::open::kept_objects(project, active);
    // Index k pairs the k-th kept object with the k-th opened model, while kept[k] is that
    // object's place in the manifest. The two counters must not be mixed, and the double bound
    // stops at the shorter list.
    for (std::size_t k = 0; k < kept.size() && k < plate->models.size(); ++k) {
        const auto& supports = plate->models[k].supports;
        if (supports.empty() || !supports.front()) continue;
        const auto profiles = manifest.objects[kept[k]].support_table(table, manifest.supports.raft);
        if (profiles.empty()) continue;
        if (auto box = raft_box(*supports.front(), profiles.front().raft)) staged.rafts.push_back(*box);
    }

    // The models move out only now, because the raft loop above still reads their supports through
    // the plate.
    staged.models = std::move(plate->models);
    staged.material = std::move(plate->material);
    staged.exposure = std::move(plate->exposure);
    staged.printer = std::move(plate->printer);
    staged.cutting = plate->slicing;
    // The slice window is a matter of this run, not of the saved project, so it is set after the
    // project's slicing settings have been copied; the other way round the copy would overwrite
    // it.
    staged.cutting.slice_window = job.slice.slice_window;
    staged.hanging_passes = plate->hanging_passes;
    staged.no_anti_alias = plate->no_anti_alias;
    staged.grey_floor = plate->grey_floor;
    staged.grey_levels = plate->grey_levels;
    staged.blur = plate->blur_px;
    staged.remove_islands = plate->remove_islands;
    return staged;
}

}  // namespace

// Text reports are on only when neither JSON output nor quiet was asked for. The cancel flag is
// moved in, and progress display is decided separately from the global options.
Console Console::of(const commands::GlobalArgs& global, exit::CancelFlag cancel) {
    return Console{
        .cancel = std::move(cancel), .text = !global.json && !global.quiet, .progress = progress::shown(global)};
}

// A console without a cancel flag is never cancelled. The flag is only polled, so a long step ends
// before a request to stop takes effect at the next check.
bool Console::cancelled() const { return cancel && cancel->load(); }

// Passes the report through shown_lines first, since it may hold file names and other outside
// text. The bytes are written by length and not as a format string, so a percent sign in a name
// prints as it is. The flush puts the report out before the next long step begins.
void print(std::string_view report) {
    const std::string text = core_base::display::shown_lines(report);
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    (void)std::fflush(stdout);
}

// Tells plate files and projects from single meshes by extension alone; the file is not opened.
// Case does not matter, so PLATE.TOML counts, and a path without an extension does not.
bool describes_plate(const std::filesystem::path& input) {
    const std::optional<std::string> extension = extension_of(input);
    return extension && (*extension == "toml" || *extension == "quorvel");
}

// Gathers what the command line says about one model's shape. Fails when the support options do
// not resolve to a profile; an empty support means that none are to be stood. The position is not
// set here, so models staged straight from the command line stay where their import put them.
std::expected<Shaping, SharedError> Shaping::of(const args::JobArgs& job) {
    Shaping shaping;
    shaping.import = job.import;
    shaping.hollow = job.hollow;
    shaping.precision = job.import.precision;
    auto support = job.support.profile();
    if (!support) return std::unexpected(support.error());
    shaping.support = std::move(*support);
    return shaping;
}

// Builds the engine's plate from what was staged, or returns none without a printer, in which case
// the models stay in place. Otherwise the models are moved out, so this can be done once per
// Staged: a second call would give a plate with no models. The remaining settings are copied and
// stay readable afterwards.
std::optional<core_engine::plate::Plate> Staged::take_plate(std::optional<core_pipeline::format::SlicedFormat> kind,
                                                            std::size_t raster_window) {
    if (!printer) return std::nullopt;
    using core_pipeline::format::SlicedFormat;
    const SlicedFormat own = SlicedFormat::of_output(printer->output);
    // A format asked for by the caller wins over the printer's own. Either one is then refined by
    // the printer's output settings before it reaches the plate.
    const SlicedFormat requested = kind ? *kind : own;

    core_engine::plate::Plate plate;
    plate.models = std::move(models);
    // A moved-from vector is valid but its contents are unspecified; clearing it makes the staged
    // list surely empty.
    models.clear();
    plate.printer = *printer;
    plate.material = material;
    plate.exposure = exposure;
    plate.slicing = cutting;
    plate.raster_window = raster_window;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    plate.created_s = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
    plate.remove_islands = remove_islands;
    plate.hanging_passes = hanging_passes;
    plate.format = requested.refined_by(printer->output);
    plate.no_anti_alias = no_anti_alias;
    plate.grey_floor = grey_floor;
    plate.grey_levels = grey_levels;
    plate.blur_px = blur;
    return plate;
}

// Lays the models out on the build plate and shifts the meshes in place. The work is done in
// footprints, one per mesh and in the same order, so the part numbers in the result index both
// meshes and paths. Nothing moves until every model has found room, so a failure leaves all the
// meshes where they were. A printer is required, since its build volume gives the plate's width
// and depth.
std::expected<void, SharedError> spread(std::vector<Mesh>& meshes, const std::vector<std::filesystem::path>& paths,
                                        const std::optional<printer_profiles::printer::PrinterProfile>& printer) {
    if (!printer) return std::unexpected(message("--arrange needs a printer to know the plate"));

    std::vector<core_plate::mask::Footprint> footprints;
    footprints.reserve(meshes.size());
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        const core_plate::mask::Part part{.mesh = meshes[i]};
        auto footprint = core_plate::mask::Footprint::of_parts(std::span(&part, 1), ARRANGE_CELL_MM);
        if (!footprint) return std::unexpected(message(core_base::text::path_text(paths[i]) + " has no footprint"));
        footprints.push_back(std::move(*footprint));
    }

    const core_plate::arrange::Spacing spacing{
        .cell_mm = ARRANGE_CELL_MM, .gap_mm = ARRANGE_GAP_MM, .margin_mm = ARRANGE_MARGIN_MM};
    const auto arranged =
        core_plate::arrange::arrange(footprints, spacing, printer->build_volume.x, printer->build_volume.y);
    // One model without room fails the whole job, and only the first such model is named: if the
    // third and fifth of six do not fit, the message says 2 of 6 and gives the path of whichever
    // is listed first.
    if (!arranged.unplaced.empty()) {
        return std::unexpected(message(fmt::format("{} of {} models found no room on the plate, {} among them",
                                                   arranged.unplaced.size(), meshes.size(),
                                                   core_base::text::path_text(paths[arranged.unplaced.front()]))));
    }
    for (const auto& placed : arranged.placed) {
        // The shift is in x and y only; the height stays as imported, so a model that floated
        // before still floats.
        meshes[placed.part] =
            pipeline::moved(std::move(meshes[placed.part]), Vec3{placed.offset[0], placed.offset[1], 0.0F});
    }
    return {};
}

// Stands supports under one model and returns their mesh and raft box, filling the part's support
// report on the way. The mesh and the drill bodies are handed to the engine by reference so that
// they rise together. The raft box and the triangle count are read before the support mesh is
// moved into shared ownership, and that order has to hold. No support mesh is returned when it
// would have no triangles.
std::expected<Stood, SharedError> stand_supports(
    Part& part, Mesh& mesh, SharedMesh& shell, const printer_profiles::support::SupportProfile& profile,
    float layer_height, const std::optional<printer_profiles::printer::PrinterProfile>& printer) {
    const bool seated = part.orientation && part.orientation->seated;
    auto stand = seated ? core_engine::stand::stand_seated(mesh, shell, profile, layer_height)
                        : core_engine::stand::stand_under(mesh, shell, profile, layer_height);
    if (!stand) {
        return std::unexpected(std::make_shared<const core_base::error::Context>(
            "cannot stand supports under the model", std::move(stand.error())));
    }
    // A model seated by its orientation that needs no contacts rests on the plate by itself, so it
    // gets neither a support report nor a raft.
    if (seated && stand->contacts.empty()) return Stood{};

    Stood out;
    out.raft = raft_box(stand->supports, profile.raft);
    part.supports = supports::SupportReport{
        .contacts = std::move(stand->contacts),
        .standing = stand->carried,
        .trunks = stand->trees,
        .triangles = stand->supports.triangles.size(),
        .lifted = stand->raise,
    };
    if (!stand->supports.triangles.empty()) out.supports = std::make_shared<const Mesh>(std::move(stand->supports));
    if (part.import && part.import->fit && printer) {
        // The old verdict is kept because judge_fit overwrites it. The warning is given only when
        // supports turn a fit into a misfit, for instance by lifting a 175 mm tall model by 10 mm
        // in a 180 mm volume; a model that was already too big is not warned about here.
        const bool fitted = part.import->fit->fits();
        judge_fit(part, mesh, out.supports, *printer);
        if (fitted && !part.import->fit->fits()) {
            core_base::log::logger("quorvel_cli::stage")
                ->warn("{} does not fit once stood on its supports: {}", part.input,
                       report::describe_fit(*part.import->fit));
        }
    }
    return out;
}

// Replaces the fit in the part's import report with one judged from the bounds of the mesh and its
// supports together; pass null supports before any are stood. A part without an import report is
// left alone, and a mesh without vertices keeps whatever fit it had.
void judge_fit(Part& part, const Mesh& mesh, const SharedMesh& supports,
               const printer_profiles::printer::PrinterProfile& printer) {
    if (!part.import) return;
    const auto bounds = standing_bounds(mesh, supports);
    if (!bounds) return;
    const auto& b = printer.build_volume;
    part.import->fit = report::fit_in(printer.name, bounds->first, bounds->second, Vec3{b.x, b.y, b.z});
}

// Returns how far the lowest point of the model and its supports lies above the plate, or none
// when the first layer still reaches it. Half a layer is allowed, but no less than 0.001 mm, which
// also covers a zero or negative layer height. At 0.05 mm layers the limit is 0.025 mm: a gap of
// 0.02 mm passes and one of 0.03 mm is reported as 0.03. A mesh without vertices does not count as
// floating.
std::optional<float> floats_by(const Mesh& mesh, const SharedMesh& supports, float layer_height) {
    const auto bounds = standing_bounds(mesh, supports);
    if (!bounds) return std::nullopt;
    const float lowest = bounds->first.z;
    // The first layer is cut halfway up: what it cuts is cured onto the plate.
    const float reach = layer_height > 0.002F ? layer_height * 0.5F : 0.001F;
    if (!(lowest > reach)) return std::nullopt;
    return lowest;
}

// Gaps under 0.1 mm get three decimals, as one would print 0.03 as 0.0; larger gaps get one, so
// 2.34 reads 2.3.
std::string floating(std::string_view input, float floats_mm) {
    if (floats_mm < 0.1F) return fmt::format("{} floats {:.3f} mm above the plate", input, floats_mm);
    return fmt::format("{} floats {:.1f} mm above the plate", input, floats_mm);
}

// Stages a list of meshes, each with its own shaping, for one printer and resin. Two passes are
// needed: all models are imported first, since arranging has to see them together, and only then
// is each hollowed and supported in its final place. The lists of models, paths, meshes and parts
// share one index throughout. A cancel request is polled between the steps and ends the run with
// the cancelled error.
std::expected<Staged, SharedError> plate_of(const std::vector<Input>& models, bool arrange, const args::JobArgs& job,
                                            const profiles::Chosen& chosen, float layer_height,
                                            const Console& console) {
    if (chosen.no_resin) return std::unexpected(message(std::string(NO_RESIN)));
    // Without a printer there is no firmware to contradict, so adaptive layers are let through.
    if (job.slice.adaptive && chosen.printer && !chosen.printer->firmware.variable_layer_height) {
        return std::unexpected(message(
            chosen.printer->name +
            " steps the plate by the header's layer height, so a stack of layers of different thicknesses cannot be "
            "printed on it; --adaptive needs a profile whose [firmware] claims variable_layer_height"));
    }

    std::vector<Mesh> meshes;
    std::vector<std::filesystem::path> paths;
    std::vector<Part> parts;
    meshes.reserve(models.size());
    for (const auto& [path, shaping] : models) {
        auto imported = pipeline::import(path, shaping.import, shaping.support, chosen, console.text);
        if (!imported) return std::unexpected(imported.error());
        // Placement comes before the fit is judged, so that the verdict holds for the position the
        // plate file asks for.
        if (shaping.position) {
            // A plate file's position: the bounds centred on it, the bottom on the plate.
            auto placed = pipeline::centred_at(std::move(imported->mesh), (*shaping.position)[0], (*shaping.position)[1]);
            if (!placed) return std::unexpected(placed.error());
            imported->mesh = std::move(*placed);
        }
        meshes.push_back(std::move(imported->mesh));
        paths.push_back(path);
        parts.push_back(Part{.input = core_base::text::path_text(path),
                             .orientation = imported->orientation,
                             .import = std::move(imported->report)});
        // The fit is judged where the model stands, and the import report printed with
        // it: here, unless --arrange moves the model again.
        if (!arrange) placed_on_plate(parts.back(), meshes.back(), chosen.printer, console);
        if (console.cancelled()) return std::unexpected(cancelled());
    }

    if (arrange) {
        auto spreading = spread(meshes, paths, chosen.printer);
        if (!spreading) return std::unexpected(spreading.error());
        // The reports wait for the spread because the fit depends on where a model lands. If the
        // spread fails, none of them is printed.
        for (std::size_t i = 0; i < parts.size(); ++i) placed_on_plate(parts[i], meshes[i], chosen.printer, console);
    }

    Staged staged;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const Shaping& shaping = models[i].second;
        // A heading tells the reports of several models apart. It is left out for a single model
        // and for one that asks for neither hollowing nor supports.
        if (console.text && models.size() >= 2 && (!shaping.hollow.asks_nothing() || shaping.support)) {
            print(core_base::text::path_text(paths[i]) + "\n");
        }
        // Hollowing must follow the spread: spread moves only the meshes, so drill bodies made
        // earlier would be left behind at the old place.
        auto cut = pipeline::hollow_and_cut(meshes[i], shaping.hollow, console, shaping.precision);
        if (!cut) return std::unexpected(cut.error());
        if (console.cancelled()) return std::unexpected(cancelled());

        parts[i].hollow = std::move(cut->report);
        core_engine::plate::Model model;
        // The drill bodies are wound inward: they take material away like a cavity's
        // inner surface does. Standing raises them with the model.
        SharedMesh shell = std::move(cut->drill_bodies);
        if (shaping.support) {
            auto stood = stand_supports(parts[i], meshes[i], shell, *shaping.support, layer_height, chosen.printer);
            if (!stood) return std::unexpected(stood.error());
            if (console.text && parts[i].supports) print(parts[i].supports->text());
            if (stood->supports) model.supports.push_back(std::move(stood->supports));
            if (stood->raft) staged.rafts.push_back(*stood->raft);
            if (console.cancelled()) return std::unexpected(cancelled());
        }
        // A named null handle gives the reference below something to bind to when the model has no
        // supports, without copying a shared pointer.
        const SharedMesh no_supports;
        const SharedMesh& stood_on = model.supports.empty() ? no_supports : model.supports.front();
        // Checked after the supports are stood, because they count as reaching the plate: a model
        // raised 5 mm on supports that start at 0 does not float.
        if (auto floats = floats_by(meshes[i], stood_on, layer_height)) {
            // Nothing holds a model that does not reach the plate: it cannot print. Its
            // layers are cut from the plate up all the same (the ones under it empty),
            // so no layer is thicker than the layer height.
            const std::string text = floating(parts[i].input, *floats);
            // A model that starts above the build height would have no layer inside the volume, so
            // this is an error and not a warning. In a 180 mm volume a gap of 200 mm fails, while
            // one of exactly 180 mm still only warns.
            if (chosen.printer && *floats > chosen.printer->build_volume.z) {
                return std::unexpected(message(fmt::format(
                    "{}, past the {} mm that {} can build; use --center to sit it on the plate, or --supports", text,
                    core_base::number::text(chosen.printer->build_volume.z), chosen.printer->name)));
            }
            core_base::log::logger("quorvel_cli::stage")
                ->warn("{}; use --center to sit it on the plate, or --supports", text);
            parts[i].floats_mm = *floats;
        }
        // The mesh is given up last; hollowing, standing and the floating check above all work on
        // it in the list.
        model.mesh = std::make_shared<const Mesh>(std::move(meshes[i]));
        model.shell = std::move(shell);
        staged.models.push_back(std::move(model));
    }

    staged.parts = std::move(parts);
    staged.check_drainage = job.slice.check_drainage;
    for (const auto& [path, shaping] : models) {
        // One model that asks for hollowing, drains or channels turns the drainage check on for
        // the whole plate.
        if (!shaping.hollow.asks_nothing()) staged.check_drainage = true;
    }
    staged.printer = chosen.printer;
    staged.material = chosen.resin;
    staged.cutting = pipeline::cutting_of(job, chosen.resin.compensation, console.text, layer_height);
    staged.exposure = job.slice.exposure_at;
    staged.hanging_passes = job.raster.hanging_passes;
    staged.no_anti_alias = job.raster.no_anti_alias;
    staged.grey_floor = job.raster.grey_floor;
    staged.grey_levels = job.raster.grey_levels;
    staged.blur = job.raster.blur;
    staged.remove_islands = job.raster.remove_islands;
    return staged;
}

// Refuses options that make sense for one model only when several share the same shaping: centring
// would stack them on one spot, and drain points would be applied to each of them. Fewer than two
// models pass unchecked.
std::expected<void, SharedError> fits_several(const Shaping& shaping, std::size_t count) {
    if (count < 2) return {};
    if (shaping.import.transform.center) {
        return std::unexpected(
            message("--center stands every model in the middle of the plate; --arrange spreads them"));
    }
    if (!shaping.hollow.drain_at.empty() || !shaping.hollow.channels.empty()) {
        return std::unexpected(
            message("--drain-at and --channel point at one model; a plate file places them per model"));
    }
    return {};
}

// Stages meshes named on the command line, all with the same shaping, which is copied into each
// input. Options are checked before any file is read. A layer height given for the job overrides
// the resin's and is used both for standing supports and for slicing.
std::expected<Staged, SharedError> models(const std::vector<std::filesystem::path>& paths, const args::JobArgs& job,
                                          bool arrange, const profiles::Chosen& chosen, const Console& console) {
    auto shaping = Shaping::of(job);
    if (!shaping) return std::unexpected(shaping.error());
    auto fits = fits_several(*shaping, paths.size());
    if (!fits) return std::unexpected(fits.error());
    std::vector<Input> inputs;
    inputs.reserve(paths.size());
    for (const auto& path : paths) inputs.emplace_back(path, *shaping);
    const float layer_height = job.slice.layer_height ? *job.slice.layer_height : chosen.resin.layer_height_mm;
    return plate_of(inputs, arrange, job, chosen, layer_height, console);
}

std::expected<Staged, SharedError> stage(const std::vector<std::filesystem::path>& inputs, bool arrange,
                                         const args::JobArgs& job, const Console& console) {
    if (inputs.empty()) return std::unexpected(message("nothing to slice: name a model, a plate file or a project"));
    for (const auto& input : inputs) {
        if (describes_plate(input) && inputs.size() > 1) {
            return std::unexpected(
                message(core_base::text::path_text(input) + " describes a whole plate, so it is sliced on its own"));
        }
    }
    if (inputs.size() == 1) {
        const auto extension = extension_of(inputs.front());
        // Plate files and projects enter here with their own readers; they must not
        // fall through to the mesh loaders.
        if (extension == "toml") return plate_file::stage(inputs.front(), arrange, job, console);
        if (extension == "quorvel") return project_branch(inputs.front(), arrange, job);
    }
    auto chosen = profiles::resolve(job.profile);
    if (!chosen) return std::unexpected(chosen.error());
    return models(inputs, job, arrange, *chosen, console);
}

// Gives the extension in lower case, or none when the path has none. Both describes_plate and
// stage compare against its result, which keeps them in agreement on what counts as a plate file;
// an empty result equals no name in those comparisons.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
    auto extension = pipeline::file_extension(path);
    if (!extension) return std::nullopt;
    return core_base::text::ascii_lower(*extension);
}

}  // namespace quorvel_cli::stage
