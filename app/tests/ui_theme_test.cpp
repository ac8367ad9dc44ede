// The look: text styles, palette, spacing, widget states and the colour conversion.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <imgui.h>

#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace {

using namespace quorvel_app::ui;
using theme::Colour;
using theme::TextStyle;

// Gives each test a default record with the theme written over it, so no test depends on changes
// made by another.
theme::Style styled() {
    theme::Style s;
    theme::style(s);
    return s;
}

TEST(UiTheme, SixTextStylesWithTheirSizesAndFamilies) {
    const theme::Style s = styled();
    ASSERT_EQ(s.text_styles.size(), 6U);
    const std::vector<std::tuple<TextStyle, std::string, float, fonts::Family>> expected{
        {TextStyle::Small, "small", 11.0F, fonts::Family::proportional()},
        {TextStyle::Body, "body", 13.0F, fonts::Family::proportional()},
        {TextStyle::Monospace, "monospace", 12.0F, fonts::Family::monospace()},
        {TextStyle::Button, "button", 12.5F, fonts::Family::proportional()},
        {TextStyle::Heading, "heading", 15.0F, fonts::Family::named("plex-sans-medium")},
        {TextStyle::Section, "section", 12.0F, fonts::Family::named("plex-sans-semibold")},
    };
    // Exact comparison of the sizes is sound because 12.5 and the whole numbers are represented
    // exactly as floats.
    for (const auto& [style, name, size, family] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(theme::text_style_name(style), name);
        EXPECT_EQ(s.font(style).size, size);
        EXPECT_EQ(s.font(style).family, family);
    }
}

// Entries are compared by position, so moving a colour in palette_entries fails here just as
// changing its value does. The three soft washes with alpha 36 are stored premultiplied, which is
// why their channels are so dark and none exceeds 36.
TEST(UiTheme, PaletteHoldsTheTwentyFourColoursInOrder) {
    const std::vector<std::pair<std::string, Colour>> expected{
        {"sunken", {12, 14, 17, 255}},        {"deep", {17, 20, 24, 255}},
        {"base", {22, 26, 31, 255}},          {"raised", {30, 35, 41, 255}},
        {"hovered", {39, 45, 52, 255}},       {"pressed", {49, 56, 64, 255}},
        {"border", {37, 42, 49, 255}},        {"border_strong", {57, 65, 75, 255}},
        {"text", {239, 235, 229, 255}},       {"text_soft", {169, 167, 163, 255}},
        {"text_weak", {138, 142, 148, 255}},  {"accent", {242, 118, 58, 255}},
        {"accent_deep", {201, 83, 31, 255}},  {"accent_light", {255, 177, 132, 255}},
        {"accent_soft", {34, 17, 8, 36}},     {"on_accent", {26, 14, 7, 255}},
        {"good", {79, 207, 138, 255}},        {"warning", {232, 176, 67, 255}},
        {"error", {239, 91, 75, 255}},        {"error_soft", {34, 13, 11, 36}},
        {"warning_soft", {33, 25, 9, 36}},    {"axis_x", {224, 87, 79, 255}},
        {"axis_y", {95, 191, 98, 255}},       {"axis_z", {79, 156, 255, 255}},
    };
    const auto entries = theme::palette_entries();
    // A shorter list must stop the test here, since the loop indexes entries by the length of the
    // expected list.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(entries[i].first, expected[i].first);
        EXPECT_EQ(entries[i].second, expected[i].second);
    }
    // Reads two colours through the palette's own fields as well, tying the named members to the
    // values listed above.
    EXPECT_EQ(theme::palette.accent_soft, (Colour{34, 17, 8, 36}));
    EXPECT_EQ(theme::palette.axis_z, (Colour{79, 156, 255, 255}));
}

TEST(UiTheme, SpacingAndInteraction) {
    const theme::Style s = styled();
    const theme::Spacing& sp = s.spacing;
    const std::vector<std::tuple<const char*, float, float>> lengths{
        {"item spacing x", sp.item_x, 8},          {"item spacing y", sp.item_y, 8},
        {"button margin x", sp.button_x, 9},       {"button margin y", sp.button_y, 5},
        {"interact width", sp.interact_w, 40},     {"interact height", sp.interact_h, 32},
        {"window margin", sp.window_margin, 12},   {"menu margin", sp.menu_margin, 6},
        {"indent", sp.indent, 18},                 {"slider width", sp.slider_width, 120},
        {"slider rail", sp.slider_rail_height, 4}, {"scroll bar width", sp.scroll_bar_width, 9},
        {"scroll bar margin", sp.scroll_bar_inner_margin, 3},
    };
    // The table holds copies of the values, and the name beside each one tells which length
    // failed.
    for (const auto& [name, got, want] : lengths) EXPECT_EQ(got, want) << name;
    // The tooltip test in ui_kit_test.cpp steps its frames up to this same 0.35 s, so changing the
    // delay means changing that test too.
    EXPECT_DOUBLE_EQ(s.interaction.tooltip_delay, 0.35);
    EXPECT_FALSE(s.interaction.selectable_labels);
}

TEST(UiTheme, WidgetStatesAndVisuals) {
    const theme::Style s = styled();
    const auto& p = theme::palette;
    const theme::Widgets& w = s.visuals.widgets;
    struct Case {
        const char* name;
        // A reference into the style above, so that style has to outlive the table of cases.
        const theme::WidgetVisuals& got;
        Colour fill, border, fg;
    };
    // Hovering changes the fill and strengthens the border, and pressing turns the border to the
    // accent. An open widget keeps the inactive fill but takes the stronger border.
    const std::vector<Case> cases{
        {"non-interactive", w.noninteractive, p.base, p.border, p.text_soft},
        {"inactive", w.inactive, p.raised, p.border, p.text},
        {"hovered", w.hovered, p.hovered, p.border_strong, p.text},
        {"active", w.active, p.pressed, p.accent, p.text},
        {"open", w.open, p.raised, p.border_strong, p.text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.bg_fill, c.fill);
        // Both fills are expected to be the same colour in each state, so a control looks alike
        // whichever of the two it is painted with.
        EXPECT_EQ(c.got.weak_bg_fill, c.fill);
        EXPECT_EQ(c.got.bg_stroke, (theme::Stroke{1.0F, c.border}));
        EXPECT_EQ(c.got.fg_stroke, (theme::Stroke{1.0F, c.fg}));
        EXPECT_EQ(c.got.rounding, 6.0F);
        // With no expansion in any state, a control keeps its size when it is hovered or pressed.
        EXPECT_EQ(c.got.expansion, 0.0F);
    }
    const theme::Visuals& v = s.visuals;
    // The offset of 10 down, the blur of 30 and the alpha of 115 are the figures that the shadow
    // test in ui_paint_test.cpp measures in drawn output.
    const theme::Shadow shadow{0, 10, 30, 0, {0, 0, 0, 115}};
    EXPECT_EQ(v.window_shadow, shadow);
    EXPECT_EQ(v.popup_shadow, shadow);
    EXPECT_EQ(v.window_rounding, 10.0F);
    EXPECT_EQ(v.menu_rounding, 8.0F);
    EXPECT_EQ(v.selection_fill, p.accent_soft);
    EXPECT_EQ(v.selection_stroke, (theme::Stroke{1.0F, p.accent}));
    EXPECT_TRUE(v.linear_coverage);
    EXPECT_TRUE(v.slider_trailing_fill);
}

TEST(UiTheme, ApplyingTwiceLeavesTheSameRecords) {
    theme::Style once = styled();
    theme::Style twice = once;
    // Styling a record that is already styled must assign values and not build on them; a length
    // that was added to or scaled would differ after the second pass.
    theme::style(twice);
    EXPECT_EQ(once, twice);

    // The toolkit's record too: the same whichever state it started from.
    ImGuiStyle a;
    ImGuiStyle b;
    // Gives b a spacing and a text colour that differ from a's, so anything apply fails to
    // overwrite in these two shows up below.
    b.ItemSpacing = ImVec2(1, 1);
    b.Colors[ImGuiCol_Text] = ImVec4(1, 0, 0, 1);
    theme::apply(once, a);
    theme::apply(once, b);
    theme::apply(twice, b);
    // Each colour is four floats without padding, so the raw bytes can be compared. The red text
    // set in b would show here if apply had left it.
    EXPECT_EQ(std::memcmp(a.Colors, b.Colors, sizeof(a.Colors)), 0);
    EXPECT_EQ(a.ItemSpacing.x, 8.0F);
    EXPECT_EQ(b.ItemSpacing.y, 8.0F);
    // The toolkit's paddings come from the theme's margins: 9 is the horizontal button margin and
    // 12 the window margin.
    EXPECT_EQ(a.FramePadding.x, 9.0F);
    EXPECT_EQ(a.WindowPadding.x, 12.0F);
    EXPECT_EQ(a.FrameRounding, 6.0F);
    // Zero alpha hides the toolkit's own keyboard highlight. The kit's controls draw their own
    // focus ring, so a visible one would double it.
    EXPECT_EQ(a.Colors[ImGuiCol_NavHighlight].w, 0.0F);
}

TEST(UiTheme, WashesBecomeStraightAlphaOnce) {
    // c × 255 / a rounded: (34, 17, 8) over 36 gives (241, 120, 57).
    const std::vector<std::pair<Colour, ImU32>> cases{
        {{34, 17, 8, 36}, IM_COL32(241, 120, 57, 36)},
        {{34, 13, 11, 36}, IM_COL32(241, 92, 78, 36)},
        {{33, 25, 9, 36}, IM_COL32(234, 177, 64, 36)},
        {{242, 118, 58, 255}, IM_COL32(242, 118, 58, 255)},
        {{0, 0, 0, 115}, IM_COL32(0, 0, 0, 115)},
        {{0, 0, 0, 0}, IM_COL32(0, 0, 0, 0)},
    };
    // Opaque colours pass through unchanged because 255 / 255 is 1. Zero alpha has no quotient to
    // take, so it is expected to give zero in all channels.
    for (const auto& [colour, want] : cases) EXPECT_EQ(paint::to_imgui(colour), want);

    // Blending the straight colour over a background as the renderer does gives the
    // premultiplied blend: src + dst × (1 − a).
    const Colour dst = theme::palette.base;
    const ImU32 s = paint::to_imgui(theme::palette.accent_soft);
    const float a = 36.0F / 255.0F;
    // The packed colour holds one byte per channel, so red is shifted down and masked before use.
    // Only red is followed through the blend.
    const float straight_r = static_cast<float>((s >> IM_COL32_R_SHIFT) & 0xFF);
    const float blended = straight_r * a + static_cast<float>(dst.r) * (1 - a);
    const float premultiplied = 34.0F + static_cast<float>(dst.r) * (1 - a);
    // Straight red is 241, so 241 × 36 / 255 is about 34.02 against the stored 34. Rounding to a
    // whole channel is off by at most half a step, and the alpha shrinks that to about 0.07, well
    // inside the tolerance.
    EXPECT_NEAR(blended, premultiplied, 0.5F);
}

}  // namespace
