// A user's road through projects in a real window: a printer chosen and a resin
// imported, two models opened and arranged, one removed and brought back with Ctrl+Z,
// the plate saved as a project, a new project started and the saved one opened again,
// then the window closed over unsaved changes, which asks first. Afterwards the
// command line slices the saved project with the same profile folder, and the
// preferences beside that folder remember the printer, the resin and the project
// with its picture.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
const char* const CLI = QUORVEL_CLI;

json read_json(const fs::path& path) { return json::parse(window_test::read_text(path)); }

// The resin volume a sliced file holds (mm³): lit pixels, weighted by grey, times the
// pixel's area and each layer's height.
double volume_of(const fs::path& path) {
    auto opened = core_pipeline::read::open_file(path);
    EXPECT_TRUE(opened.has_value()) << path;
    if (!opened) return 0;
    const auto& file = opened->file();
    if (!file.display_mm) return 0;
    const double pixel_mm2 = (static_cast<double>(file.display_mm->width) / file.width_px) *
                             (static_cast<double>(file.display_mm->height) / file.height_px);
    double mm3 = 0;
    for (std::uint32_t i = 0; i < file.layer_count(); ++i) {
        auto layer = opened->layer(i);
        if (!layer) continue;
        double lit = 0;
        for (const auto& run : layer->runs) lit += static_cast<double>(run.length) * run.grey / 255.0;
        mm3 += lit * pixel_mm2 * file.layer_height_mm;
    }
    return mm3;
}

// Names and world bounds of the models of a state file, in scene order.
std::vector<std::pair<std::string, json>> models_of(const json& state) {
    std::vector<std::pair<std::string, json>> out;
    for (const json& m : state["models"]) out.emplace_back(m["name"].get<std::string>(), json{m["min"], m["max"]});
    return out;
}

TEST(DocumentsWindow, APlateIsSavedReopenedAndGuardedAndTheCommandLineSlicesIt) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path profiles = folder / "config" / "profiles";
    fs::create_directories(profiles);
    ::setenv("QUORVEL_PROFILE_DIR", profiles.c_str(), 1);
    const fs::path pictures = fs::path(QUORVEL_BINARY_DIR) / "test-pictures";
    fs::create_directories(pictures);
    window_test::write_text(folder / "cube.stl", box_stl({0, 0, 0}, {10, 10, 10}));
    window_test::write_text(folder / "slab.stl", box_stl({0, 0, 0}, {20, 10, 4}));
    const fs::path resin = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";
    window_test::write_text(folder / "script.txt",
                            "printer elegoo-saturn-4\n"
                            "import-resin \"" + resin.string() + "\"\n"
                            "settle\n"
                            "arrange 5\n"
                            "settle\n"
                            "state " + d + "arranged.json\n"
                            "key Backspace\n"
                            "state " + d + "removed.json\n"
                            "key Ctrl+Z\n"
                            "frames 2\n"
                            "state " + d + "undone.json\n"
                            "key Ctrl+N\n"
                            "plate 0\n"
                            "answer " + d + "road\n"
                            "key Ctrl+S\n"
                            "frames 2\n"
                            "state " + d + "saved.json\n"
                            "key Ctrl+Shift+N\n"
                            "frames 2\n"
                            "state " + d + "new.json\n"
                            "answer " + d + "road.quorvel\n"
                            "key Ctrl+O\n"
                            "settle\n"
                            "state " + d + "opened.json\n"
                            "key Ctrl+N\n"
                            "close\n"
                            "frames 2\n"
                            "shot " + (pictures / "unsaved.png").string() + "\n"
                            "state " + d + "asked.json\n"
                            "click Close without saving\n");
    const auto ran = window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(),
                                       "--state", d + "closed.json", "--open", (folder / "cube.stl").string(),
                                       "--open", (folder / "slab.stl").string()},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json arranged = read_json(folder / "arranged.json");
    EXPECT_EQ(arranged["slicing"]["printer"], "elegoo-saturn-4");
    ASSERT_TRUE(arranged["slicing"]["resin_id"].is_string()) << arranged["slicing"];
    const std::string resin_id = arranged["slicing"]["resin_id"];
    ASSERT_EQ(arranged["models"].size(), 2U);

    const json removed = read_json(folder / "removed.json");
    EXPECT_EQ(removed["models"].size(), 1U);
    EXPECT_EQ(removed["status"], "Removed 1 model");

    const json undone = read_json(folder / "undone.json");
    EXPECT_EQ(models_of(undone), models_of(arranged));

    const json saved = read_json(folder / "saved.json");
    EXPECT_EQ(saved["status"], "Saved " + d + "road.quorvel");
    EXPECT_EQ(saved["document"]["dirty"], false);
    EXPECT_EQ(saved["document"]["project_path"], d + "road.quorvel");

    const json fresh = read_json(folder / "new.json");
    EXPECT_EQ(fresh["models"].size(), 0U);
    EXPECT_EQ(fresh["status"], "New project");

    const json opened = read_json(folder / "opened.json");
    EXPECT_EQ(models_of(opened), models_of(arranged));
    EXPECT_EQ(opened["document"]["plates"], json({"Plate 1", "Plate 2"}));
    EXPECT_EQ(opened["document"]["dirty"], false);

    const json asked = read_json(folder / "asked.json");
    EXPECT_EQ(asked["closed"], false);
    EXPECT_EQ(asked["document"]["leaving"], "close");
    bool sentence = false;
    std::vector<std::string> buttons;
    for (const json& w : asked["widgets"]) {
        const std::string label = w["label"];
        if (label == "This plate has changes that are not in a project file.") sentence = true;
        if (label == "Save and close" || label == "Close without saving" || label == "Keep working") {
            buttons.push_back(label);
        }
    }
    EXPECT_TRUE(sentence);
    EXPECT_EQ(buttons, (std::vector<std::string>{"Save and close", "Close without saving", "Keep working"}));
    window_test::expect_matches_stored(pictures / "unsaved.png", "unsaved");

    EXPECT_EQ(read_json(folder / "closed.json")["closed"], true);

    // The command line slices the project with the printer and resin it names.
    const auto sliced = window_test::run({CLI, "slice", d + "road.quorvel", "-o", d + "road.goo"}, folder.path());
    ASSERT_EQ(sliced.status, 0) << sliced.err << sliced.out;
    EXPECT_NEAR(volume_of(folder / "road.goo"), 1000.0 + 800.0, 1800.0 * 0.05);

    // The preferences: every key in order, the printer and resin, the project first in
    // the recent list with the two models after it, each with its picture.
    const auto prefs = nlohmann::ordered_json::parse(window_test::read_text(folder / "config" / "preferences.json"));
    std::vector<std::string> keys;
    for (auto it = prefs.begin(); it != prefs.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"printer", "resin", "addresses", "chosen", "boards", "machines",
                                              "updates", "tools", "recent", "mask_split", "inspector_w", "plate_w",
                                              "general"}));
    EXPECT_EQ(prefs["printer"], "elegoo-saturn-4");
    EXPECT_EQ(prefs["resin"], resin_id);
    std::vector<std::string> recent;
    for (const auto& r : prefs["recent"]) recent.push_back(r["path"]);
    ASSERT_EQ(recent.size(), 3U);
    EXPECT_EQ(recent[0], d + "road.quorvel");
    EXPECT_EQ(std::set<std::string>(recent.begin() + 1, recent.end()),
              (std::set<std::string>{d + "cube.stl", d + "slab.stl"}));
    for (const std::string& path : recent) {
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (unsigned char c : path) {
            h ^= c;
            h *= 0x100000001b3ULL;
        }
        char name[32];
        std::snprintf(name, sizeof name, "%016llx.png", static_cast<unsigned long long>(h));
        const auto picture = window_test::read_png(folder / "config" / "recent" / name);
        ASSERT_TRUE(picture.has_value()) << path;
        EXPECT_EQ(picture->width, 480U);
        EXPECT_EQ(picture->height, 320U);
    }
}

}  // namespace
