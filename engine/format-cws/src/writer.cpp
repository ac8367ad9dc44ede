/*
 * Streams a print job into a CWS zip archive: the settings text first, then one PNG per layer, and
 * the G-code last. The writer's begin validates the job, writes the settings and hands the open
 * archive to a sink. Each push stores one image and appends that layer's G-code block to a string,
 * which finish wraps into the whole program before closing the archive. Layers must be pushed in
 * print order, because their index comes from the sink's counter and not from the caller.
 */
#include "format_cws/writer.hpp"

#include <algorithm>

#include "core_base/log.hpp"
#include "core_format/png.hpp"
#include "format_cws/conf.hpp"
#include "format_cws/gcode.hpp"

namespace format_cws::writer {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string layer_image_name(std::uint32_t index, std::uint32_t layer_count) {
    // The width follows the highest index, not the count: 10000 layers end at 9999 and keep four
    // digits, 10001 layers need five.
    const std::string last = std::to_string(layer_count == 0 ? 0 : layer_count - 1);
    const std::size_t width = std::max<std::size_t>(4, last.size());
    const std::string digits = std::to_string(index);
    std::string out(STEM);
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out += digits;
    out += ".png";
    return out;
}

EncodedLayer EncodedLayer::encode(const core_raster::runs::LayerRuns& runs) {
    return EncodedLayer{core_format::png::encode_grey(runs), runs.width, runs.height};
}

std::expected<void, FormatError> entry(core_format::zip::ZipWriter& zip, std::string_view name,
                                       std::span<const std::uint8_t> bytes) {
    return core_format::zip::entry(zip, name, bytes);
}

FormatError container(const core_format::zip::ZipError& e) { return core_format::zip::container(e); }

CwsSink::CwsSink(PrintJob job, core_format::zip::ZipWriter zip)
    : zip_(std::move(zip)), job_(std::move(job)), counter_(job_) {}

std::expected<void, FormatError> CwsSink::push(Encoded layer) {
    const std::uint32_t index = counter_.pushed();
    if (auto ok = counter_.admit(layer.width, layer.height); !ok) return ok;
    // A failed encode travels inside the layer and only surfaces here.
    if (!layer.png) return std::unexpected(std::move(layer.png).error());
    if (auto ok = writer::entry(zip_, layer_image_name(index, counter_.expected()), *layer.png); !ok) return ok;
    // Appended only once the image is stored, so a failed push leaves no block without its image.
    gcode_ += gcode::layer_block(job_, index);
    return {};
}

std::expected<void, FormatError> CwsSink::finish(float volume_mm3) && {
    // Set before the program is built, which reads the job.
    job_.volume_mm3 = volume_mm3;
    if (auto ok = counter_.complete(); !ok) return ok;
    const std::string text = gcode::program(job_, gcode_);
    if (auto ok = writer::entry(zip_, gcode::NAME, bytes_of(text)); !ok) return ok;
    if (auto out = core_format::zip::close(zip_); !out) return std::unexpected(std::move(out).error());
    return {};
}

std::expected<CwsSink, FormatError> CwsWriter::begin(const PrintJob& job,
                                                     std::unique_ptr<core_format::ser::WriteSeek> out) const {
    if (auto ok = core_format::writer::validate(job); !ok) return std::unexpected(ok.error());
    core_format::zip::ZipWriter zip(std::move(out));
    const std::string settings = conf::settings_text(job);
    if (auto ok = writer::entry(zip, conf::NAME, bytes_of(settings)); !ok) return std::unexpected(ok.error());
    core_base::log::logger("format_cws::writer")->debug("cws settings written layers={}", job.layer_count());
    return CwsSink(job, std::move(zip));
}

}  // namespace format_cws::writer
