// Headless frames of the scene list card: the header, rows picked by a click, the eye,
// the row menu and its Move to plate entries, long names cut before the import mark,
// the mark's pop-up with Repair, the action squares, and the array pop-up.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_state.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "palette.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/cards.hpp"
#include "quorvel_app/panels/scene_panel.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace {

using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Node;
using quorvel_app::ui::access::Role;
namespace panel = quorvel_app::panels::scene_panel;
namespace scene = quorvel_app::scene;
namespace paint = quorvel_app::ui::paint;
namespace button = quorvel_app::ui::widgets::button;
using core_geometry::math::Vec3;
using Ids = std::vector<scene::ObjectId>;
using namespace quorvel_app::testing::palette;

ImU32 u32(quorvel_app::ui::theme::Colour c) { return paint::to_imgui(c); }

ImRect rect_of(const Node& n) { return {n.x, n.y, n.x + n.width, n.y + n.height}; }

// The pop-up windows open in the last frame (tooltips left out).
std::vector<const ImGuiWindow*> open_popups() {
    std::vector<const ImGuiWindow*> out;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (w->Active && (w->Flags & ImGuiWindowFlags_Popup) != 0 && (w->Flags & ImGuiWindowFlags_Tooltip) == 0) {
            out.push_back(w);
        }
    }
    return out;
}

bool tooltip_shown() {
    const ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    return w != nullptr && w->Active;
}

constexpr float CARD_WIDTH = 272;
constexpr float CARD_HEIGHT = 480;

class SceneListFrames : public ::testing::Test {
protected:
    SceneListFrames() : h(Headless::Options{.width = 900, .height = 560}) {
        env.dialogs = dialogs;
        app.doc.scene.plates = {"Plate 1", "Plate 2", "Plate 3"};
    }

    // Adds a 20 mm box named `name` to plate `plate`; its id.
    scene::ObjectId add(std::string name, std::uint32_t plate = 0) {
        scene::Scene& s = app.doc.scene;
        scene::SceneObject o;
        o.id = s.next_id++;
        o.name = std::move(name);
        o.plate = plate;
        o.mesh = std::make_shared<const core_geometry::mesh::Mesh>(
            quorvel_app::testing::box_mesh({0, 0, 0}, {20, 20, 20}));
        o.transform.translation = Vec3{10, 10 + 25.0F * static_cast<float>(o.id), 0};
        s.objects.push_back(std::move(o));
        return s.objects.back().id;
    }
    scene::SceneObject& model(scene::ObjectId id) { return *app.doc.scene.find(id); }

    // The scene list card as the window frame draws it, at (12, 12).
    void draw() {
        h.frame([this] {
            quorvel_app::panels::Window w{app.layers, app.tool,    app.doc, app.view,
                                          app.tools,  app.machine, nullptr, &env};
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
            ImGui::BeginChild("##card", ImVec2(CARD_WIDTH, CARD_HEIGHT), false, ImGuiWindowFlags_NoBackground);
            quorvel_app::panels::cards::scene_list(w, CARD_HEIGHT, CARD_WIDTH);
            ImGui::EndChild();
            ImGui::PopStyleVar();
        });
        h.frames(2);  // the foot's height settles
    }
    const Node& node(Role role, std::string_view label, std::size_t nth = 0) {
        const Node* n = h.find(role, label, nth);
        EXPECT_NE(n, nullptr) << label;
        static const Node none{};
        return n != nullptr ? *n : none;
    }
    void click_at(ImVec2 at, int button = 0) {
        h.move(at.x, at.y);
        h.press(button);
        h.release(button);
        h.frames(3);
    }
    void right_click(std::string_view row) { click_at(Headless::centre(node(Role::SelectableLabel, row)), 1); }

    Headless h;
    AppState app;
    quorvel_app::app::Environment env;
    std::shared_ptr<quorvel_app::platform::dialogs::ScriptedDialogs> dialogs =
        std::make_shared<quorvel_app::platform::dialogs::ScriptedDialogs>();
};

TEST_F(SceneListFrames, HeaderCountsAndNamesTheProject) {
    add("a");
    add("b");
    add("c", 1);
    app.doc.project_path = "/home/ana/road.quorvel";
    draw();
    EXPECT_NE(h.find(Role::Label, "Models"), nullptr);
    EXPECT_NE(h.find(Role::Label, "2"), nullptr);  // the shown plate's models
    EXPECT_NE(h.find(Role::Label, "road"), nullptr);
    const Node& import = node(Role::Button, "Import a model");
    EXPECT_EQ(import.width, 28);
    EXPECT_LT(h.find(Role::Label, "road")->x + h.find(Role::Label, "road")->width, import.x);

    app.doc.scene.selection = {0, 1};
    draw();
    EXPECT_NE(h.find(Role::Label, "2 selected"), nullptr);

    // Import opens the Mesh dialog; a cancel changes nothing.
    ASSERT_TRUE(h.click(Role::Button, "Import a model"));
    h.frame();
    ASSERT_EQ(dialogs->requests().size(), 1U);
    EXPECT_EQ(dialogs->requests()[0].kind, quorvel_app::platform::dialogs::ScriptedDialogs::Request::Kind::Open);
    EXPECT_TRUE(app.doc.imports.jobs.empty());
    EXPECT_EQ(app.machine.status.text(), "");
}

TEST_F(SceneListFrames, AClickSelectsTheRow) {
    add("a");
    add("b");
    add("c");
    add("elsewhere", 1);
    draw();
    const Node& a = node(Role::SelectableLabel, "a");
    const Node& b = node(Role::SelectableLabel, "b");
    EXPECT_EQ(a.height, 30);
    EXPECT_EQ(b.y - a.y, 30);  // rows follow with no gap
    EXPECT_EQ(h.find(Role::SelectableLabel, "elsewhere"), nullptr);
    EXPECT_FALSE(b.selected);

    ASSERT_TRUE(h.click(Role::SelectableLabel, "b"));
    h.frame();
    EXPECT_EQ(app.doc.scene.selection, Ids{1});
    EXPECT_EQ(app.doc.scene.anchor, std::optional<scene::ObjectId>(1));
    const Node& picked = node(Role::SelectableLabel, "b");
    EXPECT_TRUE(picked.selected);
    const ImRect row = rect_of(picked);
    EXPECT_TRUE(h.has_colour(u32(panel::SELECTED_FILL), &row));
    ImRect other = rect_of(node(Role::SelectableLabel, "c"));
    other.Expand(-1);  // the neighbour's edge is shared
    EXPECT_FALSE(h.has_colour(u32(panel::SELECTED_FILL), &other));
}

// A name read from a project or a model file keeps its row: its line break and escape
// sequence are shown escaped, in the row and in what the row says it is.
TEST_F(SceneListFrames, ANameFromAFileShowsItsControlCharactersEscaped) {
    add("E\x1b]0;t\x07\nerror: x");
    draw();
    EXPECT_NE(h.find(Role::SelectableLabel, "E\\u{1b}]0;t\\u{7}\\u{a}error: x"), nullptr);
    EXPECT_NE(h.find(Role::CheckBox, "Show E\\u{1b}]0;t\\u{7}\\u{a}error: x"), nullptr);
    EXPECT_EQ(h.find(Role::SelectableLabel, "E\x1b]0;t\x07\nerror: x"), nullptr);
}

TEST_F(SceneListFrames, TheEyeHidesWithoutSelecting) {
    add("a");
    add("b");
    draw();
    const Node& eye = node(Role::CheckBox, "Show b");
    EXPECT_TRUE(eye.selected);
    const Node& row = node(Role::SelectableLabel, "b");
    EXPECT_EQ(eye.x - row.x, 10);
    EXPECT_EQ(eye.width, 18);
    EXPECT_EQ(eye.height, 22);

    ASSERT_TRUE(h.click(Role::CheckBox, "Show b"));
    h.move(800, 500);  // away, so nothing under the pointer lights up
    h.frames(2);
    EXPECT_FALSE(model(1).visible);
    EXPECT_TRUE(model(0).visible);
    EXPECT_TRUE(app.doc.scene.selection.empty());
    EXPECT_FALSE(node(Role::CheckBox, "Show b").selected);

    const ImRect eye_rect = rect_of(node(Role::CheckBox, "Show b"));
    ImFont* icons = button::proportional(panel::EYE_SIZE);
    EXPECT_TRUE(h.drew_glyph(icons, 0xE224, &eye_rect));
    EXPECT_FALSE(h.drew_glyph(icons, 0xE220, &eye_rect));
    // The hidden model's name is faint, the shown one's light.
    const ImRect b = rect_of(node(Role::SelectableLabel, "b"));
    const ImRect b_name(b.Min.x + 32, b.Min.y, b.Max.x, b.Max.y);
    EXPECT_TRUE(h.has_colour(u32(TEXT_WEAK), &b_name));
    EXPECT_FALSE(h.has_colour(u32(TEXT), &b_name));
    const ImRect a = rect_of(node(Role::SelectableLabel, "a"));
    const ImRect a_name(a.Min.x + 32, a.Min.y, a.Max.x, a.Max.y);
    EXPECT_TRUE(h.has_colour(u32(TEXT), &a_name));
}

TEST_F(SceneListFrames, TheRowMenuMovesToAnotherPlate) {
    struct Case {
        const char* what;
        Ids selection;
        std::vector<std::uint32_t> plates;  // a, b, c after the move
        Ids after;
    };
    const Case cases[] = {
        {"from a selected row every selected model", {0, 1}, {2, 2, 0}, {}},
        {"from an unselected row its model alone", {1, 2}, {2, 0, 0}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.doc.scene.objects.clear();
        app.doc.scene.next_id = 0;
        add("a");
        add("b");
        add("c");
        app.doc.scene.selection = c.selection;
        draw();
        right_click("a");
        // No defect: no Repair; three plates: Move to plate enabled.
        EXPECT_EQ(h.find(Role::Button, "Repair"), nullptr);
        ASSERT_TRUE(node(Role::Button, "Move to plate").enabled);
        ASSERT_TRUE(h.hover(Role::Button, "Move to plate"));
        h.frames(2);
        // The sub-menu's entries come after the strip's tabs of the same names.
        struct Entry {
            const char* name;
            bool enabled;
        };
        for (const Entry& e : {Entry{"Plate 1", false}, Entry{"Plate 2", true}, Entry{"Plate 3", true}}) {
            const Node* entry = h.find(Role::Button, e.name, 1);
            ASSERT_NE(entry, nullptr) << e.name;
            EXPECT_EQ(entry->enabled, e.enabled) << e.name;
        }
        // The shown plate's entry ignores a click.
        ASSERT_TRUE(h.click(Role::Button, "Plate 1", 1));
        h.frame();
        EXPECT_EQ(model(0).plate, 0U);
        ASSERT_NE(h.find(Role::Button, "Plate 3", 1), nullptr);
        ASSERT_TRUE(h.click(Role::Button, "Plate 3", 1));
        h.frames(2);
        std::vector<std::uint32_t> plates;
        for (const auto& o : app.doc.scene.objects) plates.push_back(o.plate);
        EXPECT_EQ(plates, c.plates);
        EXPECT_EQ(app.doc.scene.selection, c.after);
        EXPECT_EQ(app.doc.scene.current, 0U);
        EXPECT_TRUE(open_popups().empty());
        EXPECT_EQ(h.find(Role::Button, "Move to plate"), nullptr);
    }
}

TEST_F(SceneListFrames, TheRowMenuOfABrokenModelOnOnePlate) {
    app.doc.scene.plates = {"Plate 1"};
    add("a");
    model(0).summary.diagnostics.boundary_edges = 6;
    draw();
    right_click("a");
    const Node& repair = node(Role::Button, "Repair");
    const Node& move = node(Role::Button, "Move to plate");
    EXPECT_TRUE(repair.enabled);
    EXPECT_FALSE(move.enabled);
    EXPECT_LT(repair.y, move.y);
    EXPECT_TRUE(app.doc.scene.selection.empty());  // a secondary click selects nothing
    ASSERT_TRUE(h.click(Role::Button, "Repair"));
    h.frames(2);
    EXPECT_EQ(app.doc.repairs.jobs.size(), 1U);
    EXPECT_EQ(app.machine.status.text(), "Repairing a");
    EXPECT_TRUE(open_popups().empty());
}

TEST_F(SceneListFrames, ALongNameIsCutBeforeTheMarkAndShownWholeOnHover) {
    const std::string long_name = "A remarkably long model name that will not fit the row.stl";
    add(long_name);
    add("short");
    model(0).summary.diagnostics.boundary_edges = 2;
    draw();
    const Node& row = node(Role::SelectableLabel, long_name);  // named whole for the reader
    const Node& mark = node(Role::Button, "What the import found");
    const ImRect r = rect_of(row);
    // "broken": its box is the word + 8 wide, 10 from the row's right end, 18 high.
    EXPECT_FLOAT_EQ(mark.x + mark.width, r.Max.x - 10);
    EXPECT_EQ(mark.height, 18);
    const float word = paint::text_width("broken", button::proportional(11), 11);
    EXPECT_FLOAT_EQ(mark.width, word + 8);
    EXPECT_TRUE(h.has_colour(u32(ERROR), &r));

    // The name's ink ends with "…" and stays 8 points before the mark.
    ImFont* font = button::proportional(panel::NAME_SIZE);
    const ImRect name_area(r.Min.x + 32, r.Min.y, mark.x, r.Max.y);
    EXPECT_TRUE(h.drew_glyph(font, 0x2026, &name_area));
    const auto ink = h.bounds_of(u32(TEXT), &name_area);
    ASSERT_TRUE(ink);
    EXPECT_LE(ink->Max.x, mark.x - 8 + 0.5F);
    EXPECT_GT(ink->Max.x, mark.x - 8 - paint::text_width("W…", font, panel::NAME_SIZE));

    // Hovering the cut row shows the hover text; the short one has none.
    ASSERT_TRUE(h.hover(Role::SelectableLabel, long_name));
    h.advance(0.5);
    EXPECT_TRUE(tooltip_shown());
    ASSERT_TRUE(h.hover(Role::SelectableLabel, "short"));
    h.advance(0.5);
    EXPECT_FALSE(tooltip_shown());
}

TEST_F(SceneListFrames, TheMarksPopupTellsWhatTheImportFound) {
    struct Case {
        const char* what;
        std::uint64_t open_edges;
        std::uint64_t flipped;
        std::vector<std::string> lines;
        bool repair;
    };
    const Case cases[] = {
        {"a defect offers Repair", 3, 0, {"The surface is not closed: 3 edges have nothing on the other side"}, true},
        {"a repair alone offers none", 0, 4, {"Repaired: 4 faces turned the right way round"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.doc.scene.objects.clear();
        add("part.stl");
        model(app.doc.scene.objects[0].id).summary.diagnostics.boundary_edges = c.open_edges;
        model(app.doc.scene.objects[0].id).summary.orientation.flipped_faces = c.flipped;
        draw();
        const Node& mark = node(Role::Button, "What the import found");
        const ImRect row = rect_of(node(Role::SelectableLabel, "part.stl"));
        if (!c.repair) {
            // The glyph's box: 18 wide, its right edge 18 from the row's.
            EXPECT_EQ(mark.width, 18);
            EXPECT_FLOAT_EQ(mark.x + mark.width, row.Max.x - 18);
            const ImRect box = rect_of(mark);
            EXPECT_TRUE(h.drew_glyph(button::proportional(14), 0xE4E0, &box));
        }
        ASSERT_TRUE(h.click(Role::Button, "What the import found"));
        h.frames(2);
        const auto popups = open_popups();
        ASSERT_EQ(popups.size(), 1U);
        EXPECT_EQ(popups[0]->Size.x, 230);
        for (const std::string& line : c.lines) EXPECT_NE(h.find(Role::Label, line), nullptr) << line;
        EXPECT_EQ(h.find(Role::Button, "Repair") != nullptr, c.repair);
        EXPECT_TRUE(app.doc.scene.selection.empty());  // the mark is not the row
        if (c.repair) {
            ASSERT_TRUE(h.click(Role::Button, "Repair"));
            h.frames(2);
            EXPECT_EQ(app.doc.repairs.jobs.size(), 1U);
            EXPECT_EQ(app.machine.status.text(), "Repairing part.stl");
            EXPECT_TRUE(open_popups().empty());
        } else {
            click_at(ImVec2(800, 500));  // outside
            EXPECT_TRUE(open_popups().empty());
        }
    }
}

TEST_F(SceneListFrames, TheActionSquaresFollowTheSelection) {
    add("a");
    add("b");
    add("c");
    struct Case {
        Ids selection;
        const char* duplicate;
        bool enabled;
    };
    const Case cases[] = {
        {{}, "Duplicate", false},
        {{1}, "Duplicate", true},
        {{0, 1, 2}, "Duplicate 3 models", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duplicate);
        app.doc.scene.selection = c.selection;
        draw();
        const Node& duplicate = node(Role::Button, c.duplicate);
        const Node& array = node(Role::Button, "Array");
        const Node& arrange = node(Role::Button, "Arrange the plate");
        const Node& remove = node(Role::Button, "Remove from the plate");
        EXPECT_EQ(duplicate.enabled, c.enabled);
        EXPECT_EQ(array.enabled, c.enabled);
        EXPECT_TRUE(arrange.enabled);
        EXPECT_EQ(remove.enabled, c.enabled);
        // Four columns across the foot, left to right.
        EXPECT_LT(duplicate.x, array.x);
        EXPECT_LT(array.x, arrange.x);
        EXPECT_LT(arrange.x, remove.x);
        EXPECT_EQ(duplicate.width, 28);
    }

    // Nothing selected: Duplicate and Remove do nothing.
    app.doc.scene.selection.clear();
    draw();
    ASSERT_TRUE(h.click(Role::Button, "Duplicate"));
    ASSERT_TRUE(h.click(Role::Button, "Remove from the plate"));
    h.frame();
    EXPECT_EQ(app.doc.scene.objects.size(), 3U);

    // Remove from the plate removes the selection and says nothing.
    app.doc.scene.selection = {2};
    draw();
    ASSERT_TRUE(h.click(Role::Button, "Remove from the plate"));
    h.frame();
    EXPECT_EQ(app.doc.scene.objects.size(), 2U);
    EXPECT_EQ(app.machine.status.text(), "");

    // Duplicate places a copy and selects it.
    app.doc.scene.selection = {0};
    draw();
    ASSERT_TRUE(h.click(Role::Button, "Duplicate"));
    h.frame();
    ASSERT_EQ(app.doc.scene.objects.size(), 3U);
    EXPECT_EQ(app.doc.scene.selection, Ids{app.doc.scene.objects.back().id});

    // Arrange always answers with its status, here about a plate with nothing visible.
    for (auto& o : app.doc.scene.objects) o.visible = false;
    draw();
    ASSERT_TRUE(h.click(Role::Button, "Arrange the plate"));
    h.frame();
    EXPECT_EQ(app.machine.status.text(), "Nothing visible on the plate to arrange");
}

TEST_F(SceneListFrames, TheArrayPopupStaysOpenUntilAClickOutside) {
    add("first");
    add("second");
    app.doc.scene.selection = {0, 1};
    draw();
    ASSERT_TRUE(h.click(Role::Button, "Array"));
    h.frames(2);
    auto popups = open_popups();
    ASSERT_EQ(popups.size(), 1U);
    EXPECT_EQ(popups[0]->Size.x, 230);
    ASSERT_NE(h.find(Role::ValueField, "Columns"), nullptr);
    ASSERT_NE(h.find(Role::ValueField, "Rows"), nullptr);
    ASSERT_NE(h.find(Role::ValueField, "Gap"), nullptr);
    const Node& lay_out = node(Role::Button, "Lay out");
    EXPECT_FLOAT_EQ(lay_out.height, 32);

    // Typed Columns are clamped to 1..20; the pop-up stays open through the edits.
    const auto type_columns = [&](const char* typed) {
        h.advance(0.4);
        ASSERT_TRUE(h.click(Role::ValueField, "Columns"));
        ASSERT_TRUE(h.click(Role::ValueField, "Columns"));
        h.frame();
        h.key(quorvel_app::testing::keys::BACKSPACE);
        h.frames(2);
        h.type(typed);
        h.frames(2);
        h.key(quorvel_app::testing::keys::ENTER);
        h.frames(3);
    };
    type_columns("25");
    EXPECT_EQ(app.tools.array.columns, 20U);
    EXPECT_EQ(open_popups().size(), 1U);
    type_columns("0");
    EXPECT_EQ(app.tools.array.columns, 1U);
    type_columns("3");
    EXPECT_EQ(app.tools.array.columns, 3U);
    EXPECT_EQ(open_popups().size(), 1U);

    // Lay out 3 x 2: five copies of the first selected model only.
    app.tools.array.rows = 2;
    h.frame();
    ASSERT_TRUE(h.click(Role::Button, "Lay out"));
    h.frames(2);
    ASSERT_EQ(app.doc.scene.objects.size(), 2U + 5U);
    for (std::size_t i = 2; i < app.doc.scene.objects.size(); ++i) {
        EXPECT_EQ(app.doc.scene.objects[i].name, "first");
    }
    EXPECT_EQ(open_popups().size(), 1U);
    EXPECT_NE(h.find(Role::Button, "Lay out"), nullptr);

    // A click outside closes it.
    click_at(ImVec2(800, 500));
    EXPECT_TRUE(open_popups().empty());
    EXPECT_EQ(h.find(Role::Button, "Lay out"), nullptr);
    // And the Array square opens it again; a second click on it closes it.
    app.doc.scene.selection = {0};
    h.frame();
    ASSERT_TRUE(h.click(Role::Button, "Array"));
    h.frames(2);
    EXPECT_EQ(open_popups().size(), 1U);
    ASSERT_TRUE(h.click(Role::Button, "Array"));
    h.frames(2);
    EXPECT_TRUE(open_popups().empty());
}


TEST_F(SceneListFrames, OnlyTheRowsInViewAreLaidOut) {
    app.doc.scene.plates = {"Plate 1"};
    for (int i = 0; i < 1000; ++i) add("model " + std::to_string(i));
    draw();
    std::size_t laid_out = 0;
    for (const Node& n : h.tree().nodes()) laid_out += n.role == Role::SelectableLabel ? 1 : 0;
    EXPECT_GT(laid_out, 5U);
    EXPECT_LT(laid_out, 20U);  // the body holds about a dozen 30-high rows
    EXPECT_NE(h.find(Role::SelectableLabel, "model 0"), nullptr);
    EXPECT_EQ(h.find(Role::SelectableLabel, "model 999"), nullptr);
    EXPECT_NE(h.find(Role::Label, "1000"), nullptr);

    // Scrolled to the end, the last rows are there and still 30 apart.
    const Node& first = node(Role::SelectableLabel, "model 0");
    h.move(first.x + 60, first.y + 10);
    h.push(quorvel_app::platform::events::Scroll{.dx = 0, .dy = -2000});
    h.frames(3);
    const Node* last = h.find(Role::SelectableLabel, "model 999");
    const Node* before = h.find(Role::SelectableLabel, "model 998");
    ASSERT_NE(last, nullptr);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(last->y - before->y, 30);
    EXPECT_EQ(h.find(Role::SelectableLabel, "model 0"), nullptr);
    // A click down there picks the right model.
    ASSERT_TRUE(h.click(Role::SelectableLabel, "model 999"));
    h.frame();
    EXPECT_EQ(app.doc.scene.selection, Ids{999});
}

}  // namespace
