#pragma once
// The SVGX writer and its layer sink. `begin` writes a zero header, the two BMP
// previews and the document head; each `push` appends one layer group; `finish`
// closes the document, overwrites the volume field in the head and writes the
// header. The file names no program.

#include <cstdint>
#include <expected>
#include <memory>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"
#include "core_format/writer.hpp"
#include "core_raster/runs.hpp"
#include "format_svgx/trace.hpp"

namespace format_svgx::writer {

using core_format::error::FormatError;
using core_format::job::PrintJob;

class SvgxSink {
public:
    // A layer's outlines in pixel corners.
    using Encoded = trace::Outlines;

    // The outlines of a layer's lit pixels (`trace::trace`); reads nothing of the sink.
    [[nodiscard]] Encoded encode(const core_raster::runs::LayerRuns& runs) const;

    // Appends the next layer's group: `LayerCountMismatch` when all layers are in,
    // `ResolutionMismatch` when the layer is not of the panel's size, `Io` when the
    // stream fails (the layer is then not counted).
    std::expected<void, FormatError> push(Encoded layer);
    // Stores the volume, checks the layer count (`LayerCountMismatch`), ends the
    // document, writes the volume field and the header, and flushes.
    std::expected<void, FormatError> finish(float volume_mm3) &&;

    // Layers pushed so far.
    [[nodiscard]] std::uint32_t pushed() const { return layers_; }
    // Bytes of the file so far.
    [[nodiscard]] std::uint64_t bytes_written() const { return written_; }

private:
    friend class SvgxWriter;
    SvgxSink(PrintJob job, std::unique_ptr<core_format::ser::WriteSeek> out)
        : job_(std::move(job)), out_(std::move(out)) {}

    PrintJob job_;
    std::unique_ptr<core_format::ser::WriteSeek> out_;
    std::uint64_t written_ = 0;
    std::uint32_t small_preview_at_ = 0;
    std::uint32_t large_preview_at_ = 0;
    // The file position of the volume field's first character.
    std::uint64_t volume_at_ = 0;
    std::uint32_t document_at_ = 0;
    std::uint32_t layers_ = 0;
};

// Carries no settings.
class SvgxWriter {
public:
    using Sink = SvgxSink;

    // Checks the job (`core_format::writer::validate`), then that the display has a
    // size in millimetres (`Missing`, "the panel size in millimetres"), before writing
    // anything; then writes 28 zero bytes, the previews and the head. A part that
    // would start past 4 GiB fails with `core_format::error::past_32bit_offsets()`.
    [[nodiscard]] std::expected<SvgxSink, FormatError> begin(const PrintJob& job,
                                                             std::unique_ptr<core_format::ser::WriteSeek> out) const;
};

static_assert(core_format::writer::SlicedFileWriter<SvgxWriter>);
static_assert(core_format::writer::LayerSink<SvgxSink>);

}  // namespace format_svgx::writer
