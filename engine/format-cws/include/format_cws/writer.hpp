#pragma once
// The CWS writer and its layer sink. A CWS file is a ZIP archive of stored entries:
//
//   slice.conf          the settings text (written by `begin`)
//   quorvel0000.png ... one 8-bit grey PNG per layer (one per `push`)
//   quorvel.gcode       the G-code program (written by `finish`)
//
// The G-code of the pushed layers grows in memory until `finish` writes it whole.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"
#include "core_format/writer.hpp"
#include "core_format/zip.hpp"
#include "core_raster/runs.hpp"

namespace format_cws::writer {

using core_format::error::FormatError;
using core_format::job::PrintJob;

// The stem of the layer images and the G-code entry.
inline constexpr std::string_view STEM = "quorvel";

// The image name of layer `index` in a file of `layer_count` layers: the stem, the
// index zero-padded to max(4, digits of layer_count − 1), ".png".
[[nodiscard]] std::string layer_image_name(std::uint32_t index, std::uint32_t layer_count);

// One layer ready to push: its grey PNG (or the error encoding gave) and its size.
struct EncodedLayer {
    std::expected<std::vector<std::uint8_t>, FormatError> png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // The grey PNG of the runs (`core_format::png::encode_grey`).
    [[nodiscard]] static EncodedLayer encode(const core_raster::runs::LayerRuns& runs);
};

class CwsSink : public core_format::writer::DefaultEncode<EncodedLayer> {
public:
    using Encoded = EncodedLayer;

    CwsSink(PrintJob job, core_format::zip::ZipWriter zip);

    // Adds the next layer's image and appends its G-code block: `LayerCountMismatch`
    // when all layers are in, `ResolutionMismatch` for a layer not of the panel's
    // size, then the layer's own encoding error, then the archive's errors.
    std::expected<void, FormatError> push(Encoded layer);
    // Stores the volume (a CWS file states none), checks that every layer came in
    // (`LayerCountMismatch`), adds the G-code, closes the archive and flushes.
    std::expected<void, FormatError> finish(float volume_mm3) &&;

    // Layers pushed so far.
    [[nodiscard]] std::uint32_t written() const { return counter_.pushed(); }
    // The G-code blocks of the layers pushed so far.
    [[nodiscard]] const std::string& gcode() const { return gcode_; }
    [[nodiscard]] const PrintJob& job() const { return job_; }

private:
    core_format::zip::ZipWriter zip_;
    PrintJob job_;
    std::string gcode_;
    core_format::writer::LayerCounter counter_;
};

// Carries no options.
class CwsWriter {
public:
    using Sink = CwsSink;

    // Checks the job (`core_format::writer::validate`) before writing anything, then
    // opens the archive and adds "slice.conf".
    [[nodiscard]] std::expected<CwsSink, FormatError> begin(const PrintJob& job,
                                                            std::unique_ptr<core_format::ser::WriteSeek> out) const;
};

static_assert(core_format::writer::SlicedFileWriter<CwsWriter>);
static_assert(core_format::writer::LayerSink<CwsSink>);

// Adds one whole stored entry (finishing the open one first); the errors of
// `container`, and `Io` for a failing write.
std::expected<void, FormatError> entry(core_format::zip::ZipWriter& zip, std::string_view name,
                                       std::span<const std::uint8_t> bytes);

// The error to report for an error of the ZIP writer: the stream's failure is `Io`;
// passing the 4 GiB that the archive's 32-bit offsets address is
// `core_format::error::past_32bit_offsets()`; anything else is `Encoding` with what
// "the archive" and the writer's text.
[[nodiscard]] FormatError container(const core_format::zip::ZipError& e);

}  // namespace format_cws::writer
