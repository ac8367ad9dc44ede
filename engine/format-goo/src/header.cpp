/*
 * Serialises a print job into the GOO header, field after field. `write` runs from top to bottom
 * and hands the previews, motion block and totals block to helpers that write at the stream's
 * current position, so the order of calls is the file layout, and a field added or dropped shifts
 * what follows it. Text, preview and zero fields have set widths, which lets a header be written
 * again over an earlier one. `check_panel` has to pass before `write`, and `waits_of` also serves
 * the layer records.
 */
#include "format_goo/header.hpp"

#include <string>
#include <vector>

#include "core_format/rgb15.hpp"
#include "core_format/writer.hpp"

// Runs each write in turn and stops at the first failure.
#define GOO_TRY(expr)                                    \
    do {                                                 \
        if (auto goo_r = (expr); !goo_r) return goo_r;   \
    } while (false)

namespace format_goo::header {

using core_format::ser::Fields;
using printer_profiles::material::PriceUnit;
using printer_profiles::material::WaitMode;

namespace {

// Fixes the order of the rests as before lift, after lift, after retract; `write` calls it twice,
// for 12 bytes a time.
std::expected<void, FormatError> write_rest_values(Fields& out, const Waits& w) {
    GOO_TRY(out.f32_be(w.before_lift_s));
    GOO_TRY(out.f32_be(w.after_lift_s));
    return out.f32_be(w.after_retract_s);
}

}  // namespace

// Picks one of two exclusive ways to wait. In rest mode the light-off delay is 0 and the rests
// come from the material; otherwise the delay is set and the rests keep their defaults. Header and
// layer records both take their waits from here, so they agree.
Waits waits_of(const PrintJob& job) {
    const auto& m = job.material;
    if (m.waits.mode == WaitMode::Rest) {
        return Waits{.rest_mode = true,
                     .light_off_s = 0.0F,
                     .before_lift_s = m.waits.before_lift_s,
                     .after_lift_s = m.waits.after_lift_s,
                     .after_retract_s = m.waits.after_retract_s};
    }
    return Waits{.rest_mode = false, .light_off_s = m.light_off_delay_s};
}

// The fallback applies when no machine name is set at all; one that is set but empty is used as it
// is.
std::string machine_name(const PrintJob& job) { return job.printer.machine_name.value_or(job.printer.name); }

// Guards the casts to u16 in `write`, where a side of 65536 would be stored as 0.
std::expected<void, FormatError> check_panel(const PrintJob& job) {
    const auto [width, height] = job.panel_px;
    if (width > MAX_PANEL_SIDE || height > MAX_PANEL_SIDE) {
        return std::unexpected(FormatError::Encoding{
            "the header", "a " + std::to_string(width) + "x" + std::to_string(height) +
                              " panel is past the 65535 the panel fields hold"});
    }
    return {};
}

// Writes side x side pixels of two bytes, so a side of 116 takes 26912 bytes. A job with no
// picture gets the same number of zeros, which keeps the fields behind the preview at their
// offsets.
std::expected<void, FormatError> write_preview(Fields& out, const PrintJob& job, std::uint32_t side) {
    const std::uint64_t size = std::uint64_t{side} * side * 2;
    if (!job.preview) return out.zeros(size);
    const auto fitted = job.preview->fitted_to(side, side, core_thumbnail::image::Rgb{0, 0, 0});
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    for (const auto& px : fitted.pixels) {
        const std::uint16_t c = core_format::rgb15::rgb565(px.r, px.g, px.b);
        // High byte first: the pixel 0xFC01 is stored as FC 01.
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return out.bytes(bytes);
}

std::expected<void, FormatError> write_motion(Fields& out, const PrintJob& job) {
    const auto& m = job.material;
    GOO_TRY(out.f32_be(m.bottom_lift_distance_mm));
    GOO_TRY(out.f32_be(m.bottom_lift_speed_mm_min));
    GOO_TRY(out.f32_be(m.lift_distance_mm));
    GOO_TRY(out.f32_be(m.lift_speed_mm_min));
    // The bottom retract travels the bottom lift distance.
    GOO_TRY(out.f32_be(m.bottom_lift_distance_mm));
    GOO_TRY(out.f32_be(m.bottom_retract_speed_mm_min));
    GOO_TRY(out.f32_be(m.retract_distance_mm));
    GOO_TRY(out.f32_be(m.retract_speed_mm_min));
    // Second-stage lift and retract distances and speeds: not used.
    GOO_TRY(out.zeros(8 * 4));
    GOO_TRY(out.u16_be(m.bottom_light_pwm));
    GOO_TRY(out.u16_be(m.light_pwm));
    return out.u8(job.varies_by_layer() ? std::uint8_t{1} : std::uint8_t{0});
}

// Weight and cost follow from the job's volume, so they are final only when the header is written
// with the final volume in place, as `GooSink::finish` does.
std::expected<void, FormatError> write_totals(Fields& out, const PrintJob& job) {
    const auto& m = job.material;
    const float volume = job.volume_mm3;
    // Dividing mm3 by 1000 gives cm3: 20000 mm3 at 1.25 g/cm3 weigh 25 g.
    const float weight_g = volume / 1000.0F * m.density_g_cm3;
    float cost = 0.0F;
    // A litre is 1000000 mm3 and a kilogram 1000 g, so at a price of 40 those 20000 mm3 cost 0.8
    // by the litre and 1.0 by the kilogram. A price of 0 or less leaves the cost at 0.
    if (m.details.price > 0.0F) {
        cost = m.details.price_per == PriceUnit::Litre ? m.details.price * (volume / 1000000.0F)
                                                       : m.details.price * (weight_g / 1000.0F);
    }
    GOO_TRY(out.u32_be(job.print_time_s()));
    GOO_TRY(out.f32_be(volume));
    GOO_TRY(out.f32_be(weight_g));
    GOO_TRY(out.f32_be(cost));
    GOO_TRY(out.text(m.price_label(), 8));
    // The header's own size is also the offset at which the reader starts to look for layer
    // records.
    GOO_TRY(out.u32_be(static_cast<std::uint32_t>(HEADER_SIZE)));
    GOO_TRY(out.u8(1));
    return out.u16_be(m.transition_layers);
}

std::expected<void, FormatError> write(Fields& out, const PrintJob& job) {
    namespace w = core_format::writer;
    const auto& m = job.material;
    const auto& p = job.printer;
    const std::string machine = machine_name(job);
    const Waits waits = waits_of(job);

    GOO_TRY(out.text(VERSION_TEXT, 4));
    GOO_TRY(out.bytes(MAGIC));
    GOO_TRY(out.text(w::SOFTWARE_NAME, 32));
    GOO_TRY(out.text(w::SOFTWARE_VERSION, 24));
    GOO_TRY(out.text(job.created_utc(), 24));
    GOO_TRY(out.text(machine, 32));
    GOO_TRY(out.text(machine, 32));
    GOO_TRY(out.text(m.name, 32));
    // A binary job states 1, 1 and 0 in these three fields, so its grey levels and blur do not
    // reach the header.
    GOO_TRY(out.u16_be(static_cast<std::uint16_t>(job.binary ? 1 : 8)));
    GOO_TRY(out.u16_be(static_cast<std::uint16_t>(job.binary ? 1 : job.grey_levels)));
    GOO_TRY(out.u16_be(static_cast<std::uint16_t>(job.binary ? 0 : job.blur_px)));
    GOO_TRY(write_preview(out, job, SMALL_PREVIEW_SIDE));
    GOO_TRY(out.bytes(DELIMITER));
    GOO_TRY(write_preview(out, job, LARGE_PREVIEW_SIDE));
    GOO_TRY(out.bytes(DELIMITER));

    const auto [width, height] = job.panel_px;
    GOO_TRY(out.u32_be(job.layer_count()));
    // The casts drop high bits without notice and rely on `check_panel` having passed.
    GOO_TRY(out.u16_be(static_cast<std::uint16_t>(width)));
    GOO_TRY(out.u16_be(static_cast<std::uint16_t>(height)));
    GOO_TRY(out.u8(p.mirror_x ? 1 : 0));
    GOO_TRY(out.u8(p.mirror_y ? 1 : 0));
    GOO_TRY(out.f32_be(static_cast<float>(width) * job.pixel_mm.x));
    GOO_TRY(out.f32_be(static_cast<float>(height) * job.pixel_mm.y));
    GOO_TRY(out.f32_be(p.build_volume.z));
    GOO_TRY(out.f32_be(job.nominal_height_mm()));
    GOO_TRY(out.f32_be(job.header_exposure_s()));
    GOO_TRY(out.u8(waits.rest_mode ? 1 : 0));
    GOO_TRY(out.f32_be(waits.light_off_s));
    // The bottom layers rest as long as the others.
    GOO_TRY(write_rest_values(out, waits));
    GOO_TRY(write_rest_values(out, waits));
    GOO_TRY(out.f32_be(m.bottom_exposure_s));
    GOO_TRY(out.u32_be(m.bottom_layers));
    GOO_TRY(write_motion(out, job));
    return write_totals(out, job);
}

#undef GOO_TRY

}  // namespace format_goo::header
