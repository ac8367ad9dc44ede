#pragma once
// The shown plate's counts and readings, read by the plate card and the inspector: the
// tally of the visible models (vertices, triangles, model and support volumes), the
// plate's reading rows (height, layers, counts, volumes, price), the measured print's
// rows (volume, weight, price, time), the shown layer's rows in layer view, and the
// print job the times and exposures come from.
//
// The tally walks every triangle of the plate, so it is kept between frames in one
// slot of the kit's per-widget memory and walked again only when the plate key
// changes: the SipHash-1-3 (zero key) of each visible model's mesh address and the
// bits of its placement's linear part, and of its support meshes' addresses. Moving a
// model keeps the key; turning, scaling or mirroring it, replacing its mesh or its
// supports, hiding or showing it or showing another plate changes it. An address alone
// is not an identity (a freed mesh's place can be taken by a new one), so the slot
// also holds weak references to the meshes it counted and matches only while each of
// them is alive and shares its control block with the mesh now in its place.
//
// Counts and volumes depend only on the meshes and placements, never on the thread
// count: volumes are summed triangle by triangle in order, in 64-bit floats. Every
// float-to-count conversion saturates (NaN and negative give 0, infinity and
// quotients past 4,294,967,295 give 4,294,967,295).
//
// UI thread only, except the pure functions (`mesh_volume`, `plate_key`, `count`,
// the `Slot` overload of `tally`, the row builders), which touch nothing shared.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "core_format/job.hpp"
#include "core_geometry/mesh.hpp"
#include "printer_profiles/material.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::plate_summary {

// The counts and volumes of the visible models of the shown plate.
struct Tally {
    // Of the models' current meshes (a hollowed result in place of its source).
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    // Cubic millimetres, each model's placed volume taken positive.
    float model_mm3 = 0.0F;
    // Cubic millimetres of the built support meshes; supports add to nothing else.
    float supports_mm3 = 0.0F;

    friend bool operator==(const Tally&, const Tally&) = default;
};

// The one tally slot: the key and the meshes it was counted for, the tally, and how
// many times it was counted (a test's and a benchmark's window on recounting).
struct Slot {
    bool filled = false;
    std::uint64_t key = 0;
    // One per mesh hashed, in hashing order.
    std::vector<std::weak_ptr<const core_geometry::mesh::Mesh>> meshes;
    Tally tally;
    std::uint64_t counts = 0;
};

// The signed volume of a closed mesh in mm³: the sum over its triangles (a, b, c) of
// a · (b × c) in 64-bit floats, triangles with an index at or past the vertex count
// skipped, then divided by 6 in 32 bits. Positive for outward faces.
[[nodiscard]] float mesh_volume(const core_geometry::mesh::Mesh& mesh);

// The plate key: SipHash-1-3 with zero keys over, for each visible model of the shown
// plate in scene order, the address of its current mesh (u64), the length 9 (u64) and
// the nine f32 bit patterns of its placement's linear part (column by column), then
// the address of each built support mesh in order. Little-endian throughout.
[[nodiscard]] std::uint64_t plate_key(const scene::Scene& scene);

// The tally of the visible models of the shown plate, counted now.
[[nodiscard]] Tally count(const scene::Scene& scene);

// The tally kept in `slot`: its tally when it holds this plate key and every mesh it
// counted is alive and is the mesh now in its place; else counted, stored (key, weak
// references, tally) and `counts` raised by one.
[[nodiscard]] Tally tally(Slot& slot, const scene::Scene& scene);

// The same through the one slot in the current kit's per-widget memory (`tally_id`).
// A lost slot is counted again.
[[nodiscard]] Tally tally(const scene::Scene& scene);

// The fixed memory id of the tally slot.
[[nodiscard]] ImGuiID tally_id();

// A layer count from an f32 quotient: its ceiling, 0 for NaN or a quotient not above
// 0, 4,294,967,295 for infinity and everything above.
[[nodiscard]] std::uint32_t layers_of(float quotient);

// The top of what the shown plate prints (plate millimetres): the highest z of its
// visible models' world bounds and of their built support meshes, raft included
// (support meshes are read vertex by vertex each call: they are small beside the
// models, and only a drawn frame asks). None when none of them has a vertex.
[[nodiscard]] std::optional<float> print_top(const scene::Scene& scene);

// The height the slicing run cuts the shown plate into layers over: from the plate
// (z = 0) up to `print_top`, scaled by the resin's shrink along z as baking scales it,
// at least 0. None when nothing on the plate has a vertex.
[[nodiscard]] std::optional<float> print_height(const scene::Scene& scene, const slicing::Slicing& slicing);

// The plate's rows: "Height" ("{:.1} mm" of `print_height`, 0 without one) and
// "Layers" (the layers the slicing run cuts that height into at the layer height: a
// quotient within a thousandth of a whole number counts as that number, else its
// ceiling; with adaptive layers "{} to {}" with the thinnest layer as the second
// divisor, or the thinnest layer's count alone when the layer height is not above 0;
// 0 without a height); then, when the tally has triangles,
// "Vertices", "Triangles", "Model/supports" ("{:.2}/{:.2} ml") and, when the resin is
// priced, "Price" ("{:.2}/{:.2} {currency}").
[[nodiscard]] std::vector<ui::widgets::layout::Reading> plate_readings(const scene::Scene& scene,
                                                                     const slicing::Slicing& slicing,
                                                                     const Tally& tally);

// The price of `mm3` cubic millimetres of `resin`: per litre the litres, per kilogram
// the kilograms at its density, times its price.
[[nodiscard]] double price_of(double mm3, const printer_profiles::material::MaterialProfile& resin);

// "Volume", "Weight" and "Price" of the preview's kept measurement for the chosen
// printer's panel and the slicing state's measurement settings ("measuring" while a
// measurement runs, "-" otherwise, without a printer or a matching measurement), then
// "Time" when `job` gives a print job.
[[nodiscard]] std::vector<ui::widgets::layout::Reading> print_readings(const state::Machine& machine);

// A print time of whole seconds: "{}h{:02}m{:02}s" above 3599 s, else "{}m{:02}s".
[[nodiscard]] std::string time_text(std::uint64_t seconds);

// The print job of the live cut: the printer and the effective resin copied, the cut's
// layer boundaries and top, the exposure bands, the printer's panel with the slicing
// state's grey levels, blur and edge smoothing. None without a printer or a live cut.
[[nodiscard]] std::optional<core_format::job::PrintJob> job(const state::Machine& machine);

// Whether the card reads the shown layer: the layer switch is on and the preview holds
// an opened file with a layer entry or a live cut with a layer.
[[nodiscard]] bool layer_mode(const preview::Preview& preview, bool layers);

// Where layer `k` (from 0) lies in the resin's ramp: "bottom block" below its bottom
// layer count, "transition" below that plus its transition count, else "body".
[[nodiscard]] std::string_view stage_of(const printer_profiles::material::MaterialProfile& resin, std::size_t k);

// The exposure of layer `k` from the resin alone: bottom, then the transition ramp
// bottom + (normal − bottom) × (d + 1) / (transition count + 1), then normal (f32).
[[nodiscard]] float resin_exposure_s(const printer_profiles::material::MaterialProfile& resin, std::size_t k);

// The shown layer's rows: "Z height" ("{:.3} mm"), "Exposure" ("{:.2} s") and "Cured
// area" ("{:.0} mm2": lit pixels of the decoded layer times the pixel area for an opened
// file with a usable panel, the covered area of the cut contours for a live cut, else
// 0), then, unless the source is an opened file, the print rows.
[[nodiscard]] std::vector<ui::widgets::layout::Reading> layer_readings(const state::Machine& machine);

// What the plate card reads: its heading ("This plate", or "Layer {}" counted from 1
// with the layer's place in the resin's ramp beneath it) and its rows, the plate's or
// the shown layer's.
struct Card {
    std::string heading;
    std::optional<std::string_view> subheading;
    std::vector<ui::widgets::layout::Reading> rows;
};
[[nodiscard]] Card card(const state::Machine& machine, const scene::Scene& scene, bool layers);

}  // namespace quorvel_app::panels::plate_summary
