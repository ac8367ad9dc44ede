/*
 * Checks how the answers of background jobs reach the application state, one frame at a time. The
 * fixture owns the state and puts job handles into its slots over channels whose sending ends the
 * tests keep, so a test decides what a job reports and when. The usual path is to start a job,
 * send messages, apply them once, then look at the slot, the status and the models. A result
 * changes a model only if that model is still in the scene with the mesh the job read, while most
 * texts count entries even when they land nowhere. Emptying outdated pockets is a separate call
 * that must follow the one applying a hollowing.
 */
#include "quorvel_app/state/outcomes.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core_base/error.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/trapped.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/model.hpp"
#include "model_files.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_app/job/cancel.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/hollow.hpp"
#include "quorvel_app/job/orient.hpp"
#include "quorvel_app/job/place.hpp"
#include "quorvel_app/job/relief.hpp"
#include "quorvel_app/job/trapped.hpp"
#include "quorvel_app/orient.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/supports.hpp"

namespace {

namespace cg = core_geometry;
namespace st = quorvel_app::state;
namespace jb = quorvel_app::job;
using cg::math::Quat;
using cg::math::Vec3;
using cg::mesh::Mesh;
using cg::mesh::SharedMesh;
using cg::transform::Transform;
using quorvel_app::scene::ObjectId;
using quorvel_app::scene::SceneObject;
using quorvel_app::scene::Shaped;
using quorvel_app::state::outcomes::apply_tool_outcomes;
using quorvel_app::state::outcomes::apply_trapped;
using quorvel_app::state::outcomes::clear_stale_pockets;
using quorvel_app::status::Reading;
using quorvel_app::status::Status;
using quorvel_app::status::Trend;

// Each call makes a new mesh object, so equal boxes still differ when shared pointers are
// compared. The tests for replaced meshes and walls rely on this.
SharedMesh box(Vec3 low, Vec3 high) { return std::make_shared<const Mesh>(quorvel_app::testing::box_mesh(low, high)); }

// A quarter turn about X.
constexpr Quat QUARTER_X{0.70710677F, 0.0F, 0.0F, 0.70710677F};

// Only the volume varies, so two pockets compare equal exactly when their volumes do. Tests use
// different volumes to tell old pockets from new ones.
core_supports::trapped::Trapped pocket(float volume_mm3) {
    return {.volume_mm3 = volume_mm3,
            .lowest = {1.0F, 1.0F, 1.0F},
            .box_min = {0.5F, 0.5F, 0.5F},
            .box_max = {2.0F, 2.0F, 2.0F}};
}

// A shell as a hollowing returns it: a 2 mm wall on a 0.5 mm lattice.
core_volume::model::Shell shell(float cavity_mm3) {
    core_volume::model::Shell s;
    s.params.thickness_mm = 2.0F;
    // Made anew on each call, so two shells with the same cavity can still be told apart by their
    // mesh.
    s.mesh = box({0, 0, 0}, {10, 10, 10});
    s.cavity_mm3 = cavity_mm3;
    s.voxel_mm = 0.5F;
    return s;
}

// A pose of `rotation`; readings only when given.
jb::orient::Pose pose(Quat rotation, bool on_plate, std::optional<jb::orient::Cost> cost = std::nullopt) {
    return {.rotation = rotation, .cost = cost, .on_plate = on_plate};
}

// An arena maker that refuses, so that a support job started only for its handle
// ends at once without touching the engine.
jb::pipeline::ArenaMaker refusing() {
    return [](int) -> std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError> {
        return std::unexpected(
            core_base::error::share(core_base::error::IoError(std::error_code(EAGAIN, std::generic_category()))));
    };
}

// The trapped-resin slot and check-done flag of the tools part, once it carries them.
template <class T>
concept TrapSlotted = requires(T& t) {
    t.trapped;
    t.trap_checked;
};

// One application state whose job slots hold handles over channels the test feeds by
// hand.
class Outcomes : public ::testing::Test {
public:
    // The 100 mm width matters to the orientation tests, where a model beyond it must be moved
    // back onto the plate.
    Outcomes() { doc.plate.volume_mm = {100.0F, 80.0F, 150.0F}; }

    // The parts refer to the fixture's own members, so what the applied code changes through them
    // can be read back from the fixture afterwards.
    st::Parts parts() { return {layers, tool, doc, view, tools, machine}; }
    // Returns true while some job in the tools part has yet to answer. The parts are given a name
    // because the function takes them by reference and a temporary would not bind.
    bool apply() {
        auto p = parts();
        return apply_tool_outcomes(p);
    }
    void clear_stale() {
        auto p = parts();
        clear_stale_pockets(p);
    }
    // The trapped-resin check is applied by a function of its own that takes the slot, the flag,
    // the scene and the status directly, so `apply` does not touch this slot.
    bool apply_trap() { return apply_trapped(trap, trap_checked, doc.scene, machine.status); }

    // A 10 mm box placed at `translation`, on the shown plate.
    ObjectId add(Vec3 translation = {0, 0, 0}, Transform placement = {}) {
        // The separate translation replaces the one inside `placement`, so a placement's own
        // translation is lost unless it is passed as the first argument too.
        placement.translation = translation;
        return doc.scene.insert(quorvel_app::scene::Imported::make("box", box({0, 0, 0}, {10, 10, 10}), placement, {}));
    }
    // The id must still be in the scene, since the result of the lookup is used without a check.
    SceneObject& model(ObjectId id) { return *doc.scene.find(id); }
    // The model's mesh is replaced (a repair, a cut): earlier results no longer fit it.
    SharedMesh replace_mesh(ObjectId id) {
        // Taken before the reshape and returned, so the old mesh stays alive. Its address cannot
        // be reused by a new mesh, and a pointer comparison cannot match by chance.
        SharedMesh old = model(id).mesh;
        model(id).reshape(Shaped::of(box({0, 0, 0}, {10, 10, 12})));
        return old;
    }

    // Each `start_*` puts a job handle over a fresh channel into its slot and gives
    // the sending end.
    jb::Sender<jb::place::Report> start_supports() {
        auto [tx, rx] = jb::channel<jb::place::Report>();
        // Spawned without tasks and with an arena maker that refuses, only to get a real handle.
        // The thread's own answer never reaches the test, because its receiver is replaced on the
        // next line.
        auto job = jb::place::SupportJob::spawn({}, 0.05F, refusing());
        job.receiver = std::move(rx);
        // Copied out before the job is moved into the slot. The copy shares its state with the
        // handle's flag, so a test can see it raised after the handle is gone.
        support_flag = job.flag();
        tools.supports.job.emplace(std::move(job));
        // A structured binding is not moved implicitly on return, so without the move this would
        // ask for a copy of the sender.
        return std::move(tx);
    }
    jb::Sender<jb::hollow::Report> start_hollowing() {
        auto [tx, rx] = jb::channel<jb::hollow::Report>();
        // A raised flag stays raised, so each start needs a new one; otherwise a second hollowing
        // in the same test would begin as cancelled.
        hollow_flag = jb::CancelFlag{};
        tools.hollow.job.emplace(std::move(rx), hollow_flag);
        return std::move(tx);
    }
    jb::Sender<jb::relief::ReliefOutcome> start_relief() {
        auto [tx, rx] = jb::channel<jb::relief::ReliefOutcome>();
        tools.relief.job = jb::relief::ReliefJob{std::move(rx)};
        return std::move(tx);
    }
    jb::Sender<jb::trapped::TrapOutcome> start_trap() {
        auto [tx, rx] = jb::channel<jb::trapped::TrapOutcome>();
        // Goes into the fixture's own slot, the one that `apply_trap` reads, and not into the
        // tools part.
        trap = jb::trapped::TrapJob{std::move(rx)};
        return std::move(tx);
    }
    jb::Sender<jb::orient::OrientOutcome> start_orient() {
        auto [tx, rx] = jb::channel<jb::orient::OrientOutcome>();
        tools.orient.job = jb::orient::OrientJob{std::move(rx)};
        return std::move(tx);
    }

    // An entry of each job for model `id`, carrying the mesh its task read.
    jb::trapped::TrapEntry trap_entry(ObjectId id, std::vector<core_supports::trapped::Trapped> pockets,
                                      SharedMesh read = nullptr) {
        // Without a mesh the entry fits the model as it is now. Passing an older mesh makes a
        // result that has gone out of date. Here `source` and `mesh` are the same; for a hollowed
        // model a test sets `mesh` to the scanned wall.
        if (!read) read = model(id).mesh;
        return {.pockets = std::move(pockets), .id = id, .source = read, .mesh = read, .second = nullptr};
    }
    jb::relief::Pressed pressed(ObjectId id, bool coarser = false, SharedMesh read = nullptr) {
        if (!read) read = model(id).mesh;
        // The result is 20 mm long where the model is 10, and always a new mesh object, so landing
        // on the model can be seen by comparing pointers.
        SharedMesh made = box({0, 0, 0}, {20, 10, 10});
        return {
            .mesh = made, .facts = Shaped::of(made), .id = id, .cell_mm = 0.25F, .coarser = coarser, .source = read};
    }

    std::string text() const { return std::string(machine.status.text()); }
    // Tests the kind of status as well as its text, so a plain message with the same words does
    // not pass.
    [[nodiscard]] bool failed_with(std::string_view expected) const {
        const auto* f = machine.status.get<Status::Failed>();
        return f != nullptr && f->text == expected;
    }
    // Accepts only a plain message. Readings with the same text fail here, which lets the
    // orientation tests tell the two apart.
    [[nodiscard]] bool says(std::string_view expected) const {
        const auto* m = machine.status.get<Status::Message>();
        return m != nullptr && m->text == expected;
    }

    // The layer flag, the tool and the view are there only to fill the parts; no test looks at
    // them.
    bool layers = false;
    quorvel_app::workspace::Tool tool{};
    st::Doc doc;
    st::View view;
    st::Tools tools;
    st::Machine machine;
    // The trapped-resin slot and flag, as the tools part will carry them.
    std::optional<jb::trapped::TrapJob> trap;
    bool trap_checked = false;
    // Second holders of the jobs' cancel flags. They outlive the handles, so a test can ask
    // whether dropping a handle raised its flag.
    jb::CancelFlag support_flag;
    jb::CancelFlag hollow_flag;
};

// ---- Taking messages: busy, progress, lost threads and failures.

TEST_F(Outcomes, BusyWhileAnySlotHoldsAJobThatHasNotAnswered) {
    EXPECT_FALSE(apply());  // no job at all
    auto support = start_supports();
    auto orient = start_orient();
    // Neither job has answered, so both slots stay filled and the status is left alone: waiting is
    // not news.
    EXPECT_TRUE(apply());
    EXPECT_TRUE(tools.supports.job.has_value());
    EXPECT_TRUE(tools.orient.job.has_value());
    EXPECT_TRUE(machine.status.idle());

    ASSERT_TRUE(support.send(jb::place::SupportOutcome{jb::place::Placed{}}));
    EXPECT_TRUE(apply());  // the orientation still runs
    // An answered slot empties at once, even though the call still returns true on account of the
    // other job.
    EXPECT_FALSE(tools.supports.job.has_value());
    ASSERT_TRUE(orient.send(jb::orient::OrientOutcome{std::vector<jb::orient::Turn>{}}));
    EXPECT_FALSE(apply());
    EXPECT_FALSE(tools.orient.job.has_value());
}

// Messages waiting in a channel are all taken in one call. The latest progress wins, and since
// neither job has given its final answer the handles stay in place.
TEST_F(Outcomes, ProgressReportsOfOneFrameKeepTheLastAndTheJobRuns) {
    auto support = start_supports();
    auto hollowing = start_hollowing();
    ASSERT_TRUE(support.send(0.25F));
    ASSERT_TRUE(support.send(0.5F));
    ASSERT_TRUE(hollowing.send(jb::hollow::Progress{.done = 1, .total = 3}));
    ASSERT_TRUE(hollowing.send(jb::hollow::Progress{.done = 2, .total = 3}));

    EXPECT_TRUE(apply());
    ASSERT_TRUE(tools.supports.job && tools.hollow.job);
    EXPECT_EQ(tools.supports.job->progress, 0.5F);
    EXPECT_EQ(tools.hollow.job->progress, (jb::hollow::Progress{.done = 2, .total = 3}));
    // A handle raises its flag when it goes, so an unraised flag shows that the job was neither
    // dropped nor replaced along the way.
    EXPECT_FALSE(support_flag.raised());
    EXPECT_FALSE(hollow_flag.raised());
    EXPECT_TRUE(machine.status.idle());
}

// Each job once lost (its thread gone without an answer) and once failed: the slot
// empties, the status fails with the text, and nothing else changes.
TEST_F(Outcomes, LostThreadsAndFailuresShowTheirTextAndChangeNothing) {
    struct Case {
        std::string name;
        // Starts the job and either fails it with `text` or, without text, drops the
        // sending end.
        std::function<void(Outcomes&, std::optional<std::string>)> finish;
        std::function<bool(Outcomes&)> slot_held;
        std::string lost;
    };
    const std::vector<Case> cases{
        {"support",
         [](Outcomes& t, std::optional<std::string> text) {
             // The sending end lives only inside this function. Without a text it closes with
             // nothing sent, which is how a dead thread looks to the receiver. With a text the
             // message is already waiting when the channel closes, and it must be read before the
             // closing counts as a loss.
             auto tx = t.start_supports();
             if (text) {
                 ASSERT_TRUE(tx.send(jb::place::SupportOutcome{jb::place::Failed{*text}}));
             }
         },
         [](Outcomes& t) { return t.tools.supports.job.has_value(); }, "the support thread stopped without finishing"},
        {"hollowing",
         [](Outcomes& t, std::optional<std::string> text) {
             auto tx = t.start_hollowing();
             if (text) {
                 ASSERT_TRUE(tx.send(jb::hollow::HollowOutcome{jb::hollow::Failed{*text}}));
             }
         },
         [](Outcomes& t) { return t.tools.hollow.job.has_value(); }, "the hollowing thread stopped without finishing"},
        {"relief",
         [](Outcomes& t, std::optional<std::string> text) {
             auto tx = t.start_relief();
             if (text) {
                 ASSERT_TRUE(tx.send(jb::relief::ReliefOutcome{std::unexpect, *text}));
             }
         },
         [](Outcomes& t) { return t.tools.relief.job.has_value(); }, "the relief thread stopped without finishing"},
        {"trapped",
         [](Outcomes& t, std::optional<std::string> text) {
             auto tx = t.start_trap();
             if (text) {
                 ASSERT_TRUE(tx.send(jb::trapped::TrapOutcome{std::unexpect, *text}));
             }
         },
         [](Outcomes& t) { return t.trap.has_value(); }, "the drainage thread stopped without finishing"},
        {"orientation",
         [](Outcomes& t, std::optional<std::string> text) {
             auto tx = t.start_orient();
             if (text) {
                 ASSERT_TRUE(tx.send(jb::orient::OrientOutcome{std::unexpect, *text}));
             }
         },
         [](Outcomes& t) { return t.tools.orient.job.has_value(); },
         "the orientation thread stopped without finishing"},
    };
    for (const Case& c : cases) {
        // The empty optional is the lost thread, the filled one the failure whose text has to
        // reach the status unchanged.
        for (const std::optional<std::string>& failure :
             {std::optional<std::string>(), std::optional<std::string>("cannot slice the model: no faces")}) {
            SCOPED_TRACE(c.name + (failure ? " failed" : " lost"));
            Outcomes& t = *this;
            const ObjectId id = add({5, 5, 0});
            model(id).pockets = {pocket(7.0F)};
            // The scene is not emptied between rounds, so this copy also covers the models of
            // earlier rounds, and all of them are compared below.
            const auto before = doc.scene.objects;
            t.trap_checked = false;
            c.finish(t, failure);
            // The trapped-resin call runs only if the first returns false, which the expectation
            // demands anyway. For the other four jobs it finds an empty slot and must leave their
            // failure text in place.
            EXPECT_FALSE(apply() || apply_trap());
            EXPECT_FALSE(c.slot_held(t));
            EXPECT_TRUE(failed_with(failure ? *failure : c.lost)) << text();
            ASSERT_EQ(doc.scene.objects.size(), before.size());
            for (std::size_t i = 0; i < before.size(); ++i) {
                EXPECT_EQ(doc.scene.objects[i].transform, before[i].transform);
                EXPECT_EQ(doc.scene.objects[i].mesh, before[i].mesh);
                EXPECT_EQ(doc.scene.objects[i].pockets, before[i].pockets);
                EXPECT_EQ(doc.scene.objects[i].supports, before[i].supports);
                EXPECT_FALSE(doc.scene.objects[i].hollow.built.has_value());
            }
            EXPECT_FALSE(t.trap_checked);
            // With this flag down, a failed hollowing does not cause pockets to be emptied later
            // in the frame.
            EXPECT_FALSE(tools.hollow.pockets_stale);
        }
    }
}

// ---- Support placement.

TEST_F(Outcomes, SupportTextsCountEveryPointAlsoOfGoneModels) {
    struct Case {
        std::vector<std::size_t> live;  // points per placement of an existing model
        std::size_t gone;               // points of a placement whose model was removed
        std::string text;
        // Points that end up on models still in the scene. It is lower than the number in the text
        // when a model has gone: with no live points and 2 gone ones the text says 2 and this is
        // 0.
        std::size_t added;
    };
    const std::vector<Case> cases{
        {{}, 0, "Nothing on the plate needs holding up", 0},
        {{0, 0}, 0, "Nothing on the plate needs holding up", 0},
        {{1}, 0, "Placed 1 support", 1},
        {{}, 1, "Placed 1 support", 0},
        {{2, 1}, 0, "Placed 3 supports", 3},
        {{0}, 2, "Placed 2 supports", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        doc.scene.objects.clear();
        std::vector<jb::place::Placement> placements;
        for (const std::size_t n : c.live) {
            const ObjectId id = add({20, 20, 0});
            placements.push_back({.placement = model(id).transform,
                                  .id = id,
                                  .points = std::vector<Vec3>(n, Vec3{25, 25, 10}),
                                  .mesh = model(id).mesh});
        }
        if (c.gone != 0) {
            // Inserted and then removed, so that the placement carries an id and a mesh that were
            // once real.
            const ObjectId id = add();
            placements.push_back({.placement = model(id).transform,
                                  .id = id,
                                  .points = std::vector<Vec3>(c.gone, Vec3{5, 5, 10}),
                                  .mesh = model(id).mesh});
            doc.scene.remove(id);
        }
        auto tx = start_supports();
        ASSERT_TRUE(tx.send(jb::place::SupportOutcome{jb::place::Placed{std::move(placements)}}));
        EXPECT_FALSE(apply());
        EXPECT_TRUE(says(c.text)) << text();
        std::size_t added = 0;
        for (const auto& o : doc.scene.objects) added += o.supports.points.size();
        EXPECT_EQ(added, c.added);
        // The handle went, raising its flag.
        EXPECT_FALSE(tools.supports.job.has_value());
        EXPECT_TRUE(support_flag.raised());
    }
}

TEST_F(Outcomes, GrowingAgainSaysWhatWasGrownAgainAndRegrowsIt) {
    // A model that holds supports already (its build standing, as with a raft just
    // switched on); the job finds nothing new, or two more points.
    struct Case {
        std::size_t held;
        std::size_t added;
        std::string text;
    };
    const std::vector<Case> cases{
        {671, 0, "Grew the 671 supports again; nothing new needs holding up"},
        {1, 0, "Grew the 1 support again; nothing new needs holding up"},
        {671, 2, "Placed 2 new supports and grew the 671 already there again"},
        {3, 1, "Placed 1 new support and grew the 3 already there again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        doc.scene.objects.clear();
        const ObjectId id = add({20, 20, 0});
        for (std::size_t i = 0; i < c.held; ++i) {
            // The same contact is used for each support, because only the number held matters to
            // the text.
            core_supports::model::add(model(id).supports, {21, 21, 1}, model(id).transform, 0);
        }
        // An empty build is enough as a marker. That it is gone after applying is what tells the
        // rest of the program to grow the supports again, even in the cases where no point was
        // added.
        model(id).supports.built = std::make_shared<const core_supports::model::Built>();
        std::vector<jb::place::Placement> placements{{.placement = model(id).transform,
                                                      .id = id,
                                                      .points = std::vector<Vec3>(c.added, Vec3{25, 25, 10}),
                                                      .mesh = model(id).mesh}};
        auto tx = start_supports();
        ASSERT_TRUE(tx.send(jb::place::SupportOutcome{jb::place::Placed{std::move(placements)}}));
        EXPECT_FALSE(apply());
        EXPECT_TRUE(says(c.text)) << text();
        // New points are added to the held ones and do not replace them: 671 held and 2 found make
        // 673.
        EXPECT_EQ(model(id).supports.points.size(), c.held + c.added);
        EXPECT_FALSE(model(id).supports.built) << "the frame loop grows them all again";
    }
}

TEST_F(Outcomes, PointsLandInTheGroupChosenNowThroughThePlacementTheJobStartedFrom) {
    tools.supports.groups.push_back(quorvel_app::supports::SupportGroup{
        .name = "Second", .profile = printer_profiles::support::SupportProfile::medium(), .hidden = false});
    Transform started;
    started.translation = {10, 0, 0};
    // A scale of 2 makes the way back from world to model coordinates visible, since a plain shift
    // would give other numbers.
    started.scale = {2, 2, 2};
    const ObjectId id = add({10, 0, 0}, started);
    const SharedMesh read = model(id).mesh;
    auto tx = start_supports();
    // Meanwhile the model moves and the second group is chosen.
    model(id).transform.translation = {60, 30, 0};
    // The group is read when the answer is applied, not when the job starts, so this later choice
    // decides where the points go.
    tools.supports.choose_group(1);

    // The points are in world coordinates of the placement the job started from. With the present
    // one, the first would become (14 - 60) / 2 = -23 in X, far outside the model, where the
    // starting one gives (14 - 10) / 2 = 2.
    ASSERT_TRUE(tx.send(jb::place::SupportOutcome{
        jb::place::Placed{{{.placement = started, .id = id, .points = {{14, 2, 2}, {10, 0, 20}}, .mesh = read}}}}));
    EXPECT_FALSE(apply());
    EXPECT_TRUE(says("Placed 2 supports"));
    const auto& points = model(id).supports.points;
    ASSERT_EQ(points.size(), 2U);
    // (world - (10, 0, 0)) / 2: where the job computed them on the old placement.
    const std::vector<Vec3> expected{{2, 1, 1}, {0, 0, 10}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(points[i].contact.x, expected[i].x, 1e-5F);
        EXPECT_NEAR(points[i].contact.y, expected[i].y, 1e-5F);
        EXPECT_NEAR(points[i].contact.z, expected[i].z, 1e-5F);
        EXPECT_EQ(points[i].group, 1);
    }
}

// A cancelled job ends with a plain message and not a failure. The progress report sent just
// before it is taken in the same call and does not keep the slot filled.
TEST_F(Outcomes, CancelledPlacementSaysSoAndAddsNothing) {
    const ObjectId id = add();
    auto tx = start_supports();
    ASSERT_TRUE(tx.send(0.4F));
    ASSERT_TRUE(tx.send(jb::place::SupportOutcome{jb::place::Cancelled{}}));
    EXPECT_FALSE(apply());
    EXPECT_TRUE(says("Placement cancelled"));
    EXPECT_TRUE(model(id).supports.points.empty());
    EXPECT_FALSE(tools.supports.job.has_value());
}

// ---- Hollowing.

TEST_F(Outcomes, HollowTextsSumTheCavitiesOfEveryEntryAlsoOfGoneModels) {
    struct Case {
        std::vector<float> live;
        std::vector<float> gone;
        std::string text;
    };
    // Cavities are in cubic millimetres and shown in millilitres with one decimal. 12345 becomes
    // 12.345 and shows as 12.3; 250 + 149 + 600 = 999 becomes 0.999 and shows as 1.0.
    const std::vector<Case> cases{
        {{}, {}, "Nothing on the plate to hollow"},
        {{1500.0F}, {}, "Hollowed 1 model, saving 1.5 ml"},
        {{1500.0F, 2000.0F}, {}, "Hollowed 2 models, saving 3.5 ml"},
        {{}, {12345.0F}, "Hollowed 1 model, saving 12.3 ml"},
        {{250.0F}, {149.0F, 600.0F}, "Hollowed 3 models, saving 1.0 ml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        doc.scene.objects.clear();
        std::vector<jb::hollow::Shelled> shelled;
        std::vector<ObjectId> live;
        for (const float v : c.live) {
            const ObjectId id = add();
            // The ids are kept in the order of the cavities, so that each model can be checked
            // against its own value below.
            live.push_back(id);
            shelled.push_back({.shell = shell(v), .id = id, .mesh = model(id).mesh});
        }
        for (const float v : c.gone) {
            const ObjectId id = add();
            shelled.push_back({.shell = shell(v), .id = id, .mesh = model(id).mesh});
            doc.scene.remove(id);
        }
        auto tx = start_hollowing();
        ASSERT_TRUE(tx.send(jb::hollow::HollowOutcome{jb::hollow::Done{std::move(shelled)}}));
        EXPECT_FALSE(apply());
        EXPECT_TRUE(says(c.text)) << text();
        // Set as soon as the answer holds an entry, even if its model is gone and nothing landed.
        // Only an empty answer leaves it down.
        EXPECT_EQ(tools.hollow.pockets_stale, !c.live.empty() || !c.gone.empty());
        for (std::size_t i = 0; i < live.size(); ++i) {
            ASSERT_TRUE(model(live[i]).hollow.built.has_value());
            EXPECT_EQ(model(live[i]).hollow.built->cavity_mm3, c.live[i]);
        }
        EXPECT_FALSE(tools.hollow.job.has_value());
        EXPECT_TRUE(hollow_flag.raised());
        // This test never empties pockets, so the flag is lowered by hand; otherwise the next case
        // would start with it raised.
        tools.hollow.pockets_stale = false;
    }
}

TEST_F(Outcomes, HollowReplacesTheBuiltRecordThenRecutsTheDrains) {
    const ObjectId id = add();
    auto& hollow = model(id).hollow;
    hollow.built = shell(999.0F);
    // A wall of zero makes the old record tell. Drains cut against it would come out at 0 + 2 x
    // 0.5 = 1 mm, not the 3 mm expected below, so recutting before the replacement would be
    // noticed.
    hollow.built->params.thickness_mm = 0.0F;
    // Sits in the middle of the box's top face and points straight down, so its angle to the wall
    // does not lengthen the cut. Its own depth of 1 mm must give way to the recomputed one.
    hollow.drains = {{.at = {5, 5, 10}, .axis = {0, 0, -1}, .diameter_mm = 2.0F, .depth_mm = 1.0F, .taper = 1.0F}};
    const SharedMesh old_shell = hollow.built->mesh;

    auto tx = start_hollowing();
    auto fresh = shell(400.0F);
    // Read before the shell is moved into the message, since `fresh` no longer holds the mesh
    // after that.
    const SharedMesh new_shell = fresh.mesh;
    ASSERT_TRUE(tx.send(
        jb::hollow::HollowOutcome{jb::hollow::Done{{{.shell = std::move(fresh), .id = id, .mesh = model(id).mesh}}}}));
    EXPECT_FALSE(apply());

    ASSERT_TRUE(hollow.built.has_value());
    EXPECT_EQ(hollow.built->mesh, new_shell);
    EXPECT_NE(hollow.built->mesh, old_shell);
    // Re-pierced against the new wall: lift 0 + (2 mm wall + 2 x 0.5 mm voxel) / 1.
    ASSERT_EQ(hollow.pierced.size(), 1U);
    EXPECT_EQ(hollow.pierced[0].depth_mm, 3.0F);
    EXPECT_NE(hollow.bodies, nullptr);
}

TEST_F(Outcomes, CancelledHollowingSaysSoAndKeepsThePockets) {
    const ObjectId id = add();
    model(id).pockets = {pocket(9.0F)};
    auto tx = start_hollowing();
    ASSERT_TRUE(tx.send(jb::hollow::Progress{.done = 0, .total = 2}));
    ASSERT_TRUE(tx.send(jb::hollow::HollowOutcome{jb::hollow::Cancelled{}}));
    EXPECT_FALSE(apply());
    // Run although nothing was hollowed: the pocket can survive it only if cancelling left the
    // stale flag down.
    clear_stale();
    EXPECT_TRUE(says("Hollowing cancelled"));
    EXPECT_FALSE(model(id).hollow.built.has_value());
    EXPECT_EQ(model(id).pockets.size(), 1U);
}

TEST_F(Outcomes, AHollowingEmptiesEveryModelsPocketsOnTheSameFrame) {
    const ObjectId hollowed = add();
    const ObjectId other = add({40, 0, 0});
    // A model is inserted on the shown plate, and the new plate becomes that one. The third model
    // therefore lands on it, which the assertion below makes sure of before the test builds on it.
    const std::uint32_t second_plate = doc.scene.add_plate();
    const ObjectId elsewhere = add();
    ASSERT_EQ(model(elsewhere).plate, second_plate);
    for (const ObjectId id : {hollowed, other, elsewhere}) model(id).pockets = {pocket(6.0F), pocket(8.0F)};
    // Must be a generic lambda. The untaken branch of `if constexpr` is skipped only where the
    // condition depends on a template parameter; in plain code a missing `trap_checked` would not
    // compile.
    auto set_checked = [](auto& tools) {
        if constexpr (TrapSlotted<std::decay_t<decltype(tools)>>) tools.trap_checked = true;
    };
    set_checked(tools);

    // An empty hollowing changes no model: the pockets stay.
    auto empty = start_hollowing();
    ASSERT_TRUE(empty.send(jb::hollow::HollowOutcome{jb::hollow::Done{}}));
    EXPECT_FALSE(apply());
    clear_stale();
    EXPECT_EQ(model(other).pockets.size(), 2U);

    auto tx = start_hollowing();
    ASSERT_TRUE(tx.send(jb::hollow::HollowOutcome{
        jb::hollow::Done{{{.shell = shell(10.0F), .id = hollowed, .mesh = model(hollowed).mesh}}}}));
    EXPECT_FALSE(apply());
    // Applying the answer only raises the flag. The pockets are still there and go with the
    // separate call below, so the two have to run in this order within a frame.
    EXPECT_TRUE(tools.hollow.pockets_stale);
    EXPECT_EQ(model(other).pockets.size(), 2U);  // not before step 14
    clear_stale();
    EXPECT_FALSE(tools.hollow.pockets_stale);
    // Models that were not hollowed lose their pockets as well, also those on another plate.
    for (const ObjectId id : {hollowed, other, elsewhere}) EXPECT_TRUE(model(id).pockets.empty());
    // Gives false when the tools part has no such flag, so the expectation below then holds
    // trivially.
    auto still_checked = [](auto& tools) {
        if constexpr (TrapSlotted<std::decay_t<decltype(tools)>>) return tools.trap_checked;
        return false;
    };
    EXPECT_FALSE(still_checked(tools));

    // The flag was taken: the next frame's new pockets stay.
    model(other).pockets = {pocket(6.0F)};
    clear_stale();
    EXPECT_EQ(model(other).pockets.size(), 1U);
}

// ---- Relief.

TEST_F(Outcomes, ReliefTextsUseTheDepthChosenNowAndCountGoneModels) {
    struct Case {
        float amplitude;
        // One entry per model, telling whether its result came out on a coarser lattice. Coarser
        // entries of removed models join the count in the text, as the last case shows with 1 + 1
        // = 2.
        std::vector<bool> live;  // coarser flag per entry of an existing model
        std::vector<bool> gone;
        std::string text;
    };
    const std::vector<Case> cases{
        {0.5F, {}, {}, "Pressed 0.50 mm of relief into 0 models"},
        {0.5F, {}, {false, false}, "Pressed 0.50 mm of relief into 2 models"},
        {1.25F,
         {false, true},
         {},
         "Pressed 1.25 mm of relief into 2 models; 1 came out on a coarser lattice "
         "than precision asked for"},
        {-0.3F,
         {true},
         {true},
         "Pressed -0.30 mm of relief into 2 models; 2 came out on a coarser lattice "
         "than precision asked for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        doc.scene.objects.clear();
        std::vector<jb::relief::Pressed> entries;
        std::vector<ObjectId> live;
        for (const bool coarser : c.live) {
            live.push_back(add());
            entries.push_back(pressed(live.back(), coarser));
        }
        std::vector<SharedMesh> kept;
        for (const bool coarser : c.gone) {
            const ObjectId id = add();
            entries.push_back(pressed(id, coarser));
            doc.scene.remove(id);
        }
        // Collected after the removals, so that `kept[i]` belongs to `live[i]`; an earlier copy
        // would also hold the meshes of the gone models.
        for (const auto& o : doc.scene.objects) kept.push_back(o.mesh);
        auto tx = start_relief();
        // The text takes the depth from the tool when the answer is applied. A change made while
        // the job runs therefore shows up in it, and a negative depth keeps its sign.
        tools.relief.state.amplitude_mm = c.amplitude;  // chosen after the start
        ASSERT_TRUE(tx.send(jb::relief::ReliefOutcome{std::move(entries)}));
        EXPECT_FALSE(apply());
        EXPECT_TRUE(says(c.text)) << text();
        EXPECT_EQ(doc.scene.objects.size(), live.size());
        // Each live model must have exchanged its mesh, whether or not its entry was marked as
        // coarser.
        for (std::size_t i = 0; i < live.size(); ++i) EXPECT_NE(model(live[i]).mesh, kept[i]);
        EXPECT_FALSE(tools.relief.job.has_value());
    }
}

TEST_F(Outcomes, APressedModelTakesItsNewMeshAndLosesScaleAndStretchOnly) {
    Transform placement;
    placement.rotation = QUARTER_X;
    placement.scale = {2.0F, 1.0F, 1.0F};
    // The 0.1 off the diagonal is a slight shear. It differs from the identity, so the reset
    // checked below can be seen.
    placement.stretch = cg::math::Mat3::from_cols({1.0F, 0.1F, 0.0F}, {0.0F, 1.0F, 0.0F}, {0.0F, 0.0F, 1.0F});
    const ObjectId id = add({30, 20, 5}, placement);
    // Put there to show that taking a new mesh also drops pockets found in the old one, without
    // any call to empty stale ones.
    model(id).pockets = {pocket(6.0F)};
    auto tx = start_relief();
    auto entry = pressed(id);
    const SharedMesh made = entry.mesh;
    ASSERT_TRUE(tx.send(jb::relief::ReliefOutcome{std::vector<jb::relief::Pressed>{std::move(entry)}}));
    EXPECT_FALSE(apply());

    const SceneObject& m = model(id);
    EXPECT_EQ(m.mesh, made);
    // The search tree has to come with the new mesh, as the old one would describe triangles that
    // are gone.
    EXPECT_NE(m.bvh, nullptr);
    EXPECT_EQ(m.transform.scale, (Vec3{1.0F, 1.0F, 1.0F}));
    EXPECT_EQ(m.transform.stretch, cg::math::Mat3::identity());
    EXPECT_EQ(m.transform.rotation, QUARTER_X);
    EXPECT_EQ(m.transform.translation, (Vec3{30, 20, 5}));
    EXPECT_TRUE(m.pockets.empty());  // reshaped
}

// ---- Trapped resin.

TEST_F(Outcomes, TrappedTextsCountEveryPocketAndReplaceTheLists) {
    struct Case {
        std::vector<std::size_t> live;
        // Pockets of an entry whose model has been removed. They count in the text but have no
        // list to go to: 2 + 0 + 1 gives the 3 pockets of the fourth case.
        std::size_t gone;
        std::string text;
    };
    const std::vector<Case> cases{
        {{}, 0, "No trapped resin: everything can drain"}, {{0, 0}, 0, "No trapped resin: everything can drain"},
        {{1}, 0, "1 pocket of trapped resin"},          {{2, 0}, 1, "3 pockets of trapped resin"},
        {{}, 2, "2 pockets of trapped resin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        doc.scene.objects.clear();
        std::vector<jb::trapped::TrapEntry> entries;
        std::vector<ObjectId> live;
        for (const std::size_t n : c.live) {
            live.push_back(add());
            // Three old pockets with other volumes than the new ones. Appending instead of
            // replacing would show, and an entry with no pockets must empty the list.
            model(live.back()).pockets = {pocket(50.0F), pocket(60.0F), pocket(70.0F)};
            entries.push_back(trap_entry(live.back(), std::vector(n, pocket(12.0F))));
        }
        if (c.gone != 0) {
            const ObjectId id = add();
            entries.push_back(trap_entry(id, std::vector(c.gone, pocket(12.0F))));
            doc.scene.remove(id);
        }
        trap_checked = false;
        auto tx = start_trap();
        ASSERT_TRUE(tx.send(jb::trapped::TrapOutcome{std::move(entries)}));
        EXPECT_FALSE(apply_trap());
        EXPECT_TRUE(says(c.text)) << text();
        // Raised even when no entry came or no model was left, because the check itself has
        // finished.
        EXPECT_TRUE(trap_checked);
        EXPECT_FALSE(trap.has_value());
        for (std::size_t i = 0; i < live.size(); ++i) {
            EXPECT_EQ(model(live[i]).pockets, std::vector(c.live[i], pocket(12.0F)));
        }
    }
}

TEST_F(Outcomes, TrappedPocketsNeedTheHollowTheyWereFoundIn) {
    const ObjectId id = add();
    model(id).hollow.built = shell(100.0F);
    const SharedMesh scanned = model(id).hollow.built->mesh;
    auto entry = trap_entry(id, {pocket(30.0F)});
    // The source stays the model's own mesh while this is the wall that was scanned. Both must
    // still be in place for the pockets to land.
    entry.mesh = scanned;

    // Hollowed again meanwhile: the pockets were found in a wall that is gone.
    model(id).hollow.built = shell(100.0F);
    // The new shell has the same numbers as the old one and differs only as a mesh object, so the
    // comparison cannot rest on cavity or thickness.
    auto stale = start_trap();
    ASSERT_TRUE(stale.send(jb::trapped::TrapOutcome{std::vector{entry}}));
    EXPECT_FALSE(apply_trap());
    EXPECT_TRUE(says("1 pocket of trapped resin"));
    EXPECT_TRUE(model(id).pockets.empty());

    // The same entry, now naming the present wall, lands. This shows that the wall alone had kept
    // it out before.
    entry.mesh = model(id).hollow.built->mesh;
    auto fresh = start_trap();
    ASSERT_TRUE(fresh.send(jb::trapped::TrapOutcome{std::vector{entry}}));
    EXPECT_FALSE(apply_trap());
    EXPECT_EQ(model(id).pockets.size(), 1U);
}

// ---- Orientation.

TEST_F(Outcomes, OrientationTextsAreBuiltInThreeSteps) {
    struct Spec {
        bool turns;   // its first pose differs from the model's rotation
        bool seated;  // its first pose stands on the plate
        // The first pose is the one the model is stood on; the rest are offered as other good
        // poses, so an entry adds this number less one to the text.
        std::size_t poses;
        bool gone = false;
    };
    struct Case {
        std::vector<Spec> turns;
        std::string text;
    };
    // Only models that are really stood count as turned, while seated poses and spare poses count
    // for removed models too. In the first case 2 + 2 + 0 gives 4 other poses. In the fourth, the
    // removed model adds no turn, but it does add the seated one and the spare pose.
    const std::vector<Case> cases{
        {{{false, false, 3}, {false, false, 3}, {false, false, 1}},
         "Everything already stands the way it prints best; Auto-orient again for 4 other good poses"},
        {{{true, true, 1}}, "Turned 1 model; 1 stands on the plate"},
        {{{true, true, 2}, {true, true, 1}},
         "Turned 2 models; 2 stand on the plate; Auto-orient again for 1 other good pose"},
        {{{true, false, 1}, {true, true, 2, true}},
         "Turned 1 model; 1 stands on the plate; Auto-orient again for 1 other good pose"},
        {{{false, true, 1}, {true, false, 1}, {true, false, 1}}, "Turned 2 models; 1 stands on the plate"},
        {{{false, false, 1}}, "Everything already stands the way it prints best"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        doc.scene.objects.clear();
        std::vector<jb::orient::Turn> turns;
        std::vector<ObjectId> gone;
        for (const Spec& s : c.turns) {
            const ObjectId id = add({10, 10, 0});
            jb::orient::Turn turn{.poses = {}, .id = id, .lift_mm = 5.0F, .mesh = model(id).mesh};
            // New models stand unrotated, so the identity pose means no turn and the quarter turn
            // means one.
            turn.poses.push_back(pose(s.turns ? QUARTER_X : Quat{0, 0, 0, 1}, s.seated));
            for (std::size_t i = 1; i < s.poses; ++i) turn.poses.push_back(pose(Quat{0, 0, 0, 1}, false));
            turns.push_back(std::move(turn));
            if (s.gone) gone.push_back(id);
        }
        // Removed only after the turns are built, because each turn reads its mesh from the model.
        for (const ObjectId id : gone) doc.scene.remove(id);
        auto tx = start_orient();
        ASSERT_TRUE(tx.send(jb::orient::OrientOutcome{std::move(turns)}));
        EXPECT_FALSE(apply());
        EXPECT_TRUE(says(c.text)) << text();
        EXPECT_FALSE(tools.orient.job.has_value());
    }
}

// A single turn with a cost gives readings in place of a plain message. There is no earlier cost
// to compare with, so each trend is `Same`.
TEST_F(Outcomes, OneSeatedTurnShowsItsReadingsAndStandsTheModel) {
    const ObjectId id = add({200, 10, 7});  // off the plate and above it
    auto tx = start_orient();
    const jb::orient::Cost cost{.pull_n = 12.3, .supports_ml = 1.25F, .height_mm = 40.0F};
    ASSERT_TRUE(tx.send(jb::orient::OrientOutcome{std::vector<jb::orient::Turn>{
        {.poses = {pose(QUARTER_X, true, cost)}, .id = id, .lift_mm = 5.0F, .mesh = model(id).mesh}}}));
    EXPECT_FALSE(apply());

    const Status expected =
        Status::Readings{"Turned 1 model; 1 stands on the plate",
                         {Reading{"1.25 ml of supports", Trend::Same}, Reading{"12.3 N of pull", Trend::Same},
                          Reading{"40.0 mm tall", Trend::Same}}};
    EXPECT_EQ(machine.status, expected) << text();
    const SceneObject& m = model(id);
    EXPECT_NEAR(m.transform.rotation.x, QUARTER_X.x, 1e-6F);
    EXPECT_NEAR(m.transform.rotation.w, QUARTER_X.w, 1e-6F);
    const auto bounds = m.world_bounds();
    ASSERT_TRUE(bounds.has_value());
    EXPECT_NEAR(bounds->min.z, 0.0F, 1e-4F);   // seated: no lift
    // The box started at 200 to 210 in X, so it had to be slid back by at least 110 mm.
    EXPECT_LE(bounds->max.x, 100.0F + 1e-4F);  // moved onto the 100 mm plate
}

TEST_F(Outcomes, OrientationKeepsEveryTurnAtItsFirstPoseAndLiftsUnseatedPoses) {
    const ObjectId a = add({10, 10, 0});
    const ObjectId b = add({40, 10, 0});
    const ObjectId gone = add({70, 10, 0});
    // A leftover from an earlier search with its cursor at 2. The new turns must replace it and
    // not join it, which gives three entries, all at 0.
    tools.orient.found = {quorvel_app::orient::Found{.turn = {}, .at = 2}};
    std::vector<jb::orient::Turn> turns{
        {.poses = {pose(Quat{0, 0, 0, 1}, false), pose(QUARTER_X, true)},
         .id = a,
         .lift_mm = 5.0F,
         .mesh = model(a).mesh},
        {.poses = {pose(QUARTER_X, true)}, .id = b, .lift_mm = 3.0F, .mesh = model(b).mesh},
        {.poses = {pose(QUARTER_X, true)}, .id = gone, .lift_mm = 3.0F, .mesh = model(gone).mesh},
    };
    doc.scene.remove(gone);
    auto tx = start_orient();
    // Sent as a copy, since the list is compared with the kept turns afterwards.
    ASSERT_TRUE(tx.send(jb::orient::OrientOutcome{turns}));
    EXPECT_FALSE(apply());

    // Without a cost and with several turns, a plain message.
    EXPECT_TRUE(says("Turned 1 model; 2 stand on the plate; Auto-orient again for 1 other good pose")) << text();
    // The turn of the removed model is kept as well, so the entries match the answer one to one
    // and in order.
    const auto& found = tools.orient.found;
    ASSERT_EQ(found.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i].turn.id, turns[i].id);
        EXPECT_EQ(found[i].turn.poses, turns[i].poses);
        EXPECT_EQ(found[i].at, 0U);
    }
    // Not seated: raised by the turn's lift.
    EXPECT_NEAR(model(a).world_bounds()->min.z, 5.0F, 1e-4F);
    // The lift of 3 in this turn is ignored, because a seated pose stands on the plate itself. The
    // model above was raised although its rotation did not change.
    EXPECT_NEAR(model(b).world_bounds()->min.z, 0.0F, 1e-4F);
}

TEST_F(Outcomes, AnOrientationFailureForgetsWhatWasAsked) {
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "lost" : "failed");
        const ObjectId id = add();
        // Sets up an earlier request as if it had been answered. If it stayed after a failure,
        // asking the same again could be taken as already answered and would step through old
        // poses instead of searching.
        tools.orient.asked = jb::orient::Asked{};
        tools.orient.asked->tasks.push_back({.size = {},
                                             .id = id,
                                             .hollowed = nullptr,
                                             .drain_bodies = nullptr,
                                             .mesh = model(id).mesh,
                                             .support = {},
                                             .lift_mm = 5.0F,
                                             .vents = {},
                                             .down = {0, 0, -1}});
        tools.orient.found = {quorvel_app::orient::Found{
            .turn = {.poses = {pose(QUARTER_X, true)}, .id = id, .lift_mm = 0.0F, .mesh = model(id).mesh}, .at = 0}};
        {
            // The inner block ends the sender's life before the answer is applied. In the lost
            // round nothing was sent, so the receiver finds only a closed channel.
            auto tx = start_orient();
            if (!lost) {
                ASSERT_TRUE(tx.send(jb::orient::OrientOutcome{std::unexpect, "the search found no orientation"}));
            }
        }
        EXPECT_FALSE(apply());
        EXPECT_FALSE(tools.orient.asked.has_value());
        // The old turns may stay, since without a remembered request they cannot be taken as the
        // answer to one.
        EXPECT_EQ(tools.orient.found.size(), 1U);
        EXPECT_TRUE(
            failed_with(lost ? "the orientation thread stopped without finishing" : "the search found no orientation"));
    }
}

// An entry can hold no poses at all. There is then no first pose to read, and the count of other
// poses must not be taken as size less one, which would wrap around for an unsigned zero.
TEST_F(Outcomes, ATurnWithoutPosesNeitherStandsNorCounts) {
    const ObjectId id = add({10, 10, 3});
    const Transform before = model(id).transform;
    auto tx = start_orient();
    ASSERT_TRUE(tx.send(jb::orient::OrientOutcome{
        std::vector<jb::orient::Turn>{{.poses = {}, .id = id, .lift_mm = 0.0F, .mesh = model(id).mesh}}}));
    EXPECT_FALSE(apply());
    EXPECT_TRUE(says("Everything already stands the way it prints best")) << text();
    // The model keeps its height of 3: without a pose it is neither seated nor lifted.
    EXPECT_EQ(model(id).transform, before);
}

// ---- A result lands only on the model it was computed for.

TEST_F(Outcomes, ResultsForAReplacedMeshLandNowhereButStillCount) {
    const ObjectId id = add({10, 10, 0});
    const Transform placement = model(id).transform;
    // From here on the model has a new mesh under the same id. Each job below hands in a result
    // for the old one, so the id alone would wrongly accept it.
    const SharedMesh old = replace_mesh(id);
    const SharedMesh now = model(id).mesh;

    auto support = start_supports();
    ASSERT_TRUE(support.send(jb::place::SupportOutcome{
        jb::place::Placed{{{.placement = placement, .id = id, .points = {{12, 12, 10}, {13, 13, 10}}, .mesh = old}}}}));
    EXPECT_FALSE(apply());
    EXPECT_TRUE(says("Placed 2 supports")) << text();
    EXPECT_TRUE(model(id).supports.points.empty());

    auto hollowing = start_hollowing();
    ASSERT_TRUE(hollowing.send(
        jb::hollow::HollowOutcome{jb::hollow::Done{{{.shell = shell(2500.0F), .id = id, .mesh = old}}}}));
    EXPECT_FALSE(apply());
    EXPECT_TRUE(says("Hollowed 1 model, saving 2.5 ml")) << text();
    EXPECT_FALSE(model(id).hollow.built.has_value());
    // The hollowing raised the stale flag although its shell landed nowhere. It is used up here,
    // before the next results come in.
    clear_stale();

    auto relief = start_relief();
    ASSERT_TRUE(relief.send(jb::relief::ReliefOutcome{std::vector{pressed(id, true, old)}}));
    EXPECT_FALSE(apply());
    EXPECT_TRUE(
        says("Pressed 0.50 mm of relief into 1 model; 1 came out on a coarser lattice than precision "
             "asked for"))
        << text();
    EXPECT_EQ(model(id).mesh, now);

    auto trapped = start_trap();
    // Both the source and the scanned mesh are the old one. The pocket is counted and the check
    // marked as done, yet the model's list stays empty.
    ASSERT_TRUE(trapped.send(jb::trapped::TrapOutcome{std::vector{trap_entry(id, {pocket(20.0F)}, old)}}));
    EXPECT_FALSE(apply_trap());
    EXPECT_TRUE(says("1 pocket of trapped resin")) << text();
    EXPECT_TRUE(model(id).pockets.empty());
    EXPECT_TRUE(trap_checked);

    // The model is not stood, so no turn is counted and the text opens as if everything stood
    // well. The seated pose and the one spare pose are counted from the answer all the same.
    auto orient = start_orient();
    ASSERT_TRUE(orient.send(jb::orient::OrientOutcome{std::vector<jb::orient::Turn>{
        {.poses = {pose(QUARTER_X, true), pose(Quat{0, 0, 0, 1}, false)}, .id = id, .lift_mm = 5.0F, .mesh = old}}}));
    EXPECT_FALSE(apply());
    EXPECT_TRUE(
        says("Everything already stands the way it prints best; 1 stands on the plate; Auto-orient again "
             "for 1 other good pose"))
        << text();
    EXPECT_EQ(model(id).transform, placement);
    EXPECT_EQ(model(id).mesh, now);
}

// ---- The five slots in one frame.

TEST_F(Outcomes, JobsFinishingInOneFrameApplyInOrderAndTheLastTextStays) {
    // Each job's final answer, with a text of its own.
    using Finish = std::function<void(Outcomes&)>;
    struct Job {
        std::string text;
        Finish finish;
    };
    // Listed in the order in which the answers are applied, since the loops below read a later
    // place in the list as the text that stays.
    std::vector<Job> jobs{
        {"Placement cancelled",
         [](Outcomes& t) { ASSERT_TRUE(t.start_supports().send(jb::place::SupportOutcome{jb::place::Cancelled{}})); }},
        {"Hollowing cancelled",
         [](Outcomes& t) {
             ASSERT_TRUE(t.start_hollowing().send(jb::hollow::HollowOutcome{jb::hollow::Cancelled{}}));
         }},
        {"Pressed 0.50 mm of relief into 0 models",
         [](Outcomes& t) {
             ASSERT_TRUE(t.start_relief().send(jb::relief::ReliefOutcome{std::vector<jb::relief::Pressed>{}}));
         }},
    };
    // The trapped-resin check takes part once the tools part carries its slot.
    [&jobs](auto& tools) {
        // Its place between relief and orientation is part of what is tested, so it has to be
        // added before the orientation job below. The inner lambda is generic too, so the slot is
        // looked up only where it exists.
        if constexpr (TrapSlotted<std::decay_t<decltype(tools)>>) {
            jobs.push_back({"No trapped resin: everything can drain", [](auto& t) {
                                auto [tx, rx] = jb::channel<jb::trapped::TrapOutcome>();
                                t.tools.trapped = jb::trapped::TrapJob{std::move(rx)};
                                ASSERT_TRUE(tx.send(jb::trapped::TrapOutcome{std::vector<jb::trapped::TrapEntry>{}}));
                            }});
        }
    }(tools);
    jobs.push_back({"Everything already stands the way it prints best", [](Outcomes& t) {
                        ASSERT_TRUE(t.start_orient().send(jb::orient::OrientOutcome{std::vector<jb::orient::Turn>{}}));
                    }});

    // Every later job against every earlier one: the later text stays, whichever
    // job was started first.
    for (std::size_t a = 0; a < jobs.size(); ++a) {
        // Each pair is tried once, so four jobs give six rounds. Both slots empty in every round,
        // which lets the fixture be used again without a reset.
        for (std::size_t b = a + 1; b < jobs.size(); ++b) {
            SCOPED_TRACE(jobs[a].text + " then " + jobs[b].text);
            // The job applied later is started and answered first. If the order of starting
            // decided, the other text would be left standing.
            jobs[b].finish(*this);
            jobs[a].finish(*this);
            EXPECT_FALSE(apply());
            EXPECT_TRUE(says(jobs[b].text)) << text();
        }
    }
}

}  // namespace
