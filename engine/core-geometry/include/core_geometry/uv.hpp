#pragma once
// Per-face texture mappings of a mesh.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace core_geometry::uv {

// How one face lies on one texture: the texture's index in the list delivered with
// the mesh, and the (u, v) of the face's three corners in corner order.
struct Mapping {
    std::size_t texture = 0;
    std::array<std::array<float, 2>, 3> uv{};
    friend bool operator==(const Mapping&, const Mapping&) = default;
};

// One optional mapping per face, in face order; an absent entry is an untextured face.
struct UvMap {
    std::vector<std::optional<Mapping>> faces;
    friend bool operator==(const UvMap&, const UvMap&) = default;
};

}  // namespace core_geometry::uv
