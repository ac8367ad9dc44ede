#pragma once
// The indexed triangle mesh: the one geometry record of the system. Built whole by
// its producer, then shared read-only as std::shared_ptr<const Mesh>.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core_geometry/math.hpp"

namespace core_geometry::mesh {

using math::Vec3;
using Triangle = std::array<std::uint32_t, 3>;

// Enforces nothing: unreferenced vertices, repeated or zero-area faces and indices at
// or past the vertex count can all occur; each reader says how it treats them.
struct Mesh {
    std::vector<Vec3> positions;
    std::vector<Triangle> triangles;

    // Appends the other mesh's positions, then its faces with every index raised by
    // this mesh's former position count (wrapping 32-bit addition). Nothing is merged.
    void append(const Mesh& other);

    friend bool operator==(const Mesh&, const Mesh&) = default;
};

using SharedMesh = std::shared_ptr<const Mesh>;

}  // namespace core_geometry::mesh
