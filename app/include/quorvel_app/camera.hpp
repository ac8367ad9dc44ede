#pragma once
// The orbit camera of the 3D stage.

#include <numbers>

#include "core_geometry/math.hpp"

namespace quorvel_app::camera {

struct OrbitCamera {
    // What the camera turns around (mm): the centre of the default 150 × 80 plate.
    core_geometry::math::Vec3 target{75.0F, 40.0F, 0.0F};
    float yaw = -std::numbers::pi_v<float> / 2.0F;
    float pitch = 0.45F;
    // The distance at which the whole default build volume fits (mm).
    float distance = 304.18F;
    // Vertical field of view (radians).
    float fov = 0.8F;
    bool orthographic = false;
};

}  // namespace quorvel_app::camera
