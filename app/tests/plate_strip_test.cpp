// The plate strip: hover texts, per-plate counts, the context menu's enabled entries,
// applying each request to the scene, and headless frames of the tabs, the menu and
// the New plate button with the one request a frame they make.

#include "quorvel_app/panels/plate_strip.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless.hpp"
#include "palette.hpp"
#include "quorvel_app/panels/scene_panel.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace {

using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
namespace strip = quorvel_app::panels::plate_strip;
namespace scene = quorvel_app::scene;
namespace paint = quorvel_app::ui::paint;
using strip::PlateAction;
using strip::Request;
using namespace quorvel_app::testing::palette;

// Gives the packed form in which has_colour() looks for a colour in the frame.
ImU32 u32(quorvel_app::ui::theme::Colour c) { return paint::to_imgui(c); }

// A scene with the named plates and one model per entry of `on`, lying on that plate
// (ids 0, 1, ...).
scene::Scene scene_of(std::vector<std::string> plates, const std::vector<std::uint32_t>& on) {
    // Ids are handed out in order from next_id, so a model's id is also its index in `on`, and
    // next_id is left past the last one used. Plate indices are not checked, which lets a test
    // place a model on a plate that doesn't exist.
    scene::Scene s;
    s.plates = std::move(plates);
    for (const std::uint32_t plate : on) {
        scene::SceneObject o;
        o.id = s.next_id++;
        o.name = "model " + std::to_string(o.id);
        o.plate = plate;
        s.objects.push_back(std::move(o));
    }
    return s;
}

// Lists the plates in object order, so comparing the result also shows which model sits where.
std::vector<std::uint32_t> plates_of(const scene::Scene& s) {
    std::vector<std::uint32_t> out;
    for (const auto& o : s.objects) out.push_back(o.plate);
    return out;
}

TEST(PlateStripRules, HoverTextCountsModels) {
    struct Case {
        std::size_t models;
        const char* expected;
    };
    // Only exactly one model takes the singular; 11 catches a rule that looks at the last digit
    // alone.
    for (const Case& c : {Case{0, "Plate 2, 0 models"}, Case{1, "Plate 2, 1 model"}, Case{2, "Plate 2, 2 models"},
                          Case{11, "Plate 2, 11 models"}}) {
        EXPECT_EQ(strip::hover_text("Plate 2", c.models), c.expected);
    }
}

TEST(PlateStripRules, ModelCountsPerPlateSkipAStrayIndex) {
    // Plate index 0 occurs twice, 2 three times and 1 not at all. The 7 names none of the three
    // plates and is left out, so the counts add up to 5 of the 6 models.
    const scene::Scene s = scene_of({"Plate 1", "Plate 2", "Plate 3"}, {0, 2, 2, 7, 0, 2});
    EXPECT_EQ(strip::model_counts(s), (std::vector<std::size_t>{2, 0, 3}));
}

// In these cases Duplicate is always on, Remove follows `several`, and Move here needs both a
// selection and a tab other than the shown one.
TEST(PlateStripRules, MenuEnabledEntries) {
    struct Case {
        bool shown, several, selection;
        strip::MenuEnabled expected;
    };
    const Case cases[] = {
        // Alone on one plate: only Duplicate.
        {true, false, false, {.duplicate = true, .move_here = false, .remove = false}},
        // The shown tab never offers Move here, whatever is selected.
        {true, true, true, {.duplicate = true, .move_here = false, .remove = true}},
        // Nothing selected: Move here off on every tab.
        {false, true, false, {.duplicate = true, .move_here = false, .remove = true}},
        {false, true, true, {.duplicate = true, .move_here = true, .remove = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shown << c.several << c.selection);
        EXPECT_EQ(strip::menu_enabled(c.shown, c.several, c.selection), c.expected);
    }
}

TEST(PlateStripRules, ShowAndAdd) {
    scene::Scene s = scene_of({"Plate 1", "Plate 2"}, {0, 1});
    // The selection tells a real change of plate from a click that does nothing: showing another
    // plate clears it, showing the current one keeps it.
    s.selection = {0};
    // A click on the shown tab changes nothing.
    strip::apply(s, {.plate = 0, .action = PlateAction::ShowPlate});
    EXPECT_EQ(s.current, 0U);
    EXPECT_EQ(s.selection, (std::vector<scene::ObjectId>{0}));
    strip::apply(s, {.plate = 1, .action = PlateAction::ShowPlate});
    EXPECT_EQ(s.current, 1U);
    EXPECT_TRUE(s.selection.empty());
    // Index 9 names no plate, so the request is ignored and the current plate stays.
    strip::apply(s, {.plate = 9, .action = PlateAction::ShowPlate});
    EXPECT_EQ(s.current, 1U);

    // The new plate goes to the end and is shown, although the request names index 1. With two
    // plates present it becomes "Plate 3" at index 2.
    strip::apply(s, {.plate = 1, .action = PlateAction::AddPlate});
    EXPECT_EQ(s.plates, (std::vector<std::string>{"Plate 1", "Plate 2", "Plate 3"}));
    EXPECT_EQ(s.current, 2U);
}

TEST(PlateStripRules, DuplicateNextToAnEarlierCopy) {
    // The name "Plate 2 copy" is already taken, so the next copy gets a number. It lands at the
    // end as index 3 with copies of both models, while the originals stay on index 1: counts {1,
    // 2, 0, 2}.
    scene::Scene s = scene_of({"Plate 1", "Plate 2", "Plate 2 copy"}, {1, 1, 0});
    strip::apply(s, {.plate = 1, .action = PlateAction::DuplicatePlate});
    EXPECT_EQ(s.plates.back(), "Plate 2 copy 2");
    EXPECT_EQ(s.current, 3U);
    EXPECT_EQ(strip::model_counts(s), (std::vector<std::size_t>{1, 2, 0, 2}));
}

TEST(PlateStripRules, RemoveRefusedOnTheLastPlate) {
    // apply() itself refuses to remove the only plate, so the rule holds even without the menu's
    // disabled entry.
    scene::Scene s = scene_of({"Plate 1"}, {0});
    strip::apply(s, {.plate = 0, .action = PlateAction::RemovePlate});
    EXPECT_EQ(s.plates.size(), 1U);
    EXPECT_EQ(s.objects.size(), 1U);

    // Removing a plate takes its models with it: the two on index 1 go and the one on index 0
    // remains.
    scene::Scene two = scene_of({"Plate 1", "Plate 2"}, {0, 1, 1});
    strip::apply(two, {.plate = 1, .action = PlateAction::RemovePlate});
    EXPECT_EQ(two.plates, (std::vector<std::string>{"Plate 1"}));
    EXPECT_EQ(plates_of(two), (std::vector<std::uint32_t>{0}));
}

TEST(PlateStripRules, MoveTheSelectionToTheThirdPlate) {
    scene::Scene s = scene_of({"Plate 1", "Plate 2", "Plate 3"}, {0, 0, 0, 1});
    // Ids 0 and 2 go to index 2 while ids 1 and 3 stay where they were, so the order of the
    // selection doesn't matter and the unknown id is skipped. Afterwards the target plate is shown
    // and the selection is empty.
    s.selection = {2, 0, 99};  // 99 names no model
    strip::apply(s, {.plate = 2, .action = PlateAction::MoveSelectionHere});
    EXPECT_EQ(plates_of(s), (std::vector<std::uint32_t>{2, 0, 2, 1}));
    EXPECT_TRUE(s.selection.empty());
    EXPECT_EQ(s.current, 2U);

    // An index naming no plate moves nothing.
    scene::Scene t = scene_of({"Plate 1", "Plate 2"}, {0, 0});
    t.selection = {0, 1};
    // With two plates, index 2 is one past the last. The request is dropped whole: selection and
    // current plate are kept too.
    strip::apply(t, {.plate = 2, .action = PlateAction::MoveSelectionHere});
    EXPECT_EQ(plates_of(t), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(t.selection, (std::vector<scene::ObjectId>{0, 1}));
    EXPECT_EQ(t.current, 0U);
}

// ---- Frames.

class PlateStripFrames : public ::testing::Test {
protected:
    // The width is a parameter so that a derived fixture can squeeze the strip.
    explicit PlateStripFrames(float width = 900) : h(Headless::Options{.width = width, .height = 400}) {}

    // Draws the strip over `s`, collecting its requests, and applies each as the
    // scene list does.
    void draw() {
        // The request is applied after the strip is drawn, so the tree of that frame still shows
        // the old state and a test needs one more frame to see the result. Later h.frame() and
        // h.click() calls run this callback again, so what they trigger is also recorded and
        // applied. It reads `s` through `this`, so a test may replace the whole scene between
        // frames.
        h.frame([this] {
            const std::optional<Request> r = strip::ui(s);
            if (r) {
                asked.push_back(*r);
                strip::apply(s, *r);
            }
        });
    }
    // Button 1 is the right button in ImGui. The extra frames give the popup time to open and be
    // laid out before its entries are looked up. A failed assertion here ends only this helper, so
    // callers check for the entries themselves.
    void right_click(const std::string& label) {
        const auto* n = h.find(Role::Button, label);
        ASSERT_NE(n, nullptr) << label;
        const ImVec2 c = Headless::centre(*n);
        h.move(c.x, c.y);
        h.press(1);
        h.release(1);
        h.frames(3);
    }
    // Turns a node's position and size into the corner pair that ImRect holds. A missing button
    // gives an empty rectangle.
    [[nodiscard]] ImRect rect_of(const std::string& label) const {
        const auto* n = h.find(Role::Button, label);
        if (n == nullptr) return {};
        return {n->x, n->y, n->x + n->width, n->y + n->height};
    }

    // ImGui builds a child window's name from its parent's name, the given label and an id, so the
    // label is searched for inside the name. The window belongs to ImGui's context and must not be
    // freed here.
    [[nodiscard]] static const ImGuiWindow* strip_window() {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (std::string_view(w->Name).find("##plate_strip") != std::string_view::npos) return w;
        }
        return nullptr;
    }

    Headless h;
    // Models 0 and 1 lie on the first plate, model 2 on the second and none on the third; the
    // first plate is shown.
    scene::Scene s = scene_of({"Plate 1", "Plate 2", "Plate 3"}, {0, 0, 1});
    // Grows over the whole test and is never cleared, so its size counts every request since the
    // start.
    std::vector<Request> asked;
};

TEST_F(PlateStripFrames, TabsNamedByTheirPlatesInARowWithNewPlate) {
    // A middle plate is shown so that neither the first nor the last tab can pass as selected by
    // default.
    s.current = 1;
    draw();
    // ImGui works out a window's content size and scroll range from the frame before, so the
    // scroll checks below need a second frame.
    h.frame();
    const char* names[] = {"Plate 1", "Plate 2", "Plate 3"};
    float x = 12;  // the window margin
    for (int i = 0; i < 3; ++i) {
        const auto* n = h.find(Role::Button, names[i]);
        ASSERT_NE(n, nullptr) << names[i];
        EXPECT_EQ(n->selected, i == 1);
        EXPECT_EQ(n->x, x);
        EXPECT_EQ(n->width, 32);
        EXPECT_EQ(n->height, 32);
        // Each tab is 32 wide with a gap of 4, which puts the tabs at 12, 48 and 84 and New plate
        // at 120.
        x += 36;
    }
    const auto* add = h.find(Role::Button, "New plate");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->x, x);
    EXPECT_EQ(add->width, 28);
    EXPECT_EQ(add->y, 12 + 2);  // centred on the 32-high row
    EXPECT_TRUE(asked.empty());
    // The row fits: no scroll bar, the strip as wide as its items.
    const ImGuiWindow* child = strip_window();
    ASSERT_NE(child, nullptr);
    // Three tabs with their gaps and the 28 wide button make 136; no gap follows the button.
    EXPECT_EQ(child->Size.x, 3 * 36 + 28);
    EXPECT_EQ(child->Size.y, 32);
    EXPECT_EQ(child->ScrollMax.x, 0) << child->ContentSize.x;
    EXPECT_FALSE(child->ScrollbarX);
}

TEST_F(PlateStripFrames, TheThreeLooks) {
    draw();
    // The rectangles are read once and used for all the frames below, which works because hovering
    // doesn't move the tabs. "Plate 3" is never hovered and serves as the comparison.
    const ImRect shown = rect_of("Plate 1");
    const ImRect other = rect_of("Plate 2");
    const ImRect idle = rect_of("Plate 3");
    EXPECT_TRUE(h.has_colour(u32(RAISED), &shown));
    EXPECT_TRUE(h.has_colour(u32(BORDER_STRONG), &shown));
    EXPECT_TRUE(h.has_colour(u32(ACCENT_LIGHT), &shown));  // the number
    EXPECT_FALSE(h.has_colour(u32(HOVERED), &idle));
    EXPECT_TRUE(h.has_colour(u32(TEXT_SOFT), &idle));

    h.move(other.GetCenter().x, other.GetCenter().y);
    h.frame();
    EXPECT_TRUE(h.has_colour(u32(HOVERED), &other));
    EXPECT_TRUE(h.has_colour(u32(TEXT), &other));
    // The hover fill must stay on the tab under the pointer.
    EXPECT_FALSE(h.has_colour(u32(HOVERED), &idle));
    // Under the pointer the shown tab keeps its own look.
    h.move(shown.GetCenter().x, shown.GetCenter().y);
    h.frame();
    EXPECT_FALSE(h.has_colour(u32(HOVERED), &shown));
    EXPECT_TRUE(h.has_colour(u32(ACCENT_LIGHT), &shown));
}

TEST_F(PlateStripFrames, ClickingATabShowsItsPlate) {
    s.selection = {0};
    draw();
    ASSERT_TRUE(h.click(Role::Button, "Plate 1"));  // the shown one: nothing changes
    EXPECT_EQ(s.current, 0U);
    EXPECT_EQ(s.selection, (std::vector<scene::ObjectId>{0}));
    ASSERT_TRUE(h.click(Role::Button, "Plate 3"));
    // The click's request is applied after its frame is drawn, so the selected state checked below
    // needs another frame.
    h.frame();
    EXPECT_EQ(s.current, 2U);
    EXPECT_TRUE(s.selection.empty());
    // The click on the shown tab made a request as well; apply() is what leaves the scene alone.
    // Index 1 is therefore the request for "Plate 3".
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_EQ(asked[1], (Request{.plate = 2, .action = PlateAction::ShowPlate}));
    EXPECT_TRUE(h.find(Role::Button, "Plate 3")->selected);
}

TEST_F(PlateStripFrames, NewPlateAddsAndShowsAPlate) {
    draw();
    ASSERT_TRUE(h.click(Role::Button, "New plate"));
    // The new tab can only appear in a frame drawn after the request was applied.
    h.frame();
    EXPECT_EQ(s.plates.size(), 4U);
    EXPECT_EQ(s.plates.back(), "Plate 4");
    EXPECT_EQ(s.current, 3U);
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].action, PlateAction::AddPlate);
    ASSERT_NE(h.find(Role::Button, "Plate 4"), nullptr);
    EXPECT_TRUE(h.find(Role::Button, "Plate 4")->selected);
}

TEST_F(PlateStripFrames, MenuEntriesAndTheirEnabledState) {
    struct Case {
        const char* tab;
        std::vector<scene::ObjectId> selection;
        bool move_here;
    };
    const Case cases[] = {
        {"Plate 1", {0}, false},  // the shown plate's tab
        {"Plate 2", {}, false},   // nothing selected
        {"Plate 2", {0}, true},
    };
    // The cases share one fixture, so each round has to end with the first plate shown, no request
    // recorded and the menu closed, or the next round would start from the wrong state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        s.selection = c.selection;
        draw();
        right_click(c.tab);
        const auto* duplicate = h.find(Role::Button, "Duplicate");
        const auto* move = h.find(Role::Button, "Move the selection here");
        const auto* remove = h.find(Role::Button, "Remove with what is on it");
        ASSERT_NE(duplicate, nullptr);
        ASSERT_NE(move, nullptr);
        ASSERT_NE(remove, nullptr);
        EXPECT_TRUE(duplicate->enabled);
        EXPECT_EQ(move->enabled, c.move_here);
        EXPECT_TRUE(remove->enabled);
        // The entries run from top to bottom as Duplicate, Move here, Remove.
        EXPECT_LT(duplicate->y, move->y);
        EXPECT_LT(move->y, remove->y);
        // A secondary click shows nothing and asks nothing.
        EXPECT_EQ(s.current, 0U);
        EXPECT_TRUE(asked.empty());
        // A disabled entry ignores a click and the menu stays.
        if (!c.move_here) {
            // The click reports that the entry was found, not that it was accepted; the empty
            // request list shows that it did nothing.
            ASSERT_TRUE(h.click(Role::Button, "Move the selection here"));
            h.frame();
            EXPECT_TRUE(asked.empty());
            EXPECT_NE(h.find(Role::Button, "Duplicate"), nullptr);
        }
        // A click outside closes the menu.
        h.move(600, 300);
        // With no argument this is the main button, pressed well below the strip, which ends at y
        // = 44.
        h.press();
        h.release();
        h.frames(3);
        // An old menu left open would answer the next round's lookups.
        EXPECT_EQ(h.find(Role::Button, "Duplicate"), nullptr);
    }
}

TEST_F(PlateStripFrames, RemoveDisabledOnTheOnlyPlate) {
    s = scene_of({"Plate 1"}, {0});
    draw();
    right_click("Plate 1");
    ASSERT_NE(h.find(Role::Button, "Remove with what is on it"), nullptr);
    // Even the plate's own model doesn't matter here: one plate alone turns the entry off, while
    // Duplicate stays available.
    EXPECT_FALSE(h.find(Role::Button, "Remove with what is on it")->enabled);
    EXPECT_TRUE(h.find(Role::Button, "Duplicate")->enabled);
}

TEST_F(PlateStripFrames, MoveHereFromTheMenuIsTheFrameOnlyRequest) {
    // Both selected models lie on the first plate; model 2 on the second is not selected and must
    // stay there.
    s.selection = {0, 1};
    draw();
    right_click("Plate 3");
    ASSERT_TRUE(h.click(Role::Button, "Move the selection here"));
    // The second frame gives the menu time to close and would also bring out a late second
    // request.
    h.frames(2);
    // One request in all, the menu's, and no ShowPlate from the tab under it.
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0], (Request{.plate = 2, .action = PlateAction::MoveSelectionHere}));
    EXPECT_EQ(plates_of(s), (std::vector<std::uint32_t>{2, 2, 1}));
    EXPECT_TRUE(s.selection.empty());
    EXPECT_EQ(s.current, 2U);
    EXPECT_EQ(h.find(Role::Button, "Duplicate"), nullptr);  // the menu closed
}

TEST_F(PlateStripFrames, DuplicateFromTheMenu) {
    draw();
    right_click("Plate 1");
    ASSERT_TRUE(h.click(Role::Button, "Duplicate"));
    // The copy's tab is drawn only in the frame after the request.
    h.frame();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0], (Request{.plate = 0, .action = PlateAction::DuplicatePlate}));
    // No plate has this name yet, so the copy carries no number.
    EXPECT_EQ(s.plates.back(), "Plate 1 copy");
    EXPECT_TRUE(h.find(Role::Button, "Plate 1 copy")->selected);
}

TEST_F(PlateStripFrames, TabTakesKeyboardFocusAndEnterShows) {
    draw();
    h.key(quorvel_app::testing::keys::TAB);
    // Keyboard focus moves over the following frames, so the result is read only after these.
    h.frames(3);
    const auto* first = h.find(Role::Button, "Plate 1");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->focused);
    const ImRect r = rect_of("Plate 1");
    EXPECT_TRUE(h.has_colour(u32(ACCENT), &r));  // the focus ring
    h.key(quorvel_app::testing::keys::TAB);
    h.frames(3);
    // Focus has moved on, but the first plate is still the shown one until Enter is pressed.
    ASSERT_TRUE(h.find(Role::Button, "Plate 2")->focused);
    h.key(quorvel_app::testing::keys::ENTER);
    h.frames(3);
    EXPECT_EQ(s.current, 1U);
    // One request in all: moving the focus along the tabs asks for nothing, only Enter does.
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0], (Request{.plate = 1, .action = PlateAction::ShowPlate}));
}

class NarrowPlateStrip : public PlateStripFrames {
protected:
    // A 300 wide window less the margin of 12 on each side leaves the strip at most 276.
    NarrowPlateStrip() : PlateStripFrames(300) {}
};

TEST_F(NarrowPlateStrip, TenPlatesScrollSideways) {
    // Starts without plates so that the loop below supplies all ten names.
    s = scene_of({}, {});
    for (int i = 1; i <= 10; ++i) s.plates.push_back("Plate " + std::to_string(i));
    // The last plate is shown, yet the strip still starts at its left end, as the last two checks
    // confirm.
    s.current = 9;
    draw();
    h.frame();
    // 10 tabs and New plate need 388 points; the strip is capped at 276 and adds a bar.
    const ImGuiWindow* child = strip_window();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Size.x, 276);
    // The scroll bar is added below the tabs and takes nothing from their height of 32.
    EXPECT_EQ(child->Size.y, 32 + ImGui::GetStyle().ScrollbarSize);
    EXPECT_GT(child->ScrollMax.x, 0);
    EXPECT_NE(h.find(Role::Button, "Plate 1"), nullptr);
    // The tenth tab would start at 12 + 9 × 36 = 336, past the strip's right edge at 288.
    EXPECT_EQ(h.find(Role::Button, "Plate 10"), nullptr);  // out of view, not laid out
}

// The scene list's strip slot draws the strip and applies its request before the rest.
TEST(PlateStripWiring, TheSceneListAppliesTheStripsRequest) {
    // The frame callback holds `doc` by reference and runs again during the click, so `doc` has to
    // stay alive until the last frame.
    Headless h;
    quorvel_app::state::Doc doc;
    h.frame([&] { quorvel_app::panels::scene_panel::ui(doc); });
    ASSERT_TRUE(h.click(Role::Button, "New plate"));
    // No further frame is needed: the scene list has already applied the request during the
    // click's own frames.
    EXPECT_EQ(doc.scene.plates, (std::vector<std::string>{"Plate 1", "Plate 2"}));
    EXPECT_EQ(doc.scene.current, 1U);
}

}  // namespace
