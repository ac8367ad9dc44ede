// The update road in the real window, inside the test's network namespace: a loopback
// HTTPS feed offers 0.5.0 with a tar.gz signed by the release key; the driver checks
// and installs as the settings window's buttons will; the close the install asks for
// is held by the unsaved-work question (a model stands on the plate) and then allowed,
// and the new build starts once.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "../network/release_peer.hpp"
#include "core_base/waiting.hpp"
#include "minisign_keys.hpp"
#include "model_files.hpp"
#include "packages.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace pk = quorvel_app::testing::packages;
using quorvel_app::testing::box_stl;

const char* const SHOT = QUORVEL_GUI_SHOT;

unsigned mode_of(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777U) : 0U;
}

TEST(UpdatesWindow, AnOfferedReleaseIsInstalledAndStartsOnceAfterTheGuardLetsTheWindowClose) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const release_peer::Host host;
    ASSERT_TRUE(host.up());

    // The installed programs, and the new build that leaves a mark when it starts.
    const fs::path bin = folder / "bin";
    fs::create_directories(bin);
    const fs::path gui = bin / "quorvel-gui";
    const fs::path cli = bin / "quorvel";
    const fs::path marker = folder / "started.txt";
    window_test::write_text(gui, "#!/bin/sh\necho old\n");
    window_test::write_text(cli, "old cli\n");
    fs::permissions(gui, fs::perms(0755));
    fs::permissions(cli, fs::perms(0750));
    const std::string new_gui = "#!/bin/sh\necho \"started with $# arguments\" >> \"" + marker.string() + "\"\n";

    const std::string file = "quorvel-0.5.0-linux-x86_64.tar.gz";
    const pk::Bytes package = pk::tar_gz({pk::file("Quorvel/quorvel-gui", new_gui), pk::file("Quorvel/quorvel", "new cli\n")});
    const std::string package_text(package.begin(), package.end());
    release_peer::put(host.release() / file, package_text);
    const quorvel_app::testing::MinisignKey key;
    window_test::write_text(folder / "release.pub", key.public_text());
    const json feed = {{"version", "0.5.0"},
                       {"notes", "## 0.5.0\n- **Faster** slicing of full plates\n"},
                       {"platforms",
                        {{"linux-x86_64",
                          {{"url", host.prefix() + "v0.5.0/" + file},
                           {"signature", key.sign(package_text, "quorvel 0.5.0 " + file)}}}}}};
    host.put_feed(feed.dump());

    window_test::write_text(folder / "cube.stl", box_stl({0, 0, 0}, {20, 20, 10}));
    const fs::path shot = window_test::written_pictures() / "update-installed.png";
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "update-check\n"
                            "settle\n"
                            "state " + d + "found.json\n"
                            "update-install\n"
                            "settle\n"
                            "move 640 700\n"
                            "settle\n"
                            "state " + d + "installed.json\n"
                            "shot " + shot.string() + "\n"
                            "click \"Close without saving\"\n"
                            "settle\n");
    const auto ran = window_test::run({SHOT, "--network", "loopback", "--size", "1280x800", "--script",
                                       (folder / "script.txt").string(), "--open", d + "cube.stl", "--feed",
                                       host.feed(), "--feed-ca", host.ca().string(), "--release-key",
                                       (folder / "release.pub").string(), "--update-target", gui.string()},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json found = window_test::read_json(folder / "found.json");
    EXPECT_EQ(found["updates"]["stage"], "found") << found["updates"];
    EXPECT_EQ(found["updates"]["version"], "0.5.0");
    EXPECT_TRUE(found["updates"]["checked_at_s"].is_number());
    EXPECT_TRUE(found["updates"]["skipped"].is_null());

    // The guard holds the close with its question; the status line says what happened.
    const json installed = window_test::read_json(folder / "installed.json");
    EXPECT_EQ(installed["updates"]["stage"], "installed") << installed["updates"];
    EXPECT_EQ(installed["status"], "Quorvel 0.5.0 is installed");
    EXPECT_EQ(installed["closed"], false);
    EXPECT_NE(window_test::widget(installed, "button", "Close without saving"), nullptr);

    // Both programs replaced with their modes, nothing left beside them.
    EXPECT_EQ(window_test::read_text(gui), new_gui);
    EXPECT_EQ(window_test::read_text(cli), "new cli\n");
    EXPECT_EQ(mode_of(gui), 0755U);
    EXPECT_EQ(mode_of(cli), 0750U);
    EXPECT_FALSE(fs::exists(bin / "quorvel-gui.new"));
    EXPECT_FALSE(fs::exists(bin / "quorvel.new"));

    // The new build started once, without arguments, after the window closed.
    EXPECT_TRUE(WAIT_UNTIL(fs::exists(marker) && !window_test::read_text(marker).empty()));
    // A second start would write its line soon after the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(window_test::read_text(marker), "started with 0 arguments\n");
    window_test::expect_matches_stored(shot, "update-installed");
}

}  // namespace
