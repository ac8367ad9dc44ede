#pragma once
// The two reductions of a layer the layer view shows: the whole layer shrunk to fit
// a size, and a rectangle of it at full resolution. Both touch only lit runs.

#include <cstdint>

#include "core_raster/runs.hpp"

namespace core_raster::preview {

// The layer shrunk by one integer factor f = max(⌈width / max_width⌉,
// ⌈height / max_height⌉, 1) to ⌈width / f⌉ × ⌈height / f⌉ pixels, each the brightest
// pixel of its f × f block. A maximum of 0 counts as 1; a layer of zero width or
// height gives an empty 0 × 0 mask.
[[nodiscard]] runs::GreyMask downsample(const runs::LayerRuns& runs, std::uint32_t max_width,
                                        std::uint32_t max_height);

// The width × height rectangle whose top-left pixel is column x, row y, at full
// resolution; parts outside the layer are 0.
[[nodiscard]] runs::GreyMask crop(const runs::LayerRuns& runs, std::uint32_t x, std::uint32_t y,
                                  std::uint32_t width, std::uint32_t height);

}  // namespace core_raster::preview
