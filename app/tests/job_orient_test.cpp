// The orientation job: the tasks built from the scene, vent directions, what one
// search is handed, which candidates become poses, failures, and one real search.

#include "quorvel_app/job/orient.hpp"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core_analysis/pull.hpp"
#include "core_base/error.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "model_files.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/supports.hpp"

namespace {

namespace orient = quorvel_app::job::orient;
namespace pipeline = quorvel_app::job::pipeline;
using core_engine::trial::Proven;
using core_engine::trial::Tried;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_plate::policy::Ruling;
using orient::Asked;
using orient::OrientTask;
using printer_profiles::support::SupportProfile;
using quorvel_app::scene::ObjectId;
using quorvel_app::scene::Scene;
using quorvel_app::scene::SceneObject;

// The deadline is taken at the moment of the call, so each wait needs its own call; a stored value
// would go on shrinking. A job that hangs then fails its ASSERT after 120 seconds instead of
// blocking the test run.
std::chrono::steady_clock::time_point bound() { return std::chrono::steady_clock::now() + std::chrono::seconds(120); }

// An axis-aligned box with outward faces.
SharedMesh box(Vec3 lo, Vec3 hi) { return quorvel_app::testing::box_top_last(lo, hi); }

// The default mesh is built again at each call because C++ evaluates default arguments per call,
// so models don't share one mesh unless the test passes it in.
SceneObject model(ObjectId id, SharedMesh mesh = box({0, 0, 0}, {10, 10, 10})) {
    return quorvel_app::testing::model_of(id, std::move(mesh));
}

// A candidate told apart by its rotation's x, with a ruling and an optional trial.
Proven candidate(float tag, Ruling ruling, bool seated = false, std::optional<Tried> trial = std::nullopt) {
    Proven p;
    // The tag makes this quaternion non-unit for any value but 0. That is fine here because the
    // tests just read x back, which relies on the rotation being passed through without
    // normalising.
    p.oriented.rotation = Quat{tag, 0.0F, 0.0F, 1.0F};
    p.oriented.seated = seated;
    p.ruling = ruling;
    p.trial = trial;
    return p;
}

// The fake search recognises a model by the address of its mesh, so tests that give different
// answers per task depend on each call here having a mesh of its own.
OrientTask task(ObjectId id, SharedMesh mesh = box({0, 0, 0}, {10, 10, 10})) {
    OrientTask t;
    t.id = id;
    t.mesh = std::move(mesh);
    t.lift_mm = 5.0F;
    return t;
}

// What the fake search saw, per model id.
struct Seen {
    // Held by the fake while it records, since searches for several models may run at once. The
    // tests read the lists without it, after the run has returned.
    std::mutex mutex;
    // The fake isn't told which model it is searching and stores 0 as the id, so entries can be
    // told apart just by the part itself. They stand in call order, which need not be task order.
    std::vector<std::pair<ObjectId, core_plate::cut::OrientPart>> parts;
    std::vector<core_plate::orient::OrientOptions> options;
    std::vector<bool> trial;
    // Holds the trial's raster window, or 0 for a search that got no trial context.
    std::vector<std::size_t> window;
};

// A search that answers by the model's mesh: each listed mesh's answer, else one
// candidate.
orient::Search fake(std::shared_ptr<Seen> seen,
                    std::vector<std::pair<const Mesh*, orient::Found>> answers = {}) {
    // The recorder is shared rather than copied: the test keeps its own pointer and reads through
    // it what the search was handed.
    return [seen = std::move(seen), answers = std::move(answers)](const core_plate::cut::OrientPart& part,
                                                                  const core_plate::orient::OrientOptions& options,
                                                                  const core_engine::trial::Setup* trial) {
        {
            // One lock spans all four pushes, so index i in each list belongs to the same call.
            // Locking per push would let two searches interleave their entries.
            std::lock_guard lock(seen->mutex);
            seen->parts.emplace_back(0, part);
            seen->options.push_back(options);
            seen->trial.push_back(trial != nullptr);
            seen->window.push_back(trial != nullptr ? trial->raster_window : 0);
        }
        for (const auto& [mesh, found] : answers) {
            // Addresses are compared, not contents. This matches a task's mesh as long as its size
            // is the identity, because sized() then hands back the same mesh; a scaled task is
            // searched with a new mesh and falls through to the default answer.
            if (mesh == part.mesh.get()) return found;
        }
        return orient::Found(std::vector<Proven>{candidate(0.0F, Ruling::Chosen)});
    };
}

// Candidate lists become poses: the first always, later ones only with ruling 0, 1, 2,
// 6 or 8; the trial's readings become the cost.
TEST(JobOrientPoses, KeepsTheFirstAndTheListedRulings) {
    // The tags 1 to 9 number the list positions. Tag 1 has a ruling that would be dropped further
    // down and survives because it is first; 3, 6 and 8 (MoreFailures, OutsideTrialBand,
    // Dominated) go, which leaves 1, 2, 4, 5, 7, 9 in their original order.
    const std::vector<Proven> candidates{
        candidate(1, Ruling::OutsideTolerance), candidate(2, Ruling::Chosen),          candidate(3, Ruling::MoreFailures),
        candidate(4, Ruling::KeptCurrent),      candidate(5, Ruling::Displaced),       candidate(6, Ruling::OutsideTrialBand),
        candidate(7, Ruling::WithinTolerance),  candidate(8, Ruling::Dominated),       candidate(9, Ruling::Undominated)};
    const auto poses = orient::poses_of(candidates);
    ASSERT_TRUE(poses);
    std::vector<float> tags;
    for (const auto& pose : *poses) tags.push_back(pose.rotation.x);
    EXPECT_EQ(tags, (std::vector<float>{1, 2, 4, 5, 7, 9}));
}

TEST(JobOrientPoses, CostFromTheTrialAndOnPlateFromSeated) {
    Tried tried;
    tried.pull_disc_mm = 12.5;
    tried.support_ml = 0.75F;
    tried.height_mm = 31.5F;
    // The two candidates differ in both respects: the first is seated and was tried, the second is
    // neither. A missing trial must give an empty cost, not one filled with zeros.
    const auto poses = orient::poses_of({candidate(1, Ruling::Chosen, true, tried), candidate(2, Ruling::Chosen)});
    ASSERT_TRUE(poses);
    ASSERT_EQ(poses->size(), 2U);
    ASSERT_TRUE((*poses)[0].cost);
    // The expected pull goes through the same of_disc as the code, so this checks that the disc
    // diameter is converted, not that the formula is right.
    EXPECT_EQ((*poses)[0].cost->pull_n, core_analysis::pull::of_disc(12.5));
    EXPECT_EQ((*poses)[0].cost->supports_ml, 0.75F);
    EXPECT_EQ((*poses)[0].cost->height_mm, 31.5F);
    EXPECT_TRUE((*poses)[0].on_plate);
    EXPECT_FALSE((*poses)[1].cost);
    EXPECT_FALSE((*poses)[1].on_plate);
}

TEST(JobOrientRun, NoCandidatesFailTheRun) {
    const auto a = task(1);
    auto seen = std::make_shared<Seen>();
    const Asked asked{.tasks = {a}, .profiles = std::nullopt, .options = {}};
    // The search succeeds here with an empty list, so the error text has to come from run itself.
    // The copy of the task inside asked shares its mesh with a, which is why the address still
    // matches.
    const auto outcome = orient::run(asked, fake(seen, {{a.mesh.get(), orient::Found(std::vector<Proven>{})}}), 1);
    EXPECT_EQ(outcome, std::unexpected(std::string("the search found no orientation")));
}

// One failing model fails the whole run: no turn of the others comes back.
TEST(JobOrientRun, AFailureDropsEveryTurn) {
    // Just the middle task gets a failing answer. Tasks 1 and 3 receive the fake's default
    // candidate and would each yield a turn, yet the outcome holds the error alone.
    const std::vector<OrientTask> tasks{task(1), task(2), task(3)};
    auto seen = std::make_shared<Seen>();
    const Asked asked{.tasks = tasks, .profiles = std::nullopt, .options = {}};
    const auto outcome =
        orient::run(asked,
                    fake(seen, {{tasks[1].mesh.get(),
                                 orient::Found(std::unexpected(std::string("cannot find an orientation for the model")))}}),
                    1);
    EXPECT_EQ(outcome, std::unexpected(std::string("cannot find an orientation for the model")));

    // Two failures: the one recorded first is the outcome, and it is one of them.
    const auto both = orient::run(
        asked,
        fake(seen, {{tasks[0].mesh.get(), orient::Found(std::unexpected(std::string("first")))},
                    {tasks[2].mesh.get(), orient::Found(std::unexpected(std::string("second")))}}),
        1);
    ASSERT_FALSE(both);
    // Either text is accepted because which search records its failure first depends on
    // scheduling. Demanding "first" would make the test flaky.
    EXPECT_TRUE(both.error() == "first" || both.error() == "second") << both.error();
}

TEST(JobOrientRun, TurnsInTaskOrderCarryTheSearchedMesh) {
    std::vector<OrientTask> tasks;
    // The ids run 10, 20 to 60, so they match neither the index nor a simple count, and a turn
    // that mixed up id and position would show.
    for (ObjectId id = 1; id <= 6; ++id) tasks.push_back(task(id * 10));
    // One lift differs from the helper's 5 mm, so a turn that took its lift from a neighbouring
    // task would be caught.
    tasks[2].lift_mm = 7.0F;
    auto seen = std::make_shared<Seen>();
    const Asked asked{.tasks = tasks, .profiles = std::nullopt, .options = {}};
    const auto outcome = orient::run(asked, fake(seen), 1);
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_EQ(outcome->size(), tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        EXPECT_EQ((*outcome)[i].id, tasks[i].id);
        // Compares the shared pointers: the turn must hold the very mesh of its task, not an equal
        // copy.
        EXPECT_EQ((*outcome)[i].mesh, tasks[i].mesh);
        EXPECT_EQ((*outcome)[i].lift_mm, tasks[i].lift_mm);
        EXPECT_EQ((*outcome)[i].poses.size(), 1U);
    }
    // No profiles: no trial context.
    for (const bool trial : seen->trial) EXPECT_FALSE(trial);
}

// What one search is handed: the options with the task's profile, lift (plus an
// enabled raft) and down direction; the sized meshes and the vents turned by the size.
TEST(JobOrientRun, SearchOptionsLiftRaftAndDown) {
    struct Case {
        bool raft;
        float thickness;
        float lift;
        float expected;
    };
    // The first row has a thickness of 1.5 with the raft off and expects the bare lift of 3. The
    // second adds it, 3 + 1.5 = 4.5, and the third shows the raft counting on its own with a lift
    // of 0. These values are exact in binary, so comparing floats with EXPECT_EQ holds.
    for (const Case c : {Case{false, 1.5F, 3.0F, 3.0F}, Case{true, 1.5F, 3.0F, 4.5F}, Case{true, 0.75F, 0.0F, 0.75F}}) {
        OrientTask t = task(1);
        t.support.raft.enabled = c.raft;
        t.support.raft.thickness_mm = c.thickness;
        t.support.max_overhang_deg = 52.0F;
        t.support.contact_spacing_mm = 2.5F;
        t.lift_mm = c.lift;
        t.down = Vec3{0.0F, -1.0F, 0.0F};
        core_plate::orient::OrientOptions base;
        // Stands for a setting that no task supplies: 77 must come through from the base options
        // while the per-task fields are overwritten.
        base.sphere_count = 77;
        auto seen = std::make_shared<Seen>();
        const auto outcome = orient::run(Asked{.tasks = {t}, .profiles = std::nullopt, .options = base}, fake(seen), 1);
        ASSERT_TRUE(outcome);
        ASSERT_EQ(seen->options.size(), 1U);
        const auto& o = seen->options[0];
        EXPECT_EQ(o.lift_mm, c.expected);
        EXPECT_EQ(o.overhang_deg, 52.0F);
        EXPECT_EQ(o.tip_radius_mm, 2.5F);
        EXPECT_EQ(o.present, (Vec3{0.0F, -1.0F, 0.0F}));
        EXPECT_EQ(o.sphere_count, 77U);
        // The turn keeps the task's own lift, not the searched one.
        EXPECT_EQ((*outcome)[0].lift_mm, c.lift);
    }
}

TEST(JobOrientRun, SizedMeshesVentsAndTrialContext) {
    OrientTask t = task(1, box({0, 0, 0}, {1, 1, 1}));
    t.hollowed = box({0, 0, 0}, {0.5F, 0.5F, 0.5F});
    t.size.scale = Vec3{2.0F, 1.0F, 3.0F};
    // Vents are scaled per axis like the mesh and keep their length: with the scale (2, 1, 3), (1,
    // 1, 1) becomes (2, 1, 3) and (0, 0, -2) becomes (0, 0, -6), not a unit vector.
    t.vents = {Vec3{1.0F, 1.0F, 1.0F}, Vec3{0.0F, 0.0F, -2.0F}};
    auto seen = std::make_shared<Seen>();
    // Giving both profiles is what makes run build a trial context; the tests that pass nullopt
    // see a null trial.
    const Asked asked{.tasks = {t},
                      .profiles = std::make_pair(printer_profiles::printer::PrinterProfile{},
                                                 printer_profiles::material::MaterialProfile{}),
                      .options = {}};
    // The last argument should reach the search as the trial's raster_window, hence 5 here rather
    // than the 1 used elsewhere.
    ASSERT_TRUE(orient::run(asked, fake(seen), 5));
    ASSERT_EQ(seen->parts.size(), 1U);
    const auto& part = seen->parts[0].second;
    EXPECT_EQ(part.vents, (std::vector<Vec3>{{2.0F, 1.0F, 3.0F}, {0.0F, 0.0F, -6.0F}}));
    ASSERT_TRUE(part.mesh);
    EXPECT_NE(part.mesh, t.mesh);
    // Vertex 7 is the box's upper corner, (1, 1, 1) before sizing. The shell's corner at (0.5,
    // 0.5, 0.5) takes the same scale and lands on (1, 0.5, 1.5), so both surfaces stay aligned.
    EXPECT_EQ(part.mesh->positions[7], (Vec3{2.0F, 1.0F, 3.0F}));
    ASSERT_TRUE(part.shell);
    EXPECT_EQ(part.shell->positions[7], (Vec3{1.0F, 0.5F, 1.5F}));
    EXPECT_FALSE(part.extra);
    EXPECT_EQ(seen->trial, std::vector<bool>{true});
    EXPECT_EQ(seen->window, std::vector<std::size_t>{5});
}

TEST(JobOrientTask, SizedSharesTheMeshOnlyForTheIdentity) {
    OrientTask t = task(1);
    // Returning the same pointer saves a copy and lets a caller see by address that nothing was
    // resized. A null mesh, as for a model without a hollow, must pass through as null.
    EXPECT_EQ(t.sized(t.mesh), t.mesh);
    EXPECT_EQ(t.sized(nullptr), nullptr);

    // A mirror has the same extents as the identity but must still produce a new mesh; the corner
    // (10, 10, 10) moves to z = -10.
    t.size.scale = Vec3{1.0F, 1.0F, -1.0F};
    const SharedMesh mirrored = t.sized(t.mesh);
    ASSERT_NE(mirrored, t.mesh);
    EXPECT_EQ(mirrored->positions[7], (Vec3{10.0F, 10.0F, -10.0F}));

    // A value that is not a number never counts as the identity.
    t.size = core_geometry::transform::Transform{};
    // NaN compares unequal to everything, itself included, so a size holding one can't equal the
    // identity. The reset above leaves this as the single difference.
    t.size.translation.x = std::nanf("");
    EXPECT_NE(t.sized(t.mesh), t.mesh);
}

TEST(JobOrientVents, HoleAxesNegatedThenChannelEnds) {
    core_volume::model::ModelHollow hollow;
    // Holes as placed are not the drilled list.
    hollow.drains.push_back(core_volume::drain::DrainHole{.at = {}, .axis = {9, 9, 9}});
    hollow.pierced.push_back(core_volume::drain::DrainHole{.at = {}, .axis = {1, 0, 0}});
    hollow.pierced.push_back(core_volume::drain::DrainHole{.at = {}, .axis = {0, 2, -1}});
    // Each end of a channel gives a vent pointing outwards along its end segment: (0,0,0) -
    // (1,0,0) = (-1,0,0) at the start and (1,2,5) - (1,2,0) = (0,0,5) at the finish. The bend
    // between them adds nothing.
    hollow.channels.push_back(core_volume::drain::Channel{.points = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {1, 2, 5}}});
    // A single point has no segment and so no direction; it must add no vent and not read past its
    // ends.
    hollow.channels.push_back(core_volume::drain::Channel{.points = {{3, 3, 3}}});
    hollow.channels.push_back(core_volume::drain::Channel{.points = {{1, 1, 1}, {1, 1, 4}}});
    EXPECT_EQ(orient::vents_of(hollow), (std::vector<Vec3>{{-1, 0, 0},
                                                           {0, -2, 1},
                                                           {-1, 0, 0},
                                                           {0, 0, 5},
                                                           {0, 0, -3},
                                                           {0, 0, 3}}));
    EXPECT_TRUE(orient::vents_of(core_volume::model::ModelHollow{}).empty());
}

// Tasks are built in scene order from models that are visible and on the current plate, with the
// tool's values filling in what a model doesn't set itself.
TEST(JobOrientTasks, FiltersSharesAndReadsTheModel) {
    Scene scene;
    scene.plates.push_back("Plate 2");
    SceneObject a = model(1);
    // Turned +90° about X: the model's -Y faces the world's down.
    const float h = std::sqrt(0.5F);
    a.transform.rotation = Quat{h, 0.0F, 0.0F, h};
    a.transform.scale = Vec3{2.0F, 2.0F, 2.0F};
    // The model's own lift wins over the tool's 6.5 mm set below; b has none and takes the tool's.
    a.own.lift_mm = 8.0F;
    a.hollow.built = core_volume::model::Shell{};
    a.hollow.built->mesh = box({1, 1, 1}, {9, 9, 9});
    a.hollow.bodies = box({4, 4, -1}, {6, 6, 2});
    a.hollow.pierced.push_back(core_volume::drain::DrainHole{.at = {}, .axis = {0, 0, 1}});
    SceneObject hidden = model(2);
    hidden.visible = false;
    SceneObject elsewhere = model(3);
    elsewhere.plate = 1;
    SceneObject b = model(4);
    scene.objects = {a, hidden, elsewhere, b};

    quorvel_app::supports::SupportTool tools;
    tools.profile.z_lift_mm = 6.5F;
    const auto tasks = orient::orient_tasks(scene, tools);
    ASSERT_EQ(tasks.size(), 2U);
    EXPECT_EQ(tasks[0].id, 1U);
    EXPECT_EQ(tasks[1].id, 4U);
    EXPECT_EQ(tasks[0].mesh, a.mesh);
    EXPECT_EQ(tasks[0].hollowed, a.hollow.built->mesh);
    EXPECT_EQ(tasks[0].drain_bodies, a.hollow.bodies);
    // The vent is the hole's axis negated but still unscaled, although this model is scaled by 2.
    // The size is applied later, when run prepares the search.
    EXPECT_EQ(tasks[0].vents, (std::vector<Vec3>{{0, 0, -1}}));
    EXPECT_EQ(tasks[0].lift_mm, 8.0F);
    EXPECT_EQ(tasks[1].lift_mm, 6.5F);
    EXPECT_EQ(tasks[0].support, tools.built_for(a));
    EXPECT_EQ(tasks[0].size, a.transform.sizing());
    // The size leaves the model's turn out; the turn is expressed through down instead, so the
    // search starts from the unrotated mesh.
    EXPECT_EQ(tasks[0].size.rotation, (Quat{0, 0, 0, 1}));
    EXPECT_NEAR(tasks[0].down.x, 0.0F, 1e-6F);
    // Undoing the +90° turn about X takes the world's (0, 0, -1) to (0, -1, 0). The tolerance
    // absorbs the rounding of the square root; the unturned model below can be compared exactly.
    EXPECT_NEAR(tasks[0].down.y, -1.0F, 1e-6F);
    EXPECT_NEAR(tasks[0].down.z, 0.0F, 1e-6F);
    EXPECT_EQ(tasks[1].down, (Vec3{0.0F, 0.0F, -1.0F}));
    EXPECT_FALSE(tasks[1].hollowed);
    EXPECT_FALSE(tasks[1].drain_bodies);

    // One model asked for; a selection narrows to the selected.
    EXPECT_EQ(orient::orient_tasks(scene, tools, ObjectId{4}).size(), 1U);
    // Asking for a model by id doesn't override the filters: model 2 is hidden, so the list is
    // empty.
    EXPECT_TRUE(orient::orient_tasks(scene, tools, ObjectId{2}).empty());
    // Set after the lookups by id, so those ran with nothing selected. Until here an empty
    // selection meant every eligible model.
    scene.selection = {4};
    ASSERT_EQ(orient::orient_tasks(scene, tools).size(), 1U);
    EXPECT_EQ(orient::orient_tasks(scene, tools)[0].id, 4U);
}

TEST(JobOrientOptions, AskedOptionsTakeTheBuildVolumeAndBothFlags) {
    core_plate::orient::OrientOptions tool;
    tool.sphere_count = 200;
    printer_profiles::printer::PrinterProfile printer;
    printer.build_volume = {.x = 218.88F, .y = 122.88F, .z = 220.0F};
    const auto with = orient::asked_options(tool, &printer);
    EXPECT_TRUE(with.fit_on);
    EXPECT_EQ(with.plate_mm, (std::array<float, 3>{218.88F, 122.88F, 220.0F}));
    EXPECT_TRUE(with.held);
    EXPECT_TRUE(with.try_seated);
    EXPECT_EQ(with.sphere_count, 200U);
    // The input already has the fit switched on and a plate size, so this shows that a null
    // printer clears both rather than leaving old values in place.
    const auto without = orient::asked_options(with, nullptr);
    EXPECT_FALSE(without.fit_on);
    EXPECT_EQ(without.plate_mm, (std::array<float, 3>{0.0F, 0.0F, 0.0F}));
    EXPECT_TRUE(without.held);
}

TEST(JobOrientJob, PoolFailureAndLostThread) {
    // Fails as a system out of threads would, so the path can be tested without exhausting the
    // machine. The job reports just the outer message, without the system's error text.
    const pipeline::ArenaMaker refusing = [](int) -> std::expected<std::unique_ptr<tbb::task_arena>,
                                                                  core_base::error::SharedError> {
        return std::unexpected(
            core_base::error::share(core_base::error::IoError(std::error_code(EAGAIN, std::generic_category()))));
    };
    auto seen = std::make_shared<Seen>();
    auto job = orient::OrientJob::spawn(Asked{.tasks = {task(1)}, .profiles = std::nullopt, .options = {}},
                                        fake(seen), refusing);
    auto outcome = job.receiver.receive_until(bound());
    // Two layers are checked: this one says that a message arrived before the deadline, the next
    // looks at the job's own result inside it.
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::unexpected(std::string("cannot start the slicing threads")));
    EXPECT_TRUE(seen->parts.empty());

    // A thread gone without an outcome; nothing yet while one runs.
    auto [sender, receiver] = quorvel_app::job::channel<orient::OrientOutcome>();
    // The handle is put together around a bare receiver with no thread behind it, so the test
    // decides when the sender disappears.
    orient::OrientJob waiting{.receiver = std::move(receiver)};
    EXPECT_FALSE(waiting.poll().has_value());
    { auto gone = std::move(sender); }
    // The sender was destroyed at the end of the block above, and that disconnects the channel;
    // moving it alone would have kept it alive. The poll turns the disconnection into a failure
    // text, so a caller isn't left waiting.
    const auto lost = waiting.poll();
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(*lost, std::unexpected(std::string(quorvel_app::job::lost::ORIENTATION)));
}

// The engine's own search on a small model without a printer: poses without cost.
TEST(JobOrientJob, RealSearchWithoutAPrinter) {
    Scene scene;
    SceneObject slab = model(7, box({0, 0, 0}, {20, 10, 4}));
    scene.objects = {slab};
    quorvel_app::supports::SupportTool tools;
    Asked asked{.tasks = orient::orient_tasks(scene, tools), .profiles = std::nullopt, .options = {}};
    // A small count keeps the real search short. It has to be set before asked_options, which
    // copies the options it is given and carries this value over.
    asked.options.sphere_count = 20;
    asked.options = orient::asked_options(asked.options, nullptr);
    auto job = orient::OrientJob::spawn(asked);
    auto outcome = job.receiver.receive_until(bound());
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << outcome->error();
    ASSERT_EQ((*outcome)->size(), 1U);
    const orient::Turn& turn = (**outcome)[0];
    EXPECT_EQ(turn.id, 7U);
    EXPECT_EQ(turn.mesh, slab.mesh);
    ASSERT_FALSE(turn.poses.empty());
    for (const auto& pose : turn.poses) {
        // Cost comes from a trial, and without profiles no trial is run.
        EXPECT_FALSE(pose.cost);
        const auto& q = pose.rotation;
        // Real rotations must be unit quaternions, unlike the tagged ones of the fake; the squared
        // length is checked, within float rounding.
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0F, 1e-4F);
    }
}

}  // namespace
