#pragma once
// The viewport's level step: once a frame, for every visible model of the shown
// plate, the mesh it draws and the built levels of that mesh, each with its triangle
// count and its error as seen on screen (pixels at the model's nearest point). Starts
// the chain build of a mesh the first frame it is shown with at least
// `chain::MIN_TRIANGLES` triangles.
//
// UI thread; no toolkit and no GL. Never waits on a build.

#include <vector>

#include "core_geometry/mesh.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/render/lod/allot.hpp"
#include "quorvel_app/render/lod/chain.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::panels::viewport_panel::levels {

// One shown model in one frame.
struct Model {
    scene::ObjectId id = 0;
    // Entry 0: the drawn mesh with value 0; entry k (k >= 1): chain level k.
    std::vector<render::lod::allot::Entry> levels;
    // The meshes of the chain levels: `meshes[k - 1]` is entry k's.
    std::vector<core_geometry::mesh::SharedMesh> meshes;
};

// The mesh a model draws: its built hollow's mesh when there is one, else its own.
[[nodiscard]] const core_geometry::mesh::SharedMesh& drawn_mesh(const scene::SceneObject& object);

// Screen pixels per model unit at the model's nearest point, for a viewport
// `viewport_px` pixels high: 0 without world bounds; the largest float with a
// perspective camera whose eye is inside the model's bounding sphere; else
// s * P / (2 * max(e, 0.001) * tan(fov / 2)), s the longest column of the placement's
// linear part, e the distance from the eye to the sphere (perspective) or the orbit
// distance (orthographic).
[[nodiscard]] float pixels_per_unit(const scene::SceneObject& object, const camera::OrbitCamera& camera,
                                    float viewport_px);

// One `Model` per visible model of the shown plate, in scene order. A mesh below
// `MIN_TRIANGLES` triangles lists entry 0 only. Otherwise the chain kept under the
// mesh's identity is used when it was built from this very mesh; else a new empty
// chain replaces the entry and its build starts (one chain and one build for a mesh
// that several models share). A hollowed model lists its levels only while `moving`.
[[nodiscard]] std::vector<Model> levels(const scene::Scene& scene, const camera::OrbitCamera& camera,
                                        float viewport_px, render::lod::chain::Lods& lods, bool moving);

}  // namespace quorvel_app::panels::viewport_panel::levels
