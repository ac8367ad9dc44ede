// The orientation tool: standing a model on a pose, the pose status, stepping through
// kept poses, recognising a repeated request and picking a flat face region.

#include "quorvel_app/orient.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "model_files.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/supports.hpp"

namespace {

namespace orient = quorvel_app::orient;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using orient::Cost;
using orient::OrientTool;
using orient::Pose;
using orient::Turn;
using quorvel_app::scene::ObjectId;
using quorvel_app::scene::Scene;
using quorvel_app::scene::SceneObject;
using quorvel_app::status::Reading;
using quorvel_app::status::Status;
using quorvel_app::status::Trend;

constexpr float PI = 3.14159265358979F;

// An axis-aligned box with outward faces; faces 10 and 11 are its top.
SharedMesh box(Vec3 lo, Vec3 hi) { return quorvel_app::testing::box_top_last(lo, hi); }

// Each call without a mesh builds a new box, so two default models never share one. Tests that
// need the same mesh on two models must pass it in, because kept results are tied to the mesh
// object and not to its shape.
SceneObject model(ObjectId id, SharedMesh mesh = box({0, 0, 0}, {10, 10, 10})) {
    return quorvel_app::testing::model_of(id, std::move(mesh));
}

// A rotation of `deg` degrees about a unit axis.
Quat about(Vec3 axis, float deg) {
    // Quaternions hold the half angle, hence 360 and not 180. For 90 degrees this gives 0.785 rad,
    // so sine and cosine are both about 0.7071. The axis must have unit length, since nothing here
    // normalises it.
    const float half = deg * PI / 360.0F;
    const float s = std::sin(half);
    return Quat{axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

void expect_bounds(const SceneObject& o, Vec3 lo, Vec3 hi) {
    const auto b = o.world_bounds();
    // An ASSERT inside a helper leaves only the helper, so the calling test runs on after a model
    // without bounds. It still keeps the lines below from reading an empty optional.
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->min.x, lo.x, 1e-3F);
    EXPECT_NEAR(b->min.y, lo.y, 1e-3F);
    EXPECT_NEAR(b->min.z, lo.z, 1e-3F);
    EXPECT_NEAR(b->max.x, hi.x, 1e-3F);
    EXPECT_NEAR(b->max.y, hi.y, 1e-3F);
    EXPECT_NEAR(b->max.z, hi.z, 1e-3F);
}

// Pins the starting options and the empty state of a new tool. Exact float comparison works here
// because the expected values are plain literals and no arithmetic lies in between.
TEST(OrientToolDefaults, TheSearchOptionsANewToolStartsWith) {
    const OrientTool tool;
    const auto& o = tool.options;
    EXPECT_TRUE(o.pull_limit_on);
    EXPECT_EQ(o.pull_limit_n, 30.0F);
    EXPECT_FALSE(o.cone_on);
    EXPECT_FALSE(o.fit_on);
    EXPECT_EQ(o.sphere_count, 200U);
    EXPECT_EQ(o.shortlist_by_score, 8U);
    EXPECT_EQ(o.cut_heights, 24U);
    EXPECT_EQ(o.overhang_deg, 45.0F);
    EXPECT_EQ(o.tip_radius_mm, 4.0F);
    EXPECT_EQ(o.lift_mm, 5.0F);
    EXPECT_EQ(o.cup_min_mm2, 25.0F);
    EXPECT_EQ(o.present, (Vec3{0.0F, 0.0F, -1.0F}));
    EXPECT_FALSE(o.held);
    EXPECT_FALSE(o.try_seated);
    EXPECT_FALSE(o.goal);
    EXPECT_FALSE(tool.job || tool.picked || tool.asked || tool.adjacency || tool.picking);
    EXPECT_TRUE(tool.found.empty());
}

// The return value of stand tells whether the model really turned, measured from the rotation it
// had before. Starting at 30 degrees shows that the difference counts and not the angle itself,
// and -0.6 shows that its sign does not matter.
TEST(OrientToolStand, TurnedOnlyAboveHalfADegree) {
    struct Case {
        float deg;
        bool turned;
    };
    for (const Case c : {Case{0.0F, false}, Case{0.4F, false}, Case{0.6F, true}, Case{-0.6F, true}}) {
        SceneObject o = model(1);
        o.transform.rotation = about({1, 0, 0}, 30.0F);
        const Quat pose = about({1, 0, 0}, 30.0F + c.deg);
        EXPECT_EQ(orient::stand(o, true, pose, 5.0F, 200.0F, 200.0F), c.turned) << c.deg;
        // The pose is stored exactly, even when the turn was too small to be reported.
        EXPECT_EQ(o.transform.rotation, pose);
    }
}

// A 10 x 20 x 30 box turned +90° about X: its Y becomes Z, its Z becomes -Y. The
// bounds' centre stays in X and Y, its lowest point lands on the plate (raft lift 0),
// and a pose off the plate is raised by the lift.
TEST(OrientToolStand, KeepsTheCentreSeatsAndLifts) {
    for (const bool on_plate : {true, false}) {
        SceneObject o = model(1, box({0, 0, 0}, {10, 20, 30}));
        // The height of 7 and the raft lift of 3 set here must both vanish: the model is seated
        // anew from its bounds, whatever height it had.
        o.transform.translation = Vec3{50.0F, 50.0F, 7.0F};
        o.set_raft_lift_mm(3.0F);
        EXPECT_TRUE(orient::stand(o, on_plate, about({1, 0, 0}, 90.0F), 5.0F, 200.0F, 200.0F));
        const float z = on_plate ? 0.0F : 5.0F;
        // The box centre starts at (55, 60) in X and Y. After the quarter turn the box measures 10
        // x 30 x 20, so X spans 55 ± 5, Y spans 60 ± 15 and the height is 20.
        expect_bounds(o, {50, 45, z}, {60, 75, z + 20});
        EXPECT_EQ(o.raft_lift_mm(), 0.0F);
    }
    // A small plate slides it in.
    SceneObject o = model(1, box({0, 0, 0}, {10, 20, 30}));
    // At its kept centre the box would span 50 to 60 in X, past the 40 mm plate. It slides back by
    // 20 to end at the edge, while Y from 45 to 75 already fits within 200 and stays.
    o.transform.translation = Vec3{50.0F, 50.0F, 7.0F};
    (void)orient::stand(o, true, about({1, 0, 0}, 90.0F), 5.0F, 40.0F, 200.0F);
    expect_bounds(o, {30, 45, 0}, {40, 75, 20});

    // Without vertices: turned and lifted only.
    SceneObject empty = model(2, std::make_shared<const Mesh>());
    // With no bounds there is no centre to keep and no lowest point to seat, so the lift is added
    // to the present height: 3 + 5 = 8.
    empty.transform.translation = Vec3{1.0F, 2.0F, 3.0F};
    EXPECT_TRUE(orient::stand(empty, false, about({0, 1, 0}, 90.0F), 5.0F, 200.0F, 200.0F));
    EXPECT_EQ(empty.transform.translation, (Vec3{1.0F, 2.0F, 8.0F}));
    EXPECT_EQ(empty.transform.rotation, about({0, 1, 0}, 90.0F));
}

// An earlier cost alone gives nothing to show, so the status is a plain message and not a set of
// readings.
TEST(OrientToolCosted, TitleAloneWithoutCost) {
    EXPECT_EQ(orient::costed("Pose 2 of 3", std::nullopt, Cost{1, 2, 3}), Status(Status::Message{"Pose 2 of 3"}));
}

// Trends come from the shown texts: a change too small to show is no change.
TEST(OrientToolCosted, TrendsFromTheShownTexts) {
    struct Case {
        std::optional<Cost> before;
        // In the order of the shown lines: supports, pull, height. Cost lists pull first, so the
        // two orders differ when reading the cases below.
        std::vector<Trend> trends;
    };
    // Shown as 1.23 ml, 12.0 N and 20.0 mm. In the last case below, 1.23 against 1.00 is higher,
    // 12.0 against 13.0 is lower and 20.0 against 19.9 is higher.
    const Cost now{.pull_n = 12.0, .supports_ml = 1.234F, .height_mm = 20.0F};
    for (const Case& c : {
             Case{std::nullopt, {Trend::Same, Trend::Same, Trend::Same}},
             // 0.004 ml apart, both "1.23"; 12.04 N shows as "12.0".
             Case{Cost{12.04, 1.230F, 20.0F}, {Trend::Same, Trend::Same, Trend::Same}},
             // 1.238 shows as "1.24": lower now; pull was 10: higher now; height lower.
             Case{Cost{10.0, 1.238F, 25.0F}, {Trend::Lower, Trend::Higher, Trend::Lower}},
             Case{Cost{13.0, 1.0F, 19.9F}, {Trend::Higher, Trend::Lower, Trend::Higher}},
         }) {
        const Status status = orient::costed("Turned 1 model", now, c.before);
        const auto* readings = status.get<Status::Readings>();
        ASSERT_NE(readings, nullptr);
        EXPECT_EQ(readings->text, "Turned 1 model");
        ASSERT_EQ(readings->lines.size(), 3U);
        EXPECT_EQ(readings->lines[0], (Reading{"1.23 ml of supports", c.trends[0]}));
        EXPECT_EQ(readings->lines[1], (Reading{"12.0 N of pull", c.trends[1]}));
        EXPECT_EQ(readings->lines[2], (Reading{"20.0 mm tall", c.trends[2]}));
    }
}

// Makes the record a finished search leaves for a model. It takes over the model's id and mesh,
// which is how a later step tells whether the pose still belongs to that model; `at` is the index
// of the pose the model stands in.
orient::Found kept(const SceneObject& o, std::vector<Pose> poses, std::size_t at = 0) {
    return orient::Found{.turn = Turn{.poses = std::move(poses), .id = o.id, .lift_mm = 5.0F, .mesh = o.mesh}, .at = at};
}

// With a single pose the step has nowhere to go. The model is not even seated again: its height of
// 5 stays although the pose is marked as on the plate.
TEST(OrientToolStep, OnePoseOnlyStandsNothing) {
    std::vector<SceneObject> models{model(1)};
    models[0].transform.translation = Vec3{3, 4, 5};
    OrientTool tool;
    tool.found = {kept(models[0], {Pose{.rotation = about({1, 0, 0}, 90.0F), .cost = std::nullopt, .on_plate = true}})};
    EXPECT_EQ(tool.step(models, 200, 200), Status(Status::Message{std::string(orient::NO_OTHER_POSE)}));
    EXPECT_EQ(tool.found[0].at, 0U);
    EXPECT_EQ(models[0].transform.translation, (Vec3{3, 4, 5}));
}

// One model with three poses: three steps bring it back, titled 2, 3 and 1 of 3, each
// pose's readings compared with the pose before.
TEST(OrientToolStep, ThreePosesWrapAround) {
    std::vector<SceneObject> models{model(1)};
    const std::vector<Pose> poses{
        Pose{.rotation = Quat{0, 0, 0, 1}, .cost = Cost{10.0, 1.0F, 10.0F}, .on_plate = true},
        Pose{.rotation = about({1, 0, 0}, 90.0F), .cost = Cost{10.0, 2.0F, 10.0F}, .on_plate = false},
        Pose{.rotation = about({0, 1, 0}, 90.0F), .cost = Cost{10.0, 0.5F, 10.0F}, .on_plate = true}};
    OrientTool tool;
    tool.found = {kept(models[0], poses)};
    // The trend belongs to the supports reading, the first line. The volumes run 1.0, 2.0, 0.5 and
    // back to 1.0, which reads as higher, lower, higher.
    const std::vector<std::pair<std::string, Trend>> expected{
        {"Pose 2 of 3", Trend::Higher}, {"Pose 3 of 3", Trend::Lower}, {"Pose 1 of 3", Trend::Higher}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Status status = tool.step(models, 200, 200);
        const auto* readings = status.get<Status::Readings>();
        ASSERT_NE(readings, nullptr);
        EXPECT_EQ(readings->text, expected[i].first);
        EXPECT_EQ(readings->lines[0].trend, expected[i].second);
        // Step i moves from pose i to pose (i + 1) % 3, so the third step returns to index 0.
        EXPECT_EQ(tool.found[0].at, (i + 1) % 3);
        EXPECT_EQ(models[0].transform.rotation, poses[(i + 1) % 3].rotation);
        const auto b = models[0].world_bounds();
        ASSERT_TRUE(b);
        // Only the middle pose is off the plate, so only there does the model hang at the 5 mm
        // lift given by kept.
        EXPECT_NEAR(b->min.z, poses[(i + 1) % 3].on_plate ? 0.0F : 5.0F, 1e-4F);
    }
}

TEST(OrientToolStep, SeveralModelsCountThoseStood) {
    const std::vector<Pose> two{Pose{.rotation = Quat{0, 0, 0, 1}, .cost = std::nullopt, .on_plate = true},
                                Pose{.rotation = about({1, 0, 0}, 90.0F), .cost = std::nullopt, .on_plate = true}};
    std::vector<SceneObject> models{model(1), model(2), model(3)};
    OrientTool tool;
    // The third model has a single pose and is not counted, which leaves two of three in the text.
    tool.found = {kept(models[0], two), kept(models[1], two), kept(models[2], {two[0]})};
    EXPECT_EQ(tool.step(models, 200, 200), Status(Status::Message{"Stood 2 models their next good way"}));

    // A removed model is skipped, its cursor still moves.
    models.erase(models.begin());
    // After the first step the cursors were at 1, 1 and 0. The two-pose entries now wrap to 0,
    // including the one whose model is gone, so the entries stay in step with each other.
    EXPECT_EQ(tool.step(models, 200, 200), Status(Status::Message{"Stood 1 model its next good way"}));
    EXPECT_EQ(tool.found[0].at, 0U);
    EXPECT_EQ(tool.found[1].at, 0U);

    // A model whose mesh changed since the search is not stood.
    models[0].mesh = box({0, 0, 0}, {10, 10, 10});
    // The model at index 0 is now the one with id 2. Its new box has the same shape and its id
    // still matches, yet the kept turn refers to the former mesh. The remaining model has only one
    // pose, so nothing is stood at all.
    EXPECT_EQ(tool.step(models, 200, 200), Status(Status::Message{std::string(orient::NO_OTHER_POSE)}));
}

// A request and the tool that answered it, over two models of a scene.
struct Answered {
    Scene scene;
    quorvel_app::supports::SupportTool tools;
    OrientTool tool;

    // The scene must be complete before the request is built, because the tasks are read from it.
    // Afterwards each model stands in its kept pose at index 1, so the unchanged request is
    // recognised; index 0 is a spare pose for the stepping case.
    Answered() {
        scene.objects = {model(1), model(2, box({0, 0, 0}, {5, 5, 20}))};
        scene.objects[1].transform.rotation = about({0, 1, 0}, 90.0F);
        tool.asked = request();
        for (const SceneObject& o : scene.objects) {
            tool.found.push_back(kept(o, {Pose{.rotation = about({1, 0, 0}, 45.0F), .cost = std::nullopt, .on_plate = true},
                                          Pose{.rotation = o.transform.rotation, .cost = std::nullopt, .on_plate = true}},
                                      1));
        }
    }

    // Builds the request from the present scene, supports and options. A case that changes any of
    // these must call it again, or it would compare the old request with itself.
    [[nodiscard]] orient::Asked request() const {
        return orient::Asked{.tasks = quorvel_app::job::orient::orient_tasks(scene, tools),
                             .profiles = std::nullopt,
                             .options = quorvel_app::job::orient::asked_options(tool.options, nullptr)};
    }
};

TEST(OrientToolFoundFor, RecognisesOnlyTheSameRequest) {
    struct Case {
        const char* what;
        // Receives both the answered tool and the new request, so a case can alter either side or
        // both before they are compared.
        void (*change)(Answered&, orient::Asked&);
        bool found;
    };
    const std::vector<Case> cases{
        {"the same request", [](Answered&, orient::Asked&) {}, true},
        {"nothing asked before", [](Answered& a, orient::Asked&) { a.tool.asked.reset(); }, false},
        {"nothing kept", [](Answered& a, orient::Asked&) { a.tool.found.clear(); }, false},
        {"a NaN option on both sides",
         [](Answered& a, orient::Asked& r) {
             // NaN is unequal to itself, so two requests that both hold it never match, and such a
             // request is searched anew each time.
             a.tool.asked->options.pull_limit_n = std::numeric_limits<float>::quiet_NaN();
             r.options.pull_limit_n = std::numeric_limits<float>::quiet_NaN();
         },
         false},
        {"another goal", [](Answered&, orient::Asked& r) { r.options.goal = core_plate::orient::OrientGoal::LeastSupport; },
         false},
        {"profiles on one side",
         [](Answered&, orient::Asked& r) {
             // A filled optional differs from an empty one whatever it holds, so default profiles
             // are enough here.
             r.profiles = std::make_pair(printer_profiles::printer::PrinterProfile{},
                                         printer_profiles::material::MaterialProfile{});
         },
         false},
        {"an equal copy of a mesh",
         [](Answered& a, orient::Asked& r) {
             // Meshes are matched as objects, not by content. A copy with equal vertices therefore
             // counts as a new model to search.
             a.scene.objects[0].mesh = std::make_shared<const Mesh>(*a.scene.objects[0].mesh);
             r = a.request();
         },
         false},
        {"a changed own lift",
         [](Answered& a, orient::Asked& r) {
             // A model's own lift enters its task, so changing it alters the request although mesh
             // and rotation stay the same.
             a.scene.objects[1].own.lift_mm = 9.0F;
             r = a.request();
         },
         false},
        {"a raft turned on",
         [](Answered& a, orient::Asked& r) {
             a.tools.raft = printer_profiles::support::Raft{.enabled = true, .thickness_mm = 1.0F};
             r = a.request();
         },
         false},
        {"a model turned by hand",
         [](Answered& a, orient::Asked& r) {
             // One degree about X tilts the model's down direction and takes it out of its kept
             // pose, so the earlier answer no longer describes it.
             a.scene.objects[0].transform = a.scene.objects[0].transform.turned(about({1, 0, 0}, 1.0F));
             r = a.request();
         },
         false},
        {"a model stepped to the pose it stands in",
         [](Answered& a, orient::Asked& r) {
             (void)orient::stand(a.scene.objects[0], true, about({1, 0, 0}, 45.0F), 5.0F, 200.0F, 200.0F);
             // The cursor has to follow the model. The rotation now differs from the one first
             // asked about, but it equals the kept pose at the cursor, so stepping through results
             // does not cause a new search.
             a.tool.found[0].at = 0;
             r = a.request();
         },
         true},
        {"a turn about Z only (same down)",
         [](Answered& a, orient::Asked& r) {
             a.scene.objects[0].transform = a.scene.objects[0].transform.turned(about({0, 0, 1}, 30.0F));
             r = a.request();
         },
         true},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that one case's edits to the scene, the tool or the kept
        // turns cannot reach the next.
        Answered a;
        orient::Asked r = a.request();
        c.change(a, r);
        EXPECT_EQ(a.tool.found_for(r), c.found) << c.what;
    }
    // No tasks on either side: answered.
    OrientTool empty;
    // Empty kept turns are a full answer when there are no tasks, unlike the "nothing kept" case
    // above, where two tasks had no turn.
    empty.asked = orient::Asked{};
    EXPECT_TRUE(empty.found_for(orient::Asked{}));
}

TEST(OrientToolPointAt, PicksTheFlatRegionAndCachesTheAdjacency) {
    const SceneObject a = model(1);
    OrientTool tool;
    tool.point_at(a, 10);
    ASSERT_TRUE(tool.picked);
    // The top of the box is two triangles in one plane, so pointing at either one picks both.
    EXPECT_EQ(tool.picked->faces, (std::vector<std::uint32_t>{10, 11}));
    EXPECT_EQ(tool.picked->normal, (Vec3{0, 0, 1}));
    EXPECT_EQ(tool.picked->id, 1U);
    EXPECT_EQ(tool.picked->mesh, quorvel_app::identity::of(a.mesh));
    ASSERT_TRUE(tool.adjacency);
    EXPECT_EQ(tool.adjacency->mesh, quorvel_app::identity::of(a.mesh));

    // Inside the picked region nothing is rebuilt: marked entries stay as they are.
    tool.picked->normal = Vec3{7, 7, 7};
    const auto cached = tool.adjacency->adjacency;
    // Face 11 already belongs to the pick, so the call returns early. The false normal written
    // above would be overwritten if the region were computed again.
    tool.point_at(a, 11);
    EXPECT_EQ(tool.picked->normal, (Vec3{7, 7, 7}));
    EXPECT_EQ(tool.adjacency->adjacency, cached);

    // Another model sharing the mesh: a new region over the cached adjacency.
    SceneObject b = model(2, a.mesh);
    // The pick belongs to a model as well as a mesh, so a new id means a new region, while the
    // adjacency depends on the mesh alone and is reused.
    tool.point_at(b, 0);
    ASSERT_TRUE(tool.picked);
    EXPECT_EQ(tool.picked->faces, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(tool.picked->normal, (Vec3{0, 0, -1}));
    EXPECT_EQ(tool.adjacency->adjacency, cached);

    // Another mesh: its own adjacency.
    const SceneObject c = model(3, box({0, 0, 0}, {1, 2, 3}));
    tool.point_at(c, 8);
    EXPECT_EQ(tool.picked->normal, (Vec3{1, 0, 0}));
    EXPECT_NE(tool.adjacency->adjacency, cached);
    EXPECT_EQ(tool.adjacency->mesh, quorvel_app::identity::of(c.mesh));

    tool.picking = true;
    // Leaving the picking mode drops the cached adjacency together with the pick.
    tool.stop_picking();
    EXPECT_FALSE(tool.picking || tool.picked || tool.adjacency);
}

TEST(OrientToolPointAt, ADegenerateRegionClearsThePick) {
    Mesh flat;
    // The three points lie on one line, so both triangles have zero area and the region has no
    // normal to stand on.
    flat.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat.triangles = {{0, 1, 2}, {0, 2, 1}};
    const SceneObject line = model(4, std::make_shared<const Mesh>(std::move(flat)));
    OrientTool tool;
    // A valid pick comes first, so that an empty pick afterwards proves it was cleared and not
    // merely never set.
    tool.point_at(model(1), 10);
    ASSERT_TRUE(tool.picked);
    tool.point_at(line, 0);
    EXPECT_FALSE(tool.picked);
    // A face past the mesh picks nothing either.
    tool.point_at(model(1), 10);
    // The box has faces 0 to 11, so index 99 must be turned away before it is used to look up a
    // face.
    tool.point_at(model(1), 99);
    EXPECT_FALSE(tool.picked);
}

// Auto-orient: a new request starts a search; once its result is kept, the same
// request steps instead; an empty plate starts nothing.
TEST(OrientToolAutoOrient, SearchesThenSteps) {
    // Stands in for the real search and ignores its inputs. It answers with two results, the
    // second turned by 90 degrees, so there is exactly one other pose to step to.
    const auto search = [](const core_plate::cut::OrientPart&, const core_plate::orient::OrientOptions&,
                           const core_engine::trial::Setup*) {
        std::vector<core_engine::trial::Proven> two(2);
        two[1].oriented.rotation = about({1, 0, 0}, 90.0F);
        return quorvel_app::job::orient::Found(std::move(two));
    };
    Scene scene;
    scene.objects = {model(1)};
    const quorvel_app::supports::SupportTool supports;
    OrientTool tool;
    tool.picking = true;
    // Left over from no request, since `asked` is still empty. It must not be taken as an answer,
    // and starting the search has to clear it and end face picking.
    tool.found = {kept(scene.objects[0], {Pose{}})};
    EXPECT_FALSE(tool.auto_orient(scene, supports, nullptr, nullptr, 200, 200, std::nullopt, search));
    EXPECT_TRUE(tool.found.empty());
    EXPECT_FALSE(tool.picking);
    ASSERT_TRUE(tool.asked);
    ASSERT_TRUE(tool.job);
    // The search answers through a channel, so the test waits for it; the deadline turns a search
    // that never answers into a failure instead of a hang.
    auto outcome = tool.job->receiver.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ASSERT_TRUE(outcome);
    // The outer check says that a message came, this one that the message holds turns and not an
    // error text.
    ASSERT_TRUE(*outcome);
    // The slot is emptied by hand as no frame loop runs here. The later check for no job then
    // shows that stepping did not start one.
    tool.job.reset();
    // As the frame loop applies it: the first pose stood, the turns kept at 0.
    for (auto& turn : **outcome) tool.found.push_back(orient::Found{.turn = std::move(turn), .at = 0});
    (void)orient::stand(scene.objects[0], false, tool.found[0].turn.poses[0].rotation, 5.0F, 200, 200);

    const auto stepped = tool.auto_orient(scene, supports, nullptr, nullptr, 200, 200, std::nullopt, search);
    ASSERT_TRUE(stepped);
    EXPECT_EQ(stepped->text(), "Pose 2 of 2");
    EXPECT_FALSE(tool.job);
    EXPECT_EQ(scene.objects[0].transform.rotation, about({1, 0, 0}, 90.0F));

    // A hidden model gives no task, so the request is empty and the call reports a failure instead
    // of starting a job.
    scene.objects[0].visible = false;
    EXPECT_EQ(tool.auto_orient(scene, supports, nullptr, nullptr, 200, 200, std::nullopt, search),
              Status(Status::Failed{std::string(orient::NOTHING_TO_ORIENT)}));
}

}  // namespace
