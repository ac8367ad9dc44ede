#pragma once
// The zipped G-code writer and its layer sink. The file is a ZIP archive of stored
// entries:
//
//   preview.png            RGB picture, 954 × 850   (written by `begin`)
//   preview_cropping.png   RGB picture, 168 × 150   (written by `begin`)
//   1.png ... N.png        one 8-bit grey PNG per layer (one per `push`)
//   run.gcode              the command text (written by `finish`)
//
// The command blocks of the pushed layers grow in memory until `finish` writes the
// whole text.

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

namespace format_gcode_zip::writer {

using core_format::error::FormatError;
using core_format::job::PrintJob;

// The two preview pictures: their entry names and sizes.
inline constexpr std::string_view PREVIEW_NAME = "preview.png";
inline constexpr std::uint32_t PREVIEW_WIDTH = 954;
inline constexpr std::uint32_t PREVIEW_HEIGHT = 850;
inline constexpr std::string_view CROPPED_PREVIEW_NAME = "preview_cropping.png";
inline constexpr std::uint32_t CROPPED_PREVIEW_WIDTH = 168;
inline constexpr std::uint32_t CROPPED_PREVIEW_HEIGHT = 150;

// The image name of layer `index` (from 0): index + 1 in decimal and ".png".
[[nodiscard]] std::string layer_image_name(std::uint32_t index);

// One layer ready to push: its grey PNG (or the error encoding gave) and its size.
struct EncodedLayer {
    std::expected<std::vector<std::uint8_t>, FormatError> png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // The grey PNG of the runs (`core_format::png::encode_grey`).
    [[nodiscard]] static EncodedLayer encode(const core_raster::runs::LayerRuns& runs);
};

class GcodeZipSink : public core_format::writer::DefaultEncode<EncodedLayer> {
public:
    using Encoded = EncodedLayer;

    GcodeZipSink(PrintJob job, core_format::zip::ZipWriter zip);

    // Adds the next layer's image and appends its command block: `LayerCountMismatch`
    // when all layers are in, `ResolutionMismatch` for a layer not of the panel's
    // size, then the layer's own encoding error, then the archive's errors.
    std::expected<void, FormatError> push(Encoded layer);
    // Stores the volume (the header states it), checks that every layer came in
    // (`LayerCountMismatch`, and nothing more is written), adds "run.gcode", closes
    // the archive and flushes.
    std::expected<void, FormatError> finish(float volume_mm3) &&;

    // Layers pushed so far.
    [[nodiscard]] std::uint32_t pushed() const { return counter_.pushed(); }
    // The command blocks of the layers pushed so far.
    [[nodiscard]] const std::string& gcode() const { return gcode_; }
    [[nodiscard]] const PrintJob& job() const { return job_; }

private:
    core_format::zip::ZipWriter zip_;
    PrintJob job_;
    std::string gcode_;
    core_format::writer::LayerCounter counter_;
};

// Carries no options.
class GcodeZipWriter {
public:
    using Sink = GcodeZipSink;

    // Checks the job (`core_format::writer::validate`) before writing anything, then
    // opens the archive and adds the two previews: the job's picture fitted on black,
    // or all black without one.
    [[nodiscard]] std::expected<GcodeZipSink, FormatError> begin(
        const PrintJob& job, std::unique_ptr<core_format::ser::WriteSeek> out) const;
};

static_assert(core_format::writer::SlicedFileWriter<GcodeZipWriter>);
static_assert(core_format::writer::LayerSink<GcodeZipSink>);

// Adds one whole stored entry (finishing the open one first); the errors of
// `container`, and `Io` for a failing write.
std::expected<void, FormatError> entry(core_format::zip::ZipWriter& zip, std::string_view name,
                                       std::span<const std::uint8_t> bytes);

// The error to report for an error of the ZIP writer: the stream's failure is `Io`;
// passing the 4 GiB that the archive's 32-bit offsets address is
// `core_format::error::past_32bit_offsets()`; anything else is `Encoding` with what
// "the archive" and the writer's text.
[[nodiscard]] FormatError container(const core_format::zip::ZipError& e);

}  // namespace format_gcode_zip::writer
