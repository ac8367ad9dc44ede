#pragma once
// The staged plate: what a model-to-print run has put on the build plate, with the
// printer and resin that print it, the slicing and rasterising settings, and one report
// record per model. Staging turns the inputs of a run into it; slicing or measuring
// then takes the engine's plate out of it.
//
// Staging, in this order:
//   1. no inputs: "nothing to slice: name a model, a plate file or a project";
//   2. a plate file (".toml") or project (".quorvel") among several inputs:
//      "{input} describes a whole plate, so it is sliced on its own";
//   3. one plate file (`plate_file::stage`), or one project: their own branches;
//   4. otherwise meshes: the printer and resin are resolved, every model gets the
//      settings the options give, and plate building puts them on the plate.
//
// Plate building imports every model in order, spreads them over the plate with
// --arrange, runs each through the hollowing step, stands the models that have a
// support profile on supports and collects the engine models. Any failure discards
// everything built so far.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_base/error.hpp"
#include "core_engine/plate.hpp"
#include "core_format/exposure.hpp"
#include "core_geometry/math.hpp"
#include "core_pipeline/format.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_cli/args.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/hollowing.hpp"
#include "quorvel_cli/pipeline.hpp"
#include "quorvel_cli/profiles.hpp"
#include "quorvel_cli/report.hpp"
#include "quorvel_cli/supports.hpp"

namespace quorvel_cli::commands {
struct GlobalArgs;
}

namespace quorvel_cli::stage {

using core_base::error::SharedError;

// The run's console, built once by the command and read by every step.
struct Console {
    exit::CancelFlag cancel{};  // raised by Ctrl-C
    bool text = false;        // steps print their text reports: neither --json nor --quiet
    bool progress = false;    // `text`, no --no-progress, and standard error is a terminal

    [[nodiscard]] static Console of(const commands::GlobalArgs& global, exit::CancelFlag cancel);
    // True once Ctrl-C raised the flag.
    [[nodiscard]] bool cancelled() const;
};

// Writes a text report to standard output at once; a closed pipe is not an error.
// Every control character but line breaks and tabs is shown escaped
// (`core_base::display::shown_lines`): a report quotes names and texts from files.
void print(std::string_view text);

// A plate file or a project: a whole plate described by one input.
[[nodiscard]] bool describes_plate(const std::filesystem::path& input);

// The settings that shape one model: the model-import options (welding, validation,
// scale, rotation, centring), its hollowing settings, its support profile and, from a
// plate file, its position. Copying copies every field.
struct Shaping {
    args::ImportArgs import{};
    hollowing::HollowArgs hollow{};
    std::optional<printer_profiles::support::SupportProfile> support{};
    // X and Y on the plate, mm; only a plate file sets it.
    std::optional<std::array<float, 2>> position{};
    // Fineness of the volume engine's lattice, 0 to 1.
    float precision = 0.5F;

    // The settings the job options give every model, the support profile of
    // --support-profile or --supports among them; that profile's error
    // (`args::SupportArgs::profile`) when it cannot be had.
    [[nodiscard]] static std::expected<Shaping, SharedError> of(const args::JobArgs& job);
};

// The report record of one model.
struct Part {
    std::string input{};  // the mesh path as typed, or a project object's name
    std::optional<pipeline::OrientSummary> orientation{};
    std::optional<report::ImportReport> import{};
    std::optional<hollowing::HollowReport> hollow{};
    std::optional<supports::SupportReport> supports{};
    // How far the model (with its supports) stands above the plate when it does not
    // reach it: nothing holds it, so it cannot print.
    std::optional<float> floats_mm{};
};

// Where a stood raft lies: x and y over the support mesh's vertices at or below the
// raft's crest, z from 0 to the crest.
struct RaftBox {
    core_geometry::math::Vec3 min;
    core_geometry::math::Vec3 max;

    friend bool operator==(const RaftBox&, const RaftBox&) = default;
};

// The staged plate, owned by the command that staged it.
struct Staged {
    std::vector<Part> parts{};  // one per model, in staging order
    std::vector<core_engine::plate::Model> models{};  // moved out by `take_plate`
    printer_profiles::material::MaterialProfile material{};
    std::vector<core_format::exposure::ExposureRange> exposure{};
    std::optional<printer_profiles::printer::PrinterProfile> printer{};  // absent when none was named
    core_engine::plate::SliceSettings cutting{};
    std::uint32_t hanging_passes = 0;
    bool no_anti_alias = false;
    std::optional<std::uint8_t> grey_floor{};
    std::optional<std::uint8_t> grey_levels{};  // never 0
    std::uint8_t blur = 0;
    bool remove_islands = false;
    // Look for trapped resin while slicing: --check-drainage, or any model hollowed or
    // drilled.
    bool check_drainage = false;
    // The box of every raft that plate building stood (plate millimetres): the trays
    // and gaps a raft seals are the program's own structure, drained as soon as the
    // print leaves the vat, so the trapped-resin check leaves pockets inside them out.
    std::vector<RaftBox> rafts{};

    // The engine's plate in `kind` (or the printer's own kind when none is given,
    // reconciled with the printer's CXDLP version and Anycubic revision), with this
    // raster window; the models are moved out and the parts stay. Nothing, and no
    // change, when there is no printer.
    [[nodiscard]] std::optional<core_engine::plate::Plate> take_plate(
        std::optional<core_pipeline::format::SlicedFormat> kind, std::size_t raster_window);
};

// One mesh model to put on the plate.
using Input = std::pair<std::filesystem::path, Shaping>;

// The plate's packing: cell, gap and margin, mm.
inline constexpr float ARRANGE_CELL_MM = 1.0F;
inline constexpr float ARRANGE_GAP_MM = 3.0F;
inline constexpr float ARRANGE_MARGIN_MM = 2.0F;

// Moves the meshes (in model order, paired with their paths) so that none overlaps
// another and all stand on the printer's plate.
[[nodiscard]] std::expected<void, SharedError> spread(std::vector<core_geometry::mesh::Mesh>& meshes,
                                                      const std::vector<std::filesystem::path>& paths,
                                                      const std::optional<printer_profiles::printer::PrinterProfile>& printer);

// What standing one model on supports gives plate building.
struct Stood {
    // The model's one support mesh, plate coordinates; null when nothing was meshed.
    core_geometry::mesh::SharedMesh supports{};
    std::optional<RaftBox> raft{};  // when a raft was stood
};

// Stands one placed model (and its drill bodies `shell`, null for none; a raised shell
// is replaced by a new shared mesh) on supports built to `profile`: seated on the plate
// (`core_engine::stand::stand_seated`) when the part's orientation summary says so,
// otherwise lifted onto them (`stand_under`, also without a summary). A failure is
// "cannot stand supports under the model" over the engine's error.
//
// A seated model whose stand found no contact gets nothing: no report, no mesh. Any
// other gets its support report in `part.supports` (a model stood under with no
// contact included). The raft's box is given when the profile enables the raft and
// the support mesh reaches the plate (a vertex at z <= 0.0001): x and y over the
// support vertices at or below the crest (twice the thickness for skates, the
// thickness for grid and connected), z from 0 to the crest. With a printer, the fit
// check of the part's import report is then judged again on the lifted model and its
// supports and raft together (`judge_fit`); a model that fit only without them is
// warned about (target "quorvel_cli::stage").
[[nodiscard]] std::expected<Stood, SharedError> stand_supports(
    Part& part, core_geometry::mesh::Mesh& mesh, core_geometry::mesh::SharedMesh& shell,
    const printer_profiles::support::SupportProfile& profile, float layer_height,
    const std::optional<printer_profiles::printer::PrinterProfile>& printer);

// The fit of the part's import report (when it has one) judged again where the model
// stands: its mesh and its support mesh (null for none) together, X, Y and Z.
void judge_fit(Part& part, const core_geometry::mesh::Mesh& mesh, const core_geometry::mesh::SharedMesh& supports,
               const printer_profiles::printer::PrinterProfile& printer);

// How far the lowest point of the mesh and its supports (null for none) stands above
// the plate when the first layer, cut halfway up a layer of `layer_height` mm, misses
// it; nothing when the first layer holds it (a model a few hundredths of a millimetre
// up is printed onto the plate all the same), when it lies under the plate, or has no
// vertex. A layer height that is not above 0.002 mm (NaN included) takes 0.001 mm as
// the first layer's reach.
[[nodiscard]] std::optional<float> floats_by(const core_geometry::mesh::Mesh& mesh,
                                             const core_geometry::mesh::SharedMesh& supports, float layer_height);

// The text of a model that floats `floats_mm` above the plate: "{input} floats 100.0 mm
// above the plate", with three decimals under a tenth of a millimetre.
[[nodiscard]] std::string floating(std::string_view input, float floats_mm);

// Plate building: the mesh models, in order, onto one staged plate. A model with a
// support profile is stood after its hollowing (`stand_supports`), its support report
// printed in text mode, its raft's box kept in `Staged::rafts`. Each model's import
// report is printed (text mode) and its fit judged once every model stands where the
// plate puts it (plate-file positions, --arrange). A model that does not reach the
// plate, stood on supports or not, is warned about ("{} floats {:.1} mm above the
// plate; use --center to sit it on the plate, or --supports") and marked in
// `Part::floats_mm`; with a printer, one that floats past its build height is refused.
[[nodiscard]] std::expected<Staged, SharedError> plate_of(const std::vector<Input>& models, bool arrange,
                                                          const args::JobArgs& job, const profiles::Chosen& chosen,
                                                          float layer_height, const Console& console);

// The checks that hold for a plate of two or more models (`count`): "--center stands
// every model in the middle of the plate; --arrange spreads them", then "--drain-at and
// --channel point at one model; a plate file places them per model". One model takes
// both.
[[nodiscard]] std::expected<void, SharedError> fits_several(const Shaping& shaping, std::size_t count);

// The mesh branch of staging (and the batch command's per-model staging): the
// settings from the job options, checks that hold for several meshes, the layer
// height (--layer-height, else the resin's), then plate building.
[[nodiscard]] std::expected<Staged, SharedError> models(const std::vector<std::filesystem::path>& paths,
                                                        const args::JobArgs& job, bool arrange,
                                                        const profiles::Chosen& chosen, const Console& console);

// The inputs of `slice` and `estimate`, in command-line order, onto one staged plate.
[[nodiscard]] std::expected<Staged, SharedError> stage(const std::vector<std::filesystem::path>& inputs, bool arrange,
                                                       const args::JobArgs& job, const Console& console);

// The path's extension in ASCII lower case: "stl", "toml", "" for "name."; nothing for
// no file name, no dot, a leading dot only, or text that is not UTF-8.
[[nodiscard]] std::optional<std::string> extension_of(const std::filesystem::path& path);

}  // namespace quorvel_cli::stage
