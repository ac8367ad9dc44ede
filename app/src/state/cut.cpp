/*
 * Turns a bare mesh into a scene object: it is diagnosed, mended if need be, wrapped with an
 * import summary and inserted.
 */
#include "quorvel_app/cut.hpp"

#include <memory>
#include <utility>

#include "core_geometry/orient.hpp"
#include "core_geometry/transform.hpp"
#include "core_geometry/validate.hpp"
#include "quorvel_app/job/repair.hpp"

namespace quorvel_app::cut {

Placed place(scene::Scene& scene, std::string name, core_geometry::mesh::Mesh mesh) {
    core_geometry::validate::MeshDiagnostics diagnostics = core_geometry::validate::diagnose(mesh);
    const bool mended =
        diagnostics.degenerate_faces > 0 || diagnostics.duplicate_faces > 0 || diagnostics.boundary_edges > 0;
    // Diagnosing again after mending makes the summary describe the mesh that is stored. `mended`
    // keeps the first verdict, so it tells that mending was called for.
    if (mended) {
        (void)job::repair::mend(mesh);
        diagnostics = core_geometry::validate::diagnose(mesh);
    }
    scene::ImportSummary summary{
        .diagnostics = diagnostics,
        .vertices_merged = 0,
        .faces_removed = 0,
        .orientation = core_geometry::orient::Orientation{.flipped_faces = 0, .inverted_shells = 0, .orientable = true},
    };
    auto shared = std::make_shared<const core_geometry::mesh::Mesh>(std::move(mesh));
    // The identity transform means the mesh must come in world coordinates, or the piece would
    // appear elsewhere.
    scene::Imported imported = scene::Imported::make(std::move(name), std::move(shared),
                                                     core_geometry::transform::Transform{}, std::move(summary));
    const scene::ObjectId id = scene.insert(std::move(imported));
    return Placed{.id = id, .mended = mended};
}

}  // namespace quorvel_app::cut
