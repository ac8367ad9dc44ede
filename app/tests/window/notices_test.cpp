// The notice cards over the stage in a real window: a slicing job held at layer 42 of
// 100 with its bar and Cancel, the card of a model with an open edge, and a failed
// import's message with "Put away"; then the broken card kept as it is, and the
// slicing card gone once the job is let go.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "model_files.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
using quorvel_app::testing::box_stl;
using quorvel_app::testing::open_box_stl;
namespace fs = std::filesystem;

const char* const SHOT = QUORVEL_GUI_SHOT;

TEST(NoticesWindow, ASlicingJobABrokenModelAndAFailureStackOverTheStage) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    fs::create_directories(folder / "out");
    window_test::write_text(folder / "cube.stl", box_stl({0, 0, 0}, {10, 10, 5}));
    window_test::write_text(folder / "open.stl", open_box_stl({30, 0, 0}, {40, 10, 5}));
    window_test::write_text(folder / "empty.stl", "");
    const fs::path resin = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";
    const fs::path picture = window_test::written_pictures() / "notices.png";
    window_test::write_text(folder / "script.txt",
                            "printer elegoo-saturn-4\n"
                            "resin \"" + resin.string() + "\"\n"
                            "layer-height 0.05\n"
                            "settle\n"
                            "drop " + d + "open.stl\n"
                            "settle\n"
                            "state " + d + "broken.json\n"
                            "hold-slice 42\n"
                            "slice " + d + "out/plate.goo\n"
                            "wait-for \"Rasterising layer 42 of 100\" 60\n"
                            "drop " + d + "empty.stl\n"
                            // The failed import's message, with its square.
                            "wait-for \"Put away\" 60\n"
                            "move 1200 100\n"
                            "frames 3\n"
                            "state " + d + "stack.json\n"
                            "shot " + picture.string() + "\n"
                            "click Keep as it is\n"
                            "frames 2\n"
                            "release-slice\n"
                            "settle\n"
                            "state " + d + "after.json\n");
    const auto ran = window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(),
                                       "--open", d + "cube.stl"},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json broken = window_test::read_json(folder / "broken.json");
    ASSERT_EQ(broken["models"].size(), 2U) << broken["models"];
    // The broken card first (the message of the opening may follow while fresh).
    ASSERT_FALSE(broken["notices"].empty());
    EXPECT_EQ(broken["notices"][0], json({{"kind", "broken"}, {"text", "open.stl is broken"}})) << broken["notices"];

    // The job card first, then the broken card, then the failure; no message of a job.
    const json stack = window_test::read_json(folder / "stack.json");
    const json& cards = stack["notices"];
    ASSERT_EQ(cards.size(), 3U) << cards;
    EXPECT_EQ(cards[0], json({{"kind", "slicing"}, {"text", "Rasterising layer 42 of 100"}}));
    EXPECT_EQ(cards[1], json({{"kind", "broken"}, {"text", "open.stl is broken"}}));
    EXPECT_EQ(cards[2]["kind"], "message");
    EXPECT_NE(cards[2]["text"].get<std::string>().find("empty.stl"), std::string::npos) << cards[2];
    window_test::expect_matches_stored(picture, "notices");

    // Kept as it is, the model is listed no more; the job ran to its end.
    const json after = window_test::read_json(folder / "after.json");
    for (const json& card : after["notices"]) {
        EXPECT_NE(card["kind"], "broken") << after["notices"];
        EXPECT_NE(card["kind"], "slicing") << after["notices"];
    }
    EXPECT_TRUE(fs::exists(folder / "out/plate.goo"));
}

}  // namespace

namespace {

// Left to itself, the window draws the frame that takes a message away four seconds
// after it came, and no other. The message is read as soon as it shows: on a busy
// machine the model's own work after opening can outlast the message's four seconds.
TEST(NoticesWindow, AMessageGoesAfterFourSecondsInAnIdleWindow) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    window_test::write_text(folder / "cube.stl", box_stl({0, 0, 0}, {10, 10, 5}));
    window_test::write_text(folder / "script.txt",
                            "move 1200 100\n"
                            "wait-for \"Opened " + d + "cube.stl\"\n"
                            "state " + d + "fresh.json\n"
                            "settle\n"
                            "state " + d + "settled.json\n"
                            "idle 5\n"
                            "state " + d + "later.json\n");
    const auto ran = window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(),
                                       "--open", d + "cube.stl"},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    const json fresh = window_test::read_json(folder / "fresh.json");
    ASSERT_EQ(fresh["notices"].size(), 1U) << fresh["notices"];
    EXPECT_EQ(fresh["notices"][0]["kind"], "message");
    const json later = window_test::read_json(folder / "later.json");
    EXPECT_EQ(later["notices"], json::array());
    // With no card left the status line rests on "Ready".
    EXPECT_EQ(window_test::widget(fresh, "label", "Ready"), nullptr);
    EXPECT_NE(window_test::widget(later, "label", "Ready"), nullptr);
    const json settled = window_test::read_json(folder / "settled.json");
    EXPECT_LE(later["frames_drawn"].get<int>() - settled["frames_drawn"].get<int>(), 2);
}

}  // namespace
