#pragma once
// Triangles binned by height, so that a plane visits only the triangles whose z span
// can reach it. Internal to the slicer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core_geometry/mesh.hpp"

namespace core_slicer::bins {

class Bins {
public:
    // Bins over the range of the planes (NaN planes ignored): min(planes, 1024) bins of
    // equal height; a triangle is listed, in ascending order, in every bin its z span
    // touches. Triangles naming a missing vertex and horizontal ones are left out.
    static Bins build(const core_geometry::mesh::Mesh& mesh, std::span<const float> planes);

    // The triangles a plane at z may cross; none for a plane outside the range of the
    // planes or NaN.
    [[nodiscard]] std::span<const std::uint32_t> of_plane(float z) const;

    [[nodiscard]] std::size_t bin_count() const { return count_; }

private:
    [[nodiscard]] std::uint32_t bin_of(float v) const;

    std::uint32_t count_ = 0;
    float zmin_ = 0.0F;
    float zmax_ = 0.0F;
    float step_ = 0.0F;
    // Bin b lists triangles[offsets[b] .. offsets[b + 1]).
    std::vector<std::size_t> offsets_;
    std::vector<std::uint32_t> triangles_;
};

}  // namespace core_slicer::bins
