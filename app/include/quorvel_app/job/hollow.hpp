#pragma once
// The hollowing job: one detached thread that hollows a list of models in its own
// worker pool and answers over a channel the UI thread drains without waiting.
//
// For each task, in order, the job builds the cavity field of the model's mesh under
// its unturned placement matrix (or takes a kept one from the shared field store,
// job/hollow/fields.hpp) and carves the cavity or mould from it. A task asking for
// exactly what an earlier task of the same run asked (same mesh object, bit-equal
// unturned matrix, equal request including blockers and infill) is not computed
// again: it gets a copy of the earlier result with its own id. Every result carries
// the shared mesh its task read, so the frame loop applies it only to a model that
// still holds that very mesh (compared by `identity::of`).
//
// Reports: progress (done, total) before each task and once more at the end, then
// one final outcome: done with every result in task order, cancelled, or failed with
// a text. The cancel flag is read only between tasks: the engine runs without a stop
// hook, so a model under way is finished first. Dropping the handle raises the flag;
// a job whose handle is gone runs to its next check and stops, its sends failing
// without effect. A cancelled or failed run leaves the fields it stored in the store.
//
// The thread owns its request (shared meshes, hierarchies and store; copied requests
// and matrices); it never touches the scene. The store's lock is never held while a
// field is built or a model carved.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_volume/hollow.hpp"
#include "core_volume/model.hpp"
#include "printer_profiles/settings.hpp"
#include "quorvel_app/job/cancel.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/hollow/fields.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::job::hollow {

// The memory budget of every hollowing request the task builders make: 1.5 GiB.
inline constexpr std::uint64_t REQUEST_BUDGET_BYTES = 1'610'612'736;

// The text of a hollowing thread that ended without an outcome.
inline constexpr std::string_view LOST = "the hollowing thread stopped without finishing";

// One model to hollow.
struct HollowTask {
    // The whole request: blockers (the model's, then its drain sleeves), budget,
    // infill, thickness, precision, mode.
    core_volume::hollow::HollowParams request;
    // The model's shared mesh and hierarchy (the scene's objects, not copies).
    core_geometry::mesh::SharedMesh mesh;
    scene::SharedBvh bvh;
    scene::ObjectId id = 0;
    // The placement without rotation and translation (`Transform::unturned`): the
    // field and the carve are computed under this matrix only.
    core_geometry::math::Mat3 unturned;
};

// What the test seam saw: a field built, or a carve made.
enum class Step : std::uint8_t { Field, Carve };

// Called on the job's thread right after each field build and each carve, with the
// index of the task it was for. Empty in the program; tests and the bench count
// with it (and may raise the cancel flag from it).
using Seen = std::function<void(Step step, std::size_t task)>;

// What `spawn` takes; the thread owns it.
struct HollowRequest {
    std::vector<HollowTask> tasks;
    // The application's field store (the hollow tool's). A null store keeps nothing.
    std::shared_ptr<fields::Fields> fields;
    // Test seam; see `Seen`.
    Seen seen;
    // How the pool's arena is made (a failing maker is the pool-failure road).
    pipeline::ArenaMaker make_arena = pipeline::make_arena;
    // The available parallelism; nothing reads the machine's.
    std::optional<unsigned> available;
};

// One hollowed model: its new built record, its id, and the mesh the task read.
struct Shelled {
    // The request, the shared hollowed mesh, the carve's figures, the unturned matrix.
    core_volume::model::Shell shell;
    scene::ObjectId id = 0;
    // The model's mesh when the task was built; the result belongs to a model only
    // while it still holds this very object.
    core_geometry::mesh::SharedMesh mesh;
};

// Progress: `done` tasks of `total` handled.
struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    friend bool operator==(const Progress&, const Progress&) = default;
};

// Every task finished: one result per task, in task order.
struct Done {
    std::vector<Shelled> shelled;
};
// The cancel flag was found raised before a task; results so far are dropped.
struct Cancelled {};
// The pool could not be built ("cannot start the slicing threads"), or the volume
// engine failed on a task (its fixed text), or the thread was lost (`LOST`).
struct Failed {
    std::string message;
};

using HollowOutcome = std::variant<Done, Cancelled, Failed>;

// The channel's message: progress, or the one final outcome (last).
using Report = std::variant<Progress, HollowOutcome>;

// The handle of a running hollowing job, kept in the hollow tool's slot. Move-only;
// dropping it (or assigning another over it) raises the job's cancel flag and
// returns at once: the job's thread is detached and ends by itself.
class HollowJob {
public:
    HollowJob(Receiver<Report> receiver, CancelFlag cancel)
        : receiver_(std::move(receiver)), cancel_(std::move(cancel)) {}
    HollowJob(const HollowJob&) = delete;
    HollowJob& operator=(const HollowJob&) = delete;
    HollowJob(HollowJob&& other) noexcept;
    HollowJob& operator=(HollowJob&& other) noexcept;
    ~HollowJob();

    // Takes every message that has arrived, without waiting. Progress reports replace
    // `progress` (several in one call keep the last). Answers the final outcome once
    // it arrives; `Failed{LOST}` when the thread went without one; nothing while the
    // job still runs. After a final answer the handle is spent: drop it.
    [[nodiscard]] std::optional<HollowOutcome> poll();

    // Raises the cancel flag without giving the handle up.
    void cancel() const { cancel_.raise(); }
    [[nodiscard]] const CancelFlag& flag() const { return cancel_; }

    // The last progress taken by `poll`; none before the first.
    std::optional<Progress> progress;

private:
    Receiver<Report> receiver_;
    CancelFlag cancel_;
    bool owns_ = true;
};

// The request hollow settings start from, before `ModelHollow::asking` adds a model's
// blockers and drain sleeves: no blockers, budget `REQUEST_BUDGET_BYTES`, the infill
// only when the infill switch is on, the thickness, precision and mode, automatic sign.
[[nodiscard]] core_volume::hollow::HollowParams request_of(
    const printer_profiles::settings::HollowState& settings);

// The Hollow action's tasks: the models on the shown plate, printable and targeted
// (the scene's three filters, in scene order), whose mesh has triangles. Settings are
// the model's own hollow settings when it has them, else `plate`. The request starts
// with no blockers, budget `REQUEST_BUDGET_BYTES`, the settings' infill only when
// their infill switch is on, their thickness, precision and mode, and automatic
// sign; `ModelHollow::asking` with the placement's unturned matrix completes it.
[[nodiscard]] std::vector<HollowTask> hollow_tasks(const scene::Scene& scene,
                                                   const printer_profiles::settings::HollowState& plate);

// Cutting cavities again around new drains and blockers: the same models, each with
// `ModelHollow::rebuild` as its request; models for which no rebuild is due (none
// built, or nothing changed) get no task.
[[nodiscard]] std::vector<HollowTask> rebuild_tasks(const scene::Scene& scene);

// The run on the calling thread (which should be inside the job's pool): the
// algorithm above, sending each report to `sender` (failed sends ignored). Returns
// the outcome it sent last.
HollowOutcome run(const HollowRequest& request, const CancelFlag& cancel, const Sender<Report>& sender);

// Starts the job on a detached thread: a pool of `worker_count(available)` threads
// (the machine's parallelism when the request gives none), `run` inside it, the
// pool's failure as `Failed` with its message. When the system refuses the thread,
// the first poll reads `Failed{LOST}`.
[[nodiscard]] HollowJob spawn(HollowRequest request);

}  // namespace quorvel_app::job::hollow
