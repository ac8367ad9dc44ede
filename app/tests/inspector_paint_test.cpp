// The Paint tool's section: group colours, the texts that follow the paint mode,
// clearing marked faces over the plate's targets, new groups, the group list's
// requests (a profile from a row's menu, the eye, a new name, a row click, a drop) and
// the drop texts; in headless frames the "Brush", "Fill" and "Groups" blocks, the row
// menu and the drop confirmation, and the confirmation in the whole window.

#include "quorvel_app/panels/inspector/paint.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_frame.hpp"
#include "app_state.hpp"
#include "core_base/testing.hpp"
#include "core_supports/model.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "printer_profiles/catalogue.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/inspector/supports.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace {

namespace paint = quorvel_app::panels::inspector::paint;
namespace scene = quorvel_app::scene;
namespace ev = quorvel_app::platform::events;
using printer_profiles::support::SupportProfile;
using quorvel_app::supports::PaintMode;
using quorvel_app::supports::PendingDrop;
using quorvel_app::supports::SupportGroup;
using quorvel_app::supports::SupportTool;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
using quorvel_app::workspace::Tool;

// A box model on the shown plate, not selected.
scene::ObjectId add_model(scene::Scene& s) {
    // The box spans 0 to 10 on each axis, so its top face lies at z = 10, where add_points puts
    // its contacts.
    const scene::ObjectId id = quorvel_app::testing::add_box(s, {0, 0, 0}, {10, 10, 10});
    // This empties the whole selection, not just the new model's entry, so a test has to make its
    // selection after it has added its models.
    s.selection.clear();
    return id;
}

// `n` contact points of `group` on the model.
void add_points(scene::Scene& s, scene::ObjectId id, std::uint16_t group, int n) {
    // The id must be in the scene, as the result of find is used unchecked. All n points share one
    // spot on the top face, because these tests look only at how many there are and at their
    // group.
    for (int i = 0; i < n; ++i) s.find(id)->supports.points.push_back({.contact = {1, 1, 10}, .group = group});
}

// Everything but the name and the overhang comes from the medium profile. A test that passes 30 or
// 60 can tell by the angle, and not only by the name, which profile arrived.
SupportProfile named(std::string name, float overhang = 45) {
    SupportProfile p = SupportProfile::medium();
    p.name = std::move(name);
    p.max_overhang_deg = overhang;
    return p;
}

// With the default argument the stored profile is the medium one, which is what makes a group
// called "Medium" count as named after its profile in the rename test.
SupportGroup group_of(std::string name, SupportProfile profile = SupportProfile::medium()) {
    return SupportGroup{.name = std::move(name), .profile = std::move(profile), .hidden = false};
}

// The names come out in list order, so comparing them also checks which index each group ended up
// with.
std::vector<std::string> names(const SupportTool& tool) {
    std::vector<std::string> out;
    for (const auto& g : tool.groups) out.push_back(g.name);
    return out;
}

// The id is both the key and a field of the entry, so it is passed once and used for both. The
// menu is expected to list by this id, not by the profile's name.
void add_to_catalogue(printer_profiles::catalogue::Catalogue& c, const std::string& id, const SupportProfile& p) {
    c.supports.emplace(id, printer_profiles::catalogue::Entry<SupportProfile>{
                               .id = id, .value = p, .source = printer_profiles::catalogue::Shipped{}});
}

// ---- Looks and texts.

TEST(PaintLooks, GroupColoursRepeatEverySixGroups) {
    // Six different colours and then the first two again: index 6 has to give the colour of index
    // 0, and index 7 that of index 1.
    const std::vector<quorvel_app::ui::theme::Colour> want{{201, 194, 182, 255}, {63, 158, 140, 255},
                                                           {140, 108, 196, 255}, {111, 154, 69, 255},
                                                           {184, 98, 154, 255},  {63, 134, 196, 255},
                                                           {201, 194, 182, 255}, {63, 158, 140, 255}};
    for (std::size_t g = 0; g < want.size(); ++g) EXPECT_EQ(paint::group_colour(g), want[g]) << g;
}

TEST(PaintLooks, TextsFollowThePaintMode) {
    struct Case {
        PaintMode mode;
        const char* hint;
        const char* clear;
    };
    // Place and Fill clear the same painted region and so share a label. Block names the blocked
    // region alone, and Erase names both.
    const Case cases[] = {
        {PaintMode::Place, "Click to place, alt-click to remove.", "Clear painted areas"},
        {PaintMode::Fill, "Drag to paint, ctrl-click a surface, alt to erase.", "Clear painted areas"},
        {PaintMode::Block, "Drag to block, ctrl-click a surface, alt to erase.", "Clear blocked areas"},
        {PaintMode::Erase, "Drag to take paint and blocks off, ctrl-click a surface.",
         "Clear painted and blocked areas"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paint::mode_hint(c.mode), c.hint);
        EXPECT_EQ(paint::clear_label(c.mode), c.clear);
    }
}

// Only a count of exactly 1 takes the singular, so 0 reads "0 supports". The question has no case
// for 0, since a group without supports is dropped without asking.
TEST(PaintLooks, DropTextsCountOneOrMany) {
    EXPECT_EQ(paint::drop_question("Fine", 1), "Fine holds 1 support, which goes with it.");
    EXPECT_EQ(paint::drop_question("Fine", 3), "Fine holds 3 supports, which go with it.");
    EXPECT_EQ(paint::dropped_message("Fine", 1), "Dropped Fine and 1 support");
    EXPECT_EQ(paint::dropped_message("Fine", 0), "Dropped Fine and 0 supports");
    EXPECT_EQ(paint::dropped_message("Fine", 12), "Dropped Fine and 12 supports");
}

// ---- Clearing marked faces.

TEST(PaintClear, EachModeClearsItsRegionsOnThePlatesShownTargets) {
    struct Case {
        PaintMode mode;
        // A selection narrows the targets to the picked model. With nothing selected, the shown
        // models on the current plate are the targets.
        bool picked;  // the second model alone is selected
        // Per model (shown, shown, hidden, other plate): painted, blocked still marked.
        std::vector<std::pair<bool, bool>> after;
    };
    // A true means the mark is still there. In the Fill row the second model is picked, so only
    // its painted face goes, giving {false, true}, while the first keeps both marks although it is
    // shown on the same plate.
    const std::vector<Case> cases{
        {PaintMode::Block, false, {{true, false}, {true, false}, {true, true}, {true, true}}},
        {PaintMode::Place, false, {{false, true}, {false, true}, {true, true}, {true, true}}},
        {PaintMode::Fill, true, {{true, true}, {false, true}, {true, true}, {true, true}}},
        {PaintMode::Erase, true, {{true, true}, {false, false}, {true, true}, {true, true}}},
        {PaintMode::Erase, false, {{false, false}, {false, false}, {true, true}, {true, true}}},
    };
    for (const Case& c : cases) {
        scene::Scene s;
        std::vector<scene::ObjectId> ids;
        // Each model starts with one painted and one blocked face, so a false in the table can
        // only come from clear_marked.
        for (int i = 0; i < 4; ++i) {
            ids.push_back(add_model(s));
            auto& st = s.find(ids.back())->supports;
            st.painted.set(3, true);
            st.blocked.set(5, true);
        }
        // The third model is hidden and the fourth moves to the second plate. Both must keep their
        // marks in each case, even when nothing is selected and Erase clears all it can reach.
        s.find(ids[2])->visible = false;
        s.plates.push_back("Plate 2");
        s.find(ids[3])->plate = 1;
        if (c.picked) s.selection = {ids[1]};
        paint::clear_marked(s, c.mode);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto& st = s.find(ids[i])->supports;
            EXPECT_EQ(st.painted.any(), c.after[i].first) << paint::clear_label(c.mode) << " model " << i;
            EXPECT_EQ(st.blocked.any(), c.after[i].second) << paint::clear_label(c.mode) << " model " << i;
        }
    }
}

// ---- Groups.

TEST(PaintGroups, NewGroupsAreNumberedByTheListsLength) {
    // A fresh tool already holds one active group, "Default". Its `profile` is a working copy of
    // the active group's, so an edit there is not yet in the list.
    SupportTool tool;
    tool.profile.max_overhang_deg = 50;  // an edit of the profile on show
    // The edited copy has to be written back to group 0 as well as given to the new group.
    // Otherwise the 50 degrees would be lost to the old group once the new one became active.
    paint::new_group(tool);
    EXPECT_EQ(tool.groups[0].profile.max_overhang_deg, 50.0F) << "the old group keeps the edit";
    EXPECT_EQ(tool.groups[1].profile.max_overhang_deg, 50.0F);
    EXPECT_EQ(tool.active, 1);
    // The number is the list's length plus one: with two groups present the next is "Group 3".
    paint::new_group(tool);
    EXPECT_EQ(names(tool), (std::vector<std::string>{"Default", "Group 2", "Group 3"}));
    EXPECT_EQ(tool.active, 2);
    EXPECT_FALSE(tool.groups[2].hidden);

    // remove_group also takes the objects whose points it must renumber; there are none here.
    std::vector<scene::SceneObject> none;
    // Taking out "Group 2" leaves two groups, so the next name is worked out as "Group 3" a second
    // time. Code that looks groups up must therefore use the index and not the name.
    tool.remove_group(1, none);
    paint::new_group(tool);
    EXPECT_EQ(names(tool), (std::vector<std::string>{"Default", "Group 3", "Group 3"})) << "names need not differ";
    EXPECT_EQ(tool.active, 2);
}

TEST(PaintGroups, NoGroupPastTheSixteenBitNumbers) {
    SupportTool tool;
    // A contact point stores its group in 16 bits, so 65536 groups use up the numbers 0 to 65535.
    // One more would wrap round to 0 and share its points with the first group, so new_group must
    // leave both the list and the active group alone.
    tool.groups.resize(65536, group_of("many"));
    tool.active = 65535;
    paint::new_group(tool);
    EXPECT_EQ(tool.groups.size(), 65536U);
    EXPECT_EQ(tool.active, 65535);
}

TEST(PaintGroups, AChosenProfileRenamesOnlyGroupsNamedAfterTheirProfile) {
    struct Case {
        std::string name;
        bool current;
        std::string renamed;
    };
    // A name gives way when it is "Default" or equals the name of the profile the group had. For
    // the active group that profile is the one on show, which is why "Shown" is replaced although
    // the stored profile is still the medium one.
    const std::vector<Case> cases{
        {"Default", false, "Fine"},
        {"Medium", false, "Fine"},   // named after the profile it had
        {"Mine", false, "Mine"},     // named by the user
        {"Medium", true, "Fine"},
        {"Shown", true, "Fine"},     // named after the profile on show, not the stored one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene::Scene s;
        SupportTool tool;
        // The group under test gets index 1. Unless it is chosen below, group 0 stays active and
        // the profile on show belongs to that one.
        tool.groups.push_back(group_of(c.name));
        if (c.current) {
            // The group is chosen before the profile on show is replaced, so that the tool's copy
            // and the profile stored in the list differ, as they do after an edit.
            tool.choose_group(1);
            tool.profile = named(c.name == "Shown" ? "Shown" : "Medium");
        }
        const auto here = add_model(s);
        const auto there = add_model(s);
        s.plates.push_back("Plate 2");
        s.find(there)->plate = 1;
        // Both models carry own profiles for groups 0 and 1. Choosing a profile for group 1 must
        // drop the entries under key 1, on the other plate too, and leave those under key 0.
        for (const auto id : {here, there}) {
            s.find(id)->own.supports[0] = named("Own 0");
            s.find(id)->own.supports[1] = named("Own 1");
        }
        paint::GroupRequests asked;
        asked.chosen.emplace(1, named("Fine", 30));
        paint::apply(asked, tool, s);
        EXPECT_EQ(tool.groups[1].name, c.renamed);
        EXPECT_EQ(tool.groups[1].profile.name, "Fine");
        // When group 1 is not the active one, the profile on show is still that of group 0 and
        // must not follow the choice.
        EXPECT_EQ(tool.profile.name, c.current ? "Fine" : "Medium");
        for (const auto id : {here, there}) {
            EXPECT_EQ(s.find(id)->own.supports.count(1), 0U) << "every plate";
            EXPECT_EQ(s.find(id)->own.supports.count(0), 1U) << "other groups keep theirs";
        }
    }
}

TEST(PaintGroups, RequestsApplyInOrderAndOnlyToGroupsThatExist) {
    scene::Scene s;
    SupportTool tool;
    tool.groups.push_back(group_of("Group 2"));
    // Three requests are put into one batch for the same group, so handling one of them must not
    // keep the others from being applied.
    paint::GroupRequests asked;
    asked.eye = 1;
    asked.renamed.emplace(1, "Base");
    asked.clicked = 1;
    paint::apply(asked, tool, s);
    EXPECT_TRUE(tool.groups[1].hidden);
    EXPECT_EQ(tool.groups[1].name, "Base");
    EXPECT_EQ(tool.active, 1);

    // Requests naming groups past the list change nothing.
    const std::vector<SupportGroup> before = tool.groups;
    const std::uint16_t active = tool.active;
    // With two groups the valid indices are 0 and 1. The value 2 is the first one past the end,
    // and 5 and 7 lie further out. A stale drop must not even open the question, hence the check
    // of `dropping`.
    paint::GroupRequests stale;
    stale.eye = 2;
    stale.renamed.emplace(7, "x");
    stale.clicked = 2;
    stale.drop = 5;
    stale.chosen.emplace(2, named("Fine"));
    paint::apply(stale, tool, s);
    EXPECT_EQ(tool.groups, before);
    EXPECT_EQ(tool.active, active);
    EXPECT_FALSE(tool.dropping);
}

TEST(PaintGroups, AGroupWithSupportsWaitsForConfirmationAnEmptyOneGoesAtOnce) {
    scene::Scene s;
    SupportTool tool;
    tool.groups.push_back(group_of("Group 2"));
    tool.groups.push_back(group_of("Group 3"));
    // The active group is not the one dropped. After the drop below, the first group is expected
    // to be active, although the old active group lives on as index 1.
    tool.active = 2;
    const auto a = add_model(s);
    const auto b = add_model(s);
    s.find(b)->visible = false;  // hidden models count too
    // Group 1 has one point on each model, so the question must speak of 2 supports. The third
    // point belongs to group 2 and is not counted.
    add_points(s, a, 1, 1);
    add_points(s, b, 1, 1);
    add_points(s, a, 2, 1);

    paint::GroupRequests asked;
    asked.drop = 1;
    paint::apply(asked, tool, s);
    // At this stage apply only records the question: the group and its points stay until the drop
    // is confirmed.
    EXPECT_EQ(tool.dropping, (PendingDrop{.group = 1, .supports = 2}));
    EXPECT_EQ(tool.groups.size(), 3U);

    // Group 2 emptied by hand: now it goes without a question.
    tool.dropping.reset();
    for (const auto id : {a, b}) core_supports::model::clear_group(s.find(id)->supports, 1);
    paint::apply(asked, tool, s);
    EXPECT_FALSE(tool.dropping);
    EXPECT_EQ(names(tool), (std::vector<std::string>{"Default", "Group 3"}));
    EXPECT_EQ(tool.active, 0);
    // The point was in group 2. With index 1 gone, "Group 3" moves from 2 to 1 and its points must
    // be renumbered with it, or they would refer to a group that no longer exists.
    EXPECT_EQ(s.find(a)->supports.points.front().group, 1) << "the points of the old group 3 moved down";
}

// ---- Frames.

class PaintFrames : public ::testing::Test {
protected:
    // The tests press a node at its centre, so the whole section has to fit into this frame; hence
    // the great height for a narrow panel.
    PaintFrames() : h(Headless::Options{.width = 380, .height = 1200}) {}

    // The interface is drawn anew each frame, and a click takes effect while drawing. Rows drawn
    // before that moment still show the old state, so a second frame is run before a test looks.
    void run(int n = 2) {
        for (int i = 0; i < n; ++i) h.frame([this] {
                auto w = app.window();
                paint::ui(w);
            });
    }
    const quorvel_app::ui::access::Node* node(Role role, const std::string& label) const {
        return h.find(role, label);
    }
    bool shows(Role role, const std::string& label) const { return node(role, label) != nullptr; }
    // A press and release of the secondary button over the node.
    void right_click(Role role, const std::string& label) {
        const auto* n = node(role, label);
        ASSERT_NE(n, nullptr) << label;
        const ImVec2 c = Headless::centre(*n);
        // The pointer has to be over the row before button 1, the secondary one, goes down. The
        // four frames afterwards give the popup time to open and find its size.
        h.move(c.x, c.y);
        h.press(1);
        h.release(1);
        run(4);
    }
    // The count shown in the row of the group named `name`.
    std::optional<std::string> count_of(const std::string& name) const {
        // Nodes are searched in tree order. The first plain label between the group's row and the
        // next selectable row is taken as the count. The result is empty if there is no such row
        // or no label follows it.
        const auto& nodes = h.tree().nodes();
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].role != Role::SelectableLabel || nodes[i].label != name) continue;
            for (std::size_t j = i + 1; j < nodes.size() && nodes[j].role != Role::SelectableLabel; ++j) {
                if (nodes[j].role == Role::Label) return nodes[j].label;
            }
        }
        return std::nullopt;
    }
    void double_click(const std::string& label) {
        // The pause keeps the first click from pairing with an earlier one, as ImGui joins clicks
        // that lie within 0.3 seconds by default. The two clicks then follow without a pause and
        // make one double click.
        h.advance(0.4);
        ASSERT_TRUE(h.click(Role::SelectableLabel, label));
        ASSERT_TRUE(h.click(Role::SelectableLabel, label));
    }
    SupportTool& tool() { return app.tools.supports; }
    scene::Scene& scene() { return app.doc.scene; }
    std::string status() const { return std::string(app.machine.status.text()); }
    static ImU32 colour(quorvel_app::ui::theme::Colour c) { return quorvel_app::ui::paint::to_imgui(c); }

    // Declared before `h`, so the harness is destroyed first, while the state that its frames draw
    // from still exists.
    AppState app;
    Headless h;
};

TEST_F(PaintFrames, OneDefaultGroupAtFirst) {
    run();
    for (const char* block : {"Brush", "Fill", "Groups"}) EXPECT_TRUE(shows(Role::CollapsibleHeader, block)) << block;
    const auto* row = node(Role::SelectableLabel, "Default");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->selected);
    // The colour is looked for only inside the row's rectangle, so the same colour elsewhere in
    // the panel cannot satisfy the check.
    const ImRect area(ImVec2(row->x, row->y), ImVec2(row->x + row->width, row->y + row->height));
    EXPECT_TRUE(h.has_colour(colour({201, 194, 182, 255}), &area)) << "the first group's swatch";
    EXPECT_EQ(count_of("Default"), "0") << "its count";
    EXPECT_TRUE(shows(Role::Button, "Hide in the view"));
    // At least one group has to remain, so a list of one offers no drop button at all.
    EXPECT_FALSE(shows(Role::Button, "Drop this group"));
    EXPECT_TRUE(shows(Role::Button, "New group"));
}

TEST_F(PaintFrames, TheBrushRowsShowOutsidePlaceOnly) {
    run();
    for (const char* mode : {"Place", "Fill", "Block", "Erase"}) EXPECT_TRUE(shows(Role::RadioButton, mode)) << mode;
    EXPECT_TRUE(shows(Role::Label, "Click to place, alt-click to remove."));
    // "Brush" is also the label of a block's header. Asking for the value field tells the size row
    // apart from that header.
    EXPECT_FALSE(shows(Role::ValueField, "Brush"));
    EXPECT_FALSE(shows(Role::ValueField, "Surface angle"));
    EXPECT_TRUE(shows(Role::Button, "Clear painted areas"));

    ASSERT_TRUE(h.click(Role::RadioButton, "Block"));
    run();
    EXPECT_EQ(tool().paint_mode, PaintMode::Block);
    EXPECT_TRUE(shows(Role::Label, "Drag to block, ctrl-click a surface, alt to erase."));
    EXPECT_FALSE(shows(Role::Label, "Click to place, alt-click to remove."));
    EXPECT_TRUE(shows(Role::ValueField, "Brush"));
    EXPECT_TRUE(shows(Role::ValueField, "Surface angle"));
    EXPECT_TRUE(shows(Role::Button, "Clear blocked areas"));
    // The four segments share the width.
    const auto* place = node(Role::RadioButton, "Place");
    const auto* erase = node(Role::RadioButton, "Erase");
    // Half a pixel is allowed for rounding when the width is divided among the segments.
    EXPECT_NEAR(place->width, erase->width, 0.5);
    EXPECT_NEAR(place->height, 32, 0.5);
}

TEST_F(PaintFrames, ASpacingSwitchedBackOnIsThreeMillimetres) {
    // Each spacing is optional, and an empty one means that the switch is off. The rim starts at 2
    // mm, which differs from the 3 mm it gets when switched back on, so the test can tell a
    // restored value from a fresh one.
    EXPECT_EQ(tool().fill.border_spacing_mm, 2.0F);
    run();
    ASSERT_TRUE(shows(Role::CheckBox, "Rim"));
    EXPECT_TRUE(node(Role::CheckBox, "Rim")->selected);
    // Both spacing rows have the same label and are told apart by position only. Index 1 asks for
    // the second, which exists only while both switches are on.
    ASSERT_NE(h.find(Role::ValueField, "Spacing", 1), nullptr) << "one row under each switch";

    ASSERT_TRUE(h.click(Role::CheckBox, "Rim"));
    run();
    EXPECT_FALSE(tool().fill.border_spacing_mm);
    EXPECT_FALSE(node(Role::CheckBox, "Rim")->selected);
    EXPECT_EQ(h.find(Role::ValueField, "Spacing", 1), nullptr);
    EXPECT_EQ(tool().fill.infill_spacing_mm, 3.0F) << "the other spacing stays";

    ASSERT_TRUE(h.click(Role::CheckBox, "Rim"));
    run();
    // The old 2 mm is not remembered: switching off emptied the value, and switching on writes 3
    // mm.
    EXPECT_EQ(tool().fill.border_spacing_mm, 3.0F);
    EXPECT_NE(h.find(Role::ValueField, "Spacing", 1), nullptr);
}

TEST_F(PaintFrames, EraseClearsBothRegionsOfTheTargets) {
    const auto a = add_model(scene());
    const auto b = add_model(scene());
    for (const auto id : {a, b}) {
        scene().find(id)->supports.painted.set(0, true);
        scene().find(id)->supports.blocked.set(1, true);
    }
    // Only the first model is selected, so the second, equally marked and on the same plate, shows
    // that the button keeps to the selection.
    scene().selection = {a};
    tool().paint_mode = PaintMode::Erase;
    run();
    ASSERT_TRUE(h.click(Role::Button, "Clear painted and blocked areas"));
    run();
    EXPECT_FALSE(scene().find(a)->supports.painted.any());
    EXPECT_FALSE(scene().find(a)->supports.blocked.any());
    EXPECT_TRUE(scene().find(b)->supports.painted.any());
    EXPECT_TRUE(scene().find(b)->supports.blocked.any());
    EXPECT_EQ(status(), "") << "no message";
}

TEST_F(PaintFrames, NewGroupsTheEyeAndTheCounts) {
    const auto a = add_model(scene());
    // Two points in group 0 and none in the later groups, so a count shown in the wrong row would
    // be noticed.
    add_points(scene(), a, 0, 2);
    run();
    ASSERT_TRUE(h.click(Role::Button, "New group"));
    run();
    ASSERT_TRUE(h.click(Role::Button, "New group"));
    run();
    EXPECT_EQ(names(tool()), (std::vector<std::string>{"Default", "Group 2", "Group 3"}));
    EXPECT_TRUE(node(Role::SelectableLabel, "Group 3")->selected);
    EXPECT_FALSE(node(Role::SelectableLabel, "Default")->selected);
    EXPECT_EQ(count_of("Default"), "2");
    EXPECT_EQ(count_of("Group 2"), "0");
    // Index 2 is the third such button. With three groups each row has one, the first included.
    EXPECT_NE(h.find(Role::Button, "Drop this group", 2), nullptr) << "every row can go now";
    const auto* third = node(Role::SelectableLabel, "Group 3");
    const ImRect area(ImVec2(third->x, third->y), ImVec2(third->x + third->width, third->y + third->height));
    EXPECT_TRUE(h.has_colour(colour({140, 108, 196, 255}), &area));

    // The second row's eye.
    ASSERT_TRUE(h.click(Role::Button, "Hide in the view", 1));
    run();
    EXPECT_TRUE(tool().groups[1].hidden);
    EXPECT_TRUE(shows(Role::Button, "Show in the view"));
    EXPECT_EQ(tool().active, 2) << "the eye is not a click on the row";

    // A row under buttons takes a press only once the pointer has rested on it.
    ASSERT_TRUE(h.hover(Role::SelectableLabel, "Default"));
    ASSERT_TRUE(h.click(Role::SelectableLabel, "Default"));
    run();
    EXPECT_EQ(tool().active, 0);
    EXPECT_TRUE(node(Role::SelectableLabel, "Default")->selected);
}

TEST_F(PaintFrames, ARenameTakesTheTrimmedTextAndABlankOneIsIgnored) {
    run();
    // A double click turns the row into a text field that holds the old name and has the focus, so
    // the keys below go straight to it.
    double_click("Default");
    ASSERT_NE(h.find(Role::TextField, "Default"), nullptr);
    ASSERT_TRUE(h.find(Role::TextField, "Default")->focused);
    // The whole name is selected when the field opens, so one Backspace empties it. Enter on the
    // blank text must close the field and keep "Default".
    h.key(quorvel_app::testing::keys::BACKSPACE);
    run();
    h.key(quorvel_app::testing::keys::ENTER);
    run(3);
    EXPECT_EQ(tool().groups[0].name, "Default");
    EXPECT_EQ(h.find(Role::TextField, "Default"), nullptr);

    double_click("Default");
    ASSERT_NE(h.find(Role::TextField, "Default"), nullptr);
    h.key(quorvel_app::testing::keys::BACKSPACE);
    run();
    // Blanks are put on both sides: the stored name must be "Base", without the two in front and
    // the one behind.
    h.type("  Base ");
    run();
    h.key(quorvel_app::testing::keys::ENTER);
    run(3);
    EXPECT_EQ(tool().groups[0].name, "Base");
    EXPECT_TRUE(shows(Role::SelectableLabel, "Base"));
}

TEST_F(PaintFrames, TheRowMenuOffersTheCatalogueAndMarksTheCurrentProfile) {
    auto& catalogue = app.machine.slicing.catalogue;
    // The medium profile is added first, yet "fine" sorts before "medium", so the position check
    // below cannot pass by order of insertion.
    add_to_catalogue(catalogue, "medium", SupportProfile::medium());
    add_to_catalogue(catalogue, "fine", named("Fine", 30));
    const auto a = add_model(scene());
    // An own profile for group 0 on a model. It must survive a choice that changes nothing and go
    // when the group really gets another profile.
    scene().find(a)->own.supports[0] = named("Own", 60);
    run();
    right_click(Role::SelectableLabel, "Default");
    ASSERT_TRUE(shows(Role::Label, "Build this group to"));
    const auto* fine = node(Role::Button, "Fine");
    const auto* medium = node(Role::Button, "Medium");
    ASSERT_NE(fine, nullptr);
    ASSERT_NE(medium, nullptr);
    EXPECT_LT(fine->y, medium->y) << "in ascending id order";
    EXPECT_TRUE(medium->selected);
    EXPECT_FALSE(fine->selected);
    EXPECT_NEAR(fine->height, 24, 0.5);
    EXPECT_NEAR(fine->width, medium->width, 0.5);
    // The menu's window is read from ImGui's popup stack, because its least width of 180 cannot be
    // read from the entries. Exactly one open popup is expected.
    const ImGuiContext& g = *h.context();
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    ASSERT_NE(g.OpenPopupStack[0].Window, nullptr);
    EXPECT_GE(g.OpenPopupStack[0].Window->Size.x, 180.0F);
    const ImRect entry(ImVec2(medium->x, medium->y), ImVec2(medium->x + medium->width, medium->y + medium->height));
    EXPECT_TRUE(h.has_colour(colour({242, 118, 58, 255}), &entry)) << "the mark of the current profile";

    // The profile the group has: nothing changes and the menu stays.
    ASSERT_TRUE(h.click(Role::Button, "Medium"));
    run();
    EXPECT_EQ(tool().groups[0].name, "Default");
    EXPECT_EQ(scene().find(a)->own.supports.count(0), 1U);
    EXPECT_TRUE(shows(Role::Label, "Build this group to"));

    ASSERT_TRUE(h.click(Role::Button, "Fine"));
    run();
    EXPECT_FALSE(shows(Role::Label, "Build this group to")) << "the menu closed";
    EXPECT_EQ(tool().groups[0].name, "Fine");
    EXPECT_EQ(tool().profile.name, "Fine");
    EXPECT_EQ(tool().profile.max_overhang_deg, 30.0F);
    EXPECT_TRUE(scene().find(a)->own.supports.empty());
    EXPECT_TRUE(shows(Role::SelectableLabel, "Fine"));
}

TEST_F(PaintFrames, DroppingAnEmptyGroupAsksNothing) {
    tool().groups.push_back(group_of("Group 2"));
    // The group to be dropped is also the active one, so the first group has to take over as
    // active.
    tool().choose_group(1);
    run();
    ASSERT_TRUE(h.click(Role::Button, "Drop this group", 1));
    run();
    EXPECT_EQ(names(tool()), (std::vector<std::string>{"Default"}));
    EXPECT_EQ(tool().active, 0);
    EXPECT_FALSE(tool().dropping);
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(shows(Role::Button, "Drop the group"));
    EXPECT_FALSE(shows(Role::Button, "Drop this group")) << "the last group cannot go";
}

TEST_F(PaintFrames, ADropThatTakesSupportsWaitsForItsButtons) {
    tool().groups.push_back(group_of("Fine"));
    const auto a = add_model(scene());
    const auto b = add_model(scene());
    scene().plates.push_back("Plate 2");
    scene().find(b)->plate = 1;  // other plates count too
    // The only point of group 1 sits on the other plate, so the question must say 1 support. The
    // two points of group 0 are not counted and must still be there after the drop.
    add_points(scene(), b, 1, 1);
    add_points(scene(), a, 0, 2);
    run();
    ASSERT_TRUE(h.click(Role::Button, "Drop this group", 1));
    run();
    EXPECT_EQ(tool().dropping, (PendingDrop{.group = 1, .supports = 1}));
    EXPECT_TRUE(shows(Role::Label, "Fine holds 1 support, which goes with it."));
    ASSERT_TRUE(shows(Role::Button, "Drop the group"));
    ASSERT_TRUE(shows(Role::Button, "Keep it"));

    // Escape, a click beside the dialog and a click on the list behind it change nothing.
    h.key(quorvel_app::testing::keys::ESCAPE);
    run(3);
    h.move(5, 5);
    h.press();
    h.release();
    run(3);
    // The click reports success because the button is found in the tree. What counts is that the
    // list still has two groups, so the dialog kept the press from it.
    ASSERT_TRUE(h.click(Role::Button, "New group"));
    run();
    EXPECT_TRUE(shows(Role::Button, "Keep it"));
    EXPECT_EQ(tool().groups.size(), 2U);
    EXPECT_TRUE(tool().dropping);

    // Declining clears the pending drop and leaves group, points and status text untouched, so the
    // second attempt below starts from the same state.
    ASSERT_TRUE(h.click(Role::Button, "Keep it"));
    run();
    EXPECT_FALSE(tool().dropping);
    EXPECT_FALSE(shows(Role::Button, "Keep it"));
    EXPECT_EQ(names(tool()), (std::vector<std::string>{"Default", "Fine"}));
    EXPECT_EQ(scene().find(b)->supports.points.size(), 1U);
    EXPECT_EQ(status(), "");

    ASSERT_TRUE(h.click(Role::Button, "Drop this group", 1));
    run();
    ASSERT_TRUE(h.click(Role::Button, "Drop the group"));
    run();
    EXPECT_EQ(status(), "Dropped Fine and 1 support");
    EXPECT_FALSE(tool().dropping);
    EXPECT_FALSE(shows(Role::Button, "Drop the group"));
    EXPECT_EQ(names(tool()), (std::vector<std::string>{"Default"}));
    EXPECT_TRUE(scene().find(b)->supports.points.empty());
    EXPECT_EQ(scene().find(a)->supports.points.size(), 2U);
}

TEST_F(PaintFrames, APendingDropOfAGroupThatWentIsForgotten) {
    // Only group 0 exists, so index 3 is out of date. Drawing the section must clear the question,
    // not look up a group that is not there.
    tool().dropping = PendingDrop{.group = 3, .supports = 2};
    run();
    EXPECT_FALSE(tool().dropping);
    EXPECT_FALSE(shows(Role::Button, "Drop the group"));
}

// ---- The confirmation in the whole window.

class PaintWindow : public ::testing::Test {
protected:
    PaintWindow() : h(Headless::Options{.width = 1400, .height = 900}) {}
    // The app is released here, while the harness, the services and the temporary folder it was
    // created with still exist.
    ~PaintWindow() override { app_.reset(); }

    quorvel_app::app::SlicerApp& start() {
        // The window is created without a toolkit or GL. The temporary folder goes into the
        // environment before create is called, as create receives the environment.
        quorvel_app::frame::CreationContext creation{.toolkit = nullptr, .has_gl = false, .scale = 1};
        environment.temp_root = temp.path();
        app_ = quorvel_app::app::SlicerApp::create(creation, std::nullopt, services, environment);
        return *app_;
    }
    void step(std::vector<ev::Event> events = {}) { quorvel_app::testing::app_frame(h, *app_, std::move(events)); }
    void key(int code) {
        // Press and release go into separate frames, so the app sees the key held in between, as
        // with a real keyboard.
        step({ev::Key{code, ev::Action::Press, ev::NONE}});
        step({ev::Key{code, ev::Action::Release, ev::NONE}});
    }
    void click_at(ImVec2 c) {
        // Move, press and release each get a frame of their own, and an empty one follows so that
        // the tree shows the result of the click. Callers can therefore look for nodes at once.
        step({ev::PointerMove{c.x, c.y}});
        step({ev::PointerButton{0, true, ev::NONE}});
        step({ev::PointerButton{0, false, ev::NONE}});
        step();
    }
    bool click(Role role, const std::string& label, std::size_t nth = 0) {
        const auto* n = h.find(role, label, nth);
        if (n == nullptr) return false;
        click_at(Headless::centre(*n));
        return true;
    }

    core_base::testing::TempDir temp;
    quorvel_app::app::Environment environment;
    quorvel_app::app::Services services;
    Headless h;
    std::unique_ptr<quorvel_app::app::SlicerApp> app_;
};

// These are the character codes of the digits 1 and 8. In this test 8 switches to the Paint tool
// and 1 to Select.
constexpr int KEY_1 = 49;
constexpr int KEY_8 = 56;

TEST_F(PaintWindow, TheConfirmationStaysUntilOneOfItsButtons) {
    auto& app = start();
    auto& tool = app.tools.supports;
    tool.groups.push_back(group_of("Fine"));
    const auto id = add_model(app.doc.scene);
    add_points(app.doc.scene, id, 1, 3);
    step();
    key(KEY_8);
    step();
    ASSERT_EQ(app.tool, Tool::Paint);
    ASSERT_TRUE(click(Role::Button, "Drop this group", 1));
    ASSERT_TRUE(h.find(Role::Label, "Fine holds 3 supports, which go with it.") != nullptr);

    key(quorvel_app::testing::keys::ESCAPE);
    step();
    // This point lies beside the dialog, whose buttons must still be there afterwards.
    click_at(ImVec2(700, 60));
    EXPECT_NE(h.find(Role::Button, "Keep it"), nullptr);
    EXPECT_EQ(app.tools.supports.groups.size(), 2U);
    // A drag across the stage behind the dialog turns nothing.
    const float yaw = app.view.camera.yaw;
    const float pitch = app.view.camera.pitch;
    step({ev::PointerMove{900, 700}});
    step({ev::PointerButton{0, true, ev::NONE}});
    // Five steps of 30 to the right and 10 up take the pointer from (900, 700) to (1050, 650), far
    // enough to count as a drag and not as a click.
    for (int i = 1; i <= 5; ++i) step({ev::PointerMove{900.0F + 30.0F * static_cast<float>(i), 700.0F - 10.0F * static_cast<float>(i)}});
    step({ev::PointerButton{0, false, ev::NONE}});
    step();
    EXPECT_EQ(app.view.camera.yaw, yaw);
    EXPECT_EQ(app.view.camera.pitch, pitch);
    EXPECT_NE(h.find(Role::Button, "Keep it"), nullptr);
    // Nor does a shortcut act behind it: the tool stays and the model stays selected.
    app.doc.scene.selection = {id};
    key(KEY_1);
    key(quorvel_app::testing::keys::BACKSPACE);
    step();
    EXPECT_EQ(app.tool, Tool::Paint);
    ASSERT_NE(app.doc.scene.find(id), nullptr);
    EXPECT_NE(h.find(Role::Button, "Keep it"), nullptr);

    ASSERT_TRUE(click(Role::Button, "Drop the group"));
    EXPECT_EQ(h.find(Role::Button, "Keep it"), nullptr);
    EXPECT_EQ(app.machine.status.text(), "Dropped Fine and 3 supports");
    EXPECT_EQ(app.tools.supports.groups.size(), 1U);
    EXPECT_TRUE(app.doc.scene.find(id)->supports.points.empty());

    // Afterwards the window takes clicks again.
    key(KEY_1);
    step();
    EXPECT_EQ(app.tool, Tool::Select);
}

}  // namespace
