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
    // Range insertion grows the lists geometrically, so appending many small meshes
    // one by one stays linear; an exact reserve here would copy on every call.
    positions.insert(positions.end(), other.positions.begin(), other.positions.end());
    const std::size_t first = triangles.size();
    triangles.insert(triangles.end(), other.triangles.begin(), other.triangles.end());
    for (std::size_t i = first; i < triangles.size(); ++i) {
        Triangle& t = triangles[i];
        t = Triangle{t[0] + offset, t[1] + offset, t[2] + offset};
    }
}

}  // namespace core_geometry::mesh
