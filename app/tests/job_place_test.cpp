// The support job: which models get a task, slicing in world space, the progress
// reports, cancelling, failures and the handle's channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/model.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/job/cancel.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/job/place.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/supports.hpp"
#include "support/model_files.hpp"

namespace {

namespace cg = core_geometry;
namespace place = quorvel_app::job::place;
namespace scene = quorvel_app::scene;
using cg::math::Vec3;
using cg::transform::Transform;
using quorvel_app::job::CancelFlag;
using quorvel_app::testing::box_mesh;

// The box comes back behind a pointer to a const mesh, so several tasks can read one mesh, and
// tests can tell the same mesh from an equal copy by comparing pointers.
cg::mesh::SharedMesh shared_box(Vec3 low, Vec3 high) {
    return std::make_shared<const cg::mesh::Mesh>(box_mesh(low, high));
}

// Fills in the medium profile and leaves existing points and blocked faces at their defaults, so a
// test sets those itself. The id defaults to 1, which is why requests holding two tasks pass their
// ids explicitly.
place::SupportTask task_for(cg::mesh::SharedMesh mesh, Transform placement = {}, scene::ObjectId id = 1) {
    place::SupportTask task;
    task.placement = placement;
    task.profile = printer_profiles::support::SupportProfile::medium();
    task.mesh = std::move(mesh);
    task.id = id;
    return task;
}

// Runs the work on this thread, keeping every fraction it reports.
struct Recorded {
    place::SupportOutcome outcome;
    std::vector<float> fractions;
};

// Calls place::work directly, so it has finished and all its reports are recorded when this
// returns. The default flag is a fresh one that nobody raises, and the default callback is empty.
Recorded run(const place::SupportRequest& request, const CancelFlag& cancel = {},
             const std::function<void(float)>& on_report = {}) {
    Recorded recorded;
    // A failed ASSERT returns from this lambda alone, which must therefore return void. The early
    // return keeps std::get from throwing on a report that holds an outcome.
    const place::ReportSink sink = [&](const place::Report& report) {
        ASSERT_TRUE(std::holds_alternative<float>(report)) << "the work returns its outcome, it does not send it";
        recorded.fractions.push_back(std::get<float>(report));
        // Called after the fraction is stored, so a callback that raises the flag leaves its own
        // report in the list. The test for an empty function is needed because calling one throws.
        if (on_report) on_report(std::get<float>(report));
    };
    recorded.outcome = place::work(request, cancel, sink);
    return recorded;
}

// The result refers into the outcome passed in, so that outcome must outlive it. A job that did
// not place yields a static empty list next to a recorded failure; ASSERT cannot be used here
// because the function returns a value. Check the size before indexing the result.
const std::vector<place::Placement>& placements_of(const place::SupportOutcome& outcome) {
    static const std::vector<place::Placement> none;
    const auto* placed = std::get_if<place::Placed>(&outcome);
    EXPECT_NE(placed, nullptr) << "the job did not place";
    return placed ? placed->placements : none;
}

// Polls the job like the frame loop until an outcome arrives (bounded wait).
place::SupportOutcome wait_for(place::SupportJob& job) {
    // The steady clock keeps the limit at 60 seconds even if the system time is changed during the
    // run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto outcome = job.poll()) return std::move(*outcome);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "the support job sent no outcome";
    // The helper has to return some outcome, and Failed makes a caller that expected placements
    // report a failure as well.
    return place::Failed{"timed out"};
}

// EAGAIN is what thread creation gives when the system lacks the resources for another thread. The
// tests using this expect a message without that cause in it.
core_base::error::SharedError refusal() {
    return core_base::error::share(core_base::error::IoError(std::error_code(EAGAIN, std::generic_category())));
}

// A 10 x 6 x 4 box floating 2 mm above the plate: its underside is an island that
// needs contacts.
cg::mesh::SharedMesh floating_box() { return shared_box({-5, -3, 2}, {5, 3, 6}); }

// ---------------------------------------------------------------- progress

TEST(JobPlaceProgress, TwoTasksOfAHundredLayersReportUpwardFromEachTasksShareAndEndOnOne) {
    // 5 mm at 0.05 mm: 100 layers each.
    const auto mesh = shared_box({0, 0, 0}, {4, 4, 5});
    const place::SupportRequest request{.tasks = {task_for(mesh, {}, 1), task_for(mesh, {}, 2)},
                                        .layer_height_mm = 0.05F};
    const Recorded recorded = run(request);

    ASSERT_EQ(placements_of(recorded.outcome).size(), 2U);
    ASSERT_GE(recorded.fractions.size(), 3U);
    EXPECT_EQ(recorded.fractions.back(), 1.0F);
    // Steps of at least half a percent fit at most 200 times between 0 and 1; the closing 1.0,
    // which may follow a smaller step, makes 201.
    EXPECT_LE(recorded.fractions.size(), 201U);
    for (std::size_t i = 1; i < recorded.fractions.size(); ++i) {
        EXPECT_GT(recorded.fractions[i], recorded.fractions[i - 1]) << "report " << i;
        // Every report but the closing 1.0 is at least half a percent past the one before.
        if (i + 1 < recorded.fractions.size()) {
            EXPECT_GE(recorded.fractions[i] - recorded.fractions[i - 1], 0.005F) << "report " << i;
        }
    }
    // The first task covers [0, 0.5): its layer 99 of 100 is 0.495. The second starts
    // from its own share, 0.5, so its first report lies just past it.
    const auto second = std::find_if(recorded.fractions.begin(), recorded.fractions.end(),
                                     [](float f) { return f >= 0.5F; });
    ASSERT_NE(second, recorded.fractions.end());
    // Guards the step back to second - 1 below: the first task must have reported something.
    ASSERT_NE(second, recorded.fractions.begin());
    EXPECT_LE(*(second - 1), 0.495F);
    // The second task's layer 1 is 0.5 + 0.005 = 0.505. If float rounding leaves that step just
    // short of half a percent, layer 2 reports 0.51 instead, and both lie under the limit.
    EXPECT_LT(*second, 0.515F);
}

TEST(JobPlaceProgress, EachTasksHookStartsAtItsShareAndSendsOnlyHalfPercentSteps) {
    // Task 2 of 2 over 100 layers: layer 0 is its base 0.5 (nothing new to send),
    // then every layer adds 1 / 100 / 2 = 0.005.
    std::vector<float> sent;
    const place::ReportSink sink = [&](const place::Report& r) { sent.push_back(std::get<float>(r)); };
    const CancelFlag flag;
    // The arguments are the task's index from 0, the number of tasks and the layers of this task.
    // A layer's fraction is (index + layer / layers) / tasks, so layer 50 here gives (1 + 0.5) / 2
    // = 0.75.
    place::Hook hook(1, 2, 100, flag, sink);
    EXPECT_TRUE(hook(0));
    EXPECT_TRUE(sent.empty());
    // The return value means "carry on", so it stays true for all layers while the flag is down,
    // whether or not the layer sent a report.
    for (std::size_t layer = 1; layer < 100; ++layer) EXPECT_TRUE(hook(layer));
    ASSERT_FALSE(sent.empty());
    EXPECT_GE(sent.front(), 0.5F);
    EXPECT_LE(sent.back(), 0.995F);
    // The last layer, 99, is 0.995, but its step sits right on the half percent threshold.
    // Rounding may hold a report back, so the last one sent can be a little lower.
    EXPECT_GE(sent.back(), 0.985F);

    // One task of 4 layers: every layer is a quarter, all sent; raising the flag makes
    // the hook answer stop, after it has reported.
    sent.clear();
    place::Hook short_hook(0, 1, 4, flag, sink);
    EXPECT_TRUE(short_hook(1));
    flag.raise();
    EXPECT_FALSE(short_hook(2));
    // Exact comparison works because 1/4 and 2/4 have exact float values. The second entry shows
    // that the layer which was told to stop still sent its report.
    EXPECT_EQ(sent, (std::vector<float>{0.25F, 0.5F}));
}

TEST(JobPlaceProgress, TwoThousandLayersSendAtMostAboutTwoHundredReports) {
    // 100 mm at 0.05 mm.
    const place::SupportRequest request{.tasks = {task_for(shared_box({0, 0, 0}, {2, 2, 100}))},
                                        .layer_height_mm = 0.05F};
    // Each of the 2000 layers adds 1 / 2000 = 0.0005, so about ten layers pass between two
    // reports. The lower bound of 100 catches a job that reports too rarely.
    const Recorded recorded = run(request);
    ASSERT_EQ(placements_of(recorded.outcome).size(), 1U);
    EXPECT_GE(recorded.fractions.size(), 100U);
    EXPECT_LE(recorded.fractions.size(), 201U);
    EXPECT_EQ(recorded.fractions.back(), 1.0F);
}

// An empty request is a success with an empty list, not a Failed outcome, and the caller still
// sees the progress reach 1.
TEST(JobPlaceProgress, NoTasksPlaceNothingAfterAClosingReport) {
    const Recorded recorded = run(place::SupportRequest{.tasks = {}, .layer_height_mm = 0.05F});
    EXPECT_TRUE(placements_of(recorded.outcome).empty());
    EXPECT_EQ(recorded.fractions, std::vector<float>{1.0F});
}

// ---------------------------------------------------------------- cancelling

TEST(JobPlaceCancel, ARaisedFlagDropsEveryPointEvenOfFinishedTasks) {
    const auto mesh = floating_box();
    const place::SupportRequest request{.tasks = {task_for(mesh, {}, 1), task_for(mesh, {}, 2)},
                                        .layer_height_mm = 0.05F};
    struct Case {
        const char* when;
        float raise_at;  // the first report at or past this raises the flag
    };
    // Any report reaches 0.0, so the first case stops at the first one. The first task's fractions
    // stay below 0.5, so the second case stops inside the second task, when the first has already
    // been worked through.
    for (const Case c : {Case{"during the first task", 0.0F}, Case{"during the second task", 0.5F}}) {
        // The flag can be raised though it is const, and the work receives it by reference, so
        // raising it in the callback is seen by the running work.
        const CancelFlag flag;
        const Recorded recorded = run(request, flag, [&](float f) {
            if (f >= c.raise_at) flag.raise();
        });
        EXPECT_TRUE(std::holds_alternative<place::Cancelled>(recorded.outcome)) << c.when;
        // The emptiness test comes first because back() on an empty vector is undefined. A
        // cancelled run must not send the closing 1.0, which would read as finished.
        EXPECT_TRUE(recorded.fractions.empty() || recorded.fractions.back() < 1.0F) << c.when;
    }

    // Raised before the work starts: nothing runs, nothing is reported.
    const CancelFlag early;
    early.raise();
    const Recorded recorded = run(request, early);
    EXPECT_TRUE(std::holds_alternative<place::Cancelled>(recorded.outcome));
    EXPECT_TRUE(recorded.fractions.empty());
}

TEST(JobPlaceCancel, DroppingOrReplacingTheHandleRaisesItsFlag) {
    // The refusing pool keeps the jobs short; only the flags matter here.
    const quorvel_app::job::pipeline::ArenaMaker refusing = [](int) {
        return std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError>(
            std::unexpect, refusal());
    };
    quorvel_app::supports::SupportTool tool;
    // There are no tasks, so nothing would be sliced even if a pool could be built.
    tool.job = place::SupportJob::spawn({}, 0.05F, refusing);
    // This copy of the flag shares its state with the job, so it can still be read after the
    // handle is replaced below.
    const CancelFlag first = tool.job->flag();
    EXPECT_FALSE(first.raised());
    tool.job = place::SupportJob::spawn({}, 0.05F, refusing);
    EXPECT_TRUE(first.raised());
    const CancelFlag second = tool.job->flag();
    EXPECT_FALSE(second.raised());
    // Keeping the handle while cancelling is the stage notice's way.
    tool.job->cancel();
    EXPECT_TRUE(second.raised());

    // Moving takes the job out of the tool, so resetting the tool's emptied handle further down
    // must not cut off the result that is awaited from this one.
    place::SupportJob moved = std::move(*tool.job);
    const CancelFlag third = place::SupportJob::spawn({}, 0.05F, refusing).flag();
    EXPECT_TRUE(third.raised()) << "a temporary handle cancels its job when it goes";
    tool.job.reset();
    // The job's flag was raised above, yet the pool failure is expected and not Cancelled: failing
    // to get a pool has to win over a raised flag.
    EXPECT_EQ(std::get<place::Failed>(wait_for(moved)).message, "cannot start the slicing threads");
}

// ---------------------------------------------------------------- world space

TEST(JobPlaceWorld, AnUnmovedModelIsSlicedFromACopyOfItsMesh) {
    const auto mesh = floating_box();
    const place::SupportTask task = task_for(mesh);
    const cg::mesh::Mesh world = place::world_mesh(task);
    EXPECT_EQ(world, *mesh);
    // Equal contents in a different buffer: the world mesh is the caller's own, and the shared
    // mesh of the task stays untouched.
    EXPECT_NE(world.positions.data(), mesh->positions.data());

    Transform moved;
    moved.translation = {1.0F, 0.0F, 0.0F};
    const cg::mesh::Mesh shifted = place::world_mesh(task_for(mesh, moved));
    ASSERT_EQ(shifted.positions.size(), mesh->positions.size());
    for (std::size_t i = 0; i < shifted.positions.size(); ++i) {
        // Exact equality holds because the box corners are small whole numbers, such as -5 + 1 =
        // -4, which floats store without rounding.
        EXPECT_EQ(shifted.positions[i].x, mesh->positions[i].x + 1.0F);
        EXPECT_EQ(shifted.positions[i].y, mesh->positions[i].y);
    }
}

TEST(JobPlaceWorld, ATurnedModelGetsThePointsOfTheSameModelTransformedFirst) {
    const auto mesh = floating_box();
    Transform turned;
    // A rotation quaternion holds the sine and cosine of half the angle. Half of 90 degrees is 45,
    // where both equal the square root of 0.5.
    const float half = std::sqrt(0.5F);
    turned.rotation = {0.0F, 0.0F, half, half};  // a quarter turn about z
    turned.translation = {20.0F, 30.0F, 1.0F};
    // Scaling comes before the shift: the box's z range of 2 to 6 becomes 3 to 9, and the
    // translation of 1 makes it 4 to 10.
    turned.scale = {1.0F, 1.0F, 1.5F};

    // The same transform is applied to the mesh up front, so the second run below can use an
    // identity placement. The two runs then differ just in where the transform happens.
    const auto first = std::make_shared<const cg::mesh::Mesh>(cg::transform::transform_mesh(*mesh, turned));
    const Recorded as_placed =
        run(place::SupportRequest{.tasks = {task_for(mesh, turned, 7)}, .layer_height_mm = 0.05F});
    const Recorded as_moved =
        run(place::SupportRequest{.tasks = {task_for(first, {}, 7)}, .layer_height_mm = 0.05F});

    const auto& placed = placements_of(as_placed.outcome);
    const auto& moved = placements_of(as_moved.outcome);
    ASSERT_EQ(placed.size(), 1U);
    ASSERT_EQ(moved.size(), 1U);
    ASSERT_FALSE(placed[0].points.empty());
    // Compared without a tolerance, so the job's own move into world space must give the same
    // floats as transform_mesh.
    EXPECT_EQ(placed[0].points, moved[0].points);

    // World points under the turned box: x within 20 ± 3, y within 30 ± 5, at the
    // underside (z = 1 + 2 x 1.5 = 4) less at most a layer.
    for (const Vec3 p : placed[0].points) {
        // The quarter turn swaps the sides: the 6 mm side now lies along x, giving 17 to 23, and
        // the 10 mm side along y, giving 25 to 35. The bounds add 0.1 mm of slack.
        EXPECT_GE(p.x, 16.9F);
        EXPECT_LE(p.x, 23.1F);
        EXPECT_GE(p.y, 24.9F);
        EXPECT_LE(p.y, 35.1F);
        EXPECT_NEAR(p.z, 4.0F, 0.1F);
    }
    // What the frame loop needs to apply it: the placement the job started from,
    // the id and the very mesh the task read.
    EXPECT_EQ(placed[0].placement, turned);
    EXPECT_EQ(placed[0].id, 7U);
    EXPECT_EQ(quorvel_app::identity::of(placed[0].mesh), quorvel_app::identity::of(mesh));
}

TEST(JobPlaceWorld, ExistingPointsAreKeptAndNotRepeated) {
    const auto mesh = floating_box();
    const Recorded first = run(place::SupportRequest{.tasks = {task_for(mesh)}, .layer_height_mm = 0.05F});
    ASSERT_FALSE(placements_of(first.outcome).empty());
    place::SupportTask again = task_for(mesh);
    // Placed points come back in world space, and existing points are expected in world space too,
    // so they can be handed over unchanged.
    again.existing = placements_of(first.outcome)[0].points;
    ASSERT_FALSE(again.existing.empty());
    const Recorded second = run(place::SupportRequest{.tasks = {again}, .layer_height_mm = 0.05F});
    // A model that gains nothing still gets its placement. Its list of points holds new points and
    // leaves out the existing ones, so an empty list means nothing was missing.
    ASSERT_EQ(placements_of(second.outcome).size(), 1U);
    EXPECT_TRUE(placements_of(second.outcome)[0].points.empty());
}

// ---------------------------------------------------------------- blocked faces

TEST(JobPlaceBlocked, AModelWithoutBlockedFacesHasNoHierarchy) {
    const auto mesh = floating_box();
    place::SupportTask task = task_for(mesh);
    EXPECT_FALSE(place::hierarchy_of(task).has_value());

    // Words left over from faces once marked and then cleared block nothing.
    task.blocked.set(3, true);
    task.blocked.set(3, false);
    // Confirms that the case is really the intended one: clearing the bit leaves its word in
    // storage, so an empty word list cannot be the test for "nothing blocked".
    ASSERT_FALSE(task.blocked.words.empty());
    EXPECT_FALSE(place::hierarchy_of(task).has_value());

    task.blocked.set(3, true);
    task.placement.translation = {0.0F, 0.0F, 10.0F};
    const auto blocked = place::hierarchy_of(task);
    ASSERT_TRUE(blocked.has_value());
    EXPECT_TRUE(blocked->face(3));
    // The world mesh holds just the blocked triangles, so face 3 of the model is triangle 0 there,
    // while face() is asked with the model's own number.
    ASSERT_EQ(blocked->world().triangles.size(), 1U);
    // The blocked face is taken into world space by the placement.
    const auto corner = blocked->world().triangles[0][0];
    EXPECT_EQ(blocked->world().positions[corner].z, mesh->positions[mesh->triangles[3][0]].z + 10.0F);
}

TEST(JobPlaceBlocked, BlockingTheUndersideKeepsContactsOffIt) {
    const auto mesh = floating_box();
    place::SupportTask open = task_for(mesh);
    place::SupportTask blocked = task_for(mesh);
    for (std::uint32_t face = 0; face < mesh->triangles.size(); ++face) {
        const auto& t = mesh->triangles[face];
        // All three corners must lie at z = 2. The side walls also touch that height, but with one
        // or two corners, so they stay open. The exact comparison works because 2 is the low
        // corner given to the box.
        if (mesh->positions[t[0]].z == 2.0F && mesh->positions[t[1]].z == 2.0F && mesh->positions[t[2]].z == 2.0F) {
            blocked.blocked.set(face, true);
        }
    }
    // A box side is two triangles, so any other count means the wrong faces were marked.
    ASSERT_EQ(blocked.blocked.faces().size(), 2U);
    const Recorded free = run(place::SupportRequest{.tasks = {open}, .layer_height_mm = 0.05F});
    const Recorded kept = run(place::SupportRequest{.tasks = {blocked}, .layer_height_mm = 0.05F});
    // The control run: without blocking, the same box does get contacts. Otherwise the loop below
    // could pass without showing that blocking had an effect.
    ASSERT_FALSE(placements_of(free.outcome)[0].points.empty());
    // Passes with no points at all as well as with points higher up; what it rules out is a
    // contact within 0.1 mm of the blocked underside at z = 2.
    for (const Vec3 p : placements_of(kept.outcome)[0].points) EXPECT_GT(p.z, 2.1F) << "a contact under the block";
}

// ---------------------------------------------------------------- failures

TEST(JobPlaceFailure, AModelThatCannotBeSlicedFailsTheWholeJob) {
    const auto fine = floating_box();
    // The box spans z from -10 to -5, so its top is the -5 mm quoted in the expected message.
    const auto under = shared_box({0, 0, -10}, {4, 4, -5});
    struct Case {
        const char* what;
        place::SupportRequest request;
        std::string message;
    };
    // In the first case the good model comes first, so its result exists when the second one
    // fails. The job must still answer Failed and not hand over a partial list.
    const Case cases[] = {
        {"a model under the plate after one that was placed",
         {.tasks = {task_for(fine, {}, 1), task_for(under, {}, 2)}, .layer_height_mm = 0.05F},
         "cannot slice the model: the model stands wholly under the plate, its top at -5 mm"},
        {"a layer height of 0",
         {.tasks = {task_for(fine)}, .layer_height_mm = 0.0F},
         "cannot slice the model: layer height must be greater than zero, got 0"},
    };
    for (const Case& c : cases) {
        const Recorded recorded = run(c.request);
        const auto* failed = std::get_if<place::Failed>(&recorded.outcome);
        ASSERT_NE(failed, nullptr) << c.what;
        EXPECT_EQ(failed->message, c.message) << c.what;
    }
}

// ---------------------------------------------------------------- the thread

TEST(JobPlaceThread, TheHandleReceivesTheProgressThenThePlacements) {
    const auto mesh = shared_box({0, 0, 0}, {4, 4, 5});
    const auto lifted = floating_box();
    place::SupportJob job =
        place::SupportJob::spawn({task_for(mesh, {}, 3), task_for(lifted, {}, 4)}, 0.05F);
    // The job thread may already be running here. The check holds because progress changes when
    // this thread polls, not when the job sends.
    EXPECT_EQ(job.progress, 0.0F);
    const place::SupportOutcome outcome = wait_for(job);
    // Reports and outcome arrive in the order sent, so the poll that returned the outcome has
    // already taken in the closing 1.0.
    EXPECT_EQ(job.progress, 1.0F) << "the last report before the outcome";
    const auto& placements = placements_of(outcome);
    ASSERT_EQ(placements.size(), 2U);
    // Placements follow the order of the tasks, and the ids let the receiver match them to models.
    EXPECT_EQ(placements[0].id, 3U);
    EXPECT_EQ(placements[1].id, 4U);
    EXPECT_EQ(placements[1].mesh, lifted);
    EXPECT_FALSE(placements[1].points.empty());
    // After the outcome the thread ends: a further poll reads the lost text.
    EXPECT_EQ(std::get<place::Failed>(wait_for(job)).message, quorvel_app::job::lost::SUPPORT);
}

TEST(JobPlaceThread, APoolThatCannotBeBuiltFailsWithTheSharedText) {
    // Atomic because the maker writes it on the job's side while this thread reads it. The start
    // value of -1 is no thread count, so a value of 1 or more proves that the maker was asked.
    std::atomic<int> asked{-1};
    const quorvel_app::job::pipeline::ArenaMaker refusing = [&asked](int threads) {
        asked = threads;
        return std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError>(
            std::unexpect, refusal());
    };
    place::SupportJob job = place::SupportJob::spawn({task_for(floating_box())}, 0.05F, refusing);
    EXPECT_EQ(std::get<place::Failed>(wait_for(job)).message, "cannot start the slicing threads");
    EXPECT_GE(asked.load(), 1);
}

// ---------------------------------------------------------------- tasks

scene::ObjectId add(scene::Scene& s, const char* name, cg::mesh::SharedMesh mesh, Transform placement = {}) {
    // The order of these calls is the scene order in which the tests expect the tasks.
    return s.insert(scene::Imported::make(name, std::move(mesh), placement, {}));
}

TEST(JobPlaceTasks, TasksFollowTheScenesThreeFiltersInSceneOrder) {
    scene::Scene s;
    const auto mesh = floating_box();
    const scene::ObjectId a = add(s, "a", mesh);
    const scene::ObjectId hidden = add(s, "hidden", mesh);
    s.find(hidden)->visible = false;
    const scene::ObjectId empty = add(s, "empty", std::make_shared<const cg::mesh::Mesh>());
    const scene::ObjectId b = add(s, "b", mesh);
    s.add_plate();
    // Inserted after add_plate, so this model belongs to the new plate. Going back to plate 0
    // afterwards is what leaves it on a plate that is not shown.
    const scene::ObjectId elsewhere = add(s, "elsewhere", mesh);
    s.show_plate(0);

    const quorvel_app::supports::SupportTool tool;
    // Builds the tasks afresh on each call and reads the scene by reference, so it follows the
    // selection set in the loop below.
    const auto ids = [&] {
        std::vector<scene::ObjectId> out;
        for (const auto& task : place::tasks_of(s, tool)) out.push_back(task.id);
        return out;
    };
    struct Case {
        std::vector<scene::ObjectId> selection;
        std::vector<scene::ObjectId> expected;
    };
    // A selection whose models are all filtered out gives no tasks; it does not fall back to all
    // models the way an empty selection does.
    const Case cases[] = {
        {{}, {a, b}},                             // nothing selected: every printable model here
        {{b}, {b}},                               // the selection only
        {{b, a}, {a, b}},                         // in scene order, not selection order
        {{hidden, empty, elsewhere}, {}},         // hidden, without triangles, on another plate
        {{elsewhere, a}, {a}},
    };
    for (const Case& c : cases) {
        s.selection = c.selection;
        EXPECT_EQ(ids(), c.expected) << "selection of " << c.selection.size();
    }
}

TEST(JobPlaceTasks, ATaskCopiesWhatTheModelHasAndSharesItsMesh) {
    scene::Scene s;
    const auto mesh = floating_box();
    Transform placement;
    placement.translation = {10.0F, 20.0F, 0.0F};
    const scene::ObjectId plain = add(s, "plain", mesh, placement);
    const scene::ObjectId own = add(s, "own", mesh, placement);
    // With nothing selected both models qualify, whatever inserting them did to the selection.
    s.selection.clear();

    quorvel_app::supports::SupportTool tool;
    // The spacings 2.5 here and 7.0 below differ on purpose, so the value found in a task tells
    // which profile it was taken from.
    tool.profile.contact_spacing_mm = 2.5F;
    auto own_profile = printer_profiles::support::SupportProfile::medium();
    own_profile.name = "Own";
    own_profile.contact_spacing_mm = 7.0F;
    // Index 0 is the group whose profile the task should use; a profile stored there takes
    // precedence over the tool's.
    s.find(own)->own.supports[0] = own_profile;
    // One point of group 0 and one of group 1, both given in world space.
    core_supports::model::add(s.find(own)->supports, {11.0F, 21.0F, 2.0F}, placement, 0);
    core_supports::model::add(s.find(own)->supports, {12.0F, 22.0F, 2.0F}, placement, 1);
    s.find(own)->supports.blocked.set(5, true);

    const auto tasks = place::tasks_of(s, tool);
    ASSERT_EQ(tasks.size(), 2U);
    EXPECT_EQ(tasks[0].id, plain);
    EXPECT_EQ(tasks[0].profile.contact_spacing_mm, 2.5F) << "the tool's edited profile";
    EXPECT_TRUE(tasks[0].existing.empty());
    EXPECT_FALSE(tasks[0].blocked.any());

    EXPECT_EQ(tasks[1].id, own);
    EXPECT_EQ(tasks[1].profile.contact_spacing_mm, 7.0F) << "the model's own profile for the active group";
    // The points of both groups are listed, though the profile comes from group 0 alone. They read
    // back in world space, equal to the coordinates given to add.
    EXPECT_EQ(tasks[1].existing, (std::vector<Vec3>{{11.0F, 21.0F, 2.0F}, {12.0F, 22.0F, 2.0F}}));
    EXPECT_TRUE(tasks[1].blocked.test(5));
    EXPECT_EQ(tasks[1].placement, placement);
    EXPECT_EQ(tasks[1].mesh, mesh) << "shared, not copied";
}

}  // namespace
