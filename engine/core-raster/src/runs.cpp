/*
 * Works on layers stored as runs of equal grey: expands one into a mask, joins two by the brighter
 * pixel, or hands one on to the blur. Positions are implied by the sum of the run lengths before
 * them, so runs are read strictly in order.
 */
#include "core_raster/runs.hpp"

#include <algorithm>

#include "core_raster/blur.hpp"

namespace core_raster::runs {

GreyMask LayerRuns::to_mask() const {
    GreyMask mask;
    mask.width = width;
    mask.height = height;
    const std::uint64_t size = std::uint64_t{width} * std::uint64_t{height};
    mask.pixels.assign(static_cast<std::size_t>(size), 0);
    std::uint64_t pos = 0;
    for (const Run& run : runs) {
        if (pos >= size) break;
        // Cuts a run that reaches past the panel, so the fill stays inside the mask.
        const std::uint64_t end = std::min(pos + run.length, size);
        if (run.grey != 0) {
            std::fill(mask.pixels.begin() + static_cast<std::ptrdiff_t>(pos),
                      mask.pixels.begin() + static_cast<std::ptrdiff_t>(end), run.grey);
        }
        pos = end;
    }
    return mask;
}

LayerRuns LayerRuns::brightest_of(const LayerRuns& other) const {
    // Pixels of differently sized panels do not correspond, so the other layer is ignored.
    if (other.width != width || other.height != height) return *this;

    RunBuilder out(panel_pixels(width, height));
    out.reserve(std::max(runs.size(), other.runs.size()));
    auto a = runs.begin();
    auto b = other.runs.begin();
    std::uint32_t left_a = 0;
    std::uint32_t left_b = 0;
    // Each step emits the longest stretch in which neither grey changes. Lengths 3, 5 with greys
    // 10, 0 against lengths 4, 4 with greys 7, 20 give 3 × 10, 1 × 7 and 4 × 20.
    while (out.emitted() < out.limit()) {
        while (left_a == 0 && a != runs.end()) left_a = (a++)->length;
        while (left_b == 0 && b != other.runs.end()) left_b = (b++)->length;
        // The merge ends when either list runs out; the pixels left become grey 0.
        if (left_a == 0 || left_b == 0) break;
        // The runs being cut are the ones just passed.
        const std::uint32_t n = std::min(left_a, left_b);
        out.push(n, std::max(std::prev(a)->grey, std::prev(b)->grey));
        left_a -= n;
        left_b -= n;
    }
    out.pad_to_end();
    return LayerRuns{out.take(), width, height};
}

LayerRuns LayerRuns::blurred(std::uint8_t radius) const { return blur::blurred(*this, radius); }

}  // namespace core_raster::runs
