#pragma once
// The relief job: a background job that presses a texture into the surface of
// models, each rebuilt as a new mesh on a distance-field lattice
// (`core_volume::relief`), and sends the new meshes back.
//
// Each model is pressed at its printed size but unturned: its placement reduced to
// its size part (`Transform::sizing`). Without a chosen picture a model is pressed
// through its own texture mapping; with one the picture is tiled over every model
// from the three sides it faces. A mirroring size reverses the winding of the sized
// mesh, so the second and third texture coordinates of every mapped face are swapped
// with it and the texture stays on the same places of the surface. A model without
// scale or stretch is pressed on its own shared mesh and hierarchy, without copies.
//
// The job follows the desktop's job pattern (one detached thread, a worker pool of
// one thread fewer than the cores, one outcome over a channel); it sends no progress
// and cannot be stopped. The presses run in parallel, one oneTBB task per model
// inside the job's arena (the engine's own loops on the same arena); the results are
// collected in task order whatever order they finished in. The first failure (kept
// under a lock) stops the collection: tasks not begun are skipped, running ones are
// dropped, and the outcome is that failure alone, so one failure changes no model.
//
// Every `Pressed` carries the model's mesh the task read (`source`): the frame loop
// applies it only while the model still has that very mesh (compared by
// `identity::of`), and holding it keeps its serial taken.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_geometry/uv.hpp"
#include "core_volume/budget.hpp"
#include "core_volume/relief.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::relief {
struct ReliefTool;
}

namespace quorvel_app::job::relief {

// The failure of a model pressed through its own texture that has none.
inline constexpr std::string_view NO_TEXTURE = "a model has no texture to press";

// One model to press.
struct ReliefTask {
    // The model's placement reduced by `Transform::sizing`: no turn, no offset.
    core_geometry::transform::Transform size;
    scene::ObjectId id = 0;
    // The model's own texture mapping; none for a plain mesh.
    scene::SharedMapped mapped;
    // The model's mesh and its hierarchy (shared, never changed). A null hierarchy
    // is built for the sized mesh when needed.
    core_geometry::mesh::SharedMesh mesh;
    scene::SharedBvh bvh;
};

// What the job's thread owns.
struct ReliefRequest {
    // One per model, in scene order.
    std::vector<ReliefTask> tasks;
    // The engine's settings, shared by every task: the memory budget, the depth and
    // the precision.
    core_volume::relief::ReliefSettings settings{
        .budget_bytes = core_volume::build::MEMORY_BUDGET_BYTES, .amplitude_mm = 0.5F, .precision = 0.5F};
    // The chosen picture tiled over every model; none presses each model's own texture.
    std::shared_ptr<const core_geometry::uv::Heightmap> picture;
    // Side of one picture tile (mm) and the picture's turn (degrees); read only with
    // a picture.
    float tile_mm = 12.0F;
    float angle_deg = 0.0F;
    // How the pool's arena is made; tests hand one that fails.
    pipeline::ArenaMaker make_arena = pipeline::make_arena;
    // The available parallelism to size the pool from; read from the system when
    // absent.
    std::optional<unsigned> available;

    // The request for `tasks` with the relief tool's values: the budget
    // `MEMORY_BUDGET_BYTES`, the tool's depth and precision, its chosen picture (its
    // shared height picture), tile and angle.
    [[nodiscard]] static ReliefRequest of(std::vector<ReliefTask> tasks, const quorvel_app::relief::ReliefTool& tool);
};

// The tasks of a relief over `scene`: the models on the shown plate, printable and
// targeted (the scene's three filters, in that order), in scene order; without a
// chosen picture only models with a texture mapping, with one every model. Each task
// has the model's size, id, mapping, mesh and hierarchy (shared).
[[nodiscard]] std::vector<ReliefTask> relief_tasks(const scene::Scene& scene, bool picture);

// One pressed model.
struct Pressed {
    // The new mesh, in model space at the model's printed size.
    core_geometry::mesh::SharedMesh mesh;
    // Its hierarchy, centre of mass and diagnostics (`Shaped::of`).
    scene::Shaped facts;
    scene::ObjectId id = 0;
    // The lattice cell the relief was cut on (mm).
    float cell_mm = 0.0F;
    // The engine made the lattice coarser than the precision asked for, to stay
    // within the memory budget.
    bool coarser = false;
    // The task's mesh: the model's mesh the relief was pressed from.
    core_geometry::mesh::SharedMesh source;
};

// Every task pressed, in task order, or one line of failure text.
using ReliefOutcome = std::expected<std::vector<Pressed>, std::string>;

// One task pressed with the request's settings and picture, or the failure text:
// `NO_TEXTURE` for a task without a mapping when no picture is chosen; an engine
// refusal with its own message (empty mesh, zero or non-finite depth, a tile that is
// not a positive finite length, in that order). Runs the engine's loops in the
// calling thread's arena.
[[nodiscard]] std::expected<Pressed, std::string> press_one(const ReliefTask& task, const ReliefRequest& request);

// The work of the job: every task pressed in parallel in the calling thread's arena,
// collected in task order; the first failure is the outcome.
[[nodiscard]] ReliefOutcome run(const ReliefRequest& request);

// The handle: only the receiving end of the job's channel, which carries exactly one
// `ReliefOutcome`. Starting another relief replaces it; the old job runs on unread.
struct ReliefJob {
    Receiver<ReliefOutcome> receiver;

    // Starts the job's thread (`job::detached`): a pool of `worker_count` threads
    // (a failure is "cannot start the slicing threads"), `run` in it, the outcome
    // sent. A thread the system refuses leaves the channel disconnected.
    [[nodiscard]] static ReliefJob spawn(ReliefRequest request);

    // Once a frame on the UI thread, never waiting: nothing while the job runs; its
    // outcome once it has sent one; the failure `lost::RELIEF` when its thread ended
    // without one. After an answer the owner drops the handle.
    [[nodiscard]] std::optional<ReliefOutcome> poll();
};

}  // namespace quorvel_app::job::relief
