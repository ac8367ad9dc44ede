// The title bar's right group in headless frames of the window: what each control
// opens and its hover text, the update pill's two roads, compact mode at the 720-point
// edge, the Maximise button's name, and the order and spacing of the whole group.

#include "quorvel_app/panels/title_bar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_state.hpp"
#include "headless.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/updates/updates.hpp"

namespace {

using quorvel_app::frame::Command;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Node;
using quorvel_app::ui::access::Role;
namespace title_bar = quorvel_app::panels::title_bar;
namespace updates = quorvel_app::updates;
namespace settings = quorvel_app::settings;
namespace button = quorvel_app::ui::widgets::button;

updates::feed::Offer offer_of(std::uint64_t minor) {
    return updates::feed::Offer{.version = {.major = 0, .minor = minor, .patch = 0}, .notes = {}, .download = {}};
}

// The whole window drawn every frame over a fresh application state, `width` wide.
struct Bar {
    explicit Bar(float width) : h(Headless::Options{.width = width, .height = 800}) {}

    // Runs `n` frames and gathers their window commands.
    std::vector<Command> frames(int n = 1) {
        std::vector<Command> all;
        for (int i = 0; i < n; ++i) {
            const auto& f = h.frame([this] {
                quorvel_app::ui::Kit::current().frame().facts.maximised = maximised;
                app.window().show();
            });
            all.insert(all.end(), f.commands().begin(), f.commands().end());
        }
        return all;
    }
    [[nodiscard]] const Node* button(std::string_view label) const { return h.find(Role::Button, label); }
    // Whether resting the pointer on the button shows a tooltip of `text`: the tooltip
    // is open and as wide as that text laid out at the tooltip's wrap width.
    bool shows(std::string_view label, std::string_view text) {
        EXPECT_TRUE(h.hover(Role::Button, label)) << label;
        h.advance(0.5);
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        if (tip == nullptr || !tip->Active) return false;
        const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, 320).x;
        return std::abs(tip->ContentSize.x - width) <= 1.5F;
    }
    // The pointer to the button's centre, pressed in one frame, released in the next;
    // the commands of those frames and one more.
    std::vector<Command> click(std::string_view label) {
        const Node* node = button(label);
        EXPECT_NE(node, nullptr) << label;
        if (node == nullptr) return {};
        const ImVec2 c = Headless::centre(*node);
        h.move(c.x, c.y);
        frames();
        h.press();
        h.release();
        return frames(3);
    }

    Headless h;
    AppState app;
    bool maximised = false;
};

ImRect rect_of(const Node& n) { return ImRect(n.x, n.y, n.x + n.width, n.y + n.height); }

TEST(TitleBarFrames, EachControlShowsItsHoverTextAndOpensWhatItSays) {
    const std::filesystem::path program = "/opt/quorvel/quorvel-gui";
    struct Case {
        std::string label;
        std::string hover;
        std::function<void(AppState&)> set_up;
        std::function<bool(const AppState&)> done;
    };
    const std::vector<Case> cases = {
        {"Find", "Find a tool, an action or a model", [](AppState&) {},
         [](const AppState& a) { return a.view.find_open; }},
        {"Settings", "Settings  Ctrl+,", [](AppState&) {},
         [](const AppState& a) {
             // The page is left as it was.
             return a.machine.settings.settings_open &&
                    a.machine.settings.settings_page == settings::SettingsPage::Supports;
         }},
        {"This sheet", "This sheet  ?", [](AppState&) {}, [](const AppState& a) { return a.view.shortcuts_open; }},
        {"Alpha", "Quorvel is in alpha: say what went wrong", [](AppState&) {},
         [](const AppState& a) { return a.machine.report.open; }},
        {"Quorvel 0.5.0", "A new release is out: see what changed",
         [](AppState& a) {
             a.machine.updates.stage = updates::Stage::Found{offer_of(5)};
             a.machine.settings.selected_preset = "one";
         },
         [](const AppState& a) {
             const settings::Settings& s = a.machine.settings;
             return s.settings_open && s.settings_page == settings::SettingsPage::Updates && !s.selected_preset;
         }},
        {"Restart to update", "Close the window and start the new build",
         [&](AppState& a) {
             a.machine.updates.stage = updates::Stage::Installed{offer_of(5)};
             a.machine.updates.exe = program;
         },
         [&](const AppState& a) {
             return a.machine.updates.restart_requested && a.machine.updates.relaunch == program;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bar bar(1280);
        c.set_up(bar.app);
        bar.frames(2);
        EXPECT_TRUE(bar.shows(c.label, c.hover));
        EXPECT_FALSE(c.done(bar.app));
        const std::vector<Command> commands = bar.click(c.label);
        EXPECT_TRUE(c.done(bar.app));
        EXPECT_TRUE(commands.empty());
        // Nothing else opened.
        const AppState& a = bar.app;
        const int opened = int{a.view.find_open} + int{a.view.shortcuts_open} + int{a.machine.report.open} +
                           int{a.machine.settings.settings_open};
        EXPECT_LE(opened, 1);
    }
}

TEST(TitleBarFrames, AClickOnTheSettingsSquareWhileTheWindowIsOpenLeavesItClosed) {
    Bar bar(1280);
    bar.frames(2);
    bar.click("Settings");
    ASSERT_TRUE(bar.app.machine.settings.settings_open);
    // The open window's backdrop lies over the bar: the click closes the window once
    // and does not open it again.
    bar.click("Settings");
    EXPECT_FALSE(bar.app.machine.settings.settings_open);
    bar.frames(2);
    EXPECT_FALSE(bar.app.machine.settings.settings_open);
}

TEST(TitleBarFrames, TheUpdatePillHidesForTheSkippedReleaseAndReturnsForANewerOne) {
    Bar bar(1280);
    bar.app.machine.updates.stage = updates::Stage::Found{offer_of(5)};
    bar.app.machine.updates.prefs.skipped = "0.5.0";
    bar.frames(2);
    EXPECT_EQ(bar.button("Quorvel 0.5.0"), nullptr);
    const Node* sheet = bar.button("This sheet");
    const Node* alpha = bar.button("Alpha");
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(alpha, nullptr);
    // Without the pill its space goes too.
    EXPECT_FLOAT_EQ(alpha->x + alpha->width + 6, sheet->x);

    bar.app.machine.updates.stage = updates::Stage::Found{offer_of(6)};
    bar.frames();
    EXPECT_NE(bar.button("Quorvel 0.6.0"), nullptr);
}

TEST(TitleBarFrames, UnderSevenHundredTwentyPointsTheFindBoxAndPillsShrinkToTheirGlyphs) {
    // The bar's area is the window less 8 points at either side.
    for (const float width : {735.9F, 736.0F}) {
        const bool compact = width < 736;
        SCOPED_TRACE(width);
        Bar bar(width);
        bar.app.machine.updates.stage = updates::Stage::Found{offer_of(5)};
        bar.frames(2);
        const Node* find = bar.button("Find");
        const Node* update = bar.button("Quorvel 0.5.0");
        const Node* alpha = bar.button("Alpha");
        ASSERT_NE(find, nullptr);
        ASSERT_NE(update, nullptr);
        ASSERT_NE(alpha, nullptr);
        EXPECT_FLOAT_EQ(find->height, 32);
        EXPECT_EQ(find->width == 32, compact);
        EXPECT_EQ(update->width == 34, compact);
        EXPECT_EQ(alpha->width == 34, compact);
        if (!compact) {
            EXPECT_GT(find->width, 32 + 54);
            EXPECT_GT(update->width, 34);
            EXPECT_GT(alpha->width, 34);
        }
        // The magnifier always; "Find" and the chord only in the full box.
        const ImRect box = rect_of(*find);
        EXPECT_TRUE(bar.h.drew_glyph(button::proportional(title_bar::FIND_GLYPH_SIZE), 0xE30C, &box));
        EXPECT_EQ(bar.h.drew_glyph(button::proportional(title_bar::FIND_LABEL_SIZE), 'F', &box), !compact);
        EXPECT_EQ(bar.h.drew_glyph(button::proportional(title_bar::FIND_CHORD_SIZE), 'K', &box), !compact);
    }
}

TEST(TitleBarFrames, TheFindBoxIsFilledUnderThePointer) {
    Bar bar(1280);
    bar.frames(2);
    const Node* find = bar.button("Find");
    ASSERT_NE(find, nullptr);
    const ImRect box = rect_of(*find);
    const ImU32 fill = IM_COL32(39, 45, 52, 255);
    const ImU32 outline = IM_COL32(37, 42, 49, 255);
    EXPECT_TRUE(bar.h.has_colour(outline, &box));
    EXPECT_FALSE(bar.h.has_colour(fill, &box));
    ASSERT_TRUE(bar.h.hover(Role::Button, "Find"));
    bar.frames();
    EXPECT_TRUE(bar.h.has_colour(fill, &box));
    EXPECT_TRUE(bar.h.has_colour(outline, &box));
}

TEST(TitleBarFrames, TheMaximiseButtonReadsRestoreOnlyWhileMaximised) {
    for (const bool maximised : {false, true}) {
        SCOPED_TRACE(maximised);
        Bar bar(1280);
        bar.maximised = maximised;
        bar.frames(2);
        const char* shown = maximised ? "Restore" : "Maximise";
        EXPECT_NE(bar.button(shown), nullptr);
        EXPECT_EQ(bar.button(maximised ? "Maximise" : "Restore"), nullptr);
        EXPECT_TRUE(bar.shows(shown, shown));
        EXPECT_EQ(bar.click(shown), std::vector<Command>{Command::ToggleMaximise});
    }
}

TEST(TitleBarFrames, TheRightGroupRunsInOrderFromTheEdgeWithoutOverlaps) {
    for (const float width : {1280.0F, 700.0F}) {
        SCOPED_TRACE(width);
        Bar bar(width);
        bar.app.machine.updates.stage = updates::Stage::Found{offer_of(5)};
        bar.frames(2);
        // From the window's right edge inwards, with the gap before each next one.
        const std::vector<std::pair<std::string_view, float>> order = {
            {"Close", 8},  {"Maximise", 6},      {"Minimise", 6},       {"Find", 6},
            {"Settings", 6}, {"This sheet", 6}, {"Quorvel 0.5.0", 6}, {"Alpha", 12},
        };
        float right = width;
        for (const auto& [label, gap] : order) {
            SCOPED_TRACE(label);
            const Node* node = bar.button(label);
            ASSERT_NE(node, nullptr);
            EXPECT_FLOAT_EQ(node->x + node->width + gap, right);
            // Centred on the 44-point bar.
            EXPECT_FLOAT_EQ(node->y + node->height / 2, 22);
            right = node->x;
        }
        EXPECT_GT(right, 8);
    }
}

}  // namespace
