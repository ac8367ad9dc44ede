// The level step: drawn mesh, chain lookup or start, and the levels' on-screen error.

#include "quorvel_app/panels/viewport_panel/levels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core_geometry/math.hpp"
#include "quorvel_app/identity.hpp"

namespace quorvel_app::panels::viewport_panel::levels {

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::SharedMesh;

// Whether `chain` was built from this very mesh (the same owner).
bool built_from(const render::lod::chain::Built& chain, const SharedMesh& mesh) {
    // Neither side ordering before the other means that both share one control block, which holds
    // even if an address is used again. The expiry test comes first because an empty source and a
    // null mesh would also compare as equal owners.
    return !chain.source.expired() && !chain.source.owner_before(mesh) && !mesh.owner_before(chain.source);
}

}  // namespace

// Returns a reference into the object, valid only while the object and its hollow result stay in
// place. The mesh may be null, which `levels` allows for.
const SharedMesh& drawn_mesh(const scene::SceneObject& object) {
    if (object.hollow.built && object.hollow.built->mesh) return object.hollow.built->mesh;
    return object.mesh;
}

// Gives the pixels that one model unit covers at the nearest point of the bounding sphere. With an
// orthographic camera at distance 100, tan(fov / 2) of 0.5, scale 1 and 1000 pixels, it is 1000 /
// (2 * 100 * 0.5) = 10, so an error of 0.05 shows as half a pixel.
float pixels_per_unit(const scene::SceneObject& object, const camera::OrbitCamera& camera, float viewport_px) {
    const auto bounds = object.world_bounds();
    if (!bounds) return 0.0F;
    const Vec3 centre = (bounds->min + bounds->max) * 0.5F;
    const float radius = core_geometry::math::length(bounds->max - centre);
    float e = 0.0F;
    if (camera.orthographic) {
        e = camera.distance;
    } else {
        e = core_geometry::math::length(centre - camera.eye()) - radius;
        // The eye is inside the sphere, so every error above zero must count as huge.
        if (e <= 0.0F) return std::numeric_limits<float>::max();
    }
    const auto linear = object.transform.linear();
    float s = 0.0F;
    // The longest column is the greatest stretch along a model axis, so uneven scaling does not
    // understate the error.
    for (const Vec3& column : linear.cols) s = std::max(s, core_geometry::math::length(column));
    return s * viewport_px / (2.0F * std::max(e, 0.001F) * std::tan(camera.fov / 2.0F));
}

std::vector<Model> levels(const scene::Scene& scene, const camera::OrbitCamera& camera, float viewport_px,
                          render::lod::chain::Lods& lods, bool moving) {
    std::vector<Model> models;
    for (const auto& object : scene.objects) {
        if (!scene.on_plate(object) || !object.visible) continue;
        const SharedMesh& mesh = drawn_mesh(object);
        Model model{.id = object.id, .levels = {}, .meshes = {}};
        const std::size_t triangles = mesh ? mesh->triangles.size() : 0;
        // The full mesh is level 0 with no error. It has no entry in `meshes`, so `levels[i + 1]`
        // belongs to `meshes[i]`.
        model.levels.push_back({.triangles = triangles, .value = 0.0F});
        if (triangles >= render::lod::chain::MIN_TRIANGLES) {
            const std::uint64_t key = identity::of(mesh);
            auto found = lods.chains.find(key);
            // A matching key is not enough, since the entry may come from another mesh. The empty
            // chain is stored before the build starts, so later frames find it and do not start it
            // again.
            if (found == lods.chains.end() || !built_from(found->second, mesh)) {
                // A new empty chain; an old entry's levels go with it.
                found = lods.chains.insert_or_assign(key, render::lod::chain::Built{.source = mesh, .levels = {}}).first;
                // The model's own hierarchy measures the levels of its own mesh.
                lods.start(mesh, key, mesh == object.mesh ? object.bvh : nullptr);
            }
            const bool hollowed = object.hollow.built && object.hollow.built->mesh;
            // A hollowed model at rest offers only its full mesh; its simpler levels are listed
            // only while `moving` is set. The chain is started above either way.
            if (!hollowed || moving) {
                const float scale = pixels_per_unit(object, camera, viewport_px);
                for (const auto& level : found->second.levels) {
                    model.levels.push_back({.triangles = level.mesh->triangles.size(), .value = level.error * scale});
                    model.meshes.push_back(level.mesh);
                }
            }
        }
        models.push_back(std::move(model));
    }
    return models;
}

}  // namespace quorvel_app::panels::viewport_panel::levels
