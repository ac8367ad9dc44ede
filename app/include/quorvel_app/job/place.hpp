#pragma once
// The support job: places contact points automatically on the models of the shown
// plate, off the UI thread.
//
// For each task in turn the job moves the model into world space by its placement
// (a plain copy of the mesh when the placement is the identity), slices it into
// uniform layers of the request's layer height, finds its low points and its
// blocked faces in world space, and asks the contact search
// (`core_supports::generate::generate_supports`) for new points, keeping off the
// points the model already has. The result holds one `Placement` per task, in task
// order: the world points, the placement they were computed for and the shared mesh
// the task read, so the frame loop can add them to the model only while it still
// has that very mesh (`identity::of`) and take them into model space through the
// placement the job started from, whatever the user moved meanwhile.
//
// Progress. The fraction done after i of L layers of task t (of n tasks) is
// i / L / n + t / n, computed in 32-bit floats from counts converted to floats. A
// fraction is sent only when it has grown by at least 0.005 since the last one sent
// within the task (the task's start counting as sent), so a model of thousands of
// layers sends at most about 200 reports; after the last task exactly 1.0 is sent,
// then the outcome. Reports of one job arrive in order and the outcome is last.
//
// Cancelling. The cancel flag is read before each task and by the contact search's
// per-layer hook, which stops the search once it is raised; a job that sees it
// raised ends as `Cancelled` and returns no points at all, not even those of the
// tasks already done. Dropping or replacing the handle raises the flag.
//
// Threads. `SupportJob::spawn` starts one detached thread (`job::detached`) that
// builds a pool of one thread fewer than the available parallelism (at least 1) and
// runs `work` in it; the engine's parallel loops run on that pool. The tasks own
// copies of everything but the meshes, which are shared read-only with the scene.
// The points do not depend on the number of threads. Nothing here keeps global
// state.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_slicer/layer.hpp"
#include "core_supports/region.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_app/job/cancel.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::supports {
struct SupportTool;
}  // namespace quorvel_app::supports

namespace quorvel_app::job::place {

using core_geometry::math::Vec3;

// The text of the refusal to start a job without tasks (the caller shows it).
inline constexpr std::string_view NOTHING_TO_HOLD = "nothing visible on the plate to hold up";

// One model's work, copied out of the scene.
struct SupportTask {
    // The model's blocked faces (faces of its own mesh no contact may touch).
    core_supports::region::Region blocked;
    // The model's placement when the task was made.
    core_geometry::transform::Transform placement;
    // The model's contact points so far, world millimetres (every group).
    std::vector<Vec3> existing;
    // The profile the model's active support group is built with.
    printer_profiles::support::SupportProfile profile;
    // The model's mesh in its own coordinates, shared with the scene.
    core_geometry::mesh::SharedMesh mesh;
    scene::ObjectId id = 0;
};

// What the thread owns: the tasks in order and the layer height (mm) to slice at.
struct SupportRequest {
    std::vector<SupportTask> tasks;
    float layer_height_mm = 0.0F;
};

// New contact points for one model.
struct Placement {
    // The placement the points were computed for: the task's, as the job started.
    core_geometry::transform::Transform placement;
    scene::ObjectId id = 0;
    // The new contact points, world millimetres, in the order the search gave them.
    std::vector<Vec3> points;
    // The mesh the task read: the points belong to the model only while it still has
    // this very mesh (compare with `identity::of`). Held, so its serial stays taken.
    core_geometry::mesh::SharedMesh mesh;
};

// Every task was done: one placement per task, in task order.
struct Placed {
    std::vector<Placement> placements;
};
// The cancel flag was seen; nothing is placed.
struct Cancelled {};
// The job failed; `message` already holds the whole error chain joined by ": ".
struct Failed {
    std::string message;
};

using SupportOutcome = std::variant<Placed, Cancelled, Failed>;

// One message of the job: a fraction done (0 to 1) or the final outcome (last).
using Report = std::variant<float, SupportOutcome>;

// Where the work's reports go; called on the thread that runs the work.
using ReportSink = std::function<void(const Report&)>;

// The tasks for the support tool's current settings: one per model of the scene
// that lies on the shown plate, is visible, is a target (the selected models, or
// every model when none is selected) and whose mesh has at least one triangle, in
// scene order. Each copies the model's blocked faces and placement, its contact
// points taken into world space (`ModelSupports::contacts`), and
// `tool.built_for(model)` as its profile; the mesh is shared. Reads the scene only.
[[nodiscard]] std::vector<SupportTask> tasks_of(const scene::Scene& scene, const supports::SupportTool& tool);

// The model in world space: a plain copy of the mesh when the placement is the
// identity (rotation (0, 0, 0, 1), translation 0, scale 1, identity stretch), else
// `transform_mesh` of it. A null mesh reads as an empty mesh.
[[nodiscard]] core_geometry::mesh::Mesh world_mesh(const SupportTask& task);

// The blocked faces of the task in world space with their hierarchy; none when no
// face of the mesh is blocked (or the mesh is null).
[[nodiscard]] std::optional<core_supports::region::Blocked> hierarchy_of(const SupportTask& task);

// The progress hook of one task: for layer i it works out f = i / L / n + b (see
// the module comment; L at least 1) and sends it through `send` when f - last >=
// 0.005, then `last` = f. It answers true (go on) while `cancel` is not raised.
// `b` is tasks finished / n. Borrows `cancel` and `send`, which must outlive it.
class Hook {
public:
    Hook(std::size_t finished, std::size_t tasks, std::size_t layers, const CancelFlag& cancel,
         const ReportSink& send);

    bool operator()(std::size_t layer);

    // The last fraction sent (the base before the first send).
    [[nodiscard]] float last() const { return last_; }

private:
    float base_;
    float tasks_;
    float layers_;
    float last_;
    const CancelFlag& cancel_;
    const ReportSink& send_;
};

// One task's contact search: `generate_supports` over `layers` (the task's world
// mesh sliced at `layer_height_mm`) with the task's profile, its existing points,
// `low` (its world low points) and `blocked` (null for none), calling `hook` before
// each layer and stopping with the points found so far when it answers false. Runs
// in the calling thread's arena.
[[nodiscard]] std::vector<Vec3> place(const SupportTask& task, std::span<const core_slicer::layer::Layer> layers,
                                      std::span<const Vec3> low, const core_supports::region::Blocked* blocked,
                                      float layer_height_mm, const std::function<bool(std::size_t)>& hook);

// The job's work on the calling thread (in its arena): every task in order, as the
// module comment says, sending progress through `send`; returns the outcome (which
// it does not send). A task whose model cannot be sliced fails the whole job with
// "cannot slice the model: {causes}", nothing placed. Never throws for the engine's
// failures.
[[nodiscard]] SupportOutcome work(const SupportRequest& request, const CancelFlag& cancel, const ReportSink& send);

// The handle of a running support job, kept in the support tool's `job`. Move-only.
// Dropping it, or assigning another job over it, raises the job's cancel flag; the
// thread then ends at its next check and its outcome is never read.
class SupportJob {
public:
    // Starts the job on a detached thread: the pool of `worker_count(available
    // parallelism)` threads is made by `make` (tests hand a failing one: the outcome is
    // then `Failed` "cannot start the slicing threads"), `work` runs in it, and its
    // outcome is sent last. When the system refuses the thread the first poll reports
    // the lost thread.
    [[nodiscard]] static SupportJob spawn(std::vector<SupportTask> tasks, float layer_height_mm,
                                          const pipeline::ArenaMaker& make = pipeline::make_arena);

    SupportJob(const SupportJob&) = delete;
    SupportJob& operator=(const SupportJob&) = delete;
    SupportJob(SupportJob&& other) noexcept;
    SupportJob& operator=(SupportJob&& other) noexcept;
    ~SupportJob();

    // Takes what has arrived without waiting: each progress report replaces
    // `progress`; an outcome is returned (the caller then drops the handle); a
    // channel found disconnected without one returns `Failed` with
    // `lost::SUPPORT`; nothing when the job goes on. UI thread.
    [[nodiscard]] std::optional<SupportOutcome> poll();

    // Raises the cancel flag while keeping the handle: the job ends with `Cancelled`,
    // which a later poll returns.
    void cancel() const { flag_.raise(); }

    // The job's cancel flag (shared with the thread).
    [[nodiscard]] const CancelFlag& flag() const { return flag_; }

    // The last fraction received; 0 at the start.
    float progress = 0.0F;
    // The receiving end of the job's channel.
    Receiver<Report> receiver;

private:
    SupportJob(Receiver<Report> receiver, CancelFlag flag);

    CancelFlag flag_;
    bool owns_ = true;
};

}  // namespace quorvel_app::job::place
