#pragma once
// Standing one placed model on automatically grown supports: lifted off the plate on
// supports (`stand_under`), or seated on the plate with supports only under its
// overhangs (`stand_seated`). Both find the contact points of the lifted model
// (`touched`), then grow and mesh the trees that hold them (`held`), with one support
// profile for every contact (group 0). Nothing here reports progress or stops early:
// the contact search's per-layer hook always answers "go on".
//
// Runs on the calling thread; slicing, the low-point search, the contact search and
// the columns use the worker pool of the calling thread. The results do not depend on
// its thread count.

#include <cstddef>
#include <expected>
#include <vector>

#include "core_engine/error.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "printer_profiles/support.hpp"

namespace core_engine::stand {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;

// A model stood on its supports.
struct Stand {
    std::vector<Vec3> contacts;  // plate coordinates, after any lift
    // Per contact, the unit normal of the model's triangle nearest to it (by the
    // triangle's vertex order); (0, 0, 0) when none is found or it is degenerate.
    std::vector<Vec3> normals;
    Mesh supports;             // the meshed trees, plate coordinates
    std::size_t carried = 0;   // tree nodes holding a contact, over all trees
    std::size_t trees = 0;     // trees grown
    float raise = 0.0F;        // how far the model was lifted, mm

    friend bool operator==(const Stand&, const Stand&) = default;
};

// The shared first step: lifts the mesh (and the shell, when there is one) so that
// its lowest point stands at `lift` when it lies lower (a translation through
// `transform_mesh`; a lifted shell is replaced by a new shared mesh), merges mesh and
// shell, slices the merged mesh at `layer_height_mm` with one sample a layer, finds
// its low points and the contact points under it. `EmptyPlate` for a mesh without
// vertices; `Supports` (with the slicer's error) when slicing fails.
struct Touched {
    Mesh merged;                // the mesh's vertices and triangles, then the shell's
    float raise = 0.0F;         // lift − lowest z, or 0 when nothing moved
    std::vector<Vec3> contacts;  // plate coordinates
};
[[nodiscard]] std::expected<Touched, error::EngineError> touched(Mesh& mesh, SharedMesh& shell,
                                                                 const printer_profiles::support::SupportProfile& profile,
                                                                 float layer_height_mm, float lift);

// The contact search's per-layer hook: always goes on. Keeps no state; may be called
// from any thread.
[[nodiscard]] bool contacts_under(std::size_t layer);

// The shared second step: grows columns and trees for the contacts (group 0, identity
// placement, no blocked faces) against the merged mesh, finds each contact's normal,
// counts the carried contacts and meshes the trees. Does not fail.
[[nodiscard]] Stand held(const Mesh& merged, const std::vector<Vec3>& contacts,
                         const printer_profiles::support::SupportProfile& profile, float raise);

// Lifted onto supports: the lift is `z_lift_mm`, plus the raft's thickness when the
// raft is enabled; a model already above it does not move.
[[nodiscard]] std::expected<Stand, error::EngineError> stand_under(
    Mesh& mesh, SharedMesh& shell, const printer_profiles::support::SupportProfile& profile, float layer_height_mm);

// Seated on the plate: nothing is lifted to find contacts; with the raft enabled and
// at least one contact, mesh, shell, contacts and supports rise by the raft's
// thickness.
[[nodiscard]] std::expected<Stand, error::EngineError> stand_seated(
    Mesh& mesh, SharedMesh& shell, const printer_profiles::support::SupportProfile& profile, float layer_height_mm);

}  // namespace core_engine::stand
