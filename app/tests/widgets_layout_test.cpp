// The layout widgets: the readings' pure geometry, then headless frames for
// descriptions and collecting scopes, blocks (open state and descriptions one frame
// behind), heading controls, readings rows, the sheet heading's close button, notices.

#include "quorvel_app/ui/widgets/layout.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "headless.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace {

using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Node;
using quorvel_app::ui::access::Role;
using quorvel_app::ui::paint::to_imgui;
using quorvel_app::ui::theme::palette;
namespace fonts = quorvel_app::ui::fonts;
namespace layout = quorvel_app::ui::widgets::layout;

// Opaque colour by which the readings tests find leader dots among the drawn vertices, both to
// measure them and to show that none were painted.
const ImU32 leader_colour = IM_COL32(59, 67, 78, 255);

// Takes exact matches of role and label together: `&&` binds tighter than `?:`, so a node adds 1
// if both hold and 0 otherwise. The result covers the tree of the latest frame.
std::size_t count(const Headless& h, Role role, std::string_view label) {
    std::size_t n = 0;
    for (const Node& node : h.tree().nodes()) n += node.role == role && node.label == label ? 1 : 0;
    return n;
}

// ---- Pure geometry.

TEST(LayoutReadings, ValueWrapWidthLeavesTenPointsAtLeast) {
    struct Case {
        float available, label, expected;
    };
    // Each expected width is available - label - 10, raised to 10 if it falls below. With 100
    // available and a label of 400 the difference is -310, which still gives 10.
    for (const Case& c : std::vector<Case>{
             {300, 100, 190},  // W - Lw - 10
             {120, 100, 10},   // exactly 10
             {119, 100, 10},   // would be 9
             {100, 400, 10},   // a label wider than the area
             {0, 0, 10},
         }) {
        EXPECT_FLOAT_EQ(layout::value_wrap_width(c.available, c.label), c.expected)
            << c.available << " " << c.label;
    }
}

TEST(LayoutReadings, LeaderRunsBetweenLabelAndValueWithSixPointsEachSide) {
    // Row 0..100, label 30: the leader starts at 36; a value of width w ends it at 94 - w.
    EXPECT_EQ(layout::leader_span(0, 100, 30, 40), (layout::Leader{36, 54}));
    // Label and value leaving 12 points or less between them: no leader.
    EXPECT_EQ(layout::leader_span(0, 100, 30, 58), std::nullopt);  // 12 between
    // The value would start at 100 - 65 = 35, so the leader would have to end at 29, before its
    // start at 36. Such a reversed span must come back empty, not negative.
    EXPECT_EQ(layout::leader_span(0, 100, 30, 65), std::nullopt);  // overlapping
    // A value of 57.5 moves the end to 94 - 57.5 = 36.5, just past the start at 36. The assertion
    // stops the test here because the next line dereferences the optional.
    ASSERT_TRUE(layout::leader_span(0, 100, 30, 57.5F).has_value());  // 12.5 between: one dot
    EXPECT_EQ(layout::leader_dots(*layout::leader_span(0, 100, 30, 57.5F)), std::vector<float>{36});
    // Dots every 3 points, never at or beyond the end.
    EXPECT_EQ(layout::leader_dots({10, 19}), (std::vector<float>{10, 13, 16}));
    // With the end at 19.5 the dot at 19 fits, while the end at 19 above drops it: the end itself
    // is exclusive.
    EXPECT_EQ(layout::leader_dots({10, 19.5F}), (std::vector<float>{10, 13, 16, 19}));
}

// ---- Descriptions and collecting scopes.

TEST(LayoutDescribe, OutsideAnyScopeDrawsExactlyWhatHintDraws) {
    Headless h;
    h.frame([] { layout::describe("Layers cure one after another."); });
    // Vertices and node are copied out here because the second frame below replaces what the
    // harness holds, and both frames are needed side by side.
    const std::vector<ImDrawVert> described = h.vertices();
    const Node described_node = *h.find(Role::Label, "Layers cure one after another.");
    h.frame([] { layout::hint("Layers cure one after another."); });
    const std::vector<ImDrawVert> hinted = h.vertices();
    const Node hinted_node = *h.find(Role::Label, "Layers cure one after another.");
    EXPECT_EQ(described_node, hinted_node);
    // The sizes must agree before the loop, which indexes both lists by the same `i`.
    ASSERT_EQ(described.size(), hinted.size());
    // Two empty lists would pass the comparison without showing anything, and `front()` below
    // needs at least one vertex.
    ASSERT_FALSE(described.empty());
    for (std::size_t i = 0; i < described.size(); ++i) {
        EXPECT_EQ(described[i].pos.x, hinted[i].pos.x);
        EXPECT_EQ(described[i].pos.y, hinted[i].pos.y);
        EXPECT_EQ(described[i].col, hinted[i].col);
    }
    // Equality alone would hold if both were painted in the wrong colour, so the colour itself is
    // pinned once.
    EXPECT_EQ(described.front().col, to_imgui(palette.text_weak));
}

// An empty text still records a node whose label is empty, so a caller gets a label in the tree
// whatever text it passes.
TEST(LayoutDescribe, HintOfAnEmptyTextIsAnEmptyLabel) {
    Headless h;
    h.frame([] { layout::hint(""); });
    EXPECT_NE(h.find(Role::Label, ""), nullptr);
}

TEST(LayoutCollecting, NestedScopesCollectSeparatelyInCallOrder) {
    Headless h;
    std::vector<std::string> outer;
    std::vector<std::string> inner;
    h.frame([&] {
        // The outer scope opens before the inner one and closes after it. "a" comes before the
        // inner scope and "d" after it, so the expected {"a", "d"} shows that closing the inner
        // scope hands collecting back to the outer one.
        outer = layout::collecting(ImGui::GetID("outer"), [&] {
            layout::describe("a");
            inner = layout::collecting(ImGui::GetID("inner"), [] {
                layout::describe("b");
                layout::describe("c");
            });
            layout::describe("d");
        });
        // After both scopes, a description is drawn again.
        layout::describe("e");
    });
    EXPECT_EQ(outer, (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(inner, (std::vector<std::string>{"b", "c"}));
    // Collected texts are returned to the caller instead of being drawn, so none of the four may
    // leave a label in the tree.
    for (const char* collected : {"a", "b", "c", "d"}) EXPECT_EQ(h.find(Role::Label, collected), nullptr);
    EXPECT_NE(h.find(Role::Label, "e"), nullptr);

    // The same id in a later frame with an empty body gives an empty list: a scope starts afresh
    // on each call and doesn't carry over the texts of the frame before.
    h.frame([&] { outer = layout::collecting(ImGui::GetID("outer"), [] {}); });
    EXPECT_TRUE(outer.empty());
}

// ---- Blocks.

TEST(LayoutBlock, DescriptionsReachTheHelpMarkOneFrameLater) {
    Headless h;
    // Captured by reference, so changing it between frames changes what the body describes while
    // the draw callback stays the same.
    bool describe_second = true;
    auto draw = [&] {
        layout::block("Supports", std::nullopt, layout::NoControl{}, [&] {
            layout::describe("Supports hold the model.");
            layout::hint("Density");
            if (describe_second) layout::describe("They snap off.");
        });
        layout::block("Plain", std::nullopt, layout::NoControl{}, [] { layout::hint("Nothing to explain"); });
    };
    h.frame(draw);
    EXPECT_EQ(h.find(Role::Label, "Supports hold the model."), nullptr);  // not drawn in the body
    EXPECT_NE(h.find(Role::Label, "Density"), nullptr);
    // The heading comes before the body has run, so in the first frame there are no collected
    // texts yet and no help mark can carry them.
    EXPECT_EQ(count(h, Role::Button, "Supports hold the model. They snap off."), 0U);

    // A frame without a callback repeats the last one. The heading now has the texts of frame one,
    // joined by a single space into the label of one button.
    h.frame();
    const Node* mark = h.find(Role::Button, "Supports hold the model. They snap off.");
    ASSERT_NE(mark, nullptr);
    // Right after the title, inside the heading row.
    const Node* title = h.find(Role::CollapsibleHeader, "Supports");
    ASSERT_NE(title, nullptr);
    // The mark must start beyond the title's right edge but less than 20 points from it, and share
    // its vertical centre to within a point.
    EXPECT_GT(mark->x, title->x + title->width);
    EXPECT_LT(mark->x, title->x + title->width + 20);
    EXPECT_NEAR(mark->y + mark->height / 2, title->y + title->height / 2, 1.0);
    // The block that describes nothing has no mark: the one above is the only button.
    std::size_t buttons = 0;
    // Counts buttons whatever their label, so a mark on the "Plain" block would show up even if
    // its label were empty.
    for (const Node& node : h.tree().nodes()) buttons += node.role == Role::Button ? 1 : 0;
    EXPECT_EQ(buttons, 1U);

    // New texts show a frame after they change.
    describe_second = false;
    // In this frame the heading still uses both texts from the previous frame while the body
    // collects just the first. The frame after it is the earliest one that can show the shorter
    // label.
    h.frame();
    EXPECT_NE(h.find(Role::Button, "Supports hold the model. They snap off."), nullptr);
    h.frame();
    EXPECT_NE(h.find(Role::Button, "Supports hold the model."), nullptr);
}

TEST(LayoutBlock, TitleClickShowsFromTheNextFrameAndTheCaretFollows) {
    Headless h;
    auto draw = [] {
        layout::block("Hollowing", std::nullopt, layout::NoControl{}, [] {
            layout::describe("Hollow models use less resin.");
            layout::hint("Wall thickness");
        });
    };
    h.frame(draw);
    // The second frame brings the heading up to date with the description collected in the first,
    // so the clicks below start from a settled block.
    h.frame();
    // The caret is looked up by font, size and code point: 0xE136 is expected while the block is
    // open and 0xE13A while it is closed.
    ImFont* caret_font = fonts::get(fonts::Family::proportional(), 11);
    const Node* header = h.find(Role::CollapsibleHeader, "Hollowing");
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->selected);
    EXPECT_TRUE(h.drew_glyph(caret_font, 0xE136));

    // A click takes two frames, press and release. The heading had already been laid out as open
    // when the release closed the block, so the new state has to wait for the next frame.
    ASSERT_TRUE(h.click(Role::CollapsibleHeader, "Hollowing"));
    // The frame of the click still shows the block open.
    EXPECT_TRUE(h.find(Role::CollapsibleHeader, "Hollowing")->selected);
    EXPECT_NE(h.find(Role::Label, "Wall thickness"), nullptr);
    h.frame();
    EXPECT_FALSE(h.find(Role::CollapsibleHeader, "Hollowing")->selected);
    // A closed block doesn't run its body, so the label inside it is absent from the tree and not
    // merely hidden.
    EXPECT_EQ(h.find(Role::Label, "Wall thickness"), nullptr);
    EXPECT_TRUE(h.drew_glyph(caret_font, 0xE13A));
    EXPECT_FALSE(h.drew_glyph(caret_font, 0xE136));
    // A closed block keeps the descriptions of the last time it was open.
    EXPECT_NE(h.find(Role::Button, "Hollow models use less resin."), nullptr);

    // The second click goes the other way, which shows that the title toggles the state and
    // doesn't just close the block.
    ASSERT_TRUE(h.click(Role::CollapsibleHeader, "Hollowing"));
    h.frame();
    EXPECT_TRUE(h.find(Role::CollapsibleHeader, "Hollowing")->selected);
    EXPECT_NE(h.find(Role::Label, "Wall thickness"), nullptr);
    EXPECT_TRUE(h.drew_glyph(caret_font, 0xE136));
}

TEST(LayoutBlock, KeyboardFocusOutlinesTheTitleAndEnterToggles) {
    Headless h;
    h.frame([] { layout::block("Cut", std::nullopt, layout::NoControl{}, [] { layout::hint("Plane height"); }); });
    // Copied by value because the rectangle built from it is used again after further frames have
    // been drawn.
    const Node title = *h.find(Role::CollapsibleHeader, "Cut");
    ImRect around(title.x, title.y, title.x + title.width, title.y + title.height);
    // The focus outline may lie slightly outside the title's own bounds, so the searched area is
    // widened by 2 points on each side.
    around.Expand(2);
    // Without this check before Tab, an accent colour that was there all along would pass for the
    // focus outline.
    EXPECT_FALSE(h.has_colour(to_imgui(palette.accent), &around));
    h.key(quorvel_app::testing::keys::TAB);
    // Several frames let the key press travel through the toolkit's input handling and focus
    // navigation before the result is read.
    h.frames(3);
    EXPECT_TRUE(h.find(Role::CollapsibleHeader, "Cut")->focused);
    EXPECT_TRUE(h.has_colour(to_imgui(palette.accent), &around));
    // Enter acts on the title because Tab has just focused it; it takes the same route as a click
    // and closes the block.
    h.key(quorvel_app::testing::keys::ENTER);
    h.frames(3);
    EXPECT_FALSE(h.find(Role::CollapsibleHeader, "Cut")->selected);
    EXPECT_EQ(h.find(Role::Label, "Plane height"), nullptr);
}

TEST(LayoutBlock, HeadingControlsReportOnlyInTheirFrame) {
    Headless h;
    bool drainage = false;
    std::vector<bool> switch_results;
    std::vector<bool> button_results;
    std::vector<bool> plain_results;
    std::vector<bool> body_ran;
    h.frame([&] {
        // What the body returns comes back wrapped in an optional. The value 7 has no meaning
        // here; the test asks just whether there is one, which tells that the body ran.
        const auto with_switch = layout::block("Drainage", std::string_view("2 holes"),
                                               layout::SwitchControl{&drainage}, [] { return 7; });
        switch_results.push_back(with_switch.control);
        body_ran.push_back(with_switch.body.has_value());
        button_results.push_back(
            layout::block("Groups", std::nullopt, layout::ButtonControl{"\uE3D4", "Add group  Ctrl+G"}, [] {})
                .control);
        plain_results.push_back(layout::block("Plain", std::nullopt, layout::NoControl{}, [] {}).control);
    });
    EXPECT_NE(h.find(Role::Label, "2 holes"), nullptr);
    const Node* check = h.find(Role::CheckBox, "Drainage");
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->selected);
    // At the right end: 8 in from the row and 4 more for the switch, 28 wide.
    EXPECT_FLOAT_EQ(check->width, 28);
    // The switch ends at 900 - 12 - 8 - 4 = 876: the window's width less its margin, the heading's
    // inset and the switch's own inset.
    EXPECT_FLOAT_EQ(check->x + check->width, 900 - 12 - 8 - 4);
    // The aside sits left of the switch.
    EXPECT_LT(h.find(Role::Label, "2 holes")->x + h.find(Role::Label, "2 holes")->width, check->x);

    ASSERT_TRUE(h.click(Role::CheckBox, "Drainage"));
    h.frames(2);
    EXPECT_TRUE(drainage);
    // One result per frame: the first draw, then press and release of the click, then two more
    // frames. The change shows at index 2, the release, and is gone at index 3.
    EXPECT_EQ(switch_results, (std::vector<bool>{false, false, true, false, false}));
    // The body runs in the first frames too, when `drainage` is still false: the heading's switch
    // reports a value and doesn't open or close the block.
    EXPECT_EQ(body_ran, (std::vector<bool>{true, true, true, true, true}));

    // The control was given "Add group  Ctrl+G", but its button is found under "Add group": the
    // part after the double space isn't in the label.
    ASSERT_TRUE(h.click(Role::Button, "Add group"));
    h.frame();
    // Five results came before this click, so press and release are indices 5 and 6 and the extra
    // frame is index 7. The true value belongs to the release.
    EXPECT_EQ(button_results, (std::vector<bool>{false, false, false, false, false, false, true, false}));
    // A block without a control gives false in all eight frames, including those in which its
    // neighbours were clicked.
    EXPECT_EQ(plain_results, std::vector<bool>(8, false));
}

TEST(LayoutBlock, DividerIsRecordedBelowEachBlockTheLastOneWins) {
    Headless h;
    h.frame([] {
        // Clearing first ensures that whatever is recorded afterwards comes from the two blocks of
        // this frame.
        layout::clear_divider();
        layout::block("First", std::nullopt, layout::NoControl{}, [] { layout::hint("one"); });
        layout::block("Second", std::nullopt, layout::NoControl{}, [] { layout::hint("two"); });
    });
    const std::optional<layout::Divider> divider = layout::last_divider();
    ASSERT_TRUE(divider.has_value());
    const Node* two = h.find(Role::Label, "two");
    ASSERT_NE(two, nullptr);
    // 12 of margin below the body, then the item spacing, then the 1-high strip.
    EXPECT_NEAR(divider->bottom, two->y + two->height + 12 + 8 + 1, 1.0);
    // The strip is a single quad. The record names its draw list, first vertex and vertex count,
    // so the strip can still be reached after it was painted.
    ASSERT_EQ(divider->vertex_count, 4);
    for (int i = 0; i < divider->vertex_count; ++i) {
        EXPECT_EQ(divider->list->VtxBuffer[divider->first_vertex + i].col, to_imgui(palette.border));
    }
    // Blanking sets the vertex colours to zero, alpha included. The strip becomes invisible
    // without geometry being removed, so the indices of other vertices stay valid.
    layout::blank(*divider);
    for (int i = 0; i < divider->vertex_count; ++i) {
        EXPECT_EQ(divider->list->VtxBuffer[divider->first_vertex + i].col, 0U);
    }
    // The body sits 12 in from the left edge.
    EXPECT_FLOAT_EQ(two->x, 12 + 12);
    layout::clear_divider();
    EXPECT_FALSE(layout::last_divider().has_value());
}

// ---- Text widgets with controls.

TEST(LayoutHeading, TitleAtTheLeftAsideAtTheRightOnOneRow) {
    Headless h;
    h.frame([] {
        layout::heading("Plate 1", std::string_view("3 models"));
        layout::heading("Alone");
    });
    const Node* title = h.find(Role::Label, "Plate 1");
    const Node* aside = h.find(Role::Label, "3 models");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(aside, nullptr);
    EXPECT_FLOAT_EQ(title->x, 12);
    EXPECT_FLOAT_EQ(aside->x + aside->width, 900 - 12);
    // Centres are compared, not top edges, so the check still holds if title and aside have
    // different text heights.
    EXPECT_FLOAT_EQ(title->y + title->height / 2, aside->y + aside->height / 2);
    const ImRect title_area(title->x, title->y, title->x + title->width, title->y + title->height);
    // The search is limited to the title's own rectangle so that soft text elsewhere in the frame
    // can't satisfy it.
    EXPECT_TRUE(h.has_colour(to_imgui(palette.text_soft), &title_area));
    ASSERT_NE(h.find(Role::Label, "Alone"), nullptr);
}

TEST(LayoutSubheadingWithSwitch, ReportsAChangeOnlyInTheFrameItFlipped) {
    Headless h;
    bool value = true;
    std::vector<bool> results;
    h.frame([&] { results.push_back(layout::subheading_with_switch("Rafts", value)); });
    const Node* check = h.find(Role::CheckBox, "Rafts");
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->selected);
    // Here the switch reaches the window's margin at 888. In a block's heading it ends 12 points
    // earlier, because of the insets there.
    EXPECT_FLOAT_EQ(check->x + check->width, 900 - 12);
    const Node* label = h.find(Role::Label, "Rafts");
    ASSERT_NE(label, nullptr);
    EXPECT_FLOAT_EQ(label->y, 12 + 8 + (16 - label->height) / 2);  // 8 of space, centred on the switch
    ASSERT_TRUE(h.click(Role::CheckBox, "Rafts"));
    h.frame();
    EXPECT_FALSE(value);
    // Four frames: the first draw, press, release and one more. The call returns true at the
    // release alone, though the value stays flipped afterwards.
    EXPECT_EQ(results, (std::vector<bool>{false, false, true, false}));
}

TEST(LayoutDialogHead, CloseButtonReturnsTrueWhenClicked) {
    Headless h;
    std::vector<bool> results;
    h.frame([&] { results.push_back(layout::dialog_head(fonts::icon::PRINTER, "Printer")); });
    const Node* close = h.find(Role::Button, "Close");
    ASSERT_NE(close, nullptr);
    EXPECT_FLOAT_EQ(close->width, 28);
    EXPECT_FLOAT_EQ(close->x + close->width, 900 - 12);
    // The title is a label; the icon glyph alone records nothing.
    ASSERT_NE(h.find(Role::Label, "Printer"), nullptr);
    EXPECT_EQ(h.find(Role::Label, fonts::icon::PRINTER), nullptr);
    EXPECT_TRUE(h.drew_glyph(fonts::get(fonts::Family::proportional(), 15), 0xE3DC));
    ASSERT_TRUE(h.click(Role::Button, "Close"));
    // The third frame is the release that completes the click; the button reports nothing while it
    // is merely held down.
    EXPECT_EQ(results, (std::vector<bool>{false, false, true}));
    // Escape is the caller's business.
    h.key(quorvel_app::testing::keys::ESCAPE);
    h.frames(2);
    // Both frames after the Escape key return false, so a caller that wants Escape to close the
    // sheet has to handle the key itself.
    EXPECT_EQ(results, (std::vector<bool>{false, false, true, false, false}));
}

TEST(LayoutNotice, GlyphInErrorColourThenTitleAboveBody) {
    Headless h;
    h.frame([] { layout::notice("Resin is trapped", "Add a drain hole near the bottom of each hollow cavity."); });
    const Node* title = h.find(Role::Label, "Resin is trapped");
    const Node* body = h.find(Role::Label, "Add a drain hole near the bottom of each hollow cavity.");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(body, nullptr);
    // Title and body share a left edge to the right of the glyph, so wrapped body text doesn't run
    // beneath the icon.
    EXPECT_FLOAT_EQ(title->x, body->x);
    EXPECT_FLOAT_EQ(body->y, title->y + title->height + 2);
    EXPECT_FLOAT_EQ(title->y, 12);  // aligned to the top
    // The area stops at the title's left edge, so the error colour found in it belongs to the
    // glyph and not to any text.
    const ImRect glyph_area(12, 12, title->x, 12 + 20);
    EXPECT_TRUE(h.has_colour(to_imgui(palette.error), &glyph_area));
    EXPECT_TRUE(h.drew_glyph(fonts::get(fonts::Family::proportional(), 14), 0xE4E0, &glyph_area));
}

// ---- Readings.

TEST(LayoutReadings, AOneRowValueGetsALeaderCentredOnTheRow) {
    Headless h;
    const std::vector<layout::Reading> rows{{"Volume", "12.4 ml"}, {"Layers", "1 204"}};
    h.frame([&] { layout::readings(rows); });
    const Node* label = h.find(Role::Label, "Volume");
    const Node* value = h.find(Role::Label, "12.4 ml");
    ASSERT_NE(label, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_FLOAT_EQ(label->x, 12);
    EXPECT_FLOAT_EQ(value->x + value->width, 900 - 12);
    // Both centred on the 24-high row.
    EXPECT_FLOAT_EQ(label->y + label->height / 2, 12 + 12);
    EXPECT_FLOAT_EQ(value->y + value->height / 2, 12 + 12);
    // The next row follows after 24 and the item spacing.
    EXPECT_FLOAT_EQ(h.find(Role::Label, "Layers")->y, label->y + 24 + 8);
    // Both rows have a leader in the same colour. Limiting the search to the first row keeps the
    // second row's dots out of the measured bounds.
    const ImRect first_row(12, 12, 900 - 12, 12 + 24);
    const std::optional<ImRect> dots = h.bounds_of(leader_colour, &first_row);
    ASSERT_TRUE(dots.has_value());
    // The tolerance allows for the soft edges of the painted dots, which may reach slightly past
    // their nominal position.
    EXPECT_NEAR(dots->Min.x, label->x + label->width + 6, 0.7);
    // Just an upper bound: dots come every 3 points, so the last one may stop short of the
    // leader's end, 6 points before the value.
    EXPECT_LT(dots->Max.x, value->x - 6 + 0.7);
    // The dots lie 3 points above the label's bottom edge: the row's centre at 24, plus half the
    // label's height, minus 3.
    EXPECT_NEAR(dots->GetCenter().y, 12 + 12 + label->height / 2 - 3, 0.1);
}

TEST(LayoutReadings, AValueNeedingThreeRowsShowsTwoEndingInAnEllipsisAndNoLeader) {
    Headless h;
    std::string value;
    // 150 repeats of six characters plus "end" make 903 characters, far more than two rows can
    // hold at this window width.
    for (int i = 0; i < 150; ++i) value += "resin ";
    value += "end";
    const std::vector<layout::Reading> rows{{"Notes", value}};
    h.frame([&] { layout::readings(rows); });
    // The node is found by the complete value, so the tree keeps the whole text although the
    // painted text is cut.
    const Node* shown = h.find(Role::Label, value);
    ASSERT_NE(shown, nullptr);
    EXPECT_FLOAT_EQ(shown->height, 2 * layout::READING_SIZE);
    // The row is value height + 4 high: the value's block is centred on it.
    EXPECT_FLOAT_EQ(shown->y, 12 + 2);
    // U+2026 is the single ellipsis character, drawn in the font and size of the readings and not
    // as three full stops.
    EXPECT_TRUE(h.drew_glyph(fonts::get(fonts::Family::proportional(), layout::READING_SIZE), 0x2026));
    EXPECT_FALSE(h.has_colour(leader_colour));
}

TEST(LayoutReadings, AVeryLongLabelLeavesTheValueTenPoints) {
    Headless h;
    std::string label;
    // The label has to be wider than the whole row, so that the value's width falls to its minimum
    // of 10 points.
    for (int i = 0; i < 200; ++i) label += "W";
    const std::vector<layout::Reading> rows{{label, "abc"}};
    h.frame([&] { layout::readings(rows); });
    // "abc" (about 14 points wide at 12) wraps at 10 points into "ab" and "c".
    const Node* shown = h.find(Role::Label, "abc");
    ASSERT_NE(shown, nullptr);
    // Two lines are within the limit of two rows, so the value wraps here without being cut.
    EXPECT_FLOAT_EQ(shown->height, 2 * layout::READING_SIZE);
    EXPECT_FALSE(h.has_colour(leader_colour));
}

}  // namespace
