/*
 * Checks the search for resin sealed inside models, from the 0.1 mm cell grid laid over a model's
 * bounds up to the job that searches on its own thread. Small box meshes with known cavities go in
 * as tasks, each pairing a mesh with a placement and optional drain bodies, and the pockets that
 * come back are compared with sizes worked out by hand. The tests of the check itself pass in a
 * scripted look function, so they count calls and trace copied answers without scanning anything.
 * The job tests read the outcome through a channel, where a missing message and a failed search
 * are separate layers of the result.
 */
#include "quorvel_app/job/trapped.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/trapped.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/scene.hpp"
#include "support/model_files.hpp"

namespace {

namespace cg = core_geometry;
namespace tr = quorvel_app::job::trapped;
using cg::math::Vec3;
using cg::mesh::Mesh;
using cg::mesh::SharedMesh;
using cg::transform::Transform;
using core_supports::trapped::Trapped;
using quorvel_app::testing::box_mesh;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Each call gives a fresh deadline 60 s ahead. A receive returns as soon as the message is there,
// so the full wait is spent just when a job never answers.
auto bound() { return std::chrono::steady_clock::now() + std::chrono::seconds(60); }

// Every call makes a new object, even for equal contents. The duplicate tests depend on this,
// because they compare meshes by pointer.
SharedMesh share(Mesh mesh) { return std::make_shared<const Mesh>(std::move(mesh)); }

// A 10 mm box with a closed 4 mm cavity in its middle (from 3 to 7 on every axis),
// the cavity's faces wound inward.
Mesh hollow_box() {
    Mesh mesh = box_mesh({0, 0, 0}, {10, 10, 10});
    Mesh cavity = box_mesh({3, 3, 3}, {7, 7, 7});
    // Swapping two corners reverses a triangle's winding. Without it the inner box would be a
    // second solid overlapping the first, not a hole in it.
    for (auto& t : cavity.triangles) std::swap(t[1], t[2]);
    mesh.append(cavity);
    return mesh;
}

// Builds the task of a plain model: the scanned mesh is also the source, and there are no drain
// bodies. Tests that need a drain set `second` afterwards.
tr::TrapTask task_of(SharedMesh mesh, Transform placement, quorvel_app::scene::ObjectId id = 1) {
    return tr::TrapTask{.placement = placement, .id = id, .mesh = mesh, .second = nullptr, .source = mesh};
}

// ---- The scan grid.

TEST(TrapGrid, CoversTheBoundsWithFourCellsOfMargin) {
    struct Case {
        Vec3 min, max;
        tr::Grid grid;
    };
    // A grid holds its first cell in x and y, then its width and height in cells. In the second
    // case y runs from 200.5 to 305.5 cells, which widens outward to 200 and 306; with the margin
    // it starts at 196 and is 106 + 8 = 114 cells high.
    const Case cases[] = {
        // 10 mm: 100 cells and 4 on each side.
        {{0, 0, 0}, {10, 10, 10}, {-4, -4, 108, 108}},
        {{-5, 20.05F, 0}, {5, 30.55F, 1}, {-54, 196, 108, 114}},
        // A model without extent still gets its margin.
        {{0, 0, 0}, {0, 0, 0}, {-4, -4, 8, 8}},
    };
    for (const Case& c : cases) {
        const auto grid = tr::grid_of(c.min, c.max);
        ASSERT_TRUE(grid.has_value());
        EXPECT_EQ(*grid, c.grid) << c.min.x << " " << c.max.x;
    }
}

TEST(TrapGrid, RefusesBoundsTooLargeForThePanel) {
    struct Case {
        Vec3 min, max;
    };
    // The panel's cell count has to fit 32 bits. A side of 6552.8 mm is 65,528 cells plus 8 of
    // margin, 65,536 in all, and that squared is exactly 2^32. In the accepted case below, 6552.65
    // mm rounds up to 65,527 cells, so that side is 65,535 and the product fits. An infinite
    // height is refused too, although the grid itself only spans x and y.
    const Case cases[] = {
        {{0, 0, 0}, {1e30F, 10, 10}},
        {{-1e30F, 0, 0}, {10, 10, 10}},
        {{0, 0, 0}, {inf, 10, 10}},
        {{0, nan, 0}, {10, 10, 10}},
        {{0, 0, 0}, {10, 10, inf}},
        // 1,000,008 × 10,008 cells: each side fits, the panel does not.
        {{0, 0, 0}, {100000, 1000, 10}},
        // 65,536 × 65,536 cells: one past 32 bits.
        {{0, 0, 0}, {6552.8F, 6552.8F, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tr::grid_of(c.min, c.max), std::unexpected(std::string(tr::TOO_LARGE))) << c.max.x;
    }
    // Just under the limit: 65,536 × 65,535 cells.
    EXPECT_TRUE(tr::grid_of({0, 0, 0}, {6552.8F, 6552.65F, 1}).has_value());
}

// ---- One model.

TEST(TrapLook, ClosedCavityComesBackInModelCoordinates) {
    const SharedMesh mesh = share(hollow_box());
    // Stretched twice along x, turned a quarter about z and moved onto the plate.
    Transform placement;
    placement.scale = {2, 1, 1};
    // A quaternion holds the sine and cosine of half the angle, so equal z and w parts of
    // sqrt(0.5) make a 90 degree turn. The cavity ends up at x 53 to 57 and y 26 to 34 in the
    // world, far from its model coordinates, so a result left in world coordinates would fail
    // below.
    placement.rotation = {0, 0, std::sqrt(0.5F), std::sqrt(0.5F)};
    placement.translation = {60, 20, 0};
    const auto pockets = tr::look_through(task_of(mesh, placement), 0.2F);
    ASSERT_TRUE(pockets.has_value()) << pockets.error();
    ASSERT_EQ(pockets->size(), 1U);
    const Trapped& p = (*pockets)[0];
    // 8 × 4 × 4 mm in the world, 64 mm³ of the model's own.
    EXPECT_NEAR(p.volume_mm3, 64.0F, 3.0F);
    // The box lies around the cavity, within a cell (0.1 mm over 2 in x) and a layer.
    const Vec3 low{3, 3, 3};
    const Vec3 high{7, 7, 7};
    EXPECT_NEAR(p.box_min.x, low.x, 0.1F);
    EXPECT_NEAR(p.box_min.y, low.y, 0.1F);
    EXPECT_NEAR(p.box_min.z, low.z, 0.2F);
    EXPECT_NEAR(p.box_max.x, high.x, 0.1F);
    EXPECT_NEAR(p.box_max.y, high.y, 0.1F);
    EXPECT_NEAR(p.box_max.z, high.z, 0.2F);
    // Its floor point lies inside the cavity, on its lowest layer.
    EXPECT_GT(p.lowest.x, 3.0F);
    EXPECT_LT(p.lowest.x, 7.0F);
    EXPECT_GT(p.lowest.y, 3.0F);
    EXPECT_LT(p.lowest.y, 7.0F);
    // The layers are 0.2 mm high and the cavity starts at z = 3, so the middle of its first layer
    // is 3.1. The tolerance reaches just past both faces of that layer.
    EXPECT_NEAR(p.lowest.z, 3.1F, 0.11F);
}

TEST(TrapLook, SolidModelsAndDrainedCavitiesHoldNoResin) {
    // Raised 2 mm off the plate (as on supports), so nothing is sealed by the plate.
    Transform raised;
    raised.translation = {0, 0, 2};
    // The hollow box drilled from below by a drain body: a shaft from under the
    // model into the cavity, wound inward so that it takes material away.
    Mesh drain = box_mesh({4.5F, 4.5F, -1}, {5.5F, 5.5F, 4});
    // The shaft runs from z = -1 to 4, so it cuts both the outer bottom at 0 and the cavity floor
    // at 3.
    for (auto& t : drain.triangles) std::swap(t[1], t[2]);
    const SharedMesh hollow = share(hollow_box());
    tr::TrapTask drained = task_of(hollow, raised);
    drained.second = share(drain);
    // The control: the same raised model without its drain still holds one pocket, so the empty
    // answer for the drained task comes from the shaft and not from the raising.
    const auto closed = tr::look_through(task_of(hollow, raised), 0.25F);
    ASSERT_TRUE(closed.has_value()) << closed.error();
    EXPECT_EQ(closed->size(), 1U);
    for (const tr::TrapTask& task : {task_of(share(box_mesh({0, 0, 0}, {10, 10, 10})), raised), drained}) {
        const auto pockets = tr::look_through(task, 0.25F);
        ASSERT_TRUE(pockets.has_value()) << pockets.error();
        EXPECT_TRUE(pockets->empty()) << pockets->size();
    }
}

TEST(TrapLook, DegenerateOrEmptyModelsYieldNothingAndBadInputFails) {
    const SharedMesh mesh = share(hollow_box());
    Transform flat;
    flat.scale = {1, 1, 0};
    Transform nan_scale;
    nan_scale.scale = {nan, 1, 1};
    // A placement that flattens the model or has no numeric scale counts as a success with no
    // pockets, unlike the inputs further down, which give an error.
    for (const Transform& placement : {flat, nan_scale}) {
        const auto pockets = tr::look_through(task_of(mesh, placement), 0.2F);
        ASSERT_TRUE(pockets.has_value()) << pockets.error();
        EXPECT_TRUE(pockets->empty());
    }
    EXPECT_EQ(tr::look_through(task_of(share(Mesh{}), Transform{}), 0.2F), std::vector<Trapped>{});
    EXPECT_EQ(tr::look_through(task_of(nullptr, Transform{}), 0.2F), std::vector<Trapped>{});

    // The mesh is an ordinary one; the bounds are taken after placement, so a far translation
    // alone is enough to be refused.
    Transform far;
    far.translation = {1e30F, 0, 0};
    EXPECT_EQ(tr::look_through(task_of(mesh, far), 0.2F), std::unexpected(std::string(tr::TOO_LARGE)));

    // The engine refuses the layer height, with its whole chain.
    const auto refused = tr::look_through(task_of(mesh, Transform{}), 0.0F);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "cannot work out the layers: layer height must be greater than zero, got 0");
}

// ---- The check over several models.

TEST(TrapCheck, IdenticalTasksAreLookedThroughOnce) {
    const SharedMesh mesh = share(hollow_box());
    const SharedMesh twin = share(hollow_box());  // equal contents, another object
    Transform moved;
    moved.translation = {20, 0, 0};
    // Tasks count as identical when they share the mesh object and the placement; the id plays no
    // part. Here 1 and 2 match, 3 and 5 match although they are not neighbours, and 4 stands alone
    // because its mesh is another object.
    const std::vector<tr::TrapTask> tasks{task_of(mesh, Transform{}, 1), task_of(mesh, Transform{}, 2),
                                          task_of(mesh, moved, 3), task_of(twin, Transform{}, 4),
                                          task_of(mesh, moved, 5)};
    int calls = 0;
    const tr::Look counting = [&calls](const tr::TrapTask& task, float h) {
        ++calls;
        // A different answer per call shows which entry was copied from which.
        return std::expected<std::vector<Trapped>, std::string>(
            std::vector<Trapped>{Trapped{.volume_mm3 = static_cast<float>(calls) + h, .lowest = {}, .box_min = {},
                                         .box_max = {static_cast<float>(task.id), 0, 0}}});
    };
    const auto outcome = tr::check(tasks, 0.5F, counting);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(outcome->size(), 5U);
    // Call 1 serves tasks 1 and 2, call 2 serves 3 and 5, call 3 serves 4. Each answer is the call
    // number plus the layer height, so the second call gives 2 + 0.5 = 2.5.
    const float expected[] = {1.5F, 1.5F, 2.5F, 3.5F, 2.5F};
    for (std::size_t i = 0; i < 5; ++i) {
        const tr::TrapEntry& entry = (*outcome)[i];
        // A copied entry takes over the pockets but keeps the id and source of its own task.
        EXPECT_EQ(entry.id, tasks[i].id);
        EXPECT_EQ(entry.source, tasks[i].source);
        ASSERT_EQ(entry.pockets.size(), 1U);
        EXPECT_EQ(entry.pockets[0].volume_mm3, expected[i]) << i;
    }
}

TEST(TrapCheck, FirstFailureEndsTheCheck) {
    const SharedMesh mesh = share(hollow_box());
    int calls = 0;
    const tr::Look failing = [&calls](const tr::TrapTask& task, float) {
        ++calls;
        if (task.id == 2) return std::expected<std::vector<Trapped>, std::string>(std::unexpected("bad model"));
        return std::expected<std::vector<Trapped>, std::string>(std::vector<Trapped>{});
    };
    Transform moved;
    moved.translation = {20, 0, 0};
    // All three tasks differ, so none is skipped as a duplicate. Two calls therefore mean that the
    // third was never looked at, and the first task's good result is given up with the failure.
    const std::vector<tr::TrapTask> tasks{task_of(mesh, Transform{}, 1), task_of(mesh, moved, 2),
                                          task_of(share(hollow_box()), Transform{}, 3)};
    EXPECT_EQ(tr::check(tasks, 0.1F, failing), std::unexpected(std::string("bad model")));
    EXPECT_EQ(calls, 2);
}

TEST(TrapCheck, TasksComeFromTheTargetedModelsOfTheShownPlate) {
    quorvel_app::scene::Scene scene;
    const auto add = [&scene](SharedMesh mesh) {
        quorvel_app::scene::SceneObject object;
        object.id = scene.next_id++;
        object.mesh = std::move(mesh);
        // The id doubles as the x position, which gives each object a placement of its own to
        // compare with its task.
        object.transform.translation = {static_cast<float>(object.id), 0, 0};
        scene.objects.push_back(std::move(object));
        // Callers use this pointer before the next add, because adding to the list may move the
        // objects already in it.
        return &scene.objects.back();
    };
    const SharedMesh box = share(box_mesh({0, 0, 0}, {10, 10, 10}));
    const SharedMesh hollowed = share(hollow_box());
    const SharedMesh bodies = share(box_mesh({4, 4, -1}, {6, 6, 4}));
    add(box);                       // 0: plain
    add(share(Mesh{}));             // 1: nothing to scan
    add(box)->visible = false;      // 2: hidden
    add(box)->plate = 1;            // 3: another plate
    scene.plates.push_back("Plate 2");
    auto* hollow = add(box);  // 4: hollowed and drilled
    // A hollowed object is scanned as its built shell together with its drain bodies, while the
    // task's source stays the object's own mesh.
    hollow->hollow.built = core_volume::model::Shell{};
    hollow->hollow.built->mesh = hollowed;
    hollow->hollow.bodies = bodies;
    add(nullptr);  // 5: no mesh at all

    auto tasks = tr::tasks_of(scene);
    ASSERT_EQ(tasks.size(), 2U);
    EXPECT_EQ(tasks[0].id, 0U);
    EXPECT_EQ(tasks[0].mesh, box);
    EXPECT_EQ(tasks[0].second, nullptr);
    EXPECT_EQ(tasks[0].placement, scene.objects[0].transform);
    EXPECT_EQ(tasks[1].id, 4U);
    EXPECT_EQ(tasks[1].mesh, hollowed);
    EXPECT_EQ(tasks[1].second, bodies);
    EXPECT_EQ(tasks[1].source, box);

    // A selection narrows the targets.
    scene.selection = {4};
    // With nothing selected, both usable models on the plate were targeted. Selecting object 4
    // drops object 0.
    tasks = tr::tasks_of(scene);
    ASSERT_EQ(tasks.size(), 1U);
    EXPECT_EQ(tasks[0].id, 4U);
}

// ---- The job.

TEST(TrapJob, FindsThePocketsOnItsOwnThread) {
    const SharedMesh mesh = share(hollow_box());
    tr::TrapRequest request;
    request.tasks = {task_of(mesh, Transform{}, 7)};
    request.layer_height_mm = 0.25F;
    request.available = 3;
    tr::TrapJob job = tr::TrapJob::spawn(std::move(request));
    auto outcome = job.receiver.receive_until(bound());
    // The outer layer says whether a message arrived at all, the inner one whether the search
    // succeeded. Both are asserted before the entries are read through two dereferences.
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value()) << outcome->error();
    ASSERT_EQ((*outcome)->size(), 1U);
    EXPECT_EQ((**outcome)[0].id, 7U);
    EXPECT_EQ((**outcome)[0].source, mesh);
    EXPECT_EQ((**outcome)[0].pockets.size(), 1U);
}

TEST(TrapJob, PoolFailureAndLostThreadAreFailures) {
    tr::TrapRequest request;
    request.tasks = {task_of(share(hollow_box()), Transform{})};
    // Replaces the making of the thread pool with one that fails. Its own text, "no threads", does
    // not reach the outcome, which carries a fixed message instead.
    request.make_arena = [](int) -> std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError> {
        return std::unexpected(core_base::error::share(core_base::error::IoError(core_base::error::IoError::Kind::Other, "no threads")));
    };
    tr::TrapJob job = tr::TrapJob::spawn(std::move(request));
    auto outcome = job.receiver.receive_until(bound());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, tr::TrapOutcome(std::unexpected(std::string("cannot start the slicing threads"))));

    // A running job answers nothing yet; one whose thread vanished answers the text.
    auto [sender, receiver] = quorvel_app::job::channel<tr::TrapOutcome>();
    // No thread stands behind this job; it is just the receiving end, so the test decides when the
    // sender disappears.
    tr::TrapJob waiting{.receiver = std::move(receiver)};
    EXPECT_FALSE(waiting.poll().has_value());
    { auto gone = std::move(sender); }
    // With the last sender destroyed and nothing queued, the poll turns the disconnect into a
    // failed outcome, so whoever polls does not wait forever.
    EXPECT_EQ(waiting.poll(), std::optional<tr::TrapOutcome>(std::unexpected(std::string(
                                  quorvel_app::job::lost::DRAINAGE))));
}

}  // namespace
