#pragma once
// Birth points: where a mesh alone says an island can begin. Every vertex lower than
// all its neighbours, and the centre of every small flat low area, is one.

#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"

namespace core_engine::trial::islands::births {

// Height margin of a low vertex and of a flat vertex, mm.
inline constexpr float HEIGHT_MARGIN_MM = 0.0001F;
// Largest extent (x or y) of a flat group that still gives a point, exclusive, mm.
inline constexpr float FLAT_EXTENT_MM = 1.5F;

// The birth points of a mesh. A vertex's lowest neighbour is the least height of the
// other corners of the triangles naming it (NaN ignored; +∞ when no triangle names it;
// a triangle corner naming no vertex stands at +∞ and is otherwise skipped).
//  - Low vertices, in vertex order: lowest neighbour − 0.0001 > own height (f32),
//    every vertex no triangle names included.
//  - Flat vertices (finite lowest neighbour within 0.0001 of the own height) joined
//    along triangle edges into groups; every group whose box is narrower than 1.5 mm
//    in x and y (a NaN extent yields to the other; both NaN gives nothing) gives the
//    centre of its box. Groups come in the order in which their root is first met
//    walking the vertices.
// The low vertices come first, then the flat points. Never fails.
[[nodiscard]] std::vector<core_geometry::math::Vec3> candidates(const core_geometry::mesh::Mesh& mesh);

}  // namespace core_engine::trial::islands::births
