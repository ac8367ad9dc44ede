/*
 * Writes a print job as an SL1 archive. Sl1Writer::begin checks the job, stores the preview images
 * and hands the open ZIP to an Sl1Sink; push then adds one PNG per layer, and finish writes the
 * two settings texts and closes the archive. The settings come last because the resin volume is
 * known only at finish. Encoding a layer touches no sink state, but the order of the pushes sets
 * the layer numbers.
 */
#include "format_sl1/writer.hpp"

#include <cmath>
#include <utility>

#include "core_base/log.hpp"
#include "core_format/png.hpp"
#include "core_thumbnail/image.hpp"
#include "format_sl1/config.hpp"

namespace format_sl1::writer {

using core_thumbnail::image::Rgb;
using core_thumbnail::image::Thumbnail;

namespace {

constexpr Rgb BLACK{0, 0, 0};
// The least number of digits of a layer image's number.
constexpr std::size_t LAYER_DIGITS = 5;
// Steps closer than this to the first one count as equal.
constexpr float STEP_TOLERANCE_MM = 1e-4F;

// A view, not a copy: the text must outlive it, which is why finish holds both settings texts in
// named locals.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// A failed encoding is kept in the result rather than reported here; push returns it.
EncodedLayer EncodedLayer::encode(const core_raster::runs::LayerRuns& layer) {
    return EncodedLayer{core_format::png::encode_grey(layer), layer.width, layer.height};
}

// Pads to five digits: "part" and 7 give "part00007.png". A longer number is written in full.
std::string layer_name(std::string_view job_dir, std::uint32_t index) {
    const std::string number = std::to_string(index);
    std::string name(job_dir);
    if (number.size() < LAYER_DIGITS) name.append(LAYER_DIGITS - number.size(), '0');
    name += number;
    name += ".png";
    return name;
}

std::string thumbnail_name(std::uint32_t width, std::uint32_t height) {
    return "thumbnail/thumbnail" + std::to_string(width) + "x" + std::to_string(height) + ".png";
}

std::expected<void, FormatError> entry(core_format::zip::ZipWriter& zip, std::string_view name,
                                       std::span<const std::uint8_t> bytes) {
    return core_format::zip::entry(zip, name, bytes);
}

FormatError container(const core_format::zip::ZipError& e) { return core_format::zip::container(e); }

// Compares with the first step rather than the previous one, so that small differences cannot add
// up unnoticed. Heights 0, 0.05, 0.1, 0.2 fail at the last step, 0.1 against 0.05. Fewer than two
// heights have no step and pass.
bool even_steps(const PrintJob& job) {
    const auto& h = job.heights_mm;
    if (h.size() < 2) return true;
    const float first = h[1] - h[0];
    for (std::size_t i = 2; i < h.size(); ++i) {
        const float step = h[i] - h[i - 1];
        // Written so that a NaN on either side fails.
        if (!(std::fabs(step - first) < STEP_TOLERANCE_MM)) return false;
    }
    return true;
}

// The counter is built from the member job_, as the parameter has been moved from by then; job_
// must therefore be declared before counter_.
Sl1Sink::Sl1Sink(PrintJob job, core_format::zip::ZipWriter zip, std::string job_dir, bool sl1s)
    : job_(std::move(job)), zip_(std::move(zip)), job_dir_(std::move(job_dir)), sl1s_(sl1s), counter_(job_) {}

std::expected<void, FormatError> Sl1Sink::push(Encoded layer) {
    // Admit on a copy, so that a layer refused later (its encoding error, a failing
    // stream) is not counted.
    core_format::writer::LayerCounter next = counter_;
    if (auto ok = next.admit(layer.width, layer.height); !ok) return ok;
    if (!layer.png) return std::unexpected(std::move(layer.png).error());
    // The count before this layer is its number, so the first one gets 00000.
    if (auto ok = writer::entry(zip_, layer_name(job_dir_, counter_.pushed()), *layer.png); !ok) return ok;
    counter_ = next;
    return {};
}

std::expected<void, FormatError> Sl1Sink::finish(float volume_mm3) && {
    // Set before the settings texts are built from job_.
    job_.volume_mm3 = volume_mm3;
    // Checked before the settings are written, so an incomplete stack ends here with the archive
    // unclosed.
    if (auto ok = counter_.complete(); !ok) return ok;
    const std::string config = config::config_ini(job_, job_dir_, sl1s_);
    if (auto ok = writer::entry(zip_, "config.ini", bytes_of(config)); !ok) return ok;
    const std::string prusaslicer = config::prusaslicer_ini(job_, sl1s_);
    if (auto ok = writer::entry(zip_, "prusaslicer.ini", bytes_of(prusaslicer)); !ok) return ok;
    auto out = core_format::zip::close(zip_);
    if (!out) return std::unexpected(std::move(out).error());
    return {};
}

std::expected<Sl1Sink, FormatError> Sl1Writer::begin(const PrintJob& job,
                                                     std::unique_ptr<core_format::ser::WriteSeek> out) const {
    // All three checks run before the ZIP writer takes the stream, so a refused job writes
    // nothing. The settings hold one exposure and one layer height for the whole stack, hence the
    // refusal of bands and uneven steps.
    if (auto ok = core_format::writer::validate(job); !ok) return std::unexpected(std::move(ok).error());
    if (!job.bands.empty()) return std::unexpected(FormatError::FixedForWholeStack{FORMAT, "exposure"});
    if (!even_steps(job)) return std::unexpected(FormatError::FixedForWholeStack{FORMAT, "layer height"});

    core_format::zip::ZipWriter zip(std::move(out));
    for (const config::PreviewSize& size : config::PREVIEWS) {
        // A job without a preview still gets both the entry and its size, filled with black.
        const Thumbnail picture = job.preview ? job.preview->fitted_to(size.width, size.height, BLACK)
                                              : Thumbnail::filled(size.width, size.height, BLACK);
        auto png = core_format::png::encode_colour(picture);
        if (!png) return std::unexpected(std::move(png).error());
        if (auto ok = writer::entry(zip, thumbnail_name(size.width, size.height), *png); !ok) {
            return std::unexpected(std::move(ok).error());
        }
    }

    std::string dir = name::safe_component(job_dir);
    // Logged before dir is moved into the sink.
    core_base::log::logger("format_sl1::writer")
        ->debug("sl1 previews written layers={} job_dir={}", job.layer_count(), dir);
    return Sl1Sink(job, std::move(zip), std::move(dir), sl1s);
}

}  // namespace format_sl1::writer
