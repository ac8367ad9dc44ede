#pragma once
// Vertex welding: every vertex merges into an earlier vertex that lies within a
// distance tolerance; faces are renumbered and the faces that merging collapses are
// dropped. The first repair step of model import (STL repeats every vertex once per
// face).
//
// Merging is greedy, never transitive, and positions are never averaged: a merged
// vertex moves onto its representative, which always has a lower index. The result
// depends only on the input and the tolerance, never on the number of threads.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core_geometry/mesh.hpp"

namespace core_geometry::weld {

struct Welded {
    mesh::Mesh mesh;
    // Input face indices, ascending, of every face that is not in `mesh`.
    std::vector<std::uint32_t> dropped_faces;
    // Input vertex count minus output vertex count.
    std::size_t merged_vertices = 0;

    friend bool operator==(const Welded&, const Welded&) = default;
};

// Merges the mesh's vertices within `tolerance` (a distance in the mesh's own units).
//
// Bit-identical positions merge first (0.0 and -0.0 differ there). A vertex that has
// another such representative within 2.5 tolerances then looks, in ascending index
// order, for the first kept vertex within reach: in its own grid cell first, then in
// the seven cells on its nearer side (x, y, xy, z, xz, yz, xyz), each cell in the
// order its vertices were kept. A squared distance equal to the squared tolerance
// still merges; a not-a-number coordinate never merges by distance. A negative or
// not-a-number tolerance acts as 0 (equal coordinates merge, -0 with +0).
//
// Kept vertices keep their relative order. A face is dropped when a corner index is
// not below the vertex count or when two of its corners end on one vertex; the other
// faces keep their corner order. Parallel steps run in the caller's TBB arena. Never
// fails.
[[nodiscard]] Welded weld(const mesh::Mesh& mesh, float tolerance);

}  // namespace core_geometry::weld
