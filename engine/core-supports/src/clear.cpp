#include "core_supports/clear.hpp"
#include "compass.hpp"

#include <array>
#include <cmath>

#include "core_geometry/ray.hpp"

namespace core_supports::clear {
namespace {

using core_geometry::math::cross;
using core_geometry::math::dot;
using core_geometry::math::length;

// Whether the ray from `from` towards `to` meets the model before `reach`, or meets
// it later from inside (the face it reaches points along the ray).
bool blocked(const column::PlacedModel& model, Vec3 from, Vec3 to, float reach) {
    const Vec3 along = to - from;
    const float rcp = 1.0F / length(along);
    // A line of no usable length probes nothing.
    if (!(std::isfinite(rcp) && rcp > 0.0F)) return false;
    const Vec3 direction = along * rcp;
    const auto hit = core_geometry::ray::raycast_placed(*model.mesh, *model.bvh, model.placement,
                                                        core_geometry::ray::Ray{from, direction});
    if (!hit) return false;
    return hit->distance < reach || dot(hit->normal, direction) > 0.0F;
}

}  // namespace

bool clear(const column::PlacedModel& model, Vec3 p0, Vec3 p1, float r0, float r1) {
    const Vec3 axis = p1 - p0;
    const float span = length(axis);
    if (!(span >= 0.0001F)) return true;
    if (!model.mesh || !model.bvh) return true;
    // Every ray is judged by the axis's length: a surface line of a tapered cylinder
    // is a little longer, and what lies on its last stretch counts only from inside.
    const float reach = span + 0.0001F;
    const Vec3 a = axis / span;
    if (blocked(model, p0, p1, reach)) return false;

    // The frame the support tubes are swept in, so that the lines lie on the drawn surface.
    Vec3 u{1.0F, 0.0F, 0.0F};
    if (!(std::fabs(a.z) > 0.999F)) {
        const Vec3 side{a.y, -a.x, 0.0F};
        u = side / length(side);
    }
    const Vec3 v = cross(u, a);
    for (const auto& [c, s] : compass::EIGHT) {
        const Vec3 w = u * c + v * s;
        if (blocked(model, p0 + w * r0, p1 + w * r1, reach)) return false;
    }
    return true;
}

}  // namespace core_supports::clear
