// The hollowing job: field reuse within a run and across runs through the shared
// store, the store's budget and eviction, cancellation between models, the task
// builders, and the handle's poll. Real engine on a 20 mm box at the coarsest
// precision; the counting seam shows which fields were built and which carves ran.

#include "quorvel_app/job/hollow.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "model_files.hpp"
#include "quorvel_app/hollow.hpp"
#include "quorvel_app/job/hollow/fields.hpp"

namespace {

namespace cv = core_volume;
using core_geometry::math::Mat3;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_geometry::transform::Transform;
using quorvel_app::job::CancelFlag;
using quorvel_app::job::channel;
using quorvel_app::job::Missing;
using quorvel_app::job::Receiver;
using quorvel_app::job::hollow::Cancelled;
using quorvel_app::job::hollow::Done;
using quorvel_app::job::hollow::Failed;
using quorvel_app::job::hollow::HollowJob;
using quorvel_app::job::hollow::HollowOutcome;
using quorvel_app::job::hollow::HollowRequest;
using quorvel_app::job::hollow::HollowTask;
using quorvel_app::job::hollow::Progress;
using quorvel_app::job::hollow::Report;
using quorvel_app::job::hollow::Step;
using quorvel_app::job::hollow::fields::Fields;
using quorvel_app::scene::Imported;
using quorvel_app::scene::ObjectId;
using quorvel_app::scene::Scene;
using printer_profiles::settings::HollowState;
using printer_profiles::settings::InfillPattern;

// Every call allocates a new mesh object of the same shape. The job matches meshes by object, so
// tests call this once to share a field and call it again to force a separate one.
SharedMesh box20() { return std::make_shared<const Mesh>(quorvel_app::testing::box_mesh({0, 0, 0}, {20, 20, 20})); }

// The coarsest hollowing with a 2 mm wall.
HollowState coarse() {
    // The 2 mm wall is not set here but comes from fresh_options(), so a different default there
    // would break the tests that expect 2.0F from these settings.
    HollowState state = quorvel_app::hollow::fresh_options();
    state.precision = 0.0F;
    return state;
}

// Thickness, precision and budget are all fixed here, so two calls with the same thickness give
// equal requests. The reuse tests depend on that, because a stored field is found only under an
// equal key. Blockers and infill stay empty.
cv::hollow::HollowParams request(float thickness = 2.0F) {
    cv::hollow::HollowParams params;
    params.budget_bytes = quorvel_app::job::hollow::REQUEST_BUDGET_BYTES;
    params.thickness_mm = thickness;
    params.precision = 0.0F;
    return params;
}

// The mesh must not be null, since the tree is built from it at once. Each call builds its own
// tree, so tasks that share a mesh still hold different tree objects, and the sharing tests show
// that this does not prevent reuse.
HollowTask task_of(const SharedMesh& mesh, ObjectId id, cv::hollow::HollowParams params = request(),
                   Mat3 unturned = Mat3::identity()) {
    return HollowTask{.request = std::move(params),
                      .mesh = mesh,
                      .bvh = std::make_shared<const core_geometry::bvh::Bvh>(core_geometry::bvh::Bvh::build(*mesh)),
                      .id = id,
                      .unturned = unturned};
}

// Counts what the job's seam reports, per step and per task.
struct Counter {
    // Guards seen, because a spawned job calls the seam from its own thread.
    std::mutex mutex;
    // Entries stay in call order, which lets the cancellation test compare the whole sequence
    // instead of totals.
    std::vector<std::pair<Step, std::size_t>> seen;

    // Totals cover every run that was given this counter, so a test with two runs expects the sum
    // of both, not the second run alone.
    std::size_t count(Step step) {
        const std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& [s, task] : seen) n += s == step ? 1 : 0;
        return n;
    }
};

HollowRequest request_for(std::vector<HollowTask> tasks, const std::shared_ptr<Fields>& fields,
                          const std::shared_ptr<Counter>& counter) {
    HollowRequest req;
    req.tasks = std::move(tasks);
    req.fields = fields;
    // The lambda holds its own shared pointer to the counter, so the counter lives as long as the
    // request, even when the request has moved to a job thread.
    req.seen = [counter](Step step, std::size_t task) {
        const std::lock_guard lock(counter->mutex);
        counter->seen.emplace_back(step, task);
    };
    req.available = 3;
    return req;
}

// Every report of a run on the calling thread, and its outcome.
struct Ran {
    // Holds the progress steps and then, as the last report, the outcome that run() also returns.
    std::vector<Report> reports;
    HollowOutcome outcome;
};

// The run finishes before anything is received, so the channel must be able to hold all of its
// reports; a send that waited for the receiver would hang here. The sender is still alive while
// the queue is drained, so the loop ends on an empty queue, not on a closed channel.
Ran run_here(const HollowRequest& req, const CancelFlag& cancel = {}) {
    auto [sender, receiver] = channel<Report>();
    HollowOutcome outcome = quorvel_app::job::hollow::run(req, cancel, sender);
    Ran ran{.reports = {}, .outcome = std::move(outcome)};
    while (auto message = receiver.try_receive()) ran.reports.push_back(std::move(*message));
    return ran;
}

// Keeps the order and drops the outcome report, so a test can compare the full progress sequence
// with one list.
std::vector<Progress> progress_of(const std::vector<Report>& reports) {
    std::vector<Progress> steps;
    for (const Report& r : reports) {
        if (const auto* p = std::get_if<Progress>(&r)) steps.push_back(*p);
    }
    return steps;
}

// Polls a spawned job until it answers (a minute at most).
std::optional<HollowOutcome> wait_for(HollowJob& job) {
    // The steady clock keeps the limit right even if the system time is changed during a test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        // Polling also updates job.progress, which the thread tests read afterwards.
        if (auto outcome = job.poll()) return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Nothing returned means the time ran out, so callers assert has_value() before they look at
    // the outcome.
    return std::nullopt;
}

// ---- One run ----

TEST(HollowJobRun, ArrayCopiesShareOneFieldAndOneCarve) {
    const SharedMesh mesh = box20();
    auto counter = std::make_shared<Counter>();
    auto fields = std::make_shared<Fields>();
    // The ids start at 7 so that an id mistaken for a list index would show up in the checks
    // below.
    const Ran ran = run_here(request_for({task_of(mesh, 7), task_of(mesh, 8), task_of(mesh, 9)}, fields, counter));

    EXPECT_EQ(counter->count(Step::Field), 1U);
    EXPECT_EQ(counter->count(Step::Carve), 1U);
    // One step is sent before any work and one after each model, including the two copies that
    // build nothing: three tasks give four steps.
    EXPECT_EQ(progress_of(ran.reports), (std::vector<Progress>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    ASSERT_TRUE(std::holds_alternative<HollowOutcome>(ran.reports.back()));

    const auto* done = std::get_if<Done>(&ran.outcome);
    ASSERT_NE(done, nullptr);
    ASSERT_EQ(done->shelled.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& s = done->shelled[i];
        EXPECT_EQ(s.id, 7 + i);
        // This compares pointers, so an equal copy of the mesh would fail.
        EXPECT_EQ(s.mesh, mesh) << "the result carries the mesh its task read";
        EXPECT_EQ(s.shell.mesh, done->shelled[0].shell.mesh) << "copies share the one carve";
        EXPECT_EQ(s.shell.params, request());
    }
    // A 2 mm wall inside a 20 mm cube leaves about a 16 mm cube of cavity.
    const float cavity = done->shelled[0].shell.cavity_mm3;
    // The cavity side is 20 - 2 * 2 = 16 mm, and 16 cubed is 4096 mm3. Coarse tiles cannot hit
    // that exactly, so 20 % either way is accepted, about 3277 to 4915 mm3.
    EXPECT_GT(cavity, 0.8F * 4096.0F);
    EXPECT_LT(cavity, 1.2F * 4096.0F);
    ASSERT_NE(done->shelled[0].shell.mesh, nullptr);
    // A plain box needs 12 triangles, two on each of its six sides, so a larger count shows that
    // the result is more than the box itself.
    EXPECT_GT(done->shelled[0].shell.mesh->triangles.size(), 12U);
    EXPECT_EQ(fields->kept().size(), 1U);
}

TEST(HollowJobRun, EmptyListReportsZeroOfZeroThenDone) {
    auto counter = std::make_shared<Counter>();
    const Ran ran = run_here(request_for({}, std::make_shared<Fields>(), counter));
    // With no models there is still one step, zero of zero, so a listener always gets a progress
    // report before the outcome.
    EXPECT_EQ(progress_of(ran.reports), (std::vector<Progress>{{0, 0}}));
    ASSERT_EQ(ran.reports.size(), 2U);
    const auto* done = std::get_if<Done>(&ran.outcome);
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->shelled.empty());
}

TEST(HollowJobRun, CancelDuringTheSecondModelFinishesItThenStops) {
    // Three different meshes, so nothing is copied or reused.
    const std::vector<SharedMesh> meshes{box20(), box20(), box20()};
    // The flag is copied into the seam below and also passed to the run. Copies share one state,
    // so raising the seam's copy stops the run.
    CancelFlag cancel;
    auto counter = std::make_shared<Counter>();
    HollowRequest req = request_for({task_of(meshes[0], 1), task_of(meshes[1], 2), task_of(meshes[2], 3)},
                                    std::make_shared<Fields>(), counter);
    // Replaces the seam set by request_for, since this one must raise the flag as well as count.
    req.seen = [counter, cancel](Step step, std::size_t task) {
        {
            const std::lock_guard lock(counter->mutex);
            counter->seen.emplace_back(step, task);
        }
        // The second model's field is built: its carve is still to come.
        if (step == Step::Field && task == 1) cancel.raise();
    };
    const Ran ran = run_here(req, cancel);

    EXPECT_TRUE(std::holds_alternative<Cancelled>(ran.outcome));
    // The flag goes up between the second field and its carve, and that carve still runs: the job
    // does not stop inside a model. The third model never starts. Reading seen without the lock is
    // fine because the run has already returned on this thread.
    EXPECT_EQ(counter->seen, (std::vector<std::pair<Step, std::size_t>>{
                                 {Step::Field, 0}, {Step::Carve, 0}, {Step::Field, 1}, {Step::Carve, 1}}));
    // The second model was carved, but its step {2, 3} is not sent once the flag is up.
    EXPECT_EQ(progress_of(ran.reports), (std::vector<Progress>{{0, 3}, {1, 3}}));
}

TEST(HollowJobRun, EngineFailureDropsResultsButKeepsStoredFields) {
    const SharedMesh first = box20();
    const SharedMesh second = box20();
    auto fields = std::make_shared<Fields>();
    auto counter = std::make_shared<Counter>();
    // The second task asks for a wall of 0 mm, which the engine refuses, after the first task has
    // gone through.
    const Ran ran =
        run_here(request_for({task_of(first, 1), task_of(second, 2, request(0.0F))}, fields, counter));
    const auto* failed = std::get_if<Failed>(&ran.outcome);
    ASSERT_NE(failed, nullptr);
    // The text is compared exactly, so rewording the engine's message means changing this line
    // too.
    EXPECT_EQ(failed->message, "the wall must be a positive thickness, got 0 mm");
    EXPECT_EQ(fields->kept().size(), 1U) << "the first model's field stays";
    // The last step is {1, 2}: a model that fails is not counted as finished.
    EXPECT_EQ(progress_of(ran.reports), (std::vector<Progress>{{0, 2}, {1, 2}}));
}

// ---- Across runs, through the shared store ----

TEST(HollowJobReuse, WhatKeepsTheFieldAndWhatBuildsANewOne) {
    const SharedMesh mesh = box20();
    const HollowState plain = coarse();
    HollowState infill = plain;
    infill.infill_on = true;
    infill.infill = {.pattern = InfillPattern::Grid, .size_mm = 5.0F, .density = 0.15F};

    // Each case hollows a fresh object once, changes it as described here, and hollows it again.
    // fields_built is what the second run alone should build.
    struct Case {
        const char* name;
        HollowState settings;
        Transform placement;
        bool same_mesh;
        std::size_t fields_built;
    };
    Transform turned;
    // A quaternion in x, y, z, w order holds the sine and cosine of half the angle. Half of 90
    // degrees is 45, where both are sqrt(0.5), about 0.707.
    turned.rotation = {0.0F, 0.0F, std::sqrt(0.5F), std::sqrt(0.5F)};  // 90 degrees about Z
    turned.translation = {40.0F, 10.0F, 0.0F};
    Transform scaled;
    scaled.scale = {1.5F, 1.5F, 1.5F};
    // Turning about Z and moving leave the task's matrix as it was, so the field still fits.
    // Scaling changes that matrix, and a new mesh object changes the key, so both need a new
    // field.
    const std::vector<Case> cases{
        {"unchanged", plain, {}, true, 0},
        {"infill only", infill, {}, true, 0},
        {"turned about Z and moved", plain, turned, true, 0},
        {"scaled", plain, scaled, true, 1},
        {"another mesh of the same shape", plain, {}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store and counter for each case, so that no field from an earlier case can satisfy
        // this one.
        auto fields = std::make_shared<Fields>();
        auto counter = std::make_shared<Counter>();

        Scene scene;
        const ObjectId id = scene.insert(Imported::make("box", mesh, {}, {}));
        auto first = quorvel_app::job::hollow::hollow_tasks(scene, plain);
        ASSERT_EQ(first.size(), 1U);
        ASSERT_TRUE(std::holds_alternative<Done>(run_here(request_for(first, fields, counter)).outcome));
        // The second run's check adds to this count, so it must be exactly one before going on.
        ASSERT_EQ(counter->count(Step::Field), 1U);

        auto* object = scene.find(id);
        object->transform = c.placement;
        // Settings on the object itself take the place of the plate's, which is how the case's
        // settings reach the second run while the plate's stay plain.
        object->own.hollow = c.settings;
        if (!c.same_mesh) object->mesh = box20();
        auto again = quorvel_app::job::hollow::hollow_tasks(scene, plain);
        ASSERT_EQ(again.size(), 1U);
        const Ran ran = run_here(request_for(again, fields, counter));
        ASSERT_TRUE(std::holds_alternative<Done>(ran.outcome));
        // The counter spans both runs: 1 from the first plus 0 or 1 from the second.
        EXPECT_EQ(counter->count(Step::Field), 1U + c.fields_built);
        EXPECT_EQ(counter->count(Step::Carve), 2U) << "the carve always runs again";
        EXPECT_EQ(std::get<Done>(ran.outcome).shelled.at(0).shell.params.infill.has_value(), c.settings.infill_on);
    }
}

TEST(HollowJobReuse, FieldOverTheBudgetIsUsedButNotKept) {
    const SharedMesh mesh = box20();
    // A single tile counts as 1056 bytes, already more than this budget of 1024.
    auto fields = std::make_shared<Fields>(1024);  // smaller than any field with a tile
    auto counter = std::make_shared<Counter>();
    for (int run = 0; run < 2; ++run) {
        const Ran ran = run_here(request_for({task_of(mesh, 1)}, fields, counter));
        ASSERT_TRUE(std::holds_alternative<Done>(ran.outcome));
        // A cavity was carved although the store refused the field, so the run works from its own
        // copy of the pointer and does not need the store to keep it.
        EXPECT_GT(std::get<Done>(ran.outcome).shelled.at(0).shell.cavity_mm3, 0.0F);
        EXPECT_TRUE(fields->kept().empty());
    }
    EXPECT_EQ(counter->count(Step::Field), 2U) << "nothing kept, so built again";
}

// ---- The store itself, on hand-made fields of known size ----

std::shared_ptr<const cv::hollow::CavityField> field_of(int tiles) {
    // Each tile gets its own x index and there are no inside runs, so a field of n tiles counts as
    // n * 1056 bytes.
    cv::hollow::CavityField field;
    for (int i = 0; i < tiles; ++i) (void)field.field.tiles.insert({i, 0, 0});
    return std::make_shared<const cv::hollow::CavityField>(std::move(field));
}

TEST(HollowFields, SizeIsTilesPlusInsideRuns) {
    cv::hollow::CavityField field;
    (void)field.field.tiles.insert({0, 0, 0});
    (void)field.field.tiles.insert({0, 0, 5});
    field.field.inside_runs[{0, 0}] = {{1, 2}, {3, 4}};
    field.field.inside_runs[{1, 0}] = {{1, 1}};
    // Each tile counts 1056 bytes, each inside_runs entry 32, and each run in it 8. Here that is
    // 2112 + 48 + 40 = 2200 bytes.
    EXPECT_EQ(quorvel_app::job::hollow::fields::bytes_of(field), 2U * 1056U + (32U + 16U) + (32U + 8U));
}

TEST(HollowFields, OldestDroppedFirstAndAHitCountsAsNewest) {
    // Room for exactly three fields of one tile. Filling the budget to the last byte is allowed,
    // as the three stores below show.
    Fields fields(3 * 1056);
    const std::vector<SharedMesh> meshes{box20(), box20(), box20(), box20()};
    const auto params = request();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fields.store(params, meshes[i], Mat3::identity(), field_of(1)));
    EXPECT_EQ(fields.bytes(), 3U * 1056U);

    // Mesh 0 used again: mesh 1 is now the oldest and goes first.
    EXPECT_NE(fields.find(params, meshes[0], Mat3::identity()), nullptr);
    EXPECT_TRUE(fields.store(params, meshes[3], Mat3::identity(), field_of(1)));
    // Mesh 1 was dropped to make room, which leaves 2, 0, 3. A miss like this one does not change
    // the order.
    EXPECT_EQ(fields.find(params, meshes[1], Mat3::identity()), nullptr);
    // The order of these finds matters for the next step: it leaves 0 as the oldest, then 2, then
    // 3.
    for (int i : {0, 2, 3}) EXPECT_NE(fields.find(params, meshes[i], Mat3::identity()), nullptr) << i;

    // A field needing two places drops the two oldest (after the finds: 0, then 2).
    EXPECT_TRUE(fields.store(params, meshes[1], Mat3::identity(), field_of(2)));
    const auto kept = fields.kept();
    // kept() lists the oldest entry first, so the surviving mesh 3 comes before the one just
    // stored.
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_TRUE(kept[0].mesh.lock() == meshes[3]);
    EXPECT_TRUE(kept[1].mesh.lock() == meshes[1]);
    EXPECT_EQ(kept[1].bytes, 2U * 1056U);
}

TEST(HollowFields, KeyMatrixAndMeshObjectMustMatch) {
    Fields fields;
    SharedMesh mesh = box20();
    auto params = request();
    // Blockers and infill are set only to show that the store takes them out of the key. They
    // matter to the carve, which runs again each time.
    params.blockers = {cv::hollow::Blocker{{1, 1, 1}, {2, 2, 2}, 1.0F}};
    params.infill = printer_profiles::settings::InfillSettings{InfillPattern::Hive, 5.0F, 0.15F};
    ASSERT_TRUE(fields.store(params, mesh, Mat3::identity(), field_of(1)));
    EXPECT_TRUE(fields.kept().at(0).key.blockers.empty());
    EXPECT_FALSE(fields.kept().at(0).key.infill.has_value());

    EXPECT_NE(fields.find(request(), mesh, Mat3::identity()), nullptr) << "blockers and infill do not shape it";
    EXPECT_EQ(fields.find(request(3.0F), mesh, Mat3::identity()), nullptr);
    auto coarser = request();
    // The memory budget is part of the key, so the same wall and precision under half the budget
    // is a miss.
    coarser.budget_bytes /= 2;
    EXPECT_EQ(fields.find(coarser, mesh, Mat3::identity()), nullptr);
    EXPECT_EQ(fields.find(request(), mesh, Mat3::diagonal({2, 2, 2})), nullptr);
    EXPECT_EQ(fields.find(request(), box20(), Mat3::identity()), nullptr) << "same shape, other object";
    // NaN is not equal to itself, so even the very matrix used for storing cannot find the entry
    // again. The store still accepts it, and the result is a new build rather than a wrong match.
    Mat3 nan = Mat3::identity();
    nan.cols[1].y = std::nanf("");
    ASSERT_TRUE(fields.store(request(), mesh, nan, field_of(1)));
    EXPECT_EQ(fields.find(request(), mesh, nan), nullptr) << "NaN never matches";
}

TEST(HollowFields, EntriesOfGoneMeshesAreDroppedAtTheNextStore) {
    Fields fields;
    SharedMesh gone = box20();
    const SharedMesh stays = box20();
    ASSERT_TRUE(fields.store(request(), gone, Mat3::identity(), field_of(1)));
    // The store must not own the mesh. If it held a shared pointer, this watcher would not expire
    // after the reset below.
    const std::weak_ptr<const Mesh> watch = gone;
    gone.reset();
    ASSERT_TRUE(watch.expired());
    EXPECT_EQ(fields.kept().size(), 1U) << "looked at only when storing";
    // The budget has plenty of room here, so the old entry goes because its mesh is gone and not
    // to free space.
    ASSERT_TRUE(fields.store(request(), stays, Mat3::identity(), field_of(1)));
    const auto kept = fields.kept();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_TRUE(kept[0].mesh.lock() == stays);
}

// ---- Task builders ----

TEST(HollowTasks, FiltersSettingsAndRequests) {
    Scene scene;
    scene.plates = {"Plate 1", "Plate 2"};
    const SharedMesh mesh = box20();
    Transform scaled;
    scaled.scale = {2.0F, 1.0F, 1.0F};
    const ObjectId plain = scene.insert(Imported::make("plain", mesh, scaled, {}));
    const ObjectId own = scene.insert(Imported::make("own", mesh, {}, {}));
    const ObjectId hidden = scene.insert(Imported::make("hidden", mesh, {}, {}));
    const ObjectId other_plate = scene.insert(Imported::make("elsewhere", mesh, {}, {}));
    (void)scene.insert(Imported::make("empty", std::make_shared<const Mesh>(), {}, {}));
    // An empty selection means that every object is a candidate. The end of this test sets one to
    // show the narrowing.
    scene.selection.clear();
    scene.find(hidden)->visible = false;
    scene.find(other_plate)->plate = 1;
    scene.find(plain)->hollow.blockers = {cv::hollow::Blocker{{1, 1, 1}, {1, 1, 1}, 2.0F}};
    HollowState own_settings = coarse();
    own_settings.thickness_mm = 3.0F;
    own_settings.infill_on = true;
    // Only this object has settings of its own; the other target must fall back to the plate's.
    scene.find(own)->own.hollow = own_settings;

    HollowState plate = coarse();
    plate.infill_on = false;  // its infill record is kept but not asked for
    const auto tasks = quorvel_app::job::hollow::hollow_tasks(scene, plate);
    // Five objects went in. The hidden one, the one on the other plate and the one with an empty
    // mesh drop out, which leaves two in insertion order.
    ASSERT_EQ(tasks.size(), 2U);

    EXPECT_EQ(tasks[0].id, plain);
    EXPECT_EQ(tasks[0].mesh, mesh);
    EXPECT_EQ(tasks[0].bvh, scene.find(plain)->bvh);
    // The object is scaled but not turned, so its matrix is just the scale on the diagonal.
    EXPECT_TRUE(tasks[0].unturned == Mat3::diagonal({2.0F, 1.0F, 1.0F}));
    // This is 1.5 * 1024 * 1024 * 1024 bytes.
    EXPECT_EQ(tasks[0].request.budget_bytes, 1'610'612'736U);
    EXPECT_FLOAT_EQ(tasks[0].request.thickness_mm, 2.0F);
    // Infill is absent from the request when it is switched off, even though the settings still
    // hold a pattern and size.
    EXPECT_FALSE(tasks[0].request.infill.has_value());
    EXPECT_EQ(tasks[0].request.blockers, scene.find(plain)->hollow.blockers);

    EXPECT_EQ(tasks[1].id, own);
    EXPECT_FLOAT_EQ(tasks[1].request.thickness_mm, 3.0F);
    ASSERT_TRUE(tasks[1].request.infill.has_value());
    EXPECT_EQ(*tasks[1].request.infill, own_settings.infill);

    // A selection narrows the targets.
    scene.selection = {own};
    const auto narrowed = quorvel_app::job::hollow::hollow_tasks(scene, plate);
    ASSERT_EQ(narrowed.size(), 1U);
    EXPECT_EQ(narrowed[0].id, own);
}

TEST(HollowTasks, RebuildOnlyWhereBlockersChangedSinceTheBuild) {
    Scene scene;
    const SharedMesh mesh = box20();
    const ObjectId never = scene.insert(Imported::make("never hollowed", mesh, {}, {}));
    const ObjectId current = scene.insert(Imported::make("up to date", mesh, {}, {}));
    const ObjectId changed = scene.insert(Imported::make("new blocker", mesh, {}, {}));
    scene.selection.clear();
    (void)never;
    // The stand-by requests come from the real builder, so a shell marked as built below differs
    // from its object only where the test changes it.
    const auto built = quorvel_app::job::hollow::hollow_tasks(scene, coarse());
    ASSERT_EQ(built.size(), 3U);
    for (const ObjectId id : {current, changed}) {
        cv::model::Shell shell;
        // Tasks follow insertion order, so index 1 belongs to current and index 2 to changed;
        // index 0 is the object that never gets a shell.
        shell.params = built[id == current ? 1 : 2].request;
        scene.find(id)->hollow.built = shell;
    }
    // Added after the shell was recorded, so the object's blockers no longer equal those in the
    // built parameters.
    scene.find(changed)->hollow.blockers.push_back(cv::hollow::Blocker{{5, 5, 5}, {5, 5, 5}, 1.0F});

    const auto tasks = quorvel_app::job::hollow::rebuild_tasks(scene);
    // The first object has no earlier result to refresh, and the second has the same blockers as
    // its shell, so neither is listed.
    ASSERT_EQ(tasks.size(), 1U);
    EXPECT_EQ(tasks[0].id, changed);
    // The new request carries the object's present blockers, not the ones saved with the old
    // shell.
    EXPECT_EQ(tasks[0].request.blockers, scene.find(changed)->hollow.blockers);
    EXPECT_EQ(tasks[0].request.budget_bytes, 1'610'612'736U);
}

// ---- The thread and the handle ----

TEST(HollowJobThread, SpawnedRunAnswersThroughPoll) {
    const SharedMesh mesh = box20();
    auto counter = std::make_shared<Counter>();
    // From here on the job is reached only through its handle: poll() gives the outcome once and
    // keeps the latest step in job.progress.
    HollowJob job = quorvel_app::job::hollow::spawn(
        request_for({task_of(mesh, 4), task_of(mesh, 5)}, std::make_shared<Fields>(), counter));
    const auto outcome = wait_for(job);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(std::holds_alternative<Done>(*outcome));
    EXPECT_EQ(std::get<Done>(*outcome).shelled.size(), 2U);
    EXPECT_EQ(job.progress, (Progress{2, 2})) << "several reports in one poll keep the last";
}

TEST(HollowJobThread, EmptyListThroughTheThread) {
    HollowJob job = quorvel_app::job::hollow::spawn(
        request_for({}, std::make_shared<Fields>(), std::make_shared<Counter>()));
    const auto outcome = wait_for(job);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(std::holds_alternative<Done>(*outcome));
    EXPECT_TRUE(std::get<Done>(*outcome).shelled.empty());
    EXPECT_EQ(job.progress, (Progress{0, 0}));
}

TEST(HollowJobThread, PoolThatCannotStartFailsTheJob) {
    HollowRequest req = request_for({task_of(box20(), 1)}, std::make_shared<Fields>(), std::make_shared<Counter>());
    // Replaces the maker of the thread pool with one that fails, so the test needs no real
    // shortage of threads.
    req.make_arena = [](int) -> std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError> {
        return std::unexpected(
            core_base::error::share(core_base::error::IoError(core_base::error::IoError::Kind::Other, "no threads")));
    };
    HollowJob job = quorvel_app::job::hollow::spawn(std::move(req));
    const auto outcome = wait_for(job);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(std::holds_alternative<Failed>(*outcome));
    // The job reports its own message, not the "no threads" text of the error underneath.
    EXPECT_EQ(std::get<Failed>(*outcome).message, "cannot start the slicing threads");
}

TEST(HollowJobThread, LostThreadAndDroppedHandle) {
    // No thread is started: the test holds the sending end itself and so decides what the handle
    // sees and when the channel closes.
    auto [sender, receiver] = channel<Report>();
    HollowJob job(std::move(receiver), CancelFlag{});
    // An empty channel whose sender is alive means the job is still running, so there is no
    // outcome yet.
    EXPECT_FALSE(job.poll().has_value());
    (void)sender.send(Report{Progress{1, 4}});
    { auto gone = std::move(sender); }
    // The sender was destroyed at the end of the block above. This one poll takes in the waiting
    // step, then finds the channel closed with no outcome and turns that into a failure.
    const auto outcome = job.poll();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(std::get<Failed>(*outcome).message, "the hollowing thread stopped without finishing");
    EXPECT_EQ(job.progress, (Progress{1, 4}));

    // This copy shares its state with the handle's flag, so it can still be read after the handle
    // is gone.
    const CancelFlag flag = job.flag();
    // The optional lets the test choose the moment when the handle is destroyed.
    std::optional<HollowJob> slot;
    slot.emplace(std::move(job));
    EXPECT_FALSE(flag.raised()) << "moving the handle keeps the job running";
    // Destroying the handle raises the flag, so code that wants a job to finish must keep its
    // handle.
    slot.reset();
    EXPECT_TRUE(flag.raised()) << "dropping the handle cancels";
}

}  // namespace
