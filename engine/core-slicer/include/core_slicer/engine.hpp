#pragma once
// Plane slicing of one triangle mesh into closed, oriented contours.

#include <cstdint>
#include <expected>
#include <span>

#include "core_geometry/mesh.hpp"
#include "core_slicer/error.hpp"
#include "core_slicer/sliced.hpp"

namespace core_slicer::engine {

using core_geometry::mesh::Mesh;
using error::SliceError;
using sliced::Sliced;

struct SliceSettings {
    float layer_height_mm = 0.0F;
    // At least 1; `slice` does not read it.
    std::uint8_t sub_planes = 1;
};

class SliceEngine {
public:
    virtual ~SliceEngine() = default;

    // Uniform layers of `layer_height_mm` from the plate (or the mesh's bottom, if
    // higher) to the mesh's top, each cut at its middle.
    [[nodiscard]] virtual std::expected<Sliced, SliceError> slice(const Mesh& mesh,
                                                                  const SliceSettings& settings) const = 0;
    // One layer per given plane height, in the given order. Fails only with
    // `EmptyMesh`, when given planes and the mesh has no triangles.
    [[nodiscard]] virtual std::expected<Sliced, SliceError> slice_at(const Mesh& mesh,
                                                                     std::span<const float> planes) const = 0;
};

// Cuts every plane in parallel on the worker pool of the calling thread; the result
// does not depend on the number of threads.
class PlaneSliceEngine final : public SliceEngine {
public:
    [[nodiscard]] std::expected<Sliced, SliceError> slice(const Mesh& mesh,
                                                          const SliceSettings& settings) const override;
    [[nodiscard]] std::expected<Sliced, SliceError> slice_at(const Mesh& mesh,
                                                             std::span<const float> planes) const override;
};

}  // namespace core_slicer::engine
