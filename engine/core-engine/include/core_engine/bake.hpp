#pragma once
// Baking: the placed models of a plate turned into the one solid that is sliced. Every
// model mesh and its drain bodies (`plate::Model::shell`, wound inward so the fill cuts
// them out of the model) are moved into plate coordinates, every support mesh is
// added unchanged, and the resin's shrink compensation is applied. Copies of one model
// (the same shared mesh and shell, standing the same way, shifted only in x and y) are
// transformed once and stored as one repeated piece with a shift per further copy.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core_engine/plate.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_slicer/solid.hpp"
#include "printer_profiles/compensation.hpp"

namespace core_engine::bake {

using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_geometry::transform::Transform;

struct Baked {
    // A main mesh and the repeated pieces, each standing at its own place and once more
    // at each of its shifts.
    core_slicer::solid::Solid solid;
    // The highest and lowest z of the model bodies (with their supports) and support
    // meshes, mm; drain bodies only take material away and are not counted. The bottom
    // is negative when something reaches under the plate.
    float top_mm = 0.0F;
    float bottom_mm = 0.0F;
};

// One model in plate coordinates.
struct Placed {
    // The mesh under its placement, followed by each support mesh unchanged.
    Mesh body;
    // The drain bodies under the same placement; empty when nothing was drilled.
    Mesh shell;
};

// A mesh and the placement it is drawn with.
using Part = std::pair<SharedMesh, Transform>;

// The model in plate coordinates. An identity placement copies the mesh; the drain
// bodies are always transformed. A null mesh counts as an empty one.
[[nodiscard]] Placed placed(const plate::Model& model);

// The plate's models baked into one solid with the compensation's shrink applied:
// x and y about the centre of each part's xy bounds, z about the plate. Nothing when
// no triangle at all results.
[[nodiscard]] std::optional<Baked> bake(std::span<const plate::Model> models,
                                        const printer_profiles::compensation::Compensation& compensation);

// For each model in order, its mesh with its placement, then each of its support
// meshes with the identity placement; drain bodies are not listed. Handles are shared.
[[nodiscard]] std::vector<Part> parts(std::span<const plate::Model> models);

}  // namespace core_engine::bake
