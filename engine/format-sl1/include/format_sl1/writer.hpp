#pragma once
// The SL1 and SL1S writer and its layer sink. The file is a ZIP archive of stored
// entries, in this order:
//
//   thumbnail/thumbnail400x400.png    colour preview            begin
//   thumbnail/thumbnail800x480.png    colour preview            begin
//   {job_dir}00000.png, 00001, ...    one grey image per layer  push
//   config.ini                        the print job             finish
//   prusaslicer.ini                   printer and material      finish
//
// SL1S differs from SL1 only in the printer model the two settings texts state.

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
#include "format_sl1/name.hpp"

namespace format_sl1::writer {

using core_format::error::FormatError;
using core_format::job::PrintJob;

// The format name the whole-stack errors carry (for SL1S files too).
inline constexpr std::string_view FORMAT = "sl1";

// One layer ready for the archive: the grey PNG image, or the error its encoding
// gave, with the layer's size.
struct EncodedLayer {
    std::expected<std::vector<std::uint8_t>, FormatError> png{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // `core_format::png::encode_grey` of the runs; never fails itself.
    [[nodiscard]] static EncodedLayer encode(const core_raster::runs::LayerRuns& layer);
};

// "{job_dir}{index}.png" with the index zero-padded to at least five digits:
// part00000.png, part100000.png. `job_dir` is taken as it is.
[[nodiscard]] std::string layer_name(std::string_view job_dir, std::uint32_t index);

// "thumbnail/thumbnail{width}x{height}.png".
[[nodiscard]] std::string thumbnail_name(std::uint32_t width, std::uint32_t height);

// Adds one whole entry to the archive (`core_format::zip::entry`).
std::expected<void, FormatError> entry(core_format::zip::ZipWriter& zip, std::string_view name,
                                       std::span<const std::uint8_t> bytes);

// The error to report for an error of the ZIP writer (`core_format::zip::container`):
// `Io` for a stream failure, the 4 GiB error for an archive past its 32-bit offsets,
// else `Encoding` ("the archive", the writer's message).
[[nodiscard]] FormatError container(const core_format::zip::ZipError& e);

class Sl1Sink : public core_format::writer::DefaultEncode<EncodedLayer> {
public:
    using Encoded = EncodedLayer;

    // Takes an archive already holding the previews; `job_dir` is the safe name.
    Sl1Sink(PrintJob job, core_format::zip::ZipWriter zip, std::string job_dir, bool sl1s);

    // Adds the next layer's image: `LayerCountMismatch` when all layers are in,
    // `ResolutionMismatch` when the layer is not of the panel's size, then the
    // layer's own encoding error. A failed push does not count the layer.
    std::expected<void, FormatError> push(Encoded layer);
    // Stores the volume, checks that every layer came in (`LayerCountMismatch`),
    // adds config.ini and prusaslicer.ini, closes the archive and flushes.
    std::expected<void, FormatError> finish(float volume_mm3) &&;

    // Layers written so far.
    [[nodiscard]] std::uint32_t written() const { return counter_.pushed(); }
    [[nodiscard]] const std::string& job_dir() const { return job_dir_; }

private:
    PrintJob job_;
    core_format::zip::ZipWriter zip_;
    std::string job_dir_;
    bool sl1s_ = false;
    core_format::writer::LayerCounter counter_;
};

// The writer value: the job name and the kind, both chosen with the output file.
struct Sl1Writer {
    using Sink = Sl1Sink;

    // The stem of every layer image's name and the "jobDir" value; reduced to a safe
    // name component (`name::safe_component`) before use.
    std::string job_dir{name::DEFAULT_JOB_DIR};
    // Write the printer model as SL1S rather than SL1.
    bool sl1s = false;

    // Checks the job (`core_format::writer::validate`), refuses exposure bands and
    // uneven layer heights (`FixedForWholeStack`, "sl1", "exposure" or "layer
    // height") before writing anything, then writes both previews: the job's picture
    // fitted on black, or all black without one.
    [[nodiscard]] std::expected<Sl1Sink, FormatError> begin(const PrintJob& job,
                                                            std::unique_ptr<core_format::ser::WriteSeek> out) const;
};

static_assert(core_format::writer::SlicedFileWriter<Sl1Writer>);
static_assert(core_format::writer::LayerSink<Sl1Sink>);

// Whether every layer step lies within 1e-4 mm of the first (a NaN step does not);
// true with fewer than three boundaries.
[[nodiscard]] bool even_steps(const PrintJob& job);

}  // namespace format_sl1::writer
