// The hollowing job: the task builders, the run over the tasks with its field reuse,
// the thread that runs it in a pool of its own, and the handle's poll.

#include "quorvel_app/job/hollow.hpp"

#include <exception>
#include <utility>

#include "core_geometry/bvh.hpp"
#include "quorvel_app/job/spawn.hpp"

namespace quorvel_app::job::hollow {

namespace {

namespace cv = core_volume;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;

// The same mesh object: by ownership, as the field store compares.
bool same_mesh(const SharedMesh& a, const SharedMesh& b) {
    // Two null handles would count as equal owners, so both must be set; tasks without a mesh are
    // therefore not taken for copies of each other.
    return a && b && !a.owner_before(b) && !b.owner_before(a);
}

// Two tasks asking for exactly the same hollowing of the same mesh.
bool same_request(const HollowTask& a, const HollowTask& b) {
    // The whole request is compared, blockers and infill included, because a match copies the
    // finished shell. The field store's key leaves those two out.
    return same_mesh(a.mesh, b.mesh) && fields::same_matrix(a.unturned, b.unturned) && a.request == b.request;
}

// Keeps scene order and skips an object when the callback returns nullopt. The run works from the
// tasks alone and does not go back to the scene.
template <class Ask>
std::vector<HollowTask> tasks_of(const scene::Scene& scene, Ask ask) {
    std::vector<HollowTask> tasks;
    for (const scene::SceneObject& object : scene.objects) {
        if (!scene.is_target(object)) continue;
        // Computed once and used both for the callback's decision and in the task, so the two
        // cannot disagree.
        const core_geometry::math::Mat3 unturned = object.transform.unturned();
        std::optional<cv::hollow::HollowParams> request = ask(object, unturned);
        if (!request) continue;
        tasks.push_back(HollowTask{.request = std::move(*request),
                                   .mesh = object.mesh,
                                   .bvh = object.bvh,
                                   .id = object.id,
                                   .unturned = unturned});
    }
    return tasks;
}

// The built record of a carve.
cv::model::Shell shell_of(const HollowTask& task, cv::hollow::Hollowed hollowed) {
    cv::model::Shell shell;
    shell.params = task.request;
    shell.cavity_faces = hollowed.cavity_faces;
    shell.cavity_mm3 = hollowed.cavity_mm3;
    shell.voxel_mm = hollowed.voxel_mm;
    shell.coarsened = hollowed.coarsened;
    shell.unturned = task.unturned;
    shell.mesh = std::make_shared<const Mesh>(std::move(hollowed.mesh));
    return shell;
}

}  // namespace

// Infill stays unset while it is switched off, so editing the unused infill settings does not
// change the request.
cv::hollow::HollowParams request_of(const printer_profiles::settings::HollowState& settings) {
    cv::hollow::HollowParams request;
    request.budget_bytes = REQUEST_BUDGET_BYTES;
    if (settings.infill_on) request.infill = settings.infill;
    request.thickness_mm = settings.thickness_mm;
    request.precision = settings.precision;
    request.mode = settings.mode;
    request.sign_mode = cv::sign::SignMode::Auto;
    return request;
}

// The flag is copied, so owns_ alone says which handle may cancel. Clearing it in the source keeps
// the emptied handle's destructor from stopping the job that has just moved here.
HollowJob::HollowJob(HollowJob&& other) noexcept
    : progress(other.progress),
      receiver_(std::move(other.receiver_)),
      cancel_(other.cancel_),
      owns_(std::exchange(other.owns_, false)) {}

// The job being replaced is cancelled before cancel_ is overwritten; raising the flag afterwards
// would stop the incoming job instead. Without the self-assignment test, a handle assigned to
// itself would cancel its own job.
HollowJob& HollowJob::operator=(HollowJob&& other) noexcept {
    if (this != &other) {
        if (owns_) cancel_.raise();
        progress = other.progress;
        receiver_ = std::move(other.receiver_);
        cancel_ = other.cancel_;
        owns_ = std::exchange(other.owns_, false);
    }
    return *this;
}

// Dropping the handle asks the run to stop but does not wait for it: the thread is detached and
// sees the flag when it reaches its next task.
HollowJob::~HollowJob() {
    if (owns_) cancel_.raise();
}

// Takes in all waiting progress and keeps only the latest. Returns nullopt while the job is
// running, then the outcome once. A channel that closed without an outcome becomes a failure with
// the LOST text, so callers should stop polling after the first outcome or they may get that
// failure too.
std::optional<HollowOutcome> HollowJob::poll() {
    for (;;) {
        auto message = receiver_.try_receive();
        if (!message) {
            if (message.error() == Missing::Empty) return std::nullopt;
            return HollowOutcome{Failed{std::string(LOST)}};
        }
        if (auto* step = std::get_if<Progress>(&*message)) {
            progress = *step;
            continue;
        }
        return std::get<HollowOutcome>(std::move(*message));
    }
}

// An object's own hollow settings replace the plate's as a whole, not value by value. The object's
// hollow state then decides whether the resulting request needs a task.
std::vector<HollowTask> hollow_tasks(const scene::Scene& scene, const printer_profiles::settings::HollowState& plate) {
    return tasks_of(scene, [&](const scene::SceneObject& object, const core_geometry::math::Mat3& unturned)
                        -> std::optional<cv::hollow::HollowParams> {
        if (!object.mesh || object.mesh->triangles.empty()) return std::nullopt;
        const auto& settings = object.own.hollow ? *object.own.hollow : plate;
        return object.hollow.asking(request_of(settings), unturned);
    });
}

// The parameters come from the object's hollow state, not from the settings. The mesh is not
// tested here, so run has to cope with a task that has none.
std::vector<HollowTask> rebuild_tasks(const scene::Scene& scene) {
    return tasks_of(scene, [](const scene::SceneObject& object, const core_geometry::math::Mat3& /*unturned*/) {
        return object.hollow.rebuild();
    });
}

// Each pass of the loop either adds exactly one result or ends the run, so results[j] always
// belongs to tasks[j]; the copy step below depends on this. One failed task fails the whole run,
// and the shells already made are dropped with it.
HollowOutcome run(const HollowRequest& request, const CancelFlag& cancel, const Sender<Report>& sender) {
    // Sends a copy of the outcome and returns the same one to the caller. A failed send is
    // ignored, since the handle may already be gone.
    const auto finish = [&](HollowOutcome outcome) {
        (void)sender.send(Report{outcome});
        return outcome;
    };
    const auto seen = [&](Step step, std::size_t task) {
        if (request.seen) request.seen(step, task);
    };

    const std::vector<HollowTask>& tasks = request.tasks;
    const std::uint64_t total = tasks.size();
    std::vector<Shelled> results;
    results.reserve(tasks.size());

    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (cancel.raised()) return finish(Cancelled{});
        (void)sender.send(Report{Progress{i, total}});
        const HollowTask& task = tasks[i];

        // Arrayed copies and the like: the same hollowing once per run.
        bool copied = false;
        // Looks for an earlier equal task. For tasks A, B, A the third pass matches j = 0 and
        // copies results[0], changing only the id; the copy shares the shell's mesh rather than
        // duplicating it.
        for (std::size_t j = 0; j < i && !copied; ++j) {
            if (!same_request(tasks[j], task)) continue;
            Shelled copy = results[j];
            copy.id = task.id;
            results.push_back(std::move(copy));
            copied = true;
        }
        if (copied) continue;

        // A task without a mesh reads as an empty one, which the engine refuses.
        const Mesh none;
        const Mesh& mesh = task.mesh ? *task.mesh : none;
        // The lookup ignores blockers and infill, so a task that differs from an earlier one only
        // in those skips the field and goes straight to the carve.
        fields::SharedField field = request.fields ? request.fields->find(task.request, task.mesh, task.unturned)
                                                   : nullptr;
        if (!field) {
            // The tree is built only if the task brings none. The reference on the next line may
            // refer to this local, so it must outlive the cavity_field call.
            const core_geometry::bvh::Bvh built = task.bvh ? core_geometry::bvh::Bvh{} : core_geometry::bvh::Bvh::build(mesh);
            const core_geometry::bvh::Bvh& bvh = task.bvh ? *task.bvh : built;
            auto made = cv::hollow::cavity_field(mesh, bvh, task.request, task.unturned, {});
            if (!made) return finish(Failed{made.error().message()});
            // Reported only for a field computed here, so an observer can tell a reused field by
            // the missing step.
            seen(Step::Field, i);
            field = std::make_shared<const cv::hollow::CavityField>(std::move(*made));
            // The store may refuse the field, for example when it is over budget. The local handle
            // keeps it alive for the carve either way.
            if (request.fields) (void)request.fields->store(task.request, task.mesh, task.unturned, field);
        }

        auto carved = cv::hollow::carve(mesh, *field, task.request.blockers, task.request.infill, {});
        if (!carved) return finish(Failed{carved.error().message()});
        seen(Step::Carve, i);
        results.push_back(Shelled{.shell = shell_of(task, std::move(*carved)), .id = task.id, .mesh = task.mesh});
    }

    (void)sender.send(Report{Progress{total, total}});
    return finish(Done{std::move(results)});
}

// The handle and the thread hold copies of the same flag, which is how dropping the handle reaches
// the run. The flag is taken from the job before the thread starts.
HollowJob spawn(HollowRequest request) {
    auto [sender, receiver] = channel<Report>();
    HollowJob job(std::move(receiver), CancelFlag{});
    // A refused thread destroys the work and its sender at once: the first poll then
    // finds the channel disconnected.
    (void)detached([request = std::move(request), cancel = job.flag(), sender = std::move(sender)]() mutable {
        try {
            const std::optional<unsigned> available =
                request.available ? request.available : pipeline::available_parallelism();
            auto ran = pipeline::in_pool(
                pipeline::worker_count(available), [&] { (void)run(request, cancel, sender); }, request.make_arena);
            // run sends its own outcome, so only a failure of the pool itself is sent from here.
            if (!ran) (void)sender.send(Report{HollowOutcome{Failed{ran.error().message()}}});
        } catch (const std::exception&) {
            // Out of memory below: the job ends without an outcome, and its poll
            // reports the lost thread.
        }
    });
    return job;
}

}  // namespace quorvel_app::job::hollow
