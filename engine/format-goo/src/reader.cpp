/*
 * Opens a GOO file and gives access to its layers one at a time. `open` checks the length and
 * magic, picks the wanted header fields by seeking to their offsets, and has `walk_layers` step
 * through the layer records to build an index without reading the layer data. Index and reader
 * then move into a `GooFile`, whose `layer` seeks to an entry, reads its bytes and decodes the
 * runs. Failures come back as a `FormatError`, but a version text that does not parse leaves the
 * version empty instead.
 */
#include "format_goo/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "format_goo/header.hpp"
#include "format_goo/rle.hpp"

// Declares `name` as the result of `expr` and returns its error when it failed.
#define GOO_TRY_AS(name, expr)                                  \
    auto name = (expr);                                         \
    if (!name) return std::unexpected(std::move(name).error())

namespace format_goo::reader {

using core_format::de::Reads;

namespace {

// The smallest file that can hold `count` layer records, as the index check counts it.
constexpr std::uint64_t MIN_RECORD_SIZE = 72;
// A layer record's z (then its exposure), and its size field.
constexpr std::uint64_t RECORD_Z = 6;
constexpr std::uint64_t RECORD_SIZE_FIELD = 66;
// The panel size past which no printer goes (2^28 pixels).
constexpr std::uint64_t MAX_PANEL_PIXELS = 268435456;

// One unsigned number, optionally led by "+".
std::optional<std::uint32_t> parse_number(std::string_view s) {
    // `std::from_chars` accepts no plus sign, so it is dropped first; a lone "+" leaves nothing
    // and is refused below.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Testing the whole text for digits refuses minus signs, spaces and a second dot.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number past 32 bits, such as 4294967296, passes the digit test and is caught here.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Checks that the `width` bytes at `offset` lie inside a file of `length` bytes, in
// 64-bit arithmetic, and moves there.
std::expected<void, FormatError> seek_field(Reads& reads, std::uint64_t offset, std::uint64_t width,
                                            std::uint64_t length) {
    // Testing `offset` first keeps `length - offset` from wrapping. In a file of 100 bytes, 8
    // bytes at 92 pass and 8 bytes at 93 fail.
    if (offset > length || width > length - offset) {
        return std::unexpected(FormatError::AddressPastEnd{offset, length});
    }
    return reads.seek_to(offset);
}

}  // namespace

// Joins the two parts as major * 10 + minor, so "3.0" gives 30. Text without a dot gives nothing,
// and so does "3.0.1", whose minor part "0.1" is not a number.
std::optional<std::uint32_t> parse_version(std::string_view text) {
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto major = parse_number(text.substr(0, dot));
    const auto minor = parse_number(text.substr(dot + 1));
    if (!major || !minor) return std::nullopt;
    // Computed in 64 bits, because ten times a large 32-bit major does not fit in 32.
    const std::uint64_t v = std::uint64_t{*major} * 10 + *minor;
    if (v > 0xFFFF'FFFFULL) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// Builds the index by hopping from record to record. A record's position follows from the sizes of
// those before it, so the walk has to start at the first and go in order.
std::expected<std::vector<LayerEntry>, FormatError> walk_layers(Reads& reads, std::uint32_t count) {
    GOO_TRY_AS(length, reads.length());
    const std::uint64_t L = *length;
    // Comes before `reserve`, so that a count the file cannot hold fails instead of asking for the
    // memory: 1000 layers need at least 72000 bytes.
    if (L < std::uint64_t{count} * MIN_RECORD_SIZE) {
        return std::unexpected(FormatError::ImpossibleCount{"layers", count, L});
    }
    std::vector<LayerEntry> entries;
    entries.reserve(count);
    // Positions only grow by at most 72 + 2^32 per record, so 64 bits never wrap.
    std::uint64_t p = header::HEADER_SIZE;
    for (std::uint32_t i = 0; i < count; ++i) {
        // z and exposure lie side by side, so one check of 8 bytes covers both reads.
        if (auto ok = seek_field(reads, p + RECORD_Z, 8, L); !ok) return std::unexpected(ok.error());
        GOO_TRY_AS(z, reads.f32_be());
        GOO_TRY_AS(exposure, reads.f32_be());
        if (auto ok = seek_field(reads, p + RECORD_SIZE_FIELD, 4, L); !ok) return std::unexpected(ok.error());
        GOO_TRY_AS(size, reads.u32_be());
        // The size field counts 2 bytes besides the layer data. A smaller value would make `*size
        // - 2` wrap to a huge length; exactly 2 means a layer with no data.
        if (*size < 2) return std::unexpected(FormatError::MalformedRun{p + RECORD_SIZE_FIELD});
        entries.push_back(LayerEntry{
            .offset = p + header::LAYER_DATA_START, .z_mm = *z, .exposure_s = *exposure, .length = *size - 2});
        // A record takes 66 + 4 + 1 + D + 1 + 2 = D + 74 bytes, which is 72 plus the stored D + 2.
        // With 10 bytes of data the field holds 12 and the next record starts 84 bytes on.
        p += MIN_RECORD_SIZE + *size;
    }
    return entries;
}

// Seeks to the layer's own offset, so layers can be read in any order and more than once. Calls on
// one file share a single stream position and must not overlap.
std::expected<core_raster::runs::LayerRuns, FormatError> GooFile::layer(std::uint32_t index) {
    if (auto ok = core_format::reader::check_layer_index(index, file_.layer_count()); !ok) {
        return std::unexpected(ok.error());
    }
    const LayerEntry& entry = file_.layers[index];
    if (auto ok = reads_.seek_to(entry.offset); !ok) return std::unexpected(ok.error());
    GOO_TRY_AS(data, reads_.bytes(entry.length));
    GOO_TRY_AS(runs, rle::decode(*data));
    return core_raster::runs::LayerRuns{std::move(*runs), file_.width_px, file_.height_px};
}

std::expected<GooFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in) {
    Reads reads(std::move(in));
    GOO_TRY_AS(length, reads.length());
    const std::uint64_t L = *length;
    constexpr std::uint64_t MAGIC_END = header::MAGIC_OFFSET + header::MAGIC.size();
    // Asks for enough bytes to hold the magic, not yet the whole header, so that a short file of
    // another format is reported as `NotThisFormat` rather than as cut short.
    if (L < MAGIC_END) return std::unexpected(FormatError::AddressPastEnd{MAGIC_END, L});

    if (auto ok = reads.seek_to(0); !ok) return std::unexpected(ok.error());
    GOO_TRY_AS(version_text, reads.text(4));
    std::array<std::uint8_t, header::MAGIC.size()> magic{};
    if (auto ok = reads.read_exact(magic); !ok) return std::unexpected(ok.error());
    if (magic != header::MAGIC) {
        // The error carries the first four magic bytes, first byte highest; the comparison above
        // covers the whole array.
        const std::uint32_t found = std::uint32_t{magic[0]} << 24 | std::uint32_t{magic[1]} << 16 |
                                    std::uint32_t{magic[2]} << 8 | std::uint32_t{magic[3]};
        return std::unexpected(FormatError::NotThisFormat{FORMAT, found});
    }
    // Every header field lies inside its fixed size; a shorter file is cut short.
    if (L < header::HEADER_SIZE) return std::unexpected(FormatError::AddressPastEnd{header::HEADER_SIZE, L});

    SlicedFile file;
    file.format = FORMAT;
    // "V3.0" loses its "V" and gives 30. Without the leading "V" the version is not set.
    if (version_text->starts_with('V')) file.version = parse_version(std::string_view(*version_text).substr(1));

    if (auto ok = reads.seek_to(header::SOFTWARE_NAME_OFFSET); !ok) return std::unexpected(ok.error());
    GOO_TRY_AS(software, reads.text(32));
    if (auto ok = reads.seek_to(header::SOFTWARE_VERSION_OFFSET); !ok) return std::unexpected(ok.error());
    GOO_TRY_AS(software_version, reads.text(24));
    file.slicer = *software + " " + *software_version;
    if (auto ok = reads.seek_to(header::MACHINE_NAME_OFFSET); !ok) return std::unexpected(ok.error());
    GOO_TRY_AS(machine, reads.text(32));
    file.machine = std::move(*machine);
    if (auto ok = reads.seek_to(header::RESIN_NAME_OFFSET); !ok) return std::unexpected(ok.error());
    GOO_TRY_AS(resin, reads.text(32));
    file.resin = std::move(*resin);

    if (auto ok = reads.seek_to(header::LAYER_COUNT_OFFSET); !ok) return std::unexpected(ok.error());
    // Count, width, height, mirror flags and display size lie back to back, so one seek serves the
    // group and the reads must keep this order.
    GOO_TRY_AS(count, reads.u32_be());
    GOO_TRY_AS(width, reads.u16_be());
    GOO_TRY_AS(height, reads.u16_be());
    // One side is widened first because two u16 values multiply as int, which 65535 * 65535
    // overflows.
    if (std::uint64_t{*width} * *height > MAX_PANEL_PIXELS) {
        return std::unexpected(FormatError::PanelTooLarge{*width, *height});
    }
    file.width_px = *width;
    file.height_px = *height;
    if (auto ok = reads.skip(2); !ok) return std::unexpected(ok.error());  // mirror flags
    GOO_TRY_AS(width_mm, reads.f32_be());
    GOO_TRY_AS(height_mm, reads.f32_be());
    file.display_mm = core_format::reader::DisplaySize{*width_mm, *height_mm};

    if (auto ok = reads.seek_to(header::LAYER_HEIGHT_OFFSET); !ok) return std::unexpected(ok.error());
    GOO_TRY_AS(layer_height, reads.f32_be());
    GOO_TRY_AS(exposure, reads.f32_be());
    file.layer_height_mm = *layer_height;
    file.exposure_s = *exposure;
    if (auto ok = reads.seek_to(header::BOTTOM_EXPOSURE_OFFSET); !ok) return std::unexpected(ok.error());
    GOO_TRY_AS(bottom_exposure, reads.f32_be());
    GOO_TRY_AS(bottom_layers, reads.u32_be());
    file.bottom_exposure_s = *bottom_exposure;
    file.bottom_layers = *bottom_layers;
    if (auto ok = reads.seek_to(header::TOTALS_OFFSET); !ok) return std::unexpected(ok.error());
    GOO_TRY_AS(print_time, reads.u32_be());
    GOO_TRY_AS(volume, reads.f32_be());
    file.print_time_s = *print_time;
    file.volume_mm3 = *volume;
    file.grey_steps = 256;

    GOO_TRY_AS(layers, walk_layers(reads, *count));
    file.layers = std::move(*layers);
    return GooFile(std::move(file), std::move(reads));
}

#undef GOO_TRY_AS

}  // namespace format_goo::reader
