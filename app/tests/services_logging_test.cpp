#include "quorvel_app/logging.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core_base/log_capture.hpp"
#include "scoped_env.hpp"

namespace {

using core_base::log::Level;
using quorvel_app::logging::filter_for;

TEST(Logging, FilterFromRustLogOrInfo) {
    struct Case {
        std::optional<std::string> rust_log;  // nullopt: unset
        const char* target;
        bool info_passes;
        bool debug_passes;
    };
    const Case cases[] = {
        // Unset: every module's info passes, debug does not.
        {std::nullopt, "quorvel_app::platform", true, false},
        {std::nullopt, "core_slicer::engine", true, false},
        // Valid values are taken as they are.
        {"warn", "quorvel_app::platform", false, false},
        {"debug", "core_slicer::engine", true, true},
        {"quorvel_app=debug", "quorvel_app::platform", true, true},
        {"quorvel_app=debug", "core_slicer::engine", false, false},
        {"quorvel_app=debug,warn", "core_slicer::engine", false, false},
        // An invalid value is ignored as a whole: "info", never its valid part.
        {"debug,quorvel_app=loud", "quorvel_app::platform", true, false},
        {"core_slicer=loud", "core_slicer::engine", true, false},
        {"a b=debug", "core_slicer::engine", true, false},
        {"", "quorvel_app::platform", true, false},
        {"debug\xff", "quorvel_app::platform", true, false},
    };
    for (const Case& c : cases) {
        const auto filter =
            filter_for(c.rust_log ? std::optional<std::string_view>(*c.rust_log) : std::optional<std::string_view>());
        const Level least = filter.level_for(c.target);
        EXPECT_EQ(least <= Level::info, c.info_passes) << c.rust_log.value_or("(unset)") << " " << c.target;
        EXPECT_EQ(least <= Level::debug, c.debug_passes) << c.rust_log.value_or("(unset)") << " " << c.target;
    }
}

TEST(Logging, EventsGoToStandardOutputOneLineEach) {
    const char* saved = std::getenv("RUST_LOG");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("RUST_LOG", "quorvel_app=debug,nonsense=", 1);  // invalid: info for everyone
    ::setenv("NO_COLOR", "1", 1);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    quorvel_app::logging::install();
    auto log = core_base::log::logger("quorvel_app::logging_test");
    log->info("the window opened renderer={}", "\"llvmpipe\"");
    log->debug("not shown");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    if (previous) {
        ::setenv("RUST_LOG", previous->c_str(), 1);
    } else {
        ::unsetenv("RUST_LOG");
    }
    ::unsetenv("NO_COLOR");
    { core_base::testing::LogCapture restore; }  // back to standard error for the other tests

    EXPECT_EQ(err, "");
    // "2026-12-18T05:27:05.123456Z  INFO quorvel_app::logging_test: the window opened renderer=\"llvmpipe\"\n"
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_TRUE(out.ends_with(" INFO quorvel_app::logging_test: the window opened renderer=\"llvmpipe\"\n")) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out[4], '-');
    EXPECT_EQ(out.find("Z "), 26U) << out;
}

// One warning logged through `install` with standard output on a terminal under the
// given TERM and NO_COLOR: what the terminal received.
std::string logged_on_a_terminal(const char* term, const char* no_color) {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "(no terminal)";
    const quorvel_app::testing::ScopedEnv t("TERM", term ? std::optional<std::string>(term) : std::nullopt);
    const quorvel_app::testing::ScopedEnv n("NO_COLOR", no_color ? std::optional<std::string>(no_color) : std::nullopt);
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    quorvel_app::logging::install();
    core_base::log::logger("quorvel_app::logging_test")->warn("the window opened");
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(slave);
    { core_base::testing::LogCapture restore; }  // back to standard error for the other tests
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    std::string got;
    char buf[512];
    for (ssize_t n = 0; (n = ::read(master, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(master);
    return got;
}

// The desktop's log is coloured only on a terminal that can show colour, as the
// command line's is: never under TERM=dumb or without a TERM, never against NO_COLOR.
TEST(Logging, ColourOnlyOnACapableTerminal) {
    struct Case {
        const char* term;
        const char* no_color;
        bool coloured;
    };
    const Case cases[] = {
        {"xterm", nullptr, true}, {"xterm", "", true},   {"dumb", nullptr, false},
        {nullptr, nullptr, false}, {"xterm", "1", false},
    };
    for (const Case& c : cases) {
        const std::string got = logged_on_a_terminal(c.term, c.no_color);
        ASSERT_NE(got.find("quorvel_app::logging_test: the window opened"), std::string::npos) << got;
        EXPECT_EQ(got.find("\x1b[") != std::string::npos, c.coloured)
            << "TERM=" << (c.term ? c.term : "(unset)") << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)");
    }
}

}  // namespace
