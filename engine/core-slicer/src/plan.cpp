/*
 * Turns a height span and a layer height into a layer count, the boundaries between layers and the
 * middles at which they are cut. Boundary i and the lower edge of layer i both come from the same
 * fused multiply-add on the index, so rounding errors do not add up over a tall stack and the two
 * lists agree exactly.
 */
#include "core_slicer/plan.hpp"

#include <cmath>
#include <limits>

#include "core_base/number.hpp"
#include "uniform.hpp"

namespace core_slicer::plan {

std::uint64_t uniform_layer_count(float layer_height_mm, float bottom, float top) {
    const float h = layer_height_mm;
    if (bottom >= top || h <= 0.0F) return 0;
    const float r = (top - bottom) / h;
    const float nearest = std::round(r);
    // A ratio within 0.001 of a whole number is noise and takes that number: 50.0001 gives 50
    // layers, 50.5 gives 51, and 0.0005 gives none.
    const float n = std::abs(r - nearest) < 0.001F ? nearest : std::ceil(r);
    return core_base::number::saturate<std::uint64_t>(n);  // negative and NaN give 0
}

LayerPlan LayerPlan::uniform(const float& layer_height_mm, float bottom, float top) {
    const float h = layer_height_mm;
    LayerPlan plan;
    plan.top = top;
    const std::uint64_t n = uniform_layer_count(h, bottom, top);
    if (n == 0) return plan;
    plan.boundaries.reserve(n + 1);
    for (std::uint64_t i = 0; i <= n; ++i) plan.boundaries.push_back(std::fma(static_cast<float>(i), h, bottom));
    return plan;
}

}  // namespace core_slicer::plan

namespace core_slicer::uniform {

ZRange z_range(const core_geometry::mesh::Mesh& mesh) {
    ZRange r{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const auto& p : mesh.positions) {
        r.lowest = std::fmin(r.lowest, p.z);
        r.highest = std::fmax(r.highest, p.z);
    }
    return r;
}

std::vector<float> middles(float layer_height_mm, float bottom, float top, std::uint64_t layers) {
    const float h = layer_height_mm;
    std::vector<float> out;
    out.reserve(layers);
    for (std::uint64_t i = 0; i < layers; ++i) {
        const float lo = std::fma(static_cast<float>(i), h, bottom);
        // The last layer may be cut short by the top: with height 0.5 and top 1.25, layer 2 runs
        // from 1.0 to 1.25 and its middle is 1.125.
        const float hi = std::min(lo + h, top);
        out.push_back(static_cast<float>((static_cast<double>(lo) + static_cast<double>(hi)) * 0.5));
    }
    return out;
}

}  // namespace core_slicer::uniform
