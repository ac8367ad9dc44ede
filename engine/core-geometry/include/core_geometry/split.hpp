#pragma once
// Cutting a mesh into its connected parts: faces that share a vertex index belong to
// the same part. Connectivity follows indices, not positions: faces that touch only at
// equal coordinates held in different vertices form separate parts (weld first to
// join them).

#include <vector>

#include "core_geometry/mesh.hpp"

namespace core_geometry::split {

// One mesh per connected part, each with only the vertices it uses, renumbered from 0
// in the order the part's faces first reach them (face by face, corners a, b, c);
// faces keep their relative order and positions are copied bit for bit.
//
// Parts come largest first: more triangles first, then larger absolute enclosed
// volume (a not-a-number volume counts as larger than any number); parts equal in
// both keep the order in which their first face appears. A mesh without faces gives
// no parts. Faces with an index at or past the position count are left out.
[[nodiscard]] std::vector<mesh::Mesh> split(const mesh::Mesh& mesh);

}  // namespace core_geometry::split
