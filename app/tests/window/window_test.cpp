// The real window under Xvfb: the program's window as the X server sees it, the frame
// driver's idleness, and the restart of an updated build when the window closes.

#include <signal.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/driver.hpp"
#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "window_support.hpp"

namespace {

using namespace std::chrono_literals;
using quorvel_app::platform::driver::Driver;
using testing::HasSubstr;
namespace ev = quorvel_app::platform::events;
namespace fs = std::filesystem;

// Polls `done` every 50 ms for at most `limit` (a bound on a wait, not a timing claim).
template <class F>
bool wait_for(F done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The program itself, as a user starts it: xwininfo and xprop read what the X server
// holds of its window.
TEST(Window, OpensAt1280By800UndecoratedWithItsSizeLimitsClassAndIcon) {
    window_test::Folder folder;
    const std::string out = (folder / "out.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    char program[] = QUORVEL_GUI;
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The window is complete once its icon and its size limits are on the server.
    window_test::Ran props;
    const bool complete = wait_for([&] {
        // The icon property as its first two numbers: its width and height.
        props = window_test::run({"/usr/bin/xprop", "-name", "Quorvel", "-f", "_NET_WM_ICON", "32c", " = $0, $1\n",
                                  "WM_CLASS", "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS", "_NET_WM_ICON"},
                                 folder.path());
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;  // ended early: reported below
        return props.status == 0 && props.out.find("minimum size") != std::string::npos &&
               props.out.find("_NET_WM_ICON(CARDINAL)") != std::string::npos;
    });
    const window_test::Ran info = window_test::run({"/usr/bin/xwininfo", "-name", "Quorvel"}, folder.path());
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(complete) << props.out << props.err << window_test::read_text(folder / "err.txt");

    EXPECT_THAT(props.out, HasSubstr("WM_CLASS(STRING) = \"Quorvel\", \"Quorvel\""));
    EXPECT_THAT(props.out, HasSubstr("program specified minimum size: 900 by 560"));
    // _MOTIF_WM_HINTS: flags with the decorations bit (2), then functions 0, decorations 0.
    EXPECT_THAT(props.out, testing::ContainsRegex("_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = 0x2, 0x0, 0x0"));
    EXPECT_THAT(props.out, HasSubstr("_NET_WM_ICON(CARDINAL) = 256, 256"));
    EXPECT_THAT(info.out, HasSubstr("Width: 1280"));
    EXPECT_THAT(info.out, HasSubstr("Height: 800"));
}

// A plain application that counts its frames and closes when the window manager asks.
class Counting final : public quorvel_app::frame::App {
public:
    explicit Counting(std::unique_ptr<quorvel_app::ui::Kit> kit) : kit_(std::move(kit)) {}
    void ui(quorvel_app::frame::Frame& frame) override {
        ++passes;
        if (frame.facts.close_requested) frame.command(quorvel_app::frame::Command::Close);
    }
    int passes = 0;

private:
    std::unique_ptr<quorvel_app::ui::Kit> kit_;
};

quorvel_app::frame::Creator counting_creator(Counting*& made) {
    return [&made](quorvel_app::frame::CreationContext& context) -> std::unique_ptr<quorvel_app::frame::App> {
        auto kit = quorvel_app::ui::set_up(context.scale);
        EXPECT_TRUE(kit.has_value());
        auto app = std::make_unique<Counting>(kit ? std::move(*kit) : nullptr);
        made = app.get();
        return app;
    };
}

TEST(Window, AnIdleDriverDrawsNoFrameAfterItsSettleFrames) {
    Counting* app = nullptr;
    quorvel_app::platform::driver::Options options;
    options.width = 900;
    options.height = 560;
    auto driver = Driver::open(options, counting_creator(app));
    ASSERT_TRUE(driver.has_value()) << core_base::error::chain(*driver.error());
    Driver& d = **driver;

    d.push(ev::PointerMove{10, 10});
    d.step();
    ASSERT_TRUE(d.settle(10));
    EXPECT_FALSE(d.pending());
    const std::size_t settled = d.frames_drawn();

    // The real loop waits with nothing to do until the window manager asks to close:
    // only the frame that sees the close request is drawn, however long the wait was.
    std::thread closer([&d] {
        std::this_thread::sleep_for(300ms);
        d.push(ev::CloseRequested{});
        Driver::wake();
    });
    d.run();
    closer.join();
    EXPECT_TRUE(d.closed());
    EXPECT_EQ(d.frames_drawn(), settled + 1);
}

// The real application: a restart recorded by the updater starts the recorded program
// once, with no arguments, after the window has closed.
class Closing final : public quorvel_app::frame::App {
public:
    explicit Closing(std::unique_ptr<quorvel_app::app::SlicerApp> inner) : inner(std::move(inner)) {}
    void raw_input_hook(std::vector<ev::Event>& events, const quorvel_app::frame::Facts& facts) override {
        inner->raw_input_hook(events, facts);
    }
    void ui(quorvel_app::frame::Frame& frame) override {
        inner->ui(frame);
        if (frame.facts.close_requested) frame.command(quorvel_app::frame::Command::Close);
    }
    void on_exit() override { inner->on_exit(); }
    std::unique_ptr<quorvel_app::app::SlicerApp> inner;
};

TEST(Window, ClosingAfterARecordedRestartStartsTheProgramOnceWithoutArguments) {
    window_test::Folder folder;
    const fs::path marker = folder / "marker";
    const fs::path program = folder / "updated build";
    window_test::write_text(program, "#!/bin/sh\necho \"started with $# arguments\" >> \"" + marker.string() + "\"\n");
    fs::permissions(program, fs::perms::owner_all);

    Closing* app = nullptr;
    auto driver = Driver::open({}, [&](quorvel_app::frame::CreationContext& context) {
        auto made = std::make_unique<Closing>(quorvel_app::app::SlicerApp::create(context, std::nullopt));
        app = made.get();
        return std::unique_ptr<quorvel_app::frame::App>(std::move(made));
    });
    ASSERT_TRUE(driver.has_value()) << core_base::error::chain(*driver.error());
    Driver& d = **driver;
    d.step();
    app->inner->updates().record_relaunch(program);
    d.push(ev::CloseRequested{});
    d.run();
    ASSERT_TRUE(d.closed());

    ASSERT_TRUE(wait_for([&] { return fs::exists(marker) && !window_test::read_text(marker).empty(); }));
    d.finish();  // already called by `run`: starts nothing more
    EXPECT_EQ(window_test::read_text(marker), "started with 0 arguments\n");
}

}  // namespace
