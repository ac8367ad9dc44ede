#pragma once
// Per-face texture mappings of a mesh, the two operations that keep a mapping aligned
// with its mesh while the mesh is repaired, and decoded height images with their
// bilinear, wrapping sampler.
//
// UV coordinates are taken as the model file states them: u grows to the right of the
// image, v upwards (v = 0 is the bottom edge, v = 1 the top edge). No range is
// enforced; values outside [0, 1] repeat the image.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"

namespace core_geometry::uv {

using Uv = std::array<float, 2>;

// How one face lies on one texture: the texture's index in the list delivered with
// the mesh, and the (u, v) of the face's three corners in corner order.
struct Mapping {
    std::size_t texture = 0;
    std::array<std::array<float, 2>, 3> uv{};
    friend bool operator==(const Mapping&, const Mapping&) = default;
};

// One optional mapping per face, in face order; an absent entry is an untextured face.
// Every operation builds a new map and leaves this one untouched.
struct UvMap {
    std::vector<std::optional<Mapping>> faces;

    // The face's texture index and the UV at `point` (in the mesh's own coordinates),
    // interpolated with barycentric weights taken against the face normal: a point
    // outside the face extrapolates linearly, a point off its plane gets the UV of its
    // orthogonal projection. Nothing when the face is beyond the map or the mesh, has
    // no mapping, names a vertex past the vertex count, or is degenerate (squared
    // normal length at most 2^-23). Allocates nothing.
    [[nodiscard]] std::optional<std::pair<std::size_t, Uv>> at(const mesh::Mesh& mesh, std::size_t face,
                                                               math::Vec3 point) const;

    // The map of the mesh after the faces in `removed` (ascending) were taken out with
    // the order of the others kept. A value smaller than an index already passed has
    // no effect; repeats and values beyond the end are harmless.
    [[nodiscard]] UvMap without(std::span<const std::uint32_t> removed) const;

    // The map of the mesh after the listed faces (any order) were flipped by
    // exchanging their second and third corners: those entries exchange their second
    // and third UV pairs. A face listed twice ends unchanged; indices beyond the map
    // and untextured faces are ignored.
    [[nodiscard]] UvMap flipping(std::span<const std::uint32_t> flipped) const;

    friend bool operator==(const UvMap&, const UvMap&) = default;
};

// A decoded grey image. Invariant (kept by whoever builds one): `values` holds exactly
// `width` * `height` entries, both at least 1, each in [0, 1].
struct Heightmap {
    // Row by row, row 0 being the top row of the image, each row left to right.
    std::vector<float> values;
    std::size_t width = 0;
    std::size_t height = 0;

    // Bilinear interpolation between the four texels around (u, v), with the image
    // repeating in both directions. Texel centres lie at u = (column + 0.5) / width
    // and v = 1 - (row + 0.5) / height; u or v not finite behaves as 0. Allocates
    // nothing. A map that breaks the invariant samples as 0.
    [[nodiscard]] float sample(float u, float v) const;

    friend bool operator==(const Heightmap&, const Heightmap&) = default;
};

}  // namespace core_geometry::uv
