// Unpacking release packages built here with libarchive's and libzip's writers
// (packages.hpp),
// replacing program files in a private folder, and the refusals of the running
// program's path.

#include "quorvel_app/updates/install.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_base/error.hpp"
#include "file_bytes.hpp"
#include "packages.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace install = quorvel_app::updates::install;
using quorvel_app::testing::read_file;
using quorvel_app::testing::TempFolder;
using quorvel_app::updates::UpdateError;
using quorvel_app::testing::packages::Bytes;
using quorvel_app::testing::packages::bytes_of;
using quorvel_app::testing::packages::Member;
using quorvel_app::testing::packages::file;
using quorvel_app::testing::packages::folder;
using quorvel_app::testing::packages::symlink;
using quorvel_app::testing::packages::hardlink;
using quorvel_app::testing::packages::zip_link;
using quorvel_app::testing::packages::tar_gz;
using quorvel_app::testing::packages::zip_bytes;
using quorvel_app::testing::packages::SAME_NAME_STAND_IN;

// Content larger than one read chunk, so that members are read in several pieces.
Bytes big_content() {
    // The seed is fixed, so each call returns the same bytes and a test can build the expected
    // content again. The arithmetic is unsigned and wraps by definition. Only the top eight bits
    // are kept, as the low bits of such a generator repeat in short cycles; the result hardly
    // compresses, which the test with a shortened package relies on.
    Bytes out(200'000);
    std::uint32_t x = 12345;
    for (auto& b : out) {
        x = x * 1103515245U + 12345U;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// ---- unpacking ----

struct UnpackCase {
    const char* what;
    bool zip;
    std::vector<Member> members;
    std::string gui;
    // Empty means that the package must yield no command line program, which differs from one with
    // empty content.
    std::optional<std::string> cli;
};

TEST(UpdatesInstallUnpack, TakesOutOnlyTheTwoProgramsRegularFilesOnlyLaterWins) {
    // In the first tar case the links come after the regular files of the same names. As the later
    // member wins, counting links would replace `CLI` with the README text, so the expected values
    // show that they are skipped. The zip cases do the same with folder and link entries, and also
    // treat a backslash in a member name as a slash.
    const std::vector<UnpackCase> cases = {
        {"tar: both programs beside a folder, a link named like a program and other files",
         false,
         {folder("Quorvel/"), file("Quorvel/quorvel-gui", "GUI"), file("Quorvel/quorvel", "CLI"),
          file("Quorvel/README", "read me"), symlink("Quorvel/quorvel-gui", "/etc/passwd"),
          hardlink("Quorvel/quorvel", "Quorvel/README")},
         "GUI",
         "CLI"},
        {"tar: the desktop program alone", false, {file("Quorvel/quorvel-gui", "GUI")}, "GUI", std::nullopt},
        {"tar: a later member of the same name wins",
         false,
         {file("Quorvel/quorvel-gui", "old"), file("Quorvel/quorvel", "c1"), file("Quorvel/quorvel-gui", "new"),
          file("Quorvel/quorvel", "c2")},
         "new",
         "c2"},
        {"zip: backslash member found; folder and link entries of that name skipped",
         true,
         {folder("Quorvel/quorvel-gui/"), file("Quorvel\\quorvel-gui", "GUI"), zip_link("Quorvel/quorvel-gui", "x"),
          folder("Quorvel\\quorvel\\"), file("Quorvel/quorvel", "CLI")},
         "GUI",
         "CLI"},
        {"zip: two members of one name, the later one wins",
         true,
         {file("Quorvel/quorvel-gui", "first"), file(std::string(SAME_NAME_STAND_IN), "second")},
         "second",
         std::nullopt},
        {"zip: slash and backslash spellings are one name",
         true,
         {file("Quorvel/quorvel-gui", "first"), file("Quorvel\\quorvel-gui", "second")},
         "second",
         std::nullopt},
    };
    for (const UnpackCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes and the file name have to agree, because the ending of the name chooses how
        // the package is read.
        const Bytes package = c.zip ? zip_bytes(c.members) : tar_gz(c.members);
        const auto got = install::unpack(package, c.zip ? "quorvel-0.5.0-linux-x86_64.zip"
                                                        : "quorvel-0.5.0-linux-x86_64.tar.gz");
        ASSERT_TRUE(got.has_value()) << core_base::error::chain(got.error());
        EXPECT_EQ(got->gui, bytes_of(c.gui));
        if (c.cli) {
            ASSERT_TRUE(got->cli.has_value());
            EXPECT_EQ(*got->cli, bytes_of(*c.cli));
        } else {
            EXPECT_FALSE(got->cli.has_value());
        }
    }
}

TEST(UpdatesInstallUnpack, ContentsLargerThanOneReadComeBackWhole) {
    const Bytes gui = big_content();
    // The same bytes reversed: equal in length but different in content, so a mix-up of the two
    // programs would show.
    const Bytes cli(gui.rbegin(), gui.rend());
    for (const bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "tar");
        const std::vector<Member> members = {file("Quorvel/quorvel-gui", gui), file("Quorvel/quorvel", cli)};
        const auto got = install::unpack(zip ? zip_bytes(members) : tar_gz(members), zip ? "p.zip" : "p.tar.gz");
        ASSERT_TRUE(got.has_value()) << core_base::error::chain(got.error());
        EXPECT_EQ(got->gui, gui);
        // Compares an optional with plain bytes; an absent program is unequal to them, so this
        // also checks that it is there.
        EXPECT_EQ(got->cli, cli);
    }
}

TEST(UpdatesInstallUnpack, WithoutTheDesktopProgramIsMissing) {
    // Near misses of the wanted member: at the top level, with an extra ending, and in a folder
    // spelled in lower case. The first package does hold the other program, yet that alone is not
    // enough. An archive with no members counts as readable, so it fails as Missing and not as
    // Archive.
    const std::vector<std::pair<const char*, Bytes>> packages = {
        {"p.tar.gz", tar_gz({file("Quorvel/quorvel", "CLI"), file("quorvel-gui", "top level"),
                             file("Quorvel/quorvel-gui.bin", "other name"), file("quorvel/quorvel-gui", "case")})},
        {"p.tar.gz", tar_gz({symlink("Quorvel/quorvel-gui", "quorvel"), folder("Quorvel/quorvel-gui/")})},
        {"p.tar.gz", tar_gz({})},
        {"p.zip", zip_bytes({folder("Quorvel/quorvel-gui/"), zip_link("Quorvel/quorvel-gui", "x")})},
    };
    for (const auto& [name, package] : packages) {
        const auto got = install::unpack(package, name);
        ASSERT_FALSE(got.has_value()) << name;
        const auto* missing = got.error().get<UpdateError::Missing>();
        ASSERT_NE(missing, nullptr) << got.error().debug();
        EXPECT_EQ(missing->name, "quorvel-gui");
        EXPECT_EQ(got.error().message(), "the downloaded archive holds no `quorvel-gui`");
    }
}

TEST(UpdatesInstallUnpack, UnreadablePackagesFailAsArchive) {
    // Used under two wrong names and, at the end, under a right one, which shows that the name and
    // not the bytes caused the failures.
    const Bytes zip = zip_bytes({file("Quorvel/quorvel-gui", "GUI")});
    Bytes cut = tar_gz({file("Quorvel/quorvel-gui", big_content())});
    // Half of a stream that hardly compresses ends in the middle of the member's content, so the
    // header is readable and the failure comes while reading data.
    cut.resize(cut.size() / 2);
    const std::vector<std::pair<const char*, Bytes>> packages = {
        {"quorvel-0.5.0.ZIP", zip},  // only a lower-case ".zip" is read as ZIP
        {"quorvel-0.5.0.zip.tar.gz", zip},
        {"quorvel-0.5.0.tar.gz", cut},
        {"quorvel-0.5.0.tar.gz", bytes_of("not an archive at all")},
        {"quorvel-0.5.0.zip", bytes_of("not an archive at all")},
        {"quorvel-0.5.0.zip", tar_gz({file("Quorvel/quorvel-gui", "GUI")})},
    };
    for (const auto& [name, package] : packages) {
        const auto got = install::unpack(package, name);
        ASSERT_FALSE(got.has_value()) << name;
        ASSERT_NE(got.error().get<UpdateError::Archive>(), nullptr) << name << ": " << got.error().debug();
        // The outer message is the same for all of these packages; what went wrong in each is left
        // to the source, which must exist and say something.
        EXPECT_EQ(got.error().message(), "the downloaded archive cannot be unpacked");
        ASSERT_NE(got.error().source(), nullptr);
        EXPECT_FALSE(got.error().source()->message().empty());
    }
    // The same ZIP bytes under their proper name unpack.
    EXPECT_TRUE(install::unpack(zip, "quorvel-0.5.0.zip").has_value());
}

// ---- replacing ----

void write_file(const fs::path& p, std::string_view content, mode_t mode) {
    // The unnamed stream is closed at the end of this statement, so the content is on file before
    // the mode changes. The mode is set explicitly because the one given at creation depends on
    // the umask. A failed assertion in here ends only this helper, not the calling test.
    std::ofstream(p, std::ios::binary) << content;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

// Reads the entry itself and not what a link points to. The mask keeps the permission bits with
// setuid, setgid and sticky, and drops the file type. If the call fails the structure is still
// zeroed, so the result is 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// `fs::exists` follows links and would report a dangling one as absent; with lstat any entry of
// that name counts, which the checks for leftovers need.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

TEST(UpdatesInstallReplace, TemporaryNameReplacesTheExtension) {
    // Only the extension of the last component changes: `quorvel-gui.bin` and `quorvel-gui` share
    // one temporary name, while the dot in the folder `q.d` is left alone.
    EXPECT_EQ(install::temporary_of("/opt/q/quorvel-gui"), fs::path("/opt/q/quorvel-gui.new"));
    EXPECT_EQ(install::temporary_of("/opt/q/quorvel-gui.bin"), fs::path("/opt/q/quorvel-gui.new"));
    EXPECT_EQ(install::temporary_of("/opt/q.d/quorvel"), fs::path("/opt/q.d/quorvel.new"));
}

TEST(UpdatesInstallReplace, WritesThroughTheTemporaryFileKeepingTheModes) {
    struct Case {
        const char* name;
        mode_t mode;
        bool leftover;  // a stale temporary file from an earlier attempt
    };
    // In the second case the leftover has mode 0600 and the target 0750. The new program must end
    // up with 0750, so the mode has to come from the old target and not from a reused temporary
    // file.
    const Case cases[] = {
        {"quorvel-gui", 0755, false},
        {"quorvel", 0750, true},
        {"quorvel-gui.bin", 0755, true},
    };
    const Bytes fresh = big_content();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path target = dir.path() / c.name;
        write_file(target, "old program", c.mode);
        // Worked out here without `temporary_of`, so that a mistake in that function cannot hide
        // itself.
        const fs::path temporary = target.parent_path() / (target.stem().string() + ".new");
        if (c.leftover) write_file(temporary, "half written", 0600);

        const auto done = install::replace(target, fresh);
        ASSERT_TRUE(done.has_value()) << core_base::error::chain(done.error());
        EXPECT_EQ(bytes_of(read_file(target)), fresh);
        EXPECT_EQ(mode_of(target), c.mode);
        EXPECT_FALSE(exists_no_follow(temporary));
        // Nothing else is left in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(UpdatesInstallReplace, LinkPlantedAtTheTemporaryNameLeavesItsTargetUntouched) {
    TempFolder dir;
    const fs::path target = dir.path() / "quorvel-gui";
    const fs::path precious = dir.path() / "precious";
    write_file(target, "old program", 0755);
    write_file(precious, "keep me", 0644);
    // Opening this name for writing in the ordinary way would follow the link, overwrite
    // `precious` and perhaps change its mode. The checks below therefore look at both content and
    // mode of that file.
    fs::create_symlink(precious, dir.path() / "quorvel-gui.new");

    const auto done = install::replace(target, bytes_of("new program"));
    ASSERT_TRUE(done.has_value()) << core_base::error::chain(done.error());
    EXPECT_EQ(read_file(target), "new program");
    EXPECT_EQ(mode_of(target), 0755);
    EXPECT_EQ(read_file(precious), "keep me");
    EXPECT_EQ(mode_of(precious), 0644);
    EXPECT_FALSE(exists_no_follow(dir.path() / "quorvel-gui.new"));
}

// Makes a folder refuse new entries for as long as the value lives: its write bits
// off, and for a privileged user (who ignores them) the immutable flag.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(fs::path p) : path_(std::move(p)) {
        ::chmod(path_.c_str(), 0555);
        // Without privileges the missing write bits are enough to stop new entries, so there is no
        // flag to set.
        if (::geteuid() != 0) {
            held_ = true;
            return;
        }
        // File flags are read and set through an open descriptor, and a folder can only be opened
        // for reading.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            // The flags are read first and one bit is added, so the others the folder already has
            // are written back unchanged. File systems without such flags, or a process lacking
            // the capability, make one of the two calls fail, and `held_` stays false.
            flags |= FS_IMMUTABLE_FL;
            held_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            immutable_ = held_;
        }
        if (fd >= 0) ::close(fd);
    }
    // The immutable flag has to go first: while it is set the mode cannot be changed, and the
    // entries in the folder cannot be deleted when the temporary folder is cleaned up.
    ~ReadOnlyFolder() {
        if (immutable_) {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        }
        ::chmod(path_.c_str(), 0755);
    }
    // A copy would undo the protection when it is destroyed, while the first value still counts on
    // it.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    [[nodiscard]] bool held() const { return held_; }

private:
    fs::path path_;
    // Says whether the folder is taken to refuse new entries, by either means; `immutable_` says
    // only whether the destructor has a flag to clear.
    bool held_ = false;
    bool immutable_ = false;
};

// Returns void because the ASSERT macros leave by a plain return. For the same reason a failure
// ends only this helper, and the calling test goes on to its own checks.
void expect_replace_error(const std::expected<void, UpdateError>& got, const fs::path& target) {
    ASSERT_FALSE(got.has_value());
    const auto* replace = got.error().get<UpdateError::Replace>();
    ASSERT_NE(replace, nullptr) << got.error().debug();
    EXPECT_EQ(replace->path, target);
    EXPECT_EQ(got.error().message(), "cannot replace " + target.string());
    ASSERT_NE(got.error().source(), nullptr);
}

TEST(UpdatesInstallReplace, FailuresLeaveTheTargetAndNoTemporaryFile) {
    {
        SCOPED_TRACE("no file at the target");
        TempFolder dir;
        const fs::path target = dir.path() / "quorvel-gui";
        expect_replace_error(install::replace(target, bytes_of("new")), target);
        // A missing target is an error and not a first installation: neither the target nor a
        // temporary file may appear.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
    {
        SCOPED_TRACE("the rename is refused: a folder stands at the target");
        TempFolder dir;
        const fs::path target = dir.path() / "quorvel-gui";
        // A regular file cannot be renamed over a folder, so the failure comes at the last step,
        // when the temporary file already exists and has to be removed again.
        fs::create_directory(target);
        write_file(target / "inside", "x", 0644);
        expect_replace_error(install::replace(target, bytes_of("new")), target);
        EXPECT_TRUE(fs::is_directory(target));
        EXPECT_EQ(read_file(target / "inside"), "x");
        EXPECT_FALSE(exists_no_follow(dir.path() / "quorvel-gui.new"));
    }
}

TEST(UpdatesInstallReplace, AFolderThatTakesNoNewFileFailsAndKeepsTheTarget) {
    TempFolder dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directory(bin);
    const fs::path target = bin / "quorvel-gui";
    write_file(target, "old program", 0755);
    {
        // The inner scope makes the folder writable again before the checks below and before `dir`
        // removes it. The skip returns from the test, but the destructor still runs on that way
        // out.
        ReadOnlyFolder read_only(bin);
        if (!read_only.held()) GTEST_SKIP() << "this file system cannot make a folder read-only";
        expect_replace_error(install::replace(target, bytes_of("new")), target);
    }
    // The same content and mode as before: the old program must stay usable when no temporary file
    // can be created beside it.
    EXPECT_EQ(read_file(target), "old program");
    EXPECT_EQ(mode_of(target), 0755);
    EXPECT_FALSE(exists_no_follow(bin / "quorvel-gui.new"));
}

// ---- the running program ----

TEST(UpdatesInstallCurrentExe, RefusesWithoutAPathUnderAnAppImageAndUnderUsr) {
    const std::string cannot_locate = "The running program cannot be located.";
    const std::string elsewhere = "This copy is updated by downloading the new package.";
    struct Case {
        // Absent and empty are different inputs for `appimage`: the first stands for an unset
        // variable, the second for one set to nothing. An absent `refusal` means that the path
        // must be accepted and returned unchanged.
        std::optional<fs::path> exe;
        std::optional<std::string_view> appimage;
        std::optional<std::string> refusal;
    };
    // A missing path is reported first, even when an AppImage is named. An empty AppImage value
    // still refuses, so being set is what counts. `/usr` has to match as the whole first
    // component: `/usr/local/bin` is refused, while `/usr2`, `/usrx` and `/home/usr` pass, which a
    // comparison of leading characters alone would get wrong.
    const Case cases[] = {
        {std::nullopt, std::nullopt, cannot_locate},
        {std::nullopt, "/home/u/Quorvel.AppImage", cannot_locate},
        {"/opt/quorvel/quorvel-gui", std::nullopt, std::nullopt},
        {"/opt/quorvel/quorvel-gui", "/home/u/Quorvel.AppImage", elsewhere},
        {"/opt/quorvel/quorvel-gui", "", elsewhere},
        {"/usr/bin/quorvel-gui", std::nullopt, elsewhere},
        {"/usr/local/bin/quorvel-gui", std::nullopt, elsewhere},
        {"/usr2/bin/quorvel-gui", std::nullopt, std::nullopt},
        {"/usrx/quorvel-gui", std::nullopt, std::nullopt},
        {"/home/usr/quorvel-gui", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe ? c.exe->string() : "(none)");
        const auto got = install::current_exe_of(c.exe, c.appimage);
        if (c.refusal) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), *c.refusal);
        } else {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, *c.exe);
        }
    }
}

TEST(UpdatesInstallCurrentExe, TheRunningProgramFollowsAppImageOnEveryCall) {
    const char* before = std::getenv("APPIMAGE");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the setenv calls below.
    const std::optional<std::string> saved = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // A condition of the test itself: for a test program run from under `/usr/`, the last call
    // would be refused for its path and not for the variable.
    ASSERT_FALSE(self.string().starts_with("/usr/"));

    ::setenv("APPIMAGE", "/home/u/Quorvel.AppImage", 1);
    // The three results are taken within one process, so a value remembered from the first call
    // would show up in the later ones.
    const auto set = install::current_exe();
    ::setenv("APPIMAGE", "", 1);
    const auto empty = install::current_exe();
    ::unsetenv("APPIMAGE");
    const auto unset = install::current_exe();
    // Restored before the first assertion on the results, since a failing ASSERT returns and would
    // leave the changed variable to later tests. If it was not set before, the unsetenv above has
    // already put things back.
    if (saved) ::setenv("APPIMAGE", saved->c_str(), 1);

    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), "This copy is updated by downloading the new package.");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "This copy is updated by downloading the new package.");
    ASSERT_TRUE(unset.has_value()) << unset.error();
    EXPECT_EQ(*unset, self);
    EXPECT_FALSE(install::from_store());
}

}  // namespace
