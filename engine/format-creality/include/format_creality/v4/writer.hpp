#pragma once
// The CXDLP version 4 writer. `begin` writes the body (previews and parameter
// blocks) at offset H = 100 + the model code's length and a zeroed layer table;
// each `push` appends one layer record (44-byte motion block and RLE7 data);
// `finish` rewrites the body with the final volume, fills the table, writes the
// header at offset 0 and appends the CRC of every byte before it, assembled from the
// CRCs of the parts. The file must start at position 0 of the output.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/rle7.hpp"
#include "core_format/ser.hpp"
#include "core_format/writer.hpp"
#include "core_raster/runs.hpp"
#include "format_creality/crc.hpp"
#include "format_creality/v4/blocks.hpp"

namespace format_creality::v4::writer {

using core_format::error::FormatError;

// The largest panel side the header's u16 fields hold.
inline constexpr std::uint32_t MAX_PANEL_SIDE = 65535;

// One encoded layer: its RLE7 data and its lit pixel count (the lengths of its runs
// of non-zero grey, added up).
struct EncodedLayer {
    core_format::rle7::Rle7Layer rle;
    std::uint64_t lit_px = 0;

    [[nodiscard]] static EncodedLayer encode(const core_raster::runs::LayerRuns& runs);

    friend bool operator==(const EncodedLayer&, const EncodedLayer&) = default;
};

// A layer's lit area in thousandths of a square millimetre: lit pixels × (pixel
// width × pixel height, in 32-bit floats) × 1000 in 64-bit floats, clamped into
// 0 … 4294967295 (NaN gives 0) and truncated.
[[nodiscard]] std::uint32_t layer_area(const core_format::job::PixelSize& pixel_mm, std::uint64_t lit_px);

// The CRC state of the three slices joined, each taken separately and combined.
[[nodiscard]] crc::Crc32 sum(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                             std::span<const std::uint8_t> c);

class CxdlpV4Sink : public core_format::writer::DefaultEncode<EncodedLayer> {
public:
    using Encoded = EncodedLayer;

    // Appends the next layer's record: `LayerCountMismatch` when all layers are in,
    // `ResolutionMismatch` for a layer not of the panel's size; a record whose offset
    // or length would not fit its u32 field fails with
    // `core_format::error::past_32bit_offsets()` before anything is written.
    std::expected<void, FormatError> push(EncodedLayer layer);

    // Stores the volume, checks the layer count, rewrites the body, writes the table,
    // the header and the CRC, and flushes.
    std::expected<void, FormatError> finish(float volume_mm3) &&;

private:
    friend class CxdlpV4Writer;
    CxdlpV4Sink(core_format::job::PrintJob job, std::string model, std::unique_ptr<core_format::ser::WriteSeek> out,
                std::uint64_t header_size, std::uint64_t written, blocks::BodyOffsets offsets);

    core_format::job::PrintJob job_;
    std::string model_;
    core_format::writer::LayerCounter counter_;
    std::vector<blocks::LayerRow> rows_;
    std::unique_ptr<core_format::ser::WriteSeek> out_;
    std::uint64_t written_ = 0;
    std::uint64_t header_size_ = 0;
    crc::Crc32 records_crc_;
    blocks::BodyOffsets offsets_;
};

class CxdlpV4Writer {
public:
    using Sink = CxdlpV4Sink;

    // Validates the job, refuses a panel side of 65536 or more (`Encoding`, "the
    // header") and a printer name without a model code (`Missing`) before writing
    // anything, then writes the body at H and the zeroed layer table.
    [[nodiscard]] std::expected<CxdlpV4Sink, FormatError> begin(const core_format::job::PrintJob& job,
                                                                std::unique_ptr<core_format::ser::WriteSeek> out) const;
};

static_assert(core_format::writer::SlicedFileWriter<CxdlpV4Writer>);
static_assert(core_format::writer::LayerSink<CxdlpV4Sink>);

}  // namespace format_creality::v4::writer
