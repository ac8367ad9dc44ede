#pragma once
// Scenes and screen positions for the stage picking tests: boxes joined into models,
// models put into a scene, and the screen point where a camera shows a world point
// (the forward projection, worked out here independently of the pick ray).

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "model_files.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/pick.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::testing {

// Closed boxes (low, high) in one mesh.
[[nodiscard]] inline core_geometry::mesh::SharedMesh boxes(const std::vector<std::pair<Vec3, Vec3>>& parts) {
    core_geometry::mesh::Mesh mesh;
    for (const auto& [low, high] : parts) mesh.append(box_mesh(low, high));
    return std::make_shared<const core_geometry::mesh::Mesh>(std::move(mesh));
}

// Adds a model of `mesh` placed by `placement` to the shown plate; its id.
inline scene::ObjectId add_model(scene::Scene& scene, core_geometry::mesh::SharedMesh mesh,
                                 core_geometry::transform::Transform placement = {}) {
    return scene.insert(scene::Imported::make("model", std::move(mesh), placement, {}));
}

// Where `camera` shows the world point `p` in `rect` (points, Y down).
[[nodiscard]] inline pick::Point screen_of(const camera::OrbitCamera& camera, pick::Rect rect, Vec3 p) {
    const float width = rect.max.x - rect.min.x;
    const float height = rect.max.y - rect.min.y;
    const auto m = camera.view_projection(width / height);
    std::array<double, 4> clip{};
    for (std::size_t r = 0; r < 4; ++r) {
        clip[r] =
            double{m.cols[0][r]} * p.x + double{m.cols[1][r]} * p.y + double{m.cols[2][r]} * p.z + double{m.cols[3][r]};
    }
    const double x = clip[0] / clip[3];
    const double y = clip[1] / clip[3];
    return pick::Point{static_cast<float>(rect.min.x + (x + 1.0) * 0.5 * width),
                       static_cast<float>(rect.min.y + (1.0 - y) * 0.5 * height)};
}

// A camera looking at `target` from `distance` away along −Y (the front), raised by
// `pitch` (negative: from below).
[[nodiscard]] inline camera::OrbitCamera front_camera(Vec3 target, float distance, float pitch = 0.0F,
                                                      bool orthographic = false) {
    camera::OrbitCamera camera;
    camera.target = target;
    camera.yaw = -1.5707964F;
    camera.pitch = pitch;
    camera.distance = distance;
    camera.orthographic = orthographic;
    return camera;
}

}  // namespace quorvel_app::testing
