/*
 * Lays out the blocks of a version 4 file, taking their values from the print job. write_body
 * writes the previews and two parameter blocks and returns where each one starts; write_header
 * stores those offsets, so it needs write_body's result although the header stands first in the
 * file. header_size tells how much room to leave for it. write_row and write_motion then supply
 * the values of single layers. Apart from the first header fields, the numbers written through
 * Chain are little-endian.
 */
#include "format_creality/v4/blocks.hpp"

#include "core_format/exposure.hpp"
#include "core_format/rgb15.hpp"
#include "format_creality/family.hpp"
#include "printer_profiles/material.hpp"

namespace format_creality::v4::blocks {

using core_format::job::PrintJob;
using core_format::ser::Fields;
using printer_profiles::material::PriceUnit;
using printer_profiles::material::WaitMode;

namespace {

// The three rest times: the resin's in "rest" mode, 0 in "light-off" mode.
struct Rests {
    float before_lift = 0.0F;
    float after_lift = 0.0F;
    float after_retract = 0.0F;
};

Rests rests(const PrintJob& job) {
    const auto& w = job.material.waits;
    if (w.mode != WaitMode::Rest) return {};
    return {w.before_lift_s, w.after_lift_s, w.after_retract_s};
}

// Writes the fields in order, stopping at the first failure.
class Chain {
public:
    explicit Chain(Fields& out) : out_(out) {}
    Chain& u16(std::uint16_t v) { return step([&] { return out_.u16_le(v); }); }
    Chain& u32(std::uint32_t v) { return step([&] { return out_.u32_le(v); }); }
    Chain& f32(float v) { return step([&] { return out_.f32_le(v); }); }
    Chain& zeros(std::uint64_t n) { return step([&] { return out_.zeros(n); }); }
    [[nodiscard]] std::expected<void, FormatError> result() const { return r_; }

private:
    template <class F>
    Chain& step(F f) {
        // Once r_ holds an error, f is no longer called, so result() gives the first error and no
        // field is written after a failed one. That lets callers chain a whole block and check
        // once.
        if (r_) r_ = f();
        return *this;
    }
    // Held by reference, so a Chain must not outlive the Fields it writes to.
    Fields& out_;
    std::expected<void, FormatError> r_{};
};

// The format keeps offsets in 32 bits, so the position goes through a conversion that can fail,
// and callers must check it before storing the offset.
std::expected<std::uint32_t, FormatError> position32(Fields& out) {
    const auto p = out.position();
    if (!p) return std::unexpected(p.error());
    return core_format::error::to_u32_offset(*p);
}

}  // namespace

// The text of the model code is the only part of the header whose length varies; an
// eight-character code adds 8 bytes. A field added to or taken from write_header has to be matched
// in HEADER_BASE, or the body offsets no longer fit.
std::uint64_t header_size(std::string_view model_code) { return HEADER_BASE + model_code.size(); }

// The counterpart of rests(): in light-off mode the delay is written and the rests are 0, in rest
// mode the other way round, so a file does not carry both.
float light_off_s(const PrintJob& job) {
    return job.material.waits.mode == WaitMode::LightOff ? job.material.light_off_delay_s : 0.0F;
}

// A job without a preview gets a black picture of the same size, so the header's preview offsets
// still point at a picture. The value returned is the one write_body records as that offset.
std::expected<std::uint32_t, FormatError> write_preview(Fields& out, const PrintJob& job, std::uint32_t width,
                                                        std::uint32_t height) {
    const core_thumbnail::image::Rgb black{0, 0, 0};
    const auto picture = job.preview ? job.preview->fitted_to(width, height, black)
                                     : core_thumbnail::image::Thumbnail::filled(width, height, black);
    return core_format::rgb15::write_preview(out, picture);
}

// Offsets are read from the stream as each block begins, so out must already stand where the body
// will lie, past the room for the header. The layer table's offset is simply the position after
// the last block: the rows have to follow with nothing in between.
std::expected<BodyOffsets, FormatError> write_body(Fields& out, const PrintJob& job) {
    const auto& m = job.material;
    BodyOffsets at;
    const auto small = write_preview(out, job, SMALL_PREVIEW, SMALL_PREVIEW);
    if (!small) return std::unexpected(small.error());
    at.small_preview = *small;
    const auto large = write_preview(out, job, LARGE_PREVIEW, LARGE_PREVIEW);
    if (!large) return std::unexpected(large.error());
    at.large_preview = *large;

    const auto print_parameters = position32(out);
    if (!print_parameters) return std::unexpected(print_parameters.error());
    at.print_parameters = *print_parameters;
    const float volume_ml = job.volume_mm3 / 1000.0F;
    const float weight_g = volume_ml * m.density_g_cm3;
    float cost = 0.0F;
    // 25,000 mm³ is 25 ml, and at 1.1 g/cm³ it weighs 27.5 g. A price of 40 then gives 1.0 when
    // set per litre (0.025 × 40), or 1.1 when set by weight (0.0275 × 40). A price of 0 or less
    // leaves the cost at 0.
    if (m.details.price > 0.0F) {
        const float amount = m.details.price_per == PriceUnit::Litre ? job.volume_mm3 / 1000000.0F : weight_g / 1000.0F;
        cost = m.details.price * amount;
    }
    const float light_off = light_off_s(job);
    Chain params(out);
    // Thirteen four-byte values and 16 zero bytes, 68 bytes in all. The header states this block's
    // length as PRINT_PARAMETERS_SIZE, so the two must change together. The same light-off delay
    // fills two neighbouring fields.
    params.f32(m.bottom_lift_distance_mm)
        .f32(m.bottom_lift_speed_mm_min)
        .f32(m.lift_distance_mm)
        .f32(m.lift_speed_mm_min)
        .f32(m.retract_speed_mm_min)
        .f32(volume_ml)
        .f32(weight_g)
        .f32(cost)
        .f32(light_off)
        .f32(light_off)
        .u32(m.bottom_layers)
        .f32(job.header_exposure_s())
        .f32(m.bottom_exposure_s)
        .zeros(16);
    if (auto r = params.result(); !r) return std::unexpected(r.error());

    const auto extra_parameters = position32(out);
    if (!extra_parameters) return std::unexpected(extra_parameters.error());
    at.extra_parameters = *extra_parameters;
    const Rests rest = rests(job);
    Chain extra(out);
    // Eleven four-byte values between 24 and 8 zero bytes, 76 in all, tied to
    // EXTRA_PARAMETERS_SIZE in the same way. The rest after lift is written in two places. The
    // creation time is stored in whole minutes, so 90 seconds becomes 1.
    extra.zeros(24)
        .f32(rest.after_lift)
        .u32(job.printer.firmware.per_layer_settings ? 1U : 0U)
        .u32(static_cast<std::uint32_t>(job.created_s / 60))
        .u32(1)
        .u32(0)
        .f32(rest.after_retract)
        .f32(rest.before_lift)
        .f32(job.header_exposure_s())
        .f32(m.bottom_exposure_s)
        .f32(rest.after_lift)
        .u32(m.transition_layers)
        .zeros(8);
    if (auto r = extra.result(); !r) return std::unexpected(r.error());

    const auto table = position32(out);
    if (!table) return std::unexpected(table.error());
    at.layer_table = *table;
    return at;
}

std::expected<void, FormatError> write_header(Fields& out, const PrintJob& job, std::string_view model_code,
                                              const BodyOffsets& offsets) {
    const auto& p = job.printer;
    const auto& m = job.material;
    // Counts the zero byte written after the text: "ABC" is stored with length 4.
    const auto model_size = core_format::error::to_u32_offset(model_code.size() + 1);
    if (!model_size) return std::unexpected(model_size.error());

    // The magic, the version and the model code's length are big-endian.
    std::expected<void, FormatError> r = out.bytes(family::MAGIC);
    // Checked by hand because Chain writes only little-endian numbers.
    if (r) r = out.u16_be(4);
    if (r) r = out.u32_be(*model_size);
    if (r) r = out.bytes(std::span(reinterpret_cast<const std::uint8_t*>(model_code.data()), model_code.size()));
    if (r) r = out.u8(0);
    if (!r) return r;

    // The size test also keeps back() from being called on an empty list, which would be
    // undefined.
    const float stack_mm = job.heights_mm.size() >= 2 ? core_format::exposure::round3(job.heights_mm.back()) : 0.0F;
    // One flag covers both axes, so the file does not tell which of them is mirrored.
    const std::uint32_t mirror = p.mirror_x || p.mirror_y ? 1U : 0U;
    Chain h(out);
    // The casts keep only the low 16 bits, so neither panel side may exceed 65535 here.
    h.u16(static_cast<std::uint16_t>(job.panel_px.width))
        .u16(static_cast<std::uint16_t>(job.panel_px.height))
        .f32(p.build_volume.x)
        .f32(p.build_volume.y)
        .f32(p.build_volume.z)
        .f32(stack_mm)
        .f32(job.nominal_height_mm())
        .u32(m.bottom_layers)
        .u32(offsets.small_preview)
        .u32(offsets.layer_table)
        .u32(job.layer_count())
        .u32(offsets.large_preview)
        .u32(job.print_time_s())
        .u32(mirror)
        .u32(offsets.print_parameters)
        .u32(PRINT_PARAMETERS_SIZE)
        .u32(1)
        .u16(m.light_pwm)
        .u16(m.bottom_light_pwm)
        .u32(0)  // layer data key: stored plain
        .u32(offsets.extra_parameters)
        .u32(EXTRA_PARAMETERS_SIZE);
    return h.result();
}

// Eight four-byte values and 8 zero bytes make 40 bytes, so in a table written without gaps row i
// starts 40 × i bytes after the first. The layer's offset and length must be known before its row
// is written.
std::expected<void, FormatError> write_row(Fields& out, const LayerRow& row) {
    Chain c(out);
    c.f32(row.z_mm).f32(row.exposure_s).f32(row.light_off_s).u32(row.offset).u32(row.length).u32(0).u32(0).u32(
        row.area).zeros(8);
    return c.result();
}

// The index counts from 0: with five bottom layers, 0 to 4 take the bottom values. Lift, retract
// and light differ between the two kinds of layer, while the rests are the same for both.
std::expected<void, FormatError> write_motion(Fields& out, const PrintJob& job, std::uint32_t index) {
    const auto& m = job.material;
    const bool bottom = index < m.bottom_layers;
    const Rests rest = rests(job);
    Chain c(out);
    c.f32(bottom ? m.bottom_lift_distance_mm : m.lift_distance_mm)
        .f32(bottom ? m.bottom_lift_speed_mm_min : m.lift_speed_mm_min)
        .u32(0)
        .u32(0)
        .f32(bottom ? m.bottom_retract_speed_mm_min : m.retract_speed_mm_min)
        .u32(0)
        .u32(0)
        .f32(rest.before_lift)
        .f32(rest.after_lift)
        .f32(rest.after_retract)
        .f32(static_cast<float>(bottom ? m.bottom_light_pwm : m.light_pwm));
    return c.result();
}

}  // namespace format_creality::v4::blocks
