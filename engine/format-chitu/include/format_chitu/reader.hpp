#pragma once
// Reading the ChiTu family: CTB (magic 0x12FD0106 or 0x12FD0086), CBDDLP and PHOTON
// (magic 0x12FD0019).
//
// `open` reads the header, the resin volume, the machine name (CTB) and the whole layer
// table, no layer data, into a `ChituFile`; its `layer` reads one layer's bytes and
// decodes them: CTB with RLE7 after undoing the per-layer keystream of a non-zero
// layer key, CBDDLP and PHOTON by gathering the layer's passes from the pass-major
// table. Every position and count taken from the file is checked against the file's
// length in 64-bit arithmetic before a seek or an allocation.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core_format/de.hpp"
#include "core_format/error.hpp"
#include "core_format/reader.hpp"
#include "core_raster/runs.hpp"

namespace format_chitu::reader {

using core_format::error::FormatError;
using core_format::reader::LayerEntry;
using core_format::reader::SlicedFile;

// The most pixels a panel may have (2^28).
inline constexpr std::uint64_t MAX_PANEL_PIXELS = 268'435'456;
// The grey steps of a CTB's 7-bit masks.
inline constexpr std::uint16_t CTB_GREY_STEPS = 128;

// The `layer_count × passes` definitions of 36 bytes from `table_offset`, in table
// order. A table that could not fit in the file is `ImpossibleCount` ("layer table
// rows", entries, file length); a row whose fields start past the end
// `AddressPastEnd`.
std::expected<std::vector<LayerEntry>, FormatError> read_table(core_format::de::Reads& in, std::uint32_t table_offset,
                                                               std::uint32_t layer_count, std::uint32_t passes);

// The table of `entries.size()` rows of 36 bytes at `table_offset` lies clear of every
// layer's record: the `record_head` bytes before its data (84 in a CTB of version 4 or
// 5, whose records begin with a copy of their definition; 0 elsewhere) and the data
// itself. Otherwise the count the header states does not match its table (it reads
// on into the layers) and the file is `ImpossibleCount` ("layer table rows", the
// rows, the bytes the table has before the first record after it, 0 when a record
// reaches into it). Rows of no data take no room.
std::expected<void, FormatError> check_table_room(std::span<const LayerEntry> entries, std::uint32_t table_offset,
                                                  std::uint64_t record_head, std::uint64_t file_length);

// The resin volume in mm³ from the print parameters block (its ml × 1000); 0 when the
// header points at no such block.
std::expected<float, FormatError> read_volume(core_format::de::Reads& in);

// The machine name of a CTB's slicer information block; none for the other kinds, for
// a file without the block, and for a name of offset or length 0.
std::expected<std::optional<std::string>, FormatError> read_machine_name(core_format::de::Reads& in, bool ctb);

// The decoder step of one CTB layer: undoes the keystream of a non-zero `key` for the
// layer at `index` in the table, then decodes RLE7. The runs are as decoded; they need
// not cover the panel.
std::expected<std::vector<core_raster::runs::Run>, FormatError> decode_ctb_layer(std::vector<std::uint8_t> data,
                                                                                 std::uint32_t key,
                                                                                 std::uint32_t index);

class ChituFile;

// Opens a file of the family. `photon` says that the file was opened as PHOTON, which
// names the format of a 0x12FD0019 file "photon" instead of "cbddlp". Fails with
// `NotThisFormat` (format "ctb") for another magic, `PanelTooLarge` above 2^28 pixels,
// `Encoding` for more than 8 passes, `ImpossibleCount` for a table that runs into the
// layers' records (`check_table_room`), and the read errors of the cursor.
std::expected<ChituFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in, bool photon = false);

// An opened file of the family: the header facts and what it takes to find and decode
// the layers again. Owns the stream.
class ChituFile final : public core_format::reader::OpenFile {
public:
    [[nodiscard]] const SlicedFile& file() const override { return file_; }
    // Layer `index` as runs over the panel (width and height from the header); past
    // the layer count `NoSuchLayer`. The runs need not cover the panel exactly.
    std::expected<core_raster::runs::LayerRuns, FormatError> layer(std::uint32_t index) override;

    [[nodiscard]] bool is_ctb() const { return ctb_; }
    // 1 for CTB; the anti-aliasing level (0 read as 1) for CBDDLP and PHOTON.
    [[nodiscard]] std::uint32_t passes() const { return passes_; }
    // The header's layer key (offset 100).
    [[nodiscard]] std::uint32_t layer_key() const { return key_; }
    // The definition of pass `pass` of layer `index` (both in range).
    [[nodiscard]] const LayerEntry& entry(std::uint32_t index, std::uint32_t pass) const;

private:
    friend std::expected<ChituFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in, bool photon);
    explicit ChituFile(std::unique_ptr<core_format::de::ReadSeek> in) : in_(std::move(in)) {}
    // The stored bytes of one pass of one layer, bounds checked against the file.
    std::expected<std::vector<std::uint8_t>, FormatError> stored_bytes(const LayerEntry& entry);

    core_format::de::Reads in_;
    SlicedFile file_;
    // The definitions of passes 1 and up, pass-major (pass 0's are `file_.layers`).
    std::vector<LayerEntry> more_passes_;
    bool ctb_ = true;
    std::uint32_t passes_ = 1;
    std::uint32_t key_ = 0;
    std::uint32_t pixels_ = 0;
};

// The family's reader, for the drivers that hold one reader value per family.
struct ChituReader {
    using Opened = ChituFile;
    bool photon = false;

    [[nodiscard]] std::expected<ChituFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in) const {
        return reader::open(std::move(in), photon);
    }
};

static_assert(core_format::reader::SlicedFileReader<ChituReader>);

}  // namespace format_chitu::reader
