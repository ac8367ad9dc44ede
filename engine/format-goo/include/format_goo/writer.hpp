#pragma once
// The GOO writer and its layer sink. `begin` writes the header; each `push` appends
// one layer record:
//
//   0   layer definition (66 bytes): pause flag and z, z, exposure, waits, motion,
//       light power, 0D 0A
//   66  u32 data size D + 2, then the marker 0x55
//   71  D bytes of layer data, the checksum, 0D 0A
//
// and `finish` writes the 11 closing bytes, then the header again with the volume,
// weight and cost.

#include <cstdint>
#include <expected>
#include <memory>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"
#include "core_format/writer.hpp"
#include "format_goo/rle.hpp"

namespace format_goo::writer {

using core_format::error::FormatError;
using core_format::job::PrintJob;

class GooSink : public core_format::writer::DefaultEncode<rle::EncodedLayer> {
public:
    using Encoded = rle::EncodedLayer;

    GooSink(PrintJob job, std::unique_ptr<core_format::ser::WriteSeek> out);

    // Appends the next layer's record: `LayerCountMismatch` when all layers are in,
    // `ResolutionMismatch` when the layer is not of the panel's size.
    std::expected<void, FormatError> push(Encoded layer);
    // Writes the closing bytes, stores the volume, rewrites the header and flushes;
    // `LayerCountMismatch` first when fewer layers than the job's came in.
    std::expected<void, FormatError> finish(float volume_mm3) &&;

    // Layers pushed so far.
    [[nodiscard]] std::uint32_t pushed() const { return counter_.pushed(); }

private:
    PrintJob job_;
    std::unique_ptr<core_format::ser::WriteSeek> out_;
    core_format::writer::LayerCounter counter_;
};

// Carries no settings.
class GooWriter {
public:
    using Sink = GooSink;

    // Checks the job (`core_format::writer::validate`), refuses a panel side past the
    // header's u16 fields (`Encoding`, "the header") before writing anything, then
    // writes the header at 0.
    [[nodiscard]] std::expected<GooSink, FormatError> begin(const PrintJob& job,
                                                            std::unique_ptr<core_format::ser::WriteSeek> out) const;
};

static_assert(core_format::writer::SlicedFileWriter<GooWriter>);
static_assert(core_format::writer::LayerSink<GooSink>);

// The size field of a layer record for D bytes of layer data: D + 2, or
// `core_format::error::past_32bit_offsets()` when that does not fit its u32.
[[nodiscard]] std::expected<std::uint32_t, FormatError> size_field(std::uint64_t data_length);

}  // namespace format_goo::writer
