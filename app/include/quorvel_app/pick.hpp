#pragma once
// Turning a pointer position over the 3D stage into a world ray and into the model
// surface under it.
//
// Screen positions are in points (the GUI's logical pixels), Y growing downward; the
// stage rectangle is given in the same points. World space is the printer's build
// space in millimetres, Z up, the plate at Z = 0.
//
// The pick ray goes through the camera's view-projection for the rectangle's aspect,
// inverted at clip depth 0 (near) and 1 (far), the CPU convention of
// `camera::OrbitCamera::view_projection`. Its origin lies on the near plane and its
// direction has unit length (the zero vector when it cannot be normalised, and then
// it meets nothing), so distances along it are millimetres.
//
// Pure functions over their inputs; nothing here keeps state. UI thread in practice,
// but safe on any thread holding the scene.

#include <optional>

#include "core_geometry/math.hpp"
#include "core_geometry/ray.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::pick {

using core_geometry::math::Vec3;
using core_geometry::ray::Ray;
// What a ray cast against a placed model reports: face, world point, world unit
// normal (zero when it cannot be normalised) and distance along the ray.
using RayHit = core_geometry::ray::PlacedHit;

// A screen position in points.
struct Point {
    float x = 0.0F;
    float y = 0.0F;

    friend constexpr bool operator==(const Point&, const Point&) = default;
};

// A screen rectangle in points, from its top-left `min` to its bottom-right `max`.
struct Rect {
    Point min;
    Point max;

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// The model surface under the pointer: the model and where its surface was met.
struct SurfaceHit {
    scene::ObjectId model = 0;
    RayHit hit;

    friend constexpr bool operator==(const SurfaceHit&, const SurfaceHit&) = default;
};

// The world ray through `pointer` in the stage `rect` seen by `camera`. None when the
// rectangle's width or height is not above 0 (NaN included), or when either
// unprojected point has |w| not above the single-precision epsilon. A pointer outside
// the rectangle still gives a ray (through the extended view).
[[nodiscard]] std::optional<Ray> pick_ray(const camera::OrbitCamera& camera, Rect rect, Point pointer);

// The nearest surface under the pointer among the visible models of the shown plate
// that have a mesh and a hierarchy (`core_geometry::ray::raycast_placed` through each
// model's placement). Distances are compared by their total order and a later model
// wins only when strictly nearer, so of two equal distances the earlier model in
// scene order is reported. None without a ray, with a zero ray direction, or when
// nothing is hit. Hidden models and models of other plates are never reported.
[[nodiscard]] std::optional<SurfaceHit> pick_surface(const scene::Scene& scene, const camera::OrbitCamera& camera,
                                                     Rect rect, Point pointer);

}  // namespace quorvel_app::pick
