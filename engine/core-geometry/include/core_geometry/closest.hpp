#pragma once
// The point of one triangle nearest to a point, and the record of the nearest
// surface point of a mesh that the hierarchy's closest-point query returns.

#include <cstddef>

#include "core_geometry/math.hpp"
#include "core_geometry/triangle.hpp"

namespace core_geometry::closest {

struct ClosestPoint {
    std::size_t face = 0;  // position in the mesh's `triangles`
    math::Vec3 point;
    float distance = 0.0F;  // Euclidean, from the query point to `point`

    friend constexpr bool operator==(const ClosestPoint&, const ClosestPoint&) = default;
};

// The point of `t` nearest to `p` by the Voronoi-region method: the corner regions
// of A, B and C, then the edge regions of AB, AC and BC, then the face; all in
// single precision. A zero-area triangle that no region claims gives its corner
// nearest to `p` (the earlier of A, B, C on a tie). NaN input falls through the
// region tests to the face formula.
[[nodiscard]] math::Vec3 point_triangle(math::Vec3 p, const triangle::Triangle& t);

}  // namespace core_geometry::closest
