/*
 * Builds, joins and applies rotations held as quaternions. down_turn finds the turn that carries a
 * direction onto -z, about makes one from an axis and angle, then chains two, and apply rotates a
 * vector. A direction that cannot be normalised gives a zero vector or a default Quat instead of
 * NaN.
 */
#include "core_plate/turn.hpp"

#include <cmath>

namespace core_plate::turn {

using core_geometry::math::cross;
using core_geometry::math::dot;

namespace {

float inverse_length(Vec3 d) { return 1.0F / std::sqrt(dot(d, d)); }

// Rejects the infinity from a zero vector, the zero from a squared length that overflowed, and
// NaN.
bool usable(float inverse) { return std::isfinite(inverse) && inverse > 0.0F; }

Quat normalised_quat(Quat q) {
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(n > 0.0F) || !std::isfinite(n)) return Quat{};
    return Quat{q.x / n, q.y / n, q.z / n, q.w / n};
}

}  // namespace

bool normalisable(Vec3 d) { return usable(inverse_length(d)); }

Vec3 normalised(Vec3 d) {
    const float inv = inverse_length(d);
    if (!usable(inv)) return Vec3{0.0F, 0.0F, 0.0F};
    return d * inv;
}

Quat down_turn(Vec3 d) {
    if (!normalisable(d)) return Quat{};
    const Vec3 n = normalised(d);
    const Vec3 down{0.0F, 0.0F, -1.0F};
    const float c = dot(n, down);
    if (c > PARALLEL_DOT) return Quat{};
    if (c < -PARALLEL_DOT) {
        // Pointing up: half a turn about a horizontal axis perpendicular to it.
        Vec3 axis = cross(n, Vec3{1.0F, 0.0F, 0.0F});
        if (dot(axis, axis) < 1e-6F) axis = cross(n, Vec3{0.0F, 1.0F, 0.0F});
        axis = normalised(axis);
        return Quat{axis.x, axis.y, axis.z, 0.0F};
    }
    // The half-way quaternion: (n x down, 1 + n.down), normalised.
    const Vec3 a = cross(n, down);
    // For n = (1, 0, 0), a is (0, 1, 0) and c is 0, giving a quarter turn about +y.
    return normalised_quat(Quat{a.x, a.y, a.z, 1.0F + c});
}

Quat about(Vec3 unit_axis, float radians) {
    const float h = radians * 0.5F;
    const float s = std::sin(h);
    return Quat{unit_axis.x * s, unit_axis.y * s, unit_axis.z * s, std::cos(h)};
}

// Order matters: the result turns by a first, then by b.
Quat then(Quat a, Quat b) {
    // b * a
    return Quat{
        b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y,
        b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x,
        b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w,
        b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z,
    };
}

// Needs a unit quaternion; any other length distorts the result.
Vec3 apply(Quat q, Vec3 v) {
    const Vec3 u{q.x, q.y, q.z};
    const Vec3 t = cross(u, v) * 2.0F;
    return v + t * q.w + cross(u, t);
}

}  // namespace core_plate::turn
