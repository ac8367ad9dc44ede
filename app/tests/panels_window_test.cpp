// The window frame in headless frames: start page or working layout, the cards and
// their drag edges, the split handle, the title bar's drag region and window buttons,
// the settings switch, and the scene list's readout.

#include "quorvel_app/panels/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui_internal.h>

#include "headless.hpp"
#include "palette.hpp"
#include "quorvel_app/panels/cards.hpp"
#include "quorvel_app/panels/title_bar.hpp"
#include "quorvel_app/panels/tool_rail.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace {

using quorvel_app::frame::Command;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
namespace panels = quorvel_app::panels;
namespace palette = quorvel_app::testing::palette;
using quorvel_app::workspace::Tool;

std::pair<float, float> xy(ImVec2 v) { return {v.x, v.y}; }

// The application state's parts with their start-up values, and a window over them.
struct App {
    bool layers = false;
    Tool tool = Tool::Select;
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;

    panels::Window window() { return panels::Window{layers, tool, doc, view, tools, machine}; }
};

class PanelsWindow : public ::testing::Test {
protected:
    PanelsWindow() : h(Headless::Options{.width = 1400, .height = 900}) {}

    // Runs `n` frames of the window and gathers their commands.
    std::vector<Command> frames(int n = 1) {
        std::vector<Command> all;
        for (int i = 0; i < n; ++i) {
            const auto& f = h.frame([this] { app.window().show(); });
            all.insert(all.end(), f.commands().begin(), f.commands().end());
        }
        return all;
    }

    [[nodiscard]] ImRect card(const char* name) const {
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w != nullptr && w->Active ? w->Rect() : ImRect();
    }

    // Presses on the node's centre, drags the pointer to x and releases.
    void drag(Role role, std::string_view label, float to_x) {
        const auto* node = h.find(role, label);
        ASSERT_NE(node, nullptr) << label;
        const ImVec2 c = Headless::centre(*node);
        h.move(c.x, c.y);
        frames();
        h.press();
        frames();
        h.move(to_x, c.y);
        frames();
        h.release();
        frames(2);
    }

    // Whether the tooltip now open has the size of `text` laid out at its wrap width.
    [[nodiscard]] static bool tooltip_is(std::string_view text) {
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        if (tip == nullptr || !tip->Active) return false;
        const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, 320);
        return std::abs(tip->ContentSize.x - size.x) <= 1.5F && std::abs(tip->ContentSize.y - size.y) <= 1.5F;
    }

    App app;
    Headless h;
};

TEST_F(PanelsWindow, StartPageUntilSomethingIsWorkedOn) {
    frames(2);
    EXPECT_FALSE(app.view.stage_shown);
    EXPECT_EQ(h.find(Role::DragEdge, "inspector-edge"), nullptr);
    EXPECT_EQ(card("##rail_card").GetWidth(), 0);
    // The title bar and its window buttons are there on the start page.
    EXPECT_NE(h.find(Role::Button, "Close"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Maximise"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Minimise"), nullptr);
    EXPECT_EQ(xy(card("##start_page").GetSize()), xy(ImVec2(1400, 856)));

    // Picking a tool shows the working layout for good, with the tool's head.
    app.tool = Tool::Measure;
    frames(2);
    EXPECT_TRUE(app.view.stage_shown);
    EXPECT_NE(h.find(Role::Label, "Measure"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Click two points or two flat faces on a model."), nullptr);
    EXPECT_NE(h.find(Role::DragEdge, "inspector-edge"), nullptr);
    EXPECT_NE(h.find(Role::DragEdge, "models-edge"), nullptr);
    EXPECT_NE(h.find(Role::DragEdge, "plate-edge"), nullptr);

    app.tool = Tool::Select;
    frames(2);
    EXPECT_NE(h.find(Role::Label, "Select"), nullptr);
    EXPECT_GT(card("##rail_card").GetWidth(), 0);
}

TEST_F(PanelsWindow, CardsFloatAroundTheStage) {
    app.view.stage_shown = true;
    frames(3);
    const ImRect rail = card("##rail_card");
    const ImRect section = card("##section_card");
    const ImRect inspector = card("##inspector_card");
    const ImRect list = card("##scene_list_card");
    const ImRect plate = card("##plate_card");
    // Below the 44-high bar: cards 8 in, full-height ones 900 - 44 - 18 tall.
    EXPECT_EQ(xy(rail.Min), xy(ImVec2(8, 52)));
    EXPECT_EQ(xy(rail.GetSize()), xy(ImVec2(60, 838)));
    EXPECT_EQ(section.Max.x, 1392);
    EXPECT_EQ(section.GetWidth(), 54);
    EXPECT_EQ(xy(inspector.Min), xy(ImVec2(76, 52)));
    EXPECT_EQ(xy(inspector.GetSize()), xy(ImVec2(328, 838)));
    EXPECT_EQ(xy(plate.Max), xy(ImVec2(1330, 892)));
    EXPECT_EQ(plate.GetWidth(), 272);
    EXPECT_EQ(xy(list.Min), xy(ImVec2(1058, 52)));
    EXPECT_EQ(list.GetWidth(), 272);
    // An empty list ends under its action row, well above the plate card.
    EXPECT_LT(list.Max.y, plate.Min.y - 400);

    // The inspector hides on request, and under the mask alone.
    app.view.inspector_open = false;
    frames(2);
    EXPECT_EQ(h.find(Role::DragEdge, "inspector-edge"), nullptr);
    app.view.inspector_open = true;
    app.layers = true;
    app.view.mask_only = true;
    frames(2);
    EXPECT_EQ(h.find(Role::DragEdge, "inspector-edge"), nullptr);
    EXPECT_TRUE(h.has_colour(IM_COL32(12, 14, 17, 255)));  // the mask's `sunken` fill
}

// The scene list is as tall as its rows: with one model the action row sits right
// under that row; with more models than the room above the plate card holds, the card
// ends 10 above it and the rows scroll.
TEST_F(PanelsWindow, TheSceneListShrinksToItsRows) {
    app.view.stage_shown = true;
    const auto add = [this](std::string name) {
        quorvel_app::scene::SceneObject o;
        o.id = app.doc.scene.next_id++;
        o.name = std::move(name);
        app.doc.scene.objects.push_back(std::move(o));
    };
    add("only.stl");
    frames(3);
    const auto* row = h.find(Role::SelectableLabel, "only.stl");
    const auto* arrange = h.find(Role::Button, "Arrange the plate");
    ASSERT_NE(row, nullptr);
    ASSERT_NE(arrange, nullptr);
    EXPECT_GT(arrange->y, row->y);
    EXPECT_LT(arrange->y, row->y + row->height + 40);
    const ImRect short_list = card("##scene_list_card");
    EXPECT_LT(short_list.Max.y, arrange->y + arrange->height + 20);
    EXPECT_LT(short_list.Max.y, card("##plate_card").Min.y - 200);

    for (int i = 0; i < 60; ++i) add("model " + std::to_string(i) + ".stl");
    frames(3);
    const ImRect full = card("##scene_list_card");
    EXPECT_NEAR(full.Max.y, card("##plate_card").Min.y - 10, 1.0F);
    EXPECT_EQ(h.find(Role::SelectableLabel, "model 59.stl"), nullptr);  // below the fold
    const auto* arrange_after = h.find(Role::Button, "Arrange the plate");
    ASSERT_NE(arrange_after, nullptr);
    EXPECT_LT(arrange_after->y + arrange_after->height, full.Max.y);
}

TEST_F(PanelsWindow, AToolChosenInTheLayerMaskViewShowsItsCardBesideTheLayer) {
    app.view.stage_shown = true;
    app.layers = true;
    app.view.mask_only = true;
    frames(3);
    ASSERT_EQ(card("##inspector_card").GetWidth(), 0);
    // The rail says what a click does in this view.
    ASSERT_TRUE(h.hover(Role::Button, "Supports"));
    h.advance(0.5);
    EXPECT_TRUE(tooltip_is(panels::tool_rail::hover_text(Tool::Supports, true))) << "the hover text in the mask view";
    EXPECT_FALSE(tooltip_is(panels::tool_rail::hover_text(Tool::Supports)));

    // A click on a tool turns the view to side by side, where its card shows.
    ASSERT_TRUE(h.click(Role::Button, "Supports"));
    frames(2);
    EXPECT_EQ(app.tool, Tool::Supports);
    EXPECT_TRUE(app.layers);
    EXPECT_FALSE(app.view.mask_only);
    EXPECT_EQ(xy(card("##inspector_card").GetSize()), xy(ImVec2(328, 838)));
    EXPECT_NE(h.find(Role::DragEdge, "split"), nullptr) << "the layer stays beside the model";

    // Back in the mask view, the current tool's item shows its card again rather than
    // hiding it.
    app.view.mask_only = true;
    frames(2);
    ASSERT_TRUE(h.click(Role::Button, "Supports"));
    frames(2);
    EXPECT_TRUE(app.view.inspector_open);
    EXPECT_GT(card("##inspector_card").GetWidth(), 0);
    // Elsewhere the rail's hover text is the tool's name and key alone.
    ASSERT_TRUE(h.hover(Role::Button, "Cut"));
    h.advance(0.5);
    EXPECT_TRUE(tooltip_is(panels::tool_rail::hover_text(Tool::Cut)));
}

TEST_F(PanelsWindow, DragEdgesResizeTheColumnsWithinTheirBounds) {
    app.view.stage_shown = true;
    frames(3);
    // Hovering the strip right of the inspector (76 to 404) draws the accent line along
    // the card's edge, 8 in from its ends (the card runs from 52 to 890). The empty
    // stage's card has an accent button of its own, away from the edge.
    const ImRect along_edge(398, 40, 412, 900);
    EXPECT_FALSE(h.has_colour(IM_COL32(242, 118, 58, 255), &along_edge));
    const auto* edge = h.find(Role::DragEdge, "inspector-edge");
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->x, 404);
    EXPECT_EQ(edge->width, 6);
    h.move(407, 400);
    frames();
    const auto line = h.bounds_of(IM_COL32(242, 118, 58, 255), &along_edge);
    ASSERT_TRUE(line.has_value());
    // The toolkit strokes a line through pixel centres: x 404 covers 404 to 405.
    EXPECT_NEAR(line->GetCenter().x, 404.5, 0.01);
    EXPECT_NEAR(line->Min.y, 60.5, 0.6);
    EXPECT_NEAR(line->Max.y, 882.5, 0.6);

    drag(Role::DragEdge, "inspector-edge", 0);
    EXPECT_EQ(app.view.inspector_width, 260);
    drag(Role::DragEdge, "inspector-edge", 1300);
    EXPECT_EQ(app.view.inspector_width, 440);
    drag(Role::DragEdge, "inspector-edge", 76 + 300);
    EXPECT_EQ(app.view.inspector_width, 300);

    drag(Role::DragEdge, "plate-edge", 0);
    EXPECT_EQ(app.view.plate_width, 420);
    frames(2);
    EXPECT_EQ(card("##plate_card").GetWidth(), 420);
    EXPECT_EQ(card("##scene_list_card").GetWidth(), 420);
    drag(Role::DragEdge, "models-edge", 1390);
    EXPECT_EQ(app.view.plate_width, 170);
}

TEST_F(PanelsWindow, SplitHandleSetsTheFraction) {
    app.view.stage_shown = true;
    app.layers = true;
    frames(3);
    // Stage from 412 to 1050, central area 0 to 1400: the divider at 700.
    const auto* handle = h.find(Role::DragEdge, "split");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Headless::centre(*handle).x, 700);
    drag(Role::DragEdge, "split", 600.7F);
    EXPECT_FLOAT_EQ(app.view.split_fraction, 600.0F / 1400);
    // Far right: kept 120 inside the stage.
    drag(Role::DragEdge, "split", 1390);
    EXPECT_FLOAT_EQ(app.view.split_fraction, 930.0F / 1400);
    // The divider follows from the next frame (the fraction's float product may floor to 929).
    EXPECT_NEAR(Headless::centre(*h.find(Role::DragEdge, "split")).x, 930, 1);
}

TEST_F(PanelsWindow, TitleBarMovesAndMaximisesTheWindow) {
    frames(2);
    // An empty part of the bar, between the menus at its left end and the centred chip.
    h.move(350, 22);
    frames();
    h.press();
    h.release();
    h.press();
    h.release();
    const auto clicks = frames(5);
    EXPECT_EQ(std::count(clicks.begin(), clicks.end(), Command::ToggleMaximise), 1);
    EXPECT_EQ(std::count(clicks.begin(), clicks.end(), Command::StartMove), 0);

    h.press();
    frames();
    h.move(410, 30);
    std::vector<Command> dragged = frames();
    h.move(450, 40);
    const auto more = frames();
    dragged.insert(dragged.end(), more.begin(), more.end());
    h.release();
    frames(2);
    EXPECT_EQ(dragged, std::vector<Command>{Command::StartMove});
}

TEST_F(PanelsWindow, WindowButtonsGiveTheirCommands) {
    frames(2);
    struct Case {
        const char* label;
        std::vector<Command> commands;
    };
    // Close gives the window no command itself: it asks the frame loop's close guard.
    for (const Case& c : {Case{"Close", {}}, Case{"Maximise", {Command::ToggleMaximise}},
                          Case{"Minimise", {Command::Minimise}}}) {
        const auto* node = h.find(Role::Button, c.label);
        ASSERT_NE(node, nullptr) << c.label;
        // 28 squares, 6 apart from the bar's right edge (8 in) inwards, centred in 44.
        EXPECT_EQ(node->width, 28);
        EXPECT_EQ(node->y, 8);
        const ImVec2 centre = Headless::centre(*node);
        h.move(centre.x, centre.y);
        frames();
        h.press();
        h.release();
        EXPECT_EQ(frames(2), c.commands) << c.label;
    }
    EXPECT_TRUE(app.view.close_asked);
    EXPECT_EQ(h.find(Role::Button, "Close")->x, 1400 - 8 - 28);
    EXPECT_EQ(h.find(Role::Button, "Maximise")->x, 1400 - 8 - 28 - 6 - 28);
    EXPECT_EQ(h.find(Role::Button, "Minimise")->x, 1400 - 8 - 3 * 28 - 2 * 6);
}

TEST(PanelsCards, GrowingFootIsLaidOutAgainAndTheBodyEndsAboveIt) {
    Headless h;
    float foot_height = 0;
    float foot_top = 0;
    ImRect card;
    auto draw = [&] {
        card = panels::card_at({.id = "##test_card", .at = {100, 50}, .width = 200.0F, .height = 300.0F}, [&] {
            ImGui::Dummy(ImVec2(200, 48));  // a head row
            quorvel_app::ui::widgets::layout::body_and_foot(
                300, [] { ImGui::Dummy(ImVec2(100, 500)); },
                [&] {
                    foot_top = ImGui::GetCursorScreenPos().y;
                    if (foot_height > 0) ImGui::Dummy(ImVec2(200, foot_height));
                });
        });
    };
    EXPECT_FALSE(h.frame(draw).discard_asked());
    EXPECT_FALSE(h.frame().discard_asked());
    EXPECT_EQ(foot_top, 350);  // no foot: the body takes the card's rest

    foot_height = 40;
    EXPECT_TRUE(h.frame().discard_asked());
    EXPECT_FALSE(h.frame().discard_asked());
    EXPECT_EQ(foot_top, 310);  // the body ends right above the 40-high foot
    EXPECT_EQ(card.Max.y, 350);
}

TEST(PanelsTitleBar, SettingsSwitchOpensAndCloses) {
    quorvel_app::state::Machine machine;
    panels::title_bar::toggle_settings(machine);
    EXPECT_TRUE(machine.settings.settings_open);
    machine.settings.support_form_open = true;
    machine.settings.deleting = quorvel_app::settings::Deleting{quorvel_app::settings::Deleting::Profile{.id = "mine"}};
    panels::title_bar::toggle_settings(machine);
    EXPECT_FALSE(machine.settings.settings_open);
    EXPECT_FALSE(machine.settings.support_form_open);
    EXPECT_FALSE(machine.settings.deleting.has_value());
}

TEST(PanelsCards, ReadoutCountsTheShownPlateOrTheSelection) {
    quorvel_app::scene::Scene scene;
    scene.plates = {"Plate 1", "Plate 2"};
    for (std::uint64_t id : {1, 2, 3}) {
        quorvel_app::scene::SceneObject o;
        o.id = id;
        o.plate = id == 3 ? 1 : 0;
        o.visible = id != 2;  // hidden models count too
        scene.objects.push_back(std::move(o));
    }
    auto r = panels::cards::readout(scene);
    EXPECT_EQ(r.text, "2");
    EXPECT_EQ(r.colour, palette::TEXT_WEAK);
    scene.current = 1;
    EXPECT_EQ(panels::cards::readout(scene).text, "1");
    scene.selection = {1, 3};
    r = panels::cards::readout(scene);
    EXPECT_EQ(r.text, "2 selected");
    EXPECT_EQ(r.colour, palette::ACCENT_LIGHT);
    EXPECT_EQ(panels::cards::tool_text(Tool::PrintSettings).title, "Print settings");
}

}  // namespace
