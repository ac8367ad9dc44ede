// The kit's machinery in headless frames: side tree, memory, tooltip delay, animations,
// keyboard focus, clicks through the event queue.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "headless.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace {

using namespace quorvel_app;
using namespace quorvel_app::ui;
using access::Role;
using quorvel_app::testing::Headless;
namespace keys = quorvel_app::testing::keys;

// A minimal kit control: a tab stop with the ring, pressed by the pointer or by
// Enter/Space, recorded in the side tree.
bool test_button(const char* label, float width = 80, float height = 32) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID id = window->GetID(label);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect rect(pos, ImVec2(pos.x + width, pos.y + height));
    ImGui::ItemSize(rect);
    focus::tab_stop(id, rect);
    bool hovered = false;
    bool held = false;
    bool pressed = ImGui::ButtonBehavior(rect, id, &hovered, &held);
    pressed = focus::pressed(id) || pressed;
    ImGui::GetWindowDrawList()->AddRectFilled(rect.Min, rect.Max, paint::to_imgui(theme::palette.raised), 6);
    focus::ring(id, rect);
    access::record(access::Node{id, Role::Button, label, false, true, focus::has(id), rect.Min.x, rect.Min.y,
                                width, height});
    return pressed;
}

TEST(UiKit, SideTreeHoldsTheLastFinishedFrame) {
    Headless h;
    bool extra = false;
    const auto draw = [&] {
        test_button("Save");
        access::record(access::Node{0, Role::Label, "Save", false, true, false, 0, 0, 10, 10});
        test_button("Save##second");
        if (extra) test_button("Extra");
    };
    h.frame(draw);
    ASSERT_NE(h.find(Role::Button, "Save"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Save", 1), nullptr);
    EXPECT_NE(h.find(Role::Label, "Save"), nullptr);
    EXPECT_EQ(h.tree().find_interactive("Save")->role, Role::Button);
    EXPECT_EQ(h.find(Role::Button, "Extra"), nullptr);
    extra = true;
    h.frame();
    EXPECT_NE(h.find(Role::Button, "Extra"), nullptr);
    EXPECT_EQ(h.tree().nodes().size(), 4U);  // the previous frame's nodes are gone

    // A reader's name set by id during the frame.
    h.frame([&] {
        draw();
        EXPECT_TRUE(access::set_label(ImGui::GetID("Extra"), "Extra things"));
        EXPECT_FALSE(access::set_label(12345, "nothing"));
    });
    EXPECT_NE(h.find(Role::Button, "Extra things"), nullptr);
    EXPECT_EQ(access::role_name(Role::CollapsibleHeader), "collapsible header");
    EXPECT_EQ(access::role_name(Role::DragEdge), "drag edge");
}

TEST(UiKit, MemoryIsTypedPerId) {
    Headless h;
    h.frame([] {
        memory::put<int>(7, 41);
        memory::put<std::string>(7, "seven");
        ++memory::get_or<int>(7);
        EXPECT_EQ(memory::get_or<int>(8, 3), 3);
    });
    h.frame([] {
        ASSERT_NE(memory::get<int>(7), nullptr);
        EXPECT_EQ(*memory::get<int>(7), 42);
        EXPECT_EQ(*memory::get<std::string>(7), "seven");
        EXPECT_EQ(memory::get<float>(7), nullptr);
        EXPECT_TRUE(memory::remove<int>(7));
        EXPECT_FALSE(memory::remove<int>(7));
        EXPECT_NE(memory::get<std::string>(7), nullptr);
        memory::current().remove_all(7);
        EXPECT_EQ(memory::get<std::string>(7), nullptr);
    });
    EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
}

TEST(UiKit, TooltipWaitsForItsDelay) {
    Headless h({.step = 0.05});
    bool shown = false;
    bool shown_other = false;
    const auto draw = [&] {
        test_button("Hover me");
        shown = tooltip::delayed_text(ImGui::GetID("Hover me"), ImGui::IsItemHovered(), "Help text");
        test_button("No text");
        shown_other = tooltip::delayed_text(ImGui::GetID("No text"), ImGui::IsItemHovered(), "");
    };
    h.frame(draw);
    EXPECT_FALSE(h.frame().repaint_in().has_value());  // nothing pending while not hovered

    ASSERT_TRUE(h.hover(Role::Button, "Hover me"));  // hovered from this frame on
    EXPECT_FALSE(shown);
    // The kit asks to be woken when the delay ends.
    const auto& first = h.frame();
    ASSERT_TRUE(first.repaint_in().has_value());
    EXPECT_NEAR(*first.repaint_in(), 0.30, 1e-4);
    EXPECT_FALSE(shown);
    h.frames(4);  // 0.25 s hovered
    EXPECT_FALSE(shown);
    h.frame();  // 0.30 s
    EXPECT_FALSE(shown);
    h.frame();  // 0.35 s
    EXPECT_TRUE(shown);

    // Leaving resets the timer; an empty text never shows.
    h.move(890, 550);
    h.frame();
    EXPECT_FALSE(shown);
    ASSERT_TRUE(h.hover(Role::Button, "No text"));
    h.advance(1.0);
    EXPECT_FALSE(shown_other);
    ASSERT_TRUE(h.hover(Role::Button, "Hover me"));
    EXPECT_FALSE(shown);
}

TEST(UiKit, BooleanAnimationMovesLinearlyOverItsTime) {
    Headless h({.step = 0.03});
    bool value = true;
    float t = -1;
    const auto draw = [&] { t = animate_bool(99, value); };
    h.frame(draw);
    EXPECT_EQ(t, 1.0F);  // the first time: its end value, nothing pending
    EXPECT_FALSE(h.frame().repaint_in().has_value());

    value = false;
    const std::vector<float> expected{0.75F, 0.5F, 0.25F, 0.0F, 0.0F};
    for (const float want : expected) {
        const auto& f = h.frame();
        EXPECT_NEAR(t, want, 1e-4F);
        // Repaints asked while it moves, none once it rests.
        EXPECT_EQ(f.repaint_in().has_value(), want > 0.0F) << want;
    }
    // A fresh id starts at its end value even when false.
    h.frame([&] { t = animate_bool(100, false, 0.5F); });
    EXPECT_EQ(t, 0.0F);
}

TEST(UiKit, TabShowsTheRingAndEnterOrSpacePressesTheControl) {
    Headless h;
    int first = 0;
    int second = 0;
    const auto draw = [&] {
        if (test_button("First")) ++first;
        if (test_button("Second")) ++second;
    };
    h.frame(draw);
    const ImU32 accent = paint::to_imgui(theme::palette.accent);
    const auto rect_of = [&](const char* label) {
        const access::Node* n = h.find(Role::Button, label);
        return ImRect(n->x, n->y, n->x + n->width, n->y + n->height);
    };
    const ImRect first_rect = rect_of("First");
    EXPECT_FALSE(h.has_colour(accent));
    EXPECT_FALSE(h.find(Role::Button, "First")->focused);

    h.key(keys::TAB);
    h.frames(3);
    EXPECT_TRUE(h.find(Role::Button, "First")->focused);
    EXPECT_FALSE(h.find(Role::Button, "Second")->focused);
    // The ring: 1.5 wide in accent, inside the control's rectangle.
    const auto ring = h.bounds_of(accent);
    ASSERT_TRUE(ring.has_value());
    EXPECT_GE(ring->Min.x, first_rect.Min.x);
    EXPECT_LE(ring->Max.x, first_rect.Max.x);
    EXPECT_NEAR(ring->Min.x, first_rect.Min.x, 1.6F);
    EXPECT_NEAR(ring->Max.y, first_rect.Max.y, 1.6F);
    EXPECT_EQ(first, 0);

    h.key(keys::ENTER);
    h.frames(2);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    h.key(keys::TAB);
    h.frames(3);
    EXPECT_TRUE(h.find(Role::Button, "Second")->focused);
    EXPECT_FALSE(h.find(Role::Button, "First")->focused);
    h.key(keys::SPACE);
    h.frames(2);
    EXPECT_EQ(second, 1);

    // Shift+Tab goes back; Tab from the last control wraps to the first.
    h.key(keys::TAB, quorvel_app::platform::events::SHIFT);
    h.frames(3);
    EXPECT_TRUE(h.find(Role::Button, "First")->focused);
    h.key(keys::TAB);
    h.frames(3);
    h.key(keys::TAB);
    h.frames(3);
    EXPECT_TRUE(h.find(Role::Button, "First")->focused);
    h.key(keys::TAB);
    h.frames(3);
    EXPECT_TRUE(h.find(Role::Button, "Second")->focused);

    // A pointer press elsewhere drops the focus and the ring.
    h.move(600, 400);
    h.press();
    h.release();
    h.frames(3);
    EXPECT_FALSE(h.find(Role::Button, "Second")->focused);
    EXPECT_FALSE(h.has_colour(accent));
    h.key(keys::ENTER);
    h.frames(2);
    EXPECT_EQ(first + second, 2);
}

TEST(UiKit, PressAndReleaseQueuedInOneFrameStillClick) {
    Headless h;
    int clicks = 0;
    h.frame([&] {
        if (test_button("Go")) ++clicks;
    });
    const access::Node* node = h.find(Role::Button, "Go");
    ASSERT_NE(node, nullptr);
    const ImVec2 c = Headless::centre(*node);
    h.move(c.x, c.y);
    h.press();
    h.release();
    EXPECT_EQ(clicks, 0);
    h.frame();
    EXPECT_TRUE(h.queue().pending());  // the release waits for the next frame
    h.frame();
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(h.queue().pending());

    ASSERT_TRUE(h.click(Role::Button, "Go"));
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(h.click(Role::Button, "Missing"));
}

}  // namespace
