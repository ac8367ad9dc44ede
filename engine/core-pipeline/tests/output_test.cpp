/*
 * Exercises TempOutput on real files: create opens a hidden temporary file beside the target,
 * writes go into that file, and commit renames it over the target while discard or destruction
 * removes it. Commit and discard are called on an rvalue, so an output is used up by either. Each
 * file test works in its own TempDir and judges the outcome by the target's bytes and by a listing
 * of the folder, which would show a stray temporary file. Later tests add permission bits,
 * symbolic links, buffer sizes and a real format sink writing through a borrowed stream.
 */
#include "core_pipeline/output.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/testing.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/read.hpp"
#include "small_files.hpp"

namespace {

using core_pipeline::error::PipelineError;
using core_pipeline::output::temp_name;
using core_pipeline::output::TempOutput;
namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    // A path that cannot be opened yields an empty string, the same as an empty file, so tests
    // that care about existence also check the folder listing.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line already sees the bytes. An existing file is truncated, not appended to.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper and the
// calling test carries on.
void write_text(TempOutput& out, const std::string& text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    ASSERT_TRUE(out.stream().write_all(std::span(p, text.size())).has_value());
}

// The files in a folder, by name.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives entries in no fixed order, so without sorting the comparisons with
    // literal lists could fail at random.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TempOutput, TheTemporaryNameIsNoSlicedFileName) {
    EXPECT_EQ(temp_name("part.ctb"), ".part.ctb.quorvel-tmp");
    // The suffix becomes the last extension, so ".part.ctb.quorvel-tmp" no longer ends in ".ctb".
    // A leftover temporary file is therefore not taken for a sliced file by its name, whichever
    // extension the target has or lacks.
    for (const char* name : {"part.ctb", "a.goo", "x.sl1", "noext", "y.pm3m"}) {
        const std::string t = temp_name(name);
        EXPECT_FALSE(core_pipeline::read::claimed_by(t).has_value()) << t;
        EXPECT_FALSE(core_pipeline::format::SlicedFormat::of(t, 4).has_value()) << t;
    }
}

TEST(TempOutput, CommitReplacesTheTargetAndLeavesNothingElse) {
    core_base::testing::TempDir dir;
    const auto target = dir / "part.goo";
    put(target, "the old file");

    auto out = TempOutput::create(target);
    ASSERT_TRUE(out.has_value()) << out.error().debug();
    EXPECT_EQ(out->temp_path(), dir / ".part.goo.quorvel-tmp");
    EXPECT_EQ(out->target(), target);
    write_text(*out, "the new file");
    // Nothing reaches the target before the commit.
    EXPECT_EQ(contents(target), "the old file");
    ASSERT_TRUE(std::move(*out).commit().has_value());
    EXPECT_EQ(contents(target), "the new file");
    // Comparing the whole listing, instead of probing for the temporary name, also catches a
    // leftover under some other name.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"part.goo"});

    // A target that did not exist is created.
    auto fresh = TempOutput::create(dir / "new.goo");
    ASSERT_TRUE(fresh.has_value());
    write_text(*fresh, "abc");
    ASSERT_TRUE(std::move(*fresh).commit().has_value());
    EXPECT_EQ(contents(dir / "new.goo"), "abc");
}

TEST(TempOutput, DiscardAndDroppingLeaveTheTargetByteForByte) {
    core_base::testing::TempDir dir;
    const auto target = dir / "part.ctb";
    // The length 7 is given because the text starts with a zero byte: 3 control bytes, "old" and
    // 0xff. Built from the pointer alone, the string would stop at the first byte and be empty.
    const std::string old("\x00\x01\x02old\xff", 7);
    put(target, old);
    {
        auto out = TempOutput::create(target);
        ASSERT_TRUE(out.has_value());
        write_text(*out, std::string(3 << 20, 'x'));  // past the buffer, so bytes reach the temporary file
        EXPECT_TRUE(fs::exists(out->temp_path()));
        std::move(*out).discard();
    }
    // Checked after the block has closed, so the destructor of the discarded output has run as
    // well and must not have touched the target.
    EXPECT_EQ(contents(target), old);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"part.ctb"});
    {
        auto out = TempOutput::create(target);
        ASSERT_TRUE(out.has_value());
        write_text(*out, "dropped");
        // Moving hands the file on; only the last owner removes it.
        TempOutput moved = std::move(*out);
        // `moved` is declared after `out`, so it is destroyed first at the closing brace and takes
        // the temporary file with it. The moved-from `out` has nothing left to remove.
        EXPECT_TRUE(fs::exists(moved.temp_path()));
    }
    EXPECT_EQ(contents(target), old);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"part.ctb"});
}

TEST(TempOutput, CreateFailsWhereNoFileCanBeMade) {
    core_base::testing::TempDir dir;
    put(dir / "a-file", "x");
    // The three targets fail for different reasons: the parent is a regular file, the parent
    // folder does not exist, and the path ends in a separator and so has no file name.
    for (const fs::path& target : {dir / "a-file" / "part.goo", dir / "missing" / "part.goo", dir / "part" / ""}) {
        auto out = TempOutput::create(target);
        ASSERT_FALSE(out.has_value()) << target;
        ASSERT_TRUE(out.error().is<PipelineError::Create>());
        EXPECT_EQ(out.error().message(), "cannot create " + target.string());
        EXPECT_NE(out.error().source(), nullptr);
    }
    // The listing also shows that the missing parent folder was not created along the way.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"a-file"});
}

TEST(TempOutput, AFailedCommitRemovesTheTemporaryFileAndLeavesTheTarget) {
    core_base::testing::TempDir dir;
    // A folder (not empty) where the file is expected: the rename cannot replace it.
    const auto target = dir / "part.goo";
    fs::create_directory(target);
    put(target / "inside", "kept");
    auto out = TempOutput::create(target);
    ASSERT_TRUE(out.has_value());
    write_text(*out, "new");
    // Creating and writing succeed because the temporary file sits beside the folder, not in it.
    // The conflict first shows when commit tries to rename a file over a directory.
    auto committed = std::move(*out).commit();
    ASSERT_FALSE(committed.has_value());
    ASSERT_TRUE(committed.error().is<PipelineError::Io>());
    EXPECT_EQ(committed.error().message(), "cannot save the finished file");
    EXPECT_NE(committed.error().source(), nullptr);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"part.goo"});
    EXPECT_EQ(contents(target / "inside"), "kept");
}


// The permission bits of a file (not following a link).
unsigned mode_of(const fs::path& path) {
    // Zeroed first, so that a failed lstat, which does not end the function, gives mode 0 instead
    // of an indeterminate value.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // Keeps the nine permission bits together with set-user-ID, set-group-ID and sticky, and drops
    // the file type bits that st_mode also carries.
    return st.st_mode & 07777;
}

void save_text(const fs::path& target, const std::string& text) {
    auto out = TempOutput::create(target);
    ASSERT_TRUE(out.has_value()) << out.error().debug();
    write_text(*out, text);
    ASSERT_TRUE(std::move(*out).commit().has_value());
}

// Sets the process's umask for the life of the guard.
class Umask {
public:
    // umask returns the mask it replaces, so this one call both installs the new mask and saves
    // the old one for the destructor.
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    // A copy would put the old mask back a second time, possibly while another guard is in force.
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(TempOutput, PermissionsAreThoseOfAWriteInPlace) {
    core_base::testing::TempDir dir;
    // A new file: 0666 less the umask.
    for (const auto& [mask, expected] : std::vector<std::pair<mode_t, unsigned>>{{022, 0644}, {0, 0666}, {077, 0600}}) {
        const Umask guard(mask);
        // to_string writes the mask in decimal, so 022 gives "new-18.goo". The names differ, which
        // keeps every target in this loop a new file.
        const fs::path target = dir / ("new-" + std::to_string(mask) + ".goo");
        save_text(target, "x");
        EXPECT_EQ(mode_of(target), expected) << std::oct << mask;
    }
    // A replaced file keeps its bits, whatever the umask.
    const Umask guard(022);
    // None of these modes equals 0644, the result for a new file under this umask, so bits that
    // were not carried over would show. 0444 also covers a read-only target: a rename needs write
    // permission on the folder, not on the file replaced.
    for (const unsigned mode : {0600U, 0751U, 0444U, 0666U}) {
        const fs::path target = dir / ("old-" + std::to_string(mode) + ".goo");
        put(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        // A leftover temporary file with other bits does not pass them on.
        put(dir / temp_name(target.filename().string()), "leftover");
        // 0700 differs from the four modes under test, so bits taken over from the leftover would
        // fail the check below.
        ASSERT_EQ(::chmod((dir / temp_name(target.filename().string())).c_str(), 0700), 0);
        save_text(target, "new");
        EXPECT_EQ(contents(target), "new");
        EXPECT_EQ(mode_of(target), mode) << std::oct << mode;
    }
}

TEST(TempOutput, ALinkStaysALinkToTheReplacedFile) {
    core_base::testing::TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "links");
    put(dir / "real" / "job.quorvel", "old");
    ASSERT_EQ(::chmod((dir / "real" / "job.quorvel").c_str(), 0640), 0);
    // links/near -> links/far (absolute) -> ../real/job.quorvel (relative to links/).
    fs::create_symlink("../real/job.quorvel", dir / "links" / "far");
    fs::create_symlink(dir / "links" / "far", dir / "links" / "near");

    auto out = TempOutput::create(dir / "links" / "near");
    ASSERT_TRUE(out.has_value()) << out.error().debug();
    EXPECT_EQ(out->target(), dir / "links" / "near");
    // Compared in canonical form because the temporary path may be spelled through the links. The
    // rename has to happen in `real`; done in `links`, it would replace the link itself.
    EXPECT_EQ(fs::weakly_canonical(out->temp_path()), fs::weakly_canonical(dir / "real" / ".job.quorvel.quorvel-tmp"))
        << "the temporary file sits beside the file the links end at";
    write_text(*out, "new");
    ASSERT_TRUE(std::move(*out).commit().has_value());

    EXPECT_TRUE(fs::is_symlink(dir / "links" / "near"));
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "far"));
    // The stored link text is compared too, so a link recreated with an absolute target would be
    // noticed.
    EXPECT_EQ(fs::read_symlink(dir / "links" / "far"), "../real/job.quorvel");
    EXPECT_EQ(contents(dir / "links" / "near"), "new");
    EXPECT_EQ(mode_of(dir / "real" / "job.quorvel"), 0640U);
    EXPECT_EQ(listing(dir / "real"), std::vector<std::string>{"job.quorvel"});
    EXPECT_EQ(listing(dir / "links"), (std::vector<std::string>{"far", "near"}));

    // A link to nothing yet: the file it names is created.
    fs::create_symlink("made.quorvel", dir / "links" / "dangling");
    // The link's relative target counts from the folder holding the link, so the new file appears
    // in `links` and not in the working directory.
    save_text(dir / "links" / "dangling", "made");
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "dangling"));
    EXPECT_EQ(contents(dir / "links" / "made.quorvel"), "made");

    // Links that loop cannot be written through; nothing is created.
    fs::create_symlink("loop-b", dir / "links" / "loop-a");
    fs::create_symlink("loop-a", dir / "links" / "loop-b");
    auto looped = TempOutput::create(dir / "links" / "loop-a");
    ASSERT_FALSE(looped.has_value());
    EXPECT_TRUE(looped.error().is<PipelineError::Create>());
    EXPECT_EQ(listing(dir / "links"),
              (std::vector<std::string>{"dangling", "far", "loop-a", "loop-b", "made.quorvel", "near"}));
}

TEST(TempOutput, TheBufferSizeIsTheCallers) {
    core_base::testing::TempDir dir;
    const std::string text(100, 'a');
    // Of 100 bytes, a 16-byte buffer can hold back fewer than a full block, and six blocks make
    // 96, the threshold below. Size 0 holds nothing back.
    for (const auto& [buffer, on_disk] : std::vector<std::pair<std::size_t, bool>>{{16, true}, {0, true}, {1 << 20, false}}) {
        // The 1 << 20 row is a marker for calling create without a size. It tests that the default
        // buffer keeps 100 bytes in memory.
        auto out = buffer == (1 << 20) ? TempOutput::create(dir / "x.goo") : TempOutput::create(dir / "x.goo", buffer);
        ASSERT_TRUE(out.has_value());
        write_text(*out, text);
        // A small buffer has passed most of the bytes on before any flush.
        EXPECT_EQ(fs::file_size(out->temp_path()) >= 96, on_disk) << buffer;
        ASSERT_TRUE(std::move(*out).commit().has_value());
        EXPECT_EQ(contents(dir / "x.goo"), text);
    }
}

// A sink owns the borrowed stream, seeks back in it and finishes; the file stays
// open for the commit, and the committed file reads back.
TEST(TempOutput, ASinkWritesThroughTheBorrowedStream) {
    core_base::testing::TempDir dir;
    const auto target = dir / "cube.goo";
    put(target, "old");
    auto out = TempOutput::create(target);
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(small_files::write_kind(core_pipeline::format::SlicedFormat::goo(), small_files::job(4), out->borrow())
                    .has_value());
    ASSERT_TRUE(std::move(*out).commit().has_value());
    auto opened = core_pipeline::read::open_file(target);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    EXPECT_EQ(opened->file().layer_count(), 4U);
    auto layer = opened->layer(3);
    ASSERT_TRUE(layer.has_value());
    EXPECT_EQ(small_files::pixels(*layer), small_files::pixels(small_files::mask(3)));
}

}  // namespace
