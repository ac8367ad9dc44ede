// The frame's small decisions: playback steps, the sweep, the repaint table, the
// release check's due time, the raft lift and the private-folder rule for sent files.

#include "quorvel_app/state/errands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

namespace {

namespace e = quorvel_app::state::errands;
namespace fs = std::filesystem;
using printer_profiles::support::Raft;

TEST(LoopErrands, PlaybackStepsAndStopsAtTheLastLayer) {
    struct Case {
        std::size_t shown, count;
        float dt;
        std::size_t next;
        bool playing;
    };
    const Case cases[] = {
        {0, 10, 1.0F / 60.0F, 1, true},  // 0.5 rounds up to 1
        {0, 10, 0.1F, 3, true},          // 3 layers
        {0, 10, 0.0F, 1, true},          // never less than one
        {7, 10, 0.1F, 9, false},         // reaches the last layer exactly
        {8, 10, 0.1F, 9, false},         // clamped to the last layer
        {9, 10, 1.0F / 60.0F, 9, false}, // already at the last layer
        {0, 1, 0.1F, 0, false},          // a single layer
        {20, 10, 0.1F, 9, false},        // an index past the end comes back
    };
    for (const auto& c : cases) {
        const auto p = e::playback(c.shown, c.count, c.dt);
        EXPECT_EQ(p.shown, c.next) << c.shown << " of " << c.count << " at " << c.dt;
        EXPECT_EQ(p.playing, c.playing) << c.shown << " of " << c.count << " at " << c.dt;
    }
    EXPECT_EQ(e::layers_per_frame(std::numeric_limits<float>::quiet_NaN()), 1U);
    EXPECT_EQ(e::layers_per_frame(1.0F / 12.0F), 3U);  // 2.5 rounds away from zero
}

TEST(LoopErrands, SweepClimbsThirtyLayersASecondAndStopsAboveTheModels) {
    // dt 0.1 s at 0.05 mm layers: a step of 0.15 mm (computed as (0.1 × 30) × 0.05).
    const float step = 0.1F * 30.0F * 0.05F;
    // Starting with no section: min − step + step, never below the models' bottom.
    auto s = e::sweep(std::nullopt, 2.0F, 10.0F, 0.1F, 0.05F);
    ASSERT_TRUE(s.sweeping);
    EXPECT_EQ(*s.height, std::max(2.0F - step + step, 2.0F));
    // From 5 mm the section moves by one step.
    s = e::sweep(5.0F, 2.0F, 10.0F, 0.1F, 0.05F);
    EXPECT_TRUE(s.sweeping);
    EXPECT_EQ(*s.height, 5.0F + step);
    // A section below the models rises onto their bottom.
    s = e::sweep(0.0F, 2.0F, 10.0F, 0.1F, 0.05F);
    EXPECT_EQ(*s.height, 2.0F);
    // Passing the top clears the section and stops; reaching it exactly stops too.
    s = e::sweep(9.9F, 2.0F, 10.0F, 0.1F, 0.05F);
    EXPECT_FALSE(s.sweeping);
    EXPECT_FALSE(s.height);
    s = e::sweep(10.0F - 1.5F, 2.0F, 10.0F, 1.0F, 0.05F);  // h = 8.5 + 1.5 = 10
    EXPECT_FALSE(s.sweeping);
    // Models without height stop the sweep and leave the section alone.
    s = e::sweep(3.0F, 4.0F, 4.0F, 0.1F, 0.05F);
    EXPECT_FALSE(s.sweeping);
    EXPECT_EQ(s.height, std::optional<float>(3.0F));
}

TEST(LoopErrands, RepaintTable) {
    struct Case {
        bool busy, swept;
        std::size_t watched;
        e::Repaint want;
    };
    const Case cases[] = {
        {false, false, 0, e::Repaint::None},        {true, false, 0, e::Repaint::Now},
        {false, true, 0, e::Repaint::Now},          {true, true, 3, e::Repaint::Now},
        {false, false, 1, e::Repaint::AfterSecond}, {false, false, 5, e::Repaint::AfterSecond},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(e::repaint(c.busy, c.swept, c.watched), c.want) << c.busy << c.swept << c.watched;
    }
    EXPECT_EQ(e::repaint_delay(e::Repaint::None), std::nullopt);
    EXPECT_EQ(e::repaint_delay(e::Repaint::Now), std::optional<double>(0.0));
    EXPECT_EQ(e::repaint_delay(e::Repaint::AfterSecond), std::optional<double>(1.0));
}

TEST(LoopErrands, ReleaseCheckDueOncePerDay) {
    const std::uint64_t last = 1'700'000'000;
    struct Case {
        bool allows, on, store;
        std::uint64_t now;
        std::optional<std::uint64_t> last;
        bool starts;
    };
    const Case cases[] = {
        {true, true, false, last + 86'399, last, false},  // one second short of a day
        {true, true, false, last + 86'400, last, true},   // exactly a day
        {true, true, false, last + 90'000, last, true},
        {true, true, false, last - 1, last, true},        // the clock went back
        {true, true, false, 0, std::nullopt, true},       // never checked (and a clock before 1970)
        {true, false, false, last + 86'400, last, false}, // the preference is off
        {false, true, false, last + 86'400, last, false}, // checking, installing, found or installed
        {true, true, true, last + 86'400, last, false},   // a store keeps this copy up to date
    };
    for (const auto& c : cases) {
        EXPECT_EQ(e::release_check_starts(c.allows, c.on, c.store, c.now, c.last), c.starts) << c.now;
    }
}

TEST(LoopErrands, RaftLiftFollowsTheRaftInForce) {
    const Raft on{.enabled = true, .thickness_mm = 1.5F};
    const Raft off{.enabled = false, .thickness_mm = 1.5F};
    const Raft own{.enabled = true, .thickness_mm = 0.8F};
    EXPECT_EQ(e::raft_lift(false, own, on), 0.0F);  // no contact points: on the plate
    EXPECT_EQ(e::raft_lift(true, std::nullopt, on), 1.5F);
    EXPECT_EQ(e::raft_lift(true, own, on), 0.8F);  // the model's own raft wins
    EXPECT_EQ(e::raft_lift(true, off, on), 0.0F);  // an own raft switched off wins too
    EXPECT_EQ(e::raft_lift(true, std::nullopt, off), 0.0F);
    EXPECT_EQ(e::raft_lift(true, std::nullopt, std::nullopt), 0.0F);

    EXPECT_EQ(e::lift_change(1.5F, 1.0F), std::optional<float>(0.5F));
    EXPECT_EQ(e::lift_change(0.0F, 1.5F), std::optional<float>(-1.5F));
    EXPECT_EQ(e::lift_change(1.0F, 1.0F), std::nullopt);
    EXPECT_EQ(e::lift_change(1.0F, std::nextafter(1.0F, 2.0F)), std::nullopt);  // within epsilon
}

// A folder made for one test under the system's temporary directory, removed after.
class LoopPrivateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "loop-errands-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    fs::path root_;
};

TEST_F(LoopPrivateFolder, OnlyFilesInsideThePrivateFolderAreRemovedAfterSending) {
    const fs::path folder = root_ / "quorvel-ab";
    const fs::path inside = folder / "plate.ctb";
    const fs::path nested = folder / "deep" / "plate.ctb";
    const fs::path beside = root_ / "plate.ctb";                 // elsewhere in the temporary directory
    const fs::path look_alike = root_ / "quorvel-abc" / "plate.ctb";  // a folder named like it
    for (const auto& p : {inside, nested, beside, look_alike}) touch(p);

    EXPECT_TRUE(e::inside_private_folder(inside, folder));
    EXPECT_TRUE(e::inside_private_folder(nested, folder));
    EXPECT_TRUE(e::inside_private_folder(root_ / "quorvel-ab" / "deep" / ".." / "plate.ctb", folder));
    EXPECT_FALSE(e::inside_private_folder(beside, folder));
    EXPECT_FALSE(e::inside_private_folder(look_alike, folder));
    EXPECT_FALSE(e::inside_private_folder(folder, folder));
    EXPECT_FALSE(e::inside_private_folder(root_ / "quorvel-ab" / ".." / "plate.ctb", folder));
    EXPECT_FALSE(e::inside_private_folder(inside, std::nullopt));
    EXPECT_FALSE(e::inside_private_folder(folder / "missing.ctb", folder));

    // A link into the private folder is judged by where it leads, and the folder may
    // be named through a link too.
    fs::create_symlink(inside, root_ / "link.ctb");
    EXPECT_TRUE(e::inside_private_folder(root_ / "link.ctb", folder));
    fs::create_directory_symlink(folder, root_ / "alias");
    EXPECT_TRUE(e::inside_private_folder(inside, root_ / "alias"));
    EXPECT_FALSE(e::inside_private_folder(look_alike, root_ / "alias"));
}

TEST(LoopErrands, ClockReadings) {
    using namespace std::chrono;
    EXPECT_EQ(e::unix_seconds(system_clock::time_point(seconds(1'700'000'000) + milliseconds(999))),
              1'700'000'000U);
    EXPECT_EQ(e::unix_seconds(system_clock::time_point(seconds(-5))), 0U);
    const steady_clock::time_point start(seconds(100));
    EXPECT_EQ(e::frame_ms(start, start + seconds(1) + microseconds(2500)), 1002.5F);
    EXPECT_EQ(e::frame_ms(start, start - seconds(1)), 0.0F);
}

}  // namespace
