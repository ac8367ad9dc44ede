// Which numbers the Hollow and Drain tools edit: the candidate, the scope, the count
// and its hint, switching scope, editing in scope and undoing a switch; on real scenes
// and in headless frames of the tools' "Settings" block.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/panels/inspector.hpp"
#include "quorvel_app/panels/inspector/scope.hpp"
#include "quorvel_app/undo.hpp"

namespace {

namespace scope = quorvel_app::panels::inspector::scope;
namespace scene = quorvel_app::scene;
namespace testing_ = quorvel_app::testing;
using printer_profiles::settings::DrainState;
using printer_profiles::settings::HollowState;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
using quorvel_app::workspace::Tool;

// Models 0 .. n-1, 10 mm cubes on plate 0.
void add_cubes(AppState& s, int n) {
    for (int i = 0; i < n; ++i) {
        const float x = 20.0F * static_cast<float>(i);
        s.doc.scene.objects.push_back(testing_::model_of(
            static_cast<scene::ObjectId>(i),
            std::make_shared<const core_geometry::mesh::Mesh>(testing_::box_mesh({x, 0, 0}, {x + 10, 10, 10}))));
    }
    s.doc.scene.next_id = static_cast<scene::ObjectId>(n);
}

HollowState thick(float mm) {
    HollowState h = quorvel_app::hollow::fresh_options();
    h.thickness_mm = mm;
    return h;
}

// What the hint says for each selection and count, in its order of cases.
TEST(InspectorScope, TheHintFollowsTheSelectionAndTheCount) {
    struct Case {
        bool candidate;
        bool model;
        std::size_t count;
        std::optional<std::string> hint;
    };
    const std::vector<Case> cases{
        {false, false, 0, "Pick one model to give it numbers of its own."},
        {true, true, 1, "These numbers are this model's alone."},
        {true, false, 0, std::nullopt},
        {true, false, 1, "1 model keeps numbers of its own."},
        {false, false, 3, "3 models keep numbers of their own."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scope::hint_text(c.candidate, c.model, c.count), c.hint) << c.candidate << c.model << c.count;
    }
}

TEST(InspectorScope, TheCandidateIsTheOneSelectedIdAndTheCountCoversTheShownPlateOnly) {
    AppState s;
    add_cubes(s, 5);
    scene::Scene& sc = s.doc.scene;
    const auto& hollow = scope::hollow_access();
    const auto& drain = scope::drain_access();

    EXPECT_EQ(scope::candidate(sc), std::nullopt);
    sc.selection = {0, 1};
    EXPECT_EQ(scope::candidate(sc), std::nullopt);
    sc.selection = {2};
    EXPECT_EQ(scope::candidate(sc), std::optional<scene::ObjectId>(2));

    // Three own hollow numbers on the shown plate, one of them hidden; one more on
    // another plate; one own drain set.
    sc.objects[0].own.hollow = thick(1);
    sc.objects[1].own.hollow = thick(1);
    sc.objects[1].visible = false;
    sc.objects[2].own.hollow = thick(1);
    sc.objects[3].own.hollow = thick(1);
    sc.objects[3].plate = 1;
    sc.objects[4].own.drain = DrainState{.diameter_mm = 2, .depth_mm = 2, .taper = 1};
    EXPECT_EQ(scope::own_count(sc, hollow), 3U);
    EXPECT_EQ(scope::own_count(sc, drain), 1U);

    // The selected model keeps own hollow numbers but no drain ones.
    EXPECT_TRUE(scope::model_scope(sc, hollow));
    EXPECT_FALSE(scope::model_scope(sc, drain));
    // A selected id that names no model is Plate scope.
    sc.selection = {99};
    EXPECT_FALSE(scope::model_scope(sc, hollow));
}

TEST(InspectorScope, SwitchingToModelCopiesThePlateNumbersAndBackToPlateForgetsThem) {
    AppState s;
    add_cubes(s, 2);
    scene::Scene& sc = s.doc.scene;
    const auto& access = scope::hollow_access();
    sc.selection = {1};
    s.tools.hollow.options = thick(3);

    scope::change(sc, s.tools, access, true);
    ASSERT_TRUE(sc.objects[1].own.hollow.has_value());
    EXPECT_EQ(*sc.objects[1].own.hollow, thick(3));
    EXPECT_FALSE(sc.objects[0].own.hollow.has_value());

    // An edit in Model scope reaches the model only; the plate's numbers keep their bits.
    const HollowState plate_before = s.tools.hollow.options;
    scope::edit_in_scope(std::optional<scene::ObjectId>(1), sc, s.tools, access,
                         [](quorvel_app::state::Tools& t) { t.hollow.options.thickness_mm = 5; });
    EXPECT_EQ(sc.objects[1].own.hollow->thickness_mm, 5.0F);
    EXPECT_EQ(s.tools.hollow.options, plate_before);

    // Back to Plate: gone for good; Model again starts from the plate's numbers now.
    scope::change(sc, s.tools, access, false);
    EXPECT_FALSE(sc.objects[1].own.hollow.has_value());
    s.tools.hollow.options = thick(4);
    scope::change(sc, s.tools, access, true);
    EXPECT_EQ(sc.objects[1].own.hollow->thickness_mm, 4.0F);

    // A selection that names no model stores nothing; an edit then reaches the plate.
    sc.selection = {42};
    scope::change(sc, s.tools, access, true);
    scope::edit_in_scope(std::optional<scene::ObjectId>(42), sc, s.tools, access,
                         [](quorvel_app::state::Tools& t) { t.hollow.options.thickness_mm = 6; });
    EXPECT_EQ(s.tools.hollow.options.thickness_mm, 6.0F);
}

TEST(InspectorScope, AnEditThatRemovesTheModelDropsItsNumbersAndRestoresThePlate) {
    AppState s;
    add_cubes(s, 1);
    scene::Scene& sc = s.doc.scene;
    sc.objects[0].own.drain = DrainState{.diameter_mm = 2, .depth_mm = 2, .taper = 1};
    s.tools.drain = DrainState{.diameter_mm = 3, .depth_mm = 3, .taper = 1};
    const int seen = scope::edit_in_scope(std::optional<scene::ObjectId>(0), sc, s.tools, scope::drain_access(),
                                          [&](quorvel_app::state::Tools& t) {
                                              const int got = static_cast<int>(t.drain.diameter_mm);
                                              t.drain.diameter_mm = 9;
                                              sc.objects.clear();
                                              return got;
                                          });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(s.tools.drain.diameter_mm, 3.0F);
}

// ---- Headless frames of the "Settings" block.

struct Bench {
    AppState s;
    Headless h;
    void draw(Tool tool) {
        s.tool = tool;
        h.frame([this, tool] {
            auto w = s.window();
            quorvel_app::panels::inspector::body(w, tool);
        });
    }
};

TEST(InspectorScopeFrames, TheSwitchIsDisabledWithoutOneModelAndHintsHowToStart) {
    Bench b;
    add_cubes(b.s, 2);
    b.draw(Tool::Hollow);
    const auto* plate = b.h.find(Role::RadioButton, "Plate");
    const auto* model = b.h.find(Role::RadioButton, "Model");
    ASSERT_NE(plate, nullptr);
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->enabled);
    EXPECT_TRUE(b.h.find(Role::Label, "Pick one model to give it numbers of its own.") != nullptr);
    ASSERT_TRUE(b.h.click(Role::RadioButton, "Model"));
    b.h.frames(2);
    EXPECT_FALSE(b.s.doc.scene.objects[0].own.hollow.has_value());
    EXPECT_FALSE(b.s.doc.scene.objects[1].own.hollow.has_value());
}

TEST(InspectorScopeFrames, ModelScopeGivesTheSelectedModelItsOwnNumbersAndTheSectionsEditThem) {
    Bench b;
    add_cubes(b.s, 2);
    b.s.doc.scene.selection = {1};
    b.draw(Tool::Hollow);
    EXPECT_TRUE(b.h.find(Role::RadioButton, "Model")->enabled);
    EXPECT_EQ(b.h.find(Role::Label, "Pick one model to give it numbers of its own."), nullptr);

    ASSERT_TRUE(b.h.click(Role::RadioButton, "Model"));
    b.h.frames(2);
    ASSERT_TRUE(b.s.doc.scene.objects[1].own.hollow.has_value());
    EXPECT_TRUE(b.h.find(Role::Label, "These numbers are this model's alone.") != nullptr);

    // The Drain tool counts its own kind: nothing of its own yet, so Plate.
    b.draw(Tool::Drain);
    EXPECT_FALSE(b.s.doc.scene.objects[1].own.drain.has_value());
    EXPECT_EQ(b.h.find(Role::Label, "These numbers are this model's alone."), nullptr);

    // Back on Hollow, "Plate" forgets the model's numbers.
    b.draw(Tool::Hollow);
    ASSERT_TRUE(b.h.click(Role::RadioButton, "Plate"));
    b.h.frames(2);
    EXPECT_FALSE(b.s.doc.scene.objects[1].own.hollow.has_value());
}

TEST(InspectorScope, UndoingASwitchTakesTheOwnNumbersAwayAndUndoingTheWayBackBringsThemBack) {
    AppState s;
    add_cubes(s, 1);
    scene::Scene& sc = s.doc.scene;
    sc.selection = {0};
    s.tools.hollow.options = thick(3);
    quorvel_app::undo::History history;
    history.record_frame(sc, s.tools, s.machine.slicing);

    scope::change(sc, s.tools, scope::hollow_access(), true);
    history.record_frame(sc, s.tools, s.machine.slicing);
    ASSERT_TRUE(sc.objects[0].own.hollow.has_value());
    scope::change(sc, s.tools, scope::hollow_access(), false);
    history.record_frame(sc, s.tools, s.machine.slicing);
    ASSERT_FALSE(sc.objects[0].own.hollow.has_value());

    history.undo(sc, s.tools, s.machine.slicing);
    ASSERT_TRUE(sc.objects[0].own.hollow.has_value());
    EXPECT_EQ(*sc.objects[0].own.hollow, thick(3));
    history.undo(sc, s.tools, s.machine.slicing);
    EXPECT_FALSE(sc.objects[0].own.hollow.has_value());
}

}  // namespace
