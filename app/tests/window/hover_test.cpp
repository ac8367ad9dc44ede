// Hover texts in a real window: a pointer that comes to rest on a control and then
// stays still gets the control's text once the delay has passed, with the frame loop
// left to itself (no input, no settle frames drawn by the test driver).

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "quorvel_app/panels/title_bar.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;

const char* const SHOT = QUORVEL_GUI_SHOT;

window_test::Ran shot(const window_test::Folder& folder, const std::string& script) {
    window_test::write_text(folder / "script.txt", script);
    return window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string()},
                            folder.path());
}

// Whether the point lies in the widget's rectangle.
bool under(const json& widget, double x, double y) {
    const json& r = widget["rect"];
    return r[0].get<double>() <= x && x <= r[0].get<double>() + r[2].get<double>() && r[1].get<double>() <= y &&
           y <= r[1].get<double>() + r[3].get<double>();
}

TEST(HoverWindow, APointerAtRestGetsItsTextWhenTheDelayEndsWithoutMovingAgain) {
    window_test::Folder folder;
    const window_test::ScopedEnv profile_dir("QUORVEL_PROFILE_DIR", (folder / "profiles").string());
    const window_test::ScopedEnv config_home("XDG_CONFIG_HOME", (folder / "config").string());
    const std::string d = folder.path().string() + "/";
    // One frame after the pointer comes to rest, then nothing but the frames the loop
    // asks for itself.
    const auto ran = shot(folder,
                          "settle\n"
                          "state " + d + "before.json\n"
                          "move 1110 21\n"
                          "frames 1\n"
                          "state " + d + "moved.json\n"
                          "idle 1.5\n"
                          "state " + d + "rested.json\n");
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json before = window_test::read_json(folder / "before.json");
    const json* find = nullptr;
    for (const json& w : before["widgets"]) {
        if (w["role"] == "button" && under(w, 1110, 21)) find = &w;
    }
    ASSERT_NE(find, nullptr) << "the pointer rests on the title bar's find box";

    const json moved = window_test::read_json(folder / "moved.json");
    EXPECT_EQ(moved["tooltip"], "") << "not before the delay";
    const json rested = window_test::read_json(folder / "rested.json");
    EXPECT_EQ(rested["tooltip"], std::string(quorvel_app::panels::title_bar::FIND_HOVER));
    // The frames of a delay and a tooltip, not a loop that keeps drawing.
    EXPECT_LT(rested["frames_drawn"].get<int>() - moved["frames_drawn"].get<int>(), 20) << rested["frames_drawn"];
}

}  // namespace
