// The layer preview in a real window: with the Check tool chosen the shown plate is cut
// into its layers and measured in the background; a new layer height cuts it again.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "model_files.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using quorvel_app::testing::box_stl;

json read_json(const fs::path& path) { return json::parse(window_test::read_text(path)); }

TEST(PreviewWindow, TheCheckToolCutsAndMeasuresThePlateAgainWhenTheLayerHeightChanges) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    window_test::write_text(folder / "box.stl", box_stl({0, 0, 0}, {20, 20, 10}));
    const fs::path resin = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";
    window_test::write_text(folder / "script.txt",
                            "printer elegoo-saturn-4\n"
                            "resin \"" + resin.string() + "\"\n"
                            "layer-height 0.5\n"
                            "drop " + d + "box.stl\n"
                            "settle\n"
                            "state " + d + "before.json\n"
                            "key 0\n"
                            "settle\n"
                            "state " + d + "cut.json\n"
                            "layer-height 0.25\n"
                            "settle\n"
                            "state " + d + "again.json\n");
    const auto ran =
        window_test::run({QUORVEL_GUI_SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string()},
                         folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    // Nothing is cut while the plate is only looked at.
    EXPECT_EQ(read_json(folder / "before.json")["preview"]["source"], nullptr);

    // A 10 mm box in layers of 0.5 mm, then of 0.25 mm: each cut measured, nothing left running.
    for (const auto& [file, layers] : {std::pair{"cut.json", 20}, std::pair{"again.json", 40}}) {
        SCOPED_TRACE(file);
        const json state = read_json(folder / file);
        EXPECT_EQ(state["tool"], "Check");
        const json& p = state["preview"];
        EXPECT_EQ(p["source"], "live");
        EXPECT_EQ(p["layers"], layers);
        EXPECT_FALSE(p["cutting"].get<bool>());
        EXPECT_FALSE(p["measuring"].get<bool>());
        EXPECT_TRUE(p["measured"].get<bool>());
        EXPECT_FALSE(state["status"].get<std::string>().starts_with("cannot")) << state["status"];
    }
}

}  // namespace
