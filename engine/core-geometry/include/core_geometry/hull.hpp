#pragma once
// Footprints: point sets in the build plate's plane (x, y), usually a model's
// positions seen from above. Their convex outline, and a turn about the vertical axis
// that makes a footprint fit a rectangle. Angles are radians, counter-clockwise;
// turning (x, y) by t gives (x cos t - y sin t, x sin t + y cos t) in single precision.

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace core_geometry::hull {

using Point = std::array<float, 2>;

// The convex outline by monotone chain: corners counter-clockwise from the smallest
// point by (x, then y), the first not repeated at the end. Points closer than 0.0001
// to the previous sorted point count as one; only strict left turns (cross product
// above 0.0001) stay corners, so collinear points give their two ends. Fewer than
// three distinct points come back as they are.
[[nodiscard]] std::vector<Point> convex_hull(std::span<const Point> points);

// A turn in (-pi/2, pi/2] after which the footprint's extent is at most width
// (+0.001) along x and depth (+0.001) along y, or none when no turn gives that.
// A footprint that fits unturned gives 0. Otherwise the turns tested are, for each
// interval between the angles at which a hull edge lies along an axis, its two ends
// and then the turns at which the width or the depth equals the limit; the first that
// fits is the answer, not the one that leaves the most room.
[[nodiscard]] std::optional<float> fitting_turn(std::span<const Point> points, float width, float depth);

}  // namespace core_geometry::hull
