// Framing the camera on the shown plate.

#include "quorvel_app/panels/viewport_panel.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel_app::panels::viewport_panel {

namespace {

// The least radius framed around points: a lone point shows with what stands near it.
constexpr float POINTS_RADIUS_MM = 5.0F;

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
    camera = camera::home(plate.volume_mm[0], plate.volume_mm[1], plate.volume_mm[2], camera.orthographic);
}

void frame_view(const scene::Scene& scene, const state::Plate& plate, state::View& view) {
    view.turn.reset();
    frame_view(scene, plate, view.camera);
}

void frame_points(std::span<const core_geometry::math::Vec3> points, state::View& view) {
    if (points.empty()) return;
    core_geometry::math::Vec3 lo = points.front();
    core_geometry::math::Vec3 hi = points.front();
    for (const auto& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const core_geometry::math::Vec3 size = hi - lo;
    const float radius = std::max(0.5F * core_geometry::math::length(size), POINTS_RADIUS_MM);
    view.turn.reset();
    view.camera.target = (lo + hi) * 0.5F;
    view.camera.distance = std::max(radius / std::sin(view.camera.fov / 2.0F), 1.0F);
}

}  // namespace quorvel_app::panels::viewport_panel
