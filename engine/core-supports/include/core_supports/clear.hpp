#pragma once
// The clearance test: whether a tapered cylinder keeps out of a placed model.
//
// The cylinder is probed by nine rays: its axis and eight lines on its surface, 45
// degrees apart, each cast from the first end towards the second through the
// model's placement. The eight lines use the frame the support mesher sweeps its
// tubes in: u = (1, 0, 0) when |axis.z| > 0.999, else (axis.y, -axis.x, 0)
// normalised, v = u x axis; line j runs from p0 + r0 (u cos θj + v sin θj) to
// p1 + r1 (u cos θj + v sin θj), θj = j 45°. Pure; any thread.

#include "core_geometry/math.hpp"
#include "core_supports/column.hpp"

namespace core_supports::clear {

using core_geometry::math::Vec3;

// True when the cylinder from `p0` (radius `r0`) to `p1` (radius `r1`) does not meet
// the model. A segment shorter than 0.0001 is clear. Otherwise not clear when any of
// the nine rays hits the model closer than |p1 - p0| + 0.0001, or hits it farther
// away on a face whose normal points along the ray (that end lies inside the model).
// A placement that cannot be inverted hits nothing, so everything is clear.
[[nodiscard]] bool clear(const column::PlacedModel& model, Vec3 p0, Vec3 p1, float r0, float r1);

}  // namespace core_supports::clear
