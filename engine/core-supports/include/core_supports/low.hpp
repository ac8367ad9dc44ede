#pragma once
// The low points of a placed model: where a part of it begins from below, so that
// the contact search can put a contact at the very start of every island however
// small it is.
//
// Two kinds, both in world millimetres:
//  - Low vertices: every vertex of the placed surface that lies more than 0.0001
//    below each of its neighbours (the vertices that share a triangle with it), at
//    its own position. A sphere gives its bottom vertex, a cone standing on its tip
//    gives the tip.
//  - Small flat bottoms: the flat vertices (whose lowest neighbour lies within
//    0.0001 of their own height) that share edges form groups; a group that is a
//    bottom, that is no vertex at its height outside it leads lower, and whose box is
//    less than 1.5 mm across in both x and y gives one point at the centre of its box.
//    A larger flat bottom (a cube lying flat) gives nothing: the contact search holds
//    it by its area. A flat patch that is not a bottom (the inside of a finely
//    divided top face, a shelf that joins a wall going down) gives nothing either.
//
// Heights compare in single precision; a NaN height never counts as lower. Vertices
// that no usable triangle names are no part of the surface and give nothing.
// Triangles that name a vertex past the positions are skipped as a whole.
//
// The result depends only on the mesh and the placement, never on the number of
// threads; nothing here fails or keeps state.

#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"

namespace core_supports::low {

// Vertices within this height of one another count as level.
inline constexpr float LEVEL_MARGIN_MM = 0.0001F;
// A flat group gives a point only when its box is narrower than this in x and y.
inline constexpr float FLAT_EXTENT_MM = 1.5F;

// The low points of `mesh` (its own coordinates) under `placement`: the low vertices
// in vertex order, then one point per small flat bottom in the order of each group's
// first vertex. The corners are placed exactly as `core_geometry::transform::
// transform_mesh` places them (an identity placement leaves them as they are), so
// `low_points(mesh, p)` equals `low_points(transform_mesh(mesh, p), {})`; mirroring
// changes nothing but the positions.
//
// A group's box is the least and greatest of its vertices' coordinates, NaN
// coordinates left out; its extent is the larger of its x and y extents (the other
// one when one is NaN; a group whose extents are both NaN gives nothing), and its
// point is the centre of the box. An empty mesh, or one without usable triangles,
// gives nothing. Placing the vertices runs in parallel in the calling thread's TBB
// arena; everything else on the calling thread. Time and memory follow the vertex
// and triangle counts.
[[nodiscard]] std::vector<core_geometry::math::Vec3> low_points(const core_geometry::mesh::Mesh& mesh,
                                                                const core_geometry::transform::Transform& placement);

}  // namespace core_supports::low
