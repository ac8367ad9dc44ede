#pragma once
// The outer shells of a mesh: hollowing builds its field from them only, so parts
// nested inside other parts neither cost field memory nor get cavities of their own.

#include <optional>

#include "core_geometry/mesh.hpp"

namespace core_volume::shells {

// The mesh without the shells that lie inside other shells (a shell is dropped when
// more than half of its probed triangles, each probed a hair off its outward side,
// lie where the whole mesh's winding number passes 0.5), kept shells concatenated
// in split order; none when the mesh is one shell, or when no shell or every shell
// would be dropped. Triangles with an out-of-range index are skipped.
[[nodiscard]] std::optional<core_geometry::mesh::Mesh> outer_shells(const core_geometry::mesh::Mesh& mesh);

}  // namespace core_volume::shells
