#pragma once
// Raft polygons: the outline a raft is drawn to, and the closed slabs it is made of.
// Polygons are lists of (x, y) points in plate millimetres, counter-clockwise.

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_supports/column.hpp"
#include "printer_profiles/support.hpp"

namespace core_supports::raft {

using Point = std::array<float, 2>;
using Polygon = std::vector<Point>;

// A foot the raft must hold: (x, y) on the plate and its radius.
using Foot = std::array<float, 3>;

// The raft's outline: a closed convex counter-clockwise polygon enclosing the feet
// (each a 16-sided `circle`) and the placed model's vertices projected onto the plate
// (gathered in parallel on the worker pool; the result does not depend on its thread
// count), grown outward by g = max(margin, 0). For `Hull` the hull grows by
// max(g, 2 rounding) as a Minkowski sum with a disc, each corner an arc in steps of
// at most 15 degrees; for `Rectangle` it is the axis-aligned rectangle around the
// hull grown by g, counter-clockwise from its corner of least x and y.
[[nodiscard]] Polygon outline(std::span<const Foot> feet, float margin, float rounding,
                              printer_profiles::support::RaftShape shape, const column::PlacedModel& model);

// The smallest distance from the mean of the vertices to the lines of the edges;
// positive infinity for an empty polygon.
[[nodiscard]] float inradius(std::span<const Point> polygon);

// Every vertex moved by d (n1 + n2) / (1 + n1 . n2), n1 and n2 the unit outward
// normals of its two edges, so both edges move outward by `distance` (inward when
// negative) for a counter-clockwise polygon; a vertex with 1 + n1 . n2 below 0.0001
// stays where it is.
[[nodiscard]] Polygon mitred(std::span<const Point> polygon, float distance);

// Appends a closed slab for a polygon of at least three points: the polygon at
// z = thickness on top, the polygon moved inward by min(chamfer, inradius / 2) at
// z = 0 below, the vertex centroid at both heights as the fans' centres (vertices in
// that order), two triangles per edge for the wall. Fewer points add nothing.
void slab(core_geometry::mesh::Mesh& mesh, std::span<const Point> polygon, float chamfer, float thickness);

// A 16-sided regular polygon, counter-clockwise, first vertex (x + radius, y).
[[nodiscard]] Polygon circle(float x, float y, float radius);

// Whether the line of points q with cross(direction, q) = offset crosses the
// polygon's edges, and the least and greatest coordinate along `direction` of the
// crossing points.
[[nodiscard]] std::optional<std::pair<float, float>> span(std::span<const Point> polygon, Point direction,
                                                          float offset);

}  // namespace core_supports::raft
