// Switches, segmented controls and tones: the track's maths, the switch's change and
// animation over injected time, disabled switches, and the segments' widths, selection
// and clicks.

#include "quorvel_app/ui/widgets/toggle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "headless.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "palette.hpp"

namespace {

using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
using quorvel_app::ui::theme::Colour;
namespace toggle = quorvel_app::ui::widgets::toggle;
namespace button = quorvel_app::ui::widgets::button;
namespace paint = quorvel_app::ui::paint;
namespace keys = quorvel_app::testing::keys;

using namespace quorvel_app::testing::palette;

// Converts a theme colour to the packed form stored in vertices, so expected colours can be
// compared with painted ones exactly.
ImU32 u32(Colour c) { return paint::to_imgui(c); }

TEST(SwitchMaths, TrackColourAndKnob) {
    // Per channel off·(1 − t) + on·t + 0.5 truncated, worked out by hand.
    struct Case {
        float t;
        Colour on;
        Colour want;
    };
    // Both ends must return their input colour unchanged: at t = 0 and t = 1 one of the terms
    // vanishes, and truncating after adding 0.5 gives back the whole number.
    const std::array<Case, 7> cases{{
        {0.0F, ACCENT, PRESSED},
        {0.25F, ACCENT, {97, 72, 63, 255}},
        {0.5F, ACCENT, {146, 87, 61, 255}},
        {1.0F, ACCENT, ACCENT},
        {0.0F, BORDER_STRONG, PRESSED},
        {0.5F, BORDER_STRONG, {53, 61, 70, 255}},
        {1.0F, BORDER_STRONG, BORDER_STRONG},
    }};
    for (const Case& c : cases) {
        EXPECT_EQ(toggle::track_colour(c.t, c.on), c.want) << "t " << c.t;
    }
    // The flag is whether the switch is enabled: a disabled one uses the strong border colour for
    // its track and weak text for its knob.
    EXPECT_EQ(toggle::on_colour(true), ACCENT);
    EXPECT_EQ(toggle::on_colour(false), BORDER_STRONG);
    EXPECT_EQ(toggle::knob_colour(true), TEXT);
    EXPECT_EQ(toggle::knob_colour(false), TEXT_WEAK);
    // The knob's left edge is the track's left + 2 + 12 · t, so halfway it is 100 + 2 + 6 = 108. A
    // 28-wide track less the 12-wide knob and 2 points at each end leaves those 12 points of
    // travel.
    EXPECT_FLOAT_EQ(toggle::knob_left(100, 0), 102);
    EXPECT_FLOAT_EQ(toggle::knob_left(100, 0.5F), 108);
    EXPECT_FLOAT_EQ(toggle::knob_left(100, 1), 114);
}

// The switch row of the headless window: x 12 to 888, y 12 to 42; its track 860 to 888
// by 19 to 35.
const ImRect TRACK(ImVec2(860, 19), ImVec2(888, 35));

// The knob's centre x, from its fill colour inside the track.
std::optional<float> knob_centre(const Headless& h, Colour knob) {
    // The search has to stay inside the track because the knob can share its colour with the
    // label: in a disabled switch both use the weak text colour.
    const auto box = h.bounds_of(u32(knob), &TRACK);
    if (!box) return std::nullopt;
    return box->GetCenter().x;
}

TEST(SwitchFrames, ChangesOnlyInItsFrameAndTheKnobSlides) {
    Headless h;
    bool value = false;
    // Gets one entry per frame, so the position of a true value tells in which frame the change
    // was reported.
    std::vector<bool> changed;
    button::Response r;
    const auto draw = [&] {
        r = toggle::switch_(value, "Hollow the model");
        changed.push_back(r.changed);
    };
    h.frame(draw);
    EXPECT_EQ(r.rect.Min.x, 12);
    EXPECT_EQ(r.rect.GetWidth(), 876);
    EXPECT_EQ(r.rect.GetHeight(), 30);
    // At rest and off, the centre is the track's left edge at 860, plus the 2-point gap, plus the
    // knob's radius of 6.
    EXPECT_NEAR(*knob_centre(h, TEXT), 860 + 2 + 6, 0.01F);
    EXPECT_TRUE(h.has_colour(u32(PRESSED), &TRACK));
    const auto* node = h.find(Role::CheckBox, "Hollow the model");
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->selected);

    // Press at the row's left (over the label), release a frame later: the click ends
    // in the second frame, 0.03 s after the first.
    h.move(100, 27);
    // Pressing alone changes nothing; the flip comes with the release. That is why `changed` is
    // still false in its second entry.
    h.press();
    h.frame(draw, 0.01);
    h.release();
    h.frame(draw, 0.03);
    EXPECT_TRUE(value);
    EXPECT_EQ(changed, (std::vector<bool>{false, false, true}));
    // The knob moves 12 points in 0.12 s, linearly: a quarter of the way per 0.03 s.
    const std::array<float, 4> centres{871, 874, 877, 880};
    // The click's own frame has already advanced the animation by 0.03 s, so the first position is
    // read without drawing again: 868 + 12 · 0.03 / 0.12 = 871.
    for (std::size_t i = 0; i < centres.size(); ++i) {
        if (i > 0) h.frame(draw, 0.03);
        SCOPED_TRACE(i);
        EXPECT_NEAR(*knob_centre(h, TEXT), centres[i], 0.01F);
    }
    EXPECT_TRUE(h.has_colour(u32(ACCENT), &TRACK));
    // One frame beyond the end of the animation: the knob must stay at 880 and not overshoot.
    h.frame(draw, 0.03);
    EXPECT_NEAR(*knob_centre(h, TEXT), 880, 0.01F);
    // A finished animation must stop asking for repaints, or an idle window would keep redrawing.
    EXPECT_FALSE(h.frame(draw, 0.03).repaint_in().has_value());  // at rest: nothing pending
    EXPECT_EQ(std::count(changed.begin(), changed.end(), true), 1);
    node = h.find(Role::CheckBox, "Hollow the model");
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->selected);
}

TEST(SwitchFrames, HalfwayTrackBlendsPressedAndAccent) {
    Headless h;
    bool value = false;
    const auto draw = [&] { toggle::switch_(value, "Supports"); };
    h.frame(draw);
    h.move(100, 27);
    h.press();
    h.frame(draw, 0.01);
    h.release();
    // 0.06 s of the 0.12 s gives t = 0.5, which puts the knob at 868 + 6 = 874 and the track at
    // the halfway colour from the table in the maths test.
    h.frame(draw, 0.06);  // the click's frame: t = 0.5
    EXPECT_TRUE(h.has_colour(u32(Colour{146, 87, 61, 255}), &TRACK));
    EXPECT_NEAR(*knob_centre(h, TEXT), 874, 0.01F);
}

// With no earlier state to animate from, a switch that starts on is drawn fully on in its first
// frame instead of sliding over from off.
TEST(SwitchFrames, FirstSightShowsTheValueAtOnce) {
    Headless h;
    bool value = true;
    h.frame([&] { toggle::switch_(value, "Drain holes"); });
    EXPECT_NEAR(*knob_centre(h, TEXT), 880, 0.01F);
    EXPECT_TRUE(h.has_colour(u32(ACCENT), &TRACK));
}

TEST(SwitchFrames, DisabledSwitchIsWeakAndDoesNotFlip) {
    Headless h;
    bool value = true;
    int changes = 0;
    h.frame([&] {
        ImGui::BeginDisabled();
        changes += toggle::switch_(value, "Hollow the model").changed ? 1 : 0;
        ImGui::EndDisabled();
    });
    EXPECT_TRUE(h.has_colour(u32(BORDER_STRONG), &TRACK));
    EXPECT_FALSE(h.has_colour(u32(ACCENT), &TRACK));
    EXPECT_NEAR(*knob_centre(h, TEXT_WEAK), 880, 0.01F);
    // This area ends at 300, well left of the track, so the weak colour found in it is the label's
    // and not the knob's.
    const ImRect label(ImVec2(12, 12), ImVec2(300, 42));
    EXPECT_TRUE(h.has_colour(u32(TEXT_WEAK), &label));
    EXPECT_FALSE(h.has_colour(u32(TEXT_SOFT), &label));
    const auto* node = h.find(Role::CheckBox, "Hollow the model");
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->enabled);
    // Being disabled doesn't hide the value: the node still says the switch is on, so the state
    // can be read though not changed.
    EXPECT_TRUE(node->selected);
    // The click itself succeeds because the node exists; what must fail is its effect, which the
    // next two lines check.
    ASSERT_TRUE(h.click(Role::CheckBox, "Hollow the model"));
    EXPECT_TRUE(value);
    EXPECT_EQ(changes, 0);
}

TEST(SwitchFrames, FocusRingCoversTheWholeRowAndSpaceFlips) {
    Headless h;
    bool value = false;
    h.frame([&] { toggle::switch_(value, "Hollow the model"); });
    h.key(keys::TAB);
    h.frames(3);
    // The whole frame can be searched because the switch is off: its track isn't in the accent
    // colour, so the ring is the one thing that is.
    const auto ring = h.bounds_of(u32(ACCENT));
    ASSERT_TRUE(ring);
    // The ring is a stroke around the row, so its painted edge may differ from the row's edge by
    // its thickness and soft border.
    EXPECT_NEAR(ring->Min.x, 12, 1.6F);
    EXPECT_NEAR(ring->Max.x, 888, 1.6F);
    EXPECT_NEAR(ring->Min.y, 12, 1.6F);
    EXPECT_NEAR(ring->Max.y, 42, 1.6F);
    h.key(keys::SPACE);
    h.frames(2);
    EXPECT_TRUE(value);
}

TEST(FlipFrames, TrackOnItsOwn) {
    // The heading-with-a-switch form: a bare 28 by 16 flip painted by paint_track.
    Headless h;
    bool value = false;
    button::Response r;
    h.frame([&] {
        // The flip has to come first: it handles the click and updates `value`, and the track is
        // then painted from the new value and the rectangle the flip returned.
        r = toggle::flip(ImVec2(28, 16), value, "Supports");
        toggle::paint_track(r, r.rect, value);
    });
    EXPECT_EQ(r.rect.GetWidth(), 28);
    EXPECT_EQ(r.rect.GetHeight(), 16);
    ASSERT_TRUE(h.click(Role::CheckBox, "Supports"));
    EXPECT_TRUE(value);
    // Unlike a block's title, the node already shows the new state in the frame of the click, with
    // no further frame drawn.
    EXPECT_TRUE(h.find(Role::CheckBox, "Supports")->selected);
}

TEST(SegmentedMaths, Widths) {
    Headless h;  // measuring needs the fonts
    h.frame([] {});
    const std::array<std::string_view, 3> three{"Light off", "Resting", "Both"};
    EXPECT_EQ(toggle::segment_widths(300.0F, three), (std::vector<float>{100, 100, 100}));
    // A negative width, as a layout with no room left might pass, is treated as zero. The list
    // still has one entry per label.
    EXPECT_EQ(toggle::segment_widths(-30.0F, three), (std::vector<float>{0, 0, 0}));
    EXPECT_TRUE(toggle::segment_widths(300.0F, {}).empty());
    EXPECT_TRUE(toggle::segment_widths(std::nullopt, {}).empty());
    const std::array<std::string_view, 1> one{"Look"};
    EXPECT_EQ(toggle::segment_widths(120.0F, one), (std::vector<float>{120}));
    ImFont* font = button::proportional(toggle::SEGMENT_LABEL_SIZE);
    // Without a given width, each segment is as wide as its own label plus 24 points, so the
    // segments may differ in width.
    const std::vector<float> natural = toggle::segment_widths(std::nullopt, three);
    ASSERT_EQ(natural.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(natural[i], paint::text_width(three[i], font, 11.5F) + 24) << three[i];
    }
    // "Light off" is a longer text than "Both", which confirms that natural widths follow the
    // label and aren't evened out.
    EXPECT_GT(natural[0], natural[2]);
}

TEST(SegmentedFrames, ClicksSelectAndTheSelectedOneChangesNothing) {
    Headless h;
    const std::array<std::pair<std::string_view, bool>, 2> options{{{"Regular", false}, {"Small pillar", true}}};
    const toggle::Segmented<bool> control{.width = std::nullopt, .options = options};
    bool current = false;
    std::vector<bool> results;
    h.frame([&] { results.push_back(control.show(current)); });
    const auto* regular = h.find(Role::RadioButton, "Regular");
    const auto* pillar = h.find(Role::RadioButton, "Small pillar");
    ASSERT_NE(regular, nullptr);
    ASSERT_NE(pillar, nullptr);
    EXPECT_TRUE(regular->selected);
    EXPECT_FALSE(pillar->selected);
    EXPECT_EQ(regular->height, 32);
    // The second segment begins exactly where the first one ends: there is no gap between them.
    EXPECT_EQ(pillar->x, regular->x + regular->width);
    EXPECT_FLOAT_EQ(regular->width,
                    paint::text_width("Regular", button::proportional(11.5F), 11.5F) + 24);

    ASSERT_TRUE(h.click(Role::RadioButton, "Regular"));
    EXPECT_FALSE(current);
    // Clicking the option that is already selected isn't a change, so no frame so far may have
    // returned true.
    EXPECT_EQ(std::count(results.begin(), results.end(), true), 0);

    ASSERT_TRUE(h.click(Role::RadioButton, "Small pillar"));
    EXPECT_TRUE(current);
    EXPECT_EQ(std::count(results.begin(), results.end(), true), 1);
    // The click ends with the release frame, so the last result is the one that reports the
    // change. One frame later it is false again.
    EXPECT_TRUE(results.back());
    h.frame();
    EXPECT_FALSE(results.back());
    EXPECT_TRUE(h.find(Role::RadioButton, "Small pillar")->selected);
    EXPECT_FALSE(h.find(Role::RadioButton, "Regular")->selected);
}

TEST(SegmentedFrames, LookOfSegmentsAndOutlineBeneath) {
    Headless h;
    const std::array<std::pair<std::string_view, int>, 3> options{{{"Light off", 0}, {"Resting", 1}, {"Both", 2}}};
    const toggle::Segmented<int> control{.width = 300.0F, .options = options};
    int current = 0;
    h.frame([&] { control.show(current); });
    const auto* first = h.find(Role::RadioButton, "Light off");
    const auto* second = h.find(Role::RadioButton, "Resting");
    const auto* third = h.find(Role::RadioButton, "Both");
    ASSERT_TRUE(first && second && third);
    // 300 points over three options is 100 each, so from the margin at 12 the segments start at
    // 12, 112 and 212.
    EXPECT_EQ(first->x, 12);
    EXPECT_EQ(second->x, 112);
    EXPECT_EQ(third->x, 212);
    EXPECT_EQ(third->width, 100);
    const ImRect whole(ImVec2(12, 12), ImVec2(312, 44));
    const ImRect one(ImVec2(12, 12), ImVec2(112, 44));
    const ImRect two(ImVec2(112, 12), ImVec2(212, 44));
    // The outline is painted first (beneath), then the selected segment's wash.
    for (const ImDrawVert& v : h.vertices()) {
        // Vertices come in painting order, so the first visible one inside the control belongs to
        // whatever was painted first. Fully transparent ones, such as the outer rim of soft edges,
        // are skipped.
        if ((v.col & IM_COL32_A_MASK) == 0 || !whole.Contains(v.pos)) continue;
        EXPECT_EQ(v.col, u32(BORDER));
        // Only the earliest match matters; later vertices belong to the layers painted on top.
        break;
    }
    EXPECT_TRUE(h.has_colour(u32(ACCENT_SOFT), &one));
    EXPECT_TRUE(h.has_colour(u32(ACCENT_LIGHT), &one));
    // The wash must stay within the selected segment; its unselected neighbour keeps a plain
    // background and soft text.
    EXPECT_FALSE(h.has_colour(u32(ACCENT_SOFT), &two));
    EXPECT_TRUE(h.has_colour(u32(TEXT_SOFT), &two));
    // The separator at the second segment's left edge.
    const ImRect seam(ImVec2(111.5F, 12), ImVec2(113.5F, 44));
    EXPECT_TRUE(h.has_colour(u32(BORDER), &seam));
    // Hovering an unselected segment: `hovered` behind `text`.
    h.move(160, 28);
    // The pointer was moved between frames, so another frame is needed before the hover colours
    // show.
    h.frame();
    EXPECT_TRUE(h.has_colour(u32(Colour{39, 45, 52, 255}), &two));
    EXPECT_TRUE(h.has_colour(u32(TEXT), &two));
}

TEST(SegmentedFrames, NoMatchingOptionOneOptionAndNone) {
    Headless h;
    const std::array<std::pair<std::string_view, int>, 3> options{{{"One", 1}, {"Two", 2}, {"Three", 3}}};
    int current = 7;
    bool changed = false;
    h.frame([&] {
        changed = toggle::Segmented<int>{.width = std::nullopt, .options = options}.show(current);
    });
    // The current value 7 matches none of the options. That is allowed: no segment is shown as
    // selected, and the value stays as it is until a click.
    for (const char* label : {"One", "Two", "Three"}) EXPECT_FALSE(h.find(Role::RadioButton, label)->selected);
    ASSERT_TRUE(h.click(Role::RadioButton, "Two"));
    EXPECT_EQ(current, 2);

    // One option: one segment, its wash over the whole control.
    const std::array<std::pair<std::string_view, int>, 1> single{{{"Only", 4}}};
    int value = 4;
    h.frame([&] { toggle::Segmented<int>{.width = 80.0F, .options = single}.show(value); });
    EXPECT_EQ(h.tree().nodes().size(), 1U);
    const auto wash = h.bounds_of(u32(ACCENT_SOFT));
    ASSERT_TRUE(wash);
    // The control spans 12 to 12 + 80 = 92. With a single segment the wash covers all of it, to
    // within the soft edge.
    EXPECT_NEAR(wash->Min.x, 12, 1);
    EXPECT_NEAR(wash->Max.x, 92, 1);

    // No options: no width, no segments.
    ImVec2 size(-1, -1);
    h.frame([&] {
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // macro's argument at the comma inside the braces.
        EXPECT_FALSE((toggle::Segmented<int>{.width = std::nullopt, .options = {}}.show(value)));
        // Has to follow `show` directly, as it reads the size of the last item submitted. An empty
        // control still submits one, 0 wide and 32 high.
        size = ImGui::GetItemRectSize();
    });
    EXPECT_EQ(size.x, 0);
    EXPECT_EQ(size.y, 32);
    EXPECT_TRUE(h.tree().nodes().empty());
}

TEST(ToneFrames, LabelInItsColour) {
    Headless h;
    h.frame([] { toggle::tone("Paused", Colour{232, 176, 67, 255}); });
    const auto* node = h.find(Role::Label, "Paused");
    ASSERT_NE(node, nullptr);
    // The colour passed in is written out as numbers and compared with the named palette entry, so
    // the label must be painted in exactly the colour given.
    EXPECT_TRUE(h.has_colour(u32(WARNING)));
    EXPECT_TRUE(h.drew_glyph(button::proportional(11), 'P'));
}

}  // namespace
