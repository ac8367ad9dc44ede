// The pick ray through the stage and the model surface under the pointer.

#include "quorvel_app/pick.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core_geometry/bvh.hpp"
#include "core_geometry/transform.hpp"

namespace quorvel_app::pick {

using core_geometry::math::dot;
using core_geometry::math::Mat4;

namespace {

// pick_ray does not divide by a homogeneous w whose size is at or below this.
constexpr float EPSILON = 1.1920929e-7F;

// A key whose integer order is the IEEE total order of the float (−NaN < −∞ < … <
// −0 < +0 < … < +∞ < +NaN).
std::int32_t total_key(float f) {
    auto bits = std::bit_cast<std::int32_t>(f);
    // For a negative float the shift yields 0x7FFFFFFF, which flips all bits but the sign, so
    // larger magnitudes sort lower: −2 becomes 0xBFFFFFFF, below −1 at 0xC07FFFFF. Positive values
    // are unchanged.
    bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1U);
    return bits;
}

}  // namespace

std::optional<Ray> pick_ray(const camera::OrbitCamera& camera, Rect rect, Point pointer) {
    const float width = rect.max.x - rect.min.x;
    const float height = rect.max.y - rect.min.y;
    // Written as negated comparisons so that a NaN size is refused too.
    if (!(width > 0.0F) || !(height > 0.0F)) return std::nullopt;
    // Maps the rect to −1..1 with y pointing up: in a 200 by 200 rect at the origin, the pointer
    // (50, 50) gives x = −0.5 and y = 0.5.
    const float x = (pointer.x - rect.min.x) * 2.0F / width - 1.0F;
    const float y = 1.0F - (pointer.y - rect.min.y) * 2.0F / height;
    const Mat4 inverse = core_geometry::math::inverse(camera.view_projection(width / height));
    const auto near = camera::clip_of(inverse, {x, y, 0.0F});
    const auto far = camera::clip_of(inverse, {x, y, 1.0F});
    if (!(std::fabs(near[3]) > EPSILON) || !(std::fabs(far[3]) > EPSILON)) return std::nullopt;
    const Vec3 origin{near[0] / near[3], near[1] / near[3], near[2] / near[3]};
    const Vec3 along = Vec3{far[0] / far[3], far[1] / far[3], far[2] / far[3]} - origin;
    Vec3 direction = along / std::sqrt(dot(along, along));
    // Coinciding near and far points give 0/0 here. The ray is still returned, with a zero
    // direction that pick_surface treats as a miss.
    if (!std::isfinite(direction.x) || !std::isfinite(direction.y) || !std::isfinite(direction.z)) {
        direction = {0.0F, 0.0F, 0.0F};
    }
    return Ray{origin, direction};
}

std::optional<SurfaceHit> pick_surface(const scene::Scene& scene, const camera::OrbitCamera& camera, Rect rect,
                                       Point pointer) {
    const auto ray = pick_ray(camera, rect, pointer);
    if (!ray || ray->direction == Vec3{0.0F, 0.0F, 0.0F}) return std::nullopt;
    std::optional<SurfaceHit> kept;
    for (const auto& object : scene.objects) {
        if (!scene.on_plate(object) || !object.visible || !object.mesh || !object.bvh) continue;
        const auto hit = core_geometry::ray::raycast_placed(*object.mesh, *object.bvh, object.transform, *ray);
        if (!hit) continue;
        // Strictly nearer hits replace the kept one, so at equal distance the earlier object in
        // the scene wins.
        if (!kept || total_key(hit->distance) < total_key(kept->hit.distance)) {
            kept = SurfaceHit{.model = object.id, .hit = *hit};
        }
    }
    return kept;
}

}  // namespace quorvel_app::pick
