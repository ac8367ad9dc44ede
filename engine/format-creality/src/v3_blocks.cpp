/*
 * Builds the header and software blocks field by field on the caller's output, which must stand
 * where the block begins. Numbers become short decimal texts, then UTF-16 with a byte count in
 * front; previews become RGB565 bytes. Writes are chained through one result: after the first
 * failure the later ones are skipped and that failure is returned, so a failed block may be partly
 * written.
 */
#include "format_creality/v3/blocks.hpp"

#include <charconv>
#include <vector>

#include "core_base/number.hpp"
#include "core_base/text.hpp"
#include "core_format/rgb15.hpp"
#include "core_format/writer.hpp"
#include "printer_profiles/material.hpp"

namespace format_creality::v3::blocks {

using core_format::job::PrintJob;
using core_format::ser::Fields;
using core_thumbnail::image::Rgb;
using core_thumbnail::image::Thumbnail;

namespace {

constexpr std::array<std::uint8_t, 2> CRLF = {0x0D, 0x0A};

// The code points of valid UTF-8 text.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<std::uint8_t>(s[i]);
        // The lead byte alone gives the length, so the text must already be valid UTF-8: a stray
        // continuation byte would be taken for the start of a two-byte character.
        const std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
        // The mask keeps the lead byte's payload: 5, 4 or 3 bits for lengths 2, 3 and 4. E2 82 AC
        // starts as 2, becomes 0x82 and ends as 0x20AC.
        char32_t cp = len == 1 ? b0 : static_cast<char32_t>(b0 & (0x7F >> len));
        for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
            cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3FU);
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

}  // namespace

std::string decimals(float value, std::uint16_t places) {
    // The largest float has 39 digits before the point, so 64 characters plus the decimals leave
    // room for them, the sign and the point.
    std::string buf(64 + std::size_t{places}, '\0');
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, places);
    buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
    // Only digits after a decimal point are dropped: 120 with no places stays 120.
    if (buf.find('.') != std::string::npos) {
        while (!buf.empty() && buf.back() == '0') buf.pop_back();
        while (!buf.empty() && buf.back() == '.') buf.pop_back();
    }
    if (buf.empty()) return "0";
    return buf;
}

std::expected<void, FormatError> write_utf16(Fields& out, std::string_view text) {
    std::vector<std::uint8_t> units;
    // Invalid input is replaced before decoding, because `code_points` relies on valid UTF-8.
    for (const char32_t cp : code_points(core_base::text::lossy_utf8(text))) {
        const auto put = [&](std::uint32_t u) {
            units.push_back(static_cast<std::uint8_t>(u >> 8));
            units.push_back(static_cast<std::uint8_t>(u));
        };
        if (cp > 0xFFFF) {
            // U+1F600 leaves 0xF600 here; its upper ten bits give D83D and its lower ten DE00.
            const std::uint32_t v = cp - 0x10000;
            put(0xD800 + (v >> 10));
            put(0xDC00 + (v & 0x3FF));
        } else {
            put(cp);
        }
    }
    // `units` holds bytes, not code units, so its size is already the byte count the field needs:
    // "0.05" gives 8. A size that does not fit fails before anything is written.
    const auto length = core_format::error::to_u32_offset(units.size());
    if (!length) return std::unexpected(length.error());
    if (auto r = out.u32_be(*length); !r) return r;
    return out.bytes(units);
}

std::uint16_t rounded_u16(float value) { return core_base::number::round_to<std::uint16_t>(value); }

std::expected<void, FormatError> write_preview(Fields& out, const PrintJob& job, std::uint32_t size) {
    const Rgb black{0, 0, 0};
    const Thumbnail picture =
        job.preview ? job.preview->fitted_to(size, size, black) : Thumbnail::filled(size, size, black);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(picture.pixels.size() * 2);
    for (const Rgb& p : picture.pixels) {
        const std::uint16_t c = core_format::rgb15::rgb565(p.r, p.g, p.b);
        // High byte first, as the pixels are big-endian. The small preview takes 116 × 116 × 2 =
        // 26912 bytes.
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return out.bytes(bytes);
}

std::expected<void, FormatError> write_header(Fields& out, const PrintJob& job, std::string_view model_code) {
    using printer_profiles::material::WaitMode;
    const auto& printer = job.printer;
    const auto& resin = job.material;
    // The stored length counts the terminating zero written after the code; the reader drops that
    // last byte again.
    const auto model_size = core_format::error::to_u32_offset(model_code.size() + 1);
    if (!model_size) return std::unexpected(model_size.error());

    std::expected<void, FormatError> r = out.u32_be(9);
    // The literal has eight characters; the ninth byte is its terminating zero, which the length
    // of 9 includes.
    if (r) r = out.bytes(std::span(reinterpret_cast<const std::uint8_t*>("CXSW3DV2"), 9));
    // 4 length bytes and 9 magic bytes put the version at offset 13, where the reader looks to
    // choose a decoder.
    if (r) r = out.u16_be(3);
    if (r) r = out.u32_be(*model_size);
    if (r) r = out.bytes(std::span(reinterpret_cast<const std::uint8_t*>(model_code.data()), model_code.size()));
    if (r) r = out.u8(0);
    // The cast keeps the low 16 bits, so the count must be at most 65535; the writer's `begin`
    // refuses more before this runs.
    if (r) r = out.u16_be(static_cast<std::uint16_t>(job.layer_count()));
    if (r) r = out.u16_be(static_cast<std::uint16_t>(job.panel_px.width));
    if (r) r = out.u16_be(static_cast<std::uint16_t>(job.panel_px.height));
    if (r) r = out.zeros(64);
    if (r) r = write_preview(out, job, SMALL_PREVIEW);
    if (r) r = out.bytes(CRLF);
    // The large preview is stored twice.
    for (int copy = 0; copy < 2 && r; ++copy) {
        r = write_preview(out, job, LARGE_PREVIEW);
        if (r) r = out.bytes(CRLF);
    }
    if (r) r = write_utf16(out, decimals(printer.display.width_mm, 2));
    if (r) r = write_utf16(out, decimals(printer.display.height_mm, 2));
    if (r) r = write_utf16(out, decimals(job.nominal_height_mm(), 3));
    if (!r) return r;

    const bool light_off = resin.waits.mode == WaitMode::LightOff;
    // The delay is in whole seconds. Zero is never stored: "rest" mode, or a delay such as 0.4 s
    // that rounds to 0, is written as 1.
    const std::uint16_t delay = light_off ? rounded_u16(resin.light_off_delay_s) : std::uint16_t{0};
    // The order is the file's order. The normal exposure is in tenths of a second (2.5 s gives 25)
    // but the bottom one in whole seconds (2.5 s gives 3). Speeds go from mm/min to whole mm/s, so
    // 180 gives 3 and 65 gives 1.
    const std::array<std::uint16_t, 11> settings = {
        rounded_u16(job.header_exposure_s() * 10.0F),
        delay == 0 ? std::uint16_t{1} : delay,
        rounded_u16(resin.bottom_exposure_s),
        static_cast<std::uint16_t>(resin.bottom_layers),
        rounded_u16(resin.bottom_lift_distance_mm),
        rounded_u16(resin.bottom_lift_speed_mm_min / 60.0F),
        rounded_u16(resin.lift_distance_mm),
        rounded_u16(resin.lift_speed_mm_min / 60.0F),
        rounded_u16(resin.retract_speed_mm_min / 60.0F),
        resin.bottom_light_pwm,
        resin.light_pwm,
    };
    for (const std::uint16_t v : settings) {
        if (auto w = out.u16_be(v); !w) return w;
    }
    return {};
}

// Besides the two texts the block has 32 bytes, so its stated size of 45 plus the name rests on a
// label of 13 bytes.
std::expected<void, FormatError> write_software(Fields& out, std::string_view resin_name) {
    const std::string_view label = core_format::writer::SOFTWARE_LABEL;
    // An empty name still gives a count of 1, for its terminating zero.
    const auto name_size = core_format::error::to_u32_offset(resin_name.size() + 1);
    if (!name_size) return std::unexpected(name_size.error());

    std::expected<void, FormatError> r = out.u32_be(static_cast<std::uint32_t>(label.size() + 1));
    if (r) r = out.bytes(std::span(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()));
    if (r) r = out.u8(0);
    if (r) r = out.u32_be(*name_size);
    if (r) r = out.bytes(std::span(reinterpret_cast<const std::uint8_t*>(resin_name.data()), resin_name.size()));
    if (r) r = out.u8(0);  // end of the name
    // This byte lies outside the counted name.
    if (r) r = out.u8(0);
    // The only little-endian numbers of the file.
    if (r) r = out.u32_le(600);
    if (r) r = out.u32_le(300000);
    if (r) r = out.u8(1);
    if (r) r = out.u16_le(0);
    if (r) r = out.u8(0);
    if (r) r = out.u16_le(1000);
    for (const std::uint8_t b : std::array<std::uint8_t, 5>{1, 1, 255, 0, 2}) {
        // The check stays inside the loop so that a later byte cannot replace an earlier failure.
        if (r) r = out.u8(b);
    }
    if (r) r = out.bytes(CRLF);
    return r;
}

}  // namespace format_creality::v3::blocks
