// The support job: task building, the per-task contact search with its progress
// hook, and the thread that runs them in a pool of its own.

#include "quorvel_app/job/place.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "core_base/error.hpp"
#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "core_slicer/engine.hpp"
#include "core_supports/generate.hpp"
#include "core_supports/low.hpp"
#include "core_supports/model.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/job/spawn.hpp"
#include "quorvel_app/supports.hpp"

namespace quorvel_app::job::place {

namespace {

namespace cg = core_geometry;

// The smallest growth of the fraction done that is worth a report.
constexpr float REPORT_STEP = 0.005F;


}  // namespace

// Builds one task per target with a non-empty mesh, in scene order. Skipped models leave no gap,
// so a task's index is not an object's index; the id links the two.
std::vector<SupportTask> tasks_of(const scene::Scene& scene, const supports::SupportTool& tool) {
    std::vector<SupportTask> tasks;
    for (const scene::SceneObject& model : scene.objects) {
        if (!scene.is_target(model)) continue;
        if (!model.mesh || model.mesh->triangles.empty()) continue;
        std::vector<Vec3> existing;
        for (const auto& point : core_supports::model::contacts(model.supports, model.transform)) {
            existing.push_back(point.contact);
        }
        tasks.push_back(SupportTask{.blocked = model.supports.blocked,
                                    .placement = model.transform,
                                    .existing = std::move(existing),
                                    .profile = tool.built_for(model),
                                    .mesh = model.mesh,
                                    .id = model.id});
    }
    return tasks;
}

// The result is a separate mesh, so the shared one stays untouched; a task without a mesh gives an
// empty one.
cg::mesh::Mesh world_mesh(const SupportTask& task) {
    if (!task.mesh) return {};
    // An unmoved model needs no arithmetic on its corners.
    if (task.placement == cg::transform::Transform{}) return *task.mesh;
    return cg::transform::transform_mesh(*task.mesh, task.placement);
}

// Takes the mesh as stored plus the placement, not the output of world_mesh, which would apply the
// placement twice.
std::optional<core_supports::region::Blocked> hierarchy_of(const SupportTask& task) {
    if (!task.mesh) return std::nullopt;
    return core_supports::region::Blocked::make(*task.mesh, task.blocked, task.placement);
}

// Each task owns an equal share of the bar, whatever its size: with 1 of 4 tasks finished, base_
// is 0.25. Both divisors are held at 1 or more, so an empty slice or task list cannot divide by
// zero.
Hook::Hook(std::size_t finished, std::size_t tasks, std::size_t layers, const CancelFlag& cancel,
           const ReportSink& send)
    : base_(tasks == 0 ? 0.0F : static_cast<float>(finished) / static_cast<float>(tasks)),
      tasks_(static_cast<float>(std::max<std::size_t>(tasks, 1))),
      layers_(static_cast<float>(std::max<std::size_t>(layers, 1))),
      last_(base_),
      cancel_(cancel),
      send_(send) {}

// Maps a layer to the whole job's fraction: layer 50 of 100 in the second of 4 tasks gives 50 /
// 100 / 4 + 0.25 = 0.375. The return value tells the search whether to go on, and is false once
// the flag is raised.
bool Hook::operator()(std::size_t layer) {
    const float f = static_cast<float>(layer) / layers_ / tasks_ + base_;
    // Measured from the last report, not the last layer, so small steps add up: at 0.001 a layer,
    // about every fifth one reports.
    if (f - last_ >= REPORT_STEP) {
        last_ = f;
        if (send_) send_(Report{f});
    }
    return !cancel_.raised();
}

std::vector<Vec3> place(const SupportTask& task, std::span<const core_slicer::layer::Layer> layers,
                        std::span<const Vec3> low, const core_supports::region::Blocked* blocked,
                        float layer_height_mm, const std::function<bool(std::size_t)>& hook) {
    return core_supports::generate::generate_supports(layers, task.profile, task.existing, low, layer_height_mm,
                                                      blocked, hook);
}

// Runs the tasks one after another and answers for all of them together: a cancel or a failed
// slice discards the placements already found. An empty request yields an empty Placed.
SupportOutcome work(const SupportRequest& request, const CancelFlag& cancel, const ReportSink& send) {
    const std::size_t n = request.tasks.size();
    const core_slicer::engine::PlaneSliceEngine engine;
    std::vector<Placement> placements;
    placements.reserve(n);
    for (std::size_t t = 0; t < n; ++t) {
        if (cancel.raised()) return Cancelled{};
        const SupportTask& task = request.tasks[t];
        // Declared outside the block so that the points outlive the world mesh, the layers and the
        // hierarchy, which are freed before the next task builds its own.
        std::vector<Vec3> points;
        {
            const cg::mesh::Mesh world = world_mesh(task);
            auto sliced = engine.slice(world, core_slicer::engine::SliceSettings{
                                                  .layer_height_mm = request.layer_height_mm, .sub_planes = 1});
            if (!sliced) return Failed{"cannot slice the model: " + core_base::error::chain(sliced.error())};
            Hook hook(t, n, sliced->layers.size(), cancel, send);
            const std::optional<core_supports::region::Blocked> blocked = hierarchy_of(task);
            const std::vector<Vec3> low =
                task.mesh ? core_supports::low::low_points(*task.mesh, task.placement) : std::vector<Vec3>{};
            // The lambda refers to the one hook, so its last reported fraction stays in a single
            // object even if the function is copied. The pointer to the hierarchy is valid only
            // within this block.
            points = place(task, sliced->layers, low, blocked ? &*blocked : nullptr, request.layer_height_mm,
                           [&hook](std::size_t layer) { return hook(layer); });
        }
        // The hook may have told the search to stop early, so its points must not pass for a full
        // result.
        if (cancel.raised()) return Cancelled{};
        placements.push_back(
            Placement{.placement = task.placement, .id = task.id, .points = std::move(points), .mesh = task.mesh});
    }
    // Growth below REPORT_STEP goes unreported, so the bar could otherwise stop just short of the
    // end.
    if (send) send(Report{1.0F});
    return Placed{.placements = std::move(placements)};
}

SupportJob::SupportJob(Receiver<Report> receiver, CancelFlag flag)
    : receiver(std::move(receiver)), flag_(std::move(flag)) {}

// The flag is copied and ownership handed over, so destroying the moved-from handle does not
// cancel the job that now belongs to this one.
SupportJob::SupportJob(SupportJob&& other) noexcept
    : progress(other.progress),
      receiver(std::move(other.receiver)),
      flag_(other.flag_),
      owns_(std::exchange(other.owns_, false)) {}

SupportJob& SupportJob::operator=(SupportJob&& other) noexcept {
    if (this != &other) {
        // The replaced job is told to stop before its flag is overwritten; afterwards this handle
        // could no longer reach it. The self-assignment check keeps a job from cancelling itself
        // here.
        if (owns_) flag_.raise();
        progress = other.progress;
        receiver = std::move(other.receiver);
        flag_ = other.flag_;
        owns_ = std::exchange(other.owns_, false);
    }
    return *this;
}

// Only asks the thread to stop and does not wait for it; the work ends at its next look at the
// flag.
SupportJob::~SupportJob() {
    if (owns_) flag_.raise();
}

SupportJob SupportJob::spawn(std::vector<SupportTask> tasks, float layer_height_mm,
                             const pipeline::ArenaMaker& make) {
    auto [sender, receiver] = channel<Report>();
    CancelFlag flag;
    SupportJob job(std::move(receiver), flag);
    // A refused thread destroys the work, and the sender with it, at once: the first
    // poll then reads the channel as disconnected and reports the lost thread.
    (void)detached([request = SupportRequest{.tasks = std::move(tasks), .layer_height_mm = layer_height_mm},
                    sender = std::move(sender), flag, make]() mutable {
        // Refers to the sender owned by this closure, so it must not outlive the thread's body.
        const ReportSink send = [&sender](const Report& report) { (void)sender.send(report); };
        try {
            const unsigned workers = pipeline::worker_count(pipeline::available_parallelism());
            // There are two layers of result: the outer one fails when the pool cannot be built,
            // the inner one is what work() returned.
            auto outcome = pipeline::in_pool(workers, [&] { return work(request, flag, send); }, make);
            if (!outcome) {
                // Only the outermost message: the same text for every job.
                (void)sender.send(Report{SupportOutcome{Failed{outcome.error().message()}}});
                return;
            }
            (void)sender.send(Report{std::move(*outcome)});
        } catch (const std::exception& e) {
            // A fault below (out of memory in the engine): the job ends without an
            // outcome, which its poll reports as the lost thread.
            core_base::log::logger("quorvel_app::job::place")
                ->error("the support thread stopped error={}", core_base::text::debug_quoted(e.what()));
        }
    });
    return job;
}

std::optional<SupportOutcome> SupportJob::poll() {
    for (;;) {
        auto message = receiver.try_receive();
        if (!message) {
            if (message.error() == Missing::Disconnected) return SupportOutcome{Failed{std::string(lost::SUPPORT)}};
            return std::nullopt;
        }
        if (const float* fraction = std::get_if<float>(&*message)) {
            progress = *fraction;
            continue;
        }
        return std::get<SupportOutcome>(std::move(*message));
    }
}

}  // namespace quorvel_app::job::place
