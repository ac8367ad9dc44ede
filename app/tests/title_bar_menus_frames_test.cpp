// Headless frames of the title bar's menus: the bar and its drop-downs under their
// buttons, the chords at the entries' right in the weak colour, disabled entries,
// the View toggles, Esc, the sub-menus, and every entry closing its menu before it
// acts; and in the whole program, Esc and Quit through the raw-input hook and the
// close guard.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_frame.hpp"
#include "app_state.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "palette.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/title_bar/menus.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/project/document.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace title_bar = quorvel_app::panels::title_bar;
namespace scene = quorvel_app::scene;
namespace dialogs = quorvel_app::platform::dialogs;
namespace paint = quorvel_app::ui::paint;
namespace ev = quorvel_app::platform::events;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Node;
using quorvel_app::ui::access::Role;
using namespace quorvel_app::testing::palette;

// Two fixtures drive the title bar's menus and inspect the result through accessible nodes, drawn
// colours and the toolkit's pop-up state. `TitleBarMenuFrames` draws the menu bar alone, over a
// test state whose operations and file dialogs are replaced by recorders that note how many
// pop-ups were open when they ran. `TitleBarMenusInTheProgram` runs the whole application and
// feeds it input events, so that shortcuts and the close guard take part. In both, a click must be
// followed by frames before the windows on screen reflect it.
ImU32 u32(quorvel_app::ui::theme::Colour c) { return paint::to_imgui(c); }
ImRect rect_of(const Node& n) { return {n.x, n.y, n.x + n.width, n.y + n.height}; }

// The pop-up windows drawn in the last frame (tooltips left out).
std::vector<const ImGuiWindow*> open_popups() {
    std::vector<const ImGuiWindow*> out;
    // The toolkit keeps windows in this list after they stop being drawn, so `Active` is needed to
    // pick out those of the last frame. This differs from `popups_now`, which reads the open stack
    // and changes the moment a menu is closed, while its window may still count as drawn in that
    // frame.
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (w->Active && (w->Flags & ImGuiWindowFlags_Popup) != 0 && (w->Flags & ImGuiWindowFlags_Tooltip) == 0) {
            out.push_back(w);
        }
    }
    return out;
}

bool tooltip_shown() {
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip) != 0) return true;
    }
    return false;
}

// The pop-ups open at the toolkit's level at this moment.
int popups_now() { return ImGui::GetCurrentContext()->OpenPopupStack.Size; }

// File dialogs that note how many pop-ups were open when each was shown, and cancel.
class WatchingDialogs final : public dialogs::FileDialogs {
public:
    // The two lists grow together, one entry per dialog shown, so the same index in both describes
    // the same call.
    std::vector<int> open_at_call;
    std::vector<std::vector<dialogs::Filter>> filters;

    using FileDialogs::save_file;
    dialogs::Answer open_file(std::string_view, std::span<const dialogs::Filter> f) override {
        open_at_call.push_back(popups_now());
        // The filters are copied because a span doesn't own what it points at, and the test looks
        // at them after the call has ended.
        filters.emplace_back(f.begin(), f.end());
        // An empty path is the answer of a user who cancelled, so the entry under test stops here
        // and opens nothing.
        return std::optional<fs::path>{};
    }
    dialogs::Answer save_file(std::string_view, std::span<const dialogs::Filter> f, std::string_view,
                              const std::optional<fs::path>&) override {
        open_at_call.push_back(popups_now());
        filters.emplace_back(f.begin(), f.end());
        return std::optional<fs::path>{};
    }
    std::expected<bool, dialogs::DialogError> ask(std::string_view) override { return false; }
};

// The strip starts away from the window's corner, so a menu placed relative to the window instead
// of its button would land in the wrong place.
const ImVec2 BAR_AT{12, 12};
constexpr float BAR_HEIGHT = 44;

class TitleBarMenuFrames : public ::testing::Test {
protected:
    TitleBarMenuFrames() : h(Headless::Options{.width = 900, .height = 560}) {
        // The environment gets the same object the fixture keeps in `watching`, so the tests can
        // read what the dialogs noted.
        env.dialogs = watching;
        env.temp_root = folder.path();
        // The clock stands still at 1,000,000 seconds, which makes the ages in the recent list
        // exact: a file opened at 1,000,000 − 90 is always 90 seconds old.
        env.wall = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000)); };
        // Each operation notes its name and how many pop-ups were open when it ran.
        const auto note = [this](std::string name) { ran.emplace_back(std::move(name), popups_now()); };
        // `[=]` copies `note` into each operation. That copy is needed because `note` is a local
        // of this constructor and the operations run long after it has returned.
        services.add_plate = [=](scene::Scene&) { note("add plate"); };
        services.new_project = [=](quorvel_app::state::Parts&) { note("new project"); };
        services.project_open_dialog = [=](quorvel_app::state::Parts&, const quorvel_app::app::Environment&) {
            note("open project");
        };
        services.save_open = [=](quorvel_app::state::Parts&, const quorvel_app::app::Environment&) {
            note("save");
            return false;
        };
        services.save_dialog = [=](quorvel_app::state::Parts&, const quorvel_app::app::Environment&) {
            note("save as");
            return false;
        };
        services.import_open = [=](quorvel_app::state::Parts&, quorvel_app::files::Handed handed) {
            // The name is recorded with the operation, so a test can tell which file or test print
            // was handed over.
            note("import " + handed.name().string());
        };
        services.history_undo = [=](quorvel_app::state::Parts&) { note("undo"); };
        services.history_redo = [=](quorvel_app::state::Parts&) { note("redo"); };
        services.select_here = [=](scene::Scene&) {
            note("select all");
            return true;
        };
        services.duplicate_selection = [=](quorvel_app::state::Doc&, quorvel_app::state::Tools&) { note("duplicate"); };
    }

    // The bar in a 400-wide strip at BAR_AT, as the title bar's left group draws it.
    void draw() {
        // The body given here is the one that later frames without a body of their own draw again.
        // It builds the panel's window anew each time, so a change a test makes to `app` shows in
        // the next frame.
        h.frame([this] {
            quorvel_app::panels::Window w{app.layers, app.tool,    app.doc,   app.view,
                                          app.tools,  app.machine, &services, &env};
            title_bar::menu(w, ImRect(BAR_AT, ImVec2(BAR_AT.x + 400, BAR_AT.y + BAR_HEIGHT)));
        });
        h.frames(2);
    }
    // A missing node fails the test but still yields an empty node, so the caller can go on
    // without a null pointer. Callers read or copy what they need before running more frames,
    // since nodes describe a frame already drawn.
    const Node& node(Role role, std::string_view label) {
        const Node* n = h.find(role, label);
        EXPECT_NE(n, nullptr) << label;
        static const Node none{};
        return n != nullptr ? *n : none;
    }
    // A click on a widget, then two frames for the menus to settle.
    void click(std::string_view label, Role role = Role::Button) {
        // A failed assertion in a helper leaves the helper and not the test, so the label is
        // printed to show which click was missed.
        ASSERT_TRUE(h.click(role, label)) << label;
        h.frames(2);
    }
    // The pointer over a widget, then frames for a sub-menu to open.
    void hover(std::string_view label) {
        ASSERT_TRUE(h.hover(Role::Button, label)) << label;
        h.frames(3);
    }
    // Adds a box 20 high, on the first plate unless told otherwise, and returns its id. The box is
    // not selected; tests that need a selection set it themselves.
    scene::ObjectId add(std::uint32_t plate = 0) {
        scene::Scene& s = app.doc.scene;
        scene::SceneObject o = quorvel_app::testing::model_of(
            s.next_id++, std::make_shared<const core_geometry::mesh::Mesh>(
                             quorvel_app::testing::box_mesh({0, 0, 0}, {20, 20, 20})));
        o.plate = plate;
        s.objects.push_back(std::move(o));
        return s.objects.back().id;
    }

    Headless h;
    quorvel_app::testing::AppState app;
    quorvel_app::testing::TempFolder folder;
    std::shared_ptr<WatchingDialogs> watching = std::make_shared<WatchingDialogs>();
    quorvel_app::app::Environment env;
    quorvel_app::app::Services services;
    // The operations that ran, in order, each with the number of pop-ups open at that moment. A
    // zero means the menu had closed before the operation began.
    std::vector<std::pair<std::string, int>> ran;
};

TEST_F(TitleBarMenuFrames, TheBarHoldsItsThreeMenusEachOpeningUnderItsButton) {
    draw();
    ImFont* font = quorvel_app::ui::widgets::button::proportional(12.5F);
    const float labels = paint::text_width("File", font, 12.5F) + paint::text_width("Edit", font, 12.5F) +
                         paint::text_width("View", font, 12.5F);
    // The reserved width is the three labels' widths plus 60, measured with the same font and size
    // as the buttons.
    EXPECT_FLOAT_EQ(title_bar::menu_bar_width(), labels + 60);

    struct Case {
        const char* button;
        const char* first_entry;
    };
    // Moves to each button's right edge in turn, so the next button has to start there or further
    // right. The one-unit slack allows for rounding.
    float left = BAR_AT.x;
    for (const Case c : {Case{"File", "New plate"}, Case{"Edit", "Undo"}, Case{"View", "Frame view"}}) {
        SCOPED_TRACE(c.button);
        const ImRect b = rect_of(node(Role::Button, c.button));
        // In order, inside the reserved width, centred on the strip's height.
        EXPECT_GT(b.Min.x, left - 1);
        EXPECT_LE(b.Max.x, BAR_AT.x + title_bar::menu_bar_width());
        EXPECT_NEAR(b.GetCenter().y, BAR_AT.y + BAR_HEIGHT / 2, 1.0F);
        left = b.Max.x;

        click(c.button);
        const auto popups = open_popups();
        ASSERT_EQ(popups.size(), 1U);
        EXPECT_NEAR(popups[0]->Pos.x, b.Min.x, 3.0F);
        // The menu's top has to lie between the button's lower edge and the strip's, so it neither
        // covers the button nor hangs loose below the bar.
        EXPECT_GE(popups[0]->Pos.y, b.Max.y - 1);
        EXPECT_LE(popups[0]->Pos.y, BAR_AT.y + BAR_HEIGHT);
        EXPECT_GE(popups[0]->Size.x, title_bar::DROP_DOWN_MIN_WIDTH);
        const ImRect first = rect_of(node(Role::Button, c.first_entry));
        EXPECT_TRUE(popups[0]->Rect().Contains(first));
        EXPECT_TRUE(title_bar::menu_open());
        // A second click on the button closes its menu.
        click(c.button);
        EXPECT_TRUE(open_popups().empty());
        EXPECT_FALSE(title_bar::menu_open());
    }
}

TEST_F(TitleBarMenuFrames, ChordsStandAtTheEntriesRightInTheWeakColour) {
    // Everything enabled: a selection, a step to undo and one to redo.
    app.doc.scene.selection = {add()};
    // The first record is the starting point, and the next two add the moves to 30 and 60 as
    // steps. The single undo then goes back to 30, leaving one step behind and one ahead, so Undo
    // and Redo are both enabled. This matters because a disabled entry draws its label in the weak
    // colour too, which would spoil the measurement of the chords below.
    app.doc.history.record_frame(app.doc.scene, app.tools, app.machine.slicing);
    app.doc.scene.objects[0].transform.translation.x = 30;
    app.doc.history.record_frame(app.doc.scene, app.tools, app.machine.slicing);
    app.doc.scene.objects[0].transform.translation.x = 60;
    app.doc.history.record_frame(app.doc.scene, app.tools, app.machine.slicing);
    app.doc.history.undo(app.doc.scene, app.tools, app.machine.slicing);
    draw();
    ImFont* font = quorvel_app::ui::widgets::button::proportional(12.5F);
    struct Case {
        const char* label;
        const char* chord;
    };
    const std::vector<std::pair<const char*, std::vector<Case>>> menus{
        {"File",
         {{"New plate", "Ctrl+N"},
          {"New project", "Ctrl+Shift+N"},
          {"Open project...", "Ctrl+O"},
          {"Save project", "Ctrl+S"},
          {"Save project as...", "Ctrl+Shift+S"},
          {"Open model...", "Ctrl+I"},
          {"Settings...", "Ctrl+,"}}},
        {"Edit", {{"Undo", "Ctrl+Z"}, {"Redo", "Ctrl+Shift+Z"}, {"Select all", "Ctrl+A"}, {"Duplicate", "Ctrl+D"}}},
        {"View", {{"Frame view", "F"}, {"Keyboard shortcuts", "?"}}},
    };
    for (const auto& [name, entries] : menus) {
        SCOPED_TRACE(name);
        click(name);
        // `at` throws when the menu didn't open, which ends the test instead of reading past an
        // empty list.
        const ImGuiWindow* menu = open_popups().at(0);
        for (const Case& c : entries) {
            SCOPED_TRACE(c.label);
            const ImRect r = rect_of(node(Role::Button, c.label));
            EXPECT_TRUE(h.has_colour(u32(TEXT), &r));
            // The label is in the normal colour, so the bounds of the weak colour inside the entry
            // are those of the chord alone.
            const auto chord = h.bounds_of(u32(TEXT_WEAK), &r);
            ASSERT_TRUE(chord);
            // The chord's own width, ending at the entry's right inside the menu's margin.
            EXPECT_NEAR(chord->GetWidth(), paint::text_width(c.chord, font, 12.5F), 2.5F);
            EXPECT_NEAR(chord->Max.x, menu->Pos.x + menu->Size.x - 6, 2.5F);
        }
        // Closes the menu again; left open, it would make the next turn's first pop-up the wrong
        // one.
        click(name);
    }
    // Plain entries show nothing at their right; the chord never names an entry.
    click("File");
    const ImRect quit = rect_of(node(Role::Button, "Quit"));
    EXPECT_FALSE(h.has_colour(u32(TEXT_WEAK), &quit));
    // The chord is drawn beside the label and stays out of the accessible name, so entries are
    // found by their label alone.
    EXPECT_EQ(h.find(Role::Button, "New plate  Ctrl+N"), nullptr);
}

TEST_F(TitleBarMenuFrames, DisabledEntriesAreGreyedTakeNoClickAndShowNoHoverText) {
    // One model, unselected, and nothing recorded in the history. Undo and Redo have no step and
    // Duplicate and Move to plate have no selection, while Select all and Arrange plate need just
    // a model to work on.
    add();
    draw();
    click("Edit");
    for (const char* label : {"Undo", "Redo", "Duplicate", "Move to plate"}) {
        SCOPED_TRACE(label);
        const Node& n = node(Role::Button, label);
        EXPECT_FALSE(n.enabled);
        const ImRect r = rect_of(n);
        EXPECT_TRUE(h.has_colour(u32(TEXT_WEAK), &r));
        EXPECT_FALSE(h.has_colour(u32(TEXT), &r));
    }
    EXPECT_TRUE(node(Role::Button, "Select all").enabled);
    EXPECT_TRUE(node(Role::Button, "Arrange plate").enabled);

    // Held over a disabled entry: no fill, no hover text, no sub-menu; a click does
    // nothing and the menu stays.
    const ImRect undo = rect_of(node(Role::Button, "Undo"));
    hover("Undo");
    // A full second of rest gives a hover text time to appear, so its absence isn't a matter of
    // looking too early.
    h.advance(1.0);
    EXPECT_FALSE(tooltip_shown());
    EXPECT_FALSE(h.has_colour(u32(HOVERED), &undo));
    click("Undo");
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(open_popups().size(), 1U);
    hover("Move to plate");
    // An enabled sub-menu under the pointer would make this two.
    EXPECT_EQ(open_popups().size(), 1U);

    // An enabled entry under the pointer is filled, still without a hover text.
    const ImRect all = rect_of(node(Role::Button, "Select all"));
    hover("Select all");
    h.advance(1.0);
    EXPECT_TRUE(h.has_colour(u32(HOVERED), &all));
    EXPECT_FALSE(tooltip_shown());
}

TEST_F(TitleBarMenuFrames, AViewToggleFlipsItsFlagAndClosesTheMenu) {
    draw();
    struct Case {
        const char* label;
        std::function<bool()> value;
    };
    // Each function reads its flag afresh from the state, so the same one serves before and after
    // the click.
    const std::vector<Case> cases{
        {"Plate grid", [&] { return app.view.plate_grid; }},
        {"See through models", [&] { return app.view.see_through; }},
        {"Orthographic view", [&] { return app.view.camera.orthographic; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const bool before = c.value();
        // A glide in progress would impose its own projection.
        app.view.turn = quorvel_app::camera::turn_to(app.view.camera, app.view.camera, 0);
        click("View");
        const Node& box = node(Role::CheckBox, c.label);
        // The box must mirror the flag itself, whatever its starting value; the test assumes no
        // defaults.
        EXPECT_EQ(box.selected, before);
        click(c.label, Role::CheckBox);
        EXPECT_EQ(c.value(), !before);
        EXPECT_TRUE(open_popups().empty());
        if (std::string_view(c.label) == "Orthographic view") {
            // Switching the projection has to drop the glide as well, or the glide would go on
            // imposing its own projection and the click would seem to do nothing.
            EXPECT_FALSE(app.view.turn);
        }
        // Opened once more to see that the box follows the changed flag, then closed so that the
        // next case starts with no menu open.
        click("View");
        EXPECT_EQ(node(Role::CheckBox, c.label).selected, !before);
        click("View");
    }
}

TEST_F(TitleBarMenuFrames, EscClosesAMenuWithItsSubMenu) {
    // One recent file gives the sub-menu a named entry to look for. It need not exist, because
    // files are listed without that.
    app.machine.recent.files = {{.path = "/nowhere/a.stl", .opened_at_s = 1'000'000 - 90}};
    draw();
    click("File");
    hover("Open recent");
    EXPECT_EQ(open_popups().size(), 2U);
    ASSERT_NE(h.find(Role::Button, "a.stl"), nullptr);
    EXPECT_TRUE(title_bar::menu_open());
    // A single press has to close both levels, not just the sub-menu.
    h.key(quorvel_app::testing::keys::ESCAPE);
    h.frames(3);
    EXPECT_TRUE(open_popups().empty());
    EXPECT_FALSE(title_bar::menu_open());
    EXPECT_EQ(h.find(Role::Button, "New plate"), nullptr);
}

TEST_F(TitleBarMenuFrames, OpenRecentListsTheFilesWithTheirAgesAndForgetsAGoneOne) {
    draw();
    click("File");
    hover("Open recent");
    const Node& nothing = node(Role::Button, "Nothing opened yet");
    EXPECT_FALSE(nothing.enabled);

    const fs::path here = folder.path() / "here.stl";
    // This file has to be on disk, because a click on a missing one drops it from the list. Its
    // contents don't matter here, as the import is a recorder.
    std::ofstream(here) << "solid x\nendsolid x\n";
    const fs::path gone = folder.path() / "gone.quorvel";
    // The list is replaced while the sub-menu is open and is picked up by the next frames. Against
    // the fixed clock the first file is 90 seconds old, one whole minute, and the second 30 hours,
    // which is over a day and reads "yesterday".
    app.machine.recent.files = {{.path = gone, .opened_at_s = 1'000'000 - 90},
                                {.path = here, .opened_at_s = 1'000'000 - 30 * 3600}};
    h.frames(3);
    EXPECT_EQ(h.find(Role::Button, "Nothing opened yet"), nullptr);
    for (const auto& [name, age] : {std::pair{"gone.quorvel", "1 min ago"}, std::pair{"here.stl", "yesterday"}}) {
        SCOPED_TRACE(name);
        const ImRect whole = rect_of(node(Role::Button, name));
        // The age in the weak colour at the right (the parent menu lies under the
        // sub-menu's left end).
        const ImRect r(whole.GetCenter().x, whole.Min.y, whole.Max.x, whole.Max.y);
        const auto weak = h.bounds_of(u32(TEXT_WEAK), &r);
        // The bounds are optional and are read just below, so a row with no weak colour must stop
        // the test here.
        ASSERT_TRUE(weak);
        ImFont* font = quorvel_app::ui::widgets::button::proportional(12.5F);
        EXPECT_NEAR(weak->GetWidth(), paint::text_width(age, font, 12.5F), 3.0F);
    }
    // The full path as the hover text.
    hover("here.stl");
    h.advance(1.0);
    EXPECT_TRUE(tooltip_shown());

    // The file that is no longer there: dropped, and said so.
    click("gone.quorvel");
    EXPECT_TRUE(open_popups().empty());
    EXPECT_EQ(app.machine.status.text(), gone.string() + " is no longer there");
    ASSERT_EQ(app.machine.recent.files.size(), 1U);
    // The file that still exists must stay when the missing one is dropped.
    EXPECT_EQ(app.machine.recent.files[0].path, here);
    // The one still there opens by what it is: a model.
    click("File");
    hover("Open recent");
    click("here.stl");
    ASSERT_EQ(ran.size(), 1U);
    // The full path reaches the import, and the zero shows that both menu levels were closed by
    // then.
    EXPECT_EQ(ran[0], (std::pair<std::string, int>{"import " + here.string(), 0}));
}

TEST_F(TitleBarMenuFrames, OpenTestPrintHandsThePrintToTheImport) {
    draw();
    click("File");
    hover("Open test print");
    for (const char* name : {"Detail test", "Exposure check", "Surface finish", "Fit gauge"}) {
        EXPECT_NE(h.find(Role::Button, name), nullptr) << name;
    }
    hover("Fit gauge");
    h.advance(1.0);
    EXPECT_TRUE(tooltip_shown());
    click("Fit gauge");
    EXPECT_TRUE(open_popups().empty());
    ASSERT_EQ(ran.size(), 1U);
    // A test print arrives under a bare file name with no folder, unlike a recent file, which
    // comes with its whole path.
    EXPECT_EQ(ran[0], (std::pair<std::string, int>{"import Fit gauge.stl", 0}));
}

TEST_F(TitleBarMenuFrames, MoveToPlateListsThePlatesAndMovesTheSelection) {
    app.doc.scene.plates = {"Plate 1", "Plate 2"};
    const scene::ObjectId a = add();
    const scene::ObjectId b = add();
    // Two models stand on the first plate and one is selected, so the test can tell moving the
    // selection from moving everything.
    app.doc.scene.selection = {a};
    draw();
    click("Edit");
    EXPECT_TRUE(node(Role::Button, "Move to plate").enabled);
    hover("Move to plate");
    ASSERT_EQ(open_popups().size(), 2U);
    // "Plate 1" is the current plate and the one the model already stands on, so moving there
    // would change nothing.
    EXPECT_FALSE(node(Role::Button, "Plate 1").enabled);
    EXPECT_TRUE(node(Role::Button, "Plate 2").enabled);
    click("Plate 2");
    EXPECT_TRUE(open_popups().empty());
    // Plates are counted from zero, so "Plate 2" is index 1.
    EXPECT_EQ(app.doc.scene.find(a)->plate, 1U);
    EXPECT_EQ(app.doc.scene.find(b)->plate, 0U);
    // The moved model is no longer on the current plate, so it must not stay selected, and the
    // current plate stays as it was.
    EXPECT_TRUE(app.doc.scene.selection.empty());
    EXPECT_EQ(app.doc.scene.current, 0U);
}

TEST_F(TitleBarMenuFrames, CloseSlicedFileIsThereOnlyWithAnOpenedFile) {
    draw();
    click("File");
    EXPECT_EQ(h.find(Role::Button, "Close sliced file"), nullptr);
    quorvel_app::testing::open_layers(app.layers, app.machine.preview, 2, 0);
    // The menu is still open from the click above, so these frames show the entry appearing in it
    // as soon as a file is open.
    h.frames(2);
    click("Close sliced file");
    EXPECT_FALSE(app.machine.preview.source);
    // A default status means that closing the file leaves no message behind.
    EXPECT_EQ(app.machine.status, quorvel_app::status::Status{});
    click("File");
    EXPECT_EQ(h.find(Role::Button, "Close sliced file"), nullptr);
}

TEST_F(TitleBarMenuFrames, EveryEntryClosesItsMenuBeforeItActs) {
    app.doc.scene.plates = {"Plate 1", "Plate 2"};
    const scene::ObjectId a = add();
    app.doc.scene.selection = {a};
    // Two records with a move between them give Undo one step, which enables it. Redo has nothing
    // ahead of it and is left out of the table.
    app.doc.history.record_frame(app.doc.scene, app.tools, app.machine.slicing);
    app.doc.scene.objects[0].transform.translation.x = 30;
    app.doc.history.record_frame(app.doc.scene, app.tools, app.machine.slicing);
    struct Case {
        const char* menu;
        const char* entry;
        const char* ran;     // the operation noted when it ran, or the dialog shown
        const char* filter;  // the dialog's first filter
    };
    // Each row fills either the operation or the filter, and the null one decides which check
    // runs. The operations are recorders that change nothing, so one row can't disable the entry
    // of a later one.
    const std::vector<Case> cases{
        {"File", "New plate", "add plate", nullptr},
        {"File", "New project", "new project", nullptr},
        {"File", "Open project...", "open project", nullptr},
        {"File", "Save project", "save", nullptr},
        {"File", "Save project as...", "save as", nullptr},
        {"File", "Open model...", nullptr, "Mesh"},
        {"File", "Open sliced file...", nullptr, "Sliced file"},
        {"File", "Import a machine...", nullptr, "Printer profile"},
        {"File", "Import a resin...", nullptr, "Resin profile"},
        {"Edit", "Undo", "undo", nullptr},
        {"Edit", "Select all", "select all", nullptr},
        {"Edit", "Duplicate", "duplicate", nullptr},
    };
    draw();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Cleared for each row, so the exact comparisons below also catch an operation or dialog
        // that ran twice.
        ran.clear();
        watching->open_at_call.clear();
        watching->filters.clear();
        click(c.menu);
        ASSERT_EQ(open_popups().size(), 1U);
        // Uses the harness's own click and not the fixture's, which would run two more frames
        // before the checks.
        ASSERT_TRUE(h.click(Role::Button, c.entry));
        if (c.ran != nullptr) {
            EXPECT_EQ(ran, (std::vector<std::pair<std::string, int>>{{c.ran, 0}}));
        } else {
            EXPECT_EQ(watching->open_at_call, std::vector<int>{0});
            ASSERT_EQ(watching->filters.size(), 1U);
            EXPECT_EQ(watching->filters[0].at(0).name, c.filter);
        }
        // The menu's window may still count as drawn in the frame of the click, so one more frame
        // passes before the windows are looked at.
        h.frame();
        EXPECT_TRUE(open_popups().empty());
    }

    // Entries acting on the state itself: closed in the frame they acted in.
    struct Direct {
        const char* menu;
        const char* entry;
        std::function<bool()> acted;
    };
    // These entries change the state directly, so each comes with its own test of the effect. Quit
    // merely sets `close_asked` here, since nothing in this fixture acts on it. Frame view aims at
    // z = 10 because the model is 20 high and stands on the plate. The windows that the entries
    // open are not drawn by this fixture, so they can't cover the menu for the next turn.
    const std::vector<Direct> direct{
        {"File", "Machine and resin...", [&] { return app.machine.settings.machines_open; }},
        {"File", "Settings...", [&] { return app.machine.settings.settings_open; }},
        {"File", "Quit", [&] { return app.view.close_asked; }},
        {"Edit", "Arrange plate", [&] { return app.machine.status.text() == "Arranged 1 models"; }},
        {"View", "Frame view", [&] { return app.view.camera.target.z == 10; }},
        {"View", "Keyboard shortcuts", [&] { return app.view.shortcuts_open; }},
    };
    for (const Direct& d : direct) {
        SCOPED_TRACE(d.entry);
        click(d.menu);
        ASSERT_TRUE(h.click(Role::Button, d.entry));
        EXPECT_TRUE(d.acted());
        // Reads the open stack and not the drawn windows, as no frame has run since the click.
        EXPECT_EQ(popups_now(), 0);
    }
}

// ---- The whole program: the raw-input hook and the close guard.

class TitleBarMenusInTheProgram : public ::testing::Test {
protected:
    TitleBarMenusInTheProgram() : h(Headless::Options{.width = 1400, .height = 900}) {
        environment.temp_root = folder.path();
        // The close guard and the two functions that tell whether work is unsaved are the real
        // ones, since the Quit test depends on their verdict.
        services.guard_close = quorvel_app::project::guard_close;
        services.captured_digest = quorvel_app::project::captured_digest;
        services.is_dirty = quorvel_app::project::is_dirty;
    }
    // The program goes first, while the harness, services and environment it was started with
    // still exist.
    ~TitleBarMenusInTheProgram() override { app_.reset(); }

    // Replaces any program started earlier, so a reference returned by a previous call must not be
    // used after this one.
    quorvel_app::app::SlicerApp& start() {
        quorvel_app::frame::CreationContext creation{.toolkit = nullptr, .has_gl = false, .scale = 1};
        app_ = quorvel_app::app::SlicerApp::create(creation, std::nullopt, services, environment);
        return *app_;
    }
    const quorvel_app::frame::Frame& step(std::vector<ev::Event> events = {}) {
        const auto& f = quorvel_app::testing::app_frame(h, *app_, std::move(events));
        // Commands are gathered over all steps, because a close request may come some frames after
        // the click that caused it.
        commands.insert(commands.end(), f.commands().begin(), f.commands().end());
        return f;
    }
    void click(std::string_view label) {
        const Node* n = h.find(Role::Button, label);
        ASSERT_NE(n, nullptr) << label;
        // The position is copied out before the first step, as that step draws a new frame. Move,
        // press and release then go in separate frames, so each is seen on its own, and the last
        // step lets the result settle.
        const ImVec2 c = Headless::centre(*n);
        step({ev::PointerMove{c.x, c.y}});
        step({ev::PointerButton{0, true, ev::NONE}});
        step({ev::PointerButton{0, false, ev::NONE}});
        step();
    }
    void escape() {
        // Press and release come in separate frames, so the second Esc in a test counts as a new
        // press.
        step({ev::Key{quorvel_app::testing::keys::ESCAPE, ev::Action::Press, ev::NONE}});
        step({ev::Key{quorvel_app::testing::keys::ESCAPE, ev::Action::Release, ev::NONE}});
        step();
    }

    quorvel_app::testing::TempFolder folder;
    quorvel_app::app::Environment environment;
    quorvel_app::app::Services services;
    Headless h;
    std::vector<quorvel_app::frame::Command> commands;

private:
    std::unique_ptr<quorvel_app::app::SlicerApp> app_;
};

TEST_F(TitleBarMenusInTheProgram, EscClosesTheMenuAndLeavesTheSelection) {
    auto& app = start();
    step();
    step();
    // The new box comes back already selected, and the rest of the test relies on that selection.
    const scene::ObjectId id = quorvel_app::testing::add_box(app.doc.scene, {0, 0, 0}, {10, 10, 10});
    step();
    click("File");
    ASSERT_NE(h.find(Role::Button, "Open sliced file..."), nullptr);
    escape();
    EXPECT_EQ(h.find(Role::Button, "Open sliced file..."), nullptr);
    EXPECT_EQ(popups_now(), 0);
    // The Esc that closed the menu must be used up by it. If it also reached the shortcuts, the
    // selection would be empty here.
    EXPECT_EQ(app.doc.scene.selection, std::vector<scene::ObjectId>{id});
    // With no menu open, Esc is the shortcut that empties the selection.
    escape();
    EXPECT_TRUE(app.doc.scene.selection.empty());
}

TEST_F(TitleBarMenusInTheProgram, QuitClosesACleanWindowAndAsksOverUnsavedWork) {
    for (const bool dirty : {false, true}) {
        SCOPED_TRACE(dirty);
        // The list belongs to the fixture and outlives the program of the first turn, whose Close
        // command would otherwise be counted in the second.
        commands.clear();
        auto& app = start();
        step();
        step();
        // Added after the first frames, so the box counts as a change since the start and makes
        // the work unsaved.
        if (dirty) (void)quorvel_app::testing::add_box(app.doc.scene, {0, 0, 0}, {10, 10, 10});
        step();
        click("File");
        click("Quit");
        step();
        const bool closed =
            std::find(commands.begin(), commands.end(), quorvel_app::frame::Command::Close) != commands.end();
        // The two results exclude each other: unchanged work sends the Close command and asks
        // nothing, while unsaved work holds the command back and records a pending departure, with
        // "Keep working" offered on screen.
        EXPECT_EQ(closed, !dirty);
        EXPECT_EQ(app.doc.leaving.has_value(), dirty);
        if (dirty) {
            EXPECT_EQ(app.doc.leaving->kind, quorvel_app::project::Leaving::Kind::Close);
            EXPECT_NE(h.find(Role::Button, "Keep working"), nullptr);
        }
    }
}

}  // namespace
