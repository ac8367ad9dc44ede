#include "quorvel_app/entry.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core_base/cleanup.hpp"
#include "core_base/testing.hpp"

namespace {

using quorvel_app::entry::path_argument;

TEST(Entry, TheFirstArgumentIsThePathByteForByte) {
    struct Case {
        std::vector<const char*> argv;
        std::optional<std::string> path;  // native bytes
    };
    const std::vector<Case> cases = {
        {{"quorvel-gui"}, std::nullopt},
        {{"quorvel-gui", "/models/a.stl", "/models/b.stl"}, "/models/a.stl"},  // the rest ignored
        {{"quorvel-gui", "-x"}, "-x"},                                        // no options
        {{"quorvel-gui", "--help", "-v"}, "--help"},
        {{"quorvel-gui", "mod\xff\xfe.stl"}, "mod\xff\xfe.stl"},  // not UTF-8, kept as it is
        {{"quorvel-gui", ""}, ""},
    };
    for (const Case& c : cases) {
        const auto got = path_argument(c.argv);
        ASSERT_EQ(got.has_value(), c.path.has_value()) << (c.argv.size() > 1 ? c.argv[1] : "(none)");
        if (got) {
            EXPECT_EQ(got->native(), *c.path);
        }
    }
}

TEST(Entry, MainsOwnArgumentsWork) {
    const char* argv[] = {"quorvel-gui", "-x", "second", nullptr};
    EXPECT_EQ(path_argument(3, argv)->native(), "-x");
    EXPECT_EQ(path_argument(1, argv), std::nullopt);
    EXPECT_EQ(path_argument(0, argv), std::nullopt);
}

// The signals that end the desktop program take the hidden temporary output it was
// writing with them, and still end it by their own default action. A child process
// installs the handlers, opens and arms a temporary file as a writer does, says it is
// ready and waits; the test signals it and waits, with a deadline, for it to end.
TEST(Entry, EndingSignalsRemoveTheTemporaryOutput) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        core_base::testing::TempDir dir;
        const std::filesystem::path temp = dir / ".plate.goo.quorvel-tmp";
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Whatever the test runner left set for these signals, the program starts
            // with their defaults.
            sigset_t all;
            sigemptyset(&all);
            for (const int s : {SIGTERM, SIGHUP, SIGINT}) {
                ::signal(s, SIG_DFL);
                sigaddset(&all, s);
            }
            ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
            if (!quorvel_app::entry::remove_temporaries_on_ending_signals()) ::_exit(3);
            core_base::cleanup::Armed armed = core_base::cleanup::Armed::arm(temp);
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || !armed.armed() || ::write(fd, "layers", 6) != 6) ::_exit(4);
            if (::write(ready[1], "r", 1) != 1) ::_exit(5);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        pollfd p{.fd = ready[0], .events = POLLIN, .revents = 0};
        const bool said = ::poll(&p, 1, 60'000) == 1;
        char byte = 0;
        const bool read = said && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!read) ::kill(child, SIGKILL);
        ASSERT_TRUE(read) << "waited for the child to arm its temporary file";
        ASSERT_TRUE(std::filesystem::exists(temp));

        ASSERT_EQ(::kill(child, signal), 0);
        int status = 0;
        pid_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ASSERT_EQ(ended, child) << "waited for the signalled child to end";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_FALSE(std::filesystem::exists(temp)) << "the temporary output was left behind";
    }
}

// The final error line quotes file and printer texts: it stays one line.
TEST(Entry, TheFailureLineShowsControlCharactersEscaped) {
    const core_base::error::Context failed("cannot open E\x1b]0;t\x07\nerror: x",
                                           core_base::error::IoError(std::make_error_code(std::errc::io_error)));
    EXPECT_EQ(quorvel_app::entry::failure_line(failed),
              "error: cannot open E\\u{1b}]0;t\\u{7}\\u{a}error: x: Input/output error (os error 5)\n");
}

}  // namespace
