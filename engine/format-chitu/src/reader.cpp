/*
 * Opens CTB, CBDDLP and PHOTON files and decodes their layers on demand. Opening reads the header,
 * the volume, the machine name and the whole layer table, and checks stated counts and offsets
 * against the file length before relying on them. Layer data stays in the stream until a layer is
 * asked for; then its stored bytes are fetched through the table entries and decoded as one RLE7
 * stream for CTB or as a set of bit-plane passes otherwise. All reads share one stream, so each
 * read seeks first or carries on from a read just before it.
 */
#include "format_chitu/reader.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "core_format/rle7.hpp"
#include "format_chitu/blocks.hpp"
#include "format_chitu/keystream.hpp"
#include "format_chitu/layer.hpp"
#include "format_chitu/rle1.hpp"

namespace format_chitu::reader {

using core_format::de::Reads;
using core_raster::runs::LayerRuns;
using core_raster::runs::Run;

namespace {

// Table rows read per stream read.
constexpr std::uint64_t ROWS_PER_READ = 1024;
// The part of a table row that is read: z, exposure, light-off, data offset, data size.
constexpr std::uint64_t ROW_FIELDS = 20;

// Puts the value together byte by byte, lowest first, so the result does not depend on the
// machine's byte order. The caller makes sure that four bytes exist at the position.
std::uint32_t u32_in(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

float f32_in(std::span<const std::uint8_t> b, std::size_t at) { return std::bit_cast<float>(u32_in(b, at)); }

// Moves to the field of `size` bytes at `offset`; a field not wholly inside the file
// is `AddressPastEnd` at its offset.
std::expected<void, FormatError> seek_field(Reads& in, std::uint64_t offset, std::uint64_t size) {
    auto length = in.length();
    if (!length) return std::unexpected(length.error());
    // The callers pass a 32-bit offset plus a small constant, so this 64-bit sum cannot wrap.
    if (offset + size > *length) return std::unexpected(FormatError::AddressPastEnd{offset, *length});
    return in.seek_to(offset);
}

std::expected<std::uint32_t, FormatError> u32_at(Reads& in, std::uint64_t offset) {
    if (auto r = seek_field(in, offset, 4); !r) return std::unexpected(r.error());
    return in.u32_le();
}

std::expected<float, FormatError> f32_at(Reads& in, std::uint64_t offset) {
    if (auto r = seek_field(in, offset, 4); !r) return std::unexpected(r.error());
    return in.f32_le();
}

// The header's first bytes (all 112, or the whole of a shorter file) with the same
// bounds rule as `seek_field`.
class HeaderBytes {
public:
    HeaderBytes(std::vector<std::uint8_t> bytes, std::uint64_t length) : bytes_(std::move(bytes)), length_(length) {}

    [[nodiscard]] std::expected<std::uint32_t, FormatError> u32(std::size_t offset) const {
        // The test is against the bytes held, but the error reports the length of the whole file.
        if (offset + 4 > bytes_.size()) return std::unexpected(FormatError::AddressPastEnd{offset, length_});
        return u32_in(bytes_, offset);
    }
    [[nodiscard]] std::expected<float, FormatError> f32(std::size_t offset) const {
        auto v = u32(offset);
        if (!v) return std::unexpected(v.error());
        return std::bit_cast<float>(*v);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t length_;
};

// The bytes before a layer's data that belong to its record: the copy of its
// definition and the 48 bytes after it in a CTB of version 4 or 5; none elsewhere.
constexpr std::uint64_t CTB_RECORD_HEAD = 84;

}  // namespace

// Catches a layer count that is too high, which would make read_table take layer data for rows.
// With the table at 1000, a record head of 84 and the first data at 1156, the first record starts
// at 1072 and leaves 72 bytes: two rows fit, three need 108 and fail.
std::expected<void, FormatError> check_table_room(std::span<const LayerEntry> entries, std::uint32_t table_offset,
                                                  std::uint64_t record_head, std::uint64_t file_length) {
    const std::uint64_t start = table_offset;
    const std::uint64_t end = start + layer::LAYER_DEF_SIZE * std::uint64_t{entries.size()};
    // The room the table has: up to the first layer record at or after its start, or
    // none when a record that begins before it reaches into it.
    std::uint64_t room = file_length > start ? file_length - start : 0;
    for (const LayerEntry& e : entries) {
        // An entry without data occupies nothing, so its offset says nothing about the table's
        // room.
        if (e.length == 0) continue;
        const std::uint64_t data = e.offset;
        // Data closer to the file's start than one record head is treated as a record starting at
        // 0, since the unsigned difference would wrap to a huge number.
        const std::uint64_t first = data >= record_head ? data - record_head : 0;
        const std::uint64_t last = data + e.length;
        // The nearest record behind the table's start sets the limit. A record in front of it does
        // no harm as long as it ends at or before that start.
        if (first >= start) {
            room = std::min(room, first - start);
        } else if (last > start) {
            room = 0;
        }
    }
    // An empty table needs no room and passes even when the room is 0.
    if (end - start > room) {
        return std::unexpected(FormatError::ImpossibleCount{"layer table rows", entries.size(), room});
    }
    return {};
}

// Reads layer_count × passes rows in table order, so the result holds all layers of pass 0 first,
// then those of pass 1. Rows are fetched in blocks of up to 1024 to keep the number of stream
// reads low.
std::expected<std::vector<LayerEntry>, FormatError> read_table(Reads& in, std::uint32_t table_offset,
                                                               std::uint32_t layer_count, std::uint32_t passes) {
    auto length = in.length();
    if (!length) return std::unexpected(length.error());
    const std::uint64_t len = *length;
    // At most 2^32 × 2^32 entries; the row count is checked before anything is
    // allocated for it.
    const std::uint64_t entries = std::uint64_t{layer_count} * passes;
    // Dividing the length avoids multiplying the count by 36, which could overflow 64 bits. It
    // also keeps the reservation below in proportion to the file's size.
    if (entries > len / layer::LAYER_DEF_SIZE) {
        return std::unexpected(FormatError::ImpossibleCount{"layer table rows", entries, len});
    }

    std::vector<LayerEntry> out;
    out.reserve(static_cast<std::size_t>(entries));
    std::vector<std::uint8_t> buffer;
    std::uint64_t k = 0;
    while (k < entries) {
        const std::uint64_t start = std::uint64_t{table_offset} + layer::LAYER_DEF_SIZE * k;
        // Only the first 20 bytes of a row have to exist here, so a last row cut off after them is
        // still read; check_table_room later counts all 36. The first half of the test keeps the
        // subtraction from wrapping.
        if (start > len || len - start < ROW_FIELDS) {
            return std::unexpected(FormatError::AddressPastEnd{start, len});
        }
        // The rows from here whose fields lie inside the file, at most a chunk of them.
        const std::uint64_t fitting = 1 + (len - start - ROW_FIELDS) / layer::LAYER_DEF_SIZE;
        // With 100 bytes left, fitting is 1 + 80 / 36 = 3: the third row starts at 72 and its
        // fields end at 92. If fewer rows fit than are wanted, the next round fails with the
        // offset of the first row that does not.
        const std::uint64_t rows = std::min({entries - k, ROWS_PER_READ, fitting});
        // Every row but the last is read in full, including 16 bytes that are skipped; the last
        // stops after its fields so that the read stays inside the file.
        buffer.resize(static_cast<std::size_t>((rows - 1) * layer::LAYER_DEF_SIZE + ROW_FIELDS));
        if (auto r = in.seek_to(start); !r) return std::unexpected(r.error());
        if (auto r = in.read_exact(buffer); !r) return std::unexpected(r.error());
        for (std::uint64_t row = 0; row < rows; ++row) {
            const auto at = static_cast<std::size_t>(row * layer::LAYER_DEF_SIZE);
            out.push_back(LayerEntry{.offset = u32_in(buffer, at + 12),
                                     .z_mm = f32_in(buffer, at),
                                     .exposure_s = f32_in(buffer, at + 4),
                                     .length = u32_in(buffer, at + 16)});
        }
        k += rows;
    }
    return out;
}

// Follows the offset at header byte 84 to the print parameters, where the volume in millilitres
// lies 20 bytes in, and converts it: 2.5 ml become 2500 mm³.
std::expected<float, FormatError> read_volume(Reads& in) {
    auto length = in.length();
    if (!length) return std::unexpected(length.error());
    if (*length < 84) return std::unexpected(FormatError::AddressPastEnd{84, *length});
    auto parameters = u32_at(in, 84);
    if (!parameters) return std::unexpected(parameters.error());
    // A file without a print parameters block has no volume to report, which is 0 and not an
    // error.
    if (*parameters == 0) return 0.0F;
    auto volume_ml = f32_at(in, std::uint64_t{*parameters} + 20);
    if (!volume_ml) return std::unexpected(volume_ml.error());
    return *volume_ml * 1000.0F;
}

// Follows two steps: header byte 104 gives the slicer information block, and that block holds the
// name's offset and size at bytes 28 and 32. A zero at any of these means that there is no name,
// which is not an error.
std::expected<std::optional<std::string>, FormatError> read_machine_name(Reads& in, bool ctb) {
    if (!ctb) return std::nullopt;
    auto length = in.length();
    if (!length) return std::unexpected(length.error());
    if (*length < 104) return std::unexpected(FormatError::AddressPastEnd{104, *length});
    auto info = u32_at(in, 104);
    if (!info) return std::unexpected(info.error());
    if (*info == 0) return std::nullopt;
    // One bounds check covers both fields, which are then read back to back.
    if (auto r = seek_field(in, std::uint64_t{*info} + 28, 8); !r) return std::unexpected(r.error());
    auto offset = in.u32_le();
    if (!offset) return std::unexpected(offset.error());
    auto size = in.u32_le();
    if (!size) return std::unexpected(size.error());
    if (*offset == 0 || *size == 0) return std::nullopt;
    if (auto r = in.seek_to(*offset); !r) return std::unexpected(r.error());
    auto name = in.text(*size);
    if (!name) return std::unexpected(name.error());
    return std::optional<std::string>(std::move(*name));
}

// Takes the bytes by value because they are unscrambled in place. The index must be the layer's
// own number, since it is part of the stream's seed; a key of 0 leaves the bytes as they are.
std::expected<std::vector<Run>, FormatError> decode_ctb_layer(std::vector<std::uint8_t> data, std::uint32_t key,
                                                              std::uint32_t index) {
    keystream::apply(data, key, index);
    return core_format::rle7::decode_rle7(data);
}

// Pass 0 lives in file_.layers and the others in more_passes_, one full set of layers after
// another. With 100 layers, pass 2 of layer 3 is more_passes_[103]. Neither argument is checked
// here; layer() checks the index and stays below passes_.
const LayerEntry& ChituFile::entry(std::uint32_t index, std::uint32_t pass) const {
    if (pass == 0) return file_.layers[index];
    return more_passes_[static_cast<std::size_t>(pass - 1) * file_.layers.size() + index];
}

std::expected<std::vector<std::uint8_t>, FormatError> ChituFile::stored_bytes(const LayerEntry& entry) {
    if (auto r = in_.seek_to(entry.offset); !r) return std::unexpected(r.error());
    return in_.bytes(entry.length);
}

// Reads and decodes the layer anew on each call; nothing is cached.
std::expected<LayerRuns, FormatError> ChituFile::layer(std::uint32_t index) {
    if (auto r = core_format::reader::check_layer_index(index, file_.layer_count()); !r) {
        return std::unexpected(r.error());
    }
    LayerRuns out{.runs = {}, .width = file_.width_px, .height = file_.height_px};
    // A CTB layer is a single stream with its greys inside, so only the entry of pass 0 is used.
    if (ctb_) {
        auto data = stored_bytes(entry(index, 0));
        if (!data) return std::unexpected(data.error());
        auto runs = decode_ctb_layer(std::move(*data), key_, index);
        if (!runs) return std::unexpected(runs.error());
        out.runs = std::move(*runs);
        return out;
    }
    std::vector<std::vector<std::uint8_t>> passes;
    passes.reserve(passes_);
    // The passes must be collected in order, because a pass's position decides which grey it
    // stands for.
    for (std::uint32_t k = 0; k < passes_; ++k) {
        auto data = stored_bytes(entry(index, k));
        if (!data) return std::unexpected(data.error());
        passes.push_back(std::move(*data));
    }
    // The pixel count bounds the decoded runs, since a pass may end early or run too far.
    auto runs = rle1::decode_passes(passes, pixels_);
    if (!runs) return std::unexpected(runs.error());
    out.runs = std::move(*runs);
    return out;
}

// The photon flag does not affect parsing; it only chooses the format name for a file with the
// CBDDLP magic.
std::expected<ChituFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in, bool photon) {
    ChituFile opened(std::move(in));
    Reads& reads = opened.in_;
    auto length = reads.length();
    if (!length) return std::unexpected(length.error());
    const std::uint64_t len = *length;

    // The header, or as much of it as the file holds.
    if (len < 4) return std::unexpected(FormatError::AddressPastEnd{32, len});
    if (auto r = reads.seek_to(0); !r) return std::unexpected(r.error());
    auto raw = reads.bytes(std::min<std::uint64_t>(len, blocks::HEADER_SIZE));
    if (!raw) return std::unexpected(raw.error());
    const HeaderBytes header(std::move(*raw), len);

    // Can be dereferenced unchecked, because the file has at least 4 bytes here.
    const std::uint32_t magic = *header.u32(0);
    const bool ctb = magic == blocks::CTB_MAGIC || magic == blocks::CTB_OLD_MAGIC;
    // The magic is tested before the length of 32, so a short file of another kind is reported as
    // not this format rather than as cut off.
    if (!ctb && magic != blocks::CBDDLP_MAGIC) return std::unexpected(FormatError::NotThisFormat{"ctb", magic});
    if (len < 32) return std::unexpected(FormatError::AddressPastEnd{32, len});

    SlicedFile& file = opened.file_;
    auto version = header.u32(4);
    if (!version) return std::unexpected(version.error());
    auto layer_height = header.f32(32);
    if (!layer_height) return std::unexpected(layer_height.error());
    auto exposure = header.f32(36);
    if (!exposure) return std::unexpected(exposure.error());
    auto bottom_exposure = header.f32(40);
    if (!bottom_exposure) return std::unexpected(bottom_exposure.error());
    auto bottom_layers = header.u32(48);
    if (!bottom_layers) return std::unexpected(bottom_layers.error());
    auto width = header.u32(52);
    if (!width) return std::unexpected(width.error());
    auto height = header.u32(56);
    if (!height) return std::unexpected(height.error());
    // Multiplied in 64 bits: 65536 × 65536 would wrap to 0 in 32 bits and slip under the limit.
    const std::uint64_t pixels = std::uint64_t{*width} * *height;
    if (pixels > MAX_PANEL_PIXELS) return std::unexpected(FormatError::PanelTooLarge{*width, *height});

    auto table = header.u32(64);
    if (!table) return std::unexpected(table.error());
    auto count = header.u32(68);
    if (!count) return std::unexpected(count.error());
    auto print_time = header.u32(76);
    if (!print_time) return std::unexpected(print_time.error());
    auto anti_aliasing = header.u32(92);
    if (!anti_aliasing) return std::unexpected(anti_aliasing.error());
    auto key = header.u32(100);
    if (!key) return std::unexpected(key.error());

    auto volume = read_volume(reads);
    if (!volume) return std::unexpected(volume.error());
    auto machine = read_machine_name(reads, ctb);
    if (!machine) return std::unexpected(machine.error());

    std::uint32_t passes = 1;
    if (!ctb) {
        // Outside CTB the anti-aliasing field is the number of passes, and 0 is read as a single
        // pass. CTB files keep one pass whatever the field says.
        passes = *anti_aliasing == 0 ? 1 : *anti_aliasing;
        if (passes > rle1::PASSES) {
            return std::unexpected(FormatError::Encoding{
                "the layer passes", "the header states " + std::to_string(passes) + ", more than the " +
                                        std::to_string(rle1::PASSES) + " the codec carries"});
        }
    }
    auto entries = read_table(reads, *table, *count, passes);
    if (!entries) return std::unexpected(entries.error());
    // A count above the table's rows reads on into the layers' records.
    const std::uint64_t head = ctb && *version >= 4 ? CTB_RECORD_HEAD : 0;
    // Only CTB files from version 4 on have 84 bytes of record in front of the data; for the
    // others the data itself marks where the table must end.
    if (auto r = check_table_room(*entries, *table, head, len); !r) return std::unexpected(r.error());

    file.format = ctb ? "ctb" : photon ? "photon" : "cbddlp";
    file.version = *version;
    file.machine = std::move(*machine);
    file.width_px = *width;
    file.height_px = *height;
    file.layer_height_mm = *layer_height;
    file.exposure_s = *exposure;
    file.bottom_exposure_s = *bottom_exposure;
    file.bottom_layers = *bottom_layers;
    // Each pixel is lit in 0 up to all of the passes, so 8 passes can tell 9 greys apart, black
    // included.
    file.grey_steps = ctb ? CTB_GREY_STEPS : static_cast<std::uint16_t>(passes + 1);
    file.print_time_s = *print_time;
    file.volume_mm3 = *volume;
    // Pass 0's definitions are the layers; the other passes' follow them, pass-major.
    const auto first = entries->begin() + static_cast<std::ptrdiff_t>(*count);
    // Copied out before the erase, which invalidates the iterator first. With a single pass there
    // is nothing behind it and more_passes_ stays empty.
    opened.more_passes_.assign(first, entries->end());
    entries->erase(first, entries->end());
    file.layers = std::move(*entries);

    opened.ctb_ = ctb;
    opened.passes_ = passes;
    opened.key_ = *key;
    opened.pixels_ = static_cast<std::uint32_t>(pixels);
    return opened;
}

}  // namespace format_chitu::reader
