#include "core_base/cleanup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core_base/testing.hpp"

namespace {

namespace fs = std::filesystem;
using core_base::cleanup::Armed;
using core_base::cleanup::What;

void touch(const fs::path& path) { std::ofstream(path) << "bytes"; }

// One run of `remove_armed`, as a signal watcher makes it: armed files and folders go,
// disarmed ones and everything else stay, and a folder's sub-folder is never entered.
TEST(Cleanup, RemovesWhatIsArmedAndNothingElse) {
    core_base::testing::TempDir dir;
    const fs::path temp = dir / ".part.goo.quorvel-tmp";
    const fs::path kept = dir / ".kept.goo.quorvel-tmp";
    const fs::path stack = dir / ".masks.quorvel-tmp";
    const fs::path inner = stack / "inner";
    const fs::path other = dir / "part.goo";
    touch(temp);
    touch(kept);
    touch(other);
    fs::create_directories(inner);
    touch(inner / "deep.png");
    for (int i = 0; i < 300; ++i) touch(stack / ("layer_" + std::to_string(i) + ".png"));

    const std::size_t before = core_base::cleanup::armed_count();
    Armed file = Armed::arm(temp);
    Armed folder = Armed::arm(stack, What::Folder);
    Armed committed = Armed::arm(kept);
    Armed missing = Armed::arm(dir / "never-made");
    ASSERT_TRUE(file.armed() && folder.armed() && committed.armed() && missing.armed());
    EXPECT_EQ(core_base::cleanup::armed_count(), before + 4);
    committed.disarm();
    EXPECT_EQ(core_base::cleanup::armed_count(), before + 3);

    core_base::cleanup::remove_armed();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(other));
    // The folder keeps only its sub-folder, which was not entered.
    ASSERT_TRUE(fs::exists(stack));
    EXPECT_EQ(std::distance(fs::directory_iterator(stack), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(inner / "deep.png"));
    EXPECT_EQ(core_base::cleanup::armed_count(), before);

    // Once removed, a later run does not touch the path again.
    touch(temp);
    core_base::cleanup::remove_armed();
    EXPECT_TRUE(fs::exists(temp));
}

TEST(Cleanup, MovedAndDestroyedArmsDisarm) {
    const std::size_t before = core_base::cleanup::armed_count();
    {
        Armed a = Armed::arm("/nowhere/a");
        Armed b = std::move(a);
        EXPECT_FALSE(a.armed());
        EXPECT_TRUE(b.armed());
        EXPECT_EQ(core_base::cleanup::armed_count(), before + 1);
        b = Armed::arm("/nowhere/b");
        EXPECT_EQ(core_base::cleanup::armed_count(), before + 1);
    }
    EXPECT_EQ(core_base::cleanup::armed_count(), before);
    EXPECT_FALSE(Armed::arm("").armed());
    EXPECT_FALSE(Armed::arm(std::string(core_base::cleanup::PATH_BYTES, 'x')).armed());
}

}  // namespace
