#pragma once
// One layer of a slicing: the cut of its main plane and of its other sub-planes.

#include <vector>

#include "core_slicer/contour.hpp"

namespace core_slicer::layer {

using contour::Contour;

struct Layer {
    // The cut of the layer's main plane.
    std::vector<Contour> contours;
    // The cuts of the other sub-planes, nearest the layer's middle first; empty when
    // the layer was cut on one plane.
    std::vector<std::vector<Contour>> extra_planes;
    // The plane's z straight from slicing; the layer's middle after folding.
    float z = 0.0F;

    friend bool operator==(const Layer&, const Layer&) = default;
};

}  // namespace core_slicer::layer
