// The kit's buttons: the colour sets, the state fills read back from the draw lists,
// sizes, the ellipsis cut, keyboard focus, and the square's tooltip and selection.

#include "quorvel_app/ui/widgets/button.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "headless.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "palette.hpp"

namespace {

using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
using quorvel_app::ui::theme::Colour;
namespace button = quorvel_app::ui::widgets::button;
namespace paint = quorvel_app::ui::paint;
namespace keys = quorvel_app::testing::keys;

using namespace quorvel_app::testing::palette;

ImU32 u32(Colour c) { return paint::to_imgui(c); }

// One row of the button table. Both members that call into the kit are functions, so building the
// table draws nothing: colours can be read without a frame, while draw has to run inside one and
// is called again on every frame.
struct Kind {
    const char* name;
    std::function<button::ButtonColours()> colours;
    std::function<button::Response()> draw;
    button::ButtonColours expected;
};

// Every wrapper's colour set, with a button drawn in that form.
std::vector<Kind> kinds() {
    using BC = button::ButtonColours;
    // Each expected set is positional: outline, resting fill, ink, hover fill, press fill. The
    // last flag of the quiet and inline calls is enabled, and the one before it is danger or
    // primary. The disabled rows repeat their resting fill for hover and press, which is how a
    // disabled button stays unchanged under the pointer.
    return {
        {"quiet", [] { return button::quiet_colours(false, true); },
         [] { return button::quiet_button("", "Rename", false, true); },
         BC{std::nullopt, NONE, TEXT_SOFT, HOVERED, PRESSED}},
        {"quiet danger", [] { return button::quiet_colours(true, true); },
         [] { return button::quiet_button("", "Delete", true, true); },
         BC{std::nullopt, NONE, ERROR, ERROR_SOFT, PRESSED}},
        {"quiet disabled", [] { return button::quiet_colours(false, false); },
         [] { return button::quiet_button("", "Rename", false, false); },
         BC{std::nullopt, NONE, TEXT_WEAK, NONE, NONE}},
        {"quiet danger disabled", [] { return button::quiet_colours(true, false); },
         [] { return button::quiet_button("", "Delete", true, false); },
         BC{std::nullopt, NONE, TEXT_WEAK, NONE, NONE}},
        {"inline primary", [] { return button::inline_colours(true, true); },
         [] { return button::inline_button("", "Slice", true, true); },
         BC{std::nullopt, ACCENT, ON_ACCENT, ACCENT_LIGHT, ACCENT_DEEP}},
        {"inline secondary", [] { return button::inline_colours(false, true); },
         [] { return button::inline_button("", "Cancel", false, true); },
         BC{BORDER_STRONG, RAISED, TEXT, HOVERED, PRESSED}},
        {"inline primary disabled", [] { return button::inline_colours(true, false); },
         [] { return button::inline_button("", "Slice", true, false); },
         BC{BORDER_STRONG, RAISED, TEXT_WEAK, RAISED, RAISED}},
        {"inline secondary disabled", [] { return button::inline_colours(false, false); },
         [] { return button::inline_button("", "Cancel", false, false); },
         BC{BORDER_STRONG, RAISED, TEXT_WEAK, RAISED, RAISED}},
        {"chip off", [] { return button::chip_colours(false); }, [] { return button::filter_chip("Online", false); },
         BC{BORDER_STRONG, NONE, TEXT_SOFT, HOVERED, PRESSED}},
        {"chip on", [] { return button::chip_colours(true); }, [] { return button::filter_chip("Online", true); },
         BC{ACCENT_DEEP, ACCENT_SOFT, ACCENT_LIGHT, ACCENT_SOFT, ACCENT_SOFT}},
        {"step", [] { return button::step_colours(); },
         [] { return button::filled_button("", "+", ImVec2(32, 32), button::step_colours(), true); },
         BC{BORDER_STRONG, RAISED, TEXT, HOVERED, PRESSED}},
    };
}

// Checks the colour functions alone, without a frame; the drawn result for the same rows is
// checked in FillAtRestHoveredPressedAndDisabled.
TEST(ButtonColours, TableOfTheWrappers) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(kind.colours(), kind.expected);
    }
}

// The chord is set off by two spaces. Single spaces belong to the name, so "Import a model
// Ctrl+I" loses only "Ctrl+I", and a text without a double space comes back whole.
TEST(ButtonNames, HoverTextWithoutTheKeyChord) {
    EXPECT_EQ(button::name_without_chord("Close  Esc"), "Close");
    EXPECT_EQ(button::name_without_chord("Import a model  Ctrl+I"), "Import a model");
    EXPECT_EQ(button::name_without_chord("Hide in the view"), "Hide in the view");
    EXPECT_EQ(button::name_without_chord(""), "");
}

// The colour of the first vertex painted inside `rect` that is not fully transparent
// (anti-aliased fringes are).
std::optional<ImU32> first_painted(const Headless& h, const ImRect& rect) {
    // Vertices come in drawing order, so the first visible one belongs to the lowest layer: a fill
    // is found before the outline and label painted over it.
    for (const ImDrawVert& v : h.vertices()) {
        if ((v.col & IM_COL32_A_MASK) == 0 || !rect.Contains(v.pos)) continue;
        return v.col;
    }
    // An empty result compares unequal to any colour, so a button that painted nothing fails the
    // expectation.
    return std::nullopt;
}

// What a button of these colours paints first when its fill is `fill`: the fill, or
// with no fill its outline, or with neither its label.
ImU32 expected_first(const button::ButtonColours& c, Colour fill) {
    // Alpha 0 counts as no fill. With a transparent fill, a chip that is off is therefore judged
    // by its BORDER_STRONG outline, and a quiet button, which has no outline, by its label's ink.
    if (fill.a != 0) return u32(fill);
    if (c.outline) return u32(*c.outline);
    return u32(c.ink);
}

// Takes each kind through rest, hover, press and release in one headless window. The draw function
// given to the first frame is run again by the later calls without arguments, so the response is
// refreshed and the click count grows with each step.
TEST(ButtonFrames, FillAtRestHoveredPressedAndDisabled) {
    Headless h;
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        int clicks = 0;
        button::Response last;
        // The previous kind left the pointer on its button, and the next one is drawn from the
        // same starting position, so the pointer has to leave before the resting state is read.
        h.move(850, 500);  // away from the button
        h.frame([&] {
            last = kind.draw();
            clicks += last.clicked ? 1 : 0;
        });
        // Copied because the response is overwritten on every frame, while the later steps need
        // the resting rectangle and the enabled state to compare with.
        const ImRect rect = last.rect;
        const bool enabled = last.enabled;
        EXPECT_FALSE(last.hovered);
        EXPECT_EQ(first_painted(h, rect), expected_first(kind.expected, kind.expected.fill)) << "at rest";
        EXPECT_TRUE(h.has_colour(u32(kind.expected.ink), &rect));

        const ImVec2 c = rect.GetCenter();
        h.move(c.x, c.y);
        h.frame();
        // Expected for disabled buttons as well: they still report the pointer, and only their
        // fill stays at the resting colour.
        EXPECT_TRUE(last.hovered);
        EXPECT_EQ(first_painted(h, rect),
                  expected_first(kind.expected, enabled ? kind.expected.hover_fill : kind.expected.fill))
            << "hovered";

        h.press();
        h.frame();
        // A disabled button never becomes held, so its press fill is not used either.
        EXPECT_EQ(last.held, enabled);
        EXPECT_EQ(first_painted(h, rect),
                  expected_first(kind.expected, enabled ? kind.expected.press_fill : kind.expected.fill))
            << "pressed";

        h.release();
        h.frame();
        // The count covers all four frames of this kind. An enabled button therefore reports its
        // click once, on release, and not also while it is pressed.
        EXPECT_EQ(clicks, enabled ? 1 : 0);
    }
}

// The parts after ## give the two buttons separate ImGui identities while both show and record the
// label "Export".
TEST(ButtonFrames, DisabledInlineButtonLooksTheSamePrimaryOrNot) {
    Headless h;
    button::Response primary;
    button::Response secondary;
    h.frame([&] {
        primary = button::inline_button("", "Export##primary", true, false);
        secondary = button::inline_button("", "Export##secondary", false, false);
    });
    ASSERT_FALSE(primary.enabled);
    // Compares the colours found in the two rectangles. The pointer only ever visits the primary
    // button, so the secondary one serves as the untouched reference.
    const auto same_look = [&] {
        return h.colours_in(primary.rect) == h.colours_in(secondary.rect);
    };
    EXPECT_TRUE(same_look());
    // The pointer over it and pressed on it change nothing.
    h.move(primary.rect.GetCenter().x, primary.rect.GetCenter().y);
    h.frame();
    EXPECT_TRUE(same_look());
    // Names the hover colour explicitly, so the test does not rest on the comparison with the
    // other button alone.
    EXPECT_FALSE(h.has_colour(u32(HOVERED), &primary.rect));
    h.press();
    h.frame();
    EXPECT_TRUE(same_look());
    EXPECT_FALSE(h.has_colour(u32(PRESSED), &primary.rect));
    const auto* node = h.find(Role::Button, "Export");
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->enabled);
}

// Disabled takes precedence over danger: the weak ink has to be present and the error ink entirely
// absent from the button.
TEST(ButtonFrames, DisabledDangerQuietButtonWritesInWeakText) {
    Headless h;
    button::Response r;
    h.frame([&] { r = button::quiet_button("", "Forget this printer", true, false); });
    EXPECT_TRUE(h.has_colour(u32(TEXT_WEAK), &r.rect));
    EXPECT_FALSE(h.has_colour(u32(ERROR), &r.rect));
}

// The button itself is told it is enabled; the surrounding ImGui disabled scope has to override
// that, both in the recorded node and for clicks.
TEST(ButtonFrames, DisabledScopeTakesNoClicks) {
    Headless h;
    int clicks = 0;
    h.frame([&] {
        ImGui::BeginDisabled();
        clicks += button::inline_button("", "Send", true, true).clicked ? 1 : 0;
        ImGui::EndDisabled();
    });
    const auto* node = h.find(Role::Button, "Send");
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->enabled);
    // The simulated click returns true for a disabled button too, so the refusal shows only in the
    // count, which the draw function adds to on each frame.
    ASSERT_TRUE(h.click(Role::Button, "Send"));
    EXPECT_EQ(clicks, 0);
}

// Widths are the measured label plus fixed sides: 24 for a quiet button, 32 for an inline one and
// 20 for a chip. An icon adds 22 more. With a label 50 wide, a quiet button is 74 and an inline
// one with an icon is 104.
TEST(ButtonFrames, SizesFollowTheLabel) {
    Headless h;
    namespace icon = quorvel_app::ui::fonts::icon;
    float rename = 0;
    float online = 0;
    h.frame([&] {
        rename = button::label_width("Rename");
        online = button::label_width("Online");
        button::quiet_button("", "Rename", false, true);
        button::quiet_button(icon::PRINTER, "Rename##icon", false, true);
        button::inline_button("", "Rename##inline", false, true);
        button::inline_button(icon::CUBE, "Rename##inline icon", true, true);
        button::filter_chip("Online", false);
        button::filter_chip("Offline", true);
        button::filled_button("", "+", ImVec2(32, 32), button::step_colours(), true);
        button::square(icon::X, "Close  Esc", button::SquareLook{.size = 28, .glyph_size = 16, .selected = false});
        button::picker(icon::CUBE, "Standard resin");
    });
    // Guards the sums below: if the label measured as zero, they could still agree on the padding
    // alone.
    ASSERT_GT(rename, 20.0F);
    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. A
    // missing node gives -1, which matches no real width, so the caller's check fails without a
    // null access.
    const auto width_of = [&](Role role, const char* label, std::size_t nth = 0) {
        const auto* node = h.find(role, label, nth);
        EXPECT_NE(node, nullptr) << label;
        return node == nullptr ? -1.0F : node->width;
    };
    // Four buttons are recorded as "Rename" once their ## parts are dropped; the index picks them
    // in drawing order: quiet, quiet with icon, inline, inline with icon.
    EXPECT_FLOAT_EQ(width_of(Role::Button, "Rename", 0), rename + 24);
    EXPECT_FLOAT_EQ(width_of(Role::Button, "Rename", 1), rename + 22 + 24);
    EXPECT_FLOAT_EQ(width_of(Role::Button, "Rename", 2), rename + 32);
    EXPECT_FLOAT_EQ(width_of(Role::Button, "Rename", 3), rename + 22 + 32);
    EXPECT_FLOAT_EQ(width_of(Role::Button, "Online"), online + 20);
    // A chip that is on is recorded selected, one that is off is not.
    ASSERT_NE(h.find(Role::Button, "Online"), nullptr);
    ASSERT_NE(h.find(Role::Button, "Offline"), nullptr);
    EXPECT_FALSE(h.find(Role::Button, "Online")->selected);
    EXPECT_TRUE(h.find(Role::Button, "Offline")->selected);
    EXPECT_FLOAT_EQ(width_of(Role::Button, "+"), 32);
    EXPECT_FLOAT_EQ(width_of(Role::Button, "Close"), 28);
    // The picker takes the window's remaining width: 900 less the two 12-point margins.
    EXPECT_FLOAT_EQ(width_of(Role::ComboBox, "Standard resin"), 876);
    // The square takes its height from its own size of 28; all the other controls drawn here share
    // one row height.
    for (const auto& node : h.tree().nodes()) {
        if (node.label == "Close") EXPECT_EQ(node.height, 28);
        else EXPECT_EQ(node.height, 32) << node.label;
    }
}

// Both buttons are 120 wide, which leaves 100 for the label after the 10-point sides. The long
// text has to be shortened to fit, while "Open" must not be touched.
TEST(ButtonFrames, LongLabelIsCutWithAnEllipsis) {
    Headless h;
    button::Response cut;
    button::Response whole;
    h.frame([&] {
        cut = button::filled_button("", "Export every plate of the project as one archive", ImVec2(120, 32),
                                    button::step_colours(), true);
        whole = button::filled_button("", "Open", ImVec2(120, 32), button::step_colours(), true);
    });
    // The glyph checks need the very font the label is drawn with, so it is requested at the kit's
    // label size.
    ImFont* font = button::proportional(button::LABEL_SIZE);
    EXPECT_TRUE(h.drew_glyph(font, 0x2026, &cut.rect));
    EXPECT_FALSE(h.drew_glyph(font, 0x2026, &whole.rect));
    // The label's ink stays inside the button less its 10-point sides.
    const auto ink = h.bounds_of(u32(TEXT), &cut.rect);
    // Only the label uses TEXT in these colours; the outline and fills differ, so the bounds found
    // are those of the ink. Half a point of slack allows for soft glyph edges: from 9.5 to 110.5
    // within the button.
    ASSERT_TRUE(ink);
    EXPECT_GE(ink->Min.x, cut.rect.Min.x + 10 - 0.5F);
    EXPECT_LE(ink->Max.x, cut.rect.Max.x - 10 + 0.5F);
    // A label that fits is drawn whole and centred.
    EXPECT_TRUE(h.drew_glyph(font, 'O', &whole.rect));
    EXPECT_TRUE(h.drew_glyph(font, 'n', &whole.rect));
    const auto text = h.bounds_of(u32(TEXT), &whole.rect);
    ASSERT_TRUE(text);
    // The tolerance is needed because the bounds enclose the drawn glyphs, whose shapes do not
    // fill their advance width and line height evenly.
    EXPECT_NEAR(text->GetCenter().x, whole.rect.GetCenter().x, 1.5F);
    EXPECT_NEAR(text->GetCenter().y, whole.rect.GetCenter().y, 1.5F);
}

// The icon and the label are centred as one block and not each on its own, so the label sits to
// the right of the button's centre.
TEST(ButtonFrames, IconAndLabelAreCentredTogether) {
    Headless h;
    namespace icon = quorvel_app::ui::fonts::icon;
    button::Response r;
    float label = 0;
    h.frame([&] {
        label = button::label_width("Printer");
        r = button::inline_button(icon::PRINTER, "Printer", false, true);
    });
    // Content left = centre − (label + 22) / 2 = the button's left + 16; the glyph is
    // centred 8 right of it, the label starts 22 right of it.
    const float content = r.rect.Min.x + 16;
    // Holds because the button is label + 22 + 32 wide. With a label of 50 that is 104: the centre
    // is 52 from the left, half the content is 36, and 52 - 36 leaves the 16-point side.
    ASSERT_FLOAT_EQ(r.rect.GetCenter().x - (label + 22) / 2, content);
    // The 16-point glyph spans content to content + 16; one point is added on each side. The slot
    // ends at content + 17, before the label's start at content + 22, so the two areas do not
    // overlap.
    const ImRect glyph_slot(ImVec2(content - 1, r.rect.Min.y), ImVec2(content + 17, r.rect.Max.y));
    EXPECT_TRUE(h.drew_glyph(button::proportional(16), 0xE3DC, &glyph_slot));
    const ImRect label_area(ImVec2(content + 22 - 1, r.rect.Min.y), ImVec2(r.rect.Max.x, r.rect.Max.y));
    EXPECT_TRUE(h.drew_glyph(button::proportional(button::LABEL_SIZE), 'P', &label_area));
    // The label's first letter must not reach into the icon's place, which would happen if the
    // label were centred alone.
    EXPECT_FALSE(h.drew_glyph(button::proportional(button::LABEL_SIZE), 'P', &glyph_slot));
}

// Secondary inline buttons use no ACCENT in any state of theirs, so finding that colour here means
// that the focus ring is drawn.
TEST(ButtonFrames, TabFocusDrawsTheRingAndEnterPresses) {
    Headless h;
    int one = 0;
    int two = 0;
    button::Response r1;
    button::Response r2;
    h.frame([&] {
        r1 = button::inline_button("", "One", false, true);
        r2 = button::inline_button("", "Two", false, true);
        one += r1.clicked ? 1 : 0;
        two += r2.clicked ? 1 : 0;
    });
    EXPECT_FALSE(h.has_colour(u32(ACCENT)));
    h.key(keys::TAB);
    // Dear ImGui applies a focus move on a frame after the one that asked for it, so a single
    // frame would be too early to see the ring.
    h.frames(3);
    EXPECT_TRUE(r1.focused);
    EXPECT_TRUE(h.has_colour(u32(ACCENT), &r1.rect));
    EXPECT_FALSE(h.has_colour(u32(ACCENT), &r2.rect));
    const auto* node = h.find(Role::Button, "One");
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->focused);
    h.key(keys::ENTER);
    h.frames(3);
    // The draw function adds to the counts on each of these frames, so one key press has to be
    // reported as a click exactly once, and only by the focused button.
    EXPECT_EQ(one, 1);
    EXPECT_EQ(two, 0);
}

TEST(SquareFrames, TooltipOnlyWithAHoverText) {
    namespace icon = quorvel_app::ui::fonts::icon;
    const button::SquareLook look{.size = 28, .glyph_size = 16, .selected = false};
    for (const char* hover : {"", "Close  Esc"}) {
        SCOPED_TRACE(hover);
        // A new window for each text restarts the hover timing, so the second case cannot profit
        // from time spent hovering in the first.
        Headless h;
        button::Response r;
        h.frame([&] { r = button::square(icon::X, hover, look); });
        h.move(r.rect.GetCenter().x, r.rect.GetCenter().y);
        h.frame();
        EXPECT_TRUE(r.hovered);
        // The tooltip is drawn in a window of its own, so it shows up as a second draw list beside
        // the main one.
        EXPECT_EQ(h.draw_lists().size(), 1U);  // no tooltip before the delay
        h.advance(0.5);
        // Half a second of rest is enough for the tooltip to open; with an empty hover text the
        // list count must stay at one.
        EXPECT_EQ(h.draw_lists().size(), hover[0] == '\0' ? 1U : 2U);
    }
}

// The names are looked up without "1" and "2", since the square cuts the key chord off the hover
// text before it is recorded.
TEST(SquareFrames, SelectionHoverAndName) {
    namespace icon = quorvel_app::ui::fonts::icon;
    Headless h;
    button::Response on;
    button::Response off;
    h.frame([&] {
        on = button::square(icon::CUBE, "Models  1", {.size = 32, .glyph_size = 18, .selected = true});
        off = button::square(icon::CUBE, "Supports  2", {.size = 32, .glyph_size = 18, .selected = false});
    });
    const auto* node = h.find(Role::Button, "Models");
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->selected);
    EXPECT_EQ(node->width, 32);
    // The first painted colour is the selection's fill, and the lighter accent checked next is the
    // glyph drawn on top of it.
    EXPECT_EQ(first_painted(h, on.rect), u32(ACCENT_SOFT));
    EXPECT_TRUE(h.has_colour(u32(ACCENT_LIGHT), &on.rect));
    EXPECT_EQ(first_painted(h, off.rect), u32(TEXT_SOFT));  // no fill, a soft glyph

    h.move(on.rect.GetCenter().x, on.rect.GetCenter().y);
    h.frame();
    EXPECT_EQ(first_painted(h, on.rect), u32(ACCENT_SOFT));  // the selection wins over hover
    h.move(off.rect.GetCenter().x, off.rect.GetCenter().y);
    h.frame();
    // Hovering changes two things on an unselected square: a fill appears beneath the glyph, and
    // the glyph itself goes from TEXT_SOFT to TEXT.
    EXPECT_EQ(first_painted(h, off.rect), u32(HOVERED));
    EXPECT_TRUE(h.has_colour(u32(TEXT), &off.rect));
    ASSERT_NE(h.find(Role::Button, "Supports"), nullptr);
}

// At rest the picker has the plain border; the strong one has to be absent until the pointer is
// over the box, so both colours are checked before and after the move.
TEST(PickerFrames, BoxBorderChevronAndName) {
    namespace icon = quorvel_app::ui::fonts::icon;
    Headless h;
    button::Response r;
    int clicks = 0;
    h.frame([&] {
        r = button::picker(icon::CUBE, "Standard resin");
        clicks += r.clicked ? 1 : 0;
    });
    EXPECT_EQ(first_painted(h, r.rect), u32(Colour{12, 14, 17, 255}));  // sunken
    EXPECT_TRUE(h.has_colour(u32(BORDER), &r.rect));
    EXPECT_FALSE(h.has_colour(u32(BORDER_STRONG), &r.rect));
    // The chevron is looked for only in the rightmost 32 points, so a glyph drawn elsewhere in the
    // box would not satisfy the check.
    const ImRect right(ImVec2(r.rect.Max.x - 32, r.rect.Min.y), r.rect.Max);
    EXPECT_TRUE(h.drew_glyph(button::proportional(14), 0xE136, &right));
    // The label starts 26 points from the left edge, after the icon; one point of slack is given
    // before it. The area ends at 60, enough to hold the first letter.
    const ImRect label_area(ImVec2(r.rect.Min.x + 26 - 1, r.rect.Min.y), ImVec2(r.rect.Min.x + 60, r.rect.Max.y));
    EXPECT_TRUE(h.drew_glyph(button::proportional(button::LABEL_SIZE), 'S', &label_area));
    h.move(r.rect.GetCenter().x, r.rect.GetCenter().y);
    h.frame();
    EXPECT_TRUE(h.has_colour(u32(BORDER_STRONG), &r.rect));
    // The picker is recorded as a combo box and not as a button, so it has to be found under that
    // role.
    ASSERT_TRUE(h.click(Role::ComboBox, "Standard resin"));
    EXPECT_EQ(clicks, 1);
}

}  // namespace
