/*
 * Turns an opened sliced file into another kind without slicing again: a print job is built from
 * the file's header and a target printer and resin, then the stored layers are decoded, re-encoded
 * and pushed through the new kind's sink. `job_of` refuses files whose panel or layer steps do not
 * fit. `Destination::write` picks the writer and drives `Layers::read` group by group, with only
 * the encoding on the worker pool. The volume builds up inside `Layers` while the layers are read,
 * so it is complete only after the last group and goes to `finish`.
 */
#include "core_pipeline/convert.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core_base/pool.hpp"
#include "core_format/exposure.hpp"
#include "core_pipeline/output.hpp"
#include "writers.hpp"

namespace core_pipeline::convert {

using core_format::error::FormatError;
using core_format::exposure::ExposureRange;
using core_format::exposure::round3;
using core_format::job::PrintJob;
using core_raster::runs::LayerRuns;

namespace {

// Exposures closer than this are one exposure.
constexpr float SAME_EXPOSURE_S = 0.0001F;

// Whether a stated size lies further than 1 % from the printer's (a NaN does).
bool size_differs(float file_mm, float printer_mm) {
    const double allowed = PANEL_SIZE_TOLERANCE * std::fabs(static_cast<double>(printer_mm));
    // The negated `<=` makes a NaN on either side count as different. At 1 %, a 200 mm side
    // accepts 198 to 202 mm.
    return !(std::fabs(static_cast<double>(file_mm) - static_cast<double>(printer_mm)) <= allowed);
}

// Bands for the runs of equal exposure among the normal layers (from `first_normal`)
// whose exposure is not the header's: each from its first layer's rounded top to the
// rounded top of the layer after it (1 mm above the last top for the last run).
std::vector<ExposureRange> bands_of(const core_format::reader::SlicedFile& header, std::uint32_t first_normal) {
    std::vector<ExposureRange> bands;
    const auto& layers = header.layers;
    std::size_t i = first_normal;
    // A `first_normal` at or past the layer count gives no bands.
    while (i < layers.size()) {
        std::size_t end = i + 1;
        while (end < layers.size() && layers[end].exposure_s == layers[i].exposure_s) ++end;
        const float exposure = layers[i].exposure_s;
        // Neighbours are grouped by exact equality, but a run is dropped when it is merely close
        // to the header's exposure.
        if (!(std::fabs(exposure - header.exposure_s) < SAME_EXPOSURE_S)) {
            const float from = round3(layers[i].z_mm);
            // With tops 0.30, 0.35, 0.40 in the run and 0.45 after it, the band goes from 0.30 to
            // 0.45. A last run ending at 10.0 goes to 11.0.
            const float to = end < layers.size() ? round3(layers[end].z_mm) : round3(layers[end - 1].z_mm) + 1.0F;
            bands.push_back(ExposureRange{.from_mm = from, .to_mm = to, .exposure_s = exposure});
        }
        i = end;
    }
    return bands;
}

// Writes the whole file through `writer`'s sink.
template <core_format::writer::SlicedFileWriter W>
std::expected<std::optional<Written>, PipelineError> write_through(const W& writer, const PrintJob& job,
                                                                   core_base::stream::WriteSeek& out, Layers& layers,
                                                                   write::Observer& observer) {
    using Sink = typename W::Sink;
    using Encoded = typename Sink::Encoded;
    static_assert(core_format::writer::LayerSink<Sink>);

    // The sink owns only the borrowed wrapper, so `out` stays with the caller and must outlive the
    // sink.
    auto sink = writer.begin(job, std::make_unique<output::BorrowedStream>(out));
    if (!sink) return std::unexpected(PipelineError::Write{std::move(sink.error())});

    const std::uint32_t total = job.layer_count();
    // At least 1, since a group of 0 would never advance the loop below.
    const auto group = static_cast<std::uint32_t>(std::max(core_base::pool::threads(), 1));
    std::vector<LayerRuns> decoded;
    std::vector<std::optional<Encoded>> encoded;
    // Stepping by what is left keeps `from` from overflowing. A total of 10 in groups of 4 gives
    // [0, 4), [4, 8), [8, 10).
    for (std::uint32_t from = 0; from < total; from += std::min(group, total - from)) {
        if (observer.cancelled()) return std::nullopt;
        const std::uint32_t to = from + std::min(group, total - from);

        decoded.clear();
        // Decoding stays on this thread because each read changes the state of `layers`, namely
        // its volume sum.
        for (std::uint32_t i = from; i < to; ++i) {
            auto runs = layers.read(i);
            if (!runs) return std::unexpected(PipelineError::Decode{i, std::move(runs.error())});
            decoded.push_back(std::move(*runs));
        }

        encoded.clear();
        encoded.resize(decoded.size());
        const Sink& encoder = *sink;
        // Each task fills its own slot and uses the sink only through a const reference, so no
        // lock is needed; pushing waits until all have ended.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, decoded.size(), 1),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t k = r.begin(); k != r.end(); ++k) {
                                  encoded[k].emplace(encoder.encode(decoded[k]));
                              }
                          });

        for (auto& layer : encoded) {
            if (auto pushed = sink->push(std::move(*layer)); !pushed) {
                return std::unexpected(PipelineError::Write{std::move(pushed.error())});
            }
            // Frees the encoded layer at once instead of holding the whole group until the next
            // one.
            layer.reset();
        }
        observer.layers(to, total);
    }

    const double volume = layers.volume_mm3();
    if (auto finished = std::move(*sink).finish(static_cast<float>(volume)); !finished) {
        return std::unexpected(PipelineError::Write{std::move(finished.error())});
    }
    return Written{.layers = total, .volume_mm3 = volume};
}

}  // namespace

std::expected<PrintJob, PipelineError> job_of(const core_format::reader::SlicedFile& header, const Target& target) {
    const auto& display = target.printer.display;
    // Pixel counts must match exactly, because the runs are carried over without resampling.
    if (header.width_px != display.width_px || header.height_px != display.height_px) {
        return std::unexpected(PipelineError::PanelMismatch{{header.width_px, header.height_px},
                                                            {display.width_px, display.height_px}});
    }
    if (header.display_mm &&
        (size_differs(header.display_mm->width, display.width_mm) ||
         size_differs(header.display_mm->height, display.height_mm))) {
        return std::unexpected(PipelineError::PanelSizeMismatch{{header.display_mm->width, header.display_mm->height},
                                                                {display.width_mm, display.height_mm}});
    }

    const auto& layers = header.layers;
    if (layers.size() >= 3) {
        // The first layer's own thickness is not compared, so tops 0.20, 0.25, 0.30 pass with a
        // step of 0.05.
        const float first = layers[1].z_mm - layers[0].z_mm;
        for (std::size_t i = 2; i < layers.size(); ++i) {
            const float step = layers[i].z_mm - layers[i - 1].z_mm;
            // Comparing with the first step, not the previous one, stops small changes from adding
            // up unnoticed; a NaN step is refused.
            if (!(std::fabs(step - first) < STEP_TOLERANCE_MM)) {
                return std::unexpected(PipelineError::VaryingHeights{});
            }
        }
    }

    PrintJob job;
    job.printer = target.printer;
    job.material = target.resin;
    if (!layers.empty()) {
        // One entry more than there are layers: layer i lies between entries i and i + 1, the
        // plate being 0.
        job.heights_mm.reserve(layers.size() + 1);
        job.heights_mm.push_back(0.0F);
        for (const auto& layer : layers) job.heights_mm.push_back(layer.z_mm);
        job.top_mm = job.heights_mm.back();
    }

    auto& resin = job.material;
    // The file's own exposures replace those of the target resin.
    resin.exposure_s = header.exposure_s;
    resin.bottom_exposure_s = header.bottom_exposure_s;
    resin.bottom_layers = header.bottom_layers;
    resin.transition_layers = 0;
    if (!layers.empty()) {
        // The second step is preferred, so a thicker first layer does not set the layer height; a
        // lone layer uses its own top.
        const float step = layers.size() >= 2 ? layers[1].z_mm - layers[0].z_mm : layers[0].z_mm;
        resin.layer_height_mm = round3(step);
    }
    if (target.printer.firmware.per_layer_settings) {
        job.bands = bands_of(header, header.bottom_layers);
    }

    job.pixel_mm = {display.width_mm / static_cast<float>(display.width_px),
                    display.height_mm / static_cast<float>(display.height_px)};
    job.panel_px = {display.width_px, display.height_px};
    job.grey_floor = display.grey_floor;
    job.grey_levels = 0;
    job.blur_px = 0;
    job.mirror_x = false;
    job.mirror_y = false;
    job.binary = header.grey_steps <= 2;
    job.created_s = target.created_s;
    // Only a provisional figure, 0 when the header has none; the sink's `finish` receives the
    // volume measured from the pixels.
    job.volume_mm3 = header.volume_mm3.value_or(0.0F);
    return job;
}

Layers::Layers(core_format::reader::OpenFile& file, std::vector<float> heights_mm, double pixel_area_mm2)
    : file_(&file), heights_mm_(std::move(heights_mm)), pixel_area_mm2_(pixel_area_mm2) {}

std::uint32_t Layers::count() const {
    // The leading 0 is no layer, and the empty check keeps the subtraction from wrapping.
    return heights_mm_.empty() ? 0 : static_cast<std::uint32_t>(heights_mm_.size() - 1);
}

// Fits the decoded runs to the panel and adds the layer's volume to the running sum, so reading a
// layer twice would count it twice.
std::expected<LayerRuns, FormatError> Layers::read(std::uint32_t index) {
    auto decoded = file_->layer(index);
    if (!decoded) return std::unexpected(std::move(decoded.error()));

    const std::uint32_t pixels = core_raster::runs::panel_pixels(decoded->width, decoded->height);
    core_raster::runs::RunBuilder fitted(pixels);
    fitted.reserve(decoded->runs.size() + 1);
    // Grey g cures g / 255 of its pixel, as the run that slices a model measures it.
    std::uint64_t white_shares = 0;
    for (const auto& run : decoded->runs) {
        const std::uint32_t before = fitted.emitted();
        fitted.push(run.length, run.grey);
        // Counting emitted pixels rather than `run.length` measures just what the builder took.
        white_shares += std::uint64_t{fitted.emitted() - before} * run.grey;
    }
    fitted.pad_to_end();

    if (std::size_t{index} + 1 < heights_mm_.size()) {
        const float thickness = heights_mm_[index + 1] - heights_mm_[index];
        // For example, 1,000,000 white pixels of 0.0025 mm² in a 0.05 mm layer add 125 mm³.
        volume_mm3_ += static_cast<double>(white_shares) / 255.0 * pixel_area_mm2_ * static_cast<double>(thickness);
    }
    return LayerRuns{.runs = fitted.take(), .width = decoded->width, .height = decoded->height};
}

std::expected<std::optional<Written>, PipelineError> Destination::write(core_base::stream::WriteSeek& out,
                                                                        Layers& layers,
                                                                        write::Observer& observer) const {
    // The generic lambda is compiled for each writer type; committing or discarding `out` is left
    // to the caller.
    return detail::with_writer(format, job_name, [&](const auto& writer) {
        return write_through(writer, job, out, layers, observer);
    });
}

}  // namespace core_pipeline::convert
