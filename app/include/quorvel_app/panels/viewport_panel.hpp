#pragma once
// Aiming the orbit camera at what the shown plate holds. Pure maths over the scene,
// the plate record and the camera; no toolkit.

#include "quorvel_app/camera.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::panels::viewport_panel {

// With the world bounds of the visible models of the shown plate: the target at the
// bounds' centre and the distance max(r / sin(fov / 2), 1) with r = max(half the
// diagonal, 1); yaw, pitch, field of view and projection stay. Without bounds: the
// home view of the build volume (target at the plate's centre, yaw -pi/2, pitch
// 0.45, field of view 0.8, the whole volume in view); the projection stays.
void frame_view(const scene::Scene& scene, const state::Plate& plate, camera::OrbitCamera& camera);

}  // namespace quorvel_app::panels::viewport_panel
