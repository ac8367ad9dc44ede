#pragma once
// A layer plan with what slicing needs on top of it: the height at which each layer is
// cut, how many planes sample each layer, and how many layers are cut at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_slicer/error.hpp"
#include "core_slicer/plan.hpp"
#include "core_slicer/sliced.hpp"
#include "core_slicer/solid.hpp"

namespace core_slicer::windows {

using core_geometry::mesh::Mesh;
using error::SliceError;
using plan::LayerPlan;
using sliced::Sliced;

struct Windows {
    LayerPlan plan;
    // One per layer of the plan: the height the layer is cut at when sampled once.
    // The position in this list is the layer index.
    std::vector<float> middles;
    // The uniform layer height; for an adaptive plan the thickest layer (0 without layers).
    float layer_height_mm = 0.0F;
    // Planes sampled inside each layer, 1 to 255; 1 means the middle only.
    std::uint8_t sub_planes = 1;
    // Layers cut at once, at least 1.
    std::size_t window = 1;

    // Uniform layers of `layer_height_mm` from the plate (z = 0) to min(highest z, limit)
    // (a NaN limit means no limit); under a model that floats the layers are empty. Fails with NonPositiveLayerHeight, EmptyMesh,
    // UnderThePlate or TooManyLayers, checked in that order. A window of 0 is stored as 1.
    [[nodiscard]] static std::expected<Windows, SliceError> under(const Mesh& mesh, float layer_height_mm,
                                                                  std::uint8_t sub_planes, std::size_t window,
                                                                  float limit);

    // Windows over a plan made elsewhere (adaptive heights): each middle halfway between
    // a layer's boundaries (the upper one clipped at `top`), `layer_height_mm` the
    // thickest layer. A window of 0 is stored as 1.
    [[nodiscard]] static Windows from_plan(LayerPlan plan, std::uint8_t sub_planes, std::size_t window);

    // The plane heights of layer `index`: main plane first, the others by distance
    // from the layer's middle. Empty past the last layer.
    [[nodiscard]] std::vector<float> planes_of(std::size_t index) const;

    // One layer per index from start to end (exclusive), each with the cut of its main
    // plane and, with several sub-planes, the cuts of the others in `extra_planes`.
    // All planes go to the source in one call; its error is passed on unchanged.
    // Callers keep start <= end <= the number of layers.
    [[nodiscard]] std::expected<Sliced, SliceError> cut(const solid::Source& source, std::size_t start,
                                                        std::size_t end) const;
    [[nodiscard]] std::expected<Sliced, SliceError> cut(const solid::Solid& solid, std::size_t start,
                                                        std::size_t end) const;

    // Regroups a slicing of all sub-planes of layers start .. end - 1 (in `planes_of`
    // order) into one layer per layer index.
    [[nodiscard]] Sliced fold(Sliced sliced, std::size_t start, std::size_t end) const;

    [[nodiscard]] std::size_t layer_count() const { return middles.size(); }

    friend bool operator==(const Windows&, const Windows&) = default;
};

}  // namespace core_slicer::windows
