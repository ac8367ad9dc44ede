// The profile folder: which files a kind folder lends the catalogue, how files are
// written and deleted, the id rule, and where the folder is.

#include "printer_profiles/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "printer_profiles/catalogue.hpp"
#include "profile_folder.hpp"

namespace {

using core_base::testing::TempDir;
using printer_profiles::error::ProfileError;
using printer_profiles::store::DirStore;
using printer_profiles::store::is_valid_id;
using printer_profiles::store::Kind;
using printer_profiles::store::StoredFile;
using profile_folder::names_in;
using profile_folder::read_file;
using profile_folder::ScopedEnv;
using profile_folder::write_file;

// The path of an `Io` error, or a note of what came instead.
std::string io_path(const ProfileError& e) {
    // `get` gives a null pointer when the error holds another kind, so a mismatch reaches the
    // caller's EXPECT_EQ as readable text instead of a null dereference.
    const auto* io = e.get<ProfileError::Io>();
    return io != nullptr ? io->path.string() : "not Io: " + e.debug();
}

TEST(Store, KindsHaveTheirFoldersAndLabels) {
    using printer_profiles::store::folder_of;
    using printer_profiles::store::KINDS;
    using printer_profiles::store::label_of;
    std::vector<std::string> folders;
    std::vector<std::string> labels;
    // The lists are filled in the order of KINDS, so the comparisons below pin that order as well
    // as the words: reordering the kinds fails here.
    for (Kind k : KINDS) {
        folders.emplace_back(folder_of(k));
        labels.emplace_back(label_of(k));
    }
    EXPECT_EQ(folders, (std::vector<std::string>{"printers", "resins", "supports", "hollow", "drain"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"printer", "resin", "support profile", "hollow profile",
                                                "drain profile"}));
}

TEST(Store, PathOfJoinsRootKindFolderAndId) {
    // The root is a made-up path. The checks compare text and need nothing on disk.
    DirStore store("/home/u/.config/quorvel/profiles");
    EXPECT_EQ(store.path_of(Kind::Resin, "abc"), "/home/u/.config/quorvel/profiles/resins/abc.toml");
    EXPECT_EQ(store.path_of(Kind::Drain, "x-1"), "/home/u/.config/quorvel/profiles/drain/x-1.toml");
    EXPECT_EQ(store.debug(), "DirStore { root: \"/home/u/.config/quorvel/profiles\" }");
}

TEST(Store, ReadsOnlyFilesWhoseExtensionIsExactlyToml) {
    TempDir root;
    const auto folder = root.path() / "printers";
    // By the rules of std::filesystem, `.toml` is a name without an extension, `d.toml.bak` has
    // the extension `.bak`, and `c.TOML` differs in case. That leaves `a.toml` and `.b.toml`.
    for (const char* name : {"a.toml", ".b.toml", "c.TOML", "d.toml.bak", "e.txt", ".toml", "f"}) {
        write_file(folder / name, std::string("text of ") + name);
    }
    // A leftover of an interrupted write is not a profile.
    write_file(folder / ".g.toml.tmp", "half");

    auto files = DirStore(root.path()).read_all(Kind::Printer);
    ASSERT_TRUE(files.has_value()) << files.error().debug();
    // Directory iteration has no fixed order, so the result is sorted before it is compared. The
    // dot sorts before letters, which puts `.b` first.
    std::sort(files->begin(), files->end(), [](const auto& x, const auto& y) { return x.id < y.id; });
    // The id is the file name without its last extension, so the leading dot of `.b.toml` stays in
    // the id `.b`.
    EXPECT_EQ(*files, (std::vector<StoredFile>{{".b", folder / ".b.toml", "text of .b.toml"},
                                               {"a", folder / "a.toml", "text of a.toml"}}));
}

TEST(Store, MissingFoldersAreEmpty) {
    TempDir root;
    // Comparing the result with a plain vector is true only if it holds a value, so an error would
    // fail these lines too.
    EXPECT_EQ(DirStore(root.path() / "nowhere").read_all(Kind::Resin), std::vector<StoredFile>{});
    EXPECT_EQ(DirStore(root.path()).read_all(Kind::Support), std::vector<StoredFile>{});
}

TEST(Store, UnreadableEntriesFailTheWholeKind) {
    TempDir root;
    const auto folder = root.path() / "supports";
    // This readable file stays in place through the three cases below, which shows that one good
    // entry does not save the kind.
    write_file(folder / "good.toml", "fine");

    // A folder named like a profile.
    std::filesystem::create_directories(folder / "x.toml");
    auto r = DirStore(root.path()).read_all(Kind::Support);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(io_path(r.error()), (folder / "x.toml").string());
    EXPECT_EQ(r.error().message(), "cannot read " + (folder / "x.toml").string());
    // Each bad entry is removed before the next is made. With two present, the reported path would
    // depend on the order of the directory.
    std::filesystem::remove(folder / "x.toml");

    // Content that is not UTF-8.
    write_file(folder / "latin1.toml", "name = \"R\xE9sine\"\n");
    // The byte E9 opens a three-byte UTF-8 sequence, but the letter after it is no continuation
    // byte, so the text cannot be decoded.
    r = DirStore(root.path()).read_all(Kind::Support);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(io_path(r.error()), (folder / "latin1.toml").string());
    std::filesystem::remove(folder / "latin1.toml");

    // A link to nothing.
    std::filesystem::create_symlink(root.path() / "gone", folder / "dangling.toml");
    // The link carries the right extension, so it counts as a profile that cannot be read, not as
    // a missing file.
    r = DirStore(root.path()).read_all(Kind::Support);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(io_path(r.error()), (folder / "dangling.toml").string());
}

TEST(Store, KindFolderThatIsAFileFailsWithTheFolder) {
    TempDir root;
    write_file(root.path() / "hollow", "not a folder");
    // A missing kind folder reads as empty, but a file in its place is an error that names the
    // folder's own path.
    auto r = DirStore(root.path()).read_all(Kind::Hollow);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(io_path(r.error()), (root.path() / "hollow").string());
}

TEST(Store, FileNamesThatAreNotUtf8AreSkipped) {
    TempDir root;
    const auto folder = root.path() / "resins";
    // The byte FF occurs in no UTF-8 text. Such a name is passed over without an error, whereas
    // undecodable content fails the whole kind. The file system must accept arbitrary bytes in
    // names for this test to run.
    write_file(folder / "ok.toml", "fine");
    write_file(folder / std::filesystem::path("bad\xFF.toml"), "skipped");
    auto files = DirStore(root.path()).read_all(Kind::Resin);
    ASSERT_TRUE(files.has_value()) << files.error().debug();
    ASSERT_EQ(files->size(), 1U);
    EXPECT_EQ(files->front().id, "ok");
}

TEST(Store, WriteCreatesFoldersAndReplacesWholeFiles) {
    TempDir tmp;
    // Neither `fresh` nor `profiles` exists yet, so the first write has to create the whole chain
    // of folders down to `printers`.
    const auto root = tmp.path() / "fresh" / "profiles";
    DirStore store(root);
    ASSERT_TRUE(store.write(Kind::Printer, "p-1", "first version, rather long\n").has_value());
    EXPECT_EQ(read_file(root / "printers" / "p-1.toml"), "first version, rather long\n");

    // The second text is shorter than the first, so writing over the old bytes without cutting the
    // file would leave a visible tail.
    ASSERT_TRUE(store.write(Kind::Printer, "p-1", "second\n").has_value());
    EXPECT_EQ(read_file(root / "printers" / "p-1.toml"), "second\n");
    // Nothing of the temporary file is left beside it.
    EXPECT_EQ(names_in(root / "printers"), std::vector<std::string>{"p-1.toml"});

    auto files = store.read_all(Kind::Printer);
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, (std::vector<StoredFile>{{"p-1", root / "printers" / "p-1.toml", "second\n"}}));
}

TEST(Store, FailedWritesNameTheirPathAndKeepTheOldState) {
    TempDir root;
    DirStore store(root.path());

    // The kind folder cannot be made: a file stands there.
    write_file(root.path() / "drain", "in the way");
    // The failure lies in making the folder, so the error names `drain` and not the file
    // `drain/d.toml`.
    auto r = store.write(Kind::Drain, "d", "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(io_path(r.error()), (root.path() / "drain").string());

    // The target is a folder: the rename fails, the folder stays, no temporary file.
    std::filesystem::create_directories(root.path() / "resins" / "r.toml");
    r = store.write(Kind::Resin, "r", "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(io_path(r.error()), (root.path() / "resins" / "r.toml").string());
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / "resins" / "r.toml"));
    // The listing shows that the temporary file is cleaned up on this failing path as well.
    EXPECT_EQ(names_in(root.path() / "resins"), std::vector<std::string>{"r.toml"});
}

TEST(Store, RemoveTwiceIsFine) {
    TempDir root;
    DirStore store(root.path());
    ASSERT_TRUE(store.write(Kind::Hollow, "h", "x").has_value());
    // The first call deletes the file. The second finds nothing and still succeeds, so callers
    // need not check for existence first.
    EXPECT_TRUE(store.remove(Kind::Hollow, "h").has_value());
    EXPECT_FALSE(std::filesystem::exists(root.path() / "hollow" / "h.toml"));
    EXPECT_TRUE(store.remove(Kind::Hollow, "h").has_value());
    // Not even the folder needs to exist.
    EXPECT_TRUE(store.remove(Kind::Drain, "never").has_value());

    // What is not a file is not deleted.
    std::filesystem::create_directories(root.path() / "hollow" / "dir.toml");
    auto r = store.remove(Kind::Hollow, "dir");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(io_path(r.error()), (root.path() / "hollow" / "dir.toml").string());
}

TEST(Store, IdRule) {
    // A hyphen may stand anywhere, even alone or doubled, and a digit may come first.
    for (const char* ok : {"elegoo-mars-5", "---", "-", "a--b", "9", "x"}) EXPECT_TRUE(is_valid_id(ok)) << ok;
    // `\xC3\xBC` is a lower-case letter outside ASCII. The slash would put the file into a
    // subfolder, and `m\n` catches a matcher that tolerates a trailing newline.
    for (const char* bad : {"", "Mars", "mars 5", "mars_5", "mars.5", "\xC3\xBC", "a/b", "..", "m\n"}) {
        EXPECT_FALSE(is_valid_id(bad)) << bad;
    }
}

TEST(UserDir, ProfileDirVariableIsTakenAsGiven) {
    // Objects die in reverse order, so the later `empty` first restores `/tmp/p`, and then this
    // one restores the value from before the test.
    ScopedEnv dir("QUORVEL_PROFILE_DIR", "/tmp/p");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/elsewhere");
    EXPECT_EQ(printer_profiles::catalogue::user_dir(), std::filesystem::path("/tmp/p"));

    ScopedEnv empty("QUORVEL_PROFILE_DIR", "");
    EXPECT_EQ(printer_profiles::catalogue::user_dir(), std::filesystem::path(""));
}

TEST(UserDir, ConfigFolderFromXdgOrHome) {
    // This variable wins over XDG_CONFIG_HOME, so a value inherited from the developer's shell
    // would hide the rules tested here.
    ScopedEnv dir("QUORVEL_PROFILE_DIR", std::nullopt);
    ScopedEnv home("HOME", "/home/u");
    {
        // A relative XDG_CONFIG_HOME is ignored.
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/dir");
        EXPECT_EQ(printer_profiles::catalogue::user_dir(), std::filesystem::path("/home/u/.config/quorvel/profiles"));
    }
    {
        // Each block ends the life of its `xdg`, so the next one starts from the inherited value
        // again. HOME stays fixed for the whole test.
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(printer_profiles::catalogue::user_dir(), std::filesystem::path("/home/u/.config/quorvel/profiles"));
    }
    {
        // An absolute value replaces `$HOME/.config`, and `quorvel/profiles` is still appended to
        // it.
        ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ(printer_profiles::catalogue::user_dir(), std::filesystem::path("/xdg/quorvel/profiles"));
    }
}

}  // namespace
