// Framing the camera on the shown plate.

#include "quorvel_app/panels/viewport_panel.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel_app::panels::viewport_panel {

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
    camera = camera::home(plate.volume_mm[0], plate.volume_mm[1], plate.volume_mm[2], camera.orthographic);
}

void frame_view(const scene::Scene& scene, const state::Plate& plate, state::View& view) {
    view.turn.reset();
    frame_view(scene, plate, view.camera);
}

}  // namespace quorvel_app::panels::viewport_panel
