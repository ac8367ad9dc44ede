// The find palette and the shortcuts sheet in whole application frames: opened by
// their keys, typed into, stepped with the arrows, chosen from and closed, and the
// sheet's rows as a reader finds them in the side tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core_base/testing.hpp"
#include "app_frame.hpp"
#include "headless.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/find.hpp"
#include "quorvel_app/panels/shortcuts_sheet.hpp"
#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/ui/kit.hpp"

namespace quorvel_app::app {
namespace {

namespace ev = platform::events;
namespace find = panels::find;
namespace sheet = panels::shortcuts_sheet;
using testing::Headless;
using ui::access::Node;
using ui::access::Role;
using workspace::Tool;

// Runs the whole application without a window, feeding it input events frame by frame and reading
// the outcome from the side tree, the view state and the kit's memory. start() has to come first,
// because the other helpers work on the application it creates. One step() is one frame, and
// several tests run an extra one before they look at what is drawn. The sheet's fixture adds
// readers that find rows and key caps by their position in the tree.
constexpr int KEY_K = 75;
constexpr int KEY_Z = 90;
constexpr int KEY_F1 = 290;

ev::Event press(int key, std::uint8_t mods = ev::NONE) { return ev::Key{key, ev::Action::Press, mods}; }
ev::Event release(int key, std::uint8_t mods = ev::NONE) { return ev::Key{key, ev::Action::Release, mods}; }

class FindFrames : public ::testing::Test {
protected:
    // The size matters to the tests that point at fixed coordinates. The undo and layer-step
    // services are replaced by recorders, so a test can count calls without any history or sliced
    // layers behind them.
    FindFrames() : h(Headless::Options{.width = 1400, .height = 900}) {
        environment.temp_root = temp.path();
        services.history_undo = [this](state::Parts&) { ++undos; };
        services.section_step = [this](state::Parts&, int n) { steps.push_back(n); };
    }
    // The application goes first, while the services, the environment and the headless context it
    // was started with still exist.
    ~FindFrames() override { app_.reset(); }

    // Creates the application without a toolkit or GL and draws two frames, so a test's first
    // input meets an interface that is already laid out.
    SlicerApp& start() {
        frame::CreationContext creation{.toolkit = nullptr, .has_gl = false, .scale = 1};
        app_ = SlicerApp::create(creation, std::nullopt, services, environment);
        step();
        step();
        return *app_;
    }

    // Without events this is simply one more frame, which lets a change made in the last one reach
    // the tree.
    const frame::Frame& step(std::vector<ev::Event> events = {}) {
        return testing::app_frame(h, *app_, std::move(events));
    }
    // Press and release go in separate frames with the same modifiers, as they would when a person
    // types.
    void key(int code, std::uint8_t mods = ev::NONE) {
        step({press(code, mods)});
        step({release(code, mods)});
    }
    // Characters as the window system sends them, one a frame.
    void type(std::string_view text) {
        // Decodes UTF-8 by hand, because the window system sends code points, not bytes. The lead
        // byte gives the length, and the mask keeps its payload bits. For é, C3 A9: the length is
        // 2, C3 & 1F is 3, and 3 << 6 joined with A9 & 3F, which is 29, gives E9. The text must be
        // complete UTF-8, since the length is taken on trust from the lead byte.
        for (std::size_t i = 0; i < text.size();) {
            // Plain char may be signed, and a lead byte such as 0xC3 would then be negative and
            // pass for ASCII in the comparison below.
            const auto lead = static_cast<unsigned char>(text[i]);
            const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t c = n == 1 ? lead : lead & (0x7F >> n);
            for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            step({ev::Character{c}});
            i += n;
        }
        step();
    }
    // Ctrl+K, then frames until the query field holds the keyboard.
    void open_palette() {
        // The palette takes a further frame after the key before its field is checked for focus.
        // Typing earlier could send the characters elsewhere.
        key(KEY_K, ev::CTRL);
        ASSERT_TRUE(app_->view.find_open);
        step();
        const Node* field = h.find(Role::TextField, find::HINT);
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->focused);
    }
    // nth counts from 0 among the nodes with this role and label, for labels that appear more than
    // once.
    void click(Role role, std::string_view label, std::size_t nth = 0) {
        const Node* node = h.find(role, label, nth);
        ASSERT_NE(node, nullptr) << label;
        // The position is worked out before the first step, and the node is not touched after it,
        // as new frames are drawn from then on.
        const ImVec2 c = Headless::centre(*node);
        // The pointer moves in a frame of its own, so the item is already hovered when the button
        // goes down; press and release get separate frames too.
        step({ev::PointerMove{c.x, c.y}});
        step({ev::PointerButton{0, true, ev::NONE}});
        step({ev::PointerButton{0, false, ev::NONE}});
    }

    // The palette's rows in the side tree, top to bottom, and the highlighted one.
    // (The palette's rows lie under its query field, as wide as it; the scene list's
    // model rows are selectable labels too.)
    [[nodiscard]] bool in_palette(const Node& n) const {
        // With the palette closed there is no field, and no node counts as a row. Otherwise a row
        // must lie within the field's left and right edges, with half a pixel allowed for
        // rounding.
        const Node* field = h.find(Role::TextField, find::HINT);
        return n.role == Role::SelectableLabel && field != nullptr && n.x >= field->x - 0.5F &&
               n.x + n.width <= field->x + field->width + 0.5F;
    }
    [[nodiscard]] std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (const Node& n : h.tree().nodes()) {
            if (in_palette(n)) out.push_back(n.label);
        }
        return out;
    }
    // Gives an empty string when no row is highlighted.
    [[nodiscard]] std::string highlighted() const {
        for (const Node& n : h.tree().nodes()) {
            if (in_palette(n) && n.selected) return n.label;
        }
        return {};
    }
    // Null when nothing is stored, which is how the tests tell a forgotten query from an empty
    // one. Ask again after a frame rather than keeping the pointer.
    [[nodiscard]] const std::string* stored_query() {
        return h.kit().memory().get<std::string>(find::memory_id());
    }
    // ImGui keeps a window's record after it stops being drawn, so finding it by name is not
    // enough; Active tells whether it is in use now.
    [[nodiscard]] bool inspector_shown() const {
        const ImGuiWindow* w = ImGui::FindWindowByName("##inspector_card");
        return w != nullptr && w->Active;
    }

    core_base::testing::TempDir temp;
    Environment environment;
    Services services;
    Headless h;
    int undos = 0;
    // Receives the layer steps. It has to stay empty while the palette is open, because the arrows
    // belong to the list then.
    std::vector<int> steps;

    SlicerApp& app() { return *app_; }

private:
    std::unique_ptr<SlicerApp> app_;
};

// The highlight stops at both ends instead of wrapping: Up on the first row stays there, and three
// Downs on a list of two end on the second. New text moves it back to the first row. The words of
// a query match in any order, so "layer ten" finds "Ten layers on".
TEST_F(FindFrames, TypingNarrowsTheListAndArrowsStopAtBothEnds) {
    start();
    open_palette();
    EXPECT_EQ(rows().front(), "Select");
    EXPECT_EQ(highlighted(), "Select");

    // Up on the first entry keeps it; the arrows never reach the layer shortcuts.
    key(testing::keys::UP);
    EXPECT_EQ(highlighted(), "Select");
    key(testing::keys::DOWN);
    key(testing::keys::DOWN);
    EXPECT_EQ(highlighted(), "Hollow");

    // Typing resets the highlight and the list follows the text in the same frame.
    type("layer");
    EXPECT_EQ(rows(), (std::vector<std::string>{"One layer on", "One layer back", "Ten layers on", "Ten layers back"}));
    EXPECT_EQ(highlighted(), "One layer on");
    key(testing::keys::DOWN);
    EXPECT_EQ(highlighted(), "One layer back");
    type(" ten");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Ten layers on", "Ten layers back"}));
    EXPECT_EQ(highlighted(), "Ten layers on");
    for (int i = 0; i < 3; ++i) key(testing::keys::DOWN);
    EXPECT_EQ(highlighted(), "Ten layers back");
    key(testing::keys::UP);
    EXPECT_EQ(highlighted(), "Ten layers on");

    // The arrows pressed above moved the highlight and did not reach the layer shortcuts as well.
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(app().view.find_open);
    ASSERT_NE(stored_query(), nullptr);
    EXPECT_EQ(*stored_query(), "layer ten");
}

// Enter without a match changes neither the palette nor its query. Escape closes it and drops what
// it stored, so the next opening starts from nothing.
TEST_F(FindFrames, EnterWithNothingFoundKeepsThePaletteAndEscapeForgetsTheQuery) {
    start();
    open_palette();
    type("zzzz");
    EXPECT_TRUE(rows().empty());
    EXPECT_NE(h.find(Role::Label, find::NOTHING), nullptr);

    key(testing::keys::ENTER);
    step();
    EXPECT_TRUE(app().view.find_open);
    EXPECT_EQ(*stored_query(), "zzzz");
    // The field takes the keyboard back.
    EXPECT_TRUE(h.find(Role::TextField, find::HINT)->focused);

    key(testing::keys::ESCAPE);
    EXPECT_FALSE(app().view.find_open);
    EXPECT_EQ(stored_query(), nullptr);
    // The highlight's index is stored under the same id as the query, told apart by its type. Both
    // must go, or a reopened palette would start on an old row.
    EXPECT_EQ(h.kit().memory().get<std::size_t>(find::memory_id()), nullptr);
    step();
    EXPECT_EQ(h.find(Role::TextField, find::HINT), nullptr);

    // Opened again: an empty query, every entry, the first highlighted.
    open_palette();
    EXPECT_EQ(*stored_query(), "");
    EXPECT_EQ(rows().front(), "Select");
    EXPECT_EQ(highlighted(), "Select");
    EXPECT_EQ(h.find(Role::Label, find::NOTHING), nullptr);
}

TEST_F(FindFrames, AClickOnTheBackdropCloses) {
    start();
    open_palette();
    type("view");
    // Near the lower left corner of the 1400 by 900 frame, away from the palette.
    step({ev::PointerMove{20, 880}});
    step({ev::PointerButton{0, true, ev::NONE}});
    step({ev::PointerButton{0, false, ev::NONE}});
    EXPECT_FALSE(app().view.find_open);
    EXPECT_EQ(stored_query(), nullptr);
}

TEST_F(FindFrames, ChoosingExportShowsTheToolAndItsInspector) {
    SlicerApp& a = start();
    // Closed beforehand, so the checks below show that choosing the tool opens it.
    a.view.inspector_open = false;
    open_palette();
    type("exp");
    EXPECT_EQ(rows(), std::vector<std::string>{"Export"});
    click(Role::SelectableLabel, "Export");
    step();
    EXPECT_FALSE(a.view.find_open);
    EXPECT_EQ(a.tool, Tool::Export);
    EXPECT_TRUE(a.view.inspector_open);
    // The flag alone would not prove that the card is drawn, so the window is checked too.
    EXPECT_TRUE(inspector_shown());
    EXPECT_EQ(stored_query(), nullptr);
}

TEST_F(FindFrames, ChoosingUndoUndoesAsCtrlZ) {
    SlicerApp& a = start();
    open_palette();
    type("undo");
    EXPECT_EQ(highlighted(), "Undo");
    key(testing::keys::ENTER);
    step();
    EXPECT_FALSE(a.view.find_open);
    EXPECT_EQ(undos, 1);

    // The count rises from 1 to 2: the palette entry and the shortcut reach the same service, and
    // the keyboard is back with the application after the palette closed.
    key(KEY_Z, ev::CTRL);
    step();
    EXPECT_EQ(undos, 2);
}

TEST_F(FindFrames, ChoosingAModelSelectsItAlone) {
    SlicerApp& a = start();
    for (const char* name : {"gear.stl", "bracket.stl"}) {
        scene::SceneObject o;
        // The ids are handed out in order, 0 for gear.stl and 1 for bracket.stl, which the
        // selections below refer to.
        o.id = a.doc.scene.next_id++;
        o.name = name;
        a.doc.scene.objects.push_back(std::move(o));
    }
    // The other model is selected first, so the test can tell replacing the selection from adding
    // to it.
    a.doc.scene.selection = {0};
    open_palette();
    type("bracket");
    EXPECT_EQ(rows(), std::vector<std::string>{"bracket.stl"});
    key(testing::keys::ENTER);
    step();
    EXPECT_FALSE(a.view.find_open);
    EXPECT_EQ(a.doc.scene.selection, std::vector<scene::ObjectId>{1});
    EXPECT_EQ(a.doc.scene.anchor, std::optional<scene::ObjectId>(1));
}

// ---- The shortcuts sheet.

class ShortcutsSheetFrames : public FindFrames {
protected:
    // The labels recorded in the sheet's column at `x`, between the heading `from` and
    // the heading `to` (none: to the column's end), top to bottom.
    [[nodiscard]] std::vector<std::string> group(std::string_view from, std::optional<std::string_view> to) const {
        const Node* head = h.find(Role::Label, from);
        EXPECT_NE(head, nullptr) << from;
        if (head == nullptr) return {};
        const Node* next = to ? h.find(Role::Label, *to) : nullptr;
        // Without a following heading the limit lies far below anything on the sheet, so the group
        // runs to the end of its column.
        const float end = next != nullptr ? next->y : 1e9F;
        std::vector<const Node*> found;
        for (const Node& n : h.tree().nodes()) {
            // Row labels start at exactly the same x as their heading. Key caps lie further right
            // and the other column has its own x, so both drop out. The closing label needs no
            // matching x; only its height is used.
            if (n.role == Role::Label && n.x == head->x && n.y > head->y && n.y < end) found.push_back(&n);
        }
        // Sorted by height, so the result does not depend on the order in which the labels were
        // recorded.
        std::ranges::sort(found, {}, &Node::y);
        std::vector<std::string> out;
        for (const Node* n : found) out.push_back(n->label);
        return out;
    }
    // The texts on the row of the label (key caps and "or"), left to right.
    [[nodiscard]] std::vector<std::string> keys_of(std::string_view label) const {
        const Node* row = h.find(Role::Label, label);
        EXPECT_NE(row, nullptr) << label;
        if (row == nullptr) return {};
        const float middle = row->y + row->height / 2;
        std::vector<const Node*> found;
        for (const Node& n : h.tree().nodes()) {
            // The column width bounds the search on the right: the next column starts 332 further
            // on, beyond the 300 allowed here, so a row at the same height there does not mix in.
            if (&n == row || n.role != Role::Label || n.x <= row->x || n.x >= row->x + sheet::COLUMN_WIDTH) continue;
            // The middles are compared, because a key cap and its label may differ in height and
            // so in their top edge.
            if (std::abs(n.y + n.height / 2 - middle) < 0.5F) found.push_back(&n);
        }
        std::ranges::sort(found, {}, &Node::x);
        std::vector<std::string> out;
        for (const Node* n : found) out.push_back(n->label);
        return out;
    }
};

// Reads the sheet back group by group, in order, with the caps beside each label. Exact lists are
// compared, so a row that is added, dropped or moved to another group shows up here.
TEST_F(ShortcutsSheetFrames, RowsByGroupWithTheirKeyCaps) {
    SlicerApp& a = start();
    key(KEY_F1);
    ASSERT_TRUE(a.view.shortcuts_open);
    step();
    ASSERT_NE(h.find(Role::Label, sheet::TITLE), nullptr);

    // Group 0: the ten tools Select to Check on 1 to 9 and 0; no Export, no Print settings.
    const std::vector<std::string> tools = group(sheet::HEADINGS[0], sheet::HEADINGS[1]);
    const std::vector<std::string> expected_tools{"Select", "Measure",  "Hollow", "Drain", "Cut",
                                                  "Relief", "Supports", "Paint",  "Shape", "Check"};
    EXPECT_EQ(tools, expected_tools);
    EXPECT_EQ(std::ranges::count(tools, "Export"), 0);
    EXPECT_EQ(std::ranges::count(tools, "Print settings"), 0);
    // The tenth tool, Check, sits on 0, the key after 9.
    const std::vector<std::string> digits{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
    for (std::size_t i = 0; i < expected_tools.size(); ++i) {
        EXPECT_EQ(keys_of(expected_tools[i]), std::vector<std::string>{digits[i]}) << expected_tools[i];
    }

    // Chords with "or" between them, keys of a chord in order.
    EXPECT_EQ(keys_of("Remove from the plate"), (std::vector<std::string>{"Backspace", "or", "Del"}));
    EXPECT_EQ(keys_of("This sheet"), (std::vector<std::string>{"?", "or", "F1"}));
    EXPECT_EQ(keys_of("Redo"), (std::vector<std::string>{"Ctrl", "Shift", "Z"}));
    EXPECT_EQ(keys_of("Pick everything between, in the list"), std::vector<std::string>{"Shift click"});

    // "Find" under "The window"; each group's own rows close it.
    const auto window_rows = group(sheet::HEADINGS[2], sheet::HEADINGS[3]);
    EXPECT_NE(std::ranges::find(window_rows, "Find"), window_rows.end());
    EXPECT_EQ(keys_of("Find"), (std::vector<std::string>{"Ctrl", "K"}));
    const auto plate = group(sheet::HEADINGS[1], sheet::FOOTER);
    EXPECT_EQ(plate, (std::vector<std::string>{"Select all", "Deselect", "Duplicate", "Remove from the plate", "Undo",
                                               "Redo", "Add to the selection",
                                               "Pick everything between, in the list"}));
    EXPECT_EQ(window_rows,
              (std::vector<std::string>{"Next view", "Previous view", "Frame the view", "Settings", "Find",
                                        "This sheet", "Move between the controls", "Press the control in focus",
                                        "Leave the control in focus", "Orbit", "Pan", "Zoom"}));
    EXPECT_EQ(group(sheet::HEADINGS[3], sheet::HEADINGS[4]),
              (std::vector<std::string>{"One layer on", "One layer back", "Ten layers on", "Ten layers back", "Play",
                                        "Zoom into the mask", "Move the mask", "Show the whole mask"}));

    // The two columns: 300 wide, 32 apart.
    EXPECT_FLOAT_EQ(h.find(Role::Label, sheet::HEADINGS[2])->x - h.find(Role::Label, sheet::HEADINGS[0])->x,
                    sheet::COLUMN_WIDTH + sheet::COLUMN_GAP);
    EXPECT_NE(h.find(Role::Label, sheet::FOOTER), nullptr);

    // Escape closes it.
    key(testing::keys::ESCAPE);
    EXPECT_FALSE(a.view.shortcuts_open);
    step();
    EXPECT_EQ(h.find(Role::Label, sheet::TITLE), nullptr);
}

TEST_F(ShortcutsSheetFrames, TheCloseButtonCloses) {
    SlicerApp& a = start();
    // Set directly instead of by key, so this test depends on the button alone.
    a.view.shortcuts_open = true;
    step();
    step();
    // The title bar's Close comes first; the sheet's head holds the second.
    click(Role::Button, "Close", 1);
    EXPECT_FALSE(a.view.shortcuts_open);
    // The title bar's button asks to close the whole application, so this also shows that the
    // sheet's own button was the one clicked.
    EXPECT_FALSE(a.view.close_asked);
}

// The height available is the given height less 200, held between 112 and the height of the taller
// column. So 700 gives 500, 312 just reaches 112, 200 would leave 0 and is raised to 112, and 2000
// would leave 1800 and is cut to the column's height.
TEST(ShortcutsSheet, TheScrollAreaNeverShrinksBelow112NorGrowsPastItsColumns) {
    // The right column: groups 2, 3 and 4 with 12, 8 and 7 lines.
    const std::array<std::uint8_t, 3> right{2, 3, 4};
    // Three headings of 11 + 4, two gaps of 14 and 27 lines of 28: 45 + 28 + 756 = 829.
    const float tallest = 3 * (11 + 4) + 2 * 14 + (12 + 8 + 7) * 28;
    EXPECT_FLOAT_EQ(sheet::column_height(right), tallest);
    EXPECT_FLOAT_EQ(sheet::scroll_height(200), 112);
    EXPECT_FLOAT_EQ(sheet::scroll_height(312), 112);
    EXPECT_FLOAT_EQ(sheet::scroll_height(700), 500);
    EXPECT_FLOAT_EQ(sheet::scroll_height(2000), tallest);
    // A text 30 wide gets a cap 14 wider, 44. A text 3 wide would come to 17 that way but gets 22,
    // so narrow caps have a least width.
    EXPECT_FLOAT_EQ(sheet::cap_width(3), 22);
    EXPECT_FLOAT_EQ(sheet::cap_width(30), 44);
}

}  // namespace
}  // namespace quorvel_app::app
