/*
 * Opens a Photon Workshop file by following its offsets. The address table near the start leads to
 * the header, the layer table and the machine name, and the facts found there are gathered into
 * one `SlicedFile`. Opening stops at the first error, and the version has to be known before the
 * machine entry is consulted. Layer data stays untouched until a layer is asked for; then its
 * index entry gives the place and length of the bytes to decode. All reading shares one stream
 * position, so each step seeks before it reads.
 */
#include "format_anycubic/reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <span>

#include "core_base/number.hpp"
#include "format_anycubic/rle.hpp"
#include "format_anycubic/tables.hpp"

namespace format_anycubic::reader {

namespace {

// The bare error converts to whatever `expected` type the caller returns, so one helper serves
// functions with different results.
std::unexpected<FormatError> fail(FormatError e) { return std::unexpected(std::move(e)); }

// Does no bounds check: the caller must hold at least `at` + 4 bytes. Each byte is widened before
// its shift, because a byte of 0x80 or more shifted by 24 as a signed int would reach the sign
// bit.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}

float lef32(std::span<const std::uint8_t> b, std::size_t at) { return std::bit_cast<float>(le32(b, at)); }

// The u32 at `offset`: `AddressPastEnd` (offset, L) when the offset lies past the
// end, (offset + 4, L) when the number is cut by it.
std::expected<std::uint32_t, FormatError> u32_at(Reads& reads, std::uint64_t offset) {
    auto len = reads.length();
    if (!len) return fail(len.error());
    if (auto s = reads.seek_to(offset); !s) return fail(s.error());
    // The unsigned difference relies on the seek having refused an offset past the end; it would
    // wrap to a huge number otherwise.
    if (*len - offset < 4) return fail(FormatError::AddressPastEnd{offset + 4, *len});
    return reads.u32_le();
}

// The HEADER body up to the print time (offset 68 + 4); every revision's is longer.
constexpr std::uint64_t HEADER_FACTS = 72;
// The address table's entries that every reader needs.
constexpr std::uint64_t HEADER_ENTRY = 20;
// The address table starts at 20 with four bytes per entry, so the fifth entry is at 20 + 4 × 4 =
// 36.
constexpr std::uint64_t LAYER_TABLE_ENTRY = 36;
// The seventh entry: 20 + 6 × 4 = 44.
constexpr std::uint64_t MACHINE_ENTRY = 44;
// The layer row's fields that are read: data offset, length, exposure, height.
constexpr std::uint64_t ROW_FIELDS = 24;

}  // namespace

// A plain cast of a float outside the integer's range is undefined behaviour, hence the saturating
// conversion; 2.9 becomes 2.
std::uint32_t whole_count(float value) { return core_base::number::saturate<std::uint32_t>(value); }

std::expected<std::vector<LayerEntry>, FormatError> read_table(Reads& reads, std::uint64_t table_offset,
                                                               std::uint32_t count) {
    auto len = reads.length();
    if (!len) return fail(len.error());
    // At most 2^32 - 1 rows of 32 bytes, so the product fits easily in 64 bits. Passing the check
    // below also bounds the reservation of `entries` by the file's length.
    const std::uint64_t need = std::uint64_t{count} * tables::LAYER_ROW;
    if (*len < need) return fail(FormatError::ImpossibleCount{"layer table rows", count, *len});
    if (count == 0) return std::vector<LayerEntry>{};

    // The rows in the file are read in one piece (at most the file's length); a row
    // the file cuts off fails where the row-by-row reading would.
    const std::uint64_t rows_start = table_offset > std::numeric_limits<std::uint64_t>::max() - tables::LAYER_TABLE_HEAD
                                         ? std::numeric_limits<std::uint64_t>::max()
                                         : table_offset + tables::LAYER_TABLE_HEAD;
    if (rows_start > *len) return fail(FormatError::AddressPastEnd{rows_start, *len});
    if (auto s = reads.seek_to(rows_start); !s) return fail(s.error());
    auto rows = reads.bytes(std::min(need, *len - rows_start));
    if (!rows) return fail(rows.error());

    std::vector<LayerEntry> entries;
    entries.reserve(count);
    float z = 0.0F;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = std::uint64_t{i} * tables::LAYER_ROW;
        const std::uint64_t start = rows_start + at;
        // Reached when the row before was cut only in its last 8 bytes, which are not read. With
        // 60 bytes of rows present, row 1 passes (32 + 24 = 56) and row 2 would start at 64, past
        // the end.
        if (start > *len) return fail(FormatError::AddressPastEnd{start, *len});
        if (at + ROW_FIELDS > rows->size()) return fail(FormatError::AddressPastEnd{start + ROW_FIELDS, *len});
        const auto k = static_cast<std::size_t>(at);
        // Heights are summed in file order, so rows of 0.05, 0.05 and 0.1 give z of about 0.05,
        // 0.1 and 0.2.
        z += lef32(*rows, k + 20);
        entries.push_back(LayerEntry{
            .offset = le32(*rows, k),
            .z_mm = z,
            .exposure_s = lef32(*rows, k + 16),
            .length = le32(*rows, k + 4),
        });
    }
    return entries;
}

std::expected<std::optional<std::string>, FormatError> read_machine_name(Reads& reads, bool has_machine) {
    if (!has_machine) return std::optional<std::string>{};
    auto machine = u32_at(reads, MACHINE_ENTRY);
    if (!machine) return fail(machine.error());
    if (*machine == 0) return std::optional<std::string>{};
    // Skips the 12-byte name field and the u32 length in front of the table's body.
    if (auto s = reads.seek_to(std::uint64_t{*machine} + 16); !s) return fail(s.error());
    auto name = reads.text(96);
    if (!name) return fail(name.error());
    if (name->empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(*name));
}

std::expected<core_raster::runs::LayerRuns, FormatError> AnycubicFile::layer(std::uint32_t index) {
    if (auto ok = core_format::reader::check_layer_index(index, file_.layer_count()); !ok) return fail(ok.error());
    const LayerEntry& entry = file_.layers[index];
    // The offset and length come straight from the layer row and were not compared with the file's
    // length on opening, so a bad row shows up only when its layer is asked for.
    if (auto s = reads_.seek_to(entry.offset); !s) return fail(s.error());
    auto data = reads_.bytes(entry.length);
    if (!data) return fail(data.error());
    auto runs = rle::decode(*data);
    if (!runs) return fail(runs.error());
    return core_raster::runs::LayerRuns{.runs = std::move(*runs), .width = file_.width_px, .height = file_.height_px};
}

std::expected<AnycubicFile, FormatError> open(std::unique_ptr<ReadSeek> stream) {
    Reads reads(std::move(stream));
    auto len = reads.length();
    if (!len) return fail(len.error());

    // A file under 8 bytes skips the signature test and fails at the version field instead, with
    // an address error rather than `NotThisFormat`.
    if (*len >= tables::MAGIC.size()) {
        if (auto s = reads.seek_to(0); !s) return fail(s.error());
        auto head = reads.bytes(tables::MAGIC.size());
        if (!head) return fail(head.error());
        if (!std::equal(head->begin(), head->end(), tables::MAGIC.begin())) {
            return fail(FormatError::NotThisFormat{FORMAT, le32(*head, 0)});
        }
    }
    auto version = u32_at(reads, 12);
    if (!version) return fail(version.error());
    const auto revision = tables::revision_of_version(*version);
    if (!revision) return fail(FormatError::UnsupportedVersion{FORMAT, *version});

    auto header = u32_at(reads, HEADER_ENTRY);
    if (!header) return fail(header.error());
    auto layer_table = u32_at(reads, LAYER_TABLE_ENTRY);
    if (!layer_table) return fail(layer_table.error());

    if (auto s = reads.seek_to(std::uint64_t{*header} + 16); !s) return fail(s.error());
    auto body = reads.bytes(HEADER_FACTS);
    if (!body) return fail(body.error());
    const float pixel_um = lef32(*body, 0);
    const std::uint32_t width = le32(*body, 44);
    const std::uint32_t height = le32(*body, 48);
    // Multiplied in 64 bits because 65536 × 65536 would wrap to 0 in 32. A panel of exactly 2^28
    // pixels, such as 16384 × 16384, is accepted.
    if (std::uint64_t{width} * height > MAX_PANEL_PIXELS) return fail(FormatError::PanelTooLarge{width, height});

    auto count = u32_at(reads, std::uint64_t{*layer_table} + 16);
    if (!count) return fail(count.error());
    auto layers = read_table(reads, *layer_table, *count);
    if (!layers) return fail(layers.error());
    auto machine = read_machine_name(reads, tables::has_machine(*revision));
    if (!machine) return fail(machine.error());

    // The pixel pitch is in micrometres, so 50 with a width of 4000 gives 50 × 4000 / 1000 = 200
    // mm. The volume is stored in units of 1000 mm³, and the 16 grey steps match the 4-bit colour
    // codes of the runs.
    SlicedFile file{
        .format = FORMAT,
        .version = *version,
        .machine = std::move(*machine),
        .slicer = std::nullopt,
        .resin = std::nullopt,
        .width_px = width,
        .height_px = height,
        .display_mm =
            core_format::reader::DisplaySize{
                .width = pixel_um * static_cast<float>(width) / 1000.0F,
                .height = pixel_um * static_cast<float>(height) / 1000.0F,
            },
        .layer_height_mm = lef32(*body, 4),
        .exposure_s = lef32(*body, 8),
        .bottom_exposure_s = lef32(*body, 16),
        .bottom_layers = whole_count(lef32(*body, 20)),
        .grey_steps = 16,
        .print_time_s = le32(*body, 68),
        .volume_mm3 = lef32(*body, 36) * 1000.0F,
        .layers = std::move(*layers),
    };
    return AnycubicFile(std::move(reads), std::move(file), *revision);
}

}  // namespace format_anycubic::reader
