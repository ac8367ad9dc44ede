// The window test driver's printer network lines in a real window, on the quiet links
// that touch no network.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "window_support.hpp"

namespace {

using nlohmann::json;
using testing::HasSubstr;

// Runs the driver with its network choice given on the command line and checks the outcome from
// outside. One run goes through a whole script with the network set to none and leaves two state
// files, one after the scan and one after the commands aimed at printers that do not exist. The
// other run has no script and must end on its arguments alone.
const char* const SHOT = QUORVEL_GUI_SHOT;

TEST(ShotNetworkWindow, AQuietScanFindsNothingAndAnErrandForNobodyIsHarmless) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    window_test::write_text(folder / "script.txt",
                            "scan\n"
                            "settle\n"
                            "state " + d + "scanned.json\n"
                            "errand sdcp:nobody pause\n"
                            "errand prusa:nobody history\n"
                            "accept-move sdcp:nobody\n"
                            "start-print\n"
                            "cancel-send\n"
                            "settle\n"
                            "wait 0.1\n"
                            "state " + d + "after.json\n");
    const auto ran = window_test::run(
        {SHOT, "--size", "1280x800", "--network", "none", "--script", (folder / "script.txt").string()},
        folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json scanned = window_test::read_json(folder / "scanned.json");
    const json& network = scanned["network"];
    EXPECT_EQ(network["scanned"], true);
    EXPECT_EQ(network["scanning"], false);
    // A refused scan still counts as finished: scanned is true, scanning is false, and the reason
    // stands here as text.
    EXPECT_EQ(network["scan_trouble"], "network call failed: this run does not search the network");
    EXPECT_EQ(network["boards"], json::array());
    EXPECT_EQ(network["probed"], json::array());
    EXPECT_EQ(network["sending"], nullptr);

    const json after = window_test::read_json(folder / "after.json");
    // The errands leave no entry behind, not even an empty one under the names they used. Nothing
    // was being sent, so start-print and cancel-send leave both fields null.
    EXPECT_EQ(after["network"]["extras"], json::object());
    EXPECT_EQ(after["network"]["sent"], nullptr);
    EXPECT_EQ(after["network"]["sending"], nullptr);
}

TEST(ShotNetworkWindow, AnUnknownNetworkModeIsRefused) {
    window_test::Folder folder;
    const auto ran = window_test::run({SHOT, "--network", "everywhere"}, folder.path());
    EXPECT_EQ(ran.status, 2);
    // The message has to repeat the rejected word as well as list the accepted ones.
    EXPECT_THAT(ran.err, HasSubstr("--network takes none, loopback or real, not everywhere"));
}

}  // namespace
