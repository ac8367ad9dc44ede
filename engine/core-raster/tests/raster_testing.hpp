#pragma once
// Test-side helpers: layers expanded and built pixel by pixel, independently of the
// code under test, and random layers.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core_raster/runs.hpp"

namespace raster_testing {

using core_raster::runs::LayerRuns;
using core_raster::runs::Run;

// One byte per pixel of the panel; missing pixels 0, extra pixels ignored.
inline std::vector<std::uint8_t> pixels_of(const LayerRuns& layer) {
    const std::size_t size = std::size_t{layer.width} * layer.height;
    std::vector<std::uint8_t> out(size, 0);
    std::size_t p = 0;
    for (const Run& run : layer.runs) {
        for (std::uint32_t i = 0; i < run.length; ++i, ++p) {
            if (p < size) out[p] = run.grey;
        }
    }
    return out;
}

// Normalised runs of the given pixels: one run per stretch of equal grey.
inline LayerRuns runs_of(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height) {
    LayerRuns layer{{}, width, height};
    for (const std::uint8_t g : pixels) {
        if (!layer.runs.empty() && layer.runs.back().grey == g) {
            ++layer.runs.back().length;
        } else {
            layer.runs.push_back(Run{1, g});
        }
    }
    return layer;
}

// No zero lengths, no equal neighbours, lengths adding up to the panel.
inline bool normalised(const LayerRuns& layer) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < layer.runs.size(); ++i) {
        if (layer.runs[i].length == 0) return false;
        if (i > 0 && layer.runs[i].grey == layer.runs[i - 1].grey) return false;
        total += layer.runs[i].length;
    }
    return total == std::uint64_t{layer.width} * layer.height;
}

// A random layer of the given size whose runs need not be normalised: zero
// lengths, equal neighbours, and a total that may fall short of or pass the panel.
inline LayerRuns random_layer(std::mt19937& rng, std::uint32_t width, std::uint32_t height, bool normal_total) {
    const std::uint32_t panel = width * height;
    std::uniform_int_distribution<int> pick(0, 9);
    const std::uint32_t target = normal_total ? panel : std::uniform_int_distribution<std::uint32_t>(0, panel + 6)(rng);
    LayerRuns layer{{}, width, height};
    std::uint32_t total = 0;
    while (total < target) {
        const std::uint32_t left = target - total;
        const std::uint32_t length =
            pick(rng) == 0 ? 0 : std::uniform_int_distribution<std::uint32_t>(1, std::min(left, width + 2))(rng);
        const int kind = pick(rng);
        const std::uint8_t grey = kind < 5 ? 0 : (kind < 7 ? 255 : static_cast<std::uint8_t>(rng() % 256));
        layer.runs.push_back(Run{length, grey});
        total += length;
    }
    return layer;
}

// The box blur straight from its definition: each pixel the rounded mean of the
// (2r + 1)² window around it, pixels outside the panel counting as 0.
inline std::vector<std::uint8_t> naive_blur(const std::vector<std::uint8_t>& in, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t r) {
    const std::int64_t d = (2 * std::int64_t{r} + 1) * (2 * std::int64_t{r} + 1);
    std::vector<std::uint8_t> out(in.size(), 0);
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            std::int64_t sum = 0;
            for (std::int64_t v = y - r; v <= y + std::int64_t{r}; ++v) {
                for (std::int64_t u = x - r; u <= x + std::int64_t{r}; ++u) {
                    if (u >= 0 && v >= 0 && u < width && v < height) sum += in[static_cast<std::size_t>(v * width + u)];
                }
            }
            out[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>((sum + d / 2) / d);
        }
    }
    return out;
}

}  // namespace raster_testing
