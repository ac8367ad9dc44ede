// The Place block: the lift, "On the plate", "Centre" and "Scale to fit" on boxes whose
// answers are worked out by hand, and the orientation controls in headless frames with
// a stand-in search (started, stepped, greyed while it runs, the face button).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "core_geometry/transform.hpp"
#include "core_plate/turn.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/orient.hpp"
#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/inspector/position.hpp"

namespace {

namespace position = quorvel_app::panels::inspector::position;
namespace scene = quorvel_app::scene;
namespace orient = quorvel_app::orient;
using core_geometry::math::Vec3;
using core_geometry::transform::Transform;
using quorvel_app::status::Status;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
namespace keys = quorvel_app::testing::keys;

// Positions pass through float transforms and bounds, so they are compared to a thousandth of a
// millimetre.
constexpr float TOL = 1e-3F;

using quorvel_app::testing::add_box;

scene::ObjectId add_empty(scene::Scene& s) {
    // The mesh has no vertices and so no bounds to measure. The uneven translation lets a test see
    // that the model was not moved.
    return s.insert(scene::Imported::make("none", std::make_shared<const core_geometry::mesh::Mesh>(),
                                          Transform{.translation = {1, 2, 3}}, {}));
}

// ---- The operations.

TEST(InspectorPlace, OnThePlateAndCentre) {
    scene::Scene s;
    // The height of 6 is made up of the raft lift of 2 and the own lift of 4 set below.
    scene::SceneObject& m = *s.find(add_box(s, {0, 0, 0}, {10, 20, 4}, Transform{.translation = {3, 4, 6}}));
    m.set_raft_lift_mm(2);
    m.own.lift_mm = 4;
    // The box measures 10 by 20, so centring gives x = (150 - 10) / 2 = 70 and y = (80 - 20) / 2 =
    // 30. Neither lift changes the height of 6.
    ASSERT_TRUE(position::centre_on_plate(m, {150, 80, 165}));
    EXPECT_EQ(m.transform.translation, (Vec3{70, 30, 6})) << "centred, height kept";
    position::on_the_plate(m);
    EXPECT_EQ(m.transform.translation, (Vec3{70, 30, 0}));
    EXPECT_EQ(m.raft_lift_mm(), 0);
    EXPECT_FALSE(m.own.lift_mm);

    // An empty mesh: only the own lift goes.
    scene::SceneObject& e = *s.find(add_empty(s));
    e.own.lift_mm = 5;
    e.set_raft_lift_mm(2);
    position::on_the_plate(e);
    EXPECT_FALSE(e.own.lift_mm);
    EXPECT_EQ(e.raft_lift_mm(), 2);
    EXPECT_EQ(e.transform.translation, (Vec3{1, 2, 3}));
    EXPECT_FALSE(position::centre_on_plate(e, {150, 80, 165}));
    EXPECT_FALSE(position::scale_to_fit(e, {150, 80, 165}));
    EXPECT_FALSE(position::lift_of(e));
}

TEST(InspectorPlace, ScaleToFitGrowsToTheTightestAxis) {
    struct Case {
        const char* name;
        Vec3 scale;
        std::array<float, 3> volume;
        Vec3 expected;  // the scale afterwards
    };
    // The cube has room for factors of 15, 8 and 16.5, and the smallest, 8, is used for all axes;
    // a mirrored axis keeps its sign. In the last case the factor is 0.01 / 10 = 0.001, which
    // would bring z down to 0.0000001, so the floor of 0.001 takes hold there.
    const std::vector<Case> cases{
        {"a 10 mm cube in 150 × 80 × 165", {1, 1, 1}, {150, 80, 165}, {8, 8, 8}},
        {"mirrored in Y", {1, -1, 1}, {150, 80, 165}, {8, -8, 8}},
        {"a flat model is floored at 0.001", {1, 1, 0.0001F}, {0.01F, 0.01F, 0.01F}, {0.001F, 0.001F, 0.001F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene::Scene s;
        scene::SceneObject& m =
            *s.find(add_box(s, {0, 0, 0}, {10, 10, 10}, Transform{.translation = {20, 20, 5}, .scale = c.scale}));
        m.set_raft_lift_mm(1);
        m.own.lift_mm = 3;
        ASSERT_TRUE(position::scale_to_fit(m, c.volume));
        EXPECT_NEAR(m.transform.scale.x, c.expected.x, 1e-6F);
        EXPECT_NEAR(m.transform.scale.y, c.expected.y, 1e-6F);
        EXPECT_NEAR(m.transform.scale.z, c.expected.z, 1e-6F);
        // Scaling also centres the model and sets its lowest point on the plate. The two stored
        // lifts are not reset, unlike with on_the_plate.
        const auto b = *m.world_bounds();
        EXPECT_NEAR((b.min.x + b.max.x) / 2, c.volume[0] / 2, TOL);
        EXPECT_NEAR((b.min.y + b.max.y) / 2, c.volume[1] / 2, TOL);
        EXPECT_NEAR(b.min.z, 0, TOL);
        EXPECT_EQ(m.raft_lift_mm(), 1);
        EXPECT_EQ(m.own.lift_mm, 3.0F);
    }
}

TEST(InspectorPlace, LiftAboveTheSupportRaise) {
    scene::Scene s;
    // The lowest point is at 2 and the raft lift accounts for all of it, so the user's lift is 2 -
    // 2 = 0.
    scene::SceneObject& m = *s.find(add_box(s, {0, 0, 0}, {10, 10, 10}, Transform{.translation = {20, 20, 2}}));
    m.set_raft_lift_mm(2);
    EXPECT_EQ(position::lift_of(m), 0.0F);
}

// ---- In frames.

class PlaceBody : public ::testing::Test {
protected:
    PlaceBody() : h(Headless::Options{.width = 360, .height = 1700}) {}

    // The Select body, or the Place block's content alone with the stand-in search.
    void run(int n = 1) {
        for (int i = 0; i < n; ++i) {
            h.frame([this] {
                auto w = app.window();
                if (with_search) {
                    position::place(w, app.doc.scene.selection.back(), search);
                } else {
                    quorvel_app::panels::inspector::select_body(w);
                }
            });
        }
    }
    scene::SceneObject& model(scene::ObjectId id) { return *app.doc.scene.find(id); }
    void type_into(const std::string& name, const std::string& text) {
        // The pause separates this double click from earlier clicks. The double click opens the
        // value for typing, and Backspace clears the old number before the new one goes in.
        h.advance(0.4);
        ASSERT_TRUE(h.click(Role::ValueField, name)) << name;
        ASSERT_TRUE(h.click(Role::ValueField, name)) << name;
        run();
        h.key(keys::BACKSPACE);
        run(2);
        h.type(text);
        run(2);
        h.key(keys::ENTER);
        run(3);
    }
    // Waits for the running search and applies it as the frame loop does.
    void finish_search() {
        auto& tool = app.tools.orient;
        ASSERT_TRUE(tool.job);
        // The wait has a limit, so a search that never answers fails the test and does not hang
        // it.
        auto outcome = tool.job->receiver.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
        ASSERT_TRUE(outcome && *outcome);
        // The job is taken away before the result is stored, since the controls stay greyed for as
        // long as one is present.
        tool.job.reset();
        tool.found.clear();
        // Each entry starts at pose 0, and that pose is applied to the first model below. The next
        // press of the button can then step on to pose 1.
        for (auto& turn : **outcome) tool.found.push_back(orient::Found{.turn = std::move(turn), .at = 0});
        const auto& first = tool.found.front();
        (void)orient::stand(model(first.turn.id), first.turn.poses[0].on_plate, first.turn.poses[0].rotation,
                            first.turn.lift_mm, 150, 80);
    }
    const quorvel_app::ui::access::Node* node(Role role, std::string_view label) { return h.find(role, label); }

    // Declared before `h`, so it outlives the harness whose frames draw from it.
    AppState app;
    Headless h;
    bool with_search = false;
    int searches = 0;
    // Two candidates: as it stands, and turned a quarter about X.
    quorvel_app::job::orient::Search search = [this](const auto&, const auto&, const auto*) {
        // The count tells a new search from a step through poses already found. Tests read it once
        // finish_search has received the result.
        ++searches;
        std::vector<core_engine::trial::Proven> two(2);
        two[1].oriented.rotation = core_plate::turn::about({1, 0, 0}, std::numbers::pi_v<float> / 2);
        return quorvel_app::job::orient::Found(std::move(two));
    };
};

TEST_F(PlaceBody, LiftRowMovesTheModelAndKeepsTheOwnLift) {
    const auto id = add_box(app.doc.scene, {0, 0, 0}, {10, 10, 10}, Transform{.translation = {20, 20, 3}});
    run(2);
    ASSERT_NE(node(Role::ValueField, "Lift off the plate"), nullptr);
    type_into("Lift off the plate", "10");
    EXPECT_NEAR(model(id).transform.translation.z, 10, TOL);
    EXPECT_EQ(model(id).own.lift_mm, 10.0F);
    // A lift of zero is stored as no own lift at all, not as the value 0.
    type_into("Lift off the plate", "0");
    EXPECT_NEAR(model(id).world_bounds()->min.z, 0, TOL);
    EXPECT_FALSE(model(id).own.lift_mm);
    // Above the range: held at 100.
    type_into("Lift off the plate", "250");
    EXPECT_EQ(model(id).own.lift_mm, 100.0F);

    // The three buttons, on the model picked last.
    ASSERT_TRUE(h.click(Role::Button, "On the plate"));
    run();
    EXPECT_FALSE(model(id).own.lift_mm);
    EXPECT_NEAR(model(id).world_bounds()->min.z, 0, TOL);
    ASSERT_TRUE(h.click(Role::Button, "Scale to fit"));
    run();
    // The narrowest side of the 150 by 80 plate allows 80 / 10 = 8, and the centre lies at 75 and
    // 40.
    EXPECT_NEAR(model(id).transform.scale.x, 8, 1e-5F);
    const auto b = *model(id).world_bounds();
    EXPECT_NEAR((b.min.x + b.max.x) / 2, 75, TOL);
    EXPECT_NEAR((b.min.y + b.max.y) / 2, 40, TOL);

    // An empty mesh draws no lift row.
    add_empty(app.doc.scene);
    run(2);
    EXPECT_EQ(node(Role::ValueField, "Lift off the plate"), nullptr);
}

TEST_F(PlaceBody, AutoOrientWithTheModelHiddenReportsAndStartsNothing) {
    const auto id = add_box(app.doc.scene, {0, 0, 0}, {10, 10, 10});
    model(id).visible = false;
    // Picking is switched on first because a search that does start switches it off. Here none
    // starts, so it must still be on.
    app.tools.orient.picking = true;
    run(2);
    ASSERT_TRUE(h.click(Role::Button, std::string(position::AUTO_ORIENT)));
    run();
    EXPECT_EQ(app.machine.status, Status(Status::Failed{std::string(orient::NOTHING_TO_ORIENT)}));
    EXPECT_FALSE(app.tools.orient.job);
    EXPECT_TRUE(app.tools.orient.picking) << "picking is left as it was";
}

TEST_F(PlaceBody, AutoOrientSearchesOnceThenStepsUntilTheGoalChanges) {
    add_box(app.doc.scene, {0, 0, 0}, {10, 20, 30}, Transform{.translation = {40, 20, 0}});
    with_search = true;
    run(2);
    EXPECT_NE(node(Role::Button, std::string(position::LAY_ON_FACE)), nullptr);
    ASSERT_TRUE(h.click(Role::Button, std::string(position::LAY_ON_FACE)));
    run();
    EXPECT_TRUE(app.tools.orient.picking);
    EXPECT_NE(node(Role::Button, std::string(position::CLICK_A_FACE)), nullptr);

    ASSERT_TRUE(h.click(Role::Button, std::string(position::AUTO_ORIENT)));
    EXPECT_TRUE(app.tools.orient.job);
    EXPECT_FALSE(app.tools.orient.picking) << "a search stops face picking";
    finish_search();
    EXPECT_EQ(searches, 1);

    run(2);
    // Model and goal are unchanged, so the stored answer still holds. The press moves from pose 0
    // to the second of the two candidates without another search.
    ASSERT_TRUE(h.click(Role::Button, std::string(position::AUTO_ORIENT)));
    EXPECT_FALSE(app.tools.orient.job) << "the same question steps instead";
    EXPECT_EQ(app.machine.status.text(), "Pose 2 of 2");

    // Another goal, chosen from the picker's menu, asks a new question.
    ASSERT_TRUE(h.click(Role::ComboBox, "Auto"));
    run();
    ASSERT_TRUE(h.click(Role::SelectableLabel, "Shortest print"));
    run();
    EXPECT_EQ(app.tools.orient.options.goal, core_plate::policy::OrientGoal::FewestLayers);
    // The stored poses answered the old goal, so this press has to start a job, which brings the
    // number of searches to 2.
    ASSERT_TRUE(h.click(Role::Button, std::string(position::AUTO_ORIENT)));
    ASSERT_TRUE(app.tools.orient.job);
    finish_search();
    EXPECT_EQ(searches, 2);
}

TEST_F(PlaceBody, GreyedWhileASearchRuns) {
    add_box(app.doc.scene, {0, 0, 0}, {10, 10, 10});
    with_search = true;
    // A search held until the test lets it go.
    auto gate = std::make_shared<std::promise<void>>();
    // A shared future can be copied along with the lambda that captures it, which a plain future
    // cannot.
    std::shared_future<void> opened = gate->get_future().share();
    search = [opened](const auto&, const auto&, const auto*) {
        (void)opened.wait_for(std::chrono::seconds(60));
        return quorvel_app::job::orient::Found(std::vector<core_engine::trial::Proven>(1));
    };
    run(2);
    ASSERT_TRUE(h.click(Role::Button, std::string(position::AUTO_ORIENT)));
    ASSERT_TRUE(app.tools.orient.job);
    run(2);
    EXPECT_FALSE(node(Role::Button, std::string(position::AUTO_ORIENT))->enabled);
    EXPECT_FALSE(node(Role::ComboBox, "Auto")->enabled);
    EXPECT_FALSE(node(Role::Button, std::string(position::LAY_ON_FACE))->enabled);
    // The greyed button is still found and pressed, so the click succeeds. That picking stays off
    // shows that the press had no effect.
    ASSERT_TRUE(h.click(Role::Button, std::string(position::LAY_ON_FACE)));
    run();
    EXPECT_FALSE(app.tools.orient.picking);
    // The gate has to open before finish_search waits for the result, or both sides would sit out
    // their 60 seconds.
    gate->set_value();
    finish_search();
}

}  // namespace
