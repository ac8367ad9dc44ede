#pragma once
// A plate of the scene as the engine prints it: the printable models placed on one
// plate, each with the geometry that is to be printed.
//
// The slicing job, the viewport's baking of the shown plate and the layer preview
// take their models from here, so all three print the same thing. Meshes are shared
// with the scene, never copied; placements are copies. Pure: reads the scene, keeps
// nothing, any thread that holds the models.

#include <cstdint>
#include <span>
#include <vector>

#include "core_engine/plate.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::job::plate {

// The engine's model of one scene model:
//   - `mesh`: the hollowed mesh when the model's hollow is built, else its own mesh;
//   - `shell`: its drilled drain bodies (`ModelHollow::bodies`; null when none);
//   - `supports`: the meshes of its built supports, one per support group, in group
//     order; none when the supports are not built;
//   - `placement`: a copy of its transform.
[[nodiscard]] core_engine::plate::Model model_of(const scene::SceneObject& object);

// The engine models of the visible models on `plate`, in scene order. Hidden models,
// models of other plates and models without a mesh are left out; a plate index that
// names no plate gives an empty list.
[[nodiscard]] std::vector<core_engine::plate::Model> models_of(std::span<const scene::SceneObject> objects,
                                                               std::uint32_t plate);

}  // namespace quorvel_app::job::plate
