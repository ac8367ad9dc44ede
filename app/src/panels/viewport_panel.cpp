// Framing the camera on the shown plate.

#include "quorvel_app/panels/viewport_panel.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel_app::panels::viewport_panel {

namespace {

// sin(0.4): half of the home view's field of view.
constexpr float SIN_HALF_HOME_FOV = 0.38941834F;

}  // namespace

void frame_view(const scene::Scene& scene, const state::Plate& plate, camera::OrbitCamera& camera) {
    if (const auto bounds = scene.world_bounds()) {
        const auto& lo = bounds->min;
        const auto& hi = bounds->max;
        const float dx = hi.x - lo.x;
        const float dy = hi.y - lo.y;
        const float dz = hi.z - lo.z;
        const float radius = std::max(0.5F * std::sqrt(dx * dx + dy * dy + dz * dz), 1.0F);
        camera.target = {(lo.x + hi.x) * 0.5F, (lo.y + hi.y) * 0.5F, (lo.z + hi.z) * 0.5F};
        camera.distance = std::max(radius / std::sin(camera.fov / 2.0F), 1.0F);
        return;
    }
    const float w = plate.volume_mm[0];
    const float d = plate.volume_mm[1];
    const float h = plate.volume_mm[2];
    camera.target = {w / 2.0F, d / 2.0F, 0.0F};
    camera.yaw = -1.5707964F;
    camera.pitch = 0.45F;
    camera.fov = 0.8F;
    camera.distance = 0.5F * std::sqrt(w * w + d * d + h * h) / SIN_HALF_HOME_FOV;
}

}  // namespace quorvel_app::panels::viewport_panel
