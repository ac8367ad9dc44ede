// The relief job: the task builder, one press per model, the parallel run and the
// job's thread.

#include "quorvel_app/job/relief.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/job/spawn.hpp"
#include "quorvel_app/relief.hpp"

namespace quorvel_app::job::relief {

namespace {

namespace cg = core_geometry;

// The mesh a task is pressed on, at the model's printed size, with its hierarchy and
// its mapping adjusted to it. Points into the task's shared data when the size is
// the identity, else into the copies held here.
struct Sized {
    cg::mesh::SharedMesh mesh;
    std::shared_ptr<const cg::bvh::Bvh> bvh;
    // The mapping to press through; null when the task has none.
    const cg::uv::UvMap* uv = nullptr;
    cg::uv::UvMap adjusted;
};

Sized sized(const ReliefTask& task) {
    Sized out;
    const auto empty = [] { return std::make_shared<const cg::mesh::Mesh>(); };
    if (task.size == cg::transform::Transform{}) {
        out.mesh = task.mesh ? task.mesh : empty();
        out.bvh = task.bvh && task.mesh ? task.bvh : std::make_shared<const cg::bvh::Bvh>(cg::bvh::Bvh::build(*out.mesh));
        if (task.mapped) out.uv = &task.mapped->uv;
        return out;
    }
    out.mesh = task.mesh ? std::make_shared<const cg::mesh::Mesh>(cg::transform::transform_mesh(*task.mesh, task.size))
                         : empty();
    if (task.mapped) {
        out.adjusted = task.mapped->uv;
        // A mirroring size swaps every face's second and third corners; the texture
        // coordinates follow their corners so the picture stays where it was.
        if (cg::math::determinant(task.size.linear()) < 0.0F) {
            for (auto& face : out.adjusted.faces) {
                if (face) std::swap(face->uv[1], face->uv[2]);
            }
        }
        out.uv = &out.adjusted;
    }
    out.bvh = std::make_shared<const cg::bvh::Bvh>(cg::bvh::Bvh::build(*out.mesh));
    return out;
}

}  // namespace

ReliefRequest ReliefRequest::of(std::vector<ReliefTask> tasks, const quorvel_app::relief::ReliefTool& tool) {
    ReliefRequest request;
    request.tasks = std::move(tasks);
    request.settings = core_volume::relief::ReliefSettings{.budget_bytes = core_volume::build::MEMORY_BUDGET_BYTES,
                                                           .amplitude_mm = tool.state.amplitude_mm,
                                                           .precision = tool.state.precision};
    request.picture = tool.picture ? tool.picture->height : nullptr;
    request.tile_mm = tool.tile_mm;
    request.angle_deg = tool.angle_deg;
    return request;
}

std::vector<ReliefTask> relief_tasks(const scene::Scene& scene, bool picture) {
    std::vector<ReliefTask> tasks;
    for (const scene::SceneObject& object : scene.objects) {
        if (!scene.is_target(object)) continue;
        if (!picture && !object.mapped) continue;
        tasks.push_back(ReliefTask{.size = object.transform.sizing(),
                                   .id = object.id,
                                   .mapped = object.mapped,
                                   .mesh = object.mesh,
                                   .bvh = object.bvh});
    }
    return tasks;
}

std::expected<Pressed, std::string> press_one(const ReliefTask& task, const ReliefRequest& request) {
    if (!request.picture && !task.mapped) return std::unexpected(std::string(NO_TEXTURE));
    const Sized model = sized(task);
    auto relief = [&]() -> std::expected<core_volume::relief::Relief, core_volume::error::VolumeError> {
        if (request.picture) {
            return core_volume::relief::press_tiled(*model.mesh, *model.bvh, request.settings, *request.picture,
                                                    request.tile_mm, request.angle_deg);
        }
        // The engine reads the pictures as one list; an absent one samples as black.
        std::vector<cg::uv::Heightmap> heights;
        heights.reserve(task.mapped->heights.size());
        for (const auto& height : task.mapped->heights) heights.push_back(height ? *height : cg::uv::Heightmap{});
        return core_volume::relief::press(*model.mesh, *model.bvh, *model.uv, heights, request.settings);
    }();
    if (!relief) return std::unexpected(relief.error().message());
    auto mesh = std::make_shared<const cg::mesh::Mesh>(std::move(relief->mesh));
    scene::Shaped facts = scene::Shaped::of(mesh);
    return Pressed{.mesh = std::move(mesh),
                   .facts = std::move(facts),
                   .id = task.id,
                   .cell_mm = relief->voxel_mm,
                   .coarser = relief->coarsened,
                   .source = task.mesh};
}

ReliefOutcome run(const ReliefRequest& request) {
    const std::size_t count = request.tasks.size();
    std::vector<std::optional<Pressed>> pressed(count);
    std::mutex lock;
    std::optional<std::string> failure;
    std::atomic<bool> stop{false};
    // One work item per model; the engine's own loops share the same arena.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                if (stop.load(std::memory_order_relaxed)) return;
                auto one = press_one(request.tasks[i], request);
                if (one) {
                    pressed[i] = std::move(*one);
                    continue;
                }
                std::lock_guard guard(lock);
                if (!failure) failure = std::move(one).error();
                stop.store(true, std::memory_order_relaxed);
                return;
            }
        },
        tbb::simple_partitioner{});
    if (failure) return std::unexpected(std::move(*failure));
    std::vector<Pressed> out;
    out.reserve(count);
    for (auto& one : pressed) out.push_back(std::move(*one));
    return out;
}

ReliefJob ReliefJob::spawn(ReliefRequest request) {
    auto [sender, receiver] = channel<ReliefOutcome>();
    // A refused thread destroys the work, and the sender with it, at once: the next
    // poll finds the channel disconnected.
    (void)detached([request = std::move(request), sender = std::move(sender)]() mutable {
        const unsigned workers =
            pipeline::worker_count(request.available ? request.available : pipeline::available_parallelism());
        auto done = pipeline::in_pool(workers, [&request] { return run(request); }, request.make_arena);
        ReliefOutcome outcome = done ? std::move(*done) : ReliefOutcome(std::unexpected(done.error().message()));
        // Nobody listens once the handle was replaced; the outcome is dropped then.
        (void)sender.send(std::move(outcome));
    });
    return ReliefJob{.receiver = std::move(receiver)};
}

std::optional<ReliefOutcome> ReliefJob::poll() {
    auto message = receiver.try_receive();
    if (message) return std::move(*message);
    if (message.error() == Missing::Disconnected) return ReliefOutcome(std::unexpected(std::string(lost::RELIEF)));
    return std::nullopt;
}

}  // namespace quorvel_app::job::relief
