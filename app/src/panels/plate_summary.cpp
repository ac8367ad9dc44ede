/*
 * Builds the label and value rows of a card that describes either the shown plate or one layer of
 * the preview. card chooses through layer_mode: the plate's rows come from the scene's meshes and
 * the slicing settings, the layer's rows from the preview source, which is a live stack or a file
 * that was read. Totals over the meshes are costly, so tally keeps them in a Slot in the UI memory
 * and counts again only when the meshes or their linear transforms differ. The plate's totals, its
 * cache key and the support part of its height use one shared walk, each_counted, so they agree on
 * what counts.
 */
#include "quorvel_app/panels/plate_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "core_base/number.hpp"
#include "core_base/siphash.hpp"
#include "core_geometry/math.hpp"
#include "core_slicer/contour.hpp"
#include "core_slicer/plan.hpp"
#include "quorvel_app/ui/memory.hpp"

namespace quorvel_app::panels::plate_summary {

namespace {

using core_base::siphash::SipHasher;
using core_geometry::math::Mat3;
using core_geometry::mesh::SharedMesh;
using Reading = ui::widgets::layout::Reading;
using printer_profiles::material::MaterialProfile;
using printer_profiles::material::PriceUnit;

// The mesh a model prints from: its hollowed result when one is built, else its own.
const SharedMesh& current_mesh(const scene::SceneObject& object) {
    // Returns a reference into the object, valid only while the object and its hollowed result
    // stay in place.
    if (object.hollow.built && object.hollow.built->mesh) return object.hollow.built->mesh;
    return object.mesh;
}

std::uint64_t address(const SharedMesh& mesh) { return reinterpret_cast<std::uintptr_t>(mesh.get()); }

// Walks the meshes the key names, in hashing order: each visible model of the shown
// plate with its linear part (`model`), then its built support meshes (`support`).
template <class Model, class Support>
void each_counted(const scene::Scene& scene, Model&& model, Support&& support) {
    // Null meshes are passed on too, so the callbacks have to test for them. tally compares its
    // kept list position by position and therefore relies on this order being the same on each
    // walk.
    for (const scene::SceneObject& object : scene.objects) {
        if (!scene.on_plate(object) || !scene::Scene::printable(object)) continue;
        model(current_mesh(object), object.transform.linear());
        if (object.supports.built) {
            // Supports come without a transform: count takes their volume unscaled, and print_top
            // reads their z directly as a height above the plate.
            for (const SharedMesh& mesh : object.supports.built->meshes) support(mesh);
        }
    }
}

// Writes the number of values, then the nine values column by column. The translation is not part
// of it, so sliding a model across the plate keeps the tally, while rotating or scaling it forces
// a new count.
void put_linear(SipHasher& h, const Mat3& linear) {
    h.write_u64_le(9);
    for (const auto& column : linear.cols) {
        h.write_f32_le(column.x);
        h.write_f32_le(column.y);
        h.write_f32_le(column.z);
    }
}

// plate_key and tally both start from this hasher and write the same sequence, so they give equal
// keys for the same scene.
SipHasher zero_keyed() { return SipHasher(core_base::siphash::Key{}, 1, 3); }

// Whether `kept` still names `mesh`: the same control block, and alive unless both
// are empty. A weak reference keeps its control block allocated, so a mesh made after
// the counted one was freed never shares it, whatever its address.
bool still(const std::weak_ptr<const core_geometry::mesh::Mesh>& kept, const SharedMesh& mesh) {
    if (kept.owner_before(mesh) || mesh.owner_before(kept)) return false;
    return !mesh || !kept.expired();
}

std::string plain(std::uint64_t n) { return fmt::format("{}", n); }

// The layers of thickness `h` a stack `height` tall from the plate is cut into: the
// slicing run's own count (a quotient within a thousandth of a whole number is that
// number) for a positive `h`, else `layers_of` of the quotient.
std::uint32_t count_layers(float height, float h) {
    // Written as a negation so that a NaN thickness takes this branch as well.
    if (!(h > 0.0F)) return layers_of(height / h);
    const std::uint64_t n = core_slicer::plan::uniform_layer_count(h, 0.0F, height);
    // Clamped, because a plain cast would wrap: 4294967296 layers would become 0.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// The layers the height holds at layer height `h`.
std::string layer_text(float height, const slicing::Slicing& slicing) {
    const float h = slicing.layer_height_mm;
    // With adaptive layers the count is a range, fewest at `h` and most at the thinnest height: 10
    // mm at 0.1 and 0.05 reads "100 to 200". Without a positive `h` only the second count is
    // shown.
    if (!slicing.adaptive) return plain(count_layers(height, h));
    const float thinnest = slicing.adaptive->min_height_mm;
    if (h > 0.0F) return fmt::format("{} to {}", count_layers(height, h), count_layers(height, thinnest));
    return plain(count_layers(height, thinnest));
}

// How the resin's shrink compensation scales heights, as baking applies it about the
// plate: its z percentage over 100 while shrinkage is on and the percentage positive.
float z_factor(const printer_profiles::compensation::Compensation& c) {
    // A percentage of 101 gives 1.01.
    return c.shrinkage_on && c.shrink_z_pct > 0.0F ? c.shrink_z_pct / 100.0F : 1.0F;
}

const preview::LiveStack* live_of(const preview::Preview& preview) {
    return preview.source ? preview.source->live() : nullptr;
}
const preview::ReadFile* file_of(const preview::Preview& preview) {
    return preview.source ? preview.source->file() : nullptr;
}

std::uint32_t as_u32(std::size_t k) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(k, std::numeric_limits<std::uint32_t>::max()));
}

float z_of(const preview::Preview& preview, std::size_t k) {
    if (const auto* file = file_of(preview)) {
        const auto& entries = file->header.layers;
        return k < entries.size() ? entries[k].z_mm : 0.0F;
    }
    if (const auto* live = live_of(preview)) {
        const auto& boundaries = live->windows.plan.boundaries;
        // Boundaries are the edges between layers, so layer `k` ends at entry k + 1: with 0, 0.05
        // and 0.10, layer 0 reads 0.05 and layer 1 reads 0.10.
        return k + 1 < boundaries.size() ? boundaries[k + 1] : 0.0F;
    }
    return 0.0F;
}

// An opened file's own exposure comes first, then the job built from the live stack, then the
// resin's plain schedule. A layer beyond the file's table falls through to the later sources.
float exposure_of(const state::Machine& machine, std::size_t k) {
    if (const auto* file = file_of(machine.preview)) {
        const auto& entries = file->header.layers;
        if (k < entries.size()) return entries[k].exposure_s;
    }
    if (const auto print = job(machine)) return print->exposure_of_layer_s(as_u32(k));
    return resin_exposure_s(machine.slicing.resin, k);
}

// Lit pixels of the decoded layer `k` of an opened file times the pixel area; 0 without
// a usable panel or a decoded picture of that layer.
double file_area(const preview::Preview& preview, const preview::ReadFile& file, std::size_t k) {
    const auto panel = preview::file_panel(file.header);
    if (!panel || !preview.picture || !preview.source) return 0.0;
    const auto& [key, shown] = *preview.picture;
    // The kept picture can belong to another source or layer than the one asked for, and its area
    // must not be shown under this layer.
    if (key.source != preview.source->key() || key.layer != k) return 0.0;
    std::uint64_t lit = 0;
    for (const auto& run : shown.printed.runs) {
        // Any grey above 0 counts as a whole pixel. Runs of 10 at grey 255, 5 at grey 1 and 20 at
        // grey 0 give 15 pixels, which at a pitch of 0.05 mm both ways is 0.0375 mm2.
        if (run.grey > 0) lit += run.length;
    }
    return static_cast<double>(lit) * static_cast<double>(panel->pitch_x_mm) * static_cast<double>(panel->pitch_y_mm);
}

// The covered area of the cut contours of layer `k`, at least 0; 0 when the kept cut
// window does not hold the layer.
double live_area(const preview::LiveStack& live, std::size_t k) {
    if (!live.decoded) return 0.0;
    const auto& window = *live.decoded;
    // The window covers `first` up to but not including `end`, and may hold fewer cut layers than
    // that. Testing k < first first keeps the unsigned subtraction from wrapping. With first 40,
    // layer 45 is entry 5.
    if (k < window.first || k >= window.end || k - window.first >= window.sliced.layers.size()) return 0.0;
    const auto& contours = window.sliced.layers[k - window.first].contours;
    return std::max(0.0F, core_slicer::contour::covered_area(contours));
}

double cured_area(const preview::Preview& preview, std::size_t k) {
    if (const auto* file = file_of(preview)) return file_area(preview, *file, k);
    if (const auto* live = live_of(preview)) return live_area(*live, k);
    return 0.0;
}

}  // namespace

// Adds a · (b × c) over the triangles, six times the signed volume of the tetrahedron from the
// origin to each one. For a closed mesh the parts outside it cancel. The sign follows the winding,
// so callers take the absolute value. Corners at 1 on each axis plus the origin give a sum of 1
// and a volume of 1/6.
float mesh_volume(const core_geometry::mesh::Mesh& mesh) {
    const auto& p = mesh.positions;
    const std::size_t n = p.size();
    double sum = 0.0;
    for (const auto& t : mesh.triangles) {
        // A triangle that names a missing vertex is skipped, as reading it would run past the
        // positions.
        if (t[0] >= n || t[1] >= n || t[2] >= n) continue;
        const auto& a = p[t[0]];
        const auto& b = p[t[1]];
        const auto& c = p[t[2]];
        // Widened before multiplying, since large terms of opposite sign cancel in the sum and
        // float would lose digits.
        const double ax = a.x, ay = a.y, az = a.z;
        const double bx = b.x, by = b.y, bz = b.z;
        const double cx = c.x, cy = c.y, cz = c.z;
        sum += ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
    }
    return static_cast<float>(sum) / 6.0F;
}

// Meshes enter by address, not by content. An address can be used again after a mesh is freed, so
// an equal key alone does not prove equal meshes; tally checks its weak references as well.
std::uint64_t plate_key(const scene::Scene& scene) {
    SipHasher h = zero_keyed();
    each_counted(
        scene,
        [&](const SharedMesh& mesh, const Mat3& linear) {
            h.write_u64_le(address(mesh));
            put_linear(h, linear);
        },
        [&](const SharedMesh& mesh) { h.write_u64_le(address(mesh)); });
    return h.finish();
}

Tally count(const scene::Scene& scene) {
    Tally t;
    each_counted(
        scene,
        [&](const SharedMesh& mesh, const Mat3& linear) {
            if (!mesh) return;
            t.vertices += mesh->positions.size();
            t.triangles += mesh->triangles.size();
            // The determinant scales the volume: doubling all three axes multiplies it by 8.
            // Mirroring makes it negative, which fabs undoes. Only models add vertices and
            // triangles; supports add volume alone.
            t.model_mm3 += std::fabs(mesh_volume(*mesh) * core_geometry::math::determinant(linear));
        },
        [&](const SharedMesh& mesh) {
            if (mesh) t.supports_mm3 += std::fabs(mesh_volume(*mesh));
        });
    return t;
}

// Hashes the scene and compares it with the slot in a single walk, then returns the kept tally or
// counts again. The slot holds weak references, so it does not keep deleted meshes alive.
Tally tally(Slot& slot, const scene::Scene& scene) {
    SipHasher h = zero_keyed();
    bool same = slot.filled;
    std::size_t seen = 0;
    const auto visit = [&](const SharedMesh& mesh) {
        h.write_u64_le(address(mesh));
        // Once a mesh differs, `same` stays false, but the walk goes on because the new key still
        // has to be complete.
        if (same) same = seen < slot.meshes.size() && still(slot.meshes[seen], mesh);
        ++seen;
    };
    each_counted(
        scene,
        [&](const SharedMesh& mesh, const Mat3& linear) {
            visit(mesh);
            put_linear(h, linear);
        },
        visit);
    const std::uint64_t key = h.finish();
    // The length test catches meshes that were removed from the end, which the position tests do
    // not see; the key catches a changed linear part.
    if (same && seen == slot.meshes.size() && key == slot.key) return slot.tally;

    slot.meshes.clear();
    // Null meshes are stored too, so that positions line up with the next walk.
    each_counted(
        scene, [&](const SharedMesh& mesh, const Mat3&) { slot.meshes.emplace_back(mesh); },
        [&](const SharedMesh& mesh) { slot.meshes.emplace_back(mesh); });
    slot.key = key;
    slot.tally = count(scene);
    slot.filled = true;
    // Counts the recounts, not the calls answered from the slot.
    ++slot.counts;
    return slot.tally;
}

// Hashed from a fixed string without the window's id stack, so the slot is the same one wherever
// the card is drawn.
ImGuiID tally_id() { return ImHashStr("quorvel_app::panels::plate_summary::tally"); }

Tally tally(const scene::Scene& scene) { return tally(ui::memory::get_or<Slot>(tally_id()), scene); }

std::uint32_t layers_of(float quotient) { return core_base::number::ceil_to<std::uint32_t>(quotient); }

// Priced per litre, or else by weight in kilograms. 50000 mm3 at a price of 30 costs 0.05 * 30 =
// 1.5 per litre; at density 1.1 it weighs 55 g, so by weight it costs 0.055 * 30 = 1.65.
double price_of(double mm3, const MaterialProfile& resin) {
    const double price = resin.details.price;
    if (resin.details.price_per == PriceUnit::Litre) return mm3 / 1'000'000.0 * price;
    return mm3 / 1000.0 * static_cast<double>(resin.density_g_cm3) / 1000.0 * price;
}

// Empty when nothing on the plate gives a height, which callers can tell from a top of 0. Supports
// are read vertex by vertex, models through their world bounds.
std::optional<float> print_top(const scene::Scene& scene) {
    std::optional<float> top;
    const auto raise = [&top](float z) { top = top ? std::max(*top, z) : z; };
    each_counted(
        scene, [](const SharedMesh&, const Mat3&) {},
        [&](const SharedMesh& mesh) {
            if (!mesh) return;
            for (const auto& p : mesh->positions) raise(p.z);
        });
    for (const scene::SceneObject& object : scene.objects) {
        // The same filter as in each_counted, repeated because the bounds need the whole object.
        // Change both together, or height and totals will cover different models.
        if (!scene.on_plate(object) || !scene::Scene::printable(object)) continue;
        if (const auto bounds = object.world_bounds()) raise(bounds->max.z);
    }
    return top;
}

std::optional<float> print_height(const scene::Scene& scene, const slicing::Slicing& slicing) {
    const std::optional<float> top = print_top(scene);
    if (!top) return std::nullopt;
    // The resin's scaling is applied before the clamp: a top of 50 at 101 percent gives 50.5, and
    // a print wholly below the plate gives 0.
    return std::max(0.0F, *top * z_factor(slicing.resin.compensation));
}

std::vector<Reading> plate_readings(const scene::Scene& scene, const slicing::Slicing& slicing, const Tally& tally) {
    const std::optional<float> height = print_height(scene, slicing);
    std::vector<Reading> rows;
    rows.push_back({"Height", fmt::format("{:.1f} mm", height.value_or(0.0F))});
    rows.push_back({"Layers", height ? layer_text(*height, slicing) : std::string("0")});
    // Without triangles there is nothing to total, so the card stops after height and layers.
    if (tally.triangles == 0) return rows;

    rows.push_back({"Vertices", plain(tally.vertices)});
    rows.push_back({"Triangles", plain(tally.triangles)});
    rows.push_back({"Model/supports", fmt::format("{:.2f}/{:.2f} ml", tally.model_mm3 / 1000.0F,
                                                  tally.supports_mm3 / 1000.0F)});
    const MaterialProfile& resin = slicing.resin;
    if (resin.details.price > 0.0F) {
        rows.push_back({"Price", fmt::format("{:.2f}/{:.2f} {}", price_of(tally.model_mm3, resin),
                                             price_of(tally.supports_mm3, resin), resin.details.currency)});
    }
    return rows;
}

std::vector<Reading> print_readings(const state::Machine& machine) {
    const slicing::Slicing& slicing = machine.slicing;
    const preview::Preview& preview = machine.preview;
    const core_analysis::stack::Measured* measured = nullptr;
    // `measured` stays null without a panel or without a result for these settings, and both cases
    // show placeholders.
    if (const auto raster = preview::panel_of(slicing)) {
        measured = preview.measured(*raster, preview::measure_settings(slicing));
    }

    std::vector<Reading> rows;
    if (measured == nullptr) {
        const char* value = preview.measuring ? "measuring" : "-";
        // The same labels in the same order as the measured rows, so rows do not jump when the
        // result arrives.
        for (const std::string_view label : {"Volume", "Weight", "Price"}) rows.push_back({label, value});
    } else {
        const MaterialProfile& resin = slicing.resin;
        const double ml = measured->volume_mm3 / 1000.0;
        const double grams = ml * static_cast<double>(resin.density_g_cm3);
        rows.push_back({"Volume", fmt::format("{:.3f} ml", ml)});
        rows.push_back({"Weight", fmt::format("{:.3f} g", grams)});
        rows.push_back({"Price", resin.details.price > 0.0F
                                     ? fmt::format("{:.3f} {}", price_of(measured->volume_mm3, resin),
                                                   resin.details.currency)
                                     : std::string("not priced")});
    }
    // The time needs a job but no measurement, so it can appear while the rows above still hold
    // placeholders.
    if (const auto print = job(machine)) rows.push_back({"Time", time_text(print->print_time_s())});
    return rows;
}

// 65 reads "1m05s", 3599 reads "59m59s" and 3725 reads "1h02m05s".
std::string time_text(std::uint64_t seconds) {
    const std::uint64_t s = seconds % 60;
    if (seconds > 3599) return fmt::format("{}h{:02}m{:02}s", seconds / 3600, seconds / 60 % 60, s);
    return fmt::format("{}m{:02}s", seconds / 60, s);
}

// Needs a printer, a live stack and a panel, so an opened file gives no job. A new one is put
// together on each call from the current settings.
std::optional<core_format::job::PrintJob> job(const state::Machine& machine) {
    const slicing::Slicing& slicing = machine.slicing;
    const auto* live = live_of(machine.preview);
    const auto raster = preview::panel_of(slicing);
    if (!slicing.printer || live == nullptr || !raster) return std::nullopt;
    core_format::job::PrintJob print;
    print.printer = *slicing.printer;
    print.material = slicing.resin;
    print.heights_mm = live->windows.plan.boundaries;
    print.top_mm = live->windows.plan.top;
    print.bands = slicing.exposure;
    print.set_raster(*raster);
    return print;
}

bool layer_mode(const preview::Preview& preview, bool layers) {
    if (!layers) return false;
    if (const auto* file = file_of(preview)) return !file->header.layers.empty();
    if (const auto* live = live_of(preview)) return live->windows.plan.layer_count() > 0;
    return false;
}

// With 5 bottom and 3 transition layers, 0 to 4 are the bottom block, 5 to 7 the transition and 8
// onwards the body. The 64-bit sum cannot wrap for 32-bit counts.
std::string_view stage_of(const MaterialProfile& resin, std::size_t k) {
    const std::uint64_t bottom = resin.bottom_layers;
    if (k < bottom) return "bottom block";
    if (k < bottom + resin.transition_layers) return "transition";
    return "body";
}

float resin_exposure_s(const MaterialProfile& resin, std::size_t k) {
    const std::uint64_t bottom = resin.bottom_layers;
    const std::uint64_t ramp = resin.transition_layers;
    if (k < bottom) return resin.bottom_exposure_s;
    if (k < bottom + ramp) {
        const auto d = static_cast<float>(k - bottom);
        // Dividing by ramp + 1 keeps both end values out of the ramp. From 30 s to 3 s over two
        // transition layers the steps are 21 s and 12 s, and the next layer gets 3 s.
        return resin.bottom_exposure_s +
               (resin.exposure_s - resin.bottom_exposure_s) * (d + 1.0F) / (static_cast<float>(ramp) + 1.0F);
    }
    return resin.exposure_s;
}

std::vector<Reading> layer_readings(const state::Machine& machine) {
    const preview::Preview& preview = machine.preview;
    const std::size_t k = preview.shown;
    std::vector<Reading> rows;
    rows.push_back({"Z height", fmt::format("{:.3f} mm", z_of(preview, k))});
    rows.push_back({"Exposure", fmt::format("{:.2f} s", exposure_of(machine, k))});
    rows.push_back({"Cured area", fmt::format("{:.0f} mm2", cured_area(preview, k))});
    // The print rows are worked out from the current settings and the live stack, so they are left
    // out for an opened file.
    if (file_of(preview) == nullptr) {
        for (auto& row : print_readings(machine)) rows.push_back(std::move(row));
    }
    return rows;
}

Card card(const state::Machine& machine, const scene::Scene& scene, bool layers) {
    if (layer_mode(machine.preview, layers)) {
        // Layers are indexed from 0 and titled from 1.
        const std::size_t k = machine.preview.shown;
        return Card{fmt::format("Layer {}", k + 1), stage_of(machine.slicing.resin, k), layer_readings(machine)};
    }
    return Card{"This plate", std::nullopt, plate_readings(scene, machine.slicing, tally(scene))};
}

}  // namespace quorvel_app::panels::plate_summary
