#pragma once
// Repairs that change a mesh in place: removing repeated faces and closing holes.
// Both work on a mesh that the caller owns and has not yet shared; neither fails.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core_geometry/mesh.hpp"

namespace core_geometry::repair {

// What `fill_holes` did.
struct Filled {
    std::uint64_t holes_filled = 0;  // loops that received at least one new face
    std::uint64_t faces_added = 0;   // new faces, over all loops
    std::uint64_t holes_left = 0;    // walks that hit a dead end, plus loops left open

    friend bool operator==(const Filled&, const Filled&) = default;
};

// Removes the faces that `validate::duplicate_faces` names (repeated copies of a face,
// and pairs of coincident faces of opposite winding, which cancel). Returns their
// former positions, ascending; the other faces keep their order and positions are
// not touched.
std::vector<std::uint32_t> remove_duplicate_faces(mesh::Mesh& mesh);
// The same, with the duplicate search working in `storage` (see
// `validate::duplicate_faces_into`).
std::vector<std::uint32_t> remove_duplicate_faces(mesh::Mesh& mesh, std::span<std::byte> storage);

// Closes every closed loop of open edges with new faces that agree in winding with the
// faces around it. A hole edge runs against the majority of the uses of an edge with
// an odd number of uses. Loops of up to 256 vertices get the triangulation of least
// area free of slivers; longer loops, and those that have none, are projected into
// their plane and ear-clipped; failing that, they are fanned around one new position
// at the mean of their vertices. Loops of fewer than three vertices, loops with no
// area and walks that hit a dead end stay open and are counted in `holes_left`.
// Appends faces (and one position per fan); an index at or past the position count
// reads as the origin.
Filled fill_holes(mesh::Mesh& mesh);

}  // namespace core_geometry::repair
