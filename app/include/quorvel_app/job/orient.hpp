#pragma once
// The orientation job: for every targeted model of the shown plate, a short ranked
// list of good print poses, each with the readings of a coarse print trial when a
// printer is loaded.
//
// The requester builds the request (`Asked`) with `orient_tasks`; `OrientJob::spawn`
// starts one detached thread that builds a worker pool of n − 1 threads (at least 1)
// and runs `run` inside it. `run` searches the models in parallel, one orientation
// search (`core_engine::trial::orient_for_print`) per task on the pool, and collects
// the turns in task order. The first failure of a run is kept under a lock and becomes
// the outcome; tasks not begun after it are skipped and the results of the others are
// dropped, so an outcome never holds some models' turns without the others'.
//
// The thread owns its request: shared meshes (never copied, never changed) and copies
// of the small records. Each `Turn` carries the shared mesh its task read, so the step
// that applies it can tell a model whose mesh changed meanwhile (by
// `quorvel_app::identity::of`) from the one searched. The job has no cancel flag and
// sends no progress: exactly one `OrientOutcome`, or nothing when the thread vanished
// (`poll` then reports `lost::ORIENTATION`). A replaced handle leaves its thread to run
// on; its outcome is dropped unread.
//
// The search itself is a parameter (`Search`, the engine's by default), so that tests
// can hand candidates with chosen rulings and failures.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_engine/trial.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_plate/cut.hpp"
#include "core_plate/orient.hpp"
#include "core_volume/model.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::supports {
struct SupportTool;
}  // namespace quorvel_app::supports

namespace quorvel_app::job::orient {

using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::SharedMesh;
using core_plate::orient::OrientOptions;

// The search of one model.
struct OrientTask {
    // The placement reduced by `Transform::sizing`: the model at its printed size but
    // unrotated and unmoved.
    core_geometry::transform::Transform size;
    scene::ObjectId id = 0;
    // The hollowed mesh when the model's hollow is built; null otherwise.
    SharedMesh hollowed;
    // The drilled drain bodies when there are any; null otherwise.
    SharedMesh drain_bodies;
    // The model's own mesh.
    SharedMesh mesh;
    // The profile the model's supports would be built with.
    printer_profiles::support::SupportProfile support;
    // The model's own lift when it has one, else the profile's `z_lift_mm` (mm).
    float lift_mm = 0.0F;
    // Vent directions from `vents_of`, in model space, not normalised.
    std::vector<Vec3> vents;
    // The world's down direction (0, 0, -1) in the model's unrotated frame.
    Vec3 down{0.0F, 0.0F, -1.0F};

    // `mesh` with `size` applied (`transform_mesh`), newly shared; the very same
    // shared mesh (no copy) when `size` is exactly the identity, every component
    // compared as a number (so NaN never counts as identity). A null mesh stays null.
    [[nodiscard]] SharedMesh sized(const SharedMesh& mesh) const;

    // The lift the search stands the model at: `lift_mm` plus the raft's thickness
    // when the support profile's raft is enabled. Also the lift a repeated request is
    // compared by.
    [[nodiscard]] float search_lift_mm() const;
};

// The request. The orient tool keeps an equal copy to recognise a repeated one.
struct Asked {
    // One task per model, in scene order.
    std::vector<OrientTask> tasks;
    // The loaded printer and resin; present exactly when a printer is loaded, and then
    // every candidate is proven by a print trial.
    std::optional<std::pair<printer_profiles::printer::PrinterProfile, printer_profiles::material::MaterialProfile>>
        profiles;
    // The search options: the tool's, with the build volume of the loaded printer (or
    // none) and both flags set (see `asked_options`).
    OrientOptions options;
};

// The print-trial readings of one pose.
struct Cost {
    double pull_n = 0.0;        // the hardest peel pull, N
    float supports_ml = 0.0F;   // the supports' volume, ml
    float height_mm = 0.0F;     // the printed height, mm

    friend bool operator==(const Cost&, const Cost&) = default;
};

// One good pose of a model.
struct Pose {
    // The model's absolute rotation in this pose (in place of its present one).
    Quat rotation;
    // The trial's readings; none when no trial ran (no printer loaded).
    std::optional<Cost> cost;
    // Stands directly on the plate (no lift).
    bool on_plate = false;

    friend bool operator==(const Pose&, const Pose&) = default;
};

// The result for one model.
struct Turn {
    // The good poses, best first; never empty in a successful outcome.
    std::vector<Pose> poses;
    scene::ObjectId id = 0;
    // The task's `lift_mm`: how far the model is raised when a pose is not on the plate.
    float lift_mm = 0.0F;
    // The model's mesh the search read (the task's `mesh`): the turn applies only to a
    // model that still has this very mesh.
    SharedMesh mesh;

    // Meshes compared by pointer.
    friend bool operator==(const Turn&, const Turn&) = default;
};

// The turns, one per task and in task order, or one line of failure text.
using OrientOutcome = std::expected<std::vector<Turn>, std::string>;

// What one search gives: the candidates best first, or the failure's own text.
using Found = std::expected<std::vector<core_engine::trial::Proven>, std::string>;
// One model's orientation search: the model, the options and the optional trial
// context (null without profiles). Called from the pool's threads, several at once.
using Search = std::function<Found(const core_plate::cut::OrientPart& part, const OrientOptions& options,
                                   const core_engine::trial::Setup* trial)>;

// The engine's search, `core_engine::trial::orient_for_print`; an engine error
// becomes its own message (its display text, without causes).
[[nodiscard]] Found engine_search(const core_plate::cut::OrientPart& part, const OrientOptions& options,
                                  const core_engine::trial::Setup* trial);

// The vent directions of a model's hollow state, in this order: every drilled hole's
// (`pierced`) axis negated; then for every channel with at least two points, the
// first point minus the second and the last point minus the one before it. Channels
// with fewer points give nothing. Not normalised.
[[nodiscard]] std::vector<Vec3> vents_of(const core_volume::model::ModelHollow& hollow);

// One task per model of `scene` that passes the three filters (on the shown plate,
// printable, a target), in scene order; only the model `only` when one is given.
// Shares the meshes; the support profile is `tools.built_for(model)`. An empty list
// means there is nothing to orient. Reads the scene only.
[[nodiscard]] std::vector<OrientTask> orient_tasks(const scene::Scene& scene, const supports::SupportTool& tools,
                                                   std::optional<scene::ObjectId> only = std::nullopt);

// The request's options from the tool's: `fit_on` and `plate_mm` from the printer's
// build volume when one is given (else `fit_on` false and `plate_mm` zero), and both
// `held` and `try_seated` set.
[[nodiscard]] OrientOptions asked_options(OrientOptions tool_options,
                                          const printer_profiles::printer::PrinterProfile* printer);

// The options one task is searched with: `options` with `overhang_deg` and
// `tip_radius_mm` from the task's support profile (`max_overhang_deg`,
// `contact_spacing_mm`), `lift_mm` = `search_lift_mm()` and `present` = the task's
// down direction.
[[nodiscard]] OrientOptions search_options(const OrientTask& task, const OrientOptions& options);

// The poses of one search's candidates: the first always, each later one only with
// ruling 0, 1, 2, 6 or 8; the rotation, the trial's readings as `cost` when proven
// (the pull from the disc diameter by `core_analysis::pull::of_disc`) and the seated
// flag as `on_plate`. No candidates: "the search found no orientation".
[[nodiscard]] std::expected<std::vector<Pose>, std::string> poses_of(
    const std::vector<core_engine::trial::Proven>& candidates);

// The work, inside the job's pool (the calling thread's oneTBB arena): one search per
// task in parallel, the turns collected in task order, or the first failure's text.
// `trial_workers` is the raster window handed to a trial (n − 1 of the machine).
[[nodiscard]] OrientOutcome run(const Asked& asked, const Search& search, std::size_t trial_workers);

// The handle: the receiving end of a channel that carries exactly one outcome.
struct OrientJob {
    Receiver<OrientOutcome> receiver;

    // Starts the job on a detached thread: a pool of `worker_count` of the available
    // parallelism made by `make`, `run` with `search` inside it. A pool that cannot be
    // built sends "cannot start the slicing threads" (the message alone) as the
    // failure. When the system refuses the thread, the first poll reports the
    // lost-thread text.
    [[nodiscard]] static OrientJob spawn(Asked asked, Search search = engine_search,
                                         pipeline::ArenaMaker make = pipeline::make_arena);

    // Never waits. Nothing while the job runs; its outcome once sent; the failure
    // "the orientation thread stopped without finishing" when the thread ended
    // without one. Once it has answered, the caller drops the handle.
    [[nodiscard]] std::optional<OrientOutcome> poll();
};

}  // namespace quorvel_app::job::orient

namespace quorvel_app::orient {
// The request, by the name the orient tool uses.
using Asked = job::orient::Asked;
}  // namespace quorvel_app::orient
