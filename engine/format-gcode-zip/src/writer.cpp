/*
 * Turns a print job and its encoded layers into the zipped G-code file, writing the archive
 * strictly front to back. `begin` validates, writes the previews and hands the open archive to the
 * sink; each `push` stores an image and extends the command text held in memory; `finish` stores
 * that text and closes the archive. The sink keeps its own copy of the job, because the text is
 * built from it until the very end. A failing step returns its error at once and nothing after it
 * runs.
 */
#include "format_gcode_zip/writer.hpp"

#include "core_base/log.hpp"
#include "core_format/png.hpp"
#include "core_thumbnail/image.hpp"
#include "format_gcode_zip/gcode.hpp"

namespace format_gcode_zip::writer {

using core_thumbnail::image::Rgb;
using core_thumbnail::image::Thumbnail;

namespace {

// The span only borrows the characters, so the text must outlive the call that reads it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One preview: the job's picture fitted on black, or a black picture.
std::expected<void, FormatError> add_preview(core_format::zip::ZipWriter& zip, const PrintJob& job,
                                             std::string_view name, std::uint32_t width, std::uint32_t height) {
    constexpr Rgb black{0, 0, 0};
    const Thumbnail picture =
        job.preview ? job.preview->fitted_to(width, height, black) : Thumbnail::filled(width, height, black);
    auto png = core_format::png::encode_colour(picture);
    if (!png) return std::unexpected(std::move(png).error());
    return writer::entry(zip, name, *png);
}

}  // namespace

std::string layer_image_name(std::uint32_t index) { return std::to_string(std::uint64_t{index} + 1) + ".png"; }

// Never fails itself: an encoding error travels inside the result until `push` reports it.
EncodedLayer EncodedLayer::encode(const core_raster::runs::LayerRuns& runs) {
    return EncodedLayer{core_format::png::encode_grey(runs), runs.width, runs.height};
}

std::expected<void, FormatError> entry(core_format::zip::ZipWriter& zip, std::string_view name,
                                       std::span<const std::uint8_t> bytes) {
    return core_format::zip::entry(zip, name, bytes);
}

FormatError container(const core_format::zip::ZipError& e) { return core_format::zip::container(e); }

// `counter_` is built from the member `job_`, since the parameter has been moved from by then.
// This relies on `job_` being declared before `counter_`.
GcodeZipSink::GcodeZipSink(PrintJob job, core_format::zip::ZipWriter zip)
    : zip_(std::move(zip)), job_(std::move(job)), counter_(job_) {}

std::expected<void, FormatError> GcodeZipSink::push(Encoded layer) {
    // Read before `admit` counts the layer in, so that the first layer gets index 0 and the name
    // "1.png".
    const std::uint32_t index = counter_.pushed();
    if (auto ok = counter_.admit(layer.width, layer.height); !ok) return ok;
    if (!layer.png) return std::unexpected(std::move(layer.png).error());
    if (auto ok = writer::entry(zip_, layer_image_name(index), *layer.png); !ok) return ok;
    // Appended only once the image is stored, so the text never shows an image that the archive
    // lacks.
    gcode_ += gcode::layer_block(job_, index);
    return {};
}

std::expected<void, FormatError> GcodeZipSink::finish(float volume_mm3) && {
    // Must come before `program`, whose header derives volume, weight and price from it.
    job_.volume_mm3 = volume_mm3;
    if (auto ok = counter_.complete(); !ok) return ok;
    const std::string text = gcode::program(job_, gcode_);
    if (auto ok = writer::entry(zip_, gcode::NAME, bytes_of(text)); !ok) return ok;
    if (auto out = core_format::zip::close(zip_); !out) return std::unexpected(std::move(out).error());
    return {};
}

std::expected<GcodeZipSink, FormatError> GcodeZipWriter::begin(
    const PrintJob& job, std::unique_ptr<core_format::ser::WriteSeek> out) const {
    // Comes before the archive exists, so a refused job leaves the stream untouched.
    if (auto ok = core_format::writer::validate(job); !ok) return std::unexpected(ok.error());
    core_format::zip::ZipWriter zip(std::move(out));
    if (auto ok = add_preview(zip, job, PREVIEW_NAME, PREVIEW_WIDTH, PREVIEW_HEIGHT); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = add_preview(zip, job, CROPPED_PREVIEW_NAME, CROPPED_PREVIEW_WIDTH, CROPPED_PREVIEW_HEIGHT); !ok) {
        return std::unexpected(ok.error());
    }
    core_base::log::logger("format_gcode_zip::writer")->debug("gcode zip previews written layers={}", job.layer_count());
    return GcodeZipSink(job, std::move(zip));
}

}  // namespace format_gcode_zip::writer
