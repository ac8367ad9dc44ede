/*
 * Works out the values the ChiTu file blocks need from a PrintJob and writes those blocks field by
 * field through Fields. A writer first calls write_shared_body, which leaves the header space
 * untouched and hands back the offsets it learned on the way. The writer fills in the remaining
 * offsets, such as the layer table's, and calls write_header once all of them are known. Nothing
 * here keeps state between calls: the stream position and the returned Offsets carry everything.
 */
#include "format_chitu/blocks.hpp"


#include "core_format/exposure.hpp"
#include "core_format/rgb15.hpp"
#include "io.hpp"

namespace format_chitu::blocks {

using core_format::exposure::round3;
using core_format::ser::Fields;
using printer_profiles::material::WaitMode;

namespace {

std::expected<std::uint32_t, FormatError> u32_of(std::uint64_t v) { return core_format::error::to_u32_offset(v); }

// A view over the same characters, not a copy, so the text behind s must outlive its use.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The optional machine name wins over the printer's own name. The view points into job, so it must
// not outlive it.
std::string_view machine_name(const PrintJob& job) {
    return job.printer.machine_name ? std::string_view(*job.printer.machine_name) : std::string_view(job.printer.name);
}

bool rest_mode(const PrintJob& job) { return job.material.waits.mode == WaitMode::Rest; }

// Rest times and a light-off delay exclude each other: in rest mode the delay is written as 0 and
// rest_values carries the waits instead.
float light_off_value(const PrintJob& job) { return rest_mode(job) ? 0.0F : job.material.light_off_delay_s; }

Rests rest_values(const PrintJob& job) {
    if (!rest_mode(job)) return {};
    const auto& w = job.material.waits;
    return {.before_lift_s = w.before_lift_s, .after_lift_s = w.after_lift_s, .after_retract_s = w.after_retract_s};
}

// The field holds one flag for both axes: mirroring in x, in y or in both all give 1.
std::uint32_t mirror_value(const PrintJob& job) { return job.printer.mirror_x || job.printer.mirror_y ? 1U : 0U; }

bool is_bottom_layer(const PrintJob& job, std::uint32_t index) { return index < job.material.bottom_layers; }

// The height at the top of the layer. heights_mm has one entry more than there are layers, so
// layer i ends at entry i + 1: with heights 0, 0.05, 0.1 layer 0 gives 0.05, layer 1 gives 0.1,
// and layer 2 is past the end and gives 0.
float rounded_z(const PrintJob& job, std::uint32_t index) {
    // Added in 64 bits so that the largest 32-bit index does not wrap round to entry 0.
    const std::uint64_t top = std::uint64_t{index} + 1;
    return top < job.heights_mm.size() ? round3(job.heights_mm[static_cast<std::size_t>(top)]) : 0.0F;
}

float total_height(const PrintJob& job) {
    // A single entry is only the starting height, with no layer above it, so it counts as 0 like
    // an empty list.
    return job.heights_mm.size() < 2 ? 0.0F : round3(job.heights_mm.back());
}

Motion motion_of_layer(const PrintJob& job, std::uint32_t index) {
    const auto& m = job.material;
    if (is_bottom_layer(job, index)) {
        return {.lift_distance_mm = m.bottom_lift_distance_mm,
                .lift_speed_mm_min = m.bottom_lift_speed_mm_min,
                .retract_speed_mm_min = m.bottom_retract_speed_mm_min,
                .light_pwm = m.bottom_light_pwm};
    }
    return {.lift_distance_mm = m.lift_distance_mm,
            .lift_speed_mm_min = m.lift_speed_mm_min,
            .retract_speed_mm_min = m.retract_speed_mm_min,
            .light_pwm = m.light_pwm};
}

// A job without a preview still gets a picture, in solid black, so the preview records are written
// for every job.
core_thumbnail::image::Thumbnail preview_pixels(const PrintJob& job, std::uint32_t width, std::uint32_t height) {
    constexpr core_thumbnail::image::Rgb black{0, 0, 0};
    if (!job.preview) return core_thumbnail::image::Thumbnail::filled(width, height, black);
    return job.preview->fitted_to(width, height, black);
}

// Writes the blocks one after another from byte 112 and leaves the stream right behind the print
// parameters, where the caller goes on writing. The layer table's offset is not set here, because
// the table's place depends on what the caller puts in between.
std::expected<Offsets, FormatError> write_shared_body(Fields& out, const PrintJob& job) {
    Offsets offsets;
    // The header holds offsets and totals that are not known yet, so its 112 bytes are skipped and
    // written later.
    if (auto r = io::seek(out, HEADER_SIZE); !r) return std::unexpected(r.error());
    auto large = core_format::rgb15::write_preview(out, preview_pixels(job, LARGE_PREVIEW_WIDTH, LARGE_PREVIEW_HEIGHT));
    if (!large) return std::unexpected(large.error());
    offsets.large_preview = *large;
    auto small = core_format::rgb15::write_preview(out, preview_pixels(job, SMALL_PREVIEW_WIDTH, SMALL_PREVIEW_HEIGHT));
    if (!small) return std::unexpected(small.error());
    offsets.small_preview = *small;
    auto parameters = io::offset_here(out);
    if (!parameters) return std::unexpected(parameters.error());
    offsets.print_parameters = *parameters;
    // The volume in job is not final at this point. The block has a fixed size of 60 bytes, so the
    // same function can overwrite it in place once the real volume is known.
    if (auto r = write_print_parameters(out, job); !r) return std::unexpected(r.error());
    return offsets;
}

// Writes 112 bytes at the current position, so the caller must seek to 0 first. The order of the
// lines is the layout: adding, dropping or resizing a field shifts all later ones, and the reader
// looks them up at fixed places, such as the layer table offset at 64, the layer count at 68 and
// the key at 100.
std::expected<void, FormatError> write_header(Fields& out, const PrintJob& job, KindValues kind,
                                              const Offsets& offsets) {
    const auto& m = job.material;
    const auto& volume = job.printer.build_volume;
    const auto u32 = [&](std::uint32_t v) { return out.u32_le(v); };
    const auto f32 = [&](float v) { return out.f32_le(v); };

    // Each step stops at the first failure.
    std::expected<void, FormatError> r = u32(kind.magic);
    if (r) r = u32(kind.version);
    if (r) r = f32(volume.x);
    if (r) r = f32(volume.y);
    if (r) r = f32(volume.z);
    if (r) r = out.zeros(8);
    if (r) r = f32(total_height(job));
    if (r) r = f32(job.nominal_height_mm());
    if (r) r = f32(job.header_exposure_s());
    if (r) r = f32(m.bottom_exposure_s);
    if (r) r = f32(light_off_value(job));
    if (r) r = u32(m.bottom_layers);
    if (r) r = u32(job.panel_px.width);
    if (r) r = u32(job.panel_px.height);
    if (r) r = u32(offsets.large_preview);
    if (r) r = u32(offsets.layer_table);
    if (r) r = u32(job.layer_count());
    if (r) r = u32(offsets.small_preview);
    if (r) r = u32(job.print_time_s());
    if (r) r = u32(mirror_value(job));
    if (r) r = u32(offsets.print_parameters);
    if (r) r = u32(PRINT_PARAMETERS_SIZE);
    if (r) r = u32(kind.anti_aliasing);
    // The two light PWM values share one 4-byte slot, 2 bytes each, which keeps the key at offset
    // 100.
    if (r) r = out.u16_le(m.light_pwm);
    if (r) r = out.u16_le(m.bottom_light_pwm);
    if (r) r = u32(0);  // layer key: our layers are never scrambled
    if (r) r = u32(offsets.slicer_info);
    if (r) r = u32(kind.slicer_info_size);
    return r;
}

// Writes 11 fields of 4 bytes and 16 zero bytes, 60 in all, at the current position. The volume
// sits at offset 20, where read_volume looks for it.
std::expected<void, FormatError> write_print_parameters(Fields& out, const PrintJob& job) {
    const auto& m = job.material;
    // 1000 mm³ are 1 ml: 2500 mm³ give 2.5 ml, and at a density of 1.1 g/cm³ that is 2.75 g.
    const float volume_ml = job.volume_mm3 / 1000.0F;
    const float weight_g = volume_ml * m.density_g_cm3;
    const float light_off = light_off_value(job);

    std::expected<void, FormatError> r = out.f32_le(m.bottom_lift_distance_mm);
    if (r) r = out.f32_le(m.bottom_lift_speed_mm_min);
    if (r) r = out.f32_le(m.lift_distance_mm);
    if (r) r = out.f32_le(m.lift_speed_mm_min);
    if (r) r = out.f32_le(m.retract_speed_mm_min);
    if (r) r = out.f32_le(volume_ml);
    if (r) r = out.f32_le(weight_g);
    if (r) r = out.f32_le(0.0F);  // resin cost
    if (r) r = out.f32_le(light_off);  // bottom light-off delay
    if (r) r = out.f32_le(light_off);
    if (r) r = out.u32_le(m.bottom_layers);
    if (r) r = out.zeros(16);
    return r;
}

// Writes 40 bytes of fields followed by three texts without terminators: the 8-byte resin type at
// offset + 40, the resin name at offset + 48 and the machine name right after it. The argument
// offset must be the stream's current position, since the text offsets are computed from it. All
// sizes are checked before the first byte is written.
std::expected<void, FormatError> write_resin_parameters(Fields& out, const PrintJob& job, std::uint32_t offset) {
    constexpr std::string_view resin_type = "UV Resin";
    const std::string_view resin = job.material.name;
    const std::string_view machine = machine_name(job);
    const std::uint64_t r0 = offset;

    // With the block at 1000 and a 5-character resin name, the machine name starts at 1053.
    auto machine_at = u32_of(r0 + 48 + resin.size());
    if (!machine_at) return std::unexpected(machine_at.error());
    auto resin_length = u32_of(resin.size());
    if (!resin_length) return std::unexpected(resin_length.error());
    auto machine_length = u32_of(machine.size());
    if (!machine_length) return std::unexpected(machine_length.error());
    // The block's end must stay addressable too.
    if (auto end = u32_of(r0 + 48 + resin.size() + machine.size()); !end) return std::unexpected(end.error());

    std::expected<void, FormatError> r = out.zeros(8);
    if (r) r = out.u32_le(*machine_at);
    if (r) r = out.u32_le(static_cast<std::uint32_t>(resin_type.size()));
    // These two sums cannot wrap, because the larger offset of the machine name has already been
    // found to fit 32 bits.
    if (r) r = out.u32_le(offset + 40);
    if (r) r = out.u32_le(*resin_length);
    if (r) r = out.u32_le(offset + 48);
    if (r) r = out.u32_le(*machine_length);
    if (r) r = out.f32_le(job.material.density_g_cm3);
    if (r) r = out.u32_le(0);
    if (r) r = out.bytes(bytes_of(resin_type));
    if (r) r = out.bytes(bytes_of(resin));
    if (r) r = out.bytes(bytes_of(machine));
    return r;
}

}  // namespace format_chitu::blocks
