// Background jobs in a real window: a printer and a resin chosen, a second model on a
// new plate hollowed and checked for trapped resin, then every plate sliced into a
// file of its own, read back with the project's readers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core_pipeline/read.hpp"
#include "model_files.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using quorvel_app::testing::box_stl;

const char* const SHOT = QUORVEL_GUI_SHOT;

// Malformed JSON makes json::parse throw, which gtest reports as a failure of the running test.
json read_json(const fs::path& path) { return json::parse(window_test::read_text(path)); }

// Matches by prefix, so a caller can leave out the figures at a message's end, and looks through
// the whole status list, so a later message does not hide an earlier one.
bool seen(const json& state, const std::string& text) {
    for (const json& s : state["statuses"]) {
        if (s.get<std::string>().starts_with(text)) return true;
    }
    return false;
}

// The resin volume a sliced file holds (mm³): lit pixels, weighted by grey, times the
// pixel's area and each layer's height.
double volume_of(const fs::path& path, std::uint32_t& layers) {
    auto opened = core_pipeline::read::open_file(path);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a double; hence the plain return after it. When the open fails, `layers` keeps whatever the
    // caller had in it.
    EXPECT_TRUE(opened.has_value()) << path;
    if (!opened) return 0;
    const auto& file = opened->file();
    layers = file.layer_count();
    EXPECT_TRUE(file.display_mm.has_value());
    if (!file.display_mm) return 0;
    // Width and height are divided separately, so pixels that are not square still get their true
    // area.
    const double pixel_mm2 = (static_cast<double>(file.display_mm->width) / file.width_px) *
                             (static_cast<double>(file.display_mm->height) / file.height_px);
    double mm3 = 0;
    for (std::uint32_t i = 0; i < layers; ++i) {
        auto layer = opened->layer(i);
        EXPECT_TRUE(layer.has_value()) << "layer " << i;
        // An unreadable layer has already failed the test; skipping it leaves the sum too low but
        // lets the other layers be checked.
        if (!layer) continue;
        double lit = 0;
        // Grey 255 counts as a whole pixel and less counts in proportion: a run of 10 pixels at
        // grey 51 adds 10 * 51 / 255 = 2.
        for (const auto& run : layer->runs) lit += static_cast<double>(run.length) * run.grey / 255.0;
        mm3 += lit * pixel_mm2 * file.layer_height_mm;
    }
    return mm3;
}

TEST(JobsWindow, ASecondPlateIsHollowedCheckedAndEveryPlateSlicedIntoItsOwnFile) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    // Only the slicer writes here; the script, models and state dumps stay one level up, so the
    // directory can be compared name for name later.
    const fs::path out = folder / "out";
    const fs::path pictures = fs::path(QUORVEL_BINARY_DIR) / "test-pictures";
    fs::create_directories(pictures);
    fs::create_directories(out);
    window_test::write_text(folder / "solid.stl", box_stl({0, 0, 0}, {20, 20, 10}));
    window_test::write_text(folder / "shell.stl", box_stl({0, 0, 0}, {24, 24, 12}));
    const fs::path resin = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";
    // Order matters: Ctrl+N comes before the drop so the shell lands on the second plate, and a
    // settle stands between each job and the state dump that reads its result. The 0.5 mm layer
    // keeps the files short and fixes the layer counts checked below.
    window_test::write_text(folder / "script.txt",
                            "printer elegoo-saturn-4\n"
                            "resin \"" + resin.string() + "\"\n"
                            "layer-height 0.5\n"
                            "settle\n"
                            "key Ctrl+N\n"
                            "drop " + d + "shell.stl\n"
                            "settle\n"
                            "hollow\n"
                            "settle\n"
                            "state " + d + "hollowed.json\n"
                            "trapped\n"
                            "settle\n"
                            "state " + d + "trapped.json\n"
                            "slice-all " + (out / "road.goo").string() + "\n"
                            "settle\n"
                            "state " + d + "sliced.json\n"
                            "shot " + (pictures / "jobs.png").string() + "\n");
    const auto ran = window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(),
                                       "--open", (folder / "solid.stl").string()},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json hollowed = read_json(folder / "hollowed.json");
    EXPECT_EQ(hollowed["slicing"]["printer"], "elegoo-saturn-4");
    EXPECT_EQ(hollowed["slicing"]["resin_chosen"], true);
    EXPECT_EQ(hollowed["slicing"]["format"], "goo");
    EXPECT_TRUE(hollowed["status"].get<std::string>().starts_with("Hollowed 1 model, saving ")) << hollowed["status"];
    ASSERT_EQ(hollowed["models"].size(), 2U);
    // The solid box, opened from the command line, comes first and must be untouched by the
    // hollowing of the second plate.
    EXPECT_EQ(hollowed["models"][0]["hollowed"], false);
    EXPECT_EQ(hollowed["models"][1]["hollowed"], true);

    const json trapped = read_json(folder / "trapped.json");
    EXPECT_EQ(trapped["status"], "1 pocket of trapped resin");
    // No drain hole was made, so the hollowed box's one cavity counts as a single pocket.
    EXPECT_EQ(trapped["models"][1]["pockets"], 1);

    const json sliced = read_json(folder / "sliced.json");
    // The script asked for road.goo; each plate's number goes in before the extension.
    EXPECT_TRUE(seen(sliced, "Wrote " + (out / "road-plate-1.goo").string() + ": ")) << sliced["statuses"];
    EXPECT_TRUE(seen(sliced, "Wrote " + (out / "road-plate-2.goo").string() + ": ")) << sliced["statuses"];
    EXPECT_EQ(sliced["slicing"]["queue"], 0);
    EXPECT_EQ(sliced["slicing"]["busy"], false);

    // Both files and nothing else; the first holds the solid box, the second much less
    // than its solid 6912 mm³.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"road-plate-1.goo", "road-plate-2.goo"}));
    std::uint32_t layers = 0;
    // 20 * 20 * 10 = 4000 mm³, give or take 5 %, so 3800 to 4200 passes.
    EXPECT_NEAR(volume_of(out / "road-plate-1.goo", layers), 4000.0, 4000.0 * 0.05);
    // The 10 mm box at 0.5 mm a layer.
    EXPECT_EQ(layers, 20U);
    const double shell = volume_of(out / "road-plate-2.goo", layers);
    // The second call overwrote the count: 12 mm at 0.5 mm a layer.
    EXPECT_EQ(layers, 24U);
    // 24 * 24 * 12 = 6912 mm³ solid, so the walls must stay under 5184; the lower bound catches a
    // file with next to nothing lit.
    EXPECT_LT(shell, 6912.0 * 0.75);
    EXPECT_GT(shell, 1000.0);

    window_test::expect_matches_stored(pictures / "jobs.png", "jobs");
}

}  // namespace
