// The ghosts of the Hollow and Drain tools' clicks.

#include "quorvel_app/panels/viewport_panel/hollow.hpp"

#include <cmath>
#include <memory>
#include <span>
#include <utility>

#include "core_volume/model.hpp"

namespace quorvel_app::panels::viewport_panel::hollow {

using core_volume::model::ModelHollow;

// Goes through the steps of a real drain: a hole is found from the hit, then pierced through the
// model's hollow. Either step may yield nothing, and then there is no ghost. The object must have
// both a mesh and its hierarchy, since both are dereferenced for the lookup.
std::optional<render::callback::Ghost> drain_ghost(const Window& window, scene::ObjectId model,
                                                   const pick::RayHit& hit) {
    const scene::SceneObject* object = window.doc.scene.find(model);
    if (object == nullptr || !object->mesh || !object->bvh) return std::nullopt;
    // A model's own drain settings win over those of the tool.
    const auto& settings = object->own.drain ? *object->own.drain : window.tools.drain;
    const auto hole = ModelHollow::drain_at(*object->mesh, *object->bvh, hit.point, hit.normal, settings,
                                            object->transform);
    if (!hole) return std::nullopt;
    // The ghost shows the hole as `pierce` returns it, not as `drain_at` found it. One hole goes
    // in, so the front of the result is the one to show.
    const auto pierced = object->hollow.pierce(std::span(&*hole, 1));
    if (pierced.empty()) return std::nullopt;
    return render::callback::DrainGhost{.model = model, .hole = pierced.front(), .colour = DRAIN_COLOUR};
}

// The radius comes back with the blocker and is used as returned, not read again from the options.
// No mesh is needed here, only the object's placement.
std::optional<render::callback::Ghost> blocker_ghost(const Window& window, scene::ObjectId model,
                                                     const pick::RayHit& hit) {
    const scene::SceneObject* object = window.doc.scene.find(model);
    if (object == nullptr) return std::nullopt;
    const auto blocker =
        ModelHollow::blocker_at(hit.point, object->transform, window.tools.hollow.options.blocker_mm);
    if (!blocker) return std::nullopt;
    return marker_ghost(blocker->from, object->transform, blocker->radius_mm);
}

// Unlike a blocker, the point also depends on the normal of the hit, and its ball has a fixed
// radius.
std::optional<render::callback::Ghost> channel_point_ghost(const Window& window, scene::ObjectId model,
                                                           const pick::RayHit& hit) {
    const scene::SceneObject* object = window.doc.scene.find(model);
    if (object == nullptr) return std::nullopt;
    const auto point = ModelHollow::channel_point_at(hit.point, hit.normal, object->transform);
    if (!point) return std::nullopt;
    return marker_ghost(point->point, object->transform, CHANNEL_POINT_RADIUS_MM);
}

// Builds the ball around `centre` in the model's own coordinates and leaves `placement` to carry
// it into the world, so callers must not transform the centre first.
std::optional<render::callback::Ghost> marker_ghost(Vec3 centre, const Transform& placement, float radius) {
    // Written as !(radius > 0) next to the finite checks, so zero, negative, infinite and NaN
    // radii all end here before a ball is built.
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z) || !std::isfinite(radius) ||
        !(radius > 0.0F)) {
        return std::nullopt;
    }
    core_geometry::mesh::Mesh mesh;
    core_volume::model::append(mesh, core_volume::model::ball(centre, radius));
    return mesh_ghost(std::move(mesh), placement, MARKER_COLOUR);
}

// Takes the mesh by value and moves it into shared, constant ownership, so the ghost can be copied
// without copying triangles. A mesh with no triangles gives no ghost.
std::optional<render::callback::Ghost> mesh_ghost(core_geometry::mesh::Mesh mesh, const Transform& placement,
                                                  render::vertex::Packed colour) {
    if (mesh.triangles.empty()) return std::nullopt;
    return render::callback::MeshGhost{
        .mesh = std::make_shared<const core_geometry::mesh::Mesh>(std::move(mesh)), .placement = placement,
        .colour = colour};
}

}  // namespace quorvel_app::panels::viewport_panel::hollow
