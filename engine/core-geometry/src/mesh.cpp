#include "core_geometry/mesh.hpp"

namespace core_geometry::mesh {

void Mesh::append(const Mesh& other) {
    if (&other == this) {
        // Appending a mesh to itself: copy first, the lists are about to grow.
        const Mesh copy = other;
        append(copy);
        return;
    }
    // Wrapping 32-bit addition: indices are 32-bit, so is the offset.
    const auto offset = static_cast<std::uint32_t>(positions.size());
    positions.reserve(positions.size() + other.positions.size());
    positions.insert(positions.end(), other.positions.begin(), other.positions.end());
    triangles.reserve(triangles.size() + other.triangles.size());
    for (const Triangle& t : other.triangles) {
        triangles.push_back(Triangle{t[0] + offset, t[1] + offset, t[2] + offset});
    }
}

}  // namespace core_geometry::mesh
