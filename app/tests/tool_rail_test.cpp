// The tool rail: the layout from the card's height with its 1/32 rounding, the looks,
// the hover texts, the click rule and the three marks as plain rules; in headless
// frames through the rail card, the items' rectangles, the side tree, the looks, the
// clicks, the marks' places and the hover texts.

#include "quorvel_app/panels/tool_rail.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_state.hpp"
#include "core_analysis/stack.hpp"
#include "headless.hpp"
#include "palette.hpp"
#include "quorvel_app/panels/cards.hpp"
#include "quorvel_app/panels/layout.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace {

namespace rail = quorvel_app::panels::tool_rail;
namespace layout = quorvel_app::panels::layout;
namespace preview = quorvel_app::preview;
namespace scene = quorvel_app::scene;
using core_analysis::stack::Kind;
using core_analysis::stack::Measured;
using core_analysis::stack::Risk;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
using quorvel_app::ui::paint::to_imgui;
using quorvel_app::ui::theme::Colour;
using quorvel_app::workspace::Tool;
using namespace quorvel_app::testing::palette;

// The dark disc expected behind each mark, used to find it among the drawn colours.
constexpr Colour DEEP{17, 20, 24, 255};

// The layout the rail draws with at card height `h`, through the card's spacing pair.
rail::Layout layout_at(float h) {
    // The frame tests take their expected places from this same path, so the fixed numbers that
    // pin the layout itself are in the layout tests below.
    const layout::RailSpacing s = layout::rail_spacing(h);
    return rail::layout(s.a, s.b, s.large);
}

// A model with an id on `plate`, shown or hidden, with or without a trapped pocket.
scene::SceneObject model(scene::ObjectId id, std::uint32_t plate, bool visible, bool trapped) {
    // Only the fields that decide a mark are filled in. The model has no shape, so it suits the
    // rules and the rail but nothing that needs geometry.
    scene::SceneObject o;
    o.id = id;
    o.plate = plate;
    o.visible = visible;
    if (trapped) {
        core_supports::trapped::Trapped pocket;
        pocket.volume_mm3 = 12;
        // One pocket in the list is what makes the model count as trapped.
        o.pockets.push_back(pocket);
    }
    return o;
}

// A printer, an opened stack of three layers, and `measured` kept as taken for the
// preview's source with the printer's panel and the current measurement settings.
void keep(AppState& app, Measured measured) {
    // The order matters here: the printer must be set before its panel is read through panel_of,
    // and the layers must be open before the source's key is read. Both are dereferenced without a
    // check when the key is built.
    auto& s = app.machine.slicing;
    s.printer = printer_profiles::printer::PrinterProfile{};
    auto& p = app.machine.preview;
    quorvel_app::testing::open_layers(app.layers, p, 3, 0);
    // The key records the source, the settings and the panel as they are now. A test that changes
    // one of them after this call makes the measurement stale without touching the measured risks.
    p.measurement = preview::Measurement{
        .key = {.source = p.source->key(), .settings = preview::measure_settings(s), .raster = *preview::panel_of(s)},
        .measured = std::move(measured)};
}

Measured with_island() {
    Measured m;
    // One island is enough to raise the mark; its area and layer play no part in the expected
    // colour.
    m.islands.push_back(Risk{.kind = Kind::Island, .layer = 1, .area_mm2 = 1});
    return m;
}
Measured with_hanging() {
    Measured m;
    m.hanging.push_back(Risk{.kind = Kind::Hanging, .layer = 2, .area_mm2 = 1});
    return m;
}
Measured with_neck() {
    Measured m;
    // Necks are filed by layer, so the index and the risk's own layer have to agree; both are 1
    // here. The other risks are plain lists.
    m.necks[1] = Risk{.kind = Kind::Neck, .layer = 1, .area_mm2 = 2, .stress_mpa = 7, .lever_mm = 3};
    return m;
}
Measured with_thin() {
    Measured m;
    m.thin.push_back(Risk{.kind = Kind::Thin, .layer = 1, .diameter_mm = 0.2F});
    return m;
}

// ---- Layout.

TEST(ToolRailLayout, NamesItemHeightAndGapsFromTheCardHeight) {
    // Between the ends the spacing grows in a straight line with the height. Going from gaps 2 and
    // 4 to gaps 8 and 14 adds 7 × 6 for the plain gaps and 3 × 2 × 10 for the separators, 102 in
    // all. That is why the spacing grows from 427 to 529 without names and from 559 to 661 with
    // them. Outside these spans it stays at the nearer end, as the rows for 0, 426, 558 and 900
    // show.
    struct Case {
        float h;
        bool names;
        float item;
        float gap;
        float separator;
    };
    // 500: t = 73/102, g = 2 + 6t = 6.2941 → 201/32, s = 4 + 10t = 11.1569 → 357/32.
    const Case cases[] = {
        {426, false, 34, 2, 4},      {427, false, 34, 2, 4},       {500, false, 34, 6.28125F, 11.15625F},
        {529, false, 34, 8, 14},     {558, false, 34, 8, 14},      {559, true, 46, 2, 4},
        {661, true, 46, 8, 14},      {900, true, 46, 8, 14},       {0, false, 34, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h);
        const rail::Layout l = layout_at(c.h);
        EXPECT_EQ(l.names, c.names);
        // Exact comparison works for these floats because multiples of 1/32 have an exact binary
        // form.
        EXPECT_EQ(l.item_height, c.item);
        EXPECT_EQ(l.gap, c.gap);
        EXPECT_EQ(l.separator, c.separator);
    }
    // Half a step is 0.015625. 0.0156 × 32 = 0.4992 goes down to 0, while 0.0157 × 32 = 0.5024
    // goes up to one step, 0.03125.
    EXPECT_EQ(rail::snap(0.0156F), 0.0F);
    EXPECT_EQ(rail::snap(0.0157F), 0.03125F);
}

TEST(ToolRailLayout, ItemTopsSeparatorsAndContentHeight) {
    // Icons only at 558: items 34 high, gaps 8, 14 + 1 + 14 around each separator.
    const rail::Layout low = layout_at(558);
    // The second item ends at 42 + 34 = 76, the separator follows 14 lower at 90, and the third
    // item starts at 90 + 1 + 14 = 105.
    EXPECT_EQ(rail::item_tops(low),
              (std::array<float, 11>{0, 42, 105, 147, 189, 231, 294, 336, 378, 441, 483}));
    EXPECT_EQ(rail::separator_tops(low), (std::array<float, 3>{90, 279, 426}));
    // The last item ends at 483 + 34 = 517, and the content height adds 12 of margin to reach 529.
    // The tops leave that margin out, as they count from the first item.
    EXPECT_EQ(rail::content_height(low), 529);
    // Names at 559: items 46 high, gaps 2, 4 + 1 + 4; the rail just fits its card.
    const rail::Layout named = layout_at(559);
    EXPECT_EQ(rail::item_tops(named),
              (std::array<float, 11>{0, 48, 103, 151, 199, 247, 302, 350, 398, 453, 501}));
    EXPECT_EQ(rail::separator_tops(named), (std::array<float, 3>{98, 297, 448}));
    // 501 + 46 + 12 = 559, the very height at which names first appear, so switching to names
    // never starts with a rail that has to scroll.
    EXPECT_EQ(rail::content_height(named), 559);
    // Rounded gaps keep every top on the 1/32 grid.
    for (const float top : rail::item_tops(layout_at(500))) EXPECT_EQ(top * 32, std::round(top * 32)) << top;
}

TEST(ToolRailLayout, IconNameAndMarkPlaces) {
    // The item spans 6 to 54 across, so its middle is 30. With a name the icon's centre is fixed
    // 16 below the top and the name's is 37 below it, which leaves room for both in 46.
    const ImRect tall(6, 100, 54, 146);
    EXPECT_EQ(rail::icon_centre(tall, true).x, 30);
    EXPECT_EQ(rail::icon_centre(tall, true).y, 116);
    EXPECT_EQ(rail::name_centre_y(tall), 137);
    const ImRect short_item(6, 100, 54, 134);
    // Without a name the icon takes the middle of the item, (100 + 134) / 2 = 117.
    EXPECT_EQ(rail::icon_centre(short_item, false).y, 117);
    // The mark is placed from the icon's centre, not from the item's corner, so it follows the
    // icon when names come and go: 30 + 10 = 40 and 117 − 8 = 109.
    const ImVec2 m = rail::mark_centre(ImVec2(30, 117));
    EXPECT_EQ(m.x, 40);
    EXPECT_EQ(m.y, 109);
}

// ---- Looks, hover texts, the click.

TEST(ToolRailLooks, CurrentHoveredAndAtRest) {
    // Being current wins over being hovered: both rows expect the same look, so pointing at the
    // current tool does not change it.
    EXPECT_EQ(rail::look(true, false), (rail::Look{RAISED, ACCENT_LIGHT}));
    EXPECT_EQ(rail::look(true, true), (rail::Look{RAISED, ACCENT_LIGHT}));
    EXPECT_EQ(rail::look(false, true), (rail::Look{HOVERED, TEXT}));
    // No fill at all, as opposed to a fill in the card's colour.
    EXPECT_EQ(rail::look(false, false), (rail::Look{std::nullopt, TEXT_SOFT}));
}

// Two spaces part the label from its key. Export has no key, so its text must end at the label
// without trailing spaces.
TEST(ToolRailLooks, HoverTextsCarryTheKeyExceptForExport) {
    const std::pair<Tool, std::string_view> cases[] = {
        {Tool::Select, "Select  1"}, {Tool::Measure, "Measure  2"}, {Tool::Hollow, "Hollow  3"},
        {Tool::Drain, "Drain  4"},   {Tool::Cut, "Cut  5"},         {Tool::Relief, "Relief  6"},
        {Tool::Supports, "Supports  7"}, {Tool::Paint, "Paint  8"}, {Tool::Shape, "Shape  9"},
        {Tool::Check, "Check  0"},   {Tool::Export, "Export"},
    };
    for (const auto& [tool, text] : cases) EXPECT_EQ(rail::hover_text(tool), text);
    // In the layer mask view a second row says where the tool's card will show.
    EXPECT_EQ(rail::hover_text(Tool::Drain, true), "Drain  4\nShows the model and layer side by side, with the tool's card");
    // The second row is added after a line break whether or not the tool has a key.
    EXPECT_EQ(rail::hover_text(Tool::Export, true), "Export\nShows the model and layer side by side, with the tool's card");
}

TEST(ToolRailClick, AnotherToolShowsTheInspectorTheCurrentOneFlipsIt) {
    // The view before as (layers, mask alone); in the layer mask view the inspector
    // has no room, so any click turns the view to side by side and shows the column.
    struct Case {
        Tool current;
        // Whether the inspector column is open before the click.
        bool shown;
        // Handed to the rule on its own, while the mask flag is part of the view. Only the two
        // together make the layer mask view.
        bool layers;
        bool mask_only;
        Tool clicked;
        Tool after;
        bool shown_after;
        bool mask_only_after;
    };
    // Reading one row: with Select current, the column open and the layer mask view on, a click on
    // Supports makes it current, leaves the column open and clears the mask flag. The row from
    // PrintSettings starts on a tool that has no button in the rail, and the click must work from
    // there too.
    const Case cases[] = {
        {Tool::Select, true, false, false, Tool::Select, Tool::Select, false, false},
        {Tool::Select, false, false, false, Tool::Select, Tool::Select, true, false},
        {Tool::Select, false, false, false, Tool::Cut, Tool::Cut, true, false},
        {Tool::Select, true, false, false, Tool::Cut, Tool::Cut, true, false},
        {Tool::PrintSettings, false, false, false, Tool::Export, Tool::Export, true, false},
        // Side by side keeps the column's flip.
        {Tool::Cut, true, true, false, Tool::Cut, Tool::Cut, false, false},
        // The layer mask view: another tool or the current one shows the column beside the layer.
        {Tool::Select, true, true, true, Tool::Supports, Tool::Supports, true, false},
        {Tool::Supports, true, true, true, Tool::Supports, Tool::Supports, true, false},
        {Tool::Supports, false, true, true, Tool::Supports, Tool::Supports, true, false},
        // A mask flag left over with the layer switch off is no mask view.
        {Tool::Cut, true, false, true, Tool::Cut, Tool::Cut, false, true},
    };
    for (const Case& c : cases) {
        Tool tool = c.current;
        quorvel_app::state::View view;
        view.inspector_open = c.shown;
        view.mask_only = c.mask_only;
        // The rule changes the tool and the view in place, so fresh copies are made for each row.
        rail::choose(tool, view, c.layers, c.clicked);
        EXPECT_EQ(tool, c.after);
        EXPECT_EQ(view.inspector_open, c.shown_after);
        EXPECT_EQ(view.mask_only, c.mask_only_after);
    }
}

// ---- Marks.

TEST(ToolRailMarks, DrainMarksTrappedResinInScopeOnly) {
    // With nothing selected the scope is the visible models on the shown plate; with a selection
    // it narrows to the selected ones. Selecting a hidden model does not bring it back into scope.
    struct Case {
        const char* what;
        std::vector<scene::SceneObject> models;
        std::vector<scene::ObjectId> selection;
        bool marked;
    };
    const Case cases[] = {
        {"no models", {}, {}, false},
        {"a trapped model on the shown plate", {model(1, 0, true, true)}, {}, true},
        {"no pockets", {model(1, 0, true, false)}, {}, false},
        {"on another plate", {model(1, 1, true, true), model(2, 0, true, false)}, {}, false},
        {"hidden", {model(1, 0, false, true)}, {}, false},
        {"left out of the selection", {model(1, 0, true, true), model(2, 0, true, false)}, {2}, false},
        {"in the selection", {model(1, 0, true, true), model(2, 0, true, false)}, {1}, true},
        {"selected but hidden", {model(1, 0, false, true)}, {1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppState app;
        auto& s = app.doc.scene;
        // Two plates are needed so that a model on plate 1 can be out of sight while plate 0 is
        // shown.
        s.plates = {"Plate 1", "Plate 2"};
        s.objects = c.models;
        s.selection = c.selection;
        EXPECT_EQ(rail::trapped_in_scope(s), c.marked);
        // The tool's mark has to follow the plain rule: the error colour when resin is trapped in
        // scope, otherwise none.
        EXPECT_EQ(rail::mark(Tool::Drain, s, app.machine), c.marked ? std::optional(ERROR) : std::nullopt);
    }
}

// An island or a hanging part gives the error colour, a weak neck or a thin section only the
// warning colour. Each row holds a single risk, so its colour can come from nowhere else.
TEST(ToolRailMarks, CheckFollowsTheWorstRiskOfTheCurrentMeasurement) {
    struct Case {
        const char* what;
        Measured measured;
        std::optional<Colour> mark;
    };
    const Case cases[] = {
        {"no risk", Measured{}, std::nullopt},
        {"an island", with_island(), ERROR},
        {"a part left hanging", with_hanging(), ERROR},
        {"a weak neck", with_neck(), WARNING},
        {"a thin section", with_thin(), WARNING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppState app;
        // A copy of the row's risks is moved into the measurement, and the printer and layers
        // around it match its key, so it counts as current.
        keep(app, c.measured);
        EXPECT_EQ(rail::check_mark(app.machine), c.mark);
        EXPECT_EQ(rail::mark(Tool::Check, app.doc.scene, app.machine), c.mark);
    }
}

// Every block starts from a kept island, which by the test above gives the error colour, and then
// changes one thing. A missing mark can therefore only come from that change.
TEST(ToolRailMarks, CheckHasNoMarkForAStaleKeyOrWithoutAPrinter) {
    {
        AppState app;
        keep(app, with_island());
        // Alters the stored key rather than the source, which has the same effect: the two no
        // longer match.
        app.machine.preview.measurement->key.source += 1;
        EXPECT_EQ(rail::check_mark(app.machine), std::nullopt) << "another source";
    }
    {
        AppState app;
        keep(app, with_island());
        // The compensation is part of what measure_settings reads, so the stored settings no
        // longer equal the present ones.
        app.machine.slicing.resin.compensation.shrink_x_pct = 101;
        EXPECT_EQ(rail::check_mark(app.machine), std::nullopt) << "the compensation changed";
    }
    {
        AppState app;
        keep(app, with_island());
        // One more pixel across changes the panel, and with it the raster in the key.
        app.machine.slicing.printer->display.width_px += 1;
        EXPECT_EQ(rail::check_mark(app.machine), std::nullopt) << "the printer changed";
    }
    {
        AppState app;
        keep(app, with_island());
        // Without a printer there is no panel to compare with the key, and the rule has to cope
        // with that instead of reading an empty value.
        app.machine.slicing.printer.reset();
        EXPECT_EQ(rail::check_mark(app.machine), std::nullopt) << "no printer";
    }
}

// Checks Export before and after a file is sent, then gives Drain and Check their reasons for a
// mark as well, so that the loop proves none of them spills over to another tool.
TEST(ToolRailMarks, ExportWhileASentFileWaitsAndNoOtherTool) {
    AppState app;
    EXPECT_EQ(rail::mark(Tool::Export, app.doc.scene, app.machine), std::nullopt);
    app.machine.network.sent = quorvel_app::network::Sent{.label = "Mars 4", .name = "part.goo"};
    EXPECT_EQ(rail::mark(Tool::Export, app.doc.scene, app.machine), ACCENT);
    app.doc.scene.objects = {model(1, 0, true, true)};
    keep(app, with_island());
    for (const rail::Item& item : rail::ITEMS) {
        // These three have marks of their own in this state and are covered elsewhere.
        if (item.tool == Tool::Drain || item.tool == Tool::Check || item.tool == Tool::Export) continue;
        EXPECT_EQ(rail::mark(item.tool, app.doc.scene, app.machine), std::nullopt)
            << quorvel_app::workspace::label(item.tool);
    }
}

// ---- Frames.

// The rail card's body drawn every frame at card height `h` over the application state.
struct Rail {
    // The parameter hides the member of the same name inside the initialisers: height takes the
    // card's height, while the member h is the headless window, 400 by 900, taller than the cards
    // tested here. Drawing once at the end means that items can be looked up as soon as a Rail
    // exists.
    explicit Rail(float h) : h(Headless::Options{.width = 400, .height = 900}), height(h) {
        app.tool = Tool::Select;
        draw();
    }
    // The card reads the application state and the height through this object at each frame, so a
    // test can change the state and draw again to see the result.
    void draw() {
        h.frame([this] {
            auto window = app.window();
            quorvel_app::panels::cards::rail(window, height);
        });
    }
    // Looks the button up by the name it recorded in the last frame. A missing button is reported
    // as a failure and answered with an empty node, so the test goes on without reading a null
    // pointer. Look the item up again after a new frame to see its new state.
    const quorvel_app::ui::access::Node& item(std::string_view name) {
        const auto* n = h.find(Role::Button, name);
        EXPECT_NE(n, nullptr) << name;
        // Static, so that the returned reference stays valid after the call.
        static const quorvel_app::ui::access::Node none{};
        return n != nullptr ? *n : none;
    }
    // Nodes keep a place and a size, while ImRect wants two corners.
    static ImRect rect(const quorvel_app::ui::access::Node& n) {
        return ImRect(n.x, n.y, n.x + n.width, n.y + n.height);
    }
    // Whether the tooltip now open is as wide as `text` laid out at its wrap width.
    bool tooltip_is(std::string_view text) {
        // The name ImGui itself gives to its first tooltip window.
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        // ImGui keeps a window after it has closed, so finding it is not enough: it must also be
        // active in this frame.
        if (tip == nullptr || !tip->Active) return false;
        // The width stands in for the text, which the tooltip does not give back. The two sides
        // agree only while 320 is also the wrap width used by the tooltip.
        const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, 320).x;
        // The slack takes up rounding of the window's content size, yet is small enough to tell
        // "Supports" from "Supports  7".
        return std::abs(tip->ContentSize.x - width) <= 1.5F;
    }

    Headless h;
    AppState app;
    float height;
};

TEST(ToolRailFrames, ItemsSitWhereTheLayoutSaysAndRecordThemselves) {
    // The last height without names and the first one with them, so both layouts are drawn.
    for (const float height : {558.0F, 559.0F}) {
        SCOPED_TRACE(height);
        Rail r(height);
        const rail::Layout l = layout_at(height);
        const auto tops = rail::item_tops(l);
        const auto& first = r.item("Select");
        for (std::size_t i = 0; i < rail::ITEM_COUNT; ++i) {
            const auto name = quorvel_app::workspace::label(rail::ITEMS[i].tool);
            const auto& n = r.item(name);
            EXPECT_EQ(n.width, 48) << name;
            EXPECT_EQ(n.height, l.item_height) << name;
            EXPECT_EQ(n.x, first.x) << name;
            // Measured from the first item, because the layout's tops start at 0 while the nodes
            // carry places in the window.
            EXPECT_EQ(n.y - first.y, tops[i]) << name;
            // Select is first in the rail and is made current by the fixture, so no other item may
            // be selected.
            EXPECT_EQ(n.selected, i == 0) << name;
        }
        // Print settings is a tool of the workspace, but the rail has no button for it.
        EXPECT_EQ(r.h.find(Role::Button, "Print settings"), nullptr);
        // The current tool's name in its content colour under the icon, only with names.
        const ImRect under(first.x, first.y + 28, first.x + first.width, first.y + first.height);
        EXPECT_EQ(r.h.has_colour(to_imgui(ACCENT_LIGHT), &under), l.names);
        // The separators in `border` across the rail, 1 high.
        const auto& cut = r.item("Cut");
        // Cut and Relief stand in the same group, so only a plain gap lies between them. The area
        // reaches 6 past the items on both sides, the full width of a separator.
        const ImRect between(first.x - 6, cut.y + cut.height, first.x + 54, r.item("Relief").y);
        EXPECT_FALSE(r.h.has_colour(to_imgui(BORDER), &between));
        // The far edge is exclusive: reach one past the rail's right side.
        const ImRect around(first.x - 6, cut.y + cut.height, first.x + 55, r.item("Supports").y);
        // From the bottom of Cut to the top of Supports there is just one separator, the second,
        // so the bounds are those of a single line.
        const auto line = r.h.bounds_of(to_imgui(BORDER), &around);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->GetHeight(), 1);
        // The items' 48 and the margin of 6 on each side.
        EXPECT_EQ(line->GetWidth(), 60);
        // Index 1 is the separator above Supports: 279 at height 558 and 297 at 559.
        EXPECT_EQ(line->Min.y - first.y, rail::separator_tops(l)[1]);
    }
}

TEST(ToolRailFrames, LooksOfTheCurrentTheHoveredAndTheRest) {
    // At 600 the names are shown, so the text colours can come from the icon or from the name.
    Rail r(600);
    ImFont* icons = quorvel_app::ui::widgets::button::proportional(rail::ICON_SIZE);
    // The rectangles are copied, so they can still be used after the frames that follow.
    const ImRect select = Rail::rect(r.item("Select"));
    const ImRect measure = Rail::rect(r.item("Measure"));
    const ImRect cut = Rail::rect(r.item("Cut"));
    // A rounded fill's solid vertices lie half a point inside its edge.
    EXPECT_NEAR(r.h.bounds_of(to_imgui(RAISED), &select)->GetWidth(), 48 - 1, 0.01);
    EXPECT_TRUE(r.h.has_colour(to_imgui(ACCENT_LIGHT), &select));
    EXPECT_TRUE(r.h.drew_glyph(icons, 0xE1DC, &select));
    EXPECT_TRUE(r.h.drew_glyph(icons, 0xE636, &cut));
    EXPECT_TRUE(r.h.has_colour(to_imgui(TEXT_SOFT), &measure));
    // Makes sure that the hover fill is absent before the pointer arrives, or finding it later
    // would prove nothing.
    EXPECT_FALSE(r.h.has_colour(to_imgui(HOVERED), &measure));

    ASSERT_TRUE(r.h.hover(Role::Button, "Measure"));
    // One more frame, so that the item is drawn with the pointer already on it.
    r.h.frame();
    EXPECT_NEAR(r.h.bounds_of(to_imgui(HOVERED), &measure)->GetWidth(), 48 - 1, 0.01);
    EXPECT_TRUE(r.h.has_colour(to_imgui(TEXT), &measure));
    EXPECT_FALSE(r.h.has_colour(to_imgui(TEXT_SOFT), &measure));
    // The hover fill belongs to the pointed item alone and leaves the current one as it was.
    EXPECT_FALSE(r.h.has_colour(to_imgui(HOVERED), &select));
}

TEST(ToolRailFrames, ClicksPickToolsAndShowOrHideTheInspector) {
    Rail r(500);
    // Closed at first, so that the open column after the click is the click's doing.
    r.app.view.inspector_open = false;
    ASSERT_TRUE(r.h.click(Role::Button, "Supports"));
    EXPECT_EQ(r.app.tool, Tool::Supports);
    EXPECT_TRUE(r.app.view.inspector_open);
    // The click changes the state; the recorded selection is read after another frame has drawn
    // it.
    r.h.frame();
    EXPECT_TRUE(r.item("Supports").selected);
    EXPECT_FALSE(r.item("Select").selected);
    ASSERT_TRUE(r.h.click(Role::Button, "Supports"));
    EXPECT_FALSE(r.app.view.inspector_open);
    ASSERT_TRUE(r.h.click(Role::Button, "Supports"));
    EXPECT_TRUE(r.app.view.inspector_open);
    // This fourth click closes the column again, so the click on Check has to open it and not
    // merely leave it open.
    ASSERT_TRUE(r.h.click(Role::Button, "Supports"));
    ASSERT_TRUE(r.h.click(Role::Button, "Check"));
    EXPECT_EQ(r.app.tool, Tool::Check);
    EXPECT_TRUE(r.app.view.inspector_open);
}

TEST(ToolRailFrames, MarksSitTenRightAndEightAboveTheIcon) {
    // One height without names and one with them, since the icon's centre differs: 17 below the
    // item's top at 500 and 16 at 600.
    for (const float height : {500.0F, 600.0F}) {
        SCOPED_TRACE(height);
        Rail r(height);
        r.app.doc.scene.objects = {model(1, 0, true, true)};
        keep(r.app, with_neck());
        r.app.machine.network.sent = quorvel_app::network::Sent{.label = "Mars 4", .name = "part.goo"};
        // The fixture drew its first frame before there was anything to mark, so the rail is drawn
        // again.
        r.draw();
        const bool names = layout_at(height).names;
        const std::pair<std::string_view, Colour> marked[] = {{"Drain", ERROR}, {"Check", WARNING}, {"Export", ACCENT}};
        for (const auto& [name, colour] : marked) {
            SCOPED_TRACE(name);
            const ImRect item = Rail::rect(r.item(name));
            // The icon's centre: 16 below the top with names, the item's centre without.
            const float icon_y = names ? item.Min.y + 16 : item.GetCenter().y;
            // With names the mark's centre ends up 16 − 8 = 8 below the item's top, without them
            // 17 − 8 = 9.
            const ImVec2 at(item.GetCenter().x + 10, icon_y - 8);
            const auto dot = r.h.bounds_of(to_imgui(colour), &item);
            ASSERT_TRUE(dot);
            EXPECT_NEAR(dot->GetCenter().x, at.x, 0.01);
            EXPECT_NEAR(dot->GetCenter().y, at.y, 0.01);
            // Solid vertices half a point inside the edge: 2r − 1 across.
            EXPECT_NEAR(dot->GetWidth(), 2 * 3 - 1, 0.1);
            // The disc shares the dot's centre and has a radius of 4.5 against 3, which leaves a
            // dark rim of 1.5 between the mark and the icon.
            const auto disc = r.h.bounds_of(to_imgui(DEEP), &item);
            ASSERT_TRUE(disc);
            EXPECT_NEAR(disc->GetCenter().y, at.y, 0.01);
            EXPECT_NEAR(disc->GetWidth(), 2 * 4.5 - 1, 0.1);
        }
        const ImRect cut = Rail::rect(r.item("Cut"));
        // A tool without a mark gets no disc either.
        EXPECT_FALSE(r.h.has_colour(to_imgui(DEEP), &cut));
    }
}

TEST(ToolRailFrames, HoverTextsAfterTheDelay) {
    Rail r(600);
    ASSERT_TRUE(r.h.hover(Role::Button, "Export"));
    // Tooltips wait before they open, so time has to pass with the pointer at rest.
    r.h.advance(0.5);
    EXPECT_TRUE(r.tooltip_is("Export"));
    ASSERT_TRUE(r.h.hover(Role::Button, "Supports"));
    r.h.advance(0.5);
    EXPECT_TRUE(r.tooltip_is("Supports  7"));
    // The label without its key is narrower and must not match, which shows that the width check
    // can tell the two texts apart.
    EXPECT_FALSE(r.tooltip_is("Supports"));
}

TEST(ToolRailFrames, KeyboardFocusDrawsTheRingAndEnterClicks) {
    Rail r(600);
    // A press in the rail's margin gives its scroll area the window focus that Tab moves in.
    const auto at = r.item("Select");
    // Three points left of the item, inside the 6 wide margin, so the press reaches the scroll
    // area without clicking a tool.
    r.h.move(at.x - 3, at.y + 3);
    r.h.press();
    r.h.frame();
    r.h.release();
    r.h.frames(2);
    // The first Tab lands on the first item, Select.
    r.h.key(quorvel_app::testing::keys::TAB);
    r.h.frames(3);
    const auto& select = r.item("Select");
    ASSERT_TRUE(select.focused);
    const ImRect rect = Rail::rect(select);
    EXPECT_TRUE(r.h.has_colour(to_imgui(ACCENT), &rect));
    // Select is already the current tool, so Enter must flip the column. Opening it first makes
    // the flip visible as a closed column.
    r.app.view.inspector_open = true;
    r.h.key(quorvel_app::testing::keys::ENTER);
    r.h.frames(2);
    EXPECT_FALSE(r.app.view.inspector_open);
}

TEST(ToolRailFrames, ALowCardScrollsToTheLastItems) {
    // Even the tightest spacing needs 427, so at 300 up to 127 of the rail is out of sight.
    Rail r(300);
    EXPECT_NE(r.h.find(Role::Button, "Select"), nullptr);
    // An item that is wholly clipped is not recorded, so the lookup tells whether it can be seen.
    EXPECT_EQ(r.h.find(Role::Button, "Export"), nullptr) << "clipped below the card";
    const auto& select = r.item("Select");
    // The wheel acts on what lies under the pointer, so the pointer is moved onto the rail first.
    r.h.move(select.x + 24, select.y + 10);
    r.h.frame();
    // Far more scrolling than the rail needs; it stops at its end, so the exact number of steps
    // does not matter.
    for (int i = 0; i < 20; ++i) {
        r.h.push(quorvel_app::platform::events::Scroll{.dx = 0, .dy = -5});
        r.h.frame();
    }
    r.h.frames(2);
    EXPECT_NE(r.h.find(Role::Button, "Export"), nullptr);
    // At the end the rail has moved by more than the 34 of one item, which takes Select out of
    // sight at the top.
    EXPECT_EQ(r.h.find(Role::Button, "Select"), nullptr);
}

}  // namespace
