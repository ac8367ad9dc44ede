/*
 * Checks how a list of support trees becomes printable meshes, either one mesh for the whole list
 * or one per profile. The expected meshes are put together from the single-tree and raft calls and
 * compared for equality, so the order of trees, then braces, then raft is fixed here as well as
 * the shapes. Hand-made trees under a flat roof cover grouping, the fallback to the first profile
 * and indices that lead nowhere. The sphere fixture then carries contacts through columns and
 * growth into meshing and checks the result by its geometry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/ray.hpp"
#include "core_geometry/validate.hpp"
#include "core_supports/base.hpp"
#include "core_supports/branch.hpp"
#include "core_supports/column.hpp"
#include "core_supports/mesher.hpp"
#include "core_supports/tree.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::length;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_supports::column::Landing;
using core_supports::column::PlacedModel;
using core_supports::column::SupportPoint;
using core_supports::tree::SupportTree;
using core_supports::tree::TreeNode;
using printer_profiles::support::RaftStyle;
using printer_profiles::support::SupportProfile;
namespace mesher = core_supports::mesher;

// Start value of the running minima below. A mesh without vertices leaves it unchanged, so the
// checks on the minimum fail instead of passing on nothing.
constexpr float INF = std::numeric_limits<float>::infinity();

// A tree of one contact straight above its pad on the plate.
SupportTree upright(float x, float y, float z, std::uint16_t group) {
    SupportTree tree;
    // The one node is both contact and end of the tree: it names a point and has no parent.
    tree.nodes = {TreeNode{.position = {x, y, z}, .radius_mm = 0.5F, .parent = std::nullopt, .point = 0}};
    tree.landing = Landing{.base = {x, y, 0.0F}, .on_model = false, .pad_offset = {0.0F, 0.0F}, .on_support = false};
    tree.group = group;
    return tree;
}

// A slab over the whole test area for the contacts to touch.
PlacedModel roof(float z) { return supports_test::placed(supports_test::box(-20, -20, z, 30, 20, z + 1)); }

// With braces off, a group's mesh should hold its trees and at most a raft, so it can be compared
// with trees_alone directly.
SupportProfile unbraced(std::uint32_t facets = 12) {
    SupportProfile p;
    p.facets = facets;
    p.bracing.enabled = false;
    return p;
}

// The reference the set calls are compared with: trees in list order, with no braces and no raft.
// A group past the list takes profile 0, as in list of 2 and group 9, so the list must not be
// empty when there are trees.
Mesh trees_alone(std::span<const SupportTree> trees, const PlacedModel& model, std::span<const SupportProfile> list) {
    Mesh m;
    for (const SupportTree& t : trees) {
        mesher::mesh_tree(m, t, list[t.group < list.size() ? t.group : 0], model);
    }
    return m;
}

// No boundary or unbalanced edges means the surface is closed and wound consistently; the positive
// volume then tells outward from inward winding, which the edge counts cannot.
void expect_closed_outward(const Mesh& mesh) {
    const auto d = core_geometry::validate::diagnose(mesh);
    EXPECT_EQ(d.boundary_edges, 0U);
    EXPECT_EQ(d.unbalanced_edges, 0U);
    EXPECT_EQ(d.non_manifold_edges, 0U);
    EXPECT_GT(supports_test::enclosed_volume(mesh), 0.0);
}

TEST(MesherSet, EmptyProfileListGivesNothing) {
    const std::vector<SupportTree> trees = {upright(0, 0, 10, 0)};
    const PlacedModel model = roof(10);
    EXPECT_EQ(mesher::mesh_trees(trees, model, {}), Mesh{});
    // The result has one mesh per profile, so no profiles means an empty vector, not a vector
    // holding one empty mesh.
    EXPECT_TRUE(mesher::mesh_groups(trees, model, {}).empty());
}

// Each tree goes into its group's mesh with its group's profile; a group past the list
// into the first mesh with the first profile. `mesh_trees` keeps them all in order.
TEST(MesherSet, TreesFollowTheirGroups) {
    const PlacedModel model = roof(10);
    const std::vector<SupportProfile> profiles = {unbraced(12), unbraced(5)};
    // Group 9 is past the two profiles, so the third tree joins the first in slot 0 and only the
    // second lands in slot 1.
    const std::vector<SupportTree> trees = {upright(0, 0, 10, 0), upright(10, 0, 10, 1), upright(20, 0, 10, 9)};

    const std::vector<Mesh> groups = mesher::mesh_groups(trees, model, profiles);
    ASSERT_EQ(groups.size(), 2U);
    EXPECT_EQ(groups[0], trees_alone(std::vector{trees[0], trees[2]}, model, profiles));
    EXPECT_EQ(groups[1], trees_alone(std::vector{trees[1]}, model, profiles));
    // The group past the list is drawn with the first profile's twelve sides.
    EXPECT_EQ(groups[0].positions.size(), 2 * (3 * 2 + 9 * 12U));
    // The single mesh follows the list, not the groups: trees 0, 1, 2 with twelve, five and twelve
    // sides. Joining the two group meshes would give 0, 2, 1 and fail.
    EXPECT_EQ(mesher::mesh_trees(trees, model, profiles), trees_alone(trees, model, profiles));
}

// Braces are flat-ended cylinders of their group profile's sides, after the trees.
TEST(MesherSet, BracesAreFlatCylinders) {
    const PlacedModel model = roof(30);
    SupportProfile braced;  // spacing 8, start 3, rise 8
    braced.facets = 7;
    SupportProfile other = unbraced(12);
    // Both rounds draw the braces with seven sides. Group 1 finds the braced profile in slot 1;
    // group 4 falls back to slot 0, where the braced profile is put for that round.
    for (const std::uint16_t group : {std::uint16_t{1}, std::uint16_t{4}}) {
        SCOPED_TRACE(group);
        // Group 4 lies past the list, so it takes the first profile.
        const std::vector<SupportProfile> profiles =
            group == 1 ? std::vector{other, braced} : std::vector{braced, other};
        const std::vector<SupportTree> trees = {upright(0, 0, 30, group), upright(6, 0, 30, group)};
        const std::vector<core_supports::base::Brace> braces = core_supports::base::braces(trees, model, profiles);
        // Without a brace the loop over them would check nothing and still pass.
        ASSERT_FALSE(braces.empty());

        const std::vector<Mesh> groups = mesher::mesh_groups(trees, model, profiles);
        const std::size_t slot = group == 1 ? 1 : 0;
        const Mesh& mesh = groups[slot];
        EXPECT_TRUE(groups[1 - slot].positions.empty());
        expect_closed_outward(mesh);
        const std::vector<Mesh> pieces = supports_test::pieces_of(mesh);
        // Counts the closed pieces that belong to the trees, so that the pieces after them can be
        // matched with the braces one by one, in the order the braces are listed.
        const std::size_t tree_pieces = supports_test::pieces_of(trees_alone(trees, model, profiles)).size();
        ASSERT_EQ(pieces.size(), tree_pieces + braces.size());
        for (std::size_t i = 0; i < braces.size(); ++i) {
            const core_supports::base::Brace& b = braces[i];
            const Mesh& piece = pieces[tree_pieces + i];
            // Two end centres and two rings of seven make 16 vertices. Seven triangles close each
            // end and fourteen form the side, 28 in all.
            ASSERT_EQ(piece.positions.size(), 2 + 2 * 7U);
            EXPECT_EQ(piece.triangles.size(), 4 * 7U);
            EXPECT_EQ(piece.positions.front(), b.a);
            EXPECT_NEAR(length(piece.positions.back() - b.b), 0.0F, 1e-5F);
            // The section is a seven-sided polygon, not a circle; a circle's area would miss by
            // far more than the relative tolerance of 1e-4.
            const double volume = supports_test::polygon_area(7, b.radius_mm) * length(b.b - b.a);
            EXPECT_NEAR(supports_test::enclosed_volume(piece), volume, volume * 1e-4);
        }
        EXPECT_EQ(mesher::mesh_trees(trees, model, profiles), mesh);
    }
}

// The raft comes last and always goes into the first group's mesh.
TEST(MesherSet, RaftLastInTheFirstGroup) {
    const PlacedModel model = roof(10);
    SupportProfile first = unbraced();
    first.raft.enabled = true;
    const std::vector<SupportProfile> profiles = {first, unbraced(5)};
    // Both trees are in group 1 while the raft is switched on in profile 0. Slot 0 thus receives
    // no tree, and the raft should be all it holds.
    const std::vector<SupportTree> trees = {upright(0, 0, 10, 1), upright(8, 0, 10, 1)};

    Mesh raft;
    mesher::mesh_raft(raft, trees, model, profiles);
    ASSERT_FALSE(raft.triangles.empty());
    const std::vector<Mesh> groups = mesher::mesh_groups(trees, model, profiles);
    ASSERT_EQ(groups.size(), 2U);
    EXPECT_EQ(groups[0], raft);
    EXPECT_EQ(groups[1], trees_alone(trees, model, profiles));

    Mesh all = trees_alone(trees, model, profiles);
    all.append(raft);
    EXPECT_EQ(mesher::mesh_trees(trees, model, profiles), all);
}

// Trees whose indices cannot be followed are left out; the others are drawn as usual.
TEST(MesherSet, IllFormedTreesAmongGoodOnes) {
    const PlacedModel model = roof(10);
    SupportProfile first = unbraced();
    first.raft.enabled = true;
    const std::vector<SupportProfile> profiles = {first};
    const std::vector<SupportTree> good = {upright(0, 0, 10, 0), upright(8, 0, 10, 0)};

    std::vector<SupportTree> bad(4, upright(4, 0, 10, 0));
    // The root index is past the single node.
    bad[0].root = 5;
    // The added node names parent 9 in a tree of two nodes.
    bad[1].nodes.push_back(TreeNode{.position = {4, 0, 12}, .radius_mm = 0.5F, .parent = 9, .point = 1});
    // The only node is its own parent, so a walk towards the root would never end.
    bad[2].nodes[0].parent = 0;
    // Nodes 1 and 2 name each other as parent: every index is in range, yet the walk from the
    // contact at node 1 never reaches node 0.
    bad[3].nodes.push_back(TreeNode{.position = {4, 0, 12}, .radius_mm = 0.5F, .parent = 2, .point = 1});
    bad[3].nodes.push_back(TreeNode{.position = {4, 0, 11}, .radius_mm = 0.5F, .parent = 1, .point = std::nullopt});

    // The bad trees stand first, in the middle and last. Equality with the good list alone shows
    // that they leave no vertices behind and, with the raft on, do not alter the raft either.
    const std::vector<SupportTree> mixed = {bad[0], good[0], bad[1], bad[2], good[1], bad[3]};
    EXPECT_EQ(mesher::mesh_groups(mixed, model, profiles), mesher::mesh_groups(good, model, profiles));
    EXPECT_EQ(mesher::mesh_trees(mixed, model, profiles), mesher::mesh_trees(good, model, profiles));
}

// The whole road under a faceted sphere: contacts from rays cast up from a 3 mm
// grid, columns, growth, meshing.
class SphereSupports : public ::testing::Test {
protected:
    // The centre is one radius above lift, so lift is the height of the sphere's lowest point:
    // ball(5) has its bottom at z = 5.
    static PlacedModel ball(float lift) {
        // About a thousand triangles: 22 bands of 24 steps.
        return supports_test::placed(supports_test::sphere({0, 0, lift + 10}, 10, 22, 24));
    }

    static std::vector<SupportPoint> contacts(const PlacedModel& model) {
        std::vector<SupportPoint> points;
        // Seven by seven rays reach out to 9 mm each way. Those at the corners run 12.7 mm from
        // the axis and miss the sphere of radius 10, so there are fewer contacts than the 49 rays.
        for (int i = -3; i <= 3; ++i) {
            for (int j = -3; j <= 3; ++j) {
                const core_geometry::ray::Ray up{{3.0F * i, 3.0F * j, 0.0F}, {0, 0, 1}};
                const auto hit = core_geometry::ray::raycast_placed(*model.mesh, *model.bvh, model.placement, up);
                // Only surface that faces down can rest on a support, so the hit's normal must
                // point below the horizontal.
                if (hit && hit->normal.z < 0.0F) points.push_back({hit->point, 0});
            }
        }
        return points;
    }

    // Each stage builds on the one before, and all take the same model and profiles; the tests
    // pass that same pair on to the mesher.
    static std::vector<SupportTree> grown(const PlacedModel& model, std::span<const SupportProfile> profiles) {
        const std::vector<SupportPoint> points = contacts(model);
        const auto columns = core_supports::column::columns(points, model, profiles);
        return core_supports::branch::grow(columns, model, profiles);
    }
};

TEST_F(SphereSupports, ClosedOnThePlateAndReachingEveryTip) {
    const PlacedModel model = ball(5);
    const std::vector<SupportProfile> profiles = {SupportProfile::medium()};
    const std::vector<SupportTree> trees = grown(model, profiles);
    ASSERT_FALSE(trees.empty());
    const Mesh mesh = mesher::mesh_trees(trees, model, profiles);
    expect_closed_outward(mesh);
    // The total volume could stay positive with one small piece inside out, so each piece is
    // tested by itself.
    for (const Mesh& piece : supports_test::pieces_of(mesh)) EXPECT_GT(supports_test::enclosed_volume(piece), 0.0);

    float lowest = INF;
    for (const Vec3& p : mesh.positions) lowest = std::min(lowest, p.z);
    EXPECT_EQ(lowest, 0.0F);
    std::size_t tips = 0;
    for (const SupportTree& tree : trees) {
        for (const TreeNode& node : tree.nodes) {
            // Nodes that carry no contact are joints or trunk and need not touch the model.
            if (!node.point) continue;
            ++tips;
            float nearest = INF;
            // Measured to the nearest vertex, not to the surface, hence the allowance of 0.25 mm.
            for (const Vec3& p : mesh.positions) nearest = std::min(nearest, length(p - node.position));
            EXPECT_LE(nearest, 0.25F) << "tip at " << node.position.x << ", " << node.position.y;
        }
        if (!tree.landing.on_model) {
            // Its pad stands on the plate.
            const float x = tree.landing.base.x + tree.landing.pad_offset[0];
            const float y = tree.landing.base.y + tree.landing.pad_offset[1];
            // One vertex exactly on the plate within the pad's radius of 3.5 mm is enough; the
            // added 1e-4 absorbs rounding.
            const bool footed = std::any_of(mesh.positions.begin(), mesh.positions.end(), [&](Vec3 p) {
                return p.z == 0.0F && std::hypot(p.x - x, p.y - y) <= 3.5F + 1e-4F;
            });
            EXPECT_TRUE(footed);
        }
    }
    // Makes sure the loop above really met contacts.
    EXPECT_GT(tips, 0U);
}

TEST_F(SphereSupports, EachRaftStyleReplacesThePads) {
    const PlacedModel model = ball(5);
    for (const RaftStyle style : {RaftStyle::Skates, RaftStyle::Grid, RaftStyle::Connected}) {
        SCOPED_TRACE(static_cast<int>(style));
        SupportProfile profile = SupportProfile::medium();
        profile.raft.enabled = true;
        profile.raft.style = style;
        const std::vector<SupportProfile> profiles = {profile};
        const std::vector<SupportTree> trees = grown(model, profiles);
        ASSERT_FALSE(trees.empty());
        const Mesh mesh = mesher::mesh_trees(trees, model, profiles);
        expect_closed_outward(mesh);

        // The trees alone stop half the raft's thickness into it: no pad or skate.
        const Mesh alone = trees_alone(trees, model, profiles);
        float lowest = INF;
        for (const Vec3& p : alone.positions) lowest = std::min(lowest, p.z);
        // A leftover pad would reach z = 0 and fail here. Stopping at half the thickness makes the
        // trunks overlap the raft instead of merely touching its top.
        EXPECT_NEAR(lowest, profile.raft.thickness_mm / 2.0F, 1e-5F);
        // The raft lies on the plate.
        ASSERT_GT(mesh.positions.size(), alone.positions.size());
        // Skips the trees' own vertices, which come first and stay above the plate, and looks only
        // at what was added after them.
        EXPECT_TRUE(std::any_of(mesh.positions.begin() + static_cast<std::ptrdiff_t>(alone.positions.size()),
                                mesh.positions.end(), [](Vec3 p) { return p.z == 0.0F; }));
    }
}

TEST_F(SphereSupports, UnusableFacetCountsStillMeshClosed) {
    const PlacedModel model = ball(5);
    // Zero sides give no ring at all, while two rings of four billion vertices would overflow
    // 32-bit indices. The test asks only for a closed mesh, not for a particular number of sides.
    for (const std::uint32_t facets : {0U, 4000000000U}) {
        SCOPED_TRACE(facets);
        SupportProfile profile = SupportProfile::medium();
        profile.facets = facets;
        const std::vector<SupportProfile> profiles = {profile};
        const std::vector<SupportTree> trees = grown(model, profiles);
        ASSERT_FALSE(trees.empty());
        const Mesh mesh = mesher::mesh_trees(trees, model, profiles);
        expect_closed_outward(mesh);
    }
}

// At this height the medium profile gathers every contact into one tree; without
// branching every contact keeps a trunk of its own, and neighbours 3 mm apart are
// tied.
TEST_F(SphereSupports, TallTrunksGetBraces) {
    const PlacedModel model = ball(15);
    SupportProfile profile = SupportProfile::medium();
    profile.branching.enabled = false;
    const std::vector<SupportProfile> profiles = {profile};
    const std::vector<SupportTree> trees = grown(model, profiles);
    // Computed from the same inputs as the mesh, so the count matches the cylinders drawn. The
    // triangle sum below has no term for a raft and holds only while this profile has none.
    const std::vector<core_supports::base::Brace> braces = core_supports::base::braces(trees, model, profiles);
    EXPECT_FALSE(braces.empty());
    const Mesh mesh = mesher::mesh_trees(trees, model, profiles);
    expect_closed_outward(mesh);
    // Each brace adds a cylinder of twelve sides with flat ends.
    EXPECT_EQ(mesh.triangles.size(), trees_alone(trees, model, profiles).triangles.size() + braces.size() * 48);
}

}  // namespace
