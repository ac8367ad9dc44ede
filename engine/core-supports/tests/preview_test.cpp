#include "core_supports/preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/validate.hpp"
#include "core_supports/mesher.hpp"
#include "core_supports/mesher/tube.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_supports::column::PlacedModel;
using core_supports::preview::alone;
using core_supports::preview::preview;
using printer_profiles::support::SupportProfile;
using supports_test::box;
using supports_test::join;
using supports_test::placed;

// The head-and-neck ghost of a support from `contact` to `neck` drawn with `profile`.
Mesh stub_of(Vec3 contact, Vec3 neck, const SupportProfile& profile) {
    const float r = profile.middle.diameter_mm / 2.0F;
    const std::array<core_supports::tree::TreeNode, 2> nodes{
        core_supports::tree::TreeNode{contact, r, 1U, 0U},
        core_supports::tree::TreeNode{neck, r, {}, {}},
    };
    Mesh mesh;
    core_supports::mesher::tube::sweep(
        mesh, core_supports::mesher::strut(nodes, 0, 1, profile, std::numeric_limits<float>::infinity(), false));
    return mesh;
}

struct FallCase {
    std::string name;
    Mesh model;
    Vec3 contact;
    bool land_on_model;
    Vec3 neck;  // where the neck ends, by hand
    bool drawn;  // whether the head-and-neck ghost has any triangles
};

TEST(Preview, NothingStandsGivesTheNeckAlone) {
    const std::vector<FallCase> cases{
        // Medium's pad is 1 thick: the contact 0.1 above it has no room for a neck and
        // its column ends 0.1 above the pad; nothing lies below to stand on.
        {"contact 0.1 above the pad", box(-20, -20, 1.1F, 20, 20, 3), {0, 0, 1.1F}, true, {0, 0, 1.1F}, false},
        // A 2 mm slot between a slab and a block filling the plate below it: the neck
        // ends on the block, its pad cannot clear the block anywhere within reach, and
        // landing on the model is off.
        {"neck in a closed slot",
         join(box(-30, -30, 5, 30, 30, 7), box(-30, -30, 0, 30, 30, 3)),
         {0, 0, 5},
         false,
         {0, 0, 3},
         true},
    };
    for (const FallCase& c : cases) {
        SupportProfile profile = SupportProfile::medium();
        profile.land_on_model = c.land_on_model;
        const std::vector<SupportProfile> profiles{profile};
        const PlacedModel model = placed(c.model);

        const auto grown = alone(model, c.contact, 0, profiles);
        EXPECT_FALSE(grown.tree.has_value()) << c.name;
        EXPECT_FALSE(grown.column.landing.has_value()) << c.name;
        EXPECT_EQ(grown.column.contact, c.contact) << c.name;
        EXPECT_EQ(grown.column.neck, c.neck) << c.name;

        const auto ghost = preview(model, c.contact, 0, profiles);
        EXPECT_FALSE(ghost.stands) << c.name;
        EXPECT_EQ(ghost.mesh, stub_of(c.contact, c.neck, profile)) << c.name;
        EXPECT_EQ(!ghost.mesh.triangles.empty(), c.drawn) << c.name;
        if (c.drawn) {
            const auto report = core_geometry::validate::diagnose(ghost.mesh);
            EXPECT_EQ(report.boundary_edges, 0U) << c.name;
            EXPECT_EQ(report.unbalanced_edges, 0U) << c.name;
            for (const Vec3& p : ghost.mesh.positions) {
                EXPECT_GE(p.z, c.neck.z - 0.5F - 1e-4F) << c.name;  // the dome about the neck's end
                EXPECT_LE(p.z, c.contact.z + 0.2F + 1e-4F) << c.name;  // the head sinks 0.2 in
            }
        }
    }
}

TEST(Preview, ASupportUnderASlabStandsOnThePlate) {
    const PlacedModel model = placed(box(-10, -10, 10, 10, 10, 12));
    const std::vector<SupportProfile> profiles{SupportProfile::medium()};
    const Vec3 contact{0, 0, 10};

    const auto grown = alone(model, contact, 0, profiles);
    ASSERT_TRUE(grown.tree.has_value());
    EXPECT_EQ(grown.column.neck, (Vec3{0, 0, 8}));
    // With nothing to merge with: the neck end (root, listed first) and the contact.
    ASSERT_EQ(grown.tree->nodes.size(), 2U);
    EXPECT_EQ(grown.tree->nodes[grown.tree->root].position, (Vec3{0, 0, 8}));
    EXPECT_FALSE(grown.tree->landing.on_model);
    EXPECT_EQ(grown.tree->landing.base, (Vec3{0, 0, 0}));

    const auto ghost = preview(model, contact, 0, profiles);
    EXPECT_TRUE(ghost.stands);
    Mesh expected;
    core_supports::mesher::mesh_tree(expected, *grown.tree, profiles[0], model);
    EXPECT_EQ(ghost.mesh, expected);
    float lowest = std::numeric_limits<float>::infinity();
    for (const Vec3& p : ghost.mesh.positions) lowest = std::min(lowest, p.z);
    EXPECT_EQ(lowest, 0.0F);  // the pad reaches the plate
}

TEST(Preview, GroupPastTheListUsesTheFirstProfile) {
    const PlacedModel model = placed(box(-10, -10, 10, 10, 10, 12));
    SupportProfile first = SupportProfile::medium();
    first.top.length_mm = 3.0F;
    first.middle.diameter_mm = 1.6F;
    SupportProfile second = SupportProfile::medium();
    const std::vector<SupportProfile> profiles{first, second};
    const Vec3 contact{0, 0, 10};

    const auto grown = alone(model, contact, 7, profiles);
    EXPECT_EQ(grown.column.group, 7U);
    EXPECT_EQ(grown.column.neck, (Vec3{0, 0, 7}));  // the first profile's 3 mm neck
    ASSERT_TRUE(grown.tree.has_value());
    EXPECT_EQ(grown.tree->group, 7U);
    for (const auto& node : grown.tree->nodes) EXPECT_EQ(node.radius_mm, 0.8F);

    const auto past = preview(model, contact, 7, profiles);
    EXPECT_TRUE(past.stands);
    EXPECT_EQ(past.mesh, preview(model, contact, 0, profiles).mesh);
    EXPECT_NE(past.mesh, preview(model, contact, 1, profiles).mesh);
}

TEST(Preview, ShortPillarStandsOnTheModelBelow) {
    // The contact lies 0.5 above a block that fills the plate: the neck would end in
    // the block and no pad fits, but the block's top lies within reach below.
    const PlacedModel model = placed(join(box(-30, -30, 5.5F, 30, 30, 7), box(-30, -30, 0, 30, 30, 5)));
    const std::vector<SupportProfile> profiles{SupportProfile::medium()};
    const Vec3 contact{0, 0, 5.5F};

    const auto grown = alone(model, contact, 0, profiles);
    ASSERT_TRUE(grown.tree.has_value());
    ASSERT_EQ(grown.tree->nodes.size(), 1U);
    EXPECT_EQ(grown.tree->nodes[0].position, contact);
    EXPECT_EQ(grown.tree->nodes[0].point, 0U);
    EXPECT_FALSE(grown.tree->nodes[0].parent.has_value());
    EXPECT_TRUE(grown.tree->landing.on_model);
    EXPECT_FALSE(grown.tree->landing.on_support);
    EXPECT_NEAR(grown.tree->landing.base.z, 5.0F, 1e-4F);

    const auto ghost = preview(model, contact, 0, profiles);
    EXPECT_TRUE(ghost.stands);
    EXPECT_FALSE(ghost.mesh.triangles.empty());
}

TEST(Preview, NoProfilesNothingStands) {
    const PlacedModel model = placed(box(-10, -10, 10, 10, 10, 12));
    const auto grown = alone(model, {0, 0, 10}, 0, {});
    EXPECT_FALSE(grown.tree.has_value());
    const auto ghost = preview(model, {0, 0, 10}, 0, {});
    EXPECT_FALSE(ghost.stands);
    EXPECT_TRUE(ghost.mesh.triangles.empty());
}

}  // namespace
