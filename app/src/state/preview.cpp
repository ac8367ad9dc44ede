// The layer preview's record: its reset, the layer nearest a height, and the
// fingerprints and keys that decide when a cut or a measurement is redone.

#include "quorvel_app/preview.hpp"

#include <bit>
#include <limits>
#include <utility>

#include "core_base/siphash.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/slicing.hpp"

namespace quorvel_app::preview {

namespace {

using core_base::siphash::SipHasher;

SipHasher zero_keyed() { return SipHasher(core_base::siphash::Key{}, 1, 3); }

template <class T>
void put_serial(SipHasher& h, const std::shared_ptr<T>& shared) {
    h.write_u64_le(identity::of(shared));
}

// A shrink percentage as the bake applies it.
float factor(bool on, float pct) { return on && pct > 0.0F ? pct / 100.0F : 1.0F; }

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool same_compensation(const printer_profiles::compensation::Compensation& a,
                       const printer_profiles::compensation::Compensation& b) {
    return a.shrinkage_on == b.shrinkage_on && a.tolerance_on == b.tolerance_on &&
           a.bottom_tolerance_on == b.bottom_tolerance_on && same_bits(a.shrink_x_pct, b.shrink_x_pct) &&
           same_bits(a.shrink_y_pct, b.shrink_y_pct) && same_bits(a.shrink_z_pct, b.shrink_z_pct) &&
           same_bits(a.hole_offset_mm, b.hole_offset_mm) && same_bits(a.outer_offset_mm, b.outer_offset_mm) &&
           same_bits(a.bottom_hole_offset_mm, b.bottom_hole_offset_mm) &&
           same_bits(a.bottom_outer_offset_mm, b.bottom_outer_offset_mm) &&
           same_bits(a.parity_offset_mm, b.parity_offset_mm) && same_bits(a.layer_time_s, b.layer_time_s);
}

bool same_raster(const core_raster::rasterizer::RasterSettings& a, const core_raster::rasterizer::RasterSettings& b) {
    return same_bits(a.pitch_x_mm, b.pitch_x_mm) && same_bits(a.pitch_y_mm, b.pitch_y_mm) &&
           a.width_px == b.width_px && a.height_px == b.height_px && a.grey_floor == b.grey_floor &&
           a.grey_levels == b.grey_levels && a.blur_px == b.blur_px && a.mirror_x == b.mirror_x &&
           a.mirror_y == b.mirror_y && a.hard_edges == b.hard_edges;
}

}  // namespace

bool operator==(const MeasureKey& a, const MeasureKey& b) {
    return a.source == b.source && a.settings.from_layer == b.settings.from_layer &&
           a.settings.bottom_layers == b.settings.bottom_layers &&
           a.settings.hanging_passes == b.settings.hanging_passes &&
           a.settings.remove_islands == b.settings.remove_islands &&
           same_compensation(a.settings.compensation, b.settings.compensation) && same_raster(a.raster, b.raster);
}

float Source::top_of(std::size_t index) const {
    constexpr float PAST = std::numeric_limits<float>::max();
    if (const auto* stack = live()) {
        const auto& boundaries = stack->windows.plan.boundaries;
        return index + 1 < boundaries.size() ? boundaries[index + 1] : PAST;
    }
    const auto& tops = std::get<SlicedFile>(content).tops;
    return index < tops.size() ? tops[index] : PAST;
}

void Preview::reset() {
    const bool before = layers_before;
    *this = Preview{};
    layers_before = before;
}

std::size_t Preview::layer_topping_near(float mm) const {
    if (!source || source->layer_count == 0) return 0;
    const std::size_t count = source->layer_count;
    // The first layer whose top is not below the height.
    std::size_t lo = 0;
    std::size_t hi = count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (source->top_of(mid) < mm) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == count) return count - 1;
    const std::size_t j = lo;
    const std::size_t i = j == 0 ? 0 : j - 1;
    return mm - source->top_of(i) > source->top_of(j) - mm ? j : i;
}

std::uint64_t plate_fingerprint(const scene::Scene& scene) {
    SipHasher h = zero_keyed();
    h.write_u32_le(scene.current);
    for (const auto& o : scene.objects) {
        if (!scene.on_plate(o) || !scene::Scene::printable(o)) continue;
        h.write_u64_le(o.id);
        put_serial(h, o.mesh);
        if (o.hollow.built) {
            h.write_u64_le(1);
            put_serial(h, o.hollow.built->mesh);
        } else {
            h.write_u64_le(0);
        }
        if (o.hollow.bodies) {
            h.write_u64_le(1);
            put_serial(h, o.hollow.bodies);
        } else {
            h.write_u64_le(0);
        }
        if (o.supports.built) {
            for (const auto& mesh : o.supports.built->meshes) put_serial(h, mesh);
        }
        const auto& t = o.transform;
        for (const float v : {t.translation.x, t.translation.y, t.translation.z, t.rotation.x, t.rotation.y,
                              t.rotation.z, t.rotation.w, t.scale.x, t.scale.y, t.scale.z}) {
            h.write_f32_le(v);
        }
        for (const auto& column : t.stretch.cols) {
            h.write_f32_le(column.x);
            h.write_f32_le(column.y);
            h.write_f32_le(column.z);
        }
    }
    return h.finish();
}

std::uint64_t stack_fingerprint(const scene::Scene& scene, const core_engine::plate::SliceSettings& request) {
    SipHasher h = zero_keyed();
    h.write_f32_le(request.layer_height_mm);
    const auto& c = request.compensation;
    h.write_f32_le(factor(c.shrinkage_on, c.shrink_x_pct));
    h.write_f32_le(factor(c.shrinkage_on, c.shrink_y_pct));
    h.write_f32_le(factor(c.shrinkage_on, c.shrink_z_pct));
    if (request.adaptive) {
        h.write_f32_le(request.adaptive->cusp_mm);
        h.write_f32_le(request.adaptive->min_height_mm);
        h.write_f32_le(request.adaptive->max_height_mm);
    }
    h.write_u64_le(plate_fingerprint(scene));
    return h.finish();
}

core_engine::plate::SliceSettings stack_request(const slicing::Slicing& slicing) {
    return {.adaptive = slicing.adaptive,
            .compensation = slicing.resin.compensation,
            .slice_window = 64,
            .layer_height_mm = slicing.resin.layer_height_mm,
            .samples = slicing.samples};
}

MeasureSettings measure_settings(const slicing::Slicing& slicing) {
    return {.from_layer = slicing.resin.bottom_layers,
            .bottom_layers = slicing.resin.bottom_layers,
            .hanging_passes = slicing.hanging_passes,
            .compensation = slicing.resin.compensation,
            .remove_islands = slicing.remove_islands};
}

std::optional<core_raster::rasterizer::RasterSettings> panel_of(const slicing::Slicing& slicing) {
    if (!slicing.printer) return std::nullopt;
    const auto& display = slicing.printer->display;
    return core_raster::rasterizer::RasterSettings{
        .pitch_x_mm = display.width_mm / static_cast<float>(display.width_px),
        .pitch_y_mm = display.height_mm / static_cast<float>(display.height_px),
        .width_px = display.width_px,
        .height_px = display.height_px,
        .grey_floor = display.grey_floor,
        .grey_levels = slicing.grey_levels,
        .blur_px = slicing.blur_px,
        .mirror_x = false,
        .mirror_y = false,
        .hard_edges = !slicing.anti_alias,
    };
}

std::optional<MeasureKey> measure_key(const slicing::Slicing& slicing, std::uint64_t stack) {
    auto raster = panel_of(slicing);
    if (!raster) return std::nullopt;
    return MeasureKey{.source = stack, .settings = measure_settings(slicing), .raster = *raster};
}

}  // namespace quorvel_app::preview
