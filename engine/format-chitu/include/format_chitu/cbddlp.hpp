#pragma once
// The CBDDLP writer, which also writes PHOTON files (the two differ only in the
// extension and in the label a reader reports).
//
// File layout, in file order:
//   header (112)                              magic 0x12FD0019, version 2, anti-aliasing 8,
//                                             no slicer information; written by `finish`
//   large preview record (400 × 300)          at 112
//   small preview record (200 × 125)
//   print parameters block (60)
//   layer table (8 × 36 per layer)            pass-major: pass k of layer i is entry
//                                             k × layer count + i; zeros until `finish`
//   layer data                                each layer's 8 passes back to back

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"
#include "core_format/writer.hpp"
#include "format_chitu/blocks.hpp"
#include "format_chitu/layer.hpp"
#include "format_chitu/rle1.hpp"

namespace format_chitu::cbddlp {

using core_format::error::FormatError;
using core_format::job::PrintJob;

inline constexpr std::uint32_t VERSION = 2;

class CbddlpSink : public core_format::writer::DefaultEncode<rle1::EncodedPasses> {
public:
    using Encoded = rle1::EncodedPasses;

    // The next layer's passes, appended at the end of the file, one definition per
    // pass. One layer too many is `LayerCountMismatch`, a mask not of the panel's size
    // `ResolutionMismatch` (nothing written for either); a pass that 32-bit offsets
    // cannot address is `error::past_32bit_offsets()`.
    std::expected<void, FormatError> push(Encoded layer);
    // Stores the volume, writes the pass-major layer table, the print parameters and
    // the header in place, and flushes. Too few layers is `LayerCountMismatch`.
    std::expected<void, FormatError> finish(float volume_mm3) &&;

private:
    friend class CbddlpWriter;
    CbddlpSink(PrintJob job, std::unique_ptr<core_format::ser::WriteSeek> out, blocks::Offsets offsets);

    PrintJob job_;
    // In push order: layer 0 passes 0 … 7, layer 1 passes 0 … 7, …
    std::vector<layer::LayerDef> defs_;
    std::unique_ptr<core_format::ser::WriteSeek> out_;
    core_format::ser::Fields fields_;
    blocks::Offsets offsets_;
};

class CbddlpWriter {
public:
    using Sink = CbddlpSink;

    // Checks the job (`core_format::writer::validate`), then writes everything up to
    // and including the zero-filled layer table.
    [[nodiscard]] std::expected<CbddlpSink, FormatError> begin(const PrintJob& job,
                                                               std::unique_ptr<core_format::ser::WriteSeek> out) const;
};

static_assert(core_format::writer::SlicedFileWriter<CbddlpWriter>);
static_assert(core_format::writer::LayerSink<CbddlpSink>);

}  // namespace format_chitu::cbddlp
