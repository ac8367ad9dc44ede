#pragma once
// Screen-to-world measures of the 3D stage and the support part under the pointer.
//
// Every operation builds the pick ray itself from the camera, the stage rectangle and
// the pointer (`pick::pick_ray`: unit direction, origin on the near plane), so a
// rectangle with no width or height gives no ray and every answer here is then
// absent or 0. Positions are screen points (Y down) and world millimetres (Z up).
//
// Support parts are looked for in each model's last build (`ModelSupports::built`,
// trees in plate coordinates), with the model's support profiles resolved as
// everywhere else: `SupportTool::table`, then `supports::with_own` for the model; a
// model whose list comes out empty is passed over.
//
// Nothing here changes the scene or keeps state; UI thread.

#include <cstdint>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core_geometry/math.hpp"
#include "core_supports/pick.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/pick.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/supports.hpp"

namespace quorvel_app::panels::viewport_panel::picking {

using core_geometry::math::Vec3;
using pick::Point;
using pick::Rect;
using quorvel_app::supports::SupportTool;

// A support part under the pointer: the model, the part, and the index of its tree
// in the model's built tree list (grown trees first, then the frozen ones: an index
// at or past `Built::grown_count` names frozen tree index − grown count).
struct Grab {
    scene::ObjectId model = 0;
    core_supports::pick::Part part;
    std::uint32_t tree = 0;

    friend constexpr bool operator==(const Grab&, const Grab&) = default;
};

// A toolkit rectangle and position as stage points.
[[nodiscard]] inline Rect rect_of(const ImRect& rect) {
    return Rect{.min = {rect.Min.x, rect.Min.y}, .max = {rect.Max.x, rect.Max.y}};
}
[[nodiscard]] inline Point point_of(ImVec2 p) { return Point{p.x, p.y}; }

// The support profiles `model` is built with: the tool's table narrowed by the
// model's own group profiles and raft (`supports::with_own` with the tool's raft).
[[nodiscard]] std::vector<printer_profiles::support::SupportProfile> model_profiles(const SupportTool& tool,
                                                                                    const scene::SceneObject& model);

// The size in world millimetres that `points` screen points span at the depth of
// the world point `at`: the pick ray through `pointer` (o1, d1) and through the
// pointer moved `points` to the right (o2, d2); Q is where the second ray crosses
// the plane through `at` perpendicular to d1, and the answer |Q − at|. 0 without
// either ray or when d1 · d2 is not above the single-precision epsilon.
[[nodiscard]] float reach_at(const camera::OrbitCamera& camera, Rect rect, Vec3 at, Point pointer, float points);

// The slack with which a thin support part still counts as under the pointer: 2
// screen points (`reach_at`) at the point of the pick ray nearest the camera's
// target. 0 without a ray.
[[nodiscard]] float aim_slack_mm(const camera::OrbitCamera& camera, Rect rect, Point pointer);

// Where the pick ray meets the plane through `at` that faces the camera: its normal
// is the unit vector from `at` towards the eye (towards the camera's viewing
// direction, reversed, for an orthographic camera). None without a ray or when the
// ray runs within 0.001 (|d · m|) of edge-on to that plane.
[[nodiscard]] std::optional<Vec3> on_camera_plane(const camera::OrbitCamera& camera, Rect rect, Vec3 at, Point pointer);

// The support part under the pointer, with no part more than 1 mm behind the
// nearest model surface under it. That nearest surface is taken over every model of
// the shown plate, hidden ones included (they still hide what lies behind them).
// Then the models of the shown plate, hidden ones included, are asked in scene order
// (`core_supports::pick::grab_along` over the built trees whose group is shown, with
// `aim_slack_mm`); the first model with a part within that limit wins. Trees of a
// group past the tool's list count as shown. None without a ray or a part.
[[nodiscard]] std::optional<Grab> grab_under_cursor(const scene::Scene& scene, const SupportTool& tool,
                                                    const camera::OrbitCamera& camera, Rect rect, Point pointer);

// The same over the window's scene, support tool and camera.
[[nodiscard]] std::optional<Grab> grab_under_cursor(const Window& window, const ImRect& rect, ImVec2 pointer);

}  // namespace quorvel_app::panels::viewport_panel::picking
