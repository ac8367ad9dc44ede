// The repair job: `mend` and the thread that runs it on a copy of a model's mesh.

#include "quorvel_app/job/repair.hpp"

#include <memory>
#include <utility>

#include "core_geometry/repair.hpp"
#include "core_geometry/validate.hpp"
#include "quorvel_app/job/spawn.hpp"

namespace quorvel_app::job::repair {

namespace {

namespace cg = core_geometry;

// The defects a mend is judged by: faces with no area, open edges, faces drawn twice.
std::uint64_t defect_score(const cg::mesh::Mesh& mesh) {
    const cg::validate::MeshDiagnostics d = cg::validate::diagnose(mesh);
    return d.degenerate_faces + d.boundary_edges + d.duplicate_faces;
}

}  // namespace

Mended mend(cg::mesh::Mesh& mesh) {
    const cg::mesh::Mesh original = mesh;
    const std::uint64_t before = defect_score(mesh);

    Mended mended;
    mended.faces_removed = cg::repair::remove_duplicate_faces(mesh).size();
    // The first pass only gives the hole filling a consistent winding to agree with.
    (void)cg::orient::orient_outward(mesh);
    const cg::repair::Filled filled = cg::repair::fill_holes(mesh);
    mended.holes_closed = filled.holes_filled;
    mended.faces_added = filled.faces_added;
    mended.left_open = filled.holes_left;
    // A patch can repeat a face that was already there.
    mended.faces_removed += cg::repair::remove_duplicate_faces(mesh).size();
    mended.orientation = cg::orient::orient_outward(mesh);

    if (mesh.triangles.empty() || defect_score(mesh) > before) {
        mesh = original;
        mended.reverted = true;
    }
    return mended;
}

Repaired run(RepairRequest request) {
    cg::mesh::Mesh mesh = request.mesh ? *request.mesh : cg::mesh::Mesh{};
    // The copy is all the thread works on; the scene's mesh is not held longer.
    request.mesh.reset();
    const Mended mended = mend(mesh);
    scene::Shaped shaped = scene::Shaped::of(std::make_shared<const cg::mesh::Mesh>(std::move(mesh)));
    return Repaired{.name = std::move(request.name),
                    .orientation = mended.orientation,
                    .shaped = std::move(shaped),
                    .id = request.id,
                    .holes_closed = mended.holes_closed,
                    .faces_added = mended.faces_added,
                    .left_open = mended.left_open,
                    .faces_removed = mended.faces_removed,
                    .reverted = mended.reverted};
}

RepairJob spawn(RepairRequest request) {
    auto [sender, receiver] = channel<Repaired>();
    RepairJob job{.receiver = std::move(receiver), .name = request.name, .id = request.id, .mesh = request.mesh};
    // A refused thread destroys the work, and the sender with it, at once: the next
    // poll finds the channel disconnected. The result is dropped when nobody listens.
    (void)detached([request = std::move(request), sender = std::move(sender)]() mutable {
        (void)sender.send(run(std::move(request)));
    });
    return job;
}

}  // namespace quorvel_app::job::repair
