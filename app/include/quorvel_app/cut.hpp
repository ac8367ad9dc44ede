#pragma once
// Turning a part the cut tool made into a model of the scene.
//
// `place` runs on the UI thread, changes the scene in place and finishes at once; the
// cut tool calls it once for each part it produces.

#include <string>

#include "core_geometry/mesh.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::cut {

// The model a cut part became, and whether its mesh was mended first.
struct Placed {
    scene::ObjectId id = 0;
    bool mended = false;

    friend bool operator==(const Placed&, const Placed&) = default;
};

// Inserts `mesh` (plate coordinates) as a new model named `name` with the identity
// placement: on the shown plate, visible, as the only selection. When `diagnose`
// finds degenerate faces, duplicate faces or boundary edges, the mesh is first mended
// (`job::repair::mend`: holes filled, duplicates removed, faces turned outward) and
// diagnosed again. The model's import summary holds the last diagnostics, nothing
// merged or removed, and an orientation that says orientable with nothing flipped or
// inverted. Never fails: a mesh mending cannot make sound goes in all the same, its
// defects in the summary.
Placed place(scene::Scene& scene, std::string name, core_geometry::mesh::Mesh mesh);

}  // namespace quorvel_app::cut
