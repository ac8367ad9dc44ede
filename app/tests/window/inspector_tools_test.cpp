// The inspector's Hollow, Drain, Check, Print settings and Export tools in a real
// window: the cards a user reads after hollowing, checking the drainage, measuring the
// stack and setting layers and bands, and a user's road from a hollowed cube to a
// sliced file that reads back.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model_files.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using quorvel_app::testing::box_stl;
using quorvel_app::testing::two_boxes_stl;

const char* const SHOT = QUORVEL_GUI_SHOT;
const char* const CLI = QUORVEL_CLI;

const fs::path& resin() {
    static const fs::path path = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";
    return path;
}

// The script's first lines: the Mars 2 with the sample resin, the opened models
// arranged on its plate (they were centred on the plate of the moment, which the
// printer may have changed meanwhile) and framed.
std::string mars_with_resin() {
    return "printer elegoo-mars-2\n"
           "resin \"" + resin().string() + "\"\n"
           "settle\n"
           "arrange 5\n"
           "key F\n"
           "settle\n";
}

TEST(InspectorToolsWindow, TheDrainCardListsThePocketsOfThreeSealedHollowCubes) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    for (int i = 0; i < 3; ++i) {
        const float x = 20.0F * static_cast<float>(i);
        window_test::write_text(folder / ("cube" + std::to_string(i) + ".stl"),
                                box_stl({x, 0, 0}, {x + 12, 12, 12}));
    }
    const fs::path shot = window_test::written_pictures() / "inspector-drain.png";
    window_test::write_text(folder / "script.txt",
                            mars_with_resin() +
                            "key Ctrl+A\n"
                            "hollow\n"
                            "settle\n"
                            "key Escape\n"
                            "key 4\n"
                            "settle\n"
                            "click \"Check drainage\"\n"
                            "settle\n"
                            "move 1070 400\n"
                            "settle\n"
                            "state " + d + "checked.json\n"
                            "shot " + shot.string() + "\n");
    const auto ran = window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(),
                                       "--open", d + "cube0.stl", "--open", d + "cube1.stl", "--open",
                                       d + "cube2.stl"},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json checked = window_test::read_json(folder / "checked.json");
    EXPECT_EQ(checked["tool"], "Drain");
    EXPECT_EQ(checked["tool_state"]["check_done"], true);
    ASSERT_EQ(checked["models"].size(), 3U);
    for (const json& model : checked["models"]) {
        EXPECT_EQ(model["hollowed"], true);
        EXPECT_EQ(model["pockets"], 1);
    }
    for (const char* row : {"pocket 1", "pocket 2", "pocket 3"}) {
        EXPECT_NE(window_test::widget(checked, "label", row), nullptr) << row;
    }
    window_test::expect_matches_stored(shot, "inspector-drain");
}

TEST(InspectorToolsWindow, ThePrintSettingsCardCarriesTheExposureAndTwoBandsToAThinnerLayer) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    window_test::write_text(folder / "part.stl", box_stl({0, 0, 0}, {12, 12, 24}));
    const fs::path shot = window_test::written_pictures() / "inspector-print-settings.png";
    window_test::write_text(folder / "script.txt",
                            mars_with_resin() +
                            "tool \"Print settings\"\n"
                            "settle\n"
                            "click \"Add a band\"\n"
                            "settle\n"
                            "move 240 600\n"
                            "scroll 240 600 -10\n"
                            "settle\n"
                            "click \"Add a band\"\n"
                            "settle\n"
                            "state " + d + "bands.json\n"
                            "layer-height 0.03\n"
                            "settle\n"
                            "move 1070 400\n"
                            "settle\n"
                            "state " + d + "carried.json\n"
                            "shot " + shot.string() + "\n");
    const auto ran = window_test::run(
        {SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(), "--open", d + "part.stl"},
        folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json bands = window_test::read_json(folder / "bands.json");
    EXPECT_EQ(bands["tool"], "Print settings");
    ASSERT_EQ(bands["slicing"]["bands"].size(), 2U);
    EXPECT_FLOAT_EQ(bands["slicing"]["bands"][0]["from_mm"].get<float>(), 0.0F);
    EXPECT_FLOAT_EQ(bands["slicing"]["bands"][0]["to_mm"].get<float>(), 10.0F);
    EXPECT_FLOAT_EQ(bands["slicing"]["bands"][1]["from_mm"].get<float>(), 10.0F);
    EXPECT_FLOAT_EQ(bands["slicing"]["bands"][1]["to_mm"].get<float>(), 20.0F);

    // A thinner layer cures faster: the exposure and both bands come down together, and
    // the way back to the old height is offered.
    const json carried = window_test::read_json(folder / "carried.json");
    EXPECT_FLOAT_EQ(carried["slicing"]["layer_height_mm"].get<float>(), 0.03F);
    EXPECT_LT(carried["slicing"]["exposure_s"].get<float>(), bands["slicing"]["exposure_s"].get<float>());
    ASSERT_EQ(carried["slicing"]["bands"].size(), 2U);
    EXPECT_LT(carried["slicing"]["bands"][0]["exposure_s"].get<float>(),
              bands["slicing"]["bands"][0]["exposure_s"].get<float>());
    window_test::expect_matches_stored(shot, "inspector-print-settings");
}

// A user's road through the five tools on a 20 mm cube with a 6 mm cube floating
// beside it: hollowed, the numbers saved as a preset, the trapped resin drilled, the
// floating cube found by the check and supported, the edges made sharp, and the plate
// sliced into a file that reads back lighter than the two solid cubes.
TEST(InspectorToolsWindow, AUserHollowsDrainsChecksSupportsAndSlicesAPlate) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path profiles = folder / "profiles";
    fs::create_directories(profiles);
    ::setenv("QUORVEL_PROFILE_DIR", profiles.c_str(), 1);
    window_test::write_text(folder / "pair.stl", two_boxes_stl({0, 0, 0}, {20, 20, 20}, {26, 7, 4}, {32, 13, 10}));
    const fs::path hollow_shot = window_test::written_pictures() / "inspector-hollow.png";
    const fs::path check_shot = window_test::written_pictures() / "inspector-check.png";
    window_test::write_text(folder / "script.txt",
                            mars_with_resin() +
                            "key 3\n"
                            "settle\n"
                            "state " + d + "hollow-tool.json\n"
                            "click#2 Hollow\n"
                            "settle\n"
                            "move 1070 400\n"
                            "settle\n"
                            "state " + d + "hollowed.json\n"
                            "shot " + hollow_shot.string() + "\n"
                            "click \"Name these settings\"\n"
                            "type \"Thick walls!\"\n"
                            "click Save\n"
                            "settle\n"
                            "key 4\n"
                            "settle\n"
                            "click \"Check drainage\"\n"
                            "settle\n"
                            "click \"Drill a hole into each\"\n"
                            "settle\n"
                            "state " + d + "drilled.json\n"
                            "key 0\n"
                            "settle\n"
                            "move 1070 400\n"
                            "settle\n"
                            "state " + d + "checked.json\n"
                            "shot " + check_shot.string() + "\n"
                            "click \"Support every island\"\n"
                            "settle\n"
                            "state " + d + "supported.json\n"
                            "tool \"Print settings\"\n"
                            "settle\n"
                            "move 240 600\n"
                            "scroll 240 600 -10\n"
                            "settle\n"
                            "click Sharp\n"
                            "settle\n"
                            "tool Export\n"
                            "settle\n"
                            "answer " + d + "plate.ctb\n"
                            "click \"Slice to .ctb\"\n"
                            "settle\n"
                            "state " + d + "sliced.json\n");
    const auto ran = window_test::run(
        {SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(), "--open", d + "pair.stl"},
        folder.path());
    ::unsetenv("QUORVEL_PROFILE_DIR");
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json hollowed = window_test::read_json(folder / "hollowed.json");
    EXPECT_EQ(hollowed["tool"], "Hollow");
    EXPECT_EQ(hollowed["models"][0]["hollowed"], true);
    EXPECT_EQ(hollowed["tool_state"]["hollow_job"], nullptr);
    window_test::expect_matches_stored(hollow_shot, "inspector-hollow");

    // The preset holds the plate's numbers, written so they read back exactly.
    const fs::path preset = profiles / "hollow" / "thick-walls.toml";
    ASSERT_TRUE(fs::exists(preset));
    const std::string text = window_test::read_text(preset);
    EXPECT_NE(text.find("name = \"Thick walls!\""), std::string::npos) << text;
    EXPECT_NE(text.find("thickness_mm = 2.0"), std::string::npos) << text;
    EXPECT_NE(text.find("mode = \"internal\""), std::string::npos) << text;

    const json drilled = window_test::read_json(folder / "drilled.json");
    EXPECT_GE(drilled["models"][0]["drain_holes"].get<int>(), 1);
    EXPECT_EQ(drilled["models"][0]["pockets"], 0);

    // The check names the floating cube's first layer as an unsupported island.
    const json checked = window_test::read_json(folder / "checked.json");
    EXPECT_EQ(checked["tool"], "Check");
    bool island = false;
    for (const json& w : checked["widgets"]) {
        const std::string label = w["label"].get<std::string>();
        island = island || label.rfind("Unsupported island on layer", 0) == 0;
    }
    EXPECT_TRUE(island) << "no verdict naming an unsupported island";
    window_test::expect_matches_stored(check_shot, "inspector-check");

    const json supported = window_test::read_json(folder / "supported.json");
    const std::string said = supported["status"].get<std::string>();
    EXPECT_TRUE(said == "Stood 1 support in Islands" || said.rfind("Stood ", 0) == 0) << said;
    EXPECT_NE(said.find("in Islands"), std::string::npos) << said;
    EXPECT_GE(supported["models"][0]["contacts"].get<int>(), 1);

    const json sliced = window_test::read_json(folder / "sliced.json");
    EXPECT_EQ(sliced["slicing"]["grey_levels"], 4);
    EXPECT_EQ(sliced["slicing"]["blur_px"], 0);
    EXPECT_EQ(sliced["tool"], "Export");
    ASSERT_TRUE(fs::exists(folder / "plate.ctb")) << sliced["status"];
    const auto read = window_test::run({CLI, "info", d + "plate.ctb"}, folder.path());
    EXPECT_EQ(read.status, 0) << read.err;
    // The file states the resin it takes: the hollowed pair, well below the 8216 mm3 of
    // the two solid cubes.
    const std::size_t at = read.out.find("states");
    ASSERT_NE(at, std::string::npos) << read.out;
    const double mm3 = std::stod(read.out.substr(at + 6));
    EXPECT_GT(mm3, 1000.0) << read.out;
    EXPECT_LT(mm3, 0.7 * 8216.0) << read.out;
}

// The Export card of a printer bound to a saved board that does not answer: the
// readings, the file name, the destination with its notes, and the send button.
TEST(InspectorToolsWindow, TheExportCardShowsTheBoundPrinterAndWhyItMayNotAnswer) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path config = folder / "config";
    const fs::path profiles = config / "profiles";
    fs::create_directories(profiles / "printers");
    // Nothing listens at this loopback address inside the test's network namespace.
    const std::string address = "127.0.0.9";
    window_test::write_text(profiles / "printers" / "bench-saturn-0badc0de.toml",
                            window_test::sdcp_printer_toml("Bench Saturn", "Bench", address, "MB-A"));
    const json board = {{"name", "Bench"},      {"model", "Saturn 3"},  {"brand", "Elegoo"},
                        {"address", address},   {"mainboard_id", "MB-A"}, {"brand_id", "brand"},
                        {"firmware", "V1.2"},   {"protocol", "V3.0.0"}, {"transport", "web-socket"}};
    window_test::write_text(config / "preferences.json",
                            json{{"boards", json::array({board})}, {"addresses", json::array({address})}}.dump());
    ::setenv("QUORVEL_PROFILE_DIR", profiles.c_str(), 1);
    window_test::write_text(folder / "part.stl", box_stl({0, 0, 0}, {14, 10, 18}));
    const fs::path shot = window_test::written_pictures() / "inspector-export.png";
    window_test::write_text(folder / "script.txt",
                            "printer bench-saturn-0badc0de\n"
                            "resin \"" + resin().string() + "\"\n"
                            "settle\n"
                            "tool Export\n"
                            "settle\n"
                            "scan\n"
                            "settle\n"
                            // The destination's notes show over its reach.
                            "move 350 474\n"
                            "wait 1.5\n"
                            "state " + d + "export.json\n"
                            "shot " + shot.string() + "\n");
    const auto ran = window_test::run({SHOT, "--network", "loopback", "--size", "1280x800", "--script",
                                       (folder / "script.txt").string(), "--open", d + "part.stl"},
                                      folder.path());
    ::unsetenv("QUORVEL_PROFILE_DIR");
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json state = window_test::read_json(folder / "export.json");
    EXPECT_EQ(state["tool"], "Export");
    EXPECT_NE(window_test::widget(state, "button", "Slice and send to Bench"), nullptr);
    EXPECT_NE(window_test::widget(state, "button", "Slice to .ctb"), nullptr);
    // Nothing answered at the board's address when the scan probed it.
    EXPECT_EQ(state["network"]["probed"], json::array({json{{"address", address}, {"trouble", nullptr}}}));
    window_test::expect_matches_stored(shot, "inspector-export");
}

}  // namespace
