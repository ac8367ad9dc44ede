// The install after its download: a package signed here (a test key in minisign's
// forms) put in place over a stand-in desktop program and command-line program in a
// private folder, and every refusal leaving both files as they were.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/minisign_keys.hpp"
#include "support/packages.hpp"
#include "support/temp_folder.hpp"
#include "quorvel_app/updates/install.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = quorvel_app::updates;
namespace pk = quorvel_app::testing::packages;
using quorvel_app::testing::MinisignKey;
using up::UpdateError;

// Hands `put_in_place` package bytes already in memory, packed by `release` and signed by a
// `MinisignKey`, with a request that `request_for` fills in. The request names only the desktop
// program; the command-line one is looked for beside it and left alone if it is absent or a
// folder. The signature and its comment are checked before the archive is read, and the archive
// before a file is touched. The desktop program is then replaced before the command-line one, so a
// failure at the second leaves the first already new.
const std::string FILE_NAME = "quorvel-0.5.0-linux-x86_64.tar.gz";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text, fs::perms mode) {
    // The stream is a temporary, so the file is written and closed before its mode is set. Setting
    // the mode afterwards gives exactly `mode`, whatever the process's umask is.
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

unsigned mode_of(const fs::path& path) {
    struct stat st{};
    // The mask keeps the permission bits and drops the file type. A path that cannot be read gives
    // 0, which equals none of the modes expected here.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777U) : 0U;
}

std::string text_of(const pk::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The installed pair in a private folder: the desktop program (0755) and, unless told
// otherwise, the command-line program beside it (0750).
struct Installed {
    explicit Installed(bool with_cli = true) {
        write_text(gui, "old gui", fs::perms(0755));
        if (with_cli) write_text(cli, "old cli", fs::perms(0750));
    }
    // Compares against what the constructor wrote, and also wants no ".new" file left beside
    // either program. The command-line program is looked at only where there is one, which suits
    // an `Installed(false)` too.
    void unchanged() const {
        EXPECT_EQ(read_text(gui), "old gui");
        EXPECT_EQ(mode_of(gui), 0755U);
        if (fs::exists(cli)) {
            EXPECT_EQ(read_text(cli), "old cli");
            EXPECT_EQ(mode_of(cli), 0750U);
        }
        EXPECT_FALSE(fs::exists(dir.path() / "quorvel-gui.new"));
        EXPECT_FALSE(fs::exists(dir.path() / "quorvel.new"));
    }
    // Stays ahead of `gui` and `cli`, which are made from its path; all three are ready before the
    // constructor's body writes the files.
    quorvel_app::testing::TempFolder dir;
    fs::path gui = dir.path() / "quorvel-gui";
    fs::path cli = dir.path() / "quorvel";
};

pk::Bytes release(const std::vector<pk::Member>& extra = {}) {
    std::vector<pk::Member> members = {pk::folder("Quorvel/"), pk::file("Quorvel/quorvel-gui", "new gui"),
                                       pk::file("Quorvel/quorvel", "new cli")};
    members.insert(members.end(), extra.begin(), extra.end());
    return pk::tar_gz(members);
}

up::install::Request request_for(const Installed& at, const MinisignKey& key, std::string signature,
                                 std::string file = FILE_NAME) {
    // The parts of a braced list are evaluated from left to right, so `url` is built from `file`
    // before `file` is moved from. Moving `.file` ahead of it would leave the address without its
    // name.
    return up::install::Request{.download = up::feed::Download{.url = "https://h/o/p/releases/download/v0.5.0/" + file,
                                                               .signature = std::move(signature),
                                                               .file = std::move(file)},
                                .version = {0, 5, 0},
                                .target = at.gui,
                                .key = key.public_text(),
                                .ca = std::nullopt};
}

TEST(UpdatesPutInPlace, ASignedPackageReplacesBothProgramsKeepingTheirModes) {
    const Installed at;
    const MinisignKey key;
    const pk::Bytes package = release();
    EXPECT_EQ(up::install::expected_comment({0, 5, 0}, FILE_NAME), "quorvel 0.5.0 " + FILE_NAME);
    const auto done = up::install::put_in_place(
        package, request_for(at, key, key.sign(text_of(package), "quorvel 0.5.0 " + FILE_NAME)));
    ASSERT_TRUE(done.has_value()) << core_base::error::chain(done.error());
    EXPECT_EQ(read_text(at.gui), "new gui");
    EXPECT_EQ(read_text(at.cli), "new cli");
    // The two modes differ on purpose: each program has to keep its own, and one shared mode for
    // both would fail one of these lines.
    EXPECT_EQ(mode_of(at.gui), 0755U);
    EXPECT_EQ(mode_of(at.cli), 0750U);
    EXPECT_FALSE(fs::exists(at.dir.path() / "quorvel-gui.new"));
    EXPECT_FALSE(fs::exists(at.dir.path() / "quorvel.new"));
}

TEST(UpdatesPutInPlace, RefusalsLeaveBothFilesAsTheyWere) {
    const MinisignKey key;
    const MinisignKey stranger;
    const pk::Bytes package = release();
    pk::Bytes tampered = package;
    tampered[tampered.size() / 2] ^= 0x01U;
    const std::string right = "quorvel 0.5.0 " + FILE_NAME;
    struct Case {
        const char* name;
        std::string signature;
        pk::Bytes package;
        std::string message;
    };
    // The first three rows are properly signed over the wrong comment, so the message quotes both
    // comments. The last three do not pass the signature check and share one message. The changed
    // byte sits inside the compressed data, and the signature message for it shows that the check
    // comes before unpacking.
    const Case cases[] = {
        {"another version named", key.sign(text_of(package), "quorvel 0.5.1 " + FILE_NAME), package,
         "the signature is for `quorvel 0.5.1 " + FILE_NAME + "`, not `" + right + "`"},
        {"another file named", key.sign(text_of(package), "quorvel 0.5.0 other.tar.gz"), package,
         "the signature is for `quorvel 0.5.0 other.tar.gz`, not `" + right + "`"},
        {"other letter case", key.sign(text_of(package), "Quorvel 0.5.0 " + FILE_NAME), package,
         "the signature is for `Quorvel 0.5.0 " + FILE_NAME + "`, not `" + right + "`"},
        {"one byte changed", key.sign(text_of(package), right), tampered,
         "the download is not signed with the Quorvel release key"},
        {"another key", stranger.sign(text_of(package), right), package,
         "the download is not signed with the Quorvel release key"},
        {"no signature", "", package, "the download is not signed with the Quorvel release key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair for each row, so that a file changed by one row cannot hide in the next.
        const Installed at;
        const auto done = up::install::put_in_place(c.package, request_for(at, key, c.signature));
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().message(), c.message);
        at.unchanged();
    }
}

TEST(UpdatesPutInPlace, WhatThePackageHoldsDecidesWhatIsReplaced) {
    const MinisignKey key;
    const std::string right = "quorvel 0.5.0 " + FILE_NAME;

    // No desktop program: nothing is written.
    {
        const Installed at;
        const pk::Bytes only_cli = pk::tar_gz({pk::file("Quorvel/quorvel", "new cli")});
        // The archive does hold the command-line program, yet it must not be replaced alone: the
        // desktop program is required and is looked for before anything is written.
        const auto done = up::install::put_in_place(only_cli, request_for(at, key, key.sign(text_of(only_cli), right)));
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().message(), "the downloaded archive holds no `quorvel-gui`");
        at.unchanged();
    }
    // No command-line program beside the desktop one: only the desktop one is replaced.
    {
        const Installed at(false);
        const pk::Bytes package = release();
        // The package still holds "new cli"; an update replaces a program that is there and does
        // not add one that was not installed.
        ASSERT_TRUE(up::install::put_in_place(package, request_for(at, key, key.sign(text_of(package), right))));
        EXPECT_EQ(read_text(at.gui), "new gui");
        EXPECT_FALSE(fs::exists(at.cli));
    }
    // A folder named like the command-line program is no program to replace.
    {
        const Installed at(false);
        fs::create_directory(at.cli);
        const pk::Bytes package = release();
        ASSERT_TRUE(up::install::put_in_place(package, request_for(at, key, key.sign(text_of(package), right))));
        EXPECT_EQ(read_text(at.gui), "new gui");
        EXPECT_TRUE(fs::is_directory(at.cli));
    }
    // A ".ZIP" file name is read as tar inside gzip, and a ZIP fails there.
    {
        const Installed at;
        const pk::Bytes zip = pk::zip_bytes({pk::file("Quorvel/quorvel-gui", "new gui")});
        const std::string upper = "quorvel-0.5.0-linux-x86_64.ZIP";
        // The upper-case name goes into both the request and the signed comment, so the signature
        // check passes and the refusal can come only from reading the archive.
        const auto done = up::install::put_in_place(
            zip, request_for(at, key, key.sign(text_of(zip), "quorvel 0.5.0 " + upper), upper));
        ASSERT_FALSE(done.has_value());
        EXPECT_NE(done.error().get<UpdateError::Archive>(), nullptr);
        at.unchanged();
    }
}

TEST(UpdatesPutInPlace, AFailedCommandLineReplaceKeepsTheDesktopProgramAndATryAgainSucceeds) {
    const Installed at;
    const MinisignKey key;
    const pk::Bytes package = release();
    const auto request = request_for(at, key, key.sign(text_of(package), "quorvel 0.5.0 " + FILE_NAME));
    // A folder at the command-line program's temporary name cannot be cleared away.
    fs::create_directory(at.dir.path() / "quorvel.new");
    // The inner folder matters: an empty folder could be removed like a file, but one with
    // something in it cannot, so the temporary name stays taken.
    fs::create_directory(at.dir.path() / "quorvel.new" / "held");
    const auto failed = up::install::put_in_place(package, request);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "cannot replace " + at.cli.string());
    // The desktop program was replaced before the failure and is not put back, so for now the two
    // programs are of different releases.
    EXPECT_EQ(read_text(at.gui), "new gui");
    EXPECT_EQ(read_text(at.cli), "old cli");

    fs::remove_all(at.dir.path() / "quorvel.new");
    // The same request works again although the desktop program is already the new one, so a user
    // can simply repeat a half-finished install.
    ASSERT_TRUE(up::install::put_in_place(package, request).has_value());
    EXPECT_EQ(read_text(at.cli), "new cli");
    EXPECT_EQ(mode_of(at.cli), 0750U);
}

}  // namespace
