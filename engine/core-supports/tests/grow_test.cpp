/*
 * Checks how grow turns columns, each a contact with a neck under it, into support trees that end
 * on the plate, on the model or on another tree's trunk. The early tests build columns by hand
 * over boxes or a tilted plane, so the expected joints can be worked out on paper and compared
 * node by node. The later ones share a turned sphere, take its columns from the real column step,
 * and check rules that hold for the trees as a whole: well-formed nodes, struts within the lean,
 * no contact carried twice. The last two repeat that input across thread counts and with damaged
 * profile values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/ray.hpp"
#include "core_geometry/transform.hpp"
#include "core_geometry/winding.hpp"
#include "core_supports/branch.hpp"
#include "core_supports/column.hpp"
#include "core_supports/region.hpp"
#include "core_supports/tree.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::transform::Transform;
using core_supports::branch::grow;
using core_supports::column::Column;
using core_supports::column::Landing;
using core_supports::column::PlacedModel;
using core_supports::column::SupportPoint;
using core_supports::tree::SupportTree;
using core_supports::tree::TreeNode;
using printer_profiles::support::SupportProfile;
using supports_test::box;
using supports_test::join;
using supports_test::placed;

// NaN makes every ordered comparison false, so a limit written as "stop when x > limit" would not
// stop. The damaged-profile cases rely on that.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr std::array<float, 2> NO_OFFSET{0.0F, 0.0F};

// The base profile for the tests, which change one setting at a time on their own copy. The worked
// numbers below depend on its radius of 0.5 for trunks and necks and its 45 degree lean.
SupportProfile medium() { return SupportProfile::medium(); }

// A column as `columns` would give it; growth reads only the point, contact, neck
// and group (it asks for landings again itself).
Column column_at(std::uint32_t point, Vec3 contact, Vec3 neck, std::uint16_t group = 0) {
    // The landing is left empty on purpose, so an expected landing in these tests has to come from
    // growth and not from the column.
    return Column{.point = point, .contact = contact, .neck = neck, .landing = std::nullopt, .group = group};
}

// A contact hanging 2 below a model surface at `contact`, its neck straight down.
Column hanging(std::uint32_t point, Vec3 contact, std::uint16_t group = 0) {
    // The 2 mm neck sets the heights used below: a contact at z = 20 starts its trunk at z = 18.
    return column_at(point, contact, contact - Vec3{0, 0, 2}, group);
}

// The parent is an index into the same tree's nodes and points down towards the root, which has
// none. The point is set on the node that touches the model, and stays empty on necks and joints.
TreeNode node(Vec3 position, float radius, std::optional<std::uint32_t> parent,
              std::optional<std::uint32_t> point = std::nullopt) {
    return TreeNode{.position = position, .radius_mm = radius, .parent = parent, .point = point};
}

// The landing of a trunk that reaches the plate, at z = 0. It is compared with ==, so x and y must
// match the root exactly and not just closely.
Landing on_plate(float x, float y) {
    return Landing{.base = {x, y, 0}, .on_model = false, .pad_offset = NO_OFFSET, .on_support = false};
}

// Passes the one profile as a span of length 1. The span only borrows the profile, which is fine
// here because the trees come back by value.
std::vector<SupportTree> grow_with(std::span<const Column> columns, const PlacedModel& model,
                                   const SupportProfile& profile) {
    return grow(columns, model, std::span<const SupportProfile>(&profile, 1));
}

// The tolerance applies to each axis separately, so the distance between the two points may be up
// to about 1.7 times larger.
void expect_near(Vec3 got, Vec3 expected, float tolerance, const std::string& what) {
    EXPECT_NEAR(got.x, expected.x, tolerance) << what;
    EXPECT_NEAR(got.y, expected.y, tolerance) << what;
    EXPECT_NEAR(got.z, expected.z, tolerance) << what;
}

// ---- standing, stepping and the last resorts ----

TEST(Grow, NoColumnsGiveNoTrees) {
    const PlacedModel model = placed(box(0, 0, 0, 1, 1, 1));
    EXPECT_TRUE(grow_with({}, model, medium()).empty());
}

// The contacts are 2 apart, near enough to merge if branching were on, so two separate trees show
// that the switch is obeyed. Node 0 is the neck and root, node 1 the contact with parent 0. For k
// = 1 that is (2, 0, 18), then (2, 0, 20), landing at (2, 0, 0).
TEST(Grow, WithoutBranchingAColumnThatStandsIsItsNeckThenItsContact) {
    const PlacedModel model = placed(box(-5, -5, 20, 5, 5, 21));
    SupportProfile profile = medium();
    profile.branching.enabled = false;
    const std::vector<Column> columns = {hanging(0, {0, 0, 20}), hanging(1, {2, 0, 20})};
    const auto trees = grow_with(columns, model, profile);
    ASSERT_EQ(trees.size(), 2U);
    for (std::uint32_t k = 0; k < 2; ++k) {
        const float x = 2.0F * static_cast<float>(k);
        const SupportTree expected{.nodes = {node({x, 0, 18}, 0.5F, std::nullopt), node({x, 0, 20}, 0.5F, 0U, k)},
                                   .root = 0,
                                   .landing = on_plate(x, 0),
                                   .group = 0};
        EXPECT_EQ(trees[k], expected) << "tree " << k;
    }
}

TEST(Grow, ASteepSurfaceIsTheLastResortBeforeModelStruts) {
    // A plane tilted 60 degrees from horizontal through (0, 0, 40): too steep for 45
    // degrees everywhere a step aside could reach, fine for 75.
    const float tilt = 60.0F * std::numbers::pi_v<float> / 180.0F;
    // The normal leans 60 degrees from vertical, which gives the plane its 60 degree slope. The
    // neck at z = 50 is straight above the plane's centre, so the trunk comes down 10 to (0, 0,
    // 40) without stepping aside.
    const PlacedModel model =
        placed(supports_test::quad({0, 0, 40}, {std::sin(tilt), 0, std::cos(tilt)}, 40.0F));
    const std::vector<Column> columns = {hanging(0, {0, 0, 52})};
    const auto trees = grow_with(columns, model, medium());
    ASSERT_EQ(trees.size(), 1U);
    const SupportTree& tree = trees[0];
    ASSERT_EQ(tree.nodes.size(), 2U);
    EXPECT_EQ(tree.nodes[0].position, (Vec3{0, 0, 50}));
    EXPECT_EQ(tree.root, 0U);
    EXPECT_TRUE(tree.landing.on_model);
    EXPECT_FALSE(tree.landing.on_support);
    // The plane's corners come from a sine and a cosine, so the hit is compared with a tolerance,
    // while the untouched neck above is compared exactly.
    expect_near(tree.landing.base, {0, 0, 40}, 1e-4F, "landing");
}

TEST(Grow, ContactsThatCannotStandBecomeStrutsOnTheModelBelow) {
    // The neck ends inside a block whose top lies `gap` below the contact: nothing can
    // stand or step aside from there, only a strut from the contact straight down.
    struct Case {
        std::string name;
        float gap;
        bool land_on_model;
        bool blocked;
        // Whether a tree is expected; if not, growth must drop the contact and return nothing.
        bool tree;
    };
    // The cases sit on both sides of each limit: 0.15 and 0.3 around the shortest strut of 0.2,
    // 5.9 and 6.5 around the longest of 6. The last one repeats the first with the top blocked, so
    // only the blocking can change the result.
    const Case cases[] = {
        {"a small gap", 0.3F, true, false, true},
        {"nearly the longest strut", 5.9F, true, false, true},
        {"land on model off", 0.3F, false, false, false},
        {"closer than 0.2", 0.15F, true, false, false},
        {"farther than 6", 6.5F, true, false, false},
        {"blocked top", 0.3F, true, true, false},
    };
    for (const Case& c : cases) {
        core_supports::region::Region top;
        // Entries 2 and 3 are the triangles of the box's top face. The region is declared before
        // the model that is given its address, so it outlives that model.
        top.set(2, true);
        top.set(3, true);
        // The block reaches 40 to each side, so a step aside from (1, 2) finds no edge to go over.
        const PlacedModel model = placed(box(-40, -40, 0, 40, 40, 6), Transform{}, c.blocked ? &top : nullptr);
        SupportProfile profile = medium();
        profile.land_on_model = c.land_on_model;
        // The block's top is at z = 6, so the neck at z = 4 is inside it whatever the gap. The
        // point is 7 although the column's index is 0, which shows that the tree carries the
        // point's number and not the position in the list.
        const std::vector<Column> columns = {column_at(7, {1, 2, 6 + c.gap}, {1, 2, 4})};
        const auto trees = grow_with(columns, model, profile);
        if (!c.tree) {
            EXPECT_TRUE(trees.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(trees.size(), 1U) << c.name;
        const SupportTree& tree = trees[0];
        // The single node is root and contact at once: the strut runs from it to the landing, with
        // no neck between. Code that walks trees must therefore allow a root that has a point.
        ASSERT_EQ(tree.nodes.size(), 1U) << c.name;
        EXPECT_EQ(tree.nodes[0], node({1, 2, 6 + c.gap}, 0.5F, std::nullopt, 7U)) << c.name;
        EXPECT_EQ(tree.root, 0U) << c.name;
        expect_near(tree.landing.base, {1, 2, 6}, 1e-5F, c.name);
        EXPECT_TRUE(tree.landing.on_model) << c.name;
        EXPECT_FALSE(tree.landing.on_support) << c.name;
        EXPECT_EQ(tree.landing.pad_offset, NO_OFFSET) << c.name;
    }
}

// ---- merging ----

TEST(Grow, TwoNearContactsMergeIntoOneTrunk) {
    const PlacedModel model = placed(box(-10, -5, 20, 15, 5, 21));
    const std::vector<Column> columns = {hanging(0, {0, 0, 20}), hanging(1, {4, 0, 20})};
    const auto trees = grow_with(columns, model, medium());
    ASSERT_EQ(trees.size(), 1U);
    const SupportTree& tree = trees[0];
    // Parents come before their children here: the joint, then the two necks, then the two
    // contacts. Each contact's parent is its own neck, so 3 leads to 1 and 4 leads to 2, and both
    // necks lead to 0.
    ASSERT_EQ(tree.nodes.size(), 5U);
    EXPECT_EQ(tree.root, 0U);
    // Necks at z = 18, 4 apart: they meet halfway, 2 lower at 45 degrees.
    expect_near(tree.nodes[0].position, {2, 0, 16}, 1e-5F, "joint");
    EXPECT_EQ(tree.nodes[0].radius_mm, 0.5F);
    EXPECT_FALSE(tree.nodes[0].point);
    EXPECT_EQ(tree.nodes[1], node({0, 0, 18}, 0.5F, 0U));
    EXPECT_EQ(tree.nodes[2], node({4, 0, 18}, 0.5F, 0U));
    EXPECT_EQ(tree.nodes[3], node({0, 0, 20}, 0.5F, 1U, 0U));
    EXPECT_EQ(tree.nodes[4], node({4, 0, 20}, 0.5F, 2U, 1U));
    // The joint may be off by rounding, but the landing must lie exactly below wherever it ended
    // up, so it is compared with the joint's own x and y.
    EXPECT_EQ(tree.landing.base, (Vec3{tree.nodes[0].position.x, tree.nodes[0].position.y, 0}));
    EXPECT_FALSE(tree.landing.on_model);
}

TEST(Grow, ContactsStayApartBehindAWallOrBeyondTheMergeDistance) {
    struct Case {
        std::string name;
        float apart;
        bool wall;
    };
    // The first case keeps the 4 mm spacing that merges in the test above, so only the wall can
    // part the two. The second is past the merge distance of 10 with nothing in between.
    const Case cases[] = {{"wall between", 4.0F, true}, {"beyond the merge distance", 12.0F, false}};
    for (const Case& c : cases) {
        auto mesh = box(-10, -5, 20, 15, 5, 21);
        // The wall spans x = 1.8 to 2.2 and z = 8 to 20. The joint would be at (2, 0, 16), inside
        // it.
        if (c.wall) mesh = join(mesh, box(1.8F, -5, 8, 2.2F, 5, 20));
        const PlacedModel model = placed(mesh);
        const std::vector<Column> columns = {hanging(0, {0, 0, 20}), hanging(1, {c.apart, 0, 20})};
        const auto trees = grow_with(columns, model, medium());
        ASSERT_EQ(trees.size(), 2U) << c.name;
        for (std::uint32_t k = 0; k < 2; ++k) {
            ASSERT_EQ(trees[k].nodes.size(), 2U) << c.name;
            EXPECT_EQ(trees[k].nodes[1].point, k) << c.name;
            EXPECT_FALSE(trees[k].landing.on_model) << c.name;
        }
    }
}

// ---- carriers and groups ----

TEST(Grow, ThinGroupJoinsTheTrunkOfAThickerGroupGrownFirst) {
    // The model is far from all the columns, so it neither blocks a strut nor offers a landing.
    // Growth takes the contacts as given and does not need them to touch a surface.
    const PlacedModel model = placed(box(100, 100, 0, 101, 101, 1));
    SupportProfile thin = medium();
    SupportProfile thick = medium();
    thick.middle.diameter_mm = 2.0F;
    const std::vector<SupportProfile> profiles = {thin, thick};
    const std::vector<Column> columns = {
        hanging(0, {3, 0, 20}, 0),    // joins the thick trunk
        hanging(1, {0, 0, 20}, 1),    // the thick trunk
        hanging(2, {-30, 0, 20}, 0),  // stands alone
        hanging(3, {30, 0, 20}, 7),   // a group past the profiles: the first profile
    };
    // The output order is not the growth order: the thick group 1 must exist before the thin
    // contact can join it, yet its tree is returned after those of group 0.
    const auto trees = grow(columns, model, profiles);
    ASSERT_EQ(trees.size(), 4U);

    // Ordered by group; inside group 0 the open fronts come before the joined ones.
    EXPECT_EQ(trees[0].group, 0U);
    EXPECT_EQ(trees[0].nodes[1].point, 2U);
    EXPECT_EQ(trees[0].landing, on_plate(-30, 0));

    EXPECT_EQ(trees[1].group, 0U);
    ASSERT_EQ(trees[1].nodes.size(), 2U);
    EXPECT_EQ(trees[1].nodes[0], node({3, 0, 18}, 0.5F, std::nullopt));
    EXPECT_EQ(trees[1].nodes[1].point, 0U);
    // The neck at (3, 0, 18) reaches the trunk 3 lower at 45 degrees.
    expect_near(trees[1].landing.base, {0, 0, 15}, 3e-4F, "joint");
    // A landing on another trunk sets both flags, so on_model alone does not mean that the tree
    // touches the model. The base lies on the trunk's axis, at x = 0, not on its surface at x = 1.
    EXPECT_TRUE(trees[1].landing.on_model);
    EXPECT_TRUE(trees[1].landing.on_support);
    EXPECT_EQ(trees[1].landing.pad_offset, NO_OFFSET);

    EXPECT_EQ(trees[2].group, 1U);
    EXPECT_EQ(trees[2].nodes[0], node({0, 0, 18}, 1.0F, std::nullopt));
    EXPECT_EQ(trees[2].landing, on_plate(0, 0));

    EXPECT_EQ(trees[3].group, 7U);
    // Radius 0.5 shows the fallback to the first profile; the second would have given 1.0.
    EXPECT_EQ(trees[3].nodes[0], node({30, 0, 18}, 0.5F, std::nullopt));
}

TEST(Grow, SmallPillarOnTheModelMovesOntoTheHighestNearbySupport) {
    // A ledge with its top at z = 10 under a thin contact; trunks of a slightly thicker
    // group 4 and 4.5 to the sides, too thin (0.52) for the 0.5 front to join while
    // merging. The farther trunk, lower than the other by more than their distance so
    // that the two never meet, is harvested (and entered as a carrier) first.
    const PlacedModel model = placed(box(3.5F, -2, 5, 4.6F, 2, 10));
    SupportProfile carrier = medium();
    carrier.middle.diameter_mm = 1.04F;
    const std::vector<SupportProfile> profiles = {medium(), carrier};
    // The farther trunk is listed first so that taking the first carrier found would give a joint
    // at z = 7.5 and fail the test.
    const std::vector<Column> columns = {hanging(0, {8.5F, 0, 11.5F}, 1), hanging(1, {0, 0, 20}, 1),
                                         hanging(2, {4, 0, 14}, 0)};
    const auto trees = grow(columns, model, profiles);
    ASSERT_EQ(trees.size(), 3U);
    const SupportTree& pillar = trees[0];
    ASSERT_EQ(pillar.nodes.size(), 2U);
    // c = min(small pillar diameter 0.4 / 2, root radius 0.5).
    for (const TreeNode& n : pillar.nodes) EXPECT_EQ(n.radius_mm, 0.2F);
    EXPECT_EQ(pillar.nodes[0].position, (Vec3{4, 0, 12}));
    // The nearer trunk is met at z = 8, the farther one at 7.5.
    expect_near(pillar.landing.base, {0, 0, 8}, 3e-4F, "joint");
    EXPECT_TRUE(pillar.landing.on_model);
    EXPECT_TRUE(pillar.landing.on_support);
    EXPECT_EQ(pillar.landing.pad_offset, NO_OFFSET);
    EXPECT_EQ(trees[1].landing, on_plate(8.5F, 0));
    EXPECT_EQ(trees[2].landing, on_plate(0, 0));
}

// ---- lean for bracing ----

TEST(Grow, TallTrunksLeanTowardsANeighbourJustOutOfBracingReach) {
    // Trunk A at x = 0 from z = 28, trunk B at x = d from z = 16: B is too low for
    // the two to meet, both are tall (rise 8 + start 3). Spacing 8, merge distance 10.
    struct Case {
        float d;
        bool bracing;
        // How far trunk A shifts along x, and at 45 degrees also how far its root drops. Zero
        // means that it stays a plain neck and contact.
        float moved;
    };
    // 20 is beyond both distances and 7 is already within the spacing, so neither moves. 9 lies
    // between them: A moves 9 - 6 = 3, which puts its root at (3, 0, 25). The last case has the
    // same 9 but with bracing off.
    const Case cases[] = {{20, true, 0}, {9, true, 3}, {7, true, 0}, {9, false, 0}};
    for (const Case& c : cases) {
        const PlacedModel model = placed(join(box(-2, -2, 30, 2, 2, 31), box(c.d - 2, -2, 18, c.d + 2, 2, 19)));
        SupportProfile profile = medium();
        profile.bracing.enabled = c.bracing;
        const std::vector<Column> columns = {hanging(0, {0, 0, 30}), hanging(1, {c.d, 0, 18})};
        const auto trees = grow_with(columns, model, profile);
        const std::string name = "d " + std::to_string(c.d);
        ASSERT_EQ(trees.size(), 2U) << name;
        const SupportTree& a = trees[0];
        const SupportTree& b = trees[1];
        EXPECT_EQ(b.nodes.size(), 2U) << name;
        EXPECT_EQ(b.landing, on_plate(c.d, 0)) << name;
        if (c.moved == 0) {
            EXPECT_EQ(a.nodes.size(), 2U) << name;
            EXPECT_EQ(a.root, 0U) << name;
            EXPECT_EQ(a.landing, on_plate(0, 0)) << name;
            continue;
        }
        ASSERT_EQ(a.nodes.size(), 3U) << name;
        // The moved root is added at the end, so the root is not at index 0 and a parent can have
        // a higher index than its child. Find the root through tree.root.
        EXPECT_EQ(a.root, 2U) << name;
        EXPECT_EQ(a.nodes[0].parent, 2U) << name;
        const TreeNode& root = a.nodes[2];
        // Moved 3 towards B (stopping 6 short of it) and 3 / s lower, s = 1 at 45 degrees.
        expect_near(root.position, {c.moved, 0, 28 - c.moved}, 1e-5F, name);
        EXPECT_EQ(root.radius_mm, 0.5F) << name;
        EXPECT_FALSE(root.parent) << name;
        EXPECT_EQ(a.landing, on_plate(root.position.x, root.position.y)) << name;
    }
}

// ---- the end-to-end sphere ----

// A faceted sphere of radius 10 (988 triangles), turned and lifted so that its lowest
// point lies about 5 above the plate.
struct Sphere {
    PlacedModel model;
    // Contacts in the model's own space, before its placement; the column step moves them into the
    // world.
    std::vector<SupportPoint> points;
};

Sphere sphere_with_contacts() {
    Sphere s;
    Transform placement;
    // A quaternion takes half the turning angle, hence 360 and not 180: the sphere turns 35
    // degrees about the diagonal between x and y. The axis has length 1, which keeps the
    // quaternion at unit length.
    const float half = 35.0F * std::numbers::pi_v<float> / 360.0F;
    const float axis = std::sqrt(0.5F);
    placement.rotation = Quat{axis * std::sin(half), axis * std::sin(half), 0, std::cos(half)};
    placement.translation = {2, -1, 15};
    s.model = placed(supports_test::sphere({0, 0, 0}, 10.0F, 20, 26), placement);
    const auto matrix = placement.to_matrix();
    const auto inverse = core_geometry::math::inverse(matrix);
    // Contacts where rays cast up from a 3 mm grid meet the sphere.
    for (int i = -4; i <= 4; ++i) {
        for (int j = -4; j <= 4; ++j) {
            // The grid is centred under the sphere at (2, -1) and starts on the plate, so the
            // first hit is on the underside. Outer rays miss: at i = 4 the ray is at least 12 from
            // the centre and the radius is 10.
            const Vec3 origin{2.0F + 3.0F * static_cast<float>(i), -1.0F + 3.0F * static_cast<float>(j), 0.0F};
            const auto hit = core_geometry::ray::raycast_placed(*s.model.mesh, *s.model.bvh, placement,
                                                                {origin, {0, 0, 1}});
            if (!hit) continue;
            // The hit is in world space, so it goes back through the inverse placement before it
            // is stored.
            s.points.push_back(SupportPoint{core_geometry::math::transform_point(inverse, hit->point), 0});
        }
    }
    return s;
}

float horizontal(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(Grow, SphereEndToEnd) {
    const Sphere s = sphere_with_contacts();
    // 20 rings of 26 segments: 26 triangles at each pole and 18 bands of 52 between them, 52 + 936
    // = 988.
    ASSERT_EQ(s.model.mesh->triangles.size(), 988U);
    ASSERT_GT(s.points.size(), 25U);
    const SupportProfile profile = medium();
    const auto profiles = std::span<const SupportProfile>(&profile, 1);
    const auto columns = core_supports::column::columns(s.points, s.model, profiles);
    ASSERT_EQ(columns.size(), s.points.size());
    const auto matrix = s.model.placement.to_matrix();
    // Columns must keep the order of the points, one for each. Exact equality works because both
    // sides apply the same matrix.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i].contact, core_geometry::math::transform_point(matrix, s.points[i].contact)) << i;
    }

    const auto trees = grow(columns, s.model, profiles);
    ASSERT_FALSE(trees.empty());
    const auto inverse = core_geometry::math::inverse(matrix);
    const auto winding = core_geometry::winding::Winding::build(*s.model.mesh);
    // The winding number is near 0 outside a closed mesh and near 1 inside, so 0.5 divides them.
    // The mesh is in its own space, so the world point is transformed back first.
    const auto outside = [&](Vec3 world) {
        return winding.at(*s.model.mesh, core_geometry::math::transform_point(inverse, world)) < 0.5F;
    };
    // The sideways travel allowed per unit of drop. At 45 degrees it is 1, so a strut that drops 3
    // may move 3 aside.
    const float lean = std::tan(profile.branching.max_angle_deg * std::numbers::pi_v<float> / 180.0F);
    // A strut from `upper` down to `lower`: it drops, within the lean, and (below the
    // neck) keeps out of the model along its length (its last tenth is left out where
    // it ends on a surface).
    const auto check_strut = [&](Vec3 upper, Vec3 lower, bool below_neck, float until, const std::string& what) {
        const float drop = upper.z - lower.z;
        EXPECT_GE(drop, -1e-4F) << what;
        EXPECT_LE(horizontal(upper, lower), drop * lean + 1e-3F) << what;
        if (!below_neck) return;
        for (const float t : {0.0F, 0.25F, 0.5F, 0.75F, until}) {
            EXPECT_TRUE(outside(upper + (lower - upper) * t)) << what << " at " << t;
        }
    };

    std::set<std::uint32_t> carried;
    std::size_t branched = 0;
    for (std::size_t k = 0; k < trees.size(); ++k) {
        const SupportTree& tree = trees[k];
        const std::string name = "tree " + std::to_string(k);
        // This must stop the test on failure, since the loops below index nodes by parent and root
        // without checking the range.
        ASSERT_TRUE(core_supports::tree::well_formed(tree)) << name;
        EXPECT_EQ(tree.group, 0U) << name;
        std::size_t tips = 0;
        for (const TreeNode& n : tree.nodes) {
            if (n.point) {
                ++tips;
                EXPECT_TRUE(carried.insert(*n.point).second) << name << ": point " << *n.point << " carried twice";
            }
            if (!n.parent) continue;
            // The child is the upper end, as parents lie towards the root. A strut that starts at
            // a contact skips the inside test because that end is on the model's surface.
            check_strut(n.position, tree.nodes[*n.parent].position, !n.point, 1.0F, name);
        }
        if (tips >= 2) ++branched;
        const Vec3 root = tree.nodes[tree.root].position;
        if (!tree.landing.on_model) {
            // A trunk to the plate must be exactly vertical, so its base repeats the root's x and
            // y. Landings on the model may lean and get only the strut check.
            EXPECT_EQ(tree.landing.base.z, 0.0F) << name;
            EXPECT_EQ(tree.landing.base.x, root.x) << name;
            EXPECT_EQ(tree.landing.base.y, root.y) << name;
        }
        check_strut(root, tree.landing.base, !tree.nodes[tree.root].point, tree.landing.on_model ? 0.9F : 1.0F,
                    name + " trunk");
    }
    EXPECT_GT(branched, 0U);
    // All but a few contacts on the steep band near the equator stand.
    EXPECT_GE(carried.size() + 4, columns.size());
}

TEST(Grow, SameTreesInOneAndManyThreads) {
    const Sphere s = sphere_with_contacts();
    const SupportProfile profile = medium();
    const auto profiles = std::span<const SupportProfile>(&profile, 1);
    // Both steps run inside the arena, so a result that depends on thread timing shows up in
    // either. The columns are returned too, which tells whether a difference began before growth.
    const auto run = [&] {
        const auto columns = core_supports::column::columns(s.points, s.model, profiles);
        return std::pair(columns, grow(columns, s.model, profiles));
    };
    const auto one = core_base::testing::in_arena(1, run);
    const auto many = core_base::testing::in_arena(core_base::testing::many_threads(), run);
    EXPECT_EQ(one.first, many.first);
    EXPECT_EQ(one.second, many.second);
    // Two empty results would also be equal, so this keeps the comparison meaningful.
    EXPECT_FALSE(one.second.empty());
}

TEST(Grow, DamagedProfilesNeitherHangNorBreakTrees) {
    const Sphere s = sphere_with_contacts();
    // The columns are made once with an undamaged profile, so the bad values reach growth alone.
    const auto columns = core_supports::column::columns(s.points, s.model, std::vector{medium()});
    struct Case {
        std::string name;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*damage)(SupportProfile&);
    };
    const Case cases[] = {
        {"NaN merge distance", [](SupportProfile& p) { p.branching.max_merge_distance_mm = NaN; }},
        {"infinite merge distance", [](SupportProfile& p) { p.branching.max_merge_distance_mm = INF; }},
        {"zero merge distance", [](SupportProfile& p) { p.branching.max_merge_distance_mm = 0; }},
        {"zero angle", [](SupportProfile& p) { p.branching.max_angle_deg = 0; }},
        {"NaN angle", [](SupportProfile& p) { p.branching.max_angle_deg = NaN; }},
        {"NaN diameter", [](SupportProfile& p) { p.middle.diameter_mm = NaN; }},
        {"NaN clearance", [](SupportProfile& p) { p.clearance_mm = NaN; }},
        {"NaN spacing and rise", [](SupportProfile& p) {
             p.bracing.max_spacing_mm = NaN;
             p.bracing.rise_mm = NaN;
         }},
        {"negative spacing", [](SupportProfile& p) { p.bracing.max_spacing_mm = -5; }},
    };
    for (const Case& c : cases) {
        // A fresh profile for each case keeps one case's damage out of the next.
        SupportProfile profile = medium();
        c.damage(profile);
        const auto trees = grow_with(columns, s.model, profile);
        // No tree at all is accepted too: the test asks that growth returns and that whatever it
        // returns is well formed, not that contacts are still carried.
        for (const SupportTree& tree : trees) EXPECT_TRUE(core_supports::tree::well_formed(tree)) << c.name;
    }
}

}  // namespace
