// The sheets in a real window: the find palette opened with Ctrl+K and a tool chosen by
// typing its name, the shortcuts sheet opened with ? and closed with Escape, and the
// problem report opened from the title bar's Alpha pill and copied to the clipboard.
// Each sheet is compared with its stored picture.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Drives the program through script files and judges it by what it leaves behind: JSON state files
// and screenshots. A test builds one script that presses keys or clicks and writes state and
// pictures at chosen moments, and run_script plays it to the end. The checks start only then, so
// they read a series of snapshots and not a live window. Script and checks are tied by file name
// alone, so a state file or picture renamed in one has to be renamed in the other.
const char* const SHOT = QUORVEL_GUI_SHOT;

// json::parse throws on text that is not JSON, an empty string included, and GoogleTest reports
// the exception as a failed test.
json read_json(const fs::path& path) { return json::parse(window_test::read_text(path)); }

// Runs the driver over `script` with a fresh, empty profile folder.
void run_script(const window_test::Folder& folder, const std::string& script) {
    // The profile variable is set for the whole test process, and the 1 overwrites an earlier
    // value, so a later test gets its own folder and not the one the test before it used.
    const fs::path profiles = folder / "profiles";
    fs::create_directories(profiles);
    ::setenv("QUORVEL_PROFILE_DIR", profiles.c_str(), 1);
    window_test::write_text(folder / "script.txt", script);
    const auto ran =
        window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
}

fs::path pictures() { return window_test::written_pictures(); }

TEST(SheetsWindow, CtrlKFindsATool) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    run_script(folder,
               "settle\n"
               "key Ctrl+K\n"
               "settle\n"
               "state " + d + "opened.json\n"
               "type s\n"
               "settle\n"
               "shot " + (pictures() / "palette.png").string() + "\n"
               "key Escape\n"
               "settle\n"
               "state " + d + "closed.json\n"
               "key Ctrl+K\n"
               "type measure\n"
               "key Enter\n"
               "settle\n"
               "state " + d + "chosen.json\n");

    // Written before a letter is typed, so it shows the palette as Ctrl+K alone leaves it.
    EXPECT_EQ(read_json(folder / "opened.json")["sheets"], json({"find"}));
    const json closed = read_json(folder / "closed.json");
    EXPECT_EQ(closed["sheets"], json::array());
    // Typing s chose nothing by itself: with the palette closed by Escape, the tool is still
    // Select.
    EXPECT_EQ(closed["tool"], "Select");
    const json chosen = read_json(folder / "chosen.json");
    EXPECT_EQ(chosen["sheets"], json::array());
    EXPECT_EQ(chosen["tool"], "Measure");
    EXPECT_TRUE(chosen["inspector_open"].get<bool>());
    EXPECT_TRUE(chosen["stage_shown"].get<bool>());
    window_test::expect_matches_stored(pictures() / "palette.png", "palette");
}

TEST(SheetsWindow, QuestionMarkOpensTheShortcutsAndEscapeClosesThem) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    run_script(folder,
               "settle\n"
               "key Shift+Slash\n"
               "settle\n"
               "state " + d + "open.json\n"
               "shot " + (pictures() / "shortcuts.png").string() + "\n"
               "key Escape\n"
               "settle\n"
               "state " + d + "closed.json\n");
    EXPECT_EQ(read_json(folder / "open.json")["sheets"], json({"shortcuts"}));
    EXPECT_EQ(read_json(folder / "closed.json")["sheets"], json::array());
    window_test::expect_matches_stored(pictures() / "shortcuts.png", "shortcuts");
}

TEST(SheetsWindow, TheAlphaPillOpensTheReportWhichCopiesWithoutPrivateFacts) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    run_script(folder,
               "settle\n"
               "click Alpha\n"
               "settle\n"
               "shot " + (pictures() / "report.png").string() + "\n"
               "click Copy the report\n"
               "settle\n"
               "state " + d + "copied.json\n");
    const json copied = read_json(folder / "copied.json");
    // Copying leaves the sheet open, so the report is still listed after the click.
    EXPECT_EQ(copied["sheets"], json({"report"}));
    const std::string report = copied["clipboard"];
    EXPECT_TRUE(report.starts_with("## What happened, and what was expected")) << report;
    EXPECT_NE(report.find("- **Version:** 0.4.0"), std::string::npos) << report;
    EXPECT_NE(report.find("- **Where it ran:** Linux, x86_64"), std::string::npos) << report;
    EXPECT_NE(report.find("- **Printer:** none chosen"), std::string::npos) << report;
    const std::string closing = "Written by Quorvel 0.4.0. It carries no model, no file name and no printer address.";
    // A report shorter than the sentence ends the test here, because the start position below is
    // an unsigned subtraction. Trailing newlines are skipped first: in a report of 500 characters
    // ending in one newline, the last other character is at 498, so the 83 characters of the
    // sentence are taken from 499 - 83 = 416.
    ASSERT_GE(report.size(), closing.size());
    EXPECT_EQ(report.substr(report.find_last_not_of('\n') + 1 - closing.size(), closing.size()), closing) << report;
    window_test::expect_matches_stored(pictures() / "report.png", "report");
}

}  // namespace
