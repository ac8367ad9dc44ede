#include "core_supports/base.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core_supports/tree.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Vec3;
using core_supports::base::Brace;
using core_supports::base::braces;
using core_supports::tree::SupportTree;
using core_supports::tree::TreeNode;
using printer_profiles::support::SupportProfile;

// The same trunk ending on another support at height z.
SupportTree support_trunk(float x, float y, float z, float root_z) {
    SupportTree t = supports_test::model_trunk(x, y, z, root_z);
    t.landing.on_support = true;
    return t;
}

// A model out of the way of every trunk below.
const core_supports::column::PlacedModel& far_model() {
    static const auto model = supports_test::placed(supports_test::box(100, 100, 0, 101, 101, 1));
    return model;
}

std::vector<Brace> braces_of(const std::vector<SupportTree>& trees, const std::vector<SupportProfile>& profiles = {{}},
                             const core_supports::column::PlacedModel& model = far_model()) {
    return braces(trees, model, profiles);
}

TEST(Braces, TwoTallPlateTrunksZigzagBetweenTheirAxes) {
    // The medium profile: spacing 8, start 3, rise 8, diameter 1. The feet are the
    // pads' tops (1 thick) or the raft's top (0.5 thick); each brace climbs 8 from one
    // axis to the other and the zigzag stops below the roots at 40.
    struct Case {
        const char* what;
        bool raft;
        float first;
    };
    for (const Case& c : {Case{"on pads", false, 4.0F}, Case{"on the raft", true, 3.5F}}) {
        SCOPED_TRACE(c.what);
        SupportProfile p;
        p.raft.enabled = c.raft;
        const std::vector<Brace> got =
            braces_of({supports_test::plate_trunk(0, 0, 40), supports_test::plate_trunk(6, 0, 40)}, {p});
        const float z = c.first;
        const std::vector<Brace> expected{
            {{0, 0, z}, {6, 0, z + 8}, 0.5F, 0},
            {{6, 0, z + 8}, {0, 0, z + 16}, 0.5F, 0},
            {{0, 0, z + 16}, {6, 0, z + 24}, 0.5F, 0},
            {{6, 0, z + 24}, {0, 0, z + 32}, 0.5F, 0},
        };
        EXPECT_EQ(got, expected);
    }
}

TEST(Braces, PlateTrunkTiedToATallTrunkOnTheModel) {
    // The model's top at z = 5 carries the second trunk; the first stands on a pad 1
    // thick beside it. Braces start 3 above the higher foot, the model's top.
    const auto model = supports_test::placed(supports_test::box(4, -2, 0, 10, 2, 5));
    const std::vector<Brace> got =
        braces_of({supports_test::plate_trunk(0, 0, 30), supports_test::model_trunk(6, 0, 5, 30)}, {{}}, model);
    const std::vector<Brace> expected{
        {{0, 0, 8}, {6, 0, 16}, 0.5F, 0},
        {{6, 0, 16}, {0, 0, 24}, 0.5F, 0},
    };
    EXPECT_EQ(got, expected);
}

TEST(Braces, PairsThatAreNotTied) {
    SupportProfile off;
    off.bracing.enabled = false;
    SupportProfile flat;
    flat.bracing.rise_mm = 0.0001F;
    SupportProfile narrow;
    narrow.bracing.max_spacing_mm = 5.0F;
    SupportTree bad = supports_test::plate_trunk(6, 0, 40);
    bad.nodes[1].parent = 1U;  // a loop: left out
    struct Case {
        const char* what;
        std::vector<SupportTree> trees;
        std::vector<SupportProfile> profiles;
    };
    const std::vector<Case> cases = {
        {"10 apart", {supports_test::plate_trunk(0, 0, 40), supports_test::plate_trunk(10, 0, 40)}, {{}}},
        // Tall needs the root 3 + 8 above the foot.
        {"short trunks", {supports_test::plate_trunk(0, 0, 10.9F), supports_test::plate_trunk(6, 0, 10.9F)}, {{}}},
        {"a short trunk beside a tall one",
         {supports_test::plate_trunk(0, 0, 40), supports_test::plate_trunk(6, 0, 10.9F)},
         {{}}},
        {"both on the model",
         {supports_test::model_trunk(50, 0, 5, 40), supports_test::model_trunk(56, 0, 5, 40)},
         {{}}},
        {"one on a support", {supports_test::plate_trunk(0, 0, 40), support_trunk(6, 0, 20, 40)}, {{}}},
        {"bracing off", {supports_test::plate_trunk(0, 0, 40), supports_test::plate_trunk(6, 0, 40)}, {off}},
        {"bracing off in the other's group",
         {supports_test::plate_trunk(0, 0, 40), supports_test::plate_trunk(6, 0, 40, 1)},
         {{}, off}},
        {"no rise", {supports_test::plate_trunk(0, 0, 40), supports_test::plate_trunk(6, 0, 40)}, {flat}},
        {"the other group's spacing is smaller",
         {supports_test::plate_trunk(0, 0, 40), supports_test::plate_trunk(6, 0, 40, 1)},
         {{}, narrow}},
        {"the other trunk is ill-formed", {supports_test::plate_trunk(0, 0, 40), bad}, {{}}},
        {"no profiles", {supports_test::plate_trunk(0, 0, 40), supports_test::plate_trunk(6, 0, 40)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(braces_of(c.trees, c.profiles).empty());
    }
}

TEST(Braces, TheEarlierTreeDrawsThePair) {
    SupportProfile thick;
    thick.bracing.diameter_mm = 2.0F;
    thick.bracing.start_height_mm = 5.0F;
    // Tree 0 is in group 1: radius 1, start 5 above the pads, group 1. A group past
    // the list reads the first profile and keeps its number.
    struct Case {
        const char* what;
        std::uint16_t first;
        std::uint16_t second;
        float radius;
        float start;
    };
    for (const Case& c : {Case{"group 1 first", 1, 0, 1.0F, 6.0F}, Case{"group 0 first", 0, 1, 0.5F, 4.0F},
                          Case{"a group past the list", 7, 1, 0.5F, 4.0F}}) {
        SCOPED_TRACE(c.what);
        const std::vector<Brace> got =
            braces_of({supports_test::plate_trunk(0, 0, 40, c.first), supports_test::plate_trunk(6, 0, 40, c.second)},
                      {{}, thick});
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].a, (Vec3{0, 0, c.start}));
        for (const Brace& b : got) {
            EXPECT_EQ(b.radius_mm, c.radius);
            EXPECT_EQ(b.group, c.first);
        }
    }
}

TEST(Braces, ABraceThroughTheModelIsLeftOutAndTheOthersStay) {
    // A block between the axes around (3, 0, 24), where the third brace (20 -> 28)
    // passes; the others pass 8 higher or lower.
    const auto model = supports_test::placed(supports_test::box(2.5F, -0.3F, 23, 3.5F, 0.3F, 25));
    const std::vector<Brace> got =
        braces_of({supports_test::plate_trunk(0, 0, 40), supports_test::plate_trunk(6, 0, 40)}, {{}}, model);
    const std::vector<Brace> expected{
        {{0, 0, 4}, {6, 0, 12}, 0.5F, 0},
        {{6, 0, 12}, {0, 0, 20}, 0.5F, 0},
        {{6, 0, 28}, {0, 0, 36}, 0.5F, 0},
    };
    EXPECT_EQ(got, expected);
}

TEST(Braces, EachTrunkTiedToItsFourNearest) {
    // Six trunks 1 apart in a row. The two ends each have four nearer neighbours than
    // each other, so of the fifteen pairs only (0, 5) is not tied; a pair found from
    // both ends is tied once. Pairs come in tree order, each pair's four braces from
    // the bottom up, leaving the earlier tree first.
    std::vector<SupportTree> trees;
    for (int i = 0; i < 6; ++i) trees.push_back(supports_test::plate_trunk(static_cast<float>(i), 0, 40));
    const std::vector<Brace> got = braces_of(trees);
    std::vector<std::pair<int, int>> expected;
    for (int i = 0; i < 6; ++i) {
        for (int j = i + 1; j < 6; ++j) {
            if (i != 0 || j != 5) expected.emplace_back(i, j);
        }
    }
    ASSERT_EQ(got.size(), expected.size() * 4);
    for (std::size_t p = 0; p < expected.size(); ++p) {
        const auto [i, j] = expected[p];
        for (std::size_t k = 0; k < 4; ++k) {
            const Brace& b = got[4 * p + k];
            const float lower = k % 2 == 0 ? static_cast<float>(i) : static_cast<float>(j);
            const float upper = k % 2 == 0 ? static_cast<float>(j) : static_cast<float>(i);
            const float z = 4.0F + 8.0F * static_cast<float>(k);
            EXPECT_EQ(b.a, (Vec3{lower, 0, z})) << i << "-" << j << " brace " << k;
            EXPECT_EQ(b.b, (Vec3{upper, 0, z + 8.0F})) << i << "-" << j << " brace " << k;
        }
    }
}

TEST(Braces, AtMost256APair) {
    SupportProfile fine;
    fine.bracing.rise_mm = 0.001F;
    const std::vector<Brace> got =
        braces_of({supports_test::plate_trunk(0, 0, 40), supports_test::plate_trunk(6, 0, 40)}, {fine});
    ASSERT_EQ(got.size(), 256U);
    EXPECT_EQ(got.front().a, (Vec3{0, 0, 4}));
    EXPECT_NEAR(got.back().b.z, 4.256F, 1e-5);
    EXPECT_EQ(got.back().b.x, 0.0F);  // the 256th brace climbs back to the first trunk
}

}  // namespace
