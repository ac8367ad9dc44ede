#pragma once
// The road of one model file onto the plate, and the cutting settings of a run.
//
// Import, in this order: load the file through the loader its extension picks; weld
// coincident vertices; place the mesh (scale, automatic orientation with --orient,
// fixed rotation, then centring on the plate when asked, or dropping an oriented
// model onto it); press the texture relief of --relief into it and centre it again
// with --center; repair and check it (duplicate faces, outward orientation,
// diagnosis, size facts, fit against the printer). In text mode the orientation line
// and the import report are printed on standard output. A model that is neither
// scaled, oriented, turned nor centred stays exactly where its file put it.
//
// Every failure is an error chain whose outermost message says what was being done:
// "cannot load {path}" <- the loader's error, "{path} has no file extension",
// "cannot find an orientation for this model" <- the engine's error, "the search found
// no orientation for this model", "mesh has no vertices".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core_base/error.hpp"
#include "core_engine/plate.hpp"
#include "core_plate/orient.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/uv.hpp"
#include "core_geometry/weld.hpp"
#include "core_mesh_io/loaded.hpp"
#include "printer_profiles/compensation.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_cli/args.hpp"
#include "quorvel_cli/hollowing.hpp"
#include "quorvel_cli/profiles.hpp"
#include "quorvel_cli/report.hpp"

namespace quorvel_cli::stage {
struct Console;
}

namespace quorvel_cli::pipeline {

using core_base::error::SharedError;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;

template <class T>
using Result = std::expected<T, SharedError>;

// How the automatic orientation turned a model (present only when it ran).
struct OrientSummary {
    core_geometry::math::Quat rotation{};  // the turn applied, the later fixed rotation not included
    float peak_section_mm2 = 0.0F;          // largest cross-section; 0 when the search gave none
    float overhang_mm2 = 0.0F;
    bool seated = false;  // the orientation sets the model on the plate itself
};

// One imported model, handed to the caller by value.
struct Imported {
    Mesh mesh{};
    report::ImportReport report{};
    std::optional<OrientSummary> orientation{};
};

// The extension of the path's last component: the text after its last dot; nothing
// when the component is no file name (root, "..", empty), has no dot, has its only
// dot first (".hidden"), or is not valid UTF-8. Case is kept.
[[nodiscard]] std::optional<std::string> file_extension(const std::filesystem::path& path);

// The model file through the loader of its extension.
[[nodiscard]] Result<core_mesh_io::loaded::Loaded> load(const std::filesystem::path& path);

// What --orient asks the orientation search for: a peak pull above 30 N fails; the
// cone of --max-tilt (none without it); a fit on the printer's build volume (none
// without a printer); 200 sphere directions, 8 shortlisted, at least 24 cut heights;
// the support profile's overhang angle, contact spacing and lift (its z lift, plus its
// raft's thickness when the raft is on), else 45 degrees, 4 mm and 5 mm; cups from 25
// mm2; the model's present down direction (0, 0, -1); held on supports and also tried
// seated with a support profile, neither without one; the goal of --orient-goal, none
// (all goals balanced) for "auto".
[[nodiscard]] core_plate::orient::OrientOptions orient_request(
    const args::TransformArgs& transform, const std::optional<printer_profiles::support::SupportProfile>& support,
    const profiles::Chosen& chosen);

// Whether a fixed turn keeps a model seated by the orientation on the plate: it maps
// (0, 0, -1) to within 1e-4 of itself in each of x, y and z.
[[nodiscard]] bool keeps_seated(const core_geometry::math::Quat& turn);

// The turn text of the orientation line: "turned {} degrees around X ({--rotate})" with
// the angle in its shortest 32-bit form and the first axis of X, Y, Z the turn's axis
// lies along (|dot| above 0.999), or "turned {} degrees ({--rotate})" when none; a
// turn of no angle is 0 degrees around X. The --rotate text holds the turn's whole
// degrees as `batch::report::rotate_degrees` gives them, the same as the model
// report's "rotate_deg".
[[nodiscard]] std::string turn_text(const core_geometry::math::Quat& turn);

// "Oriented: {turn text}, {:.1} mm2 largest section, {:.1} mm2 overhang", followed by
// ", set on the plate" when the orientation seated the model; no newline.
[[nodiscard]] std::string orientation_line(const OrientSummary& summary);

// --scale (about the file's origin); --orient (the best candidate of the orientation
// search for `orient_request`, turned about the origin, kept at its XY centre and
// dropped onto z = 0; with both a support profile and a printer, the candidates are
// first proven by the print trial with the printer, the resin, the support profile and
// the calling pool's thread count as raster window, and ranked by what it found);
// --rotate (about X, then the fixed Y, then the fixed Z; nothing when the turn is
// exactly the identity), which clears the summary's `seated` unless
// it keeps the model's bottom facing down; then --center, or, for an oriented model,
// a drop onto z = 0. The summary is present exactly when the orientation ran; its
// `seated` is the candidate's with a support profile and false without one.
[[nodiscard]] Result<std::pair<Mesh, std::optional<OrientSummary>>> place(
    Mesh mesh, const args::ImportArgs& options,
    const std::optional<printer_profiles::support::SupportProfile>& support, const profiles::Chosen& chosen);

// A texture's picture as grey heights: "reading {name}" over the decoding error.
[[nodiscard]] Result<core_geometry::uv::Heightmap> texture_of(const core_mesh_io::loaded::Texture& texture);

// The texture relief of --relief (nothing happens without it): the picture of
// --relief-image tiled every --relief-tile mm, turned by --relief-angle degrees, or
// else the model's own textures through its UV map less the faces the weld dropped
// (`dropped_faces`, ascending), pressed --relief mm into the surface (negative sinks
// it in) at --precision under the road's memory budget. The relief's mesh is
// returned; in text mode its "Relief: ..." line is printed followed by an empty line.
// Failures: "cannot read {path}" / "reading {path}" for the picture; "--relief needs a
// model carrying texture coordinates, or --relief-image"; "--relief needs a texture
// beside the model, or --relief-image"; "reading {name}" for a texture; "pressing the
// picture into the model" / "pressing the texture into the model" over the volume
// error.
[[nodiscard]] Result<Mesh> press_relief(Mesh mesh, std::span<const std::uint32_t> dropped_faces,
                                        const core_mesh_io::loaded::Loaded& loaded, const args::ImportArgs& options,
                                        bool text);

// The bounds' XY centre moved to the plate's centre (to (0, 0) without a printer) and
// the lowest point to z = 0. A mesh already there is returned unchanged.
[[nodiscard]] Result<Mesh> centred(Mesh mesh, const std::optional<printer_profiles::printer::PrinterProfile>& printer);

// The bounds' XY centre moved to (x, y) and the lowest point to z = 0.
[[nodiscard]] Result<Mesh> centred_at(Mesh mesh, float x, float y);

// The lowest point moved to z = 0.
[[nodiscard]] Result<Mesh> dropped(Mesh mesh);

// The mesh moved by (dx, dy, dz). A zero move returns it unchanged.
[[nodiscard]] Mesh moved(Mesh mesh, core_geometry::math::Vec3 by);

// Repairs the mesh in place (unless `no_validate`) and reports what loading and
// repairing found, with the fit against the printer when there is one.
[[nodiscard]] Result<report::ImportReport> checked(Mesh& mesh, const std::filesystem::path& path,
                                                   core_geometry::weld::Welded welded, bool no_validate,
                                                   const std::optional<printer_profiles::printer::PrinterProfile>& printer);

// Load, weld, place, press the relief, (centre again with --center), check; in text
// mode the texture line, the orientation line and the relief line are printed. The
// import report is the caller's to print, once the model stands where it is printed
// (a plate file's position and --arrange move it after import, and its fit with it).
[[nodiscard]] Result<Imported> import(const std::filesystem::path& path, const args::ImportArgs& options,
                                      const std::optional<printer_profiles::support::SupportProfile>& support,
                                      const profiles::Chosen& chosen, bool text);

// The same road, silent and without a support profile: the report alone.
[[nodiscard]] Result<report::ImportReport> inspect(const std::filesystem::path& path,
                                                   const args::ImportArgs& options, const profiles::Chosen& chosen);

// What the hollowing step gives one model.
struct HollowedAndCut {
    std::optional<hollowing::HollowReport> report{};
    SharedMesh drill_bodies{};  // null when nothing was drilled
};

// Hollows the model and drills its drain holes and channels, as its settings ask, in
// this order: the holes are placed on the surface nearest each --drain-at point and
// the channels collected (before any hollowing); with --hollow the model is hollowed
// to that wall (a solid sleeve kept around every channel, the infill of --infill,
// the road's memory budget, `precision`), its mesh replaced by the hollowed one, and
// every hole deepened to reach through the wall into the cavity; then the holes and
// channels are drilled into bodies wound inward, returned for the engine model's
// `shell`. The hierarchy is built once. In text mode the hollow report and the
// drains line are printed. Settings that ask for nothing leave the mesh untouched and
// give nothing; --infill without --hollow does nothing.
//
// Failures: "no surface near [x, y, z] to drill a drain hole into"; a stop through
// Ctrl-C while hollowing gives the cancelled marker; any other volume error is the
// cause of "hollowing the model" or of "drilling the drains". On failure the mesh may
// already be the hollowed one.
[[nodiscard]] Result<HollowedAndCut> hollow_and_cut(Mesh& mesh, const hollowing::HollowArgs& options,
                                                    const stage::Console& console, float precision);

// The cutting settings of a mesh run: adaptive layers when --adaptive is given, the
// resin's compensation, --slice-window, the layer height, --samples-per-layer. With
// `speak`, a shrinkage note goes to standard output and an adaptive step that does
// not divide the layer height is warned about (target "quorvel_cli::pipeline").
[[nodiscard]] core_engine::plate::SliceSettings cutting_of(const args::JobArgs& job,
                                                           const printer_profiles::compensation::Compensation& compensation,
                                                           bool speak, float layer_height);

}  // namespace quorvel_cli::pipeline
