#include "core_supports/edit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/region.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::transform::Transform;
using core_supports::column::Landing;
using core_supports::column::PlacedModel;
using core_supports::edit::carried;
using core_supports::edit::tip_carried;
using core_supports::pick::Part;
using core_supports::region::Region;
using core_supports::tree::SupportTree;
using core_supports::tree::TreeNode;
using printer_profiles::support::SupportProfile;
using supports_test::box;
using supports_test::join;
using supports_test::placed;

// A slab whose underside lies at z 10 (faces 0-11, its underside faces 0 and 1) with
// a fin 1 wide hanging from it across y, from z 6 to 10 at x -0.5 to 0.5 (faces
// 12-23).
Mesh slab_with_fin() { return join(box(-20, -10, 10, 20, 10, 12), box(-0.5F, -10, 6, 0.5F, 10, 10)); }

// Two tips under the slab left of the fin, on necks 2 long that meet at a joint at
// (-4, 0, 4), the root, standing on the plate:
//   0 joint (-4, 0, 4); 1 neck (-3, 0, 8); 2 tip (-3, 0, 10), point 0;
//   3 neck (-5, 0, 8); 4 tip (-5, 0, 10), point 1.
SupportTree branched() {
    SupportTree t;
    t.nodes = {TreeNode{{-4, 0, 4}, 0.5F, {}, {}},   TreeNode{{-3, 0, 8}, 0.5F, 0U, {}},
               TreeNode{{-3, 0, 10}, 0.5F, 1U, 0U}, TreeNode{{-5, 0, 8}, 0.5F, 0U, {}},
               TreeNode{{-5, 0, 10}, 0.5F, 3U, 1U}};
    t.root = 0;
    t.landing.base = {-4, 0, 0};
    return t;
}

// One support: its neck end (root) at (x, 0, 8) standing on the plate, its tip at
// (x, 0, 10) carrying point 0.
SupportTree single(float x) {
    SupportTree t;
    t.nodes = {TreeNode{{x, 0, 8}, 0.5F, {}, {}}, TreeNode{{x, 0, 10}, 0.5F, 0U, 0U}};
    t.root = 0;
    t.landing.base = {x, 0, 0};
    return t;
}

const SupportProfile MEDIUM = SupportProfile::medium();

// The tree with node `i` at `at`.
SupportTree with_node(SupportTree t, std::uint32_t i, Vec3 at) {
    t.nodes[i].position = at;
    return t;
}

SupportTree with_base(SupportTree t, Vec3 base) {
    t.landing.base = base;
    return t;
}

// ---- Dragging a tip ----------------------------------------------------------

struct TipCase {
    std::string name;
    std::vector<std::uint32_t> blocked;  // faces of the model
    Vec3 target;
    std::optional<SupportTree> want;
};

TEST(EditTip, FollowsThePointerOverTheModel) {
    const SupportTree tree = branched();
    const std::vector<TipCase> cases{
        // Straight under a flat underside the neck hangs 2 (medium's top length) below.
        {"a point on the underside", {}, {-2, 1, 10}, with_node(with_node(tree, 2, {-2, 1, 10}), 1, {-2, 1, 8})},
        {"half a millimetre below it: onto the surface", {}, {-2, 1, 9.5F},
         with_node(with_node(tree, 2, {-2, 1, 10}), 1, {-2, 1, 8})},
        {"the same point, blocked", {0, 1}, {-2, 1, 10}, std::nullopt},
        {"blocked elsewhere only", {12, 13}, {-2, 1, 10},
         with_node(with_node(tree, 2, {-2, 1, 10}), 1, {-2, 1, 8})},
        // The new neck at (3, 0, 8) would reach the joint at (-4, 0, 4) through the fin.
        {"across the fin", {}, {3, 0, 10}, std::nullopt},
    };
    for (const TipCase& c : cases) {
        Region region;
        for (const std::uint32_t f : c.blocked) region.set(f, true);
        const PlacedModel model = placed(slab_with_fin(), {}, c.blocked.empty() ? nullptr : &region);
        EXPECT_EQ(tip_carried(tree, 2, c.target, model, MEDIUM), c.want) << c.name;
    }
}

TEST(EditTip, ASingleSupportStandsAgainUnderItsNewNeck) {
    // The slab with a low block on the plate under its right end (top at z 3).
    const PlacedModel model = placed(join(box(-20, -10, 10, 20, 10, 12), box(10, -10, 0, 20, 10, 3)));
    const SupportTree tree = single(-8);

    SupportTree on_plate = with_node(with_node(tree, 1, {-12, 2, 10}), 0, {-12, 2, 8});
    on_plate.landing.base = {-12, 2, 0};
    EXPECT_EQ(tip_carried(tree, 1, {-12, 2, 10}, model, MEDIUM), on_plate);

    // Over the block it stands on the block, or nowhere when landing on the model is off.
    const auto on_block = tip_carried(tree, 1, {15, 0, 10}, model, MEDIUM);
    ASSERT_TRUE(on_block.has_value());
    EXPECT_EQ(on_block->nodes, with_node(with_node(tree, 1, {15, 0, 10}), 0, {15, 0, 8}).nodes);
    EXPECT_TRUE(on_block->landing.on_model);
    EXPECT_FALSE(on_block->landing.on_support);
    EXPECT_EQ(on_block->landing.base.x, 15.0F);
    EXPECT_EQ(on_block->landing.base.y, 0.0F);
    EXPECT_NEAR(on_block->landing.base.z, 3.0F, 1e-5F);
    SupportProfile off = MEDIUM;
    off.land_on_model = false;
    EXPECT_FALSE(tip_carried(tree, 1, {15, 0, 10}, model, off).has_value());
}

TEST(EditTip, TreesStayInModelCoordinates) {
    Transform lifted;
    lifted.translation = {0, 0, 5};
    const PlacedModel model = placed(slab_with_fin(), lifted);
    const SupportTree tree = branched();  // model coordinates: the slab's underside at world z 15
    EXPECT_EQ(tip_carried(tree, 2, {-2, 1, 15}, model, MEDIUM),
              with_node(with_node(tree, 2, {-2, 1, 10}), 1, {-2, 1, 8}));
}

TEST(EditTip, RefusesWhatItCannotMove) {
    const PlacedModel model = placed(slab_with_fin());
    SupportTree loop = branched();
    loop.nodes[0].parent = 1;  // the root has a parent
    SupportTree past = branched();
    past.root = 9;
    EXPECT_FALSE(tip_carried(loop, 2, {-2, 1, 10}, model, MEDIUM).has_value());
    EXPECT_FALSE(tip_carried(past, 2, {-2, 1, 10}, model, MEDIUM).has_value());
    EXPECT_FALSE(tip_carried(branched(), 5, {-2, 1, 10}, model, MEDIUM).has_value());  // past the nodes
    EXPECT_FALSE(tip_carried(branched(), 1, {-2, 1, 10}, model, MEDIUM).has_value());  // a neck, not a tip
    EXPECT_FALSE(tip_carried(branched(), 2, {NAN, 1, 10}, model, MEDIUM).has_value());
}

// ---- Carrying parts ------------------------------------------------------------

struct CarryCase {
    std::string name;
    std::vector<Part> parts;
    Vec3 displacement;
    std::optional<SupportTree> want;
};

TEST(EditCarry, MovesOnlyTheNamedPartsWithinTheRules) {
    const SupportTree tree = branched();
    const std::vector<CarryCase> cases{
        {"joint sideways", {Part::node_at(0)}, {1, 0, 0}, with_node(tree, 0, {-3, 0, 4})},
        // Both necks' struts would then pass through the fin.
        {"joint across the fin", {Part::node_at(0)}, {8, 0, 0}, std::nullopt},
        {"joint into the pad", {Part::node_at(0)}, {0, 0, -3.5F}, std::nullopt},
        {"foot keeps to the plate", {Part::foot()}, {2, 1, 3}, with_base(tree, {-2, 1, 0})},
        {"trunk: root and foot", {Part::trunk()}, {1, 0, 0.5F},
         with_base(with_node(tree, 0, {-3, 0, 4.5F}), {-3, 0, 0})},
        {"a strut moves both its ends", {Part::strut_at(1)}, {0, 1, 0},
         with_node(with_node(tree, 1, {-3, 1, 8}), 0, {-4, 1, 4})},
        {"tip slides along the underside", {Part::node_at(2)}, {1, 0, 0}, with_node(tree, 2, {-2, 0, 10})},
        {"tip pulled off the model stays on it", {Part::node_at(2)}, {0, 0, -1}, tree},
        {"parts past the nodes are ignored", {Part::node_at(9), Part::strut_at(42)}, {1, 0, 0}, tree},
        {"a strut of the root names nothing", {Part::strut_at(0)}, {1, 0, 0}, tree},
        {"non-finite displacement", {Part::node_at(0)}, {INFINITY, 0, 0}, std::nullopt},
    };
    const PlacedModel model = placed(slab_with_fin());
    for (const CarryCase& c : cases) {
        EXPECT_EQ(carried(tree, c.parts, c.displacement, model, MEDIUM), c.want) << c.name;
    }
}

TEST(EditCarry, FootOnASupportOrOnTheModel) {
    const PlacedModel model = placed(join(box(-20, -10, 10, 20, 10, 12), box(-20, -10, 0, 20, 10, 3)));
    // A short support standing on the block's top at z 3.
    SupportTree on_model = single(-8);
    on_model.landing = Landing{{-8, 0, 3}, true, {0, 0}, false};
    const std::vector<Part> foot{Part::foot()};
    // The foot moves across and sits down on the block again; the vertical part of
    // the move is taken up by the model.
    const auto moved = carried(on_model, foot, {1, 1, 0.5F}, model, MEDIUM);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->nodes, on_model.nodes);
    EXPECT_TRUE(moved->landing.on_model);
    EXPECT_EQ(moved->landing.base.x, -7.0F);
    EXPECT_EQ(moved->landing.base.y, 1.0F);
    EXPECT_NEAR(moved->landing.base.z, 3.0F, 1e-5F);
    // Off the block's edge there is nothing to sit on.
    EXPECT_FALSE(carried(on_model, foot, {-14, 0, 0}, model, MEDIUM).has_value());

    SupportTree on_support = on_model;
    on_support.landing.on_support = true;
    EXPECT_FALSE(carried(on_support, foot, {1, 1, 0}, model, MEDIUM).has_value());
    EXPECT_FALSE(carried(on_support, std::vector<Part>{Part::trunk()}, {1, 1, 0}, model, MEDIUM).has_value());
}

TEST(EditCarry, DisplacementIsInTheWorldUnderATurnedPlacement) {
    // A quarter turn about z: the world's +x is the model's -y.
    Transform turned;
    turned.rotation = {0, 0, 0.70710678F, 0.70710678F};
    const PlacedModel model = placed(slab_with_fin(), turned);
    const SupportTree tree = branched();
    const std::vector<Part> parts{Part::node_at(0), Part::foot()};
    const auto got = carried(tree, parts, {1, 0, 0}, model, MEDIUM);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->nodes[0].position.x, -4.0F, 1e-5F);
    EXPECT_NEAR(got->nodes[0].position.y, -1.0F, 1e-5F);
    EXPECT_NEAR(got->nodes[0].position.z, 4.0F, 1e-5F);
    EXPECT_NEAR(got->landing.base.x, -4.0F, 1e-5F);
    EXPECT_NEAR(got->landing.base.y, -1.0F, 1e-5F);
    for (std::uint32_t i = 1; i < tree.nodes.size(); ++i) EXPECT_EQ(got->nodes[i], tree.nodes[i]) << i;
}

TEST(EditCarry, IllFormedTreesGiveNone) {
    const PlacedModel model = placed(slab_with_fin());
    SupportTree cycle = branched();
    cycle.nodes[1].parent = 2;
    cycle.nodes[2].parent = 1;
    SupportTree past = branched();
    past.nodes[3].parent = 17;
    const std::vector<Part> parts{Part::node_at(0)};
    EXPECT_FALSE(carried(cycle, parts, {1, 0, 0}, model, MEDIUM).has_value());
    EXPECT_FALSE(carried(past, parts, {1, 0, 0}, model, MEDIUM).has_value());
    EXPECT_FALSE(carried(SupportTree{}, parts, {1, 0, 0}, model, MEDIUM).has_value());
}

}  // namespace
