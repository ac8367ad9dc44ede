// The window test driver quorvel-gui-shot in a real window: its script commands, its
// refusals, and the kit page's picture compared with the stored one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "window_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;

// Exercises the driver's command language on the kit page, through a helper that writes the
// script, runs the driver at 900 by 560 and hands back its exit status and error text. One test
// takes a state file after each group of actions and compares neighbouring snapshots, so a change
// can be pinned to the lines between them. Another gives the driver input it must refuse, and the
// last compares a picture. The checks on files come after the exit status, since a stopped script
// leaves later files unwritten.
const char* const SHOT = QUORVEL_GUI_SHOT;

using window_test::read_json;

using window_test::widget;

// The name must match a whole entry of the widget's states, not part of one.
bool has_state(const json& w, std::string_view name) {
    for (const json& s : w["states"]) {
        if (s == name) return true;
    }
    return false;
}

// The extra arguments go after the fixed ones, so an option can be given a second time. With
// --size 0x0 in extra, the driver receives --size 900x560 first and --size 0x0 later, and a test
// can expect it to object to the second.
window_test::Ran shot(const window_test::Folder& folder, const std::string& script,
                      std::vector<std::string> extra = {}) {
    window_test::write_text(folder / "script.txt", script);
    std::vector<std::string> argv{SHOT, "--size", "900x560", "--page", "kit", "--script",
                                  (folder / "script.txt").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return window_test::run(argv, folder.path());
}

TEST(ShotDriver, ClicksByLabelAnswersFileDialogsAndWritesItsFiles) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    // An answer line comes before the click that opens the dialog, because it is held for the next
    // file dialog; a lone dash stands for cancelling. A label or path with spaces works both bare
    // and in quotes, and the script uses both forms. click#2 takes the second widget with that
    // label, where a plain click would not tell the title from the switch.
    const auto ran = shot(folder,
                          "# the kit page's switches, dialog button and block\n"
                          "state " + d + "s0.json\n"
                          "click Drain holes\n"
                          "frames 1\n"
                          "state \"" + d + "s1.json\"\n"
                          "answer \"/tmp/a folder/model.stl\"\n"
                          "click Open a file\n"
                          "state " + d + "s2.json\n"
                          "answer -\n"
                          "click \"Open a file\"\n"
                          "click#2 Hollowing\n"
                          "frames 1\n"
                          "key Tab\n"
                          "settle\n"
                          "state " + d + "s3.json\n",
                          {"--png", d + "end.png", "--state", d + "end.json"});
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json s0 = read_json(folder / "s0.json");
    const json s1 = read_json(folder / "s1.json");
    const json s2 = read_json(folder / "s2.json");
    const json s3 = read_json(folder / "s3.json");
    const json* drain0 = widget(s0, "check box", "Drain holes");
    const json* drain1 = widget(s1, "check box", "Drain holes");
    ASSERT_NE(drain0, nullptr);
    ASSERT_NE(drain1, nullptr);
    EXPECT_FALSE(has_state(*drain0, "selected"));
    EXPECT_TRUE(has_state(*drain1, "selected"));
    EXPECT_TRUE(has_state(*drain1, "enabled"));
    // The rectangle is in window points, inside the 900 × 560 window.
    const json& rect = (*drain1)["rect"];
    // The four numbers are left, top, width and height, which is why the sums below give the right
    // and bottom edges. A box at 40, 100 that is 200 wide and 20 high ends at 240 and 120.
    ASSERT_EQ(rect.size(), 4U);
    EXPECT_GT(rect[2].get<double>(), 0);
    EXPECT_LE(rect[0].get<double>() + rect[2].get<double>(), 900);
    EXPECT_LE(rect[1].get<double>() + rect[3].get<double>(), 560);
    EXPECT_EQ(s0["status"], "");
    EXPECT_EQ(s0["closed"], false);

    EXPECT_EQ(s2["status"], "Opened /tmp/a folder/model.stl");
    EXPECT_EQ(s2["statuses"], json::array({"Opened /tmp/a folder/model.stl"}));
    EXPECT_EQ(s3["status"], "Open cancelled");
    // Since the previous state file: the text still shown, then the new one.
    EXPECT_EQ(s3["statuses"], json::array({"Opened /tmp/a folder/model.stl", "Open cancelled"}));

    // "Hollowing" is the block's title (a collapsible header) and then its switch.
    const json* header = widget(s3, "collapsible header", "Hollowing");
    // The second match took the click: the switch is now off while the block above it stays open.
    const json* hollow = widget(s3, "check box", "Hollowing");
    ASSERT_NE(header, nullptr);
    ASSERT_NE(hollow, nullptr);
    EXPECT_TRUE(has_state(*header, "selected"));  // still open
    EXPECT_FALSE(has_state(*hollow, "selected"));
    // Counted over the whole page, so a Tab that leaves the old widget focused too, or focuses
    // none, fails.
    int focused = 0;
    for (const json& w : s3["widgets"]) focused += has_state(w, "focused") ? 1 : 0;
    EXPECT_EQ(focused, 1);

    const json end = read_json(folder / "end.json");
    EXPECT_EQ(end["status"], "Open cancelled");
    // No script line runs between s3.json and this closing state, so the list of new statuses is
    // empty although the last text is still shown.
    EXPECT_EQ(end["statuses"], json::array());
    const auto picture = window_test::read_png(folder / "end.png");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 900U);
    EXPECT_EQ(picture->height, 560U);
}

TEST(ShotDriver, StopsWithStatus2OnWhatCannotRun) {
    // One refusal: the script, further driver arguments, and a piece of text the error output must
    // contain.
    struct Case {
        std::string script;
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases{
        {"frames 1\nclick No Such Button\nstate {dir}/never.json\n", {}, "No Such Button"},
        {"frames 1\nwiggle 3 4\n", {}, "line 2"},
        {"frames 1\n", {"--size", "0x0"}, "--size"},
    };
    for (const Case& c : cases) {
        window_test::Folder folder;
        std::string script = c.script;
        if (const auto at = script.find("{dir}"); at != std::string::npos) {
            // 5 is the length of {dir}. The folder is made anew for each case, so its path can
            // only be filled in here: {dir}/never.json becomes a file inside that folder.
            script.replace(at, 5, folder.path().string());
        }
        const auto ran = shot(folder, script, c.arguments);
        EXPECT_EQ(ran.status, 2) << c.script;
        EXPECT_THAT(ran.err, HasSubstr(c.message)) << c.script;
        // In the first case the state line follows the failed click, so a missing file shows that
        // the script stopped there and did not carry on.
        EXPECT_FALSE(fs::exists(folder / "never.json"));
    }
}

// The kit page with the keyboard focus on its second control (a click in the first
// column makes that column the window Tab moves in) and the pointer resting on the
// printer square until its tooltip shows (the toolkit shows a new tooltip window from
// its second frame).
TEST(KitPage, MatchesTheStoredPicture) {
    window_test::Folder folder;
    // The picture goes to a fixed place in the build tree instead of the test's own folder.
    const fs::path written = fs::path(QUORVEL_BINARY_DIR) / "test-pictures/kit.png";
    fs::create_directories(written.parent_path());
    const auto ran = shot(folder,
                          "press 150 500\n"
                          "release\n"
                          "key Tab\n"
                          "key Tab\n"
                          "move 78 202\n"
                          "settle\n"
                          "frames 2\n"
                          "state " + (folder / "state.json").string() + "\n"
                          "shot " + written.string() + "\n");
    ASSERT_EQ(ran.status, 0) << ran.err;

    // The pointer rests on the printer square.
    const json state = read_json(folder / "state.json");
    const json* printer = widget(state, "button", "Printer");
    ASSERT_NE(printer, nullptr);
    const json& r = (*printer)["rect"];
    // Ties the fixed pointer position in the script to the layout: if the square moves away from
    // 78, 202, this fails and says where it went, before the picture is compared.
    EXPECT_TRUE(r[0].get<double>() <= 78 && 78 <= r[0].get<double>() + r[2].get<double>() &&
                r[1].get<double>() <= 202 && 202 <= r[1].get<double>() + r[3].get<double>()) << r;
    const json* export_button = widget(state, "button", "Export");
    ASSERT_NE(export_button, nullptr);
    EXPECT_TRUE(has_state(*export_button, "focused"));

    // The size repeats the --size that the helper passes, so the two change together.
    window_test::expect_matches_stored(written, "kit", 900, 560);
}

}  // namespace
