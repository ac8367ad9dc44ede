// The working window in a real window: the start page, the working layout and the
// split view against stored pictures, the application's records in the driver's state
// file, an idle frame loop that draws nothing, and the title bar's Close on a clean
// document.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/driver.hpp"
#include "quorvel_app/platform/events.hpp"
#include "window_support.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quorvel_app::platform::driver::Driver;
namespace ev = quorvel_app::platform::events;
namespace fs = std::filesystem;

const char* const SHOT = QUORVEL_GUI_SHOT;

json read_json(const fs::path& path) { return json::parse(window_test::read_text(path)); }

// Runs the driver on the real application (its own window layout) with `script`.
window_test::Ran shot(const window_test::Folder& folder, const std::string& script) {
    window_test::write_text(folder / "script.txt", script);
    return window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string()},
                            folder.path());
}

// One run through the three faces of the window: the start page as the program opens,
// the working layout after "2" (the measuring tool), the split view after "m".
TEST(Frame, StartWorkingAndSplitMatchTheirPicturesAndRecords) {
    window_test::Folder folder;
    const fs::path pictures = fs::path(QUORVEL_BINARY_DIR) / "test-pictures";
    fs::create_directories(pictures);
    const std::string d = folder.path().string() + "/";
    const std::string p = pictures.string() + "/";
    const auto ran = shot(folder,
                          "move 780 250\n"
                          "settle\n"
                          "state " + d + "start.json\n"
                          "shot " + p + "start.png\n"
                          "key 2\n"
                          "settle\n"
                          "state " + d + "working.json\n"
                          "shot " + p + "working.png\n"
                          "key m\n"
                          "settle\n"
                          "state " + d + "split.json\n"
                          "shot " + p + "split.png\n");
    ASSERT_EQ(ran.status, 0) << ran.err;

    struct Want {
        std::string name;
        std::string tool;
        bool stage_shown;
        int view;
    };
    const std::vector<Want> wants{
        {"start", "Select", false, 0},
        {"working", "Measure", true, 0},
        {"split", "Measure", true, 1},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.name);
        const json state = read_json(folder / (w.name + ".json"));
        EXPECT_EQ(state["tool"], w.tool);
        EXPECT_EQ(state["stage_shown"], w.stage_shown);
        EXPECT_EQ(state["view"], w.view);
        EXPECT_EQ(state["inspector_open"], true);
        EXPECT_EQ(state["closed"], false);
        // The columns keep the widths an empty state starts with.
        EXPECT_EQ(state["widths"], json({{"plate_width", 272.0}, {"inspector_width", 328.0}, {"split_fraction", 0.5}}));
        window_test::expect_matches_stored(pictures / (w.name + ".png"), w.name);
    }
}

// The real application in the real frame loop: once settled with nothing pending it
// asks for no repaint, so the loop waits without drawing until the window manager asks
// to close; the frame that sees the request lets a clean document go and the loop ends.
TEST(Frame, TheIdleApplicationDrawsNothingAndAWindowCloseEndsTheLoop) {
    quorvel_app::platform::driver::Options options;
    options.width = 1280;
    options.height = 800;
    auto driver = Driver::open(options, quorvel_app::app::creator(std::nullopt));
    ASSERT_TRUE(driver.has_value()) << core_base::error::chain(*driver.error());
    Driver& d = **driver;

    d.push(ev::PointerMove{640, 400});
    d.step();
    ASSERT_TRUE(d.settle(30));
    EXPECT_FALSE(d.pending());
    const std::size_t settled = d.frames_drawn();

    std::thread asker([&d] {
        std::this_thread::sleep_for(300ms);
        d.push(ev::CloseRequested{});
        Driver::wake();
    });
    d.run();
    asker.join();
    EXPECT_TRUE(d.closed());
    EXPECT_EQ(d.frames_drawn(), settled + 1);
}

TEST(Frame, TheTitleBarsCloseEndsTheWindowOfACleanDocument) {
    window_test::Folder folder;
    const auto ran = shot(folder,
                          "settle\n"
                          "click Close\n"
                          "frames 2\n"
                          "state " + (folder / "end.json").string() + "\n");
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(read_json(folder / "end.json")["closed"], true);
}

}  // namespace
