/*
 * Takes a version 2 or 3 file apart through a single Reads cursor. read_file collects the header
 * values, then steps from one layer record to the next, noting where the segment bytes of each lie
 * without decoding them. read_layer later seeks to one of those entries and has lines::decode turn
 * its bytes into runs. The header is consumed strictly in order, so a skip or read of the wrong
 * size shifts every field after it.
 */
#include "format_creality/v3/reader.hpp"

#include <charconv>
#include <string_view>
#include <vector>

#include "core_base/text.hpp"
#include "format_creality/family.hpp"
#include "format_creality/v3/lines.hpp"

namespace format_creality::v3::reader {

using core_format::de::Reads;
using core_format::reader::LayerEntry;
using core_format::reader::SlicedFile;

namespace {

// The most pixels a panel may have: 16384 × 16384.
constexpr std::uint64_t MAX_PANEL_PIXELS = 268435456;

// Skipped on reading: the zero area and the three previews, each with its CRLF.
constexpr std::array<std::uint64_t, 4> PICTURE_AREA = {64, 26914, 168202, 168202};

// Tests single UTF-16 units before the text is narrowed to ASCII, so a space such as U+00A0 or
// U+3000 around a number is trimmed and does not make the number unreadable.
bool is_white(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A 32-bit float from the whole of `s` (a leading plus sign allowed).
std::optional<float> parse_f32(std::string_view s) {
    // from_chars takes a minus sign but no plus, so one plus is dropped first: "+1.5" is read as
    // 1.5. "+-1", "++1" and a lone "+" keep theirs and are then refused.
    if (s.size() >= 2 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    float v = 0.0F;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // from_chars reports success even when it stops early, so the pointer test is what refuses
    // "0.05mm". A value out of float range sets ec and gives no number either.
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Carries the error of one result type into a function that returns another. Call it only on a
// failed result, since error() on one holding a value is undefined.
template <class T>
std::unexpected<FormatError> fail(const std::expected<T, FormatError>& r) {
    return std::unexpected(r.error());
}

}  // namespace

// The length counts one closing byte that is dropped whatever its value, so a length of 5 gives
// four bytes of text. Lengths 0 and 1 both come back as no text.
std::expected<std::optional<std::string>, FormatError> read_text(Reads& in) {
    const auto size = in.u32_be();
    if (!size) return fail(size);
    // Must come before the size() - 1 below, which would wrap around for an empty block.
    if (*size == 0) return std::optional<std::string>{};
    const auto raw = in.bytes(*size);
    if (!raw) return fail(raw);
    std::string text = core_base::text::lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size() - 1));
    if (text.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(text));
}

// The length is in bytes, not UTF-16 units. An error means the bytes could not be read; text that
// is no number gives an empty optional, so it does not stop the file from loading.
std::expected<std::optional<float>, FormatError> read_utf16_number(Reads& in) {
    const auto size = in.u32_be();
    if (!size) return fail(size);
    const auto raw = in.bytes(*size);
    if (!raw) return fail(raw);
    std::vector<char16_t> units;
    units.reserve(raw->size() / 2);
    // Units are big-endian, so the bytes 00 35 give '5'. An odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < raw->size(); i += 2) {
        units.push_back(static_cast<char16_t>((*raw)[i] << 8 | (*raw)[i + 1]));
    }
    std::size_t begin = 0;
    std::size_t end = units.size();
    while (begin < end && is_white(units[begin])) ++begin;
    while (end > begin && is_white(units[end - 1])) --end;
    // A number is ASCII; any other unit (a surrogate, paired or not, included) means
    // the text is not one.
    std::string ascii;
    for (std::size_t i = begin; i < end; ++i) {
        if (units[i] >= 0x80) return std::optional<float>{};
        ascii.push_back(static_cast<char>(units[i]));
    }
    return parse_f32(ascii);
}

std::expected<SlicedFile, FormatError> read_file(Reads& in) {
    const auto version = family::read_magic(in);
    if (!version) return fail(version);
    if (*version != 2 && *version != 3) {
        return std::unexpected(FormatError::UnsupportedVersion{family::FORMAT, *version});
    }
    SlicedFile file;
    file.format = family::FORMAT;
    file.version = *version;
    file.grey_steps = 256;

    auto machine = read_text(in);
    if (!machine) return fail(machine);
    file.machine = std::move(*machine);

    const auto count = in.u16_be();
    if (!count) return fail(count);
    const auto width = in.u16_be();
    if (!width) return fail(width);
    const auto height = in.u16_be();
    if (!height) return fail(height);
    // Multiplied in 64 bits because two 16-bit sides can exceed 32 bits once multiplied with int
    // promotion. Exactly 16384 × 16384 still passes.
    if (std::uint64_t{*width} * *height > MAX_PANEL_PIXELS) {
        return std::unexpected(FormatError::PanelTooLarge{*width, *height});
    }
    file.width_px = *width;
    file.height_px = *height;

    for (const std::uint64_t n : PICTURE_AREA) {
        if (auto r = in.skip(n); !r) return std::unexpected(r.error());
    }
    const auto display_w = read_utf16_number(in);
    if (!display_w) return fail(display_w);
    const auto display_h = read_utf16_number(in);
    if (!display_h) return fail(display_h);
    const auto layer_height = read_utf16_number(in);
    if (!layer_height) return fail(layer_height);
    if (*display_w && *display_h) file.display_mm = core_format::reader::DisplaySize{**display_w, **display_h};
    // An unreadable layer height becomes 0, which puts every layer at z 0 below.
    file.layer_height_mm = layer_height->value_or(0.0F);

    const auto exposure = in.u16_be();
    if (!exposure) return fail(exposure);
    // Stored in tenths of a second: 25 means 2.5 s. The bottom exposure further down is in whole
    // seconds and is not divided.
    file.exposure_s = static_cast<float>(*exposure) / 10.0F;
    if (auto r = in.skip(2); !r) return std::unexpected(r.error());  // light-off delay
    const auto bottom_exposure = in.u16_be();
    if (!bottom_exposure) return fail(bottom_exposure);
    file.bottom_exposure_s = static_cast<float>(*bottom_exposure);
    const auto bottom_layers = in.u16_be();
    if (!bottom_layers) return fail(bottom_layers);
    file.bottom_layers = *bottom_layers;
    // Five motion settings, the two light powers, then the area table and its CRLF.
    for (const std::uint64_t n : {std::uint64_t{10}, std::uint64_t{4}, std::uint64_t{4} * *count + 2}) {
        // The table has four bytes per layer, so 100 layers make a skip of 402 bytes with the
        // CRLF.
        if (auto r = in.skip(n); !r) return std::unexpected(r.error());
    }

    // In version 2 the layer records follow the area table directly.
    if (*version == 3) {
        auto slicer = read_text(in);
        if (!slicer) return fail(slicer);
        file.slicer = std::move(*slicer);
        auto resin = read_text(in);
        if (!resin) return fail(resin);
        file.resin = std::move(*resin);
        if (auto r = in.skip(22); !r) return std::unexpected(r.error());
    }

    const auto length = in.length();
    if (!length) return fail(length);
    file.layers.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        if (auto r = in.skip(4); !r) return std::unexpected(r.error());  // the area
        const auto segments = in.u32_be();
        if (!segments) return fail(segments);
        const auto p = in.position();
        if (!p) return fail(p);
        const std::uint64_t bytes = std::uint64_t{*segments} * lines::SEGMENT_SIZE;
        // The position is compared first because *length - *p is unsigned and would wrap if the
        // cursor were past the end.
        if (*p > *length || bytes > *length - *p) return std::unexpected(FormatError::AddressPastEnd{*p, *length});
        // LayerEntry keeps the length in 32 bits; without this test the cast below would cut it
        // short.
        if (bytes > 0xFFFF'FFFFULL) {
            return std::unexpected(FormatError::ImpossibleCount{"line segments", *segments, *length - *p});
        }
        // z is the top of the layer: at 0.05 mm the first lies at 0.05 and the tenth at 0.5. With
        // five bottom layers, indices 0 to 4 get the bottom exposure.
        file.layers.push_back(LayerEntry{
            .offset = *p,
            .z_mm = static_cast<float>(i + 1) * file.layer_height_mm,
            .exposure_s = i < file.bottom_layers ? file.bottom_exposure_s : file.exposure_s,
            .length = static_cast<std::uint32_t>(bytes),
        });
        // Passes the segments and the two bytes closing the record, leaving the cursor at the next
        // layer's area.
        if (auto r = in.skip(bytes + 2); !r) return std::unexpected(r.error());
    }
    return file;
}

// The entry must come from read_file on the same input. Each call seeks for itself, so layers can
// be read in any order.
std::expected<core_raster::runs::LayerRuns, FormatError> read_layer(Reads& in, const SlicedFile& file,
                                                                    const LayerEntry& entry) {
    if (auto r = in.seek_to(entry.offset); !r) return std::unexpected(r.error());
    const auto bytes = in.bytes(entry.length);
    if (!bytes) return fail(bytes);
    auto runs = lines::decode(*bytes, file.width_px, file.height_px);
    if (!runs) return fail(runs);
    return core_raster::runs::LayerRuns{std::move(*runs), file.width_px, file.height_px};
}

}  // namespace format_creality::v3::reader
