#pragma once
// The turn that makes a down direction point at the plate.

#include "core_geometry/math.hpp"

namespace core_plate::turn {

using core_geometry::math::Quat;
using core_geometry::math::Vec3;

// Dot products with (0, 0, -1) beyond this count as pointing straight down (or up).
inline constexpr float PARALLEL_DOT = 0.99999976F;

// The direction as a unit vector; nothing when its inverse length is not a finite
// positive number.
[[nodiscard]] bool normalisable(Vec3 d);
[[nodiscard]] Vec3 normalised(Vec3 d);  // (0, 0, 0) when not normalisable

// The shortest rotation taking the direction onto (0, 0, -1): the identity when it
// already points down within PARALLEL_DOT (or cannot be normalised), a half turn about
// a horizontal axis perpendicular to it when it points up within PARALLEL_DOT,
// otherwise the rotation about their cross product. A unit quaternion (x, y, z, w).
[[nodiscard]] Quat down_turn(Vec3 d);

// The unit quaternion of a turn by `radians` about the unit axis.
[[nodiscard]] Quat about(Vec3 unit_axis, float radians);

// a then b: the quaternion product b * a.
[[nodiscard]] Quat then(Quat a, Quat b);

// The vector turned by the unit quaternion.
[[nodiscard]] Vec3 apply(Quat q, Vec3 v);

}  // namespace core_plate::turn
