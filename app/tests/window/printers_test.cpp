// Network printers in a real window, against scripted WebSocket boards on 127.0.0.N
// addresses of the test's own: the pop-up of the printers in view with their rings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "board_peer.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The build has to define this macro. It goes first in the argument list of each run, so the tests
// see the window from outside, through its exit status, its error text and the files its script
// writes.
const char* const SHOT = QUORVEL_GUI_SHOT;

using window_test::BoardPeer;
using window_test::printing;

// The boards answer on loopback, the preferences tell the window where they are, and a script
// drives it. The expectations are read afterwards from A.json, written before the click, and
// B.json, written after it.
TEST(PrintersWindow, ThePopUpListsThePrintersInViewWithTheirRings) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    // The helper's print has 400 layers, so layer 200 is the 0.5 progress expected below. The last
    // argument marks the print as paused, which is what sets the second board apart.
    auto half = BoardPeer::start("Bench", "MB-A", printing("part.ctb", 200, false));
    auto paused = BoardPeer::start("Attic", "MB-B", printing("bracket.ctb", 120, true));
    // This board's status is a raw JSON fragment with no print in it, so the list also has to show
    // a printer without a job.
    auto ready = BoardPeer::start("Shed", "MB-C", R"("CurrentStatus": [0])");
    // A board that did not start would be dereferenced just below, so the test has to end here.
    ASSERT_TRUE(half && paused && ready);

    const fs::path config = folder / "config";
    const fs::path profiles = config / "profiles";
    fs::create_directories(profiles);
    // The preferences lie beside the profiles folder, not in it. The window is given just the
    // profiles folder, through the environment, so the two must keep this layout, and the file
    // must be there before the run starts.
    window_test::write_text(config / "preferences.json",
                            json{{"boards", {half->saved("Bench"), paused->saved("Attic"), ready->saved("Shed")}},
                                 {"addresses", {half->address, paused->address, ready->address}}}
                                .dump());
    ::setenv("QUORVEL_PROFILE_DIR", profiles.c_str(), 1);

    const fs::path shot = window_test::written_pictures() / "printers-ring.png";
    // A reading's key is "sdcp:" and the id its board was started with. All three readings are
    // awaited before the picture and A.json, since a board that had not answered yet would change
    // both. The click comes last so that A.json shows the list untouched.
    window_test::write_text(folder / "script.txt",
                            "scan\n"
                            "settle\n"
                            "wait-for Shed\n"
                            "wait-reading sdcp:MB-A 60\n"
                            "wait-reading sdcp:MB-B 60\n"
                            "wait-reading sdcp:MB-C 60\n"
                            "settle\n"
                            "shot " + shot.string() + "\n"
                            "state " + d + "A.json\n"
                            "click Attic\n"
                            "state " + d + "B.json\n");
    const auto ran = window_test::run({SHOT, "--network", "loopback", "--page", "printers", "--size", "1280x800",
                                       "--script", (folder / "script.txt").string()},
                                      folder.path());
    // The JSON files read next are written by the script, so a run that broke off must end the
    // test here, with its own error text.
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json a = window_test::read_json(folder / "A.json");
    for (const char* label : {"Bench", "Attic", "Shed"}) {
        EXPECT_NE(window_test::widget(a, "button", label), nullptr) << label;
    }
    // 200 / 400 is exactly 0.5 in binary floating point, so plain equality is enough.
    EXPECT_EQ(a["network"]["readings"]["sdcp:MB-A"]["progress"], 0.5);
    EXPECT_EQ(a["network"]["readings"]["sdcp:MB-B"]["stage"], "paused");
    window_test::expect_matches_stored(shot, "printers-ring");

    // A row clicked opens that printer's sheet.
    const json b = window_test::read_json(folder / "B.json");
    // "Attic" is the board started with the id MB-B.
    EXPECT_EQ(b["network"]["sheet"], "sdcp:MB-B");
}

// One past task of the board's history, ended `ago_s` seconds before now.
std::string task(const std::string& id, const std::string& name, unsigned status, unsigned layer, std::uint64_t ago_s) {
    // Whole seconds since the epoch, read at each call, so a task keeps its age whenever the test
    // runs. Each task lasts an hour: with `ago_s` 7200 it ended two hours ago and began three
    // hours ago. The arithmetic is unsigned, so `ago_s` + 3600 must stay below the current time.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // The id and name are pasted in unescaped, so they must hold no quotes or backslashes. The
    // total is fixed at 400 layers: a `layer` of 400 is a full print, 120 is 30 % of one.
    return R"({"TaskId": ")" + id + R"(", "TaskName": ")" + name + R"(", "BeginTime": )" +
           std::to_string(now - ago_s - 3600) + R"(, "EndTime": )" + std::to_string(now - ago_s) +
           R"(, "TaskStatus": )" + std::to_string(status) + R"(, "AlreadyPrintLayer": )" + std::to_string(layer) +
           R"(, "SliceInformation": {"total_layer_numbers": 400}})";
}

TEST(PrintersWindow, ThePrinterSheetFollowsAPrintAndItsStopTakesTwoSteps) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    // The last two arguments are the board's history: first the list of ids, then the details. The
    // ids h1 to h3 have to agree between them.
    auto board = BoardPeer::start(
        "Bench", "MB-A", printing("part.ctb", 200, false), R"({"Ack": 0, "HistoryData": ["h1", "h2", "h3"]})",
        R"({"Ack": 0, "HistoryDetailList": [)" + task("h1", "jobs/part.ctb", 3, 120, 7200) + ", " +
            task("h2", "figure.ctb", 2, 33, 86400) + ", " + task("h3", "bracket.ctb", 1, 400, 3 * 86400) + "]}");
    ASSERT_TRUE(board);

    const fs::path config = folder / "config";
    const fs::path profiles = config / "profiles";
    fs::create_directories(profiles);
    window_test::write_text(config / "preferences.json",
                            json{{"boards", {board->saved("Bench")}}, {"addresses", {board->address}}}.dump());
    ::setenv("QUORVEL_PROFILE_DIR", profiles.c_str(), 1);

    const fs::path shot = window_test::written_pictures() / "printer-sheet.png";
    // "figure.ctb" occurs only in the history, so waiting for it shows that the history has
    // arrived; "part.ctb" is also the running job and would prove nothing. The frame after "Keep
    // printing" lets the window redraw before C.json is written.
    window_test::write_text(folder / "script.txt",
                            "scan\n"
                            "settle\n"
                            "sheet sdcp:MB-A\n"
                            "wait-for Pause\n"
                            "wait-for figure.ctb\n"
                            "settle\n"
                            "shot " + shot.string() + "\n"
                            "state " + d + "A.json\n"
                            "click Pause\n"
                            "settle\n"
                            "click Stop\n"
                            "wait-for \"Keep printing\"\n"
                            "state " + d + "B.json\n"
                            "click \"Keep printing\"\n"
                            "frames 1\n"
                            "state " + d + "C.json\n"
                            "click Stop\n"
                            "wait-for \"Stop the print\"\n"
                            "click \"Stop the print\"\n"
                            "settle\n"
                            "state " + d + "D.json\n");
    const auto ran = window_test::run(
        {SHOT, "--network", "loopback", "--size", "1280x800", "--script", (folder / "script.txt").string()},
        folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json a = window_test::read_json(folder / "A.json");
    const json& sheet = a["printer_sheet"];
    // The fields below are read from a const value, which needs an object; the network state is
    // printed to show why no sheet opened.
    ASSERT_TRUE(sheet.is_object()) << a["network"];
    EXPECT_EQ(sheet["key"], "sdcp:MB-A");
    EXPECT_EQ(sheet["title"], "Bench");
    EXPECT_EQ(sheet["subtitle"], "Saturn 3 \u00B7 " + board->address + " \u00B7 firmware V1.2");
    EXPECT_EQ(sheet["headline"], "Exposing");
    EXPECT_EQ(sheet["job"], "part.ctb");
    EXPECT_EQ(sheet["detail"], "Layer 200 of 400 \u00B7 1 h 1 min left");
    EXPECT_EQ(sheet["temperatures"], "Light source 32 \u00B0C \u00B7 Hood 24 \u00B0C");
    EXPECT_EQ(sheet["film"], "Release film 90\u202F000 of 100\u202F000 lifts");
    EXPECT_EQ(sheet["failure"], nullptr);
    EXPECT_EQ(a["network"]["sheet"], "sdcp:MB-A");
    // A text may be drawn as a label or as a button; finding either is enough.
    for (const char* label : {"Pause", "Stop", "part.ctb", "figure.ctb", "bracket.ctb"}) {
        EXPECT_NE(window_test::widget(a, "label", label) != nullptr || window_test::widget(a, "button", label) != nullptr,
                  false)
            << label;
    }
    window_test::expect_matches_stored(shot, "printer-sheet");

    // "Stop" only arms; "Keep printing" disarms; the second "Stop the print" stops.
    const json b = window_test::read_json(folder / "B.json");
    EXPECT_NE(window_test::widget(b, "button", "Stop the print"), nullptr);
    EXPECT_NE(window_test::widget(b, "button", "Keep printing"), nullptr);
    const json c = window_test::read_json(folder / "C.json");
    EXPECT_EQ(window_test::widget(c, "button", "Stop the print"), nullptr);
    EXPECT_NE(window_test::widget(c, "button", "Stop"), nullptr);

    // The board heard one pause and one stop, and never a resume.
    std::size_t pauses = 0;
    std::size_t stops = 0;
    // The commands cover the whole run. "Stop" was clicked twice but confirmed once, so had arming
    // alone sent anything, the stop count would be 2.
    for (const std::uint64_t cmd : board->board.commands()) {
        pauses += cmd == 129 ? 1 : 0;
        stops += cmd == 130 ? 1 : 0;
        EXPECT_NE(cmd, 131U);
    }
    EXPECT_EQ(pauses, 1U);
    EXPECT_EQ(stops, 1U);
}

}  // namespace
