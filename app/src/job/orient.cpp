// The orientation job: the request's tasks, the per-task search and the thread.

#include "quorvel_app/job/orient.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "core_analysis/pull.hpp"
#include "core_geometry/transform.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/job/spawn.hpp"
#include "quorvel_app/orient.hpp"
#include "quorvel_app/supports.hpp"

namespace quorvel_app::job::orient {

namespace {

namespace cg = core_geometry;

// Whether the placement is exactly the identity, every component compared as a
// number.
bool is_identity(const cg::transform::Transform& t) {
    // The quaternion 0, 0, 0, -1 is the same rotation but fails this test; the only cost is an
    // unneeded copy of the mesh in sized.
    return t.rotation == Quat{0.0F, 0.0F, 0.0F, 1.0F} && t.translation == Vec3{0.0F, 0.0F, 0.0F} &&
           t.scale == Vec3{1.0F, 1.0F, 1.0F} && t.stretch.is_identity();
}

// The rulings whose candidates after the first are kept as further poses.
bool kept_ruling(core_plate::policy::Ruling ruling) {
    // Works on the enum's numeric values, so reordering Ruling would change which poses are kept
    // without any compile error.
    switch (static_cast<std::uint8_t>(ruling)) {
        case 0:
        case 1:
        case 2:
        case 6:
        case 8:
            return true;
        default:
            return false;
    }
}

// One task's search: its options, its sized meshes and vents, the optional trial.
std::expected<Turn, std::string> search_one(const OrientTask& task, const Asked& asked, const Search& search,
                                            std::size_t trial_workers) {
    // The plate-wide options are narrowed to this task first, since lift, overhang and present
    // direction differ between objects.
    const OrientOptions options = search_options(task, asked.options);
    core_plate::cut::OrientPart part;
    // The mesh, shell and drain bodies all go through the same sizing, so they still fit together
    // in the search.
    part.mesh = task.sized(task.mesh);
    part.shell = task.sized(task.hollowed);
    part.extra = task.sized(task.drain_bodies);
    const cg::math::Mat3 linear = task.size.linear();
    part.vents.reserve(task.vents.size());
    // Vents are directions, so only the linear part applies and no translation is added. They are
    // not normalised afterwards.
    for (const Vec3& vent : task.vents) part.vents.push_back(linear * vent);

    std::optional<core_engine::trial::Setup> trial;
    // Without profiles the search receives a null setup.
    if (asked.profiles) {
        trial.emplace(core_engine::trial::Setup{.printer = asked.profiles->first,
                                                .material = asked.profiles->second,
                                                .support = task.support,
                                                .raster_window = trial_workers});
    }
    // The setup is a local, so the pointer is valid only during this call and the search must not
    // keep it.
    Found found = search(part, options, trial ? &*trial : nullptr);
    if (!found) return std::unexpected(std::move(found).error());
    auto poses = poses_of(*found);
    if (!poses) return std::unexpected(std::move(poses).error());
    // The turn carries the task's original mesh, not the sized copy that was searched.
    return Turn{.poses = std::move(*poses), .id = task.id, .lift_mm = task.lift_mm, .mesh = task.mesh};
}

}  // namespace

// Returns the same handle for a null mesh or an identity size, which avoids copying the mesh. Any
// other size makes a new mesh and leaves the shared one untouched.
SharedMesh OrientTask::sized(const SharedMesh& shared) const {
    if (!shared || is_identity(size)) return shared;
    return std::make_shared<const cg::mesh::Mesh>(cg::transform::transform_mesh(*shared, size));
}

// An enabled raft adds its thickness to the lift: a lift of 5 mm on a 1 mm raft is searched as 6
// mm.
float OrientTask::search_lift_mm() const {
    return support.raft.enabled ? lift_mm + support.raft.thickness_mm : lift_mm;
}

// Fits the engine's search to the Search signature, reducing its error to the message text.
Found engine_search(const core_plate::cut::OrientPart& part, const OrientOptions& options,
                    const core_engine::trial::Setup* trial) {
    auto proven = core_engine::trial::orient_for_print(part, options, trial);
    if (!proven) return std::unexpected(proven.error().message());
    return std::move(*proven);
}

// Gives directions of differing length. A pierced hole gives its axis reversed; a channel gives
// one vector out of each end. Points (0,0,0), (0,0,5), (3,0,5) yield (0,0,-5) and (3,0,0). A
// channel with fewer than two points has no direction and is skipped.
std::vector<Vec3> vents_of(const core_volume::model::ModelHollow& hollow) {
    std::vector<Vec3> vents;
    for (const auto& hole : hollow.pierced) vents.push_back(-hole.axis);
    for (const auto& channel : hollow.channels) {
        const auto& p = channel.points;
        if (p.size() < 2) continue;
        vents.push_back(p[0] - p[1]);
        vents.push_back(p[p.size() - 1] - p[p.size() - 2]);
    }
    return vents;
}

// The optional id narrows the targets but does not widen them: naming an object that is not a
// target gives an empty list.
std::vector<OrientTask> orient_tasks(const scene::Scene& scene, const supports::SupportTool& tools,
                                     std::optional<scene::ObjectId> only) {
    std::vector<OrientTask> tasks;
    for (const scene::SceneObject& model : scene.objects) {
        if (!scene.is_target(model)) continue;
        if (only && model.id != *only) continue;
        OrientTask task;
        task.mesh = model.mesh;
        if (model.hollow.built) task.hollowed = model.hollow.built->mesh;
        task.drain_bodies = model.hollow.bodies;
        task.vents = vents_of(model.hollow);
        task.size = model.transform.sizing();
        task.support = tools.built_for(model);
        // The object's own lift wins over the one in its support settings. This reads
        // task.support, so it must come after the line that fills it.
        task.lift_mm = model.own.lift_mm ? *model.own.lift_mm : task.support.z_lift_mm;
        task.down = quorvel_app::orient::down_of(model.transform.rotation);
        task.id = model.id;
        tasks.push_back(std::move(task));
    }
    return tasks;
}

// Without a printer the fit test is off and the plate size is zeroed, so no earlier size lingers
// in the options. The held and try_seated options are switched on in both cases, whatever the tool
// had set.
OrientOptions asked_options(OrientOptions tool_options, const printer_profiles::printer::PrinterProfile* printer) {
    if (printer != nullptr) {
        tool_options.fit_on = true;
        tool_options.plate_mm = {printer->build_volume.x, printer->build_volume.y, printer->build_volume.z};
    } else {
        tool_options.fit_on = false;
        tool_options.plate_mm = {0.0F, 0.0F, 0.0F};
    }
    tool_options.held = true;
    tool_options.try_seated = true;
    return tool_options;
}

// Works on a copy, because the tasks searched in parallel all read the same options.
OrientOptions search_options(const OrientTask& task, const OrientOptions& options) {
    OrientOptions searched = options;
    searched.overhang_deg = task.support.max_overhang_deg;
    searched.tip_radius_mm = task.support.contact_spacing_mm;
    searched.lift_mm = task.search_lift_mm();
    searched.present = task.down;
    return searched;
}

// The first candidate is kept whatever its ruling, so a successful result holds at least one pose.
// Later ones must pass kept_ruling: rulings 3, 1, 4, 8 keep the first, second and fourth
// candidates.
std::expected<std::vector<Pose>, std::string> poses_of(const std::vector<core_engine::trial::Proven>& candidates) {
    if (candidates.empty()) return std::unexpected(std::string("the search found no orientation"));
    std::vector<Pose> poses;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const core_engine::trial::Proven& c = candidates[i];
        if (i > 0 && !kept_ruling(c.ruling)) continue;
        Pose pose{.rotation = c.oriented.rotation, .cost = std::nullopt, .on_plate = c.oriented.seated};
        // A candidate without a trial keeps an empty cost, which differs from a cost of zero.
        if (c.trial) {
            pose.cost = Cost{.pull_n = core_analysis::pull::of_disc(c.trial->pull_disc_mm),
                             .supports_ml = c.trial->support_ml,
                             .height_mm = c.trial->height_mm};
        }
        poses.push_back(pose);
    }
    return poses;
}

// Searches the tasks in parallel but returns the turns in task order. Any failure discards all
// turns and returns one error text; an empty task list gives an empty result.
OrientOutcome run(const Asked& asked, const Search& search, std::size_t trial_workers) {
    const std::size_t count = asked.tasks.size();
    // One slot per task: each index is written by a single worker, so the slots need no lock.
    std::vector<std::optional<Turn>> turns(count);
    std::mutex failure_lock;
    std::optional<std::string> failure;
    std::atomic<bool> stop{false};

    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            // Checked before each task only, so searches already running when another fails carry
            // on to their end.
            if (stop.load(std::memory_order_acquire)) return;
            auto turn = search_one(asked.tasks[i], asked, search, trial_workers);
            if (turn) {
                turns[i] = std::move(*turn);
                continue;
            }
            std::lock_guard lock(failure_lock);
            // Keeps the failure that takes the lock first, which need not be the one with the
            // lowest index, so the text can vary between runs when several tasks fail.
            if (!failure) failure = std::move(turn).error();
            stop.store(true, std::memory_order_release);
            return;
        }
    });

    // Read without the lock, since parallel_for returns only after its workers are done with the
    // body.
    if (failure) return std::unexpected(std::move(*failure));
    std::vector<Turn> collected;
    collected.reserve(count);
    // With no failure recorded every task has filled its slot, which is what makes this
    // dereference valid.
    for (auto& turn : turns) collected.push_back(std::move(*turn));
    return collected;
}

OrientJob OrientJob::spawn(Asked asked, Search search, pipeline::ArenaMaker make) {
    auto [sender, receiver] = channel<OrientOutcome>();
    // A refused thread destroys the work and its sender at once: the first poll then
    // finds the channel disconnected.
    (void)detached([asked = std::move(asked), search = std::move(search), make = std::move(make),
                    sender = std::move(sender)]() mutable {
        // The same count sizes the pool and is passed on as the raster window of each trial.
        const unsigned workers = pipeline::worker_count(pipeline::available_parallelism());
        auto outcome = pipeline::in_pool(workers, [&] { return run(asked, search, workers); }, make);
        // Two layers of failure: this one means the pool could not run the work, while a failed
        // search travels inside the outcome and is sent by the other branch.
        if (!outcome) {
            (void)sender.send(std::unexpected(outcome.error().message()));
        } else {
            (void)sender.send(std::move(*outcome));
        }
    });
    return OrientJob{.receiver = std::move(receiver)};
}

// Returns nullopt while the search is running. A channel closed with nothing left in it reads as a
// lost thread, so polling should end with the first outcome.
std::optional<OrientOutcome> OrientJob::poll() {
    auto message = receiver.try_receive();
    if (message) return std::move(*message);
    if (message.error() == Missing::Empty) return std::nullopt;
    return std::unexpected(std::string(lost::ORIENTATION));
}

}  // namespace quorvel_app::job::orient
