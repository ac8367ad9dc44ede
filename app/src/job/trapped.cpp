// The trapped-resin check: the per-model scan, the check over every task and the
// job's thread.

#include "quorvel_app/job/trapped.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "core_base/error.hpp"
#include "core_engine/bake.hpp"
#include "core_engine/cut.hpp"
#include "core_engine/plate.hpp"
#include "core_geometry/math.hpp"
#include "printer_profiles/compensation.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/job/spawn.hpp"

namespace quorvel_app::job::trapped {

namespace {

namespace cg = core_geometry;
using cg::math::Vec3;
using core_supports::trapped::Trapped;

// Below this |determinant| a placement does not invert (2^-23).
constexpr float SMALLEST_DETERMINANT = 1.1920929e-7F;
// Layers cut at once, as the slicing run cuts them.
constexpr std::size_t WINDOW = 64;

// The first cell and the cell count along one axis, or nothing when they leave the
// integer ranges of the scan.
struct Axis {
    std::int32_t first = 0;
    std::uint32_t count = 1;
};

std::optional<Axis> axis_of(float low, float high) {
    if (!std::isfinite(low) || !std::isfinite(high)) return std::nullopt;
    const double cell = static_cast<double>(core_supports::trapped::GRID_CELL_MM);
    const double margin = static_cast<double>(core_supports::trapped::GRID_MARGIN_CELLS);
    const double floor_low = std::floor(static_cast<double>(low) / cell);
    const double first = floor_low - margin;
    const double count = std::max(std::ceil(static_cast<double>(high) / cell) - floor_low + 2.0 * margin, 1.0);
    // The limits are compared as doubles before the casts, because converting a floating value
    // that the integer type cannot hold is undefined behaviour.
    if (first < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        first > static_cast<double>(std::numeric_limits<std::int32_t>::max()) ||
        count > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::nullopt;
    }
    return Axis{static_cast<std::int32_t>(first), static_cast<std::uint32_t>(count)};
}

std::unexpected<std::string> too_large() { return std::unexpected(std::string(TOO_LARGE)); }

// The pocket `world` taken back through the inverse placement `inverse`, whose
// linear part's |determinant| is `det`.
Trapped into_model(const Trapped& world, const cg::math::Mat4& inverse, float det) {
    // The box starts inside out, so the first corner sets both its ends.
    Vec3 low{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
             std::numeric_limits<float>::infinity()};
    Vec3 high{-low.x, -low.y, -low.z};
    // All eight corners are needed: under a rotation the images of box_min and box_max alone need
    // not bound the box. The bits of `corner` pick the side on each axis, so 5 (binary 101) takes
    // the maximum x, the minimum y and the maximum z.
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p{(corner & 1) != 0 ? world.box_max.x : world.box_min.x,
                     (corner & 2) != 0 ? world.box_max.y : world.box_min.y,
                     (corner & 4) != 0 ? world.box_max.z : world.box_min.z};
        const Vec3 q = cg::math::transform_point(inverse, p);
        low = {std::min(low.x, q.x), std::min(low.y, q.y), std::min(low.z, q.z)};
        high = {std::max(high.x, q.x), std::max(high.y, q.y), std::max(high.z, q.z)};
    }
    // `det` is the factor by which the placement, not its inverse, scales volume. A model doubled
    // along each axis has 8, so a pocket of 80 mm3 in the world is 10 mm3 in the model.
    return Trapped{.volume_mm3 = world.volume_mm3 / std::max(det, SMALLEST_DETERMINANT),
                   .lowest = cg::math::transform_point(inverse, world.lowest),
                   .box_min = low,
                   .box_max = high};
}

}  // namespace

std::vector<TrapTask> tasks_of(const scene::Scene& scene) {
    std::vector<TrapTask> tasks;
    for (const scene::SceneObject& object : scene.objects) {
        if (!scene.is_target(object)) continue;
        const auto& built = object.hollow.built;
        const bool hollowed = built.has_value() && built->mesh != nullptr;
        // A built hollow mesh takes the place of the object's own mesh, and only then do the
        // hollow's bodies come along as `second`. `source` keeps the object's own mesh in both
        // cases, so an entry can be matched to the object it was made from.
        cg::mesh::SharedMesh mesh = hollowed ? built->mesh : object.mesh;
        if (!mesh || mesh->triangles.empty()) continue;
        tasks.push_back(TrapTask{.placement = object.transform,
                                 .id = object.id,
                                 .mesh = std::move(mesh),
                                 .second = hollowed ? object.hollow.bodies : nullptr,
                                 .source = object.mesh});
    }
    return tasks;
}

std::expected<Grid, std::string> grid_of(Vec3 min, Vec3 max) {
    const auto x = axis_of(min.x, max.x);
    const auto y = axis_of(min.y, max.y);
    if (!x || !y || !std::isfinite(min.z) || !std::isfinite(max.z)) return too_large();
    // The product is taken in 64 bits because it can pass 32 while each side fits: 70000 by 70000
    // cells is 4.9 billion, above the limit of 4294967295.
    if (static_cast<std::uint64_t>(x->count) * y->count > std::numeric_limits<std::uint32_t>::max()) {
        return too_large();
    }
    return Grid{.x0 = x->first, .y0 = y->first, .width = x->count, .height = y->count};
}

// Places the model in the world, cuts it into layers, feeds those to the scan and takes the
// pockets found back into the model's own space. An empty list means that no pockets were found or
// there was nothing to cut; the error is a text for a model that is too large or could not be cut.
std::expected<std::vector<Trapped>, std::string> look_through(const TrapTask& task, float layer_height_mm) {
    const float det = std::fabs(cg::math::determinant(task.placement.linear()));
    // A model flattened to nothing holds no resin; NaN lands here too.
    if (!(det >= SMALLEST_DETERMINANT)) return std::vector<Trapped>{};

    cg::mesh::Mesh world = task.mesh ? cg::transform::transform_mesh(*task.mesh, task.placement) : cg::mesh::Mesh{};
    // Both meshes are joined before the bounds are taken, so the grid covers the second one as
    // well and they are cut as one solid.
    if (task.second) world.append(cg::transform::transform_mesh(*task.second, task.placement));
    if (world.triangles.empty() || world.positions.empty()) return std::vector<Trapped>{};

    constexpr float inf = std::numeric_limits<float>::infinity();
    Vec3 low{inf, inf, inf};
    Vec3 high{-inf, -inf, -inf};
    for (const Vec3& p : world.positions) {
        // std::min and std::max would pass a NaN over: it is refused here.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return too_large();
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    const auto grid = grid_of(low, high);
    if (!grid) return std::unexpected(grid.error());

    // The world mesh stands alone, already placed; the compensation changes nothing.
    const std::array<core_engine::plate::Model, 1> models{core_engine::plate::Model{
        .placement = {}, .mesh = std::make_shared<const cg::mesh::Mesh>(std::move(world)), .shell = {}, .supports = {}}};
    const auto baked = core_engine::bake::bake(models, printer_profiles::compensation::Compensation{});
    if (!baked) return std::vector<Trapped>{};
    const core_engine::plate::SliceSettings settings{.adaptive = std::nullopt,
                                                     .compensation = printer_profiles::compensation::Compensation{},
                                                     .slice_window = WINDOW,
                                                     .layer_height_mm = layer_height_mm,
                                                     .samples = 1};
    const auto windows = core_engine::cut::cut(*baked, settings);
    if (!windows) return std::unexpected(core_base::error::chain(windows.error()));

    core_supports::trapped::TrapScan scan(grid->x0, grid->y0, core_supports::trapped::GRID_CELL_MM, grid->width,
                                          grid->height, layer_height_mm);
    const std::size_t count = windows->layer_count();
    // At least one layer per step: a window of 0 would never advance the loop.
    const std::size_t step = std::max<std::size_t>(windows->window, 1);
    // Cutting by windows keeps only one window's layers in memory. With 150 layers and a step of
    // 64 the ranges are 0 to 64, 64 to 128 and 128 to 150, the end being excluded. The layers
    // reach the scan in ascending order.
    for (std::size_t start = 0; start < count; start += step) {
        const std::size_t end = std::min(count, start + step);
        const auto sliced = windows->cut(baked->solid, start, end);
        if (!sliced) return std::unexpected(sliced.error().message());
        for (const auto& layer : sliced->layers) scan.push(layer);
    }

    // The determinant test at the top has already turned away placements too flat to invert.
    const cg::math::Mat4 inverse = cg::math::inverse(task.placement.to_matrix());
    std::vector<Trapped> pockets;
    pockets.reserve(scan.pockets().size());
    for (const Trapped& pocket : scan.pockets()) pockets.push_back(into_model(pocket, inverse, det));
    return pockets;
}

// Gives one entry per task in the order of the tasks, looking through each distinct model once.
// The layer height is common to all tasks, so it plays no part in telling them apart.
TrapOutcome check(const std::vector<TrapTask>& tasks, float layer_height_mm, const Look& look) {
    std::vector<TrapEntry> entries;
    entries.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const TrapTask& task = tasks[i];
        // A copy of an earlier model standing the same way: the same pockets.
        std::optional<std::size_t> same;
        // The placement has to match as well as the meshes, because the scan works on the placed
        // model: the same mesh tilted another way can hold other pockets. The search stops at the
        // first match.
        for (std::size_t j = 0; j < i && !same; ++j) {
            const TrapTask& earlier = tasks[j];
            if (earlier.mesh == task.mesh && earlier.second == task.second && earlier.placement == task.placement) {
                same = j;
            }
        }
        std::vector<Trapped> pockets;
        if (same) {
            // Entry j belongs to task j and j is below i, so this entry already exists.
            pockets = entries[*same].pockets;
        } else {
            auto found = look(task, layer_height_mm);
            // One failed model ends the whole check; the entries gathered so far are dropped.
            if (!found) return std::unexpected(std::move(found).error());
            pockets = std::move(*found);
        }
        entries.push_back(TrapEntry{
            .pockets = std::move(pockets), .id = task.id, .source = task.source, .mesh = task.mesh, .second = task.second});
    }
    return entries;
}

// The check as the job runs it, with the real scan; the other overload lets a caller put its own
// `look` in place of it.
TrapOutcome check(const std::vector<TrapTask>& tasks, float layer_height_mm) {
    return check(tasks, layer_height_mm, look_through);
}

TrapJob TrapJob::spawn(TrapRequest request) {
    auto [sender, receiver] = channel<TrapOutcome>();
    // A refused thread destroys the work, and the sender with it, at once: the next
    // poll finds the channel disconnected.
    (void)detached([request = std::move(request), sender = std::move(sender)]() mutable {
        // An `available` of 0 stands for "not given" and is replaced by the machine's own
        // parallelism.
        const unsigned workers =
            pipeline::worker_count(request.available ? request.available : pipeline::available_parallelism());
        auto done = pipeline::in_pool(
            workers, [&request] { return check(request.tasks, request.layer_height_mm); }, request.make_arena);
        // Two failures can end up here: the pool's own, whose message is wrapped as the outcome's
        // error, and the check's, which already sits inside the outcome that `done` holds.
        TrapOutcome outcome = done ? std::move(*done) : TrapOutcome(std::unexpected(done.error().message()));
        // Nobody listens once the handle was replaced; the outcome is dropped then.
        (void)sender.send(std::move(outcome));
    });
    return TrapJob{.receiver = std::move(receiver)};
}

TrapJob TrapJob::spawn(std::vector<TrapTask> tasks, float layer_height_mm) {
    TrapRequest request;
    request.tasks = std::move(tasks);
    request.layer_height_mm = layer_height_mm;
    return spawn(std::move(request));
}

// The job sends a single message, so the caller should stop polling once it has an outcome: with
// the message taken and the sender gone, a further poll reports the lost thread.
std::optional<TrapOutcome> TrapJob::poll() {
    auto message = receiver.try_receive();
    if (message) return std::move(*message);
    if (message.error() == Missing::Disconnected) return TrapOutcome(std::unexpected(std::string(lost::DRAINAGE)));
    return std::nullopt;
}

}  // namespace quorvel_app::job::trapped
