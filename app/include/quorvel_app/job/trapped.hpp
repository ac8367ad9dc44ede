#pragma once
// The trapped-resin check: a background job that looks through models layer by layer
// for pockets of liquid resin with no way out (closed cavities, cups sealed from
// below), on the same cut the slicing run makes, and sends the pockets back in each
// model's own coordinates.
//
// The job follows the desktop's job pattern (one detached thread, a worker pool of
// one thread fewer than the cores, one outcome over a channel) with two differences:
// it sends no progress and it cannot be stopped. A started check runs to its end;
// dropping or replacing its handle only leaves the outcome unread.
//
// Each model is moved into world space by its whole placement (its second mesh, the
// drilled drain bodies, with it), cut with a compensation that changes nothing and
// scanned on a grid of 0.1 mm cells that covers the model's world bounds plus four
// cells on each side. The grid is worked out in 64-bit floats; bounds that are not
// finite, or a grid of more cells than the rasteriser's panel can count (width times
// height past 32 bits), fail the check instead of allocating. The pockets found are
// taken back through the inverse placement; a placement that does not invert (a
// model scaled to nothing along an axis) yields no pockets, and nothing is cut.
//
// Tasks with the same mesh, the same second mesh (the same shared objects) and an
// equal placement are looked through once. Results never depend on the number of
// threads: the engine's loops reduce in a fixed order.
//
// Every entry of the outcome carries the model's mesh the task was built from
// (`source`): the frame loop applies the pockets only while the model still has that
// very mesh (compared by `identity::of`), and holding it keeps its serial taken.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/trapped.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::job::trapped {

// The failure of a model whose world bounds are not finite, or whose scan grid would
// hold more cells than the rasteriser's panel can count.
inline constexpr std::string_view TOO_LARGE = "a model is too large for the trapped-resin check";

// One model to look through.
struct TrapTask {
    // A copy of the model's placement.
    core_geometry::transform::Transform placement;
    scene::ObjectId id = 0;
    // What is scanned: the hollowed mesh of the model's built hollow when it has one,
    // else its own mesh. Null reads as a mesh without faces.
    core_geometry::mesh::SharedMesh mesh;
    // The built hollow's drilled drain bodies, looked through together with `mesh`;
    // null when there are none.
    core_geometry::mesh::SharedMesh second;
    // The model's own mesh (`SceneObject::mesh`) when the task was built: the
    // identity its result is checked against. Copied into the entry as `source`.
    core_geometry::mesh::SharedMesh source;
};

// One model's result.
struct TrapEntry {
    // The pockets found, in the model's own coordinates, in the scan's order.
    std::vector<core_supports::trapped::Trapped> pockets;
    scene::ObjectId id = 0;
    // The task's `source`: the model's mesh the check was built for.
    core_geometry::mesh::SharedMesh source;
    // The task's scanned meshes, kept so a caller can tell a changed hollow.
    core_geometry::mesh::SharedMesh mesh;
    core_geometry::mesh::SharedMesh second;

    // Field by field; meshes by the object they hold.
    friend bool operator==(const TrapEntry&, const TrapEntry&) = default;
};

// Every task's entry in task order, or the failure text of the first model that
// could not be looked through (the entries done before it are not returned).
using TrapOutcome = std::expected<std::vector<TrapEntry>, std::string>;

// The tasks of a trapped-resin check over `scene`: the models on the shown plate,
// printable and targeted (the scene's three filters, in that order), in scene order,
// that have at least one triangle to scan. The scanned mesh is the built hollow's
// mesh when there is one, else the model's own; the second mesh is the built hollow's
// drilled bodies (none without a built hollow). Copies placements, shares meshes.
[[nodiscard]] std::vector<TrapTask> tasks_of(const scene::Scene& scene);

// The scan grid of a model with world bounds `min` .. `max` (mm): 0.1 mm cells, the
// first column floor(min.x / 0.1) − 4 and the first row likewise from y, the width
// ceil(max.x / 0.1) − floor(min.x / 0.1) + 8 cells and the height likewise from y,
// each at least 1. Worked out in 64-bit floats from the f32 bounds. `TOO_LARGE` when
// a bound is not finite, a first column or row does not fit a signed 32-bit integer,
// a width or height does not fit 32 bits unsigned, or width × height does.
struct Grid {
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    friend bool operator==(const Grid&, const Grid&) = default;
};
[[nodiscard]] std::expected<Grid, std::string> grid_of(core_geometry::math::Vec3 min, core_geometry::math::Vec3 max);

// One model's pockets in its own coordinates at layer height `layer_height_mm`, or
// the failure text. Steps: a degenerate placement (|determinant of the linear part|
// below 1.1920929e-7, or not a number) gives no pockets at once; the mesh, and the
// second mesh appended to it, are moved into world space; no triangle gives no
// pockets; the grid of the world bounds (`grid_of`; `TOO_LARGE`); the world mesh
// baked alone with a compensation that changes nothing and cut (`core_engine::cut`)
// with no adaptive layers, windows of 64 layers, the layer height and one sample per
// layer (an engine error: its chain joined with ": "); each window of the plan cut
// in order and every layer pushed into a fresh `TrapScan` on the grid (a slicing
// error: its own message); each pocket's box becomes the box of its eight corners
// taken through the inverse placement, its inner point taken the same way, its
// volume divided by |determinant|. Runs the engine's loops in the calling thread's
// arena.
[[nodiscard]] std::expected<std::vector<core_supports::trapped::Trapped>, std::string> look_through(
    const TrapTask& task, float layer_height_mm);

// The work of the job: the tasks in order, each looked through unless an earlier
// task had the same mesh, second mesh and placement (its pockets are copied then);
// the first failure ends the check with its text.
[[nodiscard]] TrapOutcome check(const std::vector<TrapTask>& tasks, float layer_height_mm);

// How one task is looked through (`look_through` in the job); tests hand one that
// counts its calls.
using Look = std::function<std::expected<std::vector<core_supports::trapped::Trapped>, std::string>(
    const TrapTask& task, float layer_height_mm)>;
// `check` with `look` in place of `look_through`.
[[nodiscard]] TrapOutcome check(const std::vector<TrapTask>& tasks, float layer_height_mm, const Look& look);

// What the job's thread owns.
struct TrapRequest {
    std::vector<TrapTask> tasks;
    // The slicing state's current layer height (mm).
    float layer_height_mm = 0.05F;
    // How the pool's arena is made; tests hand one that fails.
    pipeline::ArenaMaker make_arena = pipeline::make_arena;
    // The available parallelism to size the pool from; read from the system when
    // absent.
    std::optional<unsigned> available;
};

// The handle: only the receiving end of the job's channel, which carries exactly one
// `TrapOutcome`. Starting a new check replaces it; the old job runs on unread.
struct TrapJob {
    Receiver<TrapOutcome> receiver;

    // Starts the job's thread (`job::detached`): a pool of `worker_count` threads
    // (a failure is "cannot start the slicing threads"), `check` in it, the outcome
    // sent. A thread the system refuses leaves the channel disconnected.
    [[nodiscard]] static TrapJob spawn(TrapRequest request);
    [[nodiscard]] static TrapJob spawn(std::vector<TrapTask> tasks, float layer_height_mm);

    // Once a frame on the UI thread, never waiting: nothing while the job runs; its
    // outcome once it has sent one; the failure `lost::DRAINAGE` when its thread
    // ended without one. After an answer the owner drops the handle.
    [[nodiscard]] std::optional<TrapOutcome> poll();
};

}  // namespace quorvel_app::job::trapped
