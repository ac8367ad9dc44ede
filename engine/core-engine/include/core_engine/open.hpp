#pragma once
// Opening a project for printing: one plate of an opened project (its manifest and
// mesh entries) turned into the engine's plate, with the printer and resin it is
// opened for. The models stand where they were saved: each keeps its stored
// placement, its hollow shell from the archive, its drain holes recut and its stored
// support trees stood again (nothing is grown or hollowed anew).
//
// The resin is tuned for the printer when the printer was chosen by its catalogue id,
// then rescaled to the project's layer height by the thickness law of
// `MaterialProfile::rescaled_to`; the project's exposure bands are rescaled by the
// very same 32-bit arithmetic and guard, so a band equal to the resin's exposure
// stays equal to the rescaled resin's.
//
// Pure functions of their arguments: the project's meshes are shared into the plate,
// never copied or changed. Standing the supports runs its parallel steps in the
// caller's TBB arena; the plate does not depend on its thread count.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core_engine/plate.hpp"
#include "core_engine/project.hpp"
#include "core_engine/project_archive.hpp"
#include "core_format/exposure.hpp"
#include "core_volume/error.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/support.hpp"

namespace core_engine::open {

// What a project is opened for.
struct Machine {
    printer_profiles::printer::PrinterProfile printer{};
    // The resin as found (in the catalogue or in a file), not yet tuned.
    printer_profiles::material::MaterialProfile material{};
    // The printer's catalogue id when the printer was chosen by id; none when it came
    // from a profile file. The resin is tuned for this id.
    std::optional<std::string> printer_id{};
};

// The project's support table: the profile of every support group, in group order;
// the built-in medium profile alone when the project has no group.
[[nodiscard]] std::vector<printer_profiles::support::SupportProfile> support_table(
    const project::Manifest& manifest);

// The indices of the objects that become models of plate `plate`, in manifest order:
// those on that plate and visible, among the first min(objects, mesh entries).
[[nodiscard]] std::vector<std::size_t> kept_objects(const project::Project& project, std::uint32_t plate);

// The bands with `from_mm` and `to_mm` unchanged and `exposure_s` multiplied by
// exp((h - h0) / Dp) in f32, h0 the resin's own layer height and Dp its penetration
// depth when above zero, else 0.1 mm; copied unchanged when h0 <= 0 or
// |h - h0| < 0.0001 (also when either is NaN, as `rescaled_to` does).
[[nodiscard]] std::vector<core_format::exposure::ExposureRange> rescaled_bands(
    std::span<const core_format::exposure::ExposureRange> bands,
    const printer_profiles::material::MaterialProfile& resin, float h);

// Plate `plate_index` of the project (normally its `active_plate`) for `machine`,
// with the given raster window and creation time (whole seconds since the Unix
// epoch).
//
//  - material: the machine's resin tuned for `printer_id` when there is one
//    (`starting_point`), then `rescaled_to` the project's `slicing.layer_height_mm`;
//    exposure bands: `slicing.exposure` rescaled against the tuned resin
//    (`rescaled_bands`);
//  - models: one per kept object (`kept_objects`), in manifest order. Placement: the
//    object's transform. Mesh: the entry's shell mesh (the hollowed model) when it
//    has one, else its source mesh, shared. Shell: the drain bodies of the restored
//    hollowing (inward-wound solids in model coordinates), null when none. Supports:
//    the stored trees stood again with the object's profiles
//    (`ObjectState::support_table` over `support_table`, the project's raft), one
//    mesh per support group in group order (the raft in the first), in plate
//    coordinates; none when those meshes hold no triangle;
//  - printer: a copy of the machine's; slicing: the project's adaptive settings, the
//    resin's compensation, slice window 64, the layer height h, `slicing.samples`;
//    raster settings from `slicing` (no anti-aliasing = not `anti_alias`, no grey
//    floor); output kind: `slicing.format` reconciled with the printer's own format.
//
// Fails only when a kept object has drain holes or channels that cannot be drilled
// (a hole without width, depth or direction, a channel without width or two distinct
// points): the error `core_volume::drain::drill` gives for them (`BadDrain`,
// `BadChannel`), rather than a plate that would print the model undrained. Stored
// support trees that are not well formed are kept and stand nothing (with a
// warning); a plate index that no object has gives a plate without models.
// Objects and mesh entries are walked together up to the shorter list (a project
// read from a file always has one entry per object; debug builds assert it).
[[nodiscard]] std::expected<plate::Plate, core_volume::error::VolumeError> open_plate(
    const project::Project& project, const Machine& machine, std::size_t raster_window, std::uint64_t created_s,
    std::uint32_t plate_index);

}  // namespace core_engine::open
