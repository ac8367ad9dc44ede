#pragma once
// The repair job: one detached thread that mends a copy of one model's mesh and sends
// the mended mesh back, with its derived facts and what was done, over a channel the
// UI thread reads without waiting.
//
// The thread owns its request (the model's name, its shared mesh, its id); it reads
// the shared mesh once to copy it and works on the copy, so the scene keeps drawing
// the old mesh meanwhile. It builds no worker pool: the kernel's parallel loops run
// in oneTBB's default arena. It cannot be stopped: a dropped handle leaves its result
// unread. It sends exactly one `Repaired`; a thread that ends without one shows up at
// the poll as a disconnected channel (the text `lost::repairing`).
//
// `mend` is the repair itself, also used on the UI side where a cut part is mended in
// place; it never makes a mesh worse by its defect score: a mend that would is undone.

#include <cstdint>
#include <expected>
#include <string>

#include "core_geometry/mesh.hpp"
#include "core_geometry/orient.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::job::repair {

// What `mend` did. The counts are kept even when the mend was undone.
struct Mended {
    // Loops of open edges closed, triangles added to close them, loops left open
    // (`fill_holes`'s `holes_filled`, `faces_added`, `holes_left`).
    std::uint64_t holes_closed = 0;
    std::uint64_t faces_added = 0;
    std::uint64_t left_open = 0;
    // Faces removed as duplicates, before and after the holes were filled together.
    std::uint64_t faces_removed = 0;
    // What the second, last orientation pass did.
    core_geometry::orient::Orientation orientation;
    // The mesh was put back as it came in: the mend left no faces or a higher defect
    // score (degenerate faces + boundary edges + duplicate faces).
    bool reverted = false;

    friend bool operator==(const Mended&, const Mended&) = default;
};

// Mends `mesh` in place: removes duplicate faces, turns it outward, fills its holes,
// removes the duplicates the patches made, turns it outward again. When that leaves
// no faces, or more defects by the score above than it had, the mesh is restored
// exactly as it came in and `reverted` is set; an equal score keeps the mended mesh.
// Never fails. Runs the kernel's parallel steps in the calling thread's arena; the
// result does not depend on the thread count.
Mended mend(core_geometry::mesh::Mesh& mesh);

// What the repair thread owns.
struct RepairRequest {
    std::string name;
    core_geometry::mesh::SharedMesh mesh;
    scene::ObjectId id = 0;
};

// The repair thread's result.
struct Repaired {
    std::string name;
    // The last orientation pass's record.
    core_geometry::orient::Orientation orientation;
    // The mended mesh (or the copy put back) with its hierarchy, centre and diagnostics.
    scene::Shaped shaped;
    scene::ObjectId id = 0;
    std::uint64_t holes_closed = 0;
    std::uint64_t faces_added = 0;
    std::uint64_t left_open = 0;
    // Faces removed as duplicates (both passes).
    std::uint64_t faces_removed = 0;
    bool reverted = false;
};

// A finished repair, or the failure text of a thread that vanished.
using RepairOutcome = std::expected<Repaired, std::string>;

// The handle, owned by the document's repairs.
struct RepairJob {
    Receiver<Repaired> receiver;
    std::string name;
    scene::ObjectId id = 0;
    // The mesh the repair was started from: the result applies only while the model
    // still has this mesh (compared by identity serial). Held here, so the serial
    // stays taken for as long as the job runs.
    core_geometry::mesh::SharedMesh mesh;
};

// The thread's work, on the calling thread: copies the request's mesh (none reads as
// an empty mesh), mends the copy, shares it and builds `Shaped::of` over it.
[[nodiscard]] Repaired run(RepairRequest request);

// Starts the repair thread (`job::detached`) and returns its handle, which keeps the
// request's mesh. When the system refuses the thread the handle's channel reads
// disconnected at once.
[[nodiscard]] RepairJob spawn(RepairRequest request);

}  // namespace quorvel_app::job::repair
