#include "core_supports/pick.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/ray.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::ray::Ray;
using core_supports::pick::Grab;
using core_supports::pick::Part;
using core_supports::pick::grab_along;
using core_supports::pick::support_under;
using core_supports::tree::SupportTree;
using core_supports::tree::TreeNode;
using printer_profiles::support::SupportProfile;

// One support on the plate under (x, 0): a joint at z 10 (the root, whose trunk
// runs down to the medium pad's top at z 1 with radius 0.5) and a tip at z 14 that
// carries point 3. Medium: node radius 0.5, contact radius 0.2, pad radius 3.5.
SupportTree single(float x) {
    SupportTree t;
    t.nodes = {TreeNode{{x, 0, 10}, 0.5F, {}, {}}, TreeNode{{x, 0, 14}, 0.5F, 0U, 3U}};
    t.root = 0;
    t.landing.base = {x, 0, 0};
    return t;
}

// Two tips (points 0 and 1) on necks that meet at a joint, the root at z 8.
SupportTree pair() {
    SupportTree t;
    t.nodes = {TreeNode{{0, 0, 8}, 0.5F, {}, {}},  TreeNode{{-2, 0, 11}, 0.5F, 0U, {}},
               TreeNode{{-2, 0, 13}, 0.5F, 1U, 0U}, TreeNode{{2, 0, 11}, 0.5F, 0U, {}},
               TreeNode{{2, 0, 13}, 0.5F, 3U, 1U}};
    t.root = 0;
    t.landing.base = {0, 0, 0};
    return t;
}

const std::vector<SupportProfile> MEDIUM{SupportProfile::medium()};

struct RayCase {
    std::string name;
    Ray ray;
    float slack;
    std::optional<Part> part;
    float distance;  // along the ray, by hand
};

TEST(PickGrab, EachPartUnderThePointer) {
    const std::vector<SupportTree> trees{single(0)};
    const Vec3 east{1, 0, 0};
    // With slack 0.1 every node ball and strut capsule has radius 0.6, the trunk 0.6
    // and the pad 3.6 (from z -0.1 to 1.1); a ray from x = -10 along +x enters a
    // capsule through the axis at 9.4.
    const std::vector<RayCase> cases{
        {"strut's middle", {{-10, 0, 12}, east}, 0.1F, Part::strut_at(1), 9.4F},
        {"through the tip", {{-10, 0, 14}, east}, 0.1F, Part::node_at(1), 9.4F},
        // The strut is entered first, the tip's ball 0.2 above the axis only 0.034
        // later: the pointer is on the tip.
        {"strut just under the tip", {{-10, 0, 13.8F}, east}, 0.1F, Part::node_at(1), 9.434315F},
        {"strut 1 under the tip", {{-10, 0, 13}, east}, 0.1F, Part::strut_at(1), 9.4F},
        {"through the joint", {{-10, 0, 10}, east}, 0.1F, Part::node_at(0), 9.4F},
        {"along the trunk", {{-10, 0, 5}, east}, 0.1F, Part::trunk(), 9.4F},
        {"pad from the side", {{-10, 2.5F, 0.5F}, east}, 0.1F, Part::foot(), 10.0F - 2.5903668F},
        {"pad from above", {{2.5F, 0, 20}, {0, 0, -1}}, 0.1F, Part::foot(), 18.9F},
        {"passes 0.65 from the strut", {{-10, 0.65F, 12}, east}, 0.1F, std::nullopt, 0.0F},
        {"same ray, wider slack", {{-10, 0.65F, 12}, east}, 0.2F, Part::strut_at(1), 10.0F - 0.2598076F},
        {"support behind the origin", {{10, 0, 12}, east}, 0.1F, std::nullopt, 0.0F},
        {"direction of length 2", {{-10, 0, 12}, {2, 0, 0}}, 0.1F, Part::strut_at(1), 4.7F},
        {"no direction", {{-10, 0, 12}, {0, 0, 0}}, 0.1F, std::nullopt, 0.0F},
    };
    for (const RayCase& c : cases) {
        const std::optional<Grab> grab = grab_along(trees, c.ray, MEDIUM, c.slack);
        ASSERT_EQ(grab.has_value(), c.part.has_value()) << c.name;
        if (!grab) continue;
        EXPECT_EQ(grab->part, *c.part) << c.name;
        EXPECT_EQ(grab->tree, 0U) << c.name;
        EXPECT_NEAR(grab->distance, c.distance, 1e-4F) << c.name;
    }
}

TEST(PickGrab, NearerTreeWinsAndTiesGoToTheEarlier) {
    const std::vector<SupportTree> two{single(0), single(5)};
    const auto from_west = grab_along(two, {{-10, 0, 12}, {1, 0, 0}}, MEDIUM, 0.1F);
    ASSERT_TRUE(from_west.has_value());
    EXPECT_EQ(from_west->tree, 0U);
    const auto from_east = grab_along(two, {{20, 0, 12}, {-1, 0, 0}}, MEDIUM, 0.1F);
    ASSERT_TRUE(from_east.has_value());
    EXPECT_EQ(from_east->tree, 1U);
    EXPECT_EQ(from_east->part, Part::strut_at(1));
    EXPECT_NEAR(from_east->distance, 14.4F, 1e-4F);

    const std::vector<SupportTree> same{single(0), single(0)};
    const auto tie = grab_along(same, {{-10, 0, 12}, {1, 0, 0}}, MEDIUM, 0.1F);
    ASSERT_TRUE(tie.has_value());
    EXPECT_EQ(tie->tree, 0U);
}

TEST(PickGrab, FootIsSizedByTheTreesGroupProfile) {
    SupportProfile wide = SupportProfile::medium();
    wide.bottom.platform_diameter_mm = 20.0F;
    const std::vector<SupportProfile> profiles{SupportProfile::medium(), wide};
    // 6 from the support's axis: within the wide pad (radius 10), past medium's (3.5).
    const Ray ray{{-20, 6, 0.5F}, {1, 0, 0}};
    for (const std::uint16_t group : {0, 1, 9}) {
        SupportTree t = single(0);
        t.group = group;
        const std::vector<SupportTree> trees{t};
        const auto grab = grab_along(trees, ray, profiles, 0.0F);
        EXPECT_EQ(grab.has_value(), group == 1) << group;
    }
    EXPECT_FALSE(grab_along(std::vector<SupportTree>{single(0)}, ray, {}, 100.0F).has_value());
}

TEST(PickGrab, IllFormedTreesAreNeverNamed) {
    // Each bad tree lies across the ray before the good one.
    const auto bad = [](std::uint32_t root, std::vector<std::optional<std::uint32_t>> parents) {
        SupportTree t;
        for (std::size_t i = 0; i < parents.size(); ++i) {
            t.nodes.push_back(TreeNode{{-5, 0, 12 - static_cast<float>(i)}, 0.5F, parents[i], 0U});
        }
        t.root = root;
        t.landing.base = {-5, 0, 0};
        return t;
    };
    std::vector<SupportTree> trees{
        bad(5, {1U, std::nullopt}),      // root past the nodes
        bad(1, {9U, std::nullopt}),      // parent past the nodes
        bad(1, {1U, 0U}),                // the root has a parent
        bad(2, {1U, 0U, std::nullopt}),  // a loop of two nodes beside the root
        SupportTree{},                   // no nodes
        single(0),
    };
    const Ray ray{{-10, 0, 12}, {1, 0, 0}};
    const auto grab = grab_along(trees, ray, MEDIUM, 0.1F);
    ASSERT_TRUE(grab.has_value());
    EXPECT_EQ(grab->tree, 5U);
    EXPECT_EQ(support_under(trees, ray, MEDIUM, 0.1F, 10), 3U);
    trees.pop_back();
    EXPECT_FALSE(grab_along(trees, ray, MEDIUM, 0.1F).has_value());
}

struct UnderCase {
    std::string name;
    SupportTree tree;
    Ray ray;
    std::size_t point_count;
    std::optional<std::uint32_t> point;
};

TEST(PickSupportUnder, ThePointTheGrabbedSupportGrowsFrom) {
    const Vec3 east{1, 0, 0};
    const std::vector<UnderCase> cases{
        {"the tip", single(0), {{-10, 0, 14}, east}, 5, 3U},
        {"the tip's strut", single(0), {{-10, 0, 12}, east}, 5, 3U},
        {"the trunk of a single support", single(0), {{-10, 0, 5}, east}, 5, 3U},
        {"its pad", single(0), {{2.5F, 0, 20}, {0, 0, -1}}, 5, 3U},
        {"a stale index", single(0), {{-10, 0, 14}, east}, 3, std::nullopt},
        {"first tip's strut", pair(), {{-10, 0, 12}, east}, 5, 0U},
        {"second tip's strut", pair(), {{10, 0, 12}, {-1, 0, 0}}, 5, 1U},
        {"a neck's strut to the joint", pair(), {{-10, 0, 9.5F}, east}, 5, std::nullopt},
        {"the trunk under two tips", pair(), {{-10, 0, 4}, east}, 5, std::nullopt},
        {"nothing under the ray", single(0), {{-10, 3, 12}, east}, 5, std::nullopt},
    };
    for (const UnderCase& c : cases) {
        const std::vector<SupportTree> trees{c.tree};
        EXPECT_EQ(support_under(trees, c.ray, MEDIUM, 0.1F, c.point_count), c.point) << c.name;
    }
}

}  // namespace
