// Showing a folder in the file manager and asking for a folder: the argument vectors
// of xdg-open and zenity, what a missing program gives, and the scripted dialogs'
// folder answers.

#include <gtest/gtest.h>

#include "scoped_env.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core_base/testing.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/platform/folders.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel_app::platform::dialogs::DialogError;
using quorvel_app::platform::dialogs::ScriptedDialogs;
using quorvel_app::platform::dialogs::ZenityDialogs;
using quorvel_app::platform::folders::XdgFolderOpener;


// The working folder changed for the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& to) : saved_(fs::current_path()) { fs::current_path(to); }
    ~ScopedCwd() {
        std::error_code ec;
        fs::current_path(saved_, ec);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    fs::path saved_;
};

// Everything written into the FIFO until its writer closes it; none when nothing came
// within a generous bound (the started program never ran).
std::optional<std::string> drain_fifo(const fs::path& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30'000) <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return out;
}

TEST(FolderOpener, XdgOpenGetsTheAbsoluteFolderAsItsOnlyArgument) {
    core_base::testing::TempDir temp;
    const fs::path bin = temp / "bin";
    fs::create_directories(bin);
    const fs::path fifo = temp / "argv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A stand-in xdg-open that writes its argument count and arguments, one a line.
    const fs::path script = bin / "xdg-open";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << fifo.native() << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);

    const fs::path work = temp / "work";
    fs::create_directories(work);
    struct Case {
        fs::path given;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"-rf", work / "-rf"},                                  // read as a path, never an option
        {"profiles/mine", work / "profiles/mine"},              // relative to the working folder
        {work / "with space", work / "with space"},             // absolute stays as it is
    };
    ScopedCwd cwd(work);
    const quorvel_app::testing::ScopedEnv path("PATH", fs::path(bin).string());
    XdgFolderOpener opener;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.native());
        ASSERT_TRUE(opener.open(c.given).has_value());
        const auto seen = drain_fifo(fifo);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(*seen, "1\n" + c.expected.native() + "\n");
    }
}

TEST(FolderOpener, AMissingXdgOpenIsTheSystemsNotFound) {
    core_base::testing::TempDir empty;
    const quorvel_app::testing::ScopedEnv path("PATH", empty.path().string());
    XdgFolderOpener opener;
    const auto opened = opener.open(empty.path());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code().value(), ENOENT);
}

TEST(FolderDialog, ZenityIsAskedForADirectory) {
    EXPECT_EQ(quorvel_app::platform::dialogs::folder_arguments(),
              (std::vector<std::string>{"zenity", "--file-selection", "--directory"}));
    // Without zenity on PATH the picker says so instead of answering.
    core_base::testing::TempDir empty;
    const quorvel_app::testing::ScopedEnv path("PATH", empty.path().string());
    ZenityDialogs dialogs;
    const auto answer = dialogs.pick_folder();
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().get<DialogError::NotInstalled>(), nullptr);
}

TEST(FolderDialog, TheScriptedPickerTakesTheSharedQueueInOrder) {
    ScriptedDialogs dialogs;
    dialogs.answer(fs::path("/srv/sliced"));
    dialogs.answer(std::nullopt);
    dialogs.answer(fs::path("/m/part.stl"));
    dialogs.fail(DialogError::Exit{5});

    const auto first = dialogs.pick_folder();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, std::optional<fs::path>("/srv/sliced"));
    const auto cancelled = dialogs.pick_folder();
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_FALSE(cancelled->has_value());
    // An open-file call between takes the next answer of the same queue.
    const auto file = dialogs.open_file("Open", {});
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, std::optional<fs::path>("/m/part.stl"));
    const auto failed = dialogs.pick_folder();
    ASSERT_FALSE(failed.has_value());
    ASSERT_NE(failed.error().get<DialogError::Exit>(), nullptr);
    EXPECT_EQ(failed.error().get<DialogError::Exit>()->status, 5);
    // Nothing left: cancelled.
    const auto none = dialogs.pick_folder();
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(dialogs.pending(), 0U);

    using Kind = ScriptedDialogs::Request::Kind;
    std::vector<Kind> kinds;
    for (const auto& r : dialogs.requests()) kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Folder, Kind::Folder, Kind::Open, Kind::Folder, Kind::Folder}));
    const auto& asked = dialogs.requests().front();
    EXPECT_TRUE(asked.title.empty());
    EXPECT_TRUE(asked.filters.empty());
    EXPECT_FALSE(asked.folder.has_value());
}

}  // namespace
