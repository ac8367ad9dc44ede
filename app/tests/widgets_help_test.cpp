// The help mark in headless frames: its accessibility label, its colours under the
// pointer, the tooltip that waits 0.35 s, the pop-up a click pins (which hides the
// tooltip) and the ways the pop-up closes.

#include "quorvel_app/ui/widgets/help.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "headless.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace {

using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Node;
using quorvel_app::ui::access::Role;
using quorvel_app::ui::paint::to_imgui;
using quorvel_app::ui::theme::palette;
namespace help = quorvel_app::ui::widgets::help;
namespace keys = quorvel_app::testing::keys;

// The texts differ from one another, so each can be found by its exact label. The mark's own label
// is expected to be all of them joined with one space.
const std::vector<std::string> three{
    "Supports hold the model up while it prints.",
    "Denser supports cost more resin but leave fewer marks.",
    "Light supports snap off cleanly.",
};

// How many labels with exactly this text the last frame recorded.
std::size_t labels(const Headless& h, std::string_view text) {
    std::size_t n = 0;
    // Only nodes with the Label role count, so the mark itself, a Button carrying the same text,
    // is left out. 0 means the text is not shown, and 2 would mean that the tooltip and the pop-up
    // show it together.
    for (const Node& node : h.tree().nodes()) n += node.role == Role::Label && node.label == text ? 1 : 0;
    return n;
}

// The toolkit's tooltip window is shown in the last frame.
bool tooltip_shown() {
    // ImGui keeps a window after it stops being shown, so finding it by name is not enough: Active
    // tells whether it was submitted in the frame. The pointer is null until a first tooltip has
    // been made.
    const ImGuiWindow* window = ImGui::FindWindowByName("##Tooltip_00");
    return window != nullptr && window->Active;
}

// ImRect takes two corners, while a node holds a corner and a size.
ImRect rect_of(const Node& node) { return {node.x, node.y, node.x + node.width, node.y + node.height}; }

TEST(HelpMark, NamesItselfByItsTextsAndShowsThemAsContent) {
    struct Case {
        std::vector<std::string> texts;
        std::string label;
    };
    const std::vector<Case> cases{
        {{"One line of help."}, "One line of help."},
        {three, three[0] + " " + three[1] + " " + three[2]},
    };
    for (const Case& c : cases) {
        Headless h;
        h.frame([&] { help::help_mark(std::span<const std::string>(c.texts)); });
        const Node* mark = h.find(Role::Button, c.label);
        ASSERT_NE(mark, nullptr) << c.label;
        EXPECT_FLOAT_EQ(mark->width, 13);
        EXPECT_FLOAT_EQ(mark->height, 13);
        ASSERT_TRUE(h.hover(Role::Button, c.label));
        h.advance(0.4);
        // One label per text, in order, each 280 wide and one under the other.
        float previous_bottom = -1;
        for (const std::string& text : c.texts) {
            const Node* label = h.find(Role::Label, text);
            ASSERT_NE(label, nullptr) << text;
            EXPECT_FLOAT_EQ(label->width, 280);
            // Starting from -1, the first label passes at any y from 0 down. Each later one must
            // begin strictly below the end of the one before, so labels that overlap or merely
            // touch fail.
            EXPECT_GT(label->y, previous_bottom);
            previous_bottom = label->y + label->height;
        }
    }
}

TEST(HelpMark, SingleTextFormMatchesTheListForm) {
    Headless h;
    h.frame([] { help::help_mark(std::string_view("Just this.")); });
    EXPECT_NE(h.find(Role::Button, "Just this."), nullptr);
}

TEST(HelpMark, RingAndGlyphTurnSofterUnderThePointer) {
    Headless h;
    h.frame([] { help::help_mark(std::string_view("Why")); });
    const Node mark = *h.find(Role::Button, "Why");
    const ImRect area = rect_of(mark);
    const ImU32 weak = to_imgui(palette.text_weak);
    const ImU32 soft = to_imgui(palette.text_soft);
    // The two checks go together: the second fails if either the ring or the glyph is left in the
    // other colour. Limiting them to the mark's rectangle keeps colours drawn elsewhere out of the
    // result.
    EXPECT_TRUE(h.has_colour(weak, &area));
    EXPECT_FALSE(h.has_colour(soft, &area));

    ASSERT_TRUE(h.hover(Role::Button, "Why"));
    h.frame();
    EXPECT_TRUE(h.has_colour(soft, &area));
    EXPECT_FALSE(h.has_colour(weak, &area));

    h.move(600, 400);
    h.frame();
    EXPECT_TRUE(h.has_colour(weak, &area));
    EXPECT_FALSE(h.has_colour(soft, &area));
}

TEST(HelpMark, TooltipWaitsForTheDelay) {
    Headless h;
    h.frame([] { help::help_mark(std::string_view("Later")); });
    ASSERT_TRUE(h.hover(Role::Button, "Later"));
    // The frame that starts hovering asks to be woken when the delay ends.
    ASSERT_TRUE(h.frame().repaint_in().has_value());
    // 0.3 stays short of the 0.35 delay; the further 0.1 below brings the wait to 0.4 and past it.
    h.advance(0.3);
    EXPECT_EQ(labels(h, "Later"), 0U);
    EXPECT_FALSE(tooltip_shown());
    h.advance(0.1);
    EXPECT_EQ(labels(h, "Later"), 1U);
    EXPECT_TRUE(tooltip_shown());

    // Leaving the mark hides it; coming back waits again.
    h.move(600, 400);
    h.frame();
    EXPECT_EQ(labels(h, "Later"), 0U);
    ASSERT_TRUE(h.hover(Role::Button, "Later"));
    // 0.2 is too short by itself, but added to the earlier 0.4 it would be well past the delay. A
    // timer that carried on instead of restarting would therefore show the label here.
    h.advance(0.2);
    EXPECT_EQ(labels(h, "Later"), 0U);
}

TEST(HelpMark, ClickPinsAPopUpThatHidesTheTooltip) {
    Headless h;
    h.frame([] { help::help_mark(std::string_view("Pinned")); });
    // The id is what pinned() is asked about, so it is taken from the mark's node before the
    // click.
    const unsigned id = h.find(Role::Button, "Pinned")->id;
    ASSERT_TRUE(h.click(Role::Button, "Pinned"));
    EXPECT_TRUE(help::pinned(id));
    // Pointer still on the mark, well past the delay: the content shows once, in the
    // pop-up, and no tooltip.
    h.advance(1.0);
    EXPECT_TRUE(help::pinned(id));
    EXPECT_EQ(labels(h, "Pinned"), 1U);
    EXPECT_FALSE(tooltip_shown());
    // The pop-up sits next to the mark, below it.
    const Node mark = *h.find(Role::Button, "Pinned");
    const Node* content = h.find(Role::Label, "Pinned");
    ASSERT_NE(content, nullptr);
    EXPECT_GT(content->y, mark.y + mark.height);
    EXPECT_LT(content->y, mark.y + mark.height + 40);
}

TEST(HelpMark, PopUpNearTheDisplaysCornerStaysOnTheDisplay) {
    Headless h;
    h.frame([] {
        // The mark is 13 wide and starts at x = 870. Content 280 wide starting at the same x would
        // reach 1150, past the 900 checked below, so the pop-up has to move left as well as go
        // above the mark.
        ImGui::SetCursorScreenPos(ImVec2(870, 530));
        help::help_mark(std::string_view("A text long enough to need the whole content width of the pop-up."));
    });
    ASSERT_TRUE(h.click(Role::Button, "A text long enough to need the whole content width of the pop-up."));
    h.frames(2);
    const Node mark = *h.find(Role::Button, "A text long enough to need the whole content width of the pop-up.");
    const Node* content = h.find(Role::Label, "A text long enough to need the whole content width of the pop-up.");
    ASSERT_NE(content, nullptr);
    EXPECT_LT(content->y + content->height, mark.y);  // above the mark
    EXPECT_LE(content->x + content->width, 900);
    EXPECT_GE(content->x, 0);
}

TEST(HelpMark, PopUpClosesOnEscapeAClickOutsideOrAClickOnTheMark) {
    enum class Way { Escape, Outside, Mark };
    // Each way starts from its own Headless and a newly pinned pop-up. The number printed on a
    // failure is the enum's order: 0 Escape, 1 Outside, 2 Mark.
    for (const Way way : {Way::Escape, Way::Outside, Way::Mark}) {
        Headless h;
        h.frame([] { help::help_mark(std::string_view("Closing")); });
        const unsigned id = h.find(Role::Button, "Closing")->id;
        ASSERT_TRUE(h.click(Role::Button, "Closing"));
        h.frame();
        // Without this, a pop-up that never opened would pass the closed check further down.
        ASSERT_TRUE(help::pinned(id));
        switch (way) {
            case Way::Escape:
                h.key(keys::ESCAPE);
                h.frames(2);
                break;
            case Way::Outside:
                h.move(600, 400);
                h.press();
                h.release();
                h.frames(2);
                break;
            case Way::Mark:
                // This click also lands outside the pop-up. If the press closed it and the mark
                // then opened it again, pinned() would still be true below.
                ASSERT_TRUE(h.click(Role::Button, "Closing"));
                break;
        }
        h.frame();
        EXPECT_FALSE(help::pinned(id)) << static_cast<int>(way);
        // Hovering shows the tooltip again after the delay.
        ASSERT_TRUE(h.hover(Role::Button, "Closing"));
        h.advance(0.4);
        EXPECT_TRUE(tooltip_shown()) << static_cast<int>(way);
        EXPECT_EQ(labels(h, "Closing"), 1U) << static_cast<int>(way);
    }
}

TEST(HelpMark, TabFocusDrawsTheAccentOutlineAndEnterTogglesThePopUp) {
    Headless h;
    h.frame([] { help::help_mark(std::string_view("Keys")); });
    const Node first = *h.find(Role::Button, "Keys");
    ImRect around = rect_of(first);
    // Grown by 2 on each side so that an outline drawn just around the mark is caught too.
    around.Expand(2);
    EXPECT_FALSE(h.has_colour(to_imgui(palette.accent), &around));

    h.key(keys::TAB);
    h.frames(3);
    EXPECT_TRUE(h.find(Role::Button, "Keys")->focused);
    EXPECT_TRUE(h.has_colour(to_imgui(palette.accent), &around));

    h.key(keys::ENTER);
    h.frames(3);
    EXPECT_TRUE(help::pinned(first.id));
    // The pop-up is open at this point, so the key has to reach the mark's toggle, or otherwise
    // close the pop-up, without the pointer's help. The id read before Tab must still name the
    // same mark.
    h.key(keys::ENTER);
    h.frames(3);
    EXPECT_FALSE(help::pinned(first.id));
}

}  // namespace
