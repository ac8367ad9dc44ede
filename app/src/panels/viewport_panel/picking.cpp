// Screen-to-world measures and the support part under the pointer.

#include "quorvel_app/panels/viewport_panel/picking.hpp"

#include <cmath>
#include <limits>
#include <span>

#include "core_geometry/bvh.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/tree.hpp"

namespace quorvel_app::panels::viewport_panel::picking {

using core_geometry::math::dot;
using core_geometry::math::length;

namespace {

// The float machine epsilon, used as the least cosine between two pick rays for which a crossing
// is still computed.
constexpr float EPSILON = 1.1920929e-7F;
// How far behind the nearest surface a support part may lie and still be grabbed.
constexpr float BEHIND_MM = 1.0F;
// Screen points of slack around thin support parts.
constexpr float SLACK_POINTS = 2.0F;
// Least cosine between the pointer's ray and a plane's normal. Below it the ray runs within about
// 0.06 degrees of the plane and the crossing would fly far off.
constexpr float EDGE_ON = 0.001F;

// The unit vector along v, or zero when it cannot be normalised.
Vec3 unit_or_zero(Vec3 v) {
    // A zero vector gives 0 / 0 here, and the NaN is caught by the test below.
    const Vec3 u = v / std::sqrt(dot(v, v));
    if (!std::isfinite(u.x) || !std::isfinite(u.y) || !std::isfinite(u.z)) return {0.0F, 0.0F, 0.0F};
    return u;
}

bool group_shown(const SupportTool& tool, std::uint16_t group) {
    // A tree whose group number lies beyond the tool's list counts as shown.
    return group >= tool.groups.size() || !tool.groups[group].hidden;
}

}  // namespace

std::vector<printer_profiles::support::SupportProfile> model_profiles(const SupportTool& tool,
                                                                      const scene::SceneObject& model) {
    return quorvel_app::supports::with_own(tool.table(), model, tool.raft);
}

// Measures how many world units `points` screen points span at `at`. A second ray is cast that far
// to the right and cut with the plane through `at` square to the first ray. `at` should lie on the
// pointer's ray, or its offset from the ray is counted too.
float reach_at(const camera::OrbitCamera& camera, Rect rect, Vec3 at, Point pointer, float points) {
    // Written as negated comparisons so that a NaN size fails along with an empty or inverted
    // rectangle.
    if (!(rect.max.x - rect.min.x > 0.0F) || !(rect.max.y - rect.min.y > 0.0F)) return 0.0F;
    const auto first = pick::pick_ray(camera, rect, pointer);
    const auto second = pick::pick_ray(camera, rect, Point{pointer.x + points, pointer.y});
    if (!first || !second) return 0.0F;
    const float denom = dot(first->direction, second->direction);
    if (!(denom > EPSILON)) return 0.0F;
    const float t = dot(first->direction, at - second->origin) / denom;
    const Vec3 crossing = second->origin + second->direction * t;
    return length(crossing - at);
}

float aim_slack_mm(const camera::OrbitCamera& camera, Rect rect, Point pointer) {
    const auto ray = pick::pick_ray(camera, rect, pointer);
    if (!ray) return 0.0F;
    // The point of the ray closest to the camera's target, so the slack is measured at the depth
    // the camera looks at.
    const Vec3 nearest = ray->origin + ray->direction * dot(ray->direction, camera.target - ray->origin);
    return reach_at(camera, rect, nearest, pointer, SLACK_POINTS);
}

// Finds where the pointer's ray meets the plane that passes through `at` and faces the eye, so a
// dragged point keeps to that plane while following the pointer.
std::optional<Vec3> on_camera_plane(const camera::OrbitCamera& camera, Rect rect, Vec3 at, Point pointer) {
    const auto ray = pick::pick_ray(camera, rect, pointer);
    if (!ray) return std::nullopt;
    Vec3 eye = camera.eye();
    // Orthographic rays are parallel, so the plane must face the view direction wherever `at`
    // lies. Placing the eye straight out from `at` does this; the distance drops out when the
    // normal is made unit length.
    if (camera.orthographic) {
        const Vec3 towards_eye = unit_or_zero(eye - camera.target);
        eye = at + towards_eye * (camera.distance * 10.0F);
    }
    const Vec3 normal = unit_or_zero(eye - at);
    const float denom = dot(ray->direction, normal);
    // Also catches an eye that coincides with `at`: its normal is zero, and so is denom.
    if (!(std::fabs(denom) >= EDGE_ON)) return std::nullopt;
    const float t = dot(at - ray->origin, normal) / denom;
    return ray->origin + ray->direction * t;
}

std::optional<Grab> grab_under_cursor(const scene::Scene& scene, const SupportTool& tool,
                                      const camera::OrbitCamera& camera, Rect rect, Point pointer) {
    const auto ray = pick::pick_ray(camera, rect, pointer);
    if (!ray || ray->direction == Vec3{0.0F, 0.0F, 0.0F}) return std::nullopt;
    const float slack = aim_slack_mm(camera, rect, pointer);

    // Stays infinite when no model is hit, and then the limit below refuses no part for its
    // distance.
    float nearest = std::numeric_limits<float>::infinity();
    // Models are all tested before any support, so a part belonging to one model can be hidden by
    // another.
    for (const auto& object : scene.objects) {
        if (!scene.on_plate(object) || !object.mesh || !object.bvh) continue;
        if (const auto hit = core_geometry::ray::raycast_placed(*object.mesh, *object.bvh, object.transform, *ray)) {
            nearest = std::fmin(nearest, hit->distance);
        }
    }
    // With the nearest surface at 120, a part at 120.8 can be grabbed and one at 121.5 cannot.
    const float limit = nearest + BEHIND_MM;

    const auto table = tool.table();
    std::vector<core_supports::tree::SupportTree> shown;
    std::vector<std::uint32_t> index_of;
    for (const auto& object : scene.objects) {
        if (!scene.on_plate(object) || !object.supports.built) continue;
        const auto profiles = quorvel_app::supports::with_own(table, object, tool.raft);
        if (profiles.empty()) continue;
        const auto& trees = object.supports.built->trees;

        bool any_hidden = false;
        for (const auto& tree : trees) any_hidden = any_hidden || !group_shown(tool, tree.group);
        // Looks at the built trees in place; they are copied only when a hidden group has to be
        // left out.
        std::span<const core_supports::tree::SupportTree> asked(trees);
        if (any_hidden) {
            shown.clear();
            index_of.clear();
            for (std::size_t i = 0; i < trees.size(); ++i) {
                if (!group_shown(tool, trees[i].group)) continue;
                shown.push_back(trees[i]);
                // Remembers where each copied tree came from. With trees 0, 1 and 2 and tree 1
                // hidden, index_of is {0, 2}, so a grab of copy 1 is reported as tree 2.
                index_of.push_back(static_cast<std::uint32_t>(i));
            }
            // Set only after the last push_back, which could move the storage the span points to.
            asked = shown;
        }
        const auto grab = core_supports::pick::grab_along(asked, *ray, profiles, slack);
        if (!grab || !(grab->distance <= limit)) continue;
        const std::uint32_t tree = any_hidden ? index_of[grab->tree] : grab->tree;
        return Grab{.model = object.id, .part = grab->part, .tree = tree};
    }
    return std::nullopt;
}

std::optional<Grab> grab_under_cursor(const Window& window, const ImRect& rect, ImVec2 pointer) {
    return grab_under_cursor(window.doc.scene, window.tools.supports, window.view.camera, rect_of(rect),
                             point_of(pointer));
}

}  // namespace quorvel_app::panels::viewport_panel::picking
