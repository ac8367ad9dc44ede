// List rows (look, buttons over the row, renaming by double click) and relative times.

#include "quorvel_app/ui/widgets/list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "headless.hpp"
#include "palette.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace {

using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
using quorvel_app::ui::theme::Colour;
namespace list = quorvel_app::ui::widgets::list;
namespace paint = quorvel_app::ui::paint;
namespace keys = quorvel_app::testing::keys;
using quorvel_app::ui::widgets::ago;

using namespace quorvel_app::testing::palette;

ImU32 u32(Colour c) { return paint::to_imgui(c); }

// The shape under the bounds of a fill's exact colour: the toolkit's anti-aliased fills
// keep their exact colour half a point inside the shape's edge.
ImRect shape(ImRect solid) {
    solid.Expand(0.5F);
    return solid;
}

TEST(Ago, RelativeTimes) {
    const std::uint64_t now = 1'700'000'000;
    struct Case {
        std::optional<std::uint64_t> elapsed;  // none: no time
        const char* text;
    };
    const std::vector<Case> cases{
        {std::nullopt, "never"},   {0, "just now"},           {59, "just now"},        {60, "1 min ago"},
        {119, "1 min ago"},        {3'599, "59 min ago"},     {3'600, "1 h ago"},      {86'399, "23 h ago"},
        {86'400, "yesterday"},     {172'799, "yesterday"},    {172'800, "2 days ago"}, {950'400, "11 days ago"},
    };
    for (const Case& c : cases) {
        const std::optional<std::uint64_t> time =
            c.elapsed ? std::optional<std::uint64_t>(now - *c.elapsed) : std::nullopt;
        EXPECT_EQ(ago(time, now), c.text) << (c.elapsed ? *c.elapsed : 0);
    }
    // A time ahead of the clock, and a clock before the epoch.
    EXPECT_EQ(ago(now + 5'000, now), "just now");
    EXPECT_EQ(ago(1'000, 0), "just now");
}

// The outcome of every frame a row was drawn in, gathered.
struct Seen {
    int clicked = 0;
    int action = 0;
    int eye = 0;
    std::vector<std::string> names;
    list::RowOutcome last;

    void add(list::RowOutcome out) {
        clicked += out.clicked ? 1 : 0;
        action += out.action_clicked ? 1 : 0;
        eye += out.eye_clicked ? 1 : 0;
        if (out.new_name) names.push_back(*out.new_name);
        last = std::move(out);
    }
};

TEST(ListRowFrames, PlainRowShowsItsNameOnItsBackground) {
    Headless h;
    Seen seen;
    h.move(880, 540);
    h.frame([&] { seen.add(list::list_row("Base group", std::nullopt, false, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt)); });
    const auto* node = h.find(Role::SelectableLabel, "Base group");
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->selected);
    // The window's width less its two 12-point margins, 30 high.
    EXPECT_FLOAT_EQ(node->width, 876);
    EXPECT_FLOAT_EQ(node->height, 30);
    const ImRect rect = seen.last.response.rect;
    // Background, then the name: nothing else is painted (no buttons, no swatch, no detail).
    EXPECT_EQ(h.colours_in(rect), (std::vector<ImU32>{u32(RAISED), u32(TEXT)}));
    const auto name = h.bounds_of(u32(TEXT), &rect);
    ASSERT_TRUE(name);
    EXPECT_GE(name->Min.x, rect.Min.x + 9);
    EXPECT_LT(name->Min.x, rect.Min.x + 12);
    EXPECT_NEAR(name->GetCenter().y, rect.GetCenter().y, 2);
    EXPECT_EQ(h.tree().nodes().size(), 1U);

    // Under the pointer.
    h.move(rect.GetCenter().x, rect.GetCenter().y);
    h.frame();
    EXPECT_EQ(h.colours_in(rect).front(), u32(HOVERED));
}

TEST(ListRowFrames, ANameIsShownAsWrittenHashesAndAll) {
    Headless h;
    h.frame([&] {
        (void)list::list_row("Base ##2", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    });
    EXPECT_NE(h.find(Role::SelectableLabel, "Base ##2"), nullptr);
    EXPECT_EQ(h.find(Role::SelectableLabel, "Base "), nullptr);
}

TEST(ListRowFrames, SelectedRowSwatchAndDetail) {
    Headless h;
    Seen seen;
    const Colour swatch{200, 40, 90, 255};
    h.move(880, 540);
    h.frame([&] {
        seen.add(list::list_row("Tips", swatch, true, std::nullopt, std::nullopt, std::string_view("12 points"),
                                std::nullopt));
    });
    const ImRect rect = seen.last.response.rect;
    const std::vector<ImU32> colours = h.colours_in(rect);
    ASSERT_FALSE(colours.empty());
    EXPECT_EQ(colours.front(), u32(Colour{25, 12, 6, 26}));  // accent at alpha 26, premultiplied
    EXPECT_TRUE(h.has_colour(u32(ACCENT_LIGHT), &rect));     // the name
    EXPECT_FALSE(h.has_colour(u32(TEXT), &rect));
    const auto* node = h.find(Role::SelectableLabel, "Tips");
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->selected);

    // The swatch: 10 by 10, 9 in from the left, centred.
    const auto solid = h.bounds_of(u32(swatch), &rect);
    ASSERT_TRUE(solid);
    const std::optional<ImRect> square = shape(*solid);
    EXPECT_NEAR(square->Min.x, rect.Min.x + 9, 0.01);
    EXPECT_NEAR(square->GetWidth(), 10, 0.01);
    EXPECT_NEAR(square->GetHeight(), 10, 0.01);
    EXPECT_NEAR(square->GetCenter().y, rect.GetCenter().y, 0.01);
    // The name starts 8 after it.
    const auto name = h.bounds_of(u32(ACCENT_LIGHT), &rect);
    ASSERT_TRUE(name);
    EXPECT_GE(name->Min.x, square->Max.x + 8 - 0.5F);

    // The detail, weak, ending 9 in from the right end.
    const auto* detail = h.find(Role::Label, "12 points");
    ASSERT_NE(detail, nullptr);
    EXPECT_NEAR(detail->x + detail->width, rect.Max.x - 9, 0.01);
    const auto weak = h.bounds_of(u32(TEXT_WEAK), &rect);
    ASSERT_TRUE(weak);
    EXPECT_LE(weak->Max.x, rect.Max.x - 9 + 0.5F);
}

TEST(ListRowFrames, ButtonsReportTheirOwnClicksNotTheRows) {
    Headless h;
    Seen seen;
    bool shown = true;
    h.frame([&] {
        seen.add(list::list_row("Group A", std::nullopt, false, list::Action{"\uE4A6", "Drop this group"},
                                std::nullopt, std::nullopt, shown));
    });
    const auto* drop = h.find(Role::Button, "Drop this group");
    const auto* eye = h.find(Role::Button, "Hide in the view");
    ASSERT_NE(drop, nullptr);
    ASSERT_NE(eye, nullptr);
    // The action at the right end, the eye 8 left of it, both 28 square.
    const ImRect rect = seen.last.response.rect;
    EXPECT_FLOAT_EQ(drop->x + drop->width, rect.Max.x - 9);
    EXPECT_FLOAT_EQ(eye->x + eye->width, drop->x - 8);
    EXPECT_FLOAT_EQ(drop->width, 28);

    ASSERT_TRUE(h.click(Role::Button, "Drop this group"));
    EXPECT_EQ(seen.action, 1);
    EXPECT_EQ(seen.clicked, 0);

    ASSERT_TRUE(h.click(Role::Button, "Hide in the view"));
    EXPECT_EQ(seen.eye, 1);
    EXPECT_EQ(seen.clicked, 0);
    shown = false;
    h.frame();
    EXPECT_NE(h.find(Role::Button, "Show in the view"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Hide in the view"), nullptr);

    // The row itself, away from its buttons (the pointer comes off the button first: the
    // toolkit gives an overlapped row the pointer back one frame after).
    ASSERT_TRUE(h.hover(Role::SelectableLabel, "Group A"));
    ASSERT_TRUE(h.click(Role::SelectableLabel, "Group A"));
    EXPECT_EQ(seen.clicked, 1);
    EXPECT_EQ(seen.action, 1);
    EXPECT_EQ(seen.eye, 1);
}

// Double-clicks the row named `name` (two clicks in four frames).
void double_click(Headless& h, const char* name) {
    ASSERT_TRUE(h.click(Role::SelectableLabel, name));
    ASSERT_TRUE(h.click(Role::SelectableLabel, name));
}

TEST(ListRowFrames, DoubleClickWithoutRenameIdIsJustClicks) {
    Headless h;
    Seen seen;
    h.frame([&] {
        seen.add(list::list_row("Resin A", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt));
    });
    double_click(h, "Resin A");
    h.frames(2);
    EXPECT_EQ(seen.clicked, 2);
    EXPECT_EQ(h.find(Role::TextField, "Resin A"), nullptr);
}

TEST(ListRowFrames, RenameEndsWhenTheFieldLosesFocus) {
    struct Case {
        const char* name;
        const char* typed;
        bool by_click_elsewhere;  // else Enter
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"Enter", "Base", false, "Base"},
        {"click elsewhere, trimmed", "  Top rim  ", true, "Top rim"},
        {"blank", "   ", false, std::nullopt},
        {"blank by click", "\t ", true, std::nullopt},
    };
    Headless h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        Seen other;
        const ImGuiID rename = 0x5eed;
        h.frame([&] {
            seen.add(list::list_row("Group A", std::nullopt, false, std::nullopt, rename, std::nullopt, true));
            other.add(list::list_row("Group B", std::nullopt, false, std::nullopt, 0x0b, std::nullopt, true));
        });
        EXPECT_EQ(h.find(Role::TextField, "Group A"), nullptr);
        h.advance(0.4);  // clicks less than 0.3 s apart count as one run
        double_click(h, "Group A");
        // The field shows with the name in it and holds keyboard focus.
        const auto* field = h.find(Role::TextField, "Group A");
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->focused);
        h.type(c.typed);
        h.frames(2);
        ASSERT_NE(h.find(Role::TextField, "Group A"), nullptr);
        EXPECT_TRUE(seen.names.empty());  // nothing while typing
        if (c.by_click_elsewhere) {
            ASSERT_TRUE(h.click(Role::SelectableLabel, "Group B"));
        } else {
            h.key(keys::ENTER);
            h.frames(2);
        }
        h.frame();
        EXPECT_EQ(h.find(Role::TextField, "Group A"), nullptr);  // the buffer is gone
        if (c.expected) {
            EXPECT_EQ(seen.names, std::vector<std::string>{*c.expected});
        } else {
            EXPECT_TRUE(seen.names.empty());
        }
        EXPECT_TRUE(other.names.empty());
        EXPECT_NE(h.find(Role::SelectableLabel, "Group A"), nullptr);
    }
}

TEST(ListRowFrames, ButtonsStillWorkWhileTheNameIsEdited) {
    Headless h;
    Seen seen;
    h.frame([&] {
        seen.add(list::list_row("Group A", std::nullopt, false, list::Action{"\uE4A6", "Drop this group"}, 0x77,
                                std::nullopt, std::nullopt));
    });
    double_click(h, "Group A");
    ASSERT_NE(h.find(Role::TextField, "Group A"), nullptr);
    // Clicking the action ends the rename (unchanged name) and reports only the action.
    const int clicks = seen.clicked;
    ASSERT_TRUE(h.click(Role::Button, "Drop this group"));
    h.frame();
    EXPECT_EQ(seen.action, 1);
    EXPECT_EQ(seen.clicked, clicks);
    EXPECT_EQ(h.find(Role::TextField, "Group A"), nullptr);
    EXPECT_EQ(seen.names, std::vector<std::string>{"Group A"});
}

}  // namespace
