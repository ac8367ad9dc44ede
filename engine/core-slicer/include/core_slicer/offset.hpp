#pragma once
// Growing and shrinking the contours of a layer, and merging them into the separate
// pieces they cover. Both work on integer coordinates through the polygon library:
// points are mapped onto a grid of a power-of-two scale fitted to the layer, which
// keeps the boolean work exact.
//
// Orientation, not the `hole` flag, decides what is inside: counter-clockwise loops
// count +1, clockwise ones -1, and a point is covered where the sum is positive.
// Both operations are sequential and keep no state; callers may run them for
// different layers in parallel.

#include <span>
#include <vector>

#include "core_slicer/contour.hpp"

namespace core_slicer::offset {

using contour::Contour;
using contour::Point;

// A closed path, the last point joining the first.
using Path = std::vector<Point>;
// One connected covered area: its outer boundary (counter-clockwise), then its holes
// (clockwise).
using Piece = std::vector<Path>;

// Every coordinate, and the box of all points widened by the offset, must lie within
// +-2^60 mm with finite values.
inline constexpr double COORDINATE_LIMIT_MM = 1152921504606846976.0;

// The largest change of direction, in radians, between two straight pieces of the
// round arc that closes a grown corner.
inline constexpr double MAX_ARC_TURN_RAD = 0.0872665;

// Moves outer boundaries by `outer_distance_mm` and hole boundaries by
// `hole_distance_mm`, positive growing material; grown parts that overlap merge, a
// hole that closes disappears, a part that shrinks away vanishes. Each contour is
// offset and resolved on its own, then all are united. Corners that open up are
// closed by round arcs. The result lists shape after shape, each with its outer
// boundary first, `hole` set from the signed area; collinear and repeated points are
// removed and degenerate paths dropped.
//
// When both distances are below 1e-4 mm in magnitude the input comes back unchanged,
// contours of any size included. Contours of 2 points or fewer, or of no area on the
// grid, are dropped. Input beyond the coordinate limit (or a non-finite distance)
// cannot be offset: it is logged as "Invalid offset bounds" and comes back unchanged.
[[nodiscard]] std::vector<Contour> offset_contours(std::span<const Contour> contours, float hole_distance_mm,
                                                   float outer_distance_mm);

// The area the contours cover, split into connected pieces with collinear and
// repeated points removed. Overlapping contours are covered once. Input beyond the
// coordinate limit is logged as "Invalid adapter bounds" and gives no pieces.
[[nodiscard]] std::vector<Piece> covered_pieces(std::span<const Contour> contours);

}  // namespace core_slicer::offset
