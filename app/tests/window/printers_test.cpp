// Network printers in a real window, against scripted WebSocket boards on 127.0.0.N
// addresses of the test's own: the pop-up of the printers in view with their rings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

const char* const SHOT = QUORVEL_GUI_SHOT;

using window_test::BoardPeer;
using window_test::printing;

TEST(PrintersWindow, ThePopUpListsThePrintersInViewWithTheirRings) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    auto half = BoardPeer::start("Bench", "MB-A", printing("part.ctb", 200, false));
    auto paused = BoardPeer::start("Attic", "MB-B", printing("bracket.ctb", 120, true));
    auto ready = BoardPeer::start("Shed", "MB-C", R"("CurrentStatus": [0])");
    ASSERT_TRUE(half && paused && ready);

    const fs::path config = folder / "config";
    const fs::path profiles = config / "profiles";
    fs::create_directories(profiles);
    window_test::write_text(config / "preferences.json",
                            json{{"boards", {half->saved("Bench"), paused->saved("Attic"), ready->saved("Shed")}},
                                 {"addresses", {half->address, paused->address, ready->address}}}
                                .dump());
    ::setenv("QUORVEL_PROFILE_DIR", profiles.c_str(), 1);

    const fs::path shot = window_test::written_pictures() / "printers-ring.png";
    window_test::write_text(folder / "script.txt",
                            "scan\n"
                            "settle\n"
                            "wait-for Shed\n"
                            "wait 4\n"
                            "shot " + shot.string() + "\n"
                            "state " + d + "A.json\n"
                            "click Attic\n"
                            "state " + d + "B.json\n");
    const auto ran = window_test::run({SHOT, "--network", "loopback", "--page", "printers", "--size", "1280x800",
                                       "--script", (folder / "script.txt").string()},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json a = window_test::read_json(folder / "A.json");
    for (const char* label : {"Bench", "Attic", "Shed"}) {
        EXPECT_NE(window_test::widget(a, "button", label), nullptr) << label;
    }
    EXPECT_EQ(a["network"]["readings"]["sdcp:MB-A"]["progress"], 0.5);
    EXPECT_EQ(a["network"]["readings"]["sdcp:MB-B"]["stage"], "paused");
    window_test::expect_matches_stored(shot, "printers-ring");

    // A row clicked opens that printer's sheet.
    const json b = window_test::read_json(folder / "B.json");
    EXPECT_EQ(b["network"]["sheet"], "sdcp:MB-B");
}

}  // namespace
