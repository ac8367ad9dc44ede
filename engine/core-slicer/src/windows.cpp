/*
 * Lays out a model's height as layers and cuts any range of them, with one or several planes per
 * layer. The layout is built either from a mesh and a layer height or from a ready plan, and holds
 * one middle per layer. Cutting gathers the planes of the wanted layers into one flat list, slices
 * them in a single call and folds the results back into layers. The fold relies on the plane
 * order: layers ascending, and within a layer the main plane first.
 */
#include "core_slicer/windows.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "uniform.hpp"

namespace core_slicer::windows {

namespace {

// Orders floats totally (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN), so that
// sorting stays well defined whatever the heights.
std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    // For a negative float the shifts give a mask of 31 ones, which flips everything but the sign,
    // so larger magnitudes sort lower. Thus -0 becomes -1, just below +0 at 0; positive floats
    // keep their bits.
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1U);
}

float half_way(float a, float b) {
    return static_cast<float>((static_cast<double>(a) + static_cast<double>(b)) * 0.5);
}

}  // namespace

std::expected<Windows, SliceError> Windows::under(const Mesh& mesh, float layer_height_mm, std::uint8_t sub_planes,
                                                  std::size_t window, float limit) {
    const float h = layer_height_mm;
    if (h <= 0.0F) return std::unexpected(SliceError::non_positive_layer_height(h));
    if (mesh.positions.empty() || mesh.triangles.empty()) return std::unexpected(SliceError::empty_mesh());
    const auto range = uniform::z_range(mesh);
    const float top = std::isnan(limit) ? range.highest : std::min(range.highest, limit);
    if (top <= 0.0F) return std::unexpected(SliceError::under_the_plate(top));
    // The stack starts on the plate: under a model that floats, the layers are empty
    // and each as thick as the rest, never one layer as tall as the gap.
    const float bottom = 0.0F;
    const std::uint64_t n = plan::uniform_layer_count(h, bottom, top);
    // Checked before the middles and boundaries are built, so a tiny layer height cannot ask for a
    // huge allocation.
    if (n > error::MAX_LAYERS) return std::unexpected(SliceError::too_many_layers(h, n));

    Windows w;
    w.middles = uniform::middles(h, bottom, top, n);
    w.plan = LayerPlan::uniform(h, bottom, top);
    w.layer_height_mm = h;
    w.sub_planes = sub_planes;
    w.window = std::max<std::size_t>(window, 1);
    return w;
}

Windows Windows::from_plan(LayerPlan plan, std::uint8_t sub_planes, std::size_t window) {
    Windows w;
    const auto& b = plan.boundaries;
    if (b.size() >= 2) {
        w.middles.reserve(b.size() - 1);
        float thickest = b[1] - b[0];
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            // The plan's top cuts short the middles but not the thickness: boundaries 0, 0.5,
            // 0.75, 1.0 with top 0.875 give middles 0.25, 0.625, 0.8125 and a thickest layer of
            // 0.5. A NaN top means no cut.
            const float hi = std::isnan(plan.top) ? b[i + 1] : std::min(b[i + 1], plan.top);
            w.middles.push_back(half_way(hi, b[i]));
            thickest = std::max(thickest, b[i + 1] - b[i]);
        }
        w.layer_height_mm = thickest;
    }
    // Moved only now, since b refers to the boundaries inside plan.
    w.plan = std::move(plan);
    w.sub_planes = sub_planes;
    w.window = std::max<std::size_t>(window, 1);
    return w;
}

std::vector<float> Windows::planes_of(std::size_t index) const {
    const auto& b = plan.boundaries;
    if (index + 1 < b.size() && sub_planes != 1) {
        const float lo = b[index];
        const float hi = std::isnan(plan.top) ? b[index + 1] : std::min(b[index + 1], plan.top);
        const float mid = half_way(hi, lo);
        const float thickness = hi - lo;
        const auto n = static_cast<float>(sub_planes);
        std::vector<float> planes;
        planes.reserve(sub_planes);
        for (unsigned k = 0; k < sub_planes; ++k) {
            // Each plane sits in the centre of an equal slice of the layer: 4 planes from 0 to 1
            // lie at 0.125, 0.375, 0.625 and 0.875, and the sort turns them into 0.375, 0.625,
            // 0.125, 0.875.
            planes.push_back(std::fma(thickness, (static_cast<float>(k) + 0.5F) / n, lo));
        }
        // Main plane first: nearest the middle, the lower one on equal distances.
        std::stable_sort(planes.begin(), planes.end(), [mid](float a, float c) {
            const std::int32_t da = total_order_key(std::abs(a - mid));
            const std::int32_t dc = total_order_key(std::abs(c - mid));
            if (da != dc) return da < dc;
            return a < c;
        });
        return planes;
    }
    if (index < middles.size()) return {middles[index]};
    return {};
}

std::expected<Sliced, SliceError> Windows::cut(const solid::Source& source, std::size_t start,
                                               std::size_t end) const {
    if (sub_planes == 1) {
        std::span<const float> planes;
        // A span may not reach outside the middles, so a reversed range or one ending past the
        // last layer leaves the list of planes empty.
        if (start <= end && end <= middles.size()) planes = std::span<const float>(middles).subspan(start, end - start);
        return source.slice_at(planes);
    }
    // The end is held to the layer count: of 10 layers, the range 8 to 12 gives 8 and 9.
    const std::size_t last = std::min(end, middles.size());
    std::vector<float> planes;
    if (start < last) planes.reserve((last - start) * sub_planes);
    for (std::size_t i = start; i < last; ++i) {
        const std::vector<float> own = planes_of(i);
        planes.insert(planes.end(), own.begin(), own.end());
    }
    auto sliced = source.slice_at(planes);
    if (!sliced) return std::unexpected(sliced.error());
    return fold(std::move(*sliced), start, last);
}

std::expected<Sliced, SliceError> Windows::cut(const solid::Solid& solid, std::size_t start, std::size_t end) const {
    // The cast picks the overload for a general source; without it this method would call itself
    // forever.
    return cut(static_cast<const solid::Source&>(solid), start, end);
}

Sliced Windows::fold(Sliced sliced, std::size_t start, std::size_t end) const {
    Sliced out;
    out.gaps_closed = sliced.gaps_closed;
    out.empty_contours = sliced.empty_contours;
    out.branching_segments = sliced.branching_segments;
    const std::size_t per_layer = std::max<std::size_t>(sub_planes, 1);
    auto& in = sliced.layers;
    std::size_t next = 0;
    for (std::size_t i = start; i < end && next < in.size(); ++i) {
        // At least 1, as the loop runs only while planes remain, so group - 1 cannot wrap. With 3
        // planes per layer, 6 sliced planes become 2 layers with 2 extra planes each.
        const std::size_t group = std::min(per_layer, in.size() - next);
        layer::Layer layer;
        layer.contours = std::move(in[next].contours);
        layer.extra_planes.reserve(group - 1);
        for (std::size_t j = 1; j < group; ++j) layer.extra_planes.push_back(std::move(in[next + j].contours));
        // The layer reports its middle, which need not be the height of its main plane: with an
        // even number of planes none lies on the middle, as with 0.375 against 0.5.
        layer.z = i < middles.size() ? middles[i] : in[next].z;
        out.layers.push_back(std::move(layer));
        next += group;
    }
    return out;
}

}  // namespace core_slicer::windows
