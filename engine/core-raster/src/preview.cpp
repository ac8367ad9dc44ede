/*
 * Makes small or partial grey masks from a run-coded layer without expanding the whole layer
 * first. Both functions start from a dark mask and let the lit-piece walk write into it, so dark
 * runs cost next to nothing.
 */
#include "core_raster/preview.hpp"

#include <algorithm>

#include "pieces.hpp"

namespace core_raster::preview {

using runs::GreyMask;
using runs::LayerRuns;

namespace {

// Rounds up; `b` must not be 0. The callers pass values of at most 32 bits, so the sum cannot
// wrap.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

}  // namespace

GreyMask downsample(const LayerRuns& runs, std::uint32_t max_width, std::uint32_t max_height) {
    if (runs.width == 0 || runs.height == 0) return {};
    // One factor serves both axes and keeps the proportions. A 100 × 50 layer in a 30 × 30 box
    // needs max(4, 2) = 4 and gives 25 × 13. A maximum of 0 counts as 1, and the 1 at the end
    // prevents enlarging.
    const std::uint64_t factor = std::max({ceil_div(runs.width, std::max(max_width, 1U)),
                                           ceil_div(runs.height, std::max(max_height, 1U)), std::uint64_t{1}});
    GreyMask out;
    out.width = static_cast<std::uint32_t>(ceil_div(runs.width, factor));
    out.height = static_cast<std::uint32_t>(ceil_div(runs.height, factor));
    out.pixels.assign(std::size_t{out.width} * out.height, 0);
    pieces::for_each_lit(runs, [&](std::uint32_t row, std::uint32_t column, std::uint32_t length, std::uint8_t grey) {
        const std::size_t base = std::size_t{row / factor} * out.width;
        const std::size_t last = (std::uint64_t{column} + length - 1) / factor;
        for (std::size_t i = column / factor; i <= last; ++i) {
            std::uint8_t& p = out.pixels[base + i];
            // The brightest source pixel wins, so a lit line one pixel wide stays visible at any
            // factor.
            p = std::max(p, grey);
        }
    });
    return out;
}

GreyMask crop(const LayerRuns& runs, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    GreyMask out;
    out.width = width;
    out.height = height;
    out.pixels.assign(std::size_t{width} * height, 0);
    if (width == 0 || height == 0) return out;
    // 64-bit ends keep a window near the top of the 32-bit range from wrapping. Parts of the
    // window beyond the panel stay 0.
    const std::uint64_t x_end = std::uint64_t{x} + width;
    const std::uint64_t y_end = std::uint64_t{y} + height;
    pieces::for_each_lit(runs, [&](std::uint32_t row, std::uint32_t column, std::uint32_t length, std::uint8_t grey) {
        if (row < y || row >= y_end) return;
        const std::uint64_t lo = std::max<std::uint64_t>(column, x);
        const std::uint64_t hi = std::min<std::uint64_t>(std::uint64_t{column} + length, x_end);
        if (lo >= hi) return;
        const std::size_t start = std::size_t{row - y} * width + (lo - x);
        std::fill_n(out.pixels.begin() + static_cast<std::ptrdiff_t>(start), hi - lo, grey);
    });
    return out;
}

}  // namespace core_raster::preview
