// The engine's view of one plate of the scene.

#include "quorvel_app/job/plate.hpp"

namespace quorvel_app::job::plate {

// Prefers the hollowed mesh when one was built and falls back to the object's own. The mesh can be
// null if neither exists; models_of filters that case out.
core_engine::plate::Model model_of(const scene::SceneObject& object) {
    core_engine::plate::Model model;
    model.placement = object.transform;
    const auto& built = object.hollow.built;
    model.mesh = built && built->mesh ? built->mesh : object.mesh;
    model.shell = object.hollow.bodies;
    if (object.supports.built) model.supports = object.supports.built->meshes;
    return model;
}

std::vector<core_engine::plate::Model> models_of(std::span<const scene::SceneObject> objects, std::uint32_t plate) {
    std::vector<core_engine::plate::Model> models;
    for (const auto& object : objects) {
        // The object's own mesh is required even when a hollowed one would be used.
        if (object.plate != plate || !scene::Scene::printable(object) || !object.mesh) continue;
        models.push_back(model_of(object));
    }
    return models;
}

}  // namespace quorvel_app::job::plate
