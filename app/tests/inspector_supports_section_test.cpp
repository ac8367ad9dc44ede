// The Supports tool's section: the picked supports and what the three pick buttons do
// to a model's grown supports, the removals of "Already done" over the plate's
// targets, the running job's line; in headless frames the "Where", "Picked" and
// "Already done" blocks and the running view with its Cancel.

#include "quorvel_app/panels/inspector/supports.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "app_state.hpp"
#include "core_supports/model.hpp"
#include "core_supports/pick.hpp"
#include "core_supports/tree.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "printer_profiles/catalogue.hpp"
#include "stage_picks.hpp"

namespace {

namespace section = quorvel_app::panels::inspector::supports;
namespace model = core_supports::model;
namespace scene = quorvel_app::scene;
using core_geometry::math::Vec3;
using core_supports::pick::Part;
using core_supports::tree::SupportTree;
using printer_profiles::support::SupportProfile;
using quorvel_app::supports::PickedPart;
using quorvel_app::supports::SupportGroup;
using quorvel_app::supports::SupportTool;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::testing::keys::BACKSPACE;
using quorvel_app::testing::keys::ENTER;
using quorvel_app::ui::access::Role;

// A grown support standing at x = `mark` (which tells the supports apart): a root and
// `tips` tips above it, each carrying a contact point.
SupportTree support_at(float mark, std::size_t tips = 1, std::uint16_t group = 0) {
    SupportTree t;
    t.nodes.push_back({.position = {mark, 0, 0}, .radius_mm = 0.5F, .parent = std::nullopt, .point = std::nullopt});
    for (std::size_t i = 0; i < tips; ++i) {
        t.nodes.push_back({.position = {mark, static_cast<float>(i), 5},
                           .radius_mm = 0.2F,
                           .parent = 0U,
                           .point = static_cast<std::uint32_t>(i)});
    }
    t.group = group;
    return t;
}

// The marks of a model's grown supports, in list order.
std::vector<float> marks(const scene::SceneObject& o) {
    std::vector<float> out;
    for (const SupportTree& t : o.supports.frozen) out.push_back(t.nodes.front().position.x);
    return out;
}

// A box model on the shown plate with grown supports at these marks; not selected.
scene::ObjectId add_with_supports(scene::Scene& s, const std::vector<float>& at, std::uint16_t group = 0) {
    const scene::ObjectId id = quorvel_app::testing::add_box(s, {0, 0, 0}, {10, 10, 10});
    s.selection.clear();
    for (const float m : at) s.find(id)->supports.frozen.push_back(support_at(m, 1, group));
    return id;
}

// Marks the model's build as present (its contents do not matter here).
void give_build(scene::SceneObject& o) { o.supports.built = std::make_shared<const model::Built>(); }

// ---- The pick list and its buttons.

TEST(SupportsSectionPicks, PickedSupportsAreDistinctAndAscending) {
    const std::vector<PickedPart> picked{
        {Part::node_at(1), 2, 5}, {Part::strut_at(1), 1, 3}, {Part::trunk(), 2, 5}, {Part::node_at(2), 1, 3},
        {Part::foot(), 1, 0}};
    const std::vector<section::PickedSupport> want{{1, 0}, {1, 3}, {2, 5}};
    EXPECT_EQ(section::picked_supports(picked), want);
    EXPECT_TRUE(section::picked_supports({}).empty());
}

TEST(SupportsSectionPicks, RemovingFromTheTopKeepsTheOtherSupports) {
    scene::Scene s;
    SupportTool tool;
    const auto a = add_with_supports(s, {0, 1, 2, 3, 4, 5, 6});
    const auto b = add_with_supports(s, {0, 1, 2});
    s.find(a)->supports.frozen[1] = support_at(1, 2);
    // The trunks of supports 2 and 5, a strut of support 1's second tip, and a model
    // that is gone.
    tool.picked = {{Part::trunk(), a, 2}, {Part::strut_at(2), a, 1}, {Part::trunk(), a, 5}, {Part::foot(), 99, 0}};
    section::remove_picked(s, tool);
    const scene::SceneObject& o = *s.find(a);
    EXPECT_EQ(marks(o), (std::vector<float>{0, 1, 3, 4, 6}));
    ASSERT_EQ(o.supports.frozen.size(), 5U);
    EXPECT_EQ(section::of_model(o).placed, 5U) << "the strut took one of support 1's two tips";
    EXPECT_EQ(marks(*s.find(b)), (std::vector<float>{0, 1, 2}));
    EXPECT_TRUE(tool.picked.empty());
}

TEST(SupportsSectionPicks, GrowingAgainTurnsThePickedSupportsIntoContactPoints) {
    scene::Scene s;
    SupportTool tool;
    const auto a = add_with_supports(s, {0, 1, 2});
    s.find(a)->supports.frozen[2] = support_at(2, 2, 1);
    give_build(*s.find(a));
    tool.picked = {{Part::node_at(1), a, 2}, {Part::node_at(1), a, 0}, {Part::node_at(2), a, 2}, {Part::trunk(), a, 7}};
    section::grow_again(s, tool);
    const scene::SceneObject& o = *s.find(a);
    EXPECT_EQ(marks(o), (std::vector<float>{1}));
    // Support 2 first (its two tips in group 1), then support 0.
    ASSERT_EQ(o.supports.points.size(), 3U);
    EXPECT_EQ(o.supports.points[0].contact.x, 2.0F);
    EXPECT_EQ(o.supports.points[0].group, 1);
    EXPECT_EQ(o.supports.points[2].contact.x, 0.0F);
    EXPECT_FALSE(o.supports.built);
    EXPECT_EQ(section::of_model(o).placed, 4U) << "what was placed stays placed";
    EXPECT_TRUE(tool.picked.empty());
}

TEST(SupportsSectionPicks, MovingToTheGroupInHandKeepsThePick) {
    scene::Scene s;
    SupportTool tool;
    tool.groups.push_back(SupportGroup{.name = "Fine", .profile = SupportProfile::medium(), .hidden = false});
    tool.active = 1;
    const auto a = add_with_supports(s, {0, 1});
    const auto b = add_with_supports(s, {0});
    give_build(*s.find(a));
    give_build(*s.find(b));

    // A support index the model no longer has: only the build goes.
    tool.picked = {{Part::node_at(1), b, 4}};
    const auto before = s.find(b)->supports.frozen;
    section::move_to_group(s, tool);
    EXPECT_FALSE(s.find(b)->supports.built);
    EXPECT_EQ(s.find(b)->supports.frozen, before);
    EXPECT_EQ(tool.picked.size(), 1U);
    EXPECT_TRUE(s.find(a)->supports.built) << "a model nobody picked keeps its build";

    tool.picked = {{Part::node_at(1), a, 1}, {Part::trunk(), a, 1}, {Part::foot(), 42, 0}};
    section::move_to_group(s, tool);
    EXPECT_EQ(s.find(a)->supports.frozen[0].group, 0);
    EXPECT_EQ(s.find(a)->supports.frozen[1].group, 1);
    EXPECT_EQ(tool.picked.size(), 3U);
    EXPECT_EQ(section::group_count(s, 1, false), 1U);
}

// ---- "Already done" over the plate's targets.

TEST(SupportsSectionDone, RemovalsCoverThePlatesTargetsOnly) {
    scene::Scene s;
    SupportTool tool;
    tool.groups.push_back(SupportGroup{.name = "Fine", .profile = SupportProfile::medium(), .hidden = false});
    const auto shown = add_with_supports(s, {0, 1});
    const auto picked = add_with_supports(s, {0});
    const auto hidden = add_with_supports(s, {0});
    const auto elsewhere = add_with_supports(s, {0});
    s.find(hidden)->visible = false;
    s.plates.push_back("Plate 2");
    s.find(elsewhere)->plate = 1;
    for (const auto id : {shown, picked, hidden, elsewhere}) {
        s.find(id)->supports.frozen.push_back(support_at(9, 2, 1));
        s.find(id)->supports.points.push_back({.contact = {1, 1, 1}, .group = 1});
    }
    // Group 1 per model: a support of two tips and a contact point.
    EXPECT_EQ(section::group_count(s, 1, false), 12U);
    EXPECT_EQ(section::group_count(s, 1, true), 6U);
    // Every group at once agrees; a group past the asked count is left out.
    EXPECT_EQ(section::group_counts(s, 2, false), (std::vector<std::size_t>{5, 12}));
    EXPECT_EQ(section::group_counts(s, 2, true), (std::vector<std::size_t>{3, 6}));
    EXPECT_EQ(section::group_counts(s, 1, false), (std::vector<std::size_t>{5}));

    tool.active = 1;
    s.selection = {picked};
    EXPECT_EQ(section::standing(s).placed, 4U);
    tool.picked = {{Part::trunk(), picked, 0}};
    section::remove_only(s, tool);
    EXPECT_EQ(section::of_model(*s.find(picked)).placed, 1U);
    EXPECT_EQ(section::of_model(*s.find(shown)).placed, 5U);
    EXPECT_TRUE(tool.picked.empty());

    s.selection.clear();
    section::remove_all(s, tool);
    EXPECT_EQ(section::of_model(*s.find(shown)).placed, 0U);
    EXPECT_EQ(section::of_model(*s.find(picked)).placed, 0U);
    EXPECT_EQ(section::of_model(*s.find(hidden)).placed, 4U);
    EXPECT_EQ(section::of_model(*s.find(elsewhere)).placed, 4U);
}

TEST(SupportsSectionRunning, TheLineFollowsTheFlagAndTheFraction) {
    struct Case {
        bool cancelling;
        std::optional<float> fraction;
        const char* text;
    };
    const Case cases[] = {
        {false, std::nullopt, "Cutting the plate..."},
        {false, 0.456F, "Placing supports, 46 %"},
        {false, 0.004F, "Placing supports, 0 %"},
        {false, 1.0F, "Placing supports, 100 %"},
        {true, 0.456F, "Cancelling"},
        {true, std::nullopt, "Cancelling"},
    };
    for (const Case& c : cases) EXPECT_EQ(section::running_text(c.cancelling, c.fraction), c.text);
}

// ---- Frames.

class SupportsSectionFrames : public ::testing::Test {
protected:
    SupportsSectionFrames() : h(Headless::Options{.width = 360, .height = 1400}) {}
    ~SupportsSectionFrames() override { finish(); }

    void run(int n = 2) {
        for (int i = 0; i < n; ++i) h.frame([this] {
                auto w = app.window();
                section::ui(w);
            });
    }
    void foot(int n = 2) {
        for (int i = 0; i < n; ++i) h.frame([this] {
                ImGui::BeginChild("##foot", ImVec2(300, 200));
                auto w = app.window();
                section::running(w);
                ImGui::EndChild();
            });
    }
    // The value after the nth label `label` (readings record the label, then the value).
    std::optional<std::string> reading(const std::string& label, std::size_t nth = 0) const {
        const auto& nodes = h.tree().nodes();
        std::size_t seen = 0;
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
            if (nodes[i].role != Role::Label || nodes[i].label != label) continue;
            if (seen++ == nth) return nodes[i + 1].label;
        }
        return std::nullopt;
    }
    const quorvel_app::ui::access::Node* button(const std::string& label) const {
        return h.find(Role::Button, label);
    }
    bool shows(const std::string& text) const { return h.find(Role::Label, text) != nullptr; }
    // Polls a started job until it answers (at most a minute), so no job thread
    // outlives the state it was started for.
    void finish() {
        auto& job = app.tools.supports.job;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (job && !job->poll() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        job.reset();
    }
    scene::Scene& scene() { return app.doc.scene; }

    AppState app;
    Headless h;
};

constexpr const char* NO_ROOM = "2 of 2 supports have no room to stand and are not printed";
constexpr const char* PICK_HINT =
    "Click a tip, a strut, a joint, the trunk or the foot to pick it. Drag to carry it, shift adds, alt removes.";

TEST_F(SupportsSectionFrames, AnEmptyPlateReadsNothingAndOffersNothing) {
    run();
    for (const char* block : {"Where", "Picked", "Already done"}) {
        EXPECT_NE(h.find(Role::CollapsibleHeader, block), nullptr) << block;
    }
    EXPECT_EQ(reading("Supports"), "0");
    EXPECT_EQ(reading("Standing"), "0");
    EXPECT_TRUE(shows(PICK_HINT));
    EXPECT_EQ(button(NO_ROOM), nullptr);
    EXPECT_EQ(button("Remove all"), nullptr);
    EXPECT_EQ(button("Move to the group in hand"), nullptr);
    EXPECT_NE(h.find(Role::ValueField, "Overhang"), nullptr);
    EXPECT_NE(h.find(Role::ValueField, "Contact spacing"), nullptr);
    EXPECT_NE(h.find(Role::ValueField, "Density"), nullptr);
}

TEST_F(SupportsSectionFrames, GrownSupportsStandOnceTheirBuildExists) {
    // A table: the slab's underside overhangs all round the post.
    const auto mesh = quorvel_app::testing::boxes({{{8, 8, 0}, {12, 12, 12}}, {{0, 0, 12}, {20, 20, 14}}});
    const auto id = quorvel_app::testing::add_model(scene(), mesh);
    scene().selection.clear();
    scene::SceneObject& o = *scene().find(id);
    for (const Vec3 p : {Vec3{3, 4, 12}, Vec3{16, 16, 12}}) model::add(o.supports, p, o.transform, 0);
    run();
    EXPECT_EQ(reading("Supports"), "2");
    EXPECT_EQ(reading("Standing"), "0");
    EXPECT_NE(button(NO_ROOM), nullptr) << "nothing stands before the build";

    model::refresh(o.supports, o.mesh, o.bvh, o.transform, app.tools.supports.table());
    ASSERT_TRUE(o.supports.built);
    run();
    EXPECT_EQ(reading("Standing"), "2");
    EXPECT_EQ(button(NO_ROOM), nullptr);
    ASSERT_NE(button("Remove all"), nullptr);
    EXPECT_TRUE(button("Remove all")->enabled);
    ASSERT_NE(button("Only Default"), nullptr);
    EXPECT_TRUE(button("Only Default")->enabled);

    ASSERT_TRUE(h.click(Role::Button, "Only Default"));
    run();
    EXPECT_EQ(reading("Supports"), "0");
    EXPECT_TRUE(o.supports.points.empty());
    EXPECT_FALSE(o.supports.built);
}

TEST_F(SupportsSectionFrames, TheSupportsWithNoRoomAreCountedAndAClickFramesTheirContacts) {
    // Three contact points under a box standing 5 mm up at (40, 20); the build grew a
    // support from the first and the third only.
    core_geometry::transform::Transform placed;
    placed.translation = {40, 20, 5};
    const auto id = quorvel_app::testing::add_box(scene(), {0, 0, 0}, {10, 10, 10}, placed);
    scene().selection.clear();
    scene::SceneObject& o = *scene().find(id);
    for (const Vec3 p : {Vec3{42, 22, 5}, Vec3{48, 27, 5}, Vec3{45, 25, 5}}) model::add(o.supports, p, o.transform, 0);
    auto built = std::make_shared<model::Built>();
    SupportTree first = support_at(42);
    SupportTree third = support_at(45);
    third.nodes.back().point = 2U;
    built->trees = {first, third};
    built->grown_count = 2;
    o.supports.built = built;

    const std::vector<Vec3> missing = section::unplaced(o);
    ASSERT_EQ(missing.size(), 1U);
    EXPECT_NEAR(missing[0].x, 48, 1e-4F);
    EXPECT_NEAR(missing[0].y, 27, 1e-4F);
    EXPECT_NEAR(missing[0].z, 5, 1e-4F);

    run();
    EXPECT_EQ(reading("Standing"), "2");
    const std::string text = "1 of 3 supports has no room to stand and is not printed";
    ASSERT_NE(button(text), nullptr) << "the line is a button named by its text";
    app.view.camera.target = {0, 0, 0};
    app.view.camera.distance = 500;
    ASSERT_TRUE(h.click(Role::Button, text));
    run();
    EXPECT_NEAR(app.view.camera.target.x, 48, 1e-4F);
    EXPECT_NEAR(app.view.camera.target.y, 27, 1e-4F);
    EXPECT_NEAR(app.view.camera.target.z, 5, 1e-4F);
    EXPECT_FLOAT_EQ(app.view.camera.distance, 5.0F / std::sin(app.view.camera.fov / 2.0F)) << "a lone point, 5 mm round";
}

TEST(SupportsSectionDone, TheNoRoomLineCountsWhatIsMissing) {
    struct Case {
        section::Counts counts;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {{.placed = 0, .standing = 0}, std::nullopt},
        {{.placed = 671, .standing = 671}, std::nullopt},
        {{.placed = 671, .standing = 662}, "9 of 671 supports have no room to stand and are not printed"},
        {{.placed = 671, .standing = 670}, "1 of 671 supports has no room to stand and is not printed"},
        {{.placed = 1, .standing = 0}, "1 of 1 support has no room to stand and is not printed"},
    };
    for (const Case& c : cases) EXPECT_EQ(section::unplaced_text(c.counts), c.text) << c.counts.placed;
    scene::SceneObject bare;
    bare.supports.points = {{.contact = {1, 2, 3}, .group = 0}};
    EXPECT_TRUE(section::unplaced(bare).empty()) << "nothing is known missing before a build";
}

TEST_F(SupportsSectionFrames, OnlyIsGreyedWhileTheGroupInHandHoldsNothing) {
    auto& tool = app.tools.supports;
    tool.groups.push_back(SupportGroup{.name = "Fine", .profile = SupportProfile::medium(), .hidden = false});
    tool.active = 1;
    const auto a = add_with_supports(scene(), {0, 1});
    const auto other = add_with_supports(scene(), {0}, 1);
    scene().selection = {a};  // the model holding group 1's support is not a target
    run();
    EXPECT_EQ(reading("Supports"), "2");
    ASSERT_NE(button("Only Fine"), nullptr);
    EXPECT_FALSE(button("Only Fine")->enabled);
    EXPECT_TRUE(button("Remove all")->enabled);
    ASSERT_TRUE(h.click(Role::Button, "Only Fine"));
    run();
    EXPECT_EQ(section::of_model(*scene().find(a)).placed, 2U) << "a greyed button does nothing";

    ASSERT_TRUE(h.click(Role::Button, "Remove all"));
    run();
    EXPECT_EQ(section::of_model(*scene().find(a)).placed, 0U);
    EXPECT_EQ(section::of_model(*scene().find(other)).placed, 1U) << "not picked, so not removed";
    EXPECT_EQ(reading("Supports"), "0");
    EXPECT_EQ(button("Remove all"), nullptr);
}

// A name is the user's text: "##" in it is shown like any other characters, never
// read as the start of an id.
TEST_F(SupportsSectionFrames, AGroupNameHoldingHashesIsShownWhole) {
    auto& tool = app.tools.supports;
    tool.groups.push_back(SupportGroup{.name = "Fine ##2 top", .profile = SupportProfile::medium(), .hidden = false});
    tool.active = 1;
    const auto a = add_with_supports(scene(), {0, 1}, 1);
    scene().selection = {a};
    run();
    ASSERT_NE(button("Only Fine ##2 top"), nullptr);
    EXPECT_EQ(button("Only Fine "), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Only Fine ##2 top"));
    run();
    EXPECT_EQ(section::of_model(*scene().find(a)).placed, 0U);
}

TEST_F(SupportsSectionFrames, ThePickReadsPartsAndSupportsAndMovesWithoutLosingIt) {
    auto& tool = app.tools.supports;
    const auto a = add_with_supports(scene(), {0, 1});
    give_build(*scene().find(a));
    // The tip and the strut of one support.
    tool.picked = {{Part::node_at(1), a, 1}, {Part::strut_at(1), a, 1}};
    run();
    EXPECT_FALSE(shows(PICK_HINT));
    EXPECT_EQ(reading("Parts"), "2");
    EXPECT_EQ(reading("Supports"), "1");
    EXPECT_EQ(reading("Supports", 1), "2") << "\"Already done\" still counts every support";
    for (const char* b : {"Move to the group in hand", "Grow these again", "Remove these supports"}) {
        ASSERT_NE(button(b), nullptr) << b;
        EXPECT_TRUE(button(b)->enabled) << b;
    }
    EXPECT_NEAR(button("Move to the group in hand")->height, 40, 0.5);
    EXPECT_NEAR(button("Grow these again")->height, 32, 0.5);

    // A pick naming a support the model no longer has.
    tool.picked = {{Part::node_at(1), a, 6}};
    run();
    ASSERT_TRUE(h.click(Role::Button, "Move to the group in hand"));
    run();
    EXPECT_FALSE(scene().find(a)->supports.built);
    EXPECT_EQ(marks(*scene().find(a)), (std::vector<float>{0, 1}));
    EXPECT_EQ(tool.picked.size(), 1U);
    EXPECT_EQ(reading("Parts"), "1");

    tool.picked = {{Part::trunk(), a, 0}};
    run();
    ASSERT_TRUE(h.click(Role::Button, "Remove these supports"));
    run();
    EXPECT_EQ(marks(*scene().find(a)), (std::vector<float>{1}));
    EXPECT_TRUE(shows(PICK_HINT));
}

TEST_F(SupportsSectionFrames, TheLiftRowShowsForOnePickedModelOnly) {
    const auto a = add_with_supports(scene(), {});
    const auto b = add_with_supports(scene(), {});
    for (const auto& [picked, lift] : std::vector<std::pair<std::vector<scene::ObjectId>, bool>>{
             {{}, false}, {{a}, true}, {{a, b}, false}, {{b}, true}}) {
        scene().selection = picked;
        run();
        EXPECT_EQ(h.find(Role::ValueField, "Lift off the plate") != nullptr, lift) << picked.size();
    }
}

TEST_F(SupportsSectionFrames, PickedModelsShowAndTakeTheirOwnOverhang) {
    auto& tool = app.tools.supports;
    app.machine.slicing.catalogue.supports.emplace(
        "medium", printer_profiles::catalogue::Entry<SupportProfile>{
                      .id = "medium", .value = SupportProfile::medium(), .source = printer_profiles::catalogue::Shipped{}});
    const auto a = add_with_supports(scene(), {});
    const auto b = add_with_supports(scene(), {});
    const auto c = add_with_supports(scene(), {});
    SupportProfile own = SupportProfile::medium();
    own.max_overhang_deg = 60;
    scene().find(a)->own.supports[0] = own;

    // The tool's own 45 deg is the saved value: no way back to offer.
    run();
    EXPECT_EQ(button("Back to 45 deg"), nullptr);
    // The first picked model's 60 deg is on show.
    scene().selection = {a, b};
    run();
    EXPECT_NE(button("Back to 45 deg"), nullptr);

    h.advance(0.4);
    ASSERT_TRUE(h.click(Role::ValueField, "Overhang"));
    ASSERT_TRUE(h.click(Role::ValueField, "Overhang"));
    run(1);
    ASSERT_TRUE(h.find(Role::ValueField, "Overhang")->focused);
    h.key(BACKSPACE);
    run();
    h.type("50");
    run();
    h.key(ENTER);
    run(3);
    for (const auto id : {a, b}) {
        const auto& mine = scene().find(id)->own.supports;
        ASSERT_EQ(mine.count(0), 1U) << id;
        EXPECT_EQ(mine.at(0).max_overhang_deg, 50.0F) << id;
    }
    EXPECT_TRUE(scene().find(c)->own.supports.empty());
    EXPECT_EQ(tool.profile.max_overhang_deg, 45.0F) << "the tool's profile is left alone";

    // Back to the saved 45 deg: the picked models' numbers equal the tool's again.
    ASSERT_TRUE(h.click(Role::Button, "Back to 45 deg"));
    run();
    EXPECT_TRUE(scene().find(a)->own.supports.empty());
    EXPECT_TRUE(scene().find(b)->own.supports.empty());
}

TEST_F(SupportsSectionFrames, TheRunningViewShowsTheFractionAndCancelsOnce) {
    auto& tool = app.tools.supports;
    foot();
    EXPECT_TRUE(h.tree().nodes().empty()) << "no job, no view";

    // A job with nothing to do; nobody polls it here, so its reports wait in the channel.
    tool.job = quorvel_app::job::place::SupportJob::spawn({}, 0.05F);
    foot();
    EXPECT_TRUE(shows("Cutting the plate..."));
    tool.job->progress = 0.456F;
    foot();
    EXPECT_TRUE(shows("Placing supports, 46 %"));
    ASSERT_NE(button("Cancel"), nullptr);
    EXPECT_TRUE(button("Cancel")->enabled);
    ASSERT_TRUE(h.click(Role::Button, "Cancel"));
    foot();
    EXPECT_TRUE(tool.job->flag().raised());
    EXPECT_TRUE(shows("Cancelling"));
    EXPECT_FALSE(shows("Placing supports, 46 %"));
    ASSERT_NE(button("Cancel"), nullptr);
    EXPECT_FALSE(button("Cancel")->enabled);
}

}  // namespace
