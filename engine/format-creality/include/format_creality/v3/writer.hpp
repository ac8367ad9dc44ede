#pragma once
// The CXDLP version 3 writer. `begin` writes the header block, a zeroed table of
// layer areas and the software block; each `push` appends one layer record (area,
// segment count, segments, CRLF); `finish` appends the trailer (the magic again),
// fills the area table with one seek back, and ends the file with the CRC of every
// byte before it, assembled from the CRCs of the header, the table and the running
// CRC of everything after the table, never by reading the file back.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"
#include "core_format/writer.hpp"
#include "core_raster/runs.hpp"
#include "format_creality/crc.hpp"
#include "format_creality/v3/lines.hpp"

namespace format_creality::v3::writer {

using core_format::error::FormatError;

// The most layers the header's u16 count holds.
inline constexpr std::uint32_t MAX_LAYERS = 65535;

// A layer's lit area in thousandths of a square millimetre: pixel width × pixel
// height × lit pixels × 1000 in 32-bit floats, clamped into 0 … 4294836224 (NaN
// gives 0) and truncated.
[[nodiscard]] std::uint32_t layer_area(const core_format::job::PixelSize& pixel_mm, std::uint64_t lit_px);

class CxdlpSink {
public:
    // The encoded layer, or the failure of its encoding, which `push` returns.
    using Encoded = std::expected<lines::EncodedLayer, FormatError>;

    // The line segments of one layer; pure, run on worker threads.
    [[nodiscard]] Encoded encode(const core_raster::runs::LayerRuns& runs) const {
        return lines::EncodedLayer::encode(runs);
    }

    // Appends the next layer's record: `LayerCountMismatch` when all layers are in
    // (before the layer is looked at), then the layer's encoding failure, then
    // `ResolutionMismatch` for a layer not of the panel's size.
    std::expected<void, FormatError> push(Encoded layer);

    // Stores the volume, checks the layer count, writes the trailer, the area table
    // and the CRC, and flushes.
    std::expected<void, FormatError> finish(float volume_mm3) &&;

private:
    friend class CxdlpWriter;
    CxdlpSink(core_format::job::PrintJob job, std::unique_ptr<core_format::ser::WriteSeek> out,
              std::uint64_t table_position, std::uint64_t written, crc::Crc32 header_crc, crc::Crc32 running_crc);

    core_format::job::PrintJob job_;
    core_format::writer::LayerCounter counter_;
    std::vector<std::uint32_t> areas_;
    std::unique_ptr<core_format::ser::WriteSeek> out_;
    std::uint64_t written_ = 0;
    std::uint64_t table_position_ = 0;
    crc::Crc32 header_crc_;
    crc::Crc32 running_crc_;
};

class CxdlpWriter {
public:
    using Sink = CxdlpSink;

    // Validates the job, refuses more than 65535 layers (`Encoding`, "the header")
    // and a printer name without a model code (`Missing`) before writing anything,
    // then writes the header block, the zeroed area table and the software block.
    [[nodiscard]] std::expected<CxdlpSink, FormatError> begin(const core_format::job::PrintJob& job,
                                                              std::unique_ptr<core_format::ser::WriteSeek> out) const;
};

static_assert(core_format::writer::SlicedFileWriter<CxdlpWriter>);
static_assert(core_format::writer::LayerSink<CxdlpSink>);

}  // namespace format_creality::v3::writer
