#pragma once
// The result of one slicing call.

#include <cstdint>
#include <vector>

#include "core_slicer/layer.hpp"

namespace core_slicer::sliced {

using layer::Layer;

struct Sliced {
    // One layer per requested plane (or per folded layer), in the order requested.
    std::vector<Layer> layers;
    // Chains that ended before returning to their start ("contours closed over a gap").
    std::uint64_t gaps_closed = 0;
    // Chains dropped for fewer than 3 points or no area ("contours with no area").
    std::uint64_t empty_contours = 0;
    // Segments that started on an edge already claimed in the same plane
    // ("segments on a branching edge").
    std::uint64_t branching_segments = 0;

    friend bool operator==(const Sliced&, const Sliced&) = default;
};

}  // namespace core_slicer::sliced
