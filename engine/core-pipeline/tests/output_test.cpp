#include "core_pipeline/output.hpp"

#include <gtest/gtest.h>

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
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void write_text(TempOutput& out, const std::string& text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    ASSERT_TRUE(out.stream().write_all(std::span(p, text.size())).has_value());
}

// The files in a folder, by name.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TempOutput, TheTemporaryNameIsNoSlicedFileName) {
    EXPECT_EQ(temp_name("part.ctb"), ".part.ctb.quorvel-tmp");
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
    const std::string old("\x00\x01\x02old\xff", 7);
    put(target, old);
    {
        auto out = TempOutput::create(target);
        ASSERT_TRUE(out.has_value());
        write_text(*out, std::string(3 << 20, 'x'));  // past the buffer, so bytes reach the temporary file
        EXPECT_TRUE(fs::exists(out->temp_path()));
        std::move(*out).discard();
    }
    EXPECT_EQ(contents(target), old);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"part.ctb"});
    {
        auto out = TempOutput::create(target);
        ASSERT_TRUE(out.has_value());
        write_text(*out, "dropped");
        // Moving hands the file on; only the last owner removes it.
        TempOutput moved = std::move(*out);
        EXPECT_TRUE(fs::exists(moved.temp_path()));
    }
    EXPECT_EQ(contents(target), old);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"part.ctb"});
}

TEST(TempOutput, CreateFailsWhereNoFileCanBeMade) {
    core_base::testing::TempDir dir;
    put(dir / "a-file", "x");
    for (const fs::path& target : {dir / "a-file" / "part.goo", dir / "missing" / "part.goo", dir / "part" / ""}) {
        auto out = TempOutput::create(target);
        ASSERT_FALSE(out.has_value()) << target;
        ASSERT_TRUE(out.error().is<PipelineError::Create>());
        EXPECT_EQ(out.error().message(), "cannot create " + target.string());
        EXPECT_NE(out.error().source(), nullptr);
    }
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
    auto committed = std::move(*out).commit();
    ASSERT_FALSE(committed.has_value());
    ASSERT_TRUE(committed.error().is<PipelineError::Io>());
    EXPECT_EQ(committed.error().message(), "cannot save the finished file");
    EXPECT_NE(committed.error().source(), nullptr);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"part.goo"});
    EXPECT_EQ(contents(target / "inside"), "kept");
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
