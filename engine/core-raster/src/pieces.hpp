#pragma once
// Walking the lit pixels of a layer row by row, without expanding it.

#include <algorithm>
#include <cstdint>

#include "core_raster/runs.hpp"

namespace core_raster::pieces {

// Calls f(row, column, length, grey) for every lit run (grey above 0, length above
// 0) cut at row ends, in pixel order, within the panel; pixels past width × height
// are ignored and dark runs are skipped without being cut.
template <class F>
void for_each_lit(const runs::LayerRuns& layer, F&& f) {
    const std::uint64_t width = layer.width;
    const std::uint64_t panel = width * std::uint64_t{layer.height};
    std::uint64_t pos = 0;
    for (const runs::Run& run : layer.runs) {
        if (pos >= panel) return;
        std::uint64_t left = run.length;
        if (run.grey == 0 || left == 0) {
            pos += left;
            continue;
        }
        left = std::min(left, panel - pos);
        while (left > 0) {
            const std::uint64_t row = pos / width;
            const std::uint64_t column = pos % width;
            const std::uint64_t n = std::min(left, width - column);
            f(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(n),
              run.grey);
            pos += n;
            left -= n;
        }
    }
}

}  // namespace core_raster::pieces
