/*
 * Builds test input and the header bytes expected for it. `base_job` and `random_layer` make the
 * input; `golden_header` lays out the expected header with `Be`, taking the pictures from
 * `golden_preview` and the waits from `golden_waits`. Layout, offsets, pixel packing and cost are
 * spelled out here without calling the format's own header code, so a slip there shows up as a
 * difference, while values such as the print time still come from the job's methods. The read and
 * patch helpers work on finished byte strings at given offsets.
 */
#pragma once
// Shared pieces of the GOO tests: a big-endian byte builder for golden files laid
// out by hand from the format's tables, print jobs, and random layers.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_format/job.hpp"
#include "core_raster/runs.hpp"
#include "core_thumbnail/image.hpp"
#include "streams.hpp"

namespace goo_testing {

using Bytes = std::vector<std::uint8_t>;
using core_format::job::PrintJob;
using core_raster::runs::LayerRuns;
using core_raster::runs::Run;

// Appends big-endian fields.
struct Be {
    Bytes b;

    void u8(std::uint8_t v) { b.push_back(v); }
    void u16(std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        // Shifts by 24, 16, 8 and 0, so 195477, which is 0x0002FB95, becomes 00 02 FB 95.
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    }
    // Stores the float's bit pattern, not a converted number: 1.0F becomes 3F 80 00 00.
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void zeros(std::size_t n) { b.insert(b.end(), n, 0); }
    void raw(std::span<const std::uint8_t> bytes) { b.insert(b.end(), bytes.begin(), bytes.end()); }
    // Takes a braced list, as in `raw({0x0D, 0x0A})`.
    void raw(std::initializer_list<std::uint8_t> bytes) { b.insert(b.end(), bytes.begin(), bytes.end()); }
    // A zero-filled text field, cut before a UTF-8 character that would not fit.
    void text(std::string_view s, std::size_t width) {
        // If the first byte left out is a continuation byte, the cut is inside a character and
        // moves back to that character's start. A two-byte character in a field of width 1 is
        // dropped whole and leaves one zero. Text that fills the width has no zero behind it.
        std::size_t n = std::min(s.size(), width);
        while (n > 0 && n < s.size() && (static_cast<std::uint8_t>(s[n]) & 0xC0) == 0x80) --n;
        b.insert(b.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
        zeros(width - n);
    }
    [[nodiscard]] std::size_t size() const { return b.size(); }
};

// Does no bounds check: `at + 3` has to lie inside `b`.
inline std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
inline float bef32(const Bytes& b, std::size_t at) { return std::bit_cast<float>(be32(b, at)); }
// Overwrites four bytes in place and leaves the length alone, so one field of a finished file can
// be changed. At offset 195310 of a golden header this replaces the layer count.
inline void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}
// The two-byte counterpart, for fields such as the panel width at 195314.
inline void put_be16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// A printer and resin with distinct values in every field the format writes.
inline PrintJob base_job(std::uint32_t width, std::uint32_t height, std::uint32_t layers) {
    PrintJob job;
    job.printer.name = "Bench Printer";
    // With no machine name set, the printer's own name is expected in both machine fields.
    job.printer.machine_name.reset();
    job.printer.display.width_px = width;
    job.printer.display.height_px = height;
    job.printer.build_volume = {.x = 120.0F, .y = 70.0F, .z = 155.5F};
    // The two flags differ, so mixing them up changes the bytes.
    job.printer.mirror_x = true;
    job.printer.mirror_y = false;
    job.printer.firmware.per_layer_settings = true;
    job.printer.firmware.variable_layer_height = false;

    auto& m = job.material;
    m.name = "Grey Resin";
    m.layer_height_mm = 0.05F;
    m.exposure_s = 2.5F;
    m.bottom_exposure_s = 30.0F;
    // Layers 0 and 1 are bottom layers, so a job needs at least three layers to have a normal one
    // too.
    m.bottom_layers = 2;
    m.transition_layers = 0;
    m.light_off_delay_s = 0.75F;
    m.lift_distance_mm = 5.0F;
    m.lift_speed_mm_min = 60.0F;
    m.retract_distance_mm = 4.5F;
    m.retract_speed_mm_min = 150.0F;
    // The bottom values differ from the normal ones above, so a field that takes the wrong set is
    // noticed.
    m.bottom_lift_distance_mm = 7.0F;
    m.bottom_lift_speed_mm_min = 40.0F;
    m.bottom_retract_speed_mm_min = 90.0F;
    m.light_pwm = 200;
    m.bottom_light_pwm = 255;
    m.density_g_cm3 = 1.25F;
    // The rests below are set although this mode does not use them: the expected header has 0 in
    // their place, and a rest that slips through is seen.
    m.waits.mode = printer_profiles::material::WaitMode::LightOff;
    m.waits.before_lift_s = 1.5F;
    m.waits.after_lift_s = 2.25F;
    m.waits.after_retract_s = 3.125F;

    job.panel_px = {width, height};
    job.pixel_mm = {0.05F, 0.04F};
    job.grey_levels = 16;
    job.blur_px = 2;
    job.created_s = 951782400;  // 2000-02-29 00:00:00
    // Pushes one height more than there are layers, starting at 0: 3 layers give 0, 0.05, 0.1 and
    // 0.15. For 0 layers the single 0 remains, so `back()` below has an element.
    for (std::uint32_t i = 0; i <= layers; ++i) job.heights_mm.push_back(static_cast<float>(i) * 0.05F);
    job.top_mm = job.heights_mm.back();
    return job;
}

// A random layer over the panel: normalised runs (no zero lengths, neighbours of
// different grey) of mostly short lengths, with dark, lit and grey runs mixed.
inline LayerRuns random_layer(std::mt19937& rng, std::uint32_t width, std::uint32_t height) {
    LayerRuns layer{{}, width, height};
    // The pixels still to cover, counted in 64 bits. A panel with a side of 0 gives a layer
    // without runs.
    std::uint64_t left = std::uint64_t{width} * height;
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> grey(0, 255);
    std::uniform_int_distribution<int> step(-20, 20);
    // -1 is no grey value, so the first run passes the comparison with its predecessor whatever
    // its grey, and the branch for nearby greys is closed to it.
    int previous = -1;
    while (left > 0) {
        int g = 0;
        const int kind = pick(rng);
        // Of ten draws, three give dark, two lit, three a grey near the previous one and two any
        // grey.
        if (kind < 3) {
            g = 0;
        } else if (kind < 5) {
            g = 255;
        } else if (kind < 8 && previous >= 0) {
            // The distance of up to 20 goes past the 15 a step chunk can hold, so both steps and
            // full grey chunks come up. Clamping keeps the value a byte.
            g = std::clamp(previous + step(rng), 0, 255);
        } else {
            g = grey(rng);
        }
        // Draws again instead of writing two neighbours of one grey. Nothing has been taken from
        // `left` yet, so the total is not affected.
        if (g == previous) continue;
        const int shape = pick(rng);
        // Half of the runs are 1 to 4 long, three in ten go up to 300 and two in ten up to 5000.
        // That reaches both sides of the length limits 16, 255 and 4096 in the encoder.
        const std::uint64_t cap = shape < 5 ? 4 : shape < 8 ? 300 : 5000;
        // Capping at `left` makes the last run end exactly at the panel's last pixel, so the
        // lengths add up to width * height.
        const std::uint64_t len = std::min<std::uint64_t>(left, std::uniform_int_distribution<std::uint64_t>(1, cap)(rng));
        layer.runs.push_back(Run{static_cast<std::uint32_t>(len), static_cast<std::uint8_t>(g)});
        left -= len;
        previous = g;
    }
    return layer;
}

// The RGB565 preview of a side × side square as the header stores it: the job's
// picture fitted on black, big-endian pixels; zeros without a picture.
inline Bytes golden_preview(const PrintJob& job, std::uint32_t side) {
    Bytes out;
    if (!job.preview) {
        // `resize` fills with zeros: 26912 bytes for a side of 116.
        out.resize(std::size_t{side} * side * 2);
        return out;
    }
    const auto fitted = job.preview->fitted_to(side, side, {0, 0, 0});
    for (const auto& px : fitted.pixels) {
        // Keeps the top 5, 6 and 5 bits of the channels: (255, 128, 8) gives 31 << 11 | 32 << 5 |
        // 1 = 0xFC01, stored as FC 01.
        const unsigned c = ((px.r >> 3) << 11) | ((px.g >> 2) << 5) | (px.b >> 3);
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    }
    return out;
}

// The wait values as the format states them: in rest mode light-off 0 and the
// resin's rests, otherwise the light-off delay and rests of 0.
struct GoldenWaits {
    std::uint8_t rest = 0;
    float light_off = 0.0F;
    float before = 0.0F;
    float after_lift = 0.0F;
    float after_retract = 0.0F;
};
// States the rule of `header::waits_of` a second time instead of calling it, so an error there is
// not copied into the expected bytes.
inline GoldenWaits golden_waits(const PrintJob& job) {
    const auto& w = job.material.waits;
    if (w.mode == printer_profiles::material::WaitMode::Rest) return {1, 0.0F, w.before_lift_s, w.after_lift_s, w.after_retract_s};
    return {0, job.material.light_off_delay_s, 0.0F, 0.0F, 0.0F};
}

// The 195477-byte header laid out from the format's table, field by field.
inline Bytes golden_header(const PrintJob& job) {
    const auto& m = job.material;
    const auto& p = job.printer;
    const std::string machine = p.machine_name ? *p.machine_name : p.name;
    const GoldenWaits w = golden_waits(job);
    Be h;
    h.text("V3.0", 4);
    h.raw({0x07, 0x00, 0x00, 0x00, 0x44, 0x4C, 0x50, 0x00});
    // The offset checks pin the start of a block. A wrong width is reported at the next check, and
    // since `EXPECT_EQ` does not stop the test, the later checks fail as well; the first failure
    // is the one to look at.
    EXPECT_EQ(h.size(), 12U);
    h.text("Quorvel", 32);
    EXPECT_EQ(h.size(), 44U);
    h.text("0.4.0", 24);
    h.text(job.created_utc(), 24);
    EXPECT_EQ(h.size(), 92U);
    h.text(machine, 32);
    h.text(machine, 32);
    h.text(m.name, 32);
    EXPECT_EQ(h.size(), 188U);
    h.u16(job.binary ? 1 : 8);
    h.u16(job.binary ? 1 : job.grey_levels);
    h.u16(job.binary ? 0 : job.blur_px);
    EXPECT_EQ(h.size(), 194U);
    // 194 + 116 * 116 * 2 = 27106, the offset checked next.
    h.raw(golden_preview(job, 116));
    EXPECT_EQ(h.size(), 27106U);
    h.raw({0x0D, 0x0A});
    // 27108 + 290 * 290 * 2 = 195308.
    h.raw(golden_preview(job, 290));
    EXPECT_EQ(h.size(), 195308U);
    h.raw({0x0D, 0x0A});
    EXPECT_EQ(h.size(), 195310U);
    // There is one layer less than there are heights. The guard gives 0 for an empty list, where
    // the unsigned subtraction would wrap.
    h.u32(static_cast<std::uint32_t>(job.heights_mm.size() < 2 ? 0 : job.heights_mm.size() - 1));
    h.u16(static_cast<std::uint16_t>(job.panel_px.width));
    h.u16(static_cast<std::uint16_t>(job.panel_px.height));
    h.u8(p.mirror_x ? 1 : 0);
    h.u8(p.mirror_y ? 1 : 0);
    h.f32(static_cast<float>(job.panel_px.width) * job.pixel_mm.x);
    h.f32(static_cast<float>(job.panel_px.height) * job.pixel_mm.y);
    h.f32(p.build_volume.z);
    EXPECT_EQ(h.size(), 195332U);
    h.f32(job.nominal_height_mm());
    h.f32(job.header_exposure_s());
    EXPECT_EQ(h.size(), 195340U);
    h.u8(w.rest);
    h.f32(w.light_off);
    // The same three rests go in twice, for bottom and normal layers: 195340 + 1 + 4 + 2 * 12 =
    // 195369.
    for (int twice = 0; twice < 2; ++twice) {
        h.f32(w.before);
        h.f32(w.after_lift);
        h.f32(w.after_retract);
    }
    EXPECT_EQ(h.size(), 195369U);
    h.f32(m.bottom_exposure_s);
    h.u32(m.bottom_layers);
    EXPECT_EQ(h.size(), 195377U);
    // Motion block.
    h.f32(m.bottom_lift_distance_mm);
    h.f32(m.bottom_lift_speed_mm_min);
    h.f32(m.lift_distance_mm);
    h.f32(m.lift_speed_mm_min);
    // The bottom lift distance a second time, now as the bottom retract distance.
    h.f32(m.bottom_lift_distance_mm);
    h.f32(m.bottom_retract_speed_mm_min);
    h.f32(m.retract_distance_mm);
    h.f32(m.retract_speed_mm_min);
    // Eight unused floats of the second lift and retract stage. The whole block takes 32 + 32 + 2
    // + 2 + 1 = 69 bytes.
    h.zeros(32);
    h.u16(m.bottom_light_pwm);
    h.u16(m.light_pwm);
    h.u8(job.varies_by_layer() ? 1 : 0);
    EXPECT_EQ(h.size(), 195446U);
    // Totals block.
    const float weight = job.volume_mm3 / 1000.0F * m.density_g_cm3;
    // Stays 0 for a job without a price, whatever its volume.
    float cost = 0.0F;
    if (m.details.price > 0.0F) {
        cost = m.details.price_per == printer_profiles::material::PriceUnit::Litre
                   ? m.details.price * (job.volume_mm3 / 1000000.0F)
                   : m.details.price * (weight / 1000.0F);
    }
    h.u32(job.print_time_s());
    h.f32(job.volume_mm3);
    h.f32(weight);
    h.f32(cost);
    // Currency and unit make one text, such as "EUR/kg", cut or zero-filled to 8 bytes.
    h.text(m.details.currency + (m.details.price_per == printer_profiles::material::PriceUnit::Litre ? "/L" : "/kg"), 8);
    // The header's own length, the same number as the final size check below.
    h.u32(195477);
    h.u8(1);
    h.u16(m.transition_layers);
    EXPECT_EQ(h.size(), 195477U);
    return h.b;
}

// The first offset where two byte strings differ, or their common length.
inline std::size_t first_difference(const Bytes& a, const Bytes& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return i;
    }
    return n;
}

}  // namespace goo_testing
