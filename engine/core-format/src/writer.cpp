/*
 * Checks that a print job can be written and that its layers arrive as announced. validate looks
 * at the job as a whole, admit is asked for each layer, and complete compares the final count with
 * the expected one.
 */
#include "core_format/writer.hpp"

#include <cmath>
#include <limits>

namespace core_format::writer {

std::expected<void, FormatError> LayerCounter::admit(std::uint32_t width, std::uint32_t height) {
    if (pushed_ >= expected_) {
        // Counts the refused layer too, without wrapping at the maximum.
        const std::uint32_t written =
            pushed_ == std::numeric_limits<std::uint32_t>::max() ? pushed_ : pushed_ + 1;
        return std::unexpected(FormatError::LayerCountMismatch{expected_, written});
    }
    if (width != panel_.width || height != panel_.height) {
        return std::unexpected(FormatError::ResolutionMismatch{pushed_, width, height, panel_.width, panel_.height});
    }
    // A refused layer is not counted, so pushed_ is also the index of the next layer.
    ++pushed_;
    return {};
}

std::expected<void, FormatError> LayerCounter::complete() const {
    if (pushed_ != expected_) return std::unexpected(FormatError::LayerCountMismatch{expected_, pushed_});
    return {};
}

std::expected<void, FormatError> validate(const job::PrintJob& job) {
    if (job.layer_count() == 0) return std::unexpected(FormatError::EmptyJob{});

    if (!job.bands.empty()) {
        if (!job.printer.firmware.per_layer_settings) {
            return std::unexpected(FormatError::PerLayerUnsupported{job.printer.name});
        }
        for (const auto& band : job.bands) {
            // Negated so that NaN is refused as well.
            if (!(band.exposure_s > 0.0F)) {
                return std::unexpected(FormatError::NonPositiveExposure{band.from_mm, band.exposure_s});
            }
        }
    }

    const auto& h = job.heights_mm;
    if (h.size() >= 2) {
        const float s0 = h[1] - h[0];
        for (std::size_t i = 1; i < h.size(); ++i) {
            // Steps are compared with the first within a tolerance, as float heights carry
            // rounding noise. Heights 0.05, 0.10, 0.15 count as even; 0.05, 0.10, 0.20 do not,
            // since 0.10 differs from 0.05.
            if (!(std::fabs((h[i] - h[i - 1]) - s0) < 0.0001F)) {
                if (!job.printer.firmware.variable_layer_height) {
                    return std::unexpected(FormatError::VariableHeightUnsupported{job.printer.name});
                }
                // One uneven step settles the matter when the firmware supports it.
                break;
            }
        }
    }

    const auto& display = job.printer.display;
    if (display.width_px != job.panel_px.width || display.height_px != job.panel_px.height) {
        return std::unexpected(
            FormatError::PanelMismatch{display.width_px, display.height_px, job.panel_px.width, job.panel_px.height});
    }
    return {};
}

}  // namespace core_format::writer
