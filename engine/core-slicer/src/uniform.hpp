#pragma once
// The middles of uniform layers, shared by the plane slicer and the slicing windows.
// Internal to the slicer.

#include <cstdint>
#include <vector>

#include "core_geometry/mesh.hpp"

namespace core_slicer::uniform {

// The lowest and highest z over all positions (NaN ignored); (+inf, -inf) for none.
struct ZRange {
    float lowest;
    float highest;
};
[[nodiscard]] ZRange z_range(const core_geometry::mesh::Mesh& mesh);

// Middles of `layers` layers of height h from bottom: lo = fma(i, h, bottom),
// hi = min(lo + h, top), middle = (lo + hi) * 0.5 in double, rounded to f32.
[[nodiscard]] std::vector<float> middles(float layer_height_mm, float bottom, float top, std::uint64_t layers);

}  // namespace core_slicer::uniform
