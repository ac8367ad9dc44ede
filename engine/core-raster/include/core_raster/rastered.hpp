#pragma once
// One rasterised layer as the rasteriser hands it back.

#include "core_raster/runs.hpp"

namespace core_raster::rastered {

struct Rastered {
    // The layer's pixels over the whole panel, normalised.
    runs::LayerRuns runs;
    // How far, in pixels, the farthest contour point lies outside the panel
    // rectangle; 0 when every point is inside.
    float outside_px = 0.0F;

    friend bool operator==(const Rastered&, const Rastered&) = default;
};

}  // namespace core_raster::rastered
