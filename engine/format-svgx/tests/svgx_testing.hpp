#pragma once
// Shared pieces of the SVGX tests: print jobs, hard-edged layers built from masks,
// whole files written through the sink, and the text of a file's SVG part.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_format/job.hpp"
#include "core_raster/runs.hpp"
#include "format_svgx/header.hpp"
#include "format_svgx/writer.hpp"
#include "streams.hpp"

namespace svgx_testing {

using Bytes = std::vector<std::uint8_t>;
using core_format::job::PrintJob;
using core_raster::runs::LayerRuns;

// A job on a width × height panel of width_mm × height_mm, `layers` layers of 0.05 mm.
inline PrintJob job_for(std::uint32_t width, std::uint32_t height, float width_mm, float height_mm,
                        std::uint32_t layers) {
    PrintJob job;
    job.printer.name = "Bench Printer";
    job.printer.machine_name.reset();
    job.printer.display.width_px = width;
    job.printer.display.height_px = height;
    job.printer.display.width_mm = width_mm;
    job.printer.display.height_mm = height_mm;
    job.printer.build_volume = {.x = width_mm, .y = height_mm, .z = 155.5F};
    job.printer.firmware.per_layer_settings = true;
    job.printer.firmware.variable_layer_height = false;

    auto& m = job.material;
    m.name = "Grey Resin";
    m.layer_height_mm = 0.05F;
    m.exposure_s = 2.5F;
    m.bottom_exposure_s = 30.0F;
    m.bottom_layers = 2;
    m.transition_layers = 3;

    job.panel_px = {width, height};
    job.pixel_mm = {width_mm / static_cast<float>(width), height_mm / static_cast<float>(height)};
    job.binary = true;
    job.created_s = 951782400;
    for (std::uint32_t i = 0; i <= layers; ++i) job.heights_mm.push_back(static_cast<float>(i) * 0.05F);
    job.top_mm = job.heights_mm.back();
    return job;
}

// The normalised runs of a row-major mask.
inline LayerRuns runs_of_mask(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height) {
    core_raster::runs::RunBuilder builder(core_raster::runs::panel_pixels(width, height));
    for (const std::uint8_t g : mask) builder.push(1, g);
    builder.pad_to_end();
    return LayerRuns{builder.take(), width, height};
}

// A layer whose only lit pixels are `lit` (column, row).
inline LayerRuns lit_pixels(std::uint32_t width, std::uint32_t height,
                            std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> lit) {
    std::vector<std::uint8_t> mask(std::size_t{width} * height, 0);
    for (const auto& [x, y] : lit) mask[std::size_t{y} * width + x] = 255;
    return runs_of_mask(mask, width, height);
}

// A random black-and-white layer: a few lit rectangles, some of them with dark holes,
// over scattered single pixels, so that outlines nest, touch at corners and wrap rows.
inline LayerRuns random_hard_layer(std::mt19937& rng, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> mask(std::size_t{width} * height, 0);
    const auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
    const auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint8_t g) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            for (std::uint32_t x = x0; x < x1; ++x) mask[std::size_t{y} * width + x] = g;
        }
    };
    const std::uint32_t shapes = pick(5);
    for (std::uint32_t s = 0; s < shapes; ++s) {
        const std::uint32_t x0 = pick(width);
        const std::uint32_t y0 = pick(height);
        const std::uint32_t x1 = x0 + 1 + pick(width - x0);
        const std::uint32_t y1 = y0 + 1 + pick(height - y0);
        fill(x0, y0, x1, y1, 255);
        if (x1 - x0 > 2 && y1 - y0 > 2 && pick(2) == 0) fill(x0 + 1, y0 + 1, x1 - 1, y1 - 1, 0);
    }
    const std::uint32_t density = pick(4);
    for (auto& g : mask) {
        if (pick(10) < density) g = g == 0 ? 255 : 0;
    }
    return runs_of_mask(mask, width, height);
}

// Writes a whole file: begin, one push per layer, finish with the volume.
inline Bytes write_file(const PrintJob& job, const std::vector<LayerRuns>& layers, float volume_mm3 = 0.0F) {
    std::shared_ptr<Bytes> bytes;
    auto sink = format_svgx::writer::SvgxWriter{}.begin(job, core_format::testing::owned_output(bytes));
    EXPECT_TRUE(sink.has_value()) << sink.error().message();
    if (!sink) return {};
    for (const auto& layer : layers) {
        auto pushed = sink->push(sink->encode(layer));
        EXPECT_TRUE(pushed.has_value()) << pushed.error().message();
    }
    auto done = std::move(*sink).finish(volume_mm3);
    EXPECT_TRUE(done.has_value()) << done.error().message();
    return *bytes;
}

// The SVG document of a written file.
inline std::string document_of(const Bytes& file) {
    if (file.size() < format_svgx::header::DOCUMENT_OFFSET) return {};
    return std::string(file.begin() + format_svgx::header::DOCUMENT_OFFSET, file.end());
}

inline std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
inline std::uint16_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace svgx_testing
