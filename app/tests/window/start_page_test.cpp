// The start page in a real window: the recent shelf with two files opened in an
// earlier run (one picture kept, one lost), the test-print shelf behind the switch
// card, and a test print opened from its tile giving way to the stage.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "quorvel_app/recent/picture.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const char* const SHOT = QUORVEL_GUI_SHOT;

window_test::Ran shot(const window_test::Folder& folder, const std::string& name, const std::string& script) {
    window_test::write_text(folder / (name + ".txt"), script);
    return window_test::run({SHOT, "--size", "1280x800", "--script", (folder / (name + ".txt")).string()},
                            folder.path());
}

TEST(StartPageWindow, RecentFilesWithAndWithoutTheirPicturesThenTheTestPrintsShelf) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path profiles = folder / "config" / "profiles";
    fs::create_directories(profiles);
    const window_test::ScopedEnv profile_dir("QUORVEL_PROFILE_DIR", profiles.string());
    const window_test::ScopedEnv config_home("XDG_CONFIG_HOME", (folder / "config").string());

    // An earlier run opens two models; their pictures are kept beside the profiles.
    auto ran = shot(folder, "first",
                    "sample-bytes " + d + "gauge.stl \"Fit gauge\"\n"
                    "sample-bytes " + d + "finish.stl \"Surface finish\"\n"
                    "drop " + d + "gauge.stl\n"
                    "settle\n"
                    "drop " + d + "finish.stl\n"
                    "settle\n"
                    "close\n"
                    "settle\n"
                    "click Close without saving\n"
                    "frames 2\n");
    ASSERT_EQ(ran.status, 0) << ran.err;
    const auto pictures = quorvel_app::recent::picture::folder_of(profiles);
    ASSERT_TRUE(pictures);
    const fs::path gauge_picture = quorvel_app::recent::picture::picture_path(*pictures, d + "gauge.stl");
    const fs::path finish_picture = quorvel_app::recent::picture::picture_path(*pictures, d + "finish.stl");
    ASSERT_TRUE(fs::exists(gauge_picture)) << gauge_picture;
    ASSERT_TRUE(fs::exists(finish_picture)) << finish_picture;
    fs::remove(gauge_picture);

    const fs::path written = window_test::written_pictures();
    const std::string p = written.string() + "/";
    ran = shot(folder, "second",
               "move 1200 700\n"
               "settle\n"
               "state " + d + "recent.json\n"
               "shot " + p + "start-recent.png\n"
               "click Test prints\n"
               "settle\n"
               "move 1200 700\n"
               "settle\n"
               "state " + d + "prints.json\n"
               "shot " + p + "start-test-prints.png\n"
               "click Fit gauge\n"
               "settle\n"
               "state " + d + "opened.json\n");
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json recent = window_test::read_json(folder / "recent.json");
    EXPECT_EQ(recent["start_page"], true);
    EXPECT_EQ(recent["shelf"], "recent");
    EXPECT_EQ(recent["notices"], json::array());
    window_test::expect_matches_stored(written / "start-recent.png", "start-recent");

    const json prints = window_test::read_json(folder / "prints.json");
    EXPECT_EQ(prints["start_page"], true);
    EXPECT_EQ(prints["shelf"], "test prints");
    window_test::expect_matches_stored(written / "start-test-prints.png", "start-test-prints");

    // The tile hands its print to the import: the page gives way to the stage.
    const json opened = window_test::read_json(folder / "opened.json");
    EXPECT_EQ(opened["start_page"], false);
    ASSERT_EQ(opened["models"].size(), 1U) << opened["models"];
    EXPECT_EQ(opened["models"][0]["name"], "Fit gauge.stl");
}

}  // namespace
