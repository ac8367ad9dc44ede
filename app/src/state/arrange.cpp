/*
 * Spreads the printable models on the plate by shifting them in x and y. One pass collects indices
 * into `scene.objects`, a second builds one footprint per index, and the packer's answer names
 * models by position in that list, so the two vectors must stay in step. The scene is written only
 * after every footprint exists, so a failure leaves it as it was.
 */
#include "quorvel_app/arrange.hpp"

#include <cstddef>
#include <string>
#include <optional>
#include <vector>

#include "core_plate/arrange.hpp"
#include "core_plate/mask.hpp"

namespace quorvel_app::arrange {

status::Status arrange_plate(scene::Scene& scene, float width_mm, float depth_mm, float gap_mm) {
    std::vector<std::size_t> models;
    for (std::size_t i = 0; i < scene.objects.size(); ++i) {
        const scene::SceneObject& object = scene.objects[i];
        if (scene.on_plate(object) && scene::Scene::printable(object)) models.push_back(i);
    }
    if (models.empty()) return status::Status::Message{"Nothing visible on the plate to arrange"};

    std::vector<core_plate::mask::Footprint> footprints;
    footprints.reserve(models.size());
    for (const std::size_t i : models) {
        const scene::SceneObject& object = scene.objects[i];
        std::vector<core_plate::mask::Part> parts;
        if (object.mesh) parts.push_back({*object.mesh, object.transform});
        if (object.supports.built) {
            for (const auto& mesh : object.supports.built->meshes) {
                // Support meshes get the identity transform where the model gets its own: their
                // vertices are taken as plate coordinates already.
                if (mesh) parts.push_back({*mesh, core_geometry::transform::Transform{}});
            }
        }
        std::optional<core_plate::mask::Footprint> footprint = core_plate::mask::Footprint::of_parts(parts, CELL_MM);
        if (!footprint) return status::Status::Failed{"a model on the plate has no footprint to arrange"};
        footprints.push_back(std::move(*footprint));
    }

    const core_plate::arrange::Arranged arranged = core_plate::arrange::arrange(
        footprints, core_plate::arrange::Spacing{.cell_mm = CELL_MM, .gap_mm = gap_mm, .margin_mm = MARGIN_MM},
        width_mm, depth_mm);
    for (const core_plate::arrange::Placed& placed : arranged.placed) {
        // `placed.part` counts within `models`, not within `scene.objects`, so it is checked and
        // mapped here.
        if (placed.part >= models.size()) continue;
        core_geometry::math::Vec3& translation = scene.objects[models[placed.part]].transform.translation;
        // The offset is a shift, not a position: x 10 with offset -4 gives 6. Unplaced models keep
        // their translation.
        translation.x += placed.offset[0];
        translation.y += placed.offset[1];
    }

    const std::size_t unplaced = arranged.unplaced.size();
    if (unplaced == 0) {
        return status::Status::Message{"Arranged " + std::to_string(arranged.placed.size()) + " models"};
    }
    if (unplaced == 1) return status::Status::Message{"Arranged the plate; 1 model found no room"};
    return status::Status::Message{"Arranged the plate; " + std::to_string(unplaced) + " models found no room"};
}

}  // namespace quorvel_app::arrange
