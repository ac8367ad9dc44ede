#pragma once
// The boundaries of the layers of a print, fixed before any slicing.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace core_slicer::plan {

struct LayerPlan {
    // Layer k spans boundaries[k] to min(boundaries[k+1], top); the layer count is the
    // length minus one. A plan without layers has an empty list, never one entry.
    std::vector<float> boundaries;
    // Nothing above it is printed. The last boundary may lie above it, or below it by
    // less than 0.001 of a layer height.
    float top = 0.0F;

    // Layers of `layer_height_mm` from bottom: boundaries[i] = fma(i, h, bottom), as many
    // as `uniform_layer_count` gives. Never fails; callers refuse counts above
    // error::MAX_LAYERS before calling it (see `uniform_layer_count`).
    [[nodiscard]] static LayerPlan uniform(const float& layer_height_mm, float bottom, float top);

    [[nodiscard]] std::size_t layer_count() const { return boundaries.empty() ? 0 : boundaries.size() - 1; }

    friend bool operator==(const LayerPlan&, const LayerPlan&) = default;
};

// The number of uniform layers of height h between bottom and top: 0 when bottom >= top
// or h <= 0; else r = (top - bottom) / h in f32, the nearest whole number (halves away
// from zero) when within 0.001 of r, else ceil(r); saturated to u64 (NaN gives 0).
[[nodiscard]] std::uint64_t uniform_layer_count(float layer_height_mm, float bottom, float top);

}  // namespace core_slicer::plan
