/*
 * Opens an SL1 archive, a ZIP with two INI texts and one PNG per layer, and turns it into a
 * SlicedFile plus a handle that decodes layers on request. Opening merges both settings texts into
 * one key map, sorts the layer images by number, takes the panel size from the first image and
 * lets facts derive the rest. Layer images are not kept in memory: Sl1File::layer goes back to the
 * archive, so the handle owns the ZipReader. The names and the layer entries share one order, and
 * one index serves both.
 */
#include "format_sl1/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core_base/number.hpp"
#include "core_base/text.hpp"
#include "core_format/lines.hpp"
#include "core_format/png.hpp"

namespace format_sl1::reader {

using core_format::zip::ZipError;
using core_format::zip::ZipReader;

namespace {

constexpr std::string_view PNG_SUFFIX = ".png";
constexpr std::size_t NUMBER_DIGITS = 5;

// The value of a key when it is present and not empty.
std::optional<std::string> text_of(const KeyMap& keys, std::string_view key) {
    const auto it = keys.find(key);
    if (it == keys.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// An absent key and a value that does not parse both give nullopt, so callers need one default for
// the two cases.
std::optional<float> number_of(const KeyMap& keys, std::string_view key) {
    const auto it = keys.find(key);
    if (it == keys.end()) return std::nullopt;
    return parse_number(it->second);
}

// A number that even a double cannot hold: infinite when it is large, zero when it is
// small (an exponent below zero, or no exponent and nothing before the point but 0).
float out_of_range(std::string_view body, bool negative) {
    // With an exponent its sign decides: "1e-400" is small, "1e400" is large.
    const std::size_t e = body.find_first_of("eE");
    bool tiny = false;
    if (e != std::string_view::npos) {
        tiny = e + 1 < body.size() && body[e + 1] == '-';
    } else {
        // In "00.0001" the first character other than 0 is the point, so the whole part is zero
        // and the number is small. A digit found there means it is large.
        const std::size_t first = body.find_first_not_of('0');
        tiny = first == std::string_view::npos || body[first] == '.';
    }
    const float magnitude = tiny ? 0.0F : std::numeric_limits<float>::infinity();
    return negative ? -magnitude : magnitude;
}

}  // namespace

// A failure of the stream stays an Io error with its cause; any other ZIP error keeps just its
// message.
FormatError archive(const ZipError& e) {
    if (const auto* io = e.io(); io != nullptr) return FormatError::Io{*io};
    return FormatError::Encoding{"the archive", e.message()};
}

std::expected<std::vector<std::uint8_t>, FormatError> entry_bytes(ZipReader& zip, std::string_view name) {
    const auto index = zip.find(name);
    if (!index) return std::unexpected(FormatError::Missing{std::string(name)});
    auto entry = zip.open_entry(*index);
    if (!entry) return std::unexpected(archive(entry.error()));
    return core_format::zip::read_entry(*entry);
}

// Reads the five characters before ".png" and ignores what precedes them: "part123456.png" gives
// 23456, while "thumbnail400x400.png" fails on the "x" of "0x400". Five digits give at most 99999,
// so the sum cannot overflow.
std::optional<std::uint32_t> layer_number(std::string_view name) {
    // The length is tested first, because the subtraction below would wrap for a name under nine
    // characters.
    if (name.size() < NUMBER_DIGITS + PNG_SUFFIX.size() || !name.ends_with(PNG_SUFFIX)) return std::nullopt;
    const std::string_view digits = name.substr(name.size() - PNG_SUFFIX.size() - NUMBER_DIGITS, NUMBER_DIGITS);
    std::uint32_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return number;
}

// Keeps the archive's order and passes over entries without a layer number, such as the settings
// and thumbnails.
std::expected<std::vector<LayerName>, FormatError> layer_names(const ZipReader& zip) {
    std::vector<LayerName> out;
    const std::uint64_t count = zip.entry_count();
    for (std::uint64_t i = 0; i < count; ++i) {
        auto name = zip.name(i);
        if (!name) return std::unexpected(archive(name.error()));
        if (const auto number = layer_number(*name)) out.push_back(LayerName{*number, std::move(*name)});
    }
    return out;
}

// Adds to a map that may already hold keys. Section headings have no "=" and are skipped, so keys
// of all sections share one space.
void read_ini(std::span<const std::uint8_t> bytes, KeyMap& keys) {
    const std::string text = core_base::text::lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Advanced before the continue below; otherwise a line without "=" would be read again
        // without end.
        start = next;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Assigns rather than inserts, so that the last line with a key wins, within one text and
        // across both.
        keys.insert_or_assign(std::string(core_format::lines::trim(line.substr(0, eq))),
                              std::string(core_format::lines::trim(line.substr(eq + 1))));
    }
}

// The sign is taken off here because from_chars accepts no "+", and put back on the result, so
// that "-1e-400" gives -0.0.
std::optional<float> parse_number(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // The parser below takes a "-" of its own and "nan(...)"; neither belongs here.
    if (body.empty() || body.front() == '+' || body.front() == '-' || body.find('(') != std::string_view::npos) {
        return std::nullopt;
    }
    const char* first = body.data();
    const char* last = body.data() + body.size();
    float value = 0.0F;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // Trailing text such as "12abc" stops the parser early. This holds for out-of-range numbers
    // too, where end still points past the matched digits.
    if (end != last) return std::nullopt;
    if (ec == std::errc()) return negative ? -value : value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Past what a float holds: through a double, which saturates or flushes the same way.
    double wide = 0.0;
    const auto [wide_end, wide_ec] = std::from_chars(first, last, wide, std::chars_format::general);
    if (wide_end != last) return std::nullopt;
    if (wide_ec != std::errc()) return out_of_range(body, negative);
    // Tested before the cast, since converting a double beyond the float range is undefined.
    // "1e40" ends here as infinity; "1e-50" goes on and becomes 0.
    if (std::fabs(wide) > static_cast<double>(std::numeric_limits<float>::max())) {
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    const auto narrow = static_cast<float>(wide);
    return negative ? -narrow : narrow;
}

std::uint32_t saturating_u32(float value) { return core_base::number::saturate<std::uint32_t>(value); }

SlicedFile facts(const KeyMap& keys, std::uint32_t width_px, std::uint32_t height_px,
                 std::span<const std::uint32_t> numbers) {
    SlicedFile file;
    const auto model = keys.find("printerModel");
    // The comparison is exact: "sl1s" or a missing key gives the plain SL1 format.
    file.format = model != keys.end() && model->second == "SL1S" ? FORMAT_SL1S : FORMAT_SL1;
    file.machine = text_of(keys, "printerModel");
    file.slicer = text_of(keys, "prusaSlicerVersion");
    file.resin = text_of(keys, "materialName");
    file.width_px = width_px;
    file.height_px = height_px;
    const auto display_width = number_of(keys, "display_width");
    const auto display_height = number_of(keys, "display_height");
    if (display_width && display_height) file.display_mm = core_format::reader::DisplaySize{*display_width, *display_height};
    file.layer_height_mm = number_of(keys, "layerHeight").value_or(0.0F);
    file.exposure_s = number_of(keys, "expTime").value_or(0.0F);
    file.bottom_exposure_s = number_of(keys, "expTimeFirst").value_or(0.0F);
    file.bottom_layers = number_of(keys, "numFade").transform(saturating_u32).value_or(0);
    file.grey_steps = GREY_STEPS;
    file.print_time_s = number_of(keys, "printTime").transform(saturating_u32);
    // Millilitres to cubic millimetres: 1.5 becomes 1500.
    file.volume_mm3 = number_of(keys, "usedMaterial").transform([](float ml) { return ml * 1000.0F; });
    file.layers.reserve(numbers.size());
    for (const std::uint32_t number : numbers) {
        // The height follows the number in the name, not the position: numbers 0 and 5 at 0.05 mm
        // give 0.05 and 0.3. Offset and length stay 0 because images are found by entry name.
        file.layers.push_back(LayerEntry{.offset = 0,
                                         .z_mm = static_cast<float>(number + 1) * file.layer_height_mm,
                                         .exposure_s = file.exposure_s,
                                         .length = 0});
    }
    return file;
}

std::expected<core_raster::runs::LayerRuns, FormatError> Sl1File::layer(std::uint32_t index) {
    // Must come before names_[index], which has no bounds check of its own.
    if (auto ok = core_format::reader::check_layer_index(index, file_.layer_count()); !ok) {
        return std::unexpected(std::move(ok).error());
    }
    auto png = entry_bytes(zip_, names_[index]);
    if (!png) return std::unexpected(std::move(png).error());
    auto runs = core_format::png::decode_grey(*png);
    if (!runs) return std::unexpected(std::move(runs).error());
    return core_raster::runs::LayerRuns{std::move(*runs), file_.width_px, file_.height_px};
}

std::expected<Sl1File, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in) {
    auto zip = ZipReader::open(std::move(in));
    if (!zip) return std::unexpected(archive(zip.error()));

    KeyMap keys;
    // The order matters: prusaslicer.ini is read second, so its value replaces one from config.ini
    // under the same key. Both must exist, even if empty.
    for (const std::string_view name : {std::string_view("config.ini"), std::string_view("prusaslicer.ini")}) {
        auto bytes = entry_bytes(*zip, name);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        read_ini(*bytes, keys);
    }

    auto found = layer_names(*zip);
    if (!found) return std::unexpected(std::move(found).error());
    std::vector<LayerName> layers = std::move(*found);
    // Stable, so that images with equal numbers keep their archive order.
    std::stable_sort(layers.begin(), layers.end(),
                     [](const LayerName& a, const LayerName& b) { return a.number < b.number; });
    // Guards layers.front() below.
    if (layers.empty()) return std::unexpected(FormatError::Missing{"any layer image"});

    auto first = entry_bytes(*zip, layers.front().name);
    if (!first) return std::unexpected(std::move(first).error());
    const auto shape = core_format::png::png_shape(*first);
    if (!shape) return std::unexpected(shape.error());

    std::vector<std::uint32_t> numbers;
    std::vector<std::string> names;
    numbers.reserve(layers.size());
    names.reserve(layers.size());
    for (LayerName& l : layers) {
        numbers.push_back(l.number);
        names.push_back(std::move(l.name));
    }
    // Uses the keys before the next line moves them into the handle.
    SlicedFile file = facts(keys, shape->width, shape->height, numbers);
    return Sl1File(std::move(file), std::move(keys), std::move(*zip), std::move(names));
}

}  // namespace format_sl1::reader
