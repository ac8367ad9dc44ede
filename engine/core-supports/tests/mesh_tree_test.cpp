#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core_geometry/transform.hpp"
#include "core_supports/mesher.hpp"
#include "core_supports/mesher/tube.hpp"
#include "core_supports/tree.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_supports::column::Landing;
using core_supports::column::PlacedModel;
using core_supports::mesher::SupportProfile;
using core_supports::tree::SupportTree;
using core_supports::tree::TreeNode;
using printer_profiles::support::ContactShape;
using printer_profiles::support::PlatformShape;
namespace mesher = core_supports::mesher;
namespace tube = core_supports::mesher::tube;

constexpr float INF = std::numeric_limits<float>::infinity();

TreeNode tip(Vec3 p, float radius, std::optional<std::uint32_t> parent = std::nullopt, std::uint32_t point = 0) {
    return {.position = p, .radius_mm = radius, .parent = parent, .point = point};
}
TreeNode joint(Vec3 p, float radius, std::optional<std::uint32_t> parent = std::nullopt) {
    return {.position = p, .radius_mm = radius, .parent = parent, .point = std::nullopt};
}
Landing on_plate(float x, float y, float ox = 0.0F, float oy = 0.0F) {
    return {.base = {x, y, 0.0F}, .on_model = false, .pad_offset = {ox, oy}, .on_support = false};
}
Landing on_model(Vec3 base) {
    return {.base = base, .on_model = true, .pad_offset = {0.0F, 0.0F}, .on_support = false};
}
SupportTree make_tree(std::vector<TreeNode> nodes, std::uint32_t root, Landing landing) {
    return {.nodes = std::move(nodes), .root = root, .landing = landing, .group = 0};
}

// A 10 mm square slab from z0 to z1 over the origin: the model the contacts touch.
PlacedModel slab(float z0, float z1) { return supports_test::placed(supports_test::box(-5, -5, z0, 5, 5, z1)); }

Mesh tubes(std::initializer_list<tube::Tube> list) {
    Mesh m;
    for (const tube::Tube& t : list) tube::sweep(m, t);
    return m;
}
tube::Tube down(Vec3 origin, std::vector<tube::Ring> rings, std::uint32_t sides = 12,
                std::optional<Vec3> start = std::nullopt, std::optional<Vec3> end = std::nullopt) {
    return {.rings = std::move(rings), .start = start, .end = end, .sides = sides, .origin = origin,
            .axis = {0.0F, 0.0F, -1.0F}};
}

void expect_mesh_near(const Mesh& actual, const Mesh& expected, float tol = 1e-4F) {
    ASSERT_EQ(actual.positions.size(), expected.positions.size());
    ASSERT_EQ(actual.triangles, expected.triangles);
    for (std::size_t i = 0; i < actual.positions.size(); ++i) {
        EXPECT_NEAR(actual.positions[i].x, expected.positions[i].x, tol) << "vertex " << i;
        EXPECT_NEAR(actual.positions[i].y, expected.positions[i].y, tol) << "vertex " << i;
        EXPECT_NEAR(actual.positions[i].z, expected.positions[i].z, tol) << "vertex " << i;
    }
}

void expect_rings_near(const std::vector<tube::Ring>& actual, const std::vector<tube::Ring>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].offset, expected[i].offset, 1e-5F) << "ring " << i;
        EXPECT_NEAR(actual[i].radius, expected[i].radius, 1e-5F) << "ring " << i;
    }
}

// Every piece of the mesh is closed and wound outward; returns the pieces.
std::vector<Mesh> solid_pieces(const Mesh& mesh) {
    std::vector<Mesh> pieces = supports_test::pieces_of(mesh);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_TRUE(supports_test::edges_paired(pieces[i])) << "piece " << i;
        EXPECT_GT(supports_test::enclosed_volume(pieces[i]), 0.0) << "piece " << i;
    }
    return pieces;
}

float lowest(const Mesh& m) {
    float z = INF;
    for (const Vec3& p : m.positions) z = std::min(z, p.z);
    return z;
}
float highest(const Mesh& m) {
    float z = -INF;
    for (const Vec3& p : m.positions) z = std::max(z, p.z);
    return z;
}
// The largest distance of a vertex from the vertical line through (x, y).
float widest(const Mesh& m, float x = 0.0F, float y = 0.0F) {
    float r = 0.0F;
    for (const Vec3& p : m.positions) r = std::max(r, std::hypot(p.x - x, p.y - y));
    return r;
}
std::size_t count_at(const Mesh& m, float z) {
    return static_cast<std::size_t>(
        std::count_if(m.positions.begin(), m.positions.end(), [z](Vec3 p) { return std::abs(p.z - z) < 1e-4F; }));
}

TEST(MesherSides, FacetsClampedToThreeThroughOneThousandTwentyFour) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 3},        {1, 3},        {3, 3},
                                                             {12, 12},      {1024, 1024},  {1025, 1024},
                                                             {4000000000U, 1024}};
    for (const auto& [facets, sides] : cases) {
        SupportProfile profile;
        profile.facets = facets;
        EXPECT_EQ(mesher::sides_of(profile), sides) << facets;
    }
}

// Every kind of node end, with the parent's dome behind it, written out by hand.
TEST(MesherStrut, RingsAndApexesOfEachKindOfEnd) {
    struct Case {
        const char* name;
        TreeNode node;  // its parent lies `length` straight below
        float length;
        ContactShape shape;
        bool small;
        float depth_limit;
        std::vector<tube::Ring> head;  // before the parent's dome
        std::optional<float> start_z;
    };
    const float c30 = 0.8660254F;
    const Case cases[] = {
        {"sphere tip, sunk to the limit", tip({0, 0, 5}, 0.5F), 5.0F, ContactShape::Sphere, false, 0.1F,
         {{0.2F - 0.1F - 0.2F * c30, 0.1F},
          {0.0F, 0.2F * c30},
          {0.1F, 0.2F},
          {0.2F, 0.2F * c30},
          {0.1F + 0.2F * c30, 0.1F},
          {2.0F, 0.5F}},
         5.1F},
        {"sphere tip, full depth", tip({0, 0, 5}, 0.5F), 5.0F, ContactShape::Sphere, false, INF,
         {{-0.2F * c30, 0.1F}, {-0.1F, 0.2F * c30}, {0.0F, 0.2F}, {0.1F, 0.2F * c30}, {0.2F * c30, 0.1F}, {2.0F, 0.5F}},
         5.2F},
        {"plane tip", tip({0, 0, 5}, 0.5F), 5.0F, ContactShape::Plane, false, 0.15F, {{-0.15F, 0.2F}, {1.85F, 0.5F}},
         std::nullopt},
        {"plane tip on a short strut", tip({0, 0, 5}, 0.5F), 1.0F, ContactShape::Plane, false, INF,
         {{-0.2F, 0.2F}, {0.8F, 0.5F}}, std::nullopt},
        {"small pillar tip", tip({0, 0, 5}, 0.5F), 5.0F, ContactShape::Sphere, true, 0.1F, {{-0.1F, 0.2F}},
         std::nullopt},
        {"joint", joint({0, 0, 5}, 0.4F), 5.0F, ContactShape::Sphere, false, INF,
         {{-0.4F * c30, 0.2F}, {-0.2F, 0.4F * c30}, {0.0F, 0.4F}}, 5.4F},
        {"small joint", joint({0, 0, 5}, 0.4F), 5.0F, ContactShape::Plane, true, INF,
         {{-0.2F * c30, 0.1F}, {-0.1F, 0.2F * c30}, {0.0F, 0.2F}}, 5.2F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SupportProfile profile;
        profile.tip.shape = c.shape;
        TreeNode node = c.node;
        node.parent = 0;
        const Vec3 below = node.position - Vec3{0, 0, c.length};
        const std::vector<TreeNode> nodes = {joint(below, 0.3F), node};
        const tube::Tube t = mesher::strut(nodes, 1, 0, profile, c.depth_limit, c.small);

        const float m = c.small ? 0.2F : node.radius_mm;
        std::vector<tube::Ring> rings = c.head;
        rings.push_back({c.length, m});
        rings.push_back({c.length + m * 0.5F, m * c30});
        rings.push_back({c.length + m * c30, m * 0.5F});
        expect_rings_near(t.rings, rings);
        EXPECT_EQ(t.sides, 12U);
        EXPECT_EQ(t.origin, node.position);
        EXPECT_EQ(t.axis, (Vec3{0, 0, -1}));
        ASSERT_TRUE(t.end.has_value());
        EXPECT_NEAR(t.end->z, below.z - m, 1e-5F);
        ASSERT_EQ(t.start.has_value(), c.start_z.has_value());
        if (c.start_z) {
            EXPECT_NEAR(t.start->z, *c.start_z, 1e-5F);
        }
    }
}

TEST(MesherStrut, CoincidentNodesDrawNothing) {
    const std::vector<TreeNode> nodes = {joint({1, 2, 3}, 0.5F), tip({1, 2, 3}, 0.5F, 0)};
    const tube::Tube t = mesher::strut(nodes, 1, 0, SupportProfile{}, INF, false);
    EXPECT_TRUE(t.rings.empty());
    Mesh mesh;
    tube::sweep(mesh, t);
    EXPECT_TRUE(mesh.positions.empty());

    // In a tree, only that strut is missing: trunk, flare and pad remain.
    Mesh tree_mesh;
    mesher::mesh_tree(tree_mesh, make_tree(nodes, 0, on_plate(1, 2)), SupportProfile{}, slab(3, 4));
    EXPECT_EQ(solid_pieces(tree_mesh).size(), 3U);
}

TEST(MesherWall, ThicknessAlongARay) {
    // A slab 0.3 thick at z 10, given in model space 7 lower and placed back up.
    core_geometry::transform::Transform lifted;
    lifted.translation = {0.0F, 0.0F, 7.0F};
    const PlacedModel model = supports_test::placed(supports_test::box(-5, -5, 3, 5, 5, 3.3F), lifted);
    struct Case {
        const char* name;
        Vec3 origin;
        Vec3 direction;
        float wall;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"from the underside, leaving through the top", {0, 0, 10}, {0, 0, 1}, 0.3F},
        {"direction not of unit length", {0, 0, 10}, {0, 0, 7}, 0.3F},
        {"from below, entering then leaving", {0, 0, 5}, {0, 0, 1}, 0.3F},
        {"sideways from inside", {4, 0, 10.15F}, {1, 0, 0}, 1.0F},
        {"away from the model", {0, 0, 12}, {0, 0, 1}, INF},
        {"zero direction", {0, 0, 10}, {0, 0, 0}, INF},
        {"not-a-number direction", {0, 0, 10}, {nan, 0, 1}, INF},
    };
    for (const Case& c : cases) {
        const float wall = mesher::wall_mm(model, c.origin, c.direction);
        if (std::isinf(c.wall)) {
            EXPECT_EQ(wall, INF) << c.name;
        } else {
            EXPECT_NEAR(wall, c.wall, 1e-4F) << c.name;
        }
    }
}

TEST(MesherTrunkBase, ThickensWithContactsAndLengthWithinTheCap) {
    const auto contacts = [](std::size_t n, float root_z, float root_radius = 0.5F) {
        std::vector<TreeNode> nodes = {joint({0, 0, root_z}, root_radius)};
        for (std::size_t i = 0; i < n; ++i) {
            nodes.push_back(tip({static_cast<float>(i), 0, root_z + 1}, 0.5F, 0, static_cast<std::uint32_t>(i)));
        }
        return make_tree(nodes, 0, on_plate(0, 0));
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        SupportTree tree;
        float exponent;
        float max_trunk_diameter;
        bool raft;
        bool small;
        float radius;
    };
    const Case cases[] = {
        {"one contact: the middle radius", contacts(1, 5), 2.5F, 2.0F, false, false, 0.5F},
        {"four contacts add under the exponent", contacts(4, 5), 2.5F, 2.0F, false, false,
         static_cast<float>(0.5 * std::pow(4.0, 0.4))},
        {"many contacts capped", contacts(50, 5), 2.5F, 2.0F, false, false, 1.0F},
        {"tall trunk capped", contacts(1, 61), 2.5F, 2.0F, false, false, 1.0F},
        {"tall trunk: a thirtieth of its length", contacts(1, 61), 2.5F, 10.0F, false, false, 2.0F},
        {"length measured to the raft's top", contacts(1, 63), 2.5F, 10.0F, true, false, 2.0F},
        {"length measured to the pad's top", contacts(1, 63), 2.5F, 10.0F, false, false, 62.0F / 30.0F},
        {"a wider root keeps its radius", contacts(1, 5, 1.5F), 2.5F, 2.0F, false, false, 1.5F},
        {"an exponent below 1 counts as 1", contacts(3, 5), 0.5F, 10.0F, false, false, 1.5F},
        {"a not-a-number exponent counts as 1", contacts(3, 5), nan, 10.0F, false, false, 1.5F},
        {"a not-a-number cap is ignored", contacts(50, 5), 2.5F, nan, false, false,
         static_cast<float>(0.5 * std::pow(50.0, 0.4))},
        {"small: lowered to the small radius", contacts(4, 5), 2.5F, 2.0F, false, true, 0.2F},
        {"a hundred thousand contacts", contacts(100000, 5), 2.5F, 2.0F, false, false, 1.0F},
        {"on the model: the root's radius", make_tree({tip({0, 0, 9}, 0.7F)}, 0, on_model({0, 0, 1})), 2.5F, 2.0F,
         false, false, 0.7F},
    };
    for (const Case& c : cases) {
        SupportProfile profile;
        profile.branching.trunk_exponent = c.exponent;
        profile.branching.max_trunk_diameter_mm = c.max_trunk_diameter;
        profile.raft.enabled = c.raft;
        profile.raft.thickness_mm = 3.0F;
        EXPECT_NEAR(mesher::trunk_base_mm(c.tree, profile, c.small), c.radius, 1e-4F) << c.name;
    }
}

// One contact on the plate: the head and trunk in one tube, the flare, the pad; no
// strut. The head sinks at most half the wall it touches.
TEST(MesherTree, SingleContactOnThePlate) {
    struct Case {
        float wall;
        float sunk;
    };
    for (const Case c : {Case{0.3F, 0.15F}, Case{5.0F, 0.2F}}) {
        SCOPED_TRACE(c.wall);
        const SupportProfile profile;  // plane tip, cylinder pad
        const SupportTree tree = make_tree({tip({0, 0, 10}, 0.5F)}, 0, on_plate(0, 0));
        Mesh mesh;
        mesh.positions = {{7, 7, 7}, {8, 7, 7}, {7, 8, 7}};
        mesh.triangles = {{0, 1, 2}};
        const Mesh before = mesh;
        mesher::mesh_tree(mesh, tree, profile, slab(10, 10 + c.wall));

        // The trunk keeps the middle radius from the contact down to halfway into the
        // 1 mm pad; the flare widens from 0.5 to 1.1 over 0.6; the pad, 3.5 in radius,
        // is drawn in by 0.6 on the plate.
        Mesh expected = before;
        expected.append(tubes({
            down({0, 0, 10}, {{-c.sunk, 0.2F}, {2.0F - c.sunk, 0.5F}, {9.0F, 0.5F}, {9.5F, 0.5F}}),
            down({0, 0, 1.6F}, {{0.0F, 0.5F}, {0.6F, 1.1F}, {1.1F, 1.1F}}),
            down({0, 0, 1}, {{0.0F, 3.5F}, {1.0F, 2.9F}}),
        }));
        expect_mesh_near(mesh, expected);
        Mesh added;
        added.positions.assign(mesh.positions.begin() + 3, mesh.positions.end());
        for (std::size_t i = 1; i < mesh.triangles.size(); ++i) {
            const auto& t = mesh.triangles[i];
            added.triangles.push_back({t[0] - 3, t[1] - 3, t[2] - 3});
        }
        EXPECT_EQ(solid_pieces(added).size(), 3U);
    }
}

// A sphere tip: a ball of the contact radius whose far pole lies half the wall or the
// contact depth, whichever is less, beyond the contact.
TEST(MesherTree, SphereTipSinksAtMostHalfTheWall) {
    for (const auto& [wall, sunk] : {std::pair{0.3F, 0.15F}, std::pair{0.39F, 0.195F}, std::pair{1.0F, 0.2F}}) {
        SCOPED_TRACE(wall);
        SupportProfile profile;
        profile.tip.shape = ContactShape::Sphere;
        Mesh mesh;
        mesher::mesh_tree(mesh, make_tree({tip({0, 0, 10}, 0.5F)}, 0, on_plate(0, 0)), profile, slab(10, 10 + wall));
        const std::vector<Mesh> pieces = solid_pieces(mesh);
        ASSERT_EQ(pieces.size(), 3U);
        const Mesh& trunk = pieces[0];
        EXPECT_NEAR(highest(trunk), 10.0F + sunk, 1e-5F);
        // The five rings of the ball lie on a sphere of radius 0.2 about its centre.
        const Vec3 centre{0, 0, 10.0F + sunk - 0.2F};
        for (std::size_t i = 1; i <= 5 * 12; ++i) {
            EXPECT_NEAR(core_geometry::math::length(trunk.positions[i] - centre), 0.2F, 1e-5F) << i;
        }
    }
}

TEST(MesherTree, BranchesAreStrutsWithClosedPieces) {
    const SupportTree tree = make_tree(
        {joint({0, 0, 6}, 0.5F), tip({-2, 0, 10}, 0.4F, 0, 0), tip({2, 0, 10}, 0.4F, 0, 1), joint({0, 1, 8}, 0.45F, 0),
         tip({0, 2, 10}, 0.4F, 3, 2)},
        0, on_plate(0, 0));
    Mesh mesh;
    mesher::mesh_tree(mesh, tree, SupportProfile{}, slab(10, 11));
    // Four struts, the trunk, the flare and the pad.
    EXPECT_EQ(solid_pieces(mesh).size(), 7U);
    EXPECT_NEAR(lowest(mesh), 0.0F, 1e-6F);
}

// With the raft on, no pad or skate; the flare is limited by nothing but its own
// radius and the trunk and flare reach half the raft's thickness into it.
TEST(MesherTree, RaftReplacesThePad) {
    for (const PlatformShape shape : {PlatformShape::Cylinder, PlatformShape::Skate, PlatformShape::Cube}) {
        SCOPED_TRACE(static_cast<int>(shape));
        SupportProfile profile;
        profile.bottom.shape = shape;
        profile.bottom.lower_diameter_mm = 20.0F;
        profile.raft.enabled = true;
        profile.raft.thickness_mm = 0.5F;
        Mesh mesh;
        mesher::mesh_tree(mesh, make_tree({tip({0, 0, 20}, 0.5F)}, 0, on_plate(0, 0, 3, 0)), profile, slab(20, 21));
        const std::vector<Mesh> pieces = solid_pieces(mesh);
        ASSERT_EQ(pieces.size(), 2U);
        // tb = 19.5 / 30; the flare widens from tb to 10 at 45 degrees.
        EXPECT_NEAR(lowest(pieces[0]), 0.25F, 1e-5F);
        EXPECT_NEAR(lowest(pieces[1]), 0.25F, 1e-5F);
        EXPECT_NEAR(widest(pieces[1]), 10.0F, 1e-4F);
        EXPECT_NEAR(highest(pieces[1]), 0.5F + 10.0F - 0.65F, 1e-4F);
    }

    // The same tree without a raft: the flare stops at the pad's drawn-in edge.
    SupportProfile profile;
    profile.bottom.lower_diameter_mm = 20.0F;
    Mesh mesh;
    mesher::mesh_tree(mesh, make_tree({tip({0, 0, 20}, 0.5F)}, 0, on_plate(0, 0)), profile, slab(20, 21));
    const std::vector<Mesh> pieces = solid_pieces(mesh);
    ASSERT_EQ(pieces.size(), 3U);
    EXPECT_NEAR(widest(pieces[1]), 3.5F - 0.6F, 1e-4F);
    EXPECT_NEAR(lowest(pieces[2]), 0.0F, 1e-6F);
}

// A tree that stands on the model (not small) ends sunk the sink depth below its
// landing: a flat disc of radius min(H, tb) for a plane tip, a point for a sphere tip.
TEST(MesherTree, TrunkOnTheModelEndsSunk) {
    const PlacedModel model = supports_test::placed(
        supports_test::join(supports_test::box(-5, -5, 0, 5, 5, 5), supports_test::box(-5, -5, 10, 5, 5, 11)));
    for (const ContactShape shape : {ContactShape::Plane, ContactShape::Sphere}) {
        SCOPED_TRACE(static_cast<int>(shape));
        SupportProfile profile;
        profile.tip.shape = shape;
        profile.small_pillar.enabled = false;
        profile.tip.contact_depth_mm = 0.3F;  // the sink depth
        Mesh mesh;
        mesher::mesh_tree(mesh, make_tree({tip({0, 0, 10}, 0.5F)}, 0, on_model({0, 0, 5})), profile, model);
        const std::vector<Mesh> pieces = solid_pieces(mesh);
        ASSERT_EQ(pieces.size(), 1U);  // no flare, no pad
        const Mesh& trunk = pieces[0];
        EXPECT_NEAR(lowest(trunk), 4.7F, 1e-5F);
        if (shape == ContactShape::Plane) {
            EXPECT_EQ(count_at(trunk, 4.7F), 13U);
            EXPECT_NEAR(widest(trunk), 0.5F, 1e-5F);
            for (const Vec3& p : trunk.positions) {
                if (std::abs(p.z - 4.7F) < 1e-4F) {
                    EXPECT_LE(std::hypot(p.x, p.y), 0.2F + 1e-5F);
                }
            }
            // The cone from tb to the disc starts a top length above it.
            EXPECT_EQ(count_at(trunk, 6.7F), 12U);
        } else {
            EXPECT_EQ(count_at(trunk, 4.7F), 1U);
            EXPECT_EQ(count_at(trunk, 5.0F), 12U);
            for (const Vec3& p : trunk.positions) {
                if (std::abs(p.z - 5.0F) < 1e-4F) {
                    EXPECT_NEAR(std::hypot(p.x, p.y), 0.2F, 1e-5F);
                }
            }
        }
    }
}

// A small pillar: the small radius for every strut and head, flat at both ends.
TEST(MesherTree, SmallPillarUsesTheSmallRadiusAndEndsFlat) {
    const PlacedModel model = supports_test::placed(
        supports_test::join(supports_test::box(-5, -5, 0, 5, 5, 5), supports_test::box(-5, -5, 10, 5, 5, 11)));
    SupportProfile profile;
    profile.tip.shape = ContactShape::Sphere;  // a small pillar ignores the tip shape
    const SupportTree tree = make_tree({joint({0, 0, 8}, 0.5F), tip({0, 0, 10}, 0.5F, 0)}, 0, on_model({0, 0, 5}));
    ASSERT_TRUE(mesher::Style::of(tree, true, 10.0F));
    Mesh mesh;
    mesher::mesh_tree(mesh, tree, profile, model);
    const std::vector<Mesh> pieces = solid_pieces(mesh);
    ASSERT_EQ(pieces.size(), 2U);  // the strut and the trunk
    EXPECT_NEAR(widest(mesh), 0.2F, 1e-5F);
    // The strut's top is a disc sunk the upper depth; the trunk's foot a disc sunk
    // the lower depth.
    EXPECT_NEAR(highest(pieces[0]), 10.2F, 1e-5F);
    EXPECT_EQ(count_at(pieces[0], 10.2F), 13U);
    EXPECT_NEAR(lowest(pieces[1]), 4.8F, 1e-5F);
    EXPECT_EQ(count_at(pieces[1], 4.8F), 13U);
    // The trunk's upper end is the joint's dome, 0.2 above the joint.
    EXPECT_NEAR(highest(pieces[1]), 8.2F, 1e-5F);
}

TEST(MesherTree, FootSidesFollowTheShape) {
    struct Case {
        const char* name;
        PlatformShape shape;
        std::uint32_t facets;
        std::uint32_t sides;     // of the trunk and flare
        std::uint32_t pad_sides;
        std::size_t pad_rings;
    };
    const Case cases[] = {
        {"cylinder", PlatformShape::Cylinder, 12, 12, 12, 2},
        {"cone", PlatformShape::Cone, 12, 12, 12, 3},
        {"prism", PlatformShape::Prism, 12, 12, 6, 2},
        {"cube", PlatformShape::Cube, 12, 12, 4, 2},
        {"cube with 0 facets", PlatformShape::Cube, 0, 3, 4, 2},
        {"no facets", PlatformShape::Cylinder, 0, 3, 3, 2},
        {"four billion facets", PlatformShape::Cylinder, 4000000000U, 1024, 1024, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SupportProfile profile;
        profile.bottom.shape = c.shape;
        profile.facets = c.facets;
        Mesh mesh;
        mesher::mesh_tree(mesh, make_tree({tip({0, 0, 10}, 0.5F)}, 0, on_plate(1, 1, 2, -1)), profile, slab(10, 11));
        const std::vector<Mesh> pieces = solid_pieces(mesh);
        ASSERT_EQ(pieces.size(), 3U);
        EXPECT_EQ(pieces[0].positions.size(), 2 + 4 * c.sides);
        EXPECT_EQ(pieces[1].positions.size(), 2 + 3 * c.sides);
        const Mesh& pad = pieces[2];
        EXPECT_EQ(pad.positions.size(), 2 + c.pad_rings * c.pad_sides);
        EXPECT_EQ(pad.triangles.size(), 2 * c.pad_rings * c.pad_sides);
        // The pad is centred on the base moved by the pad offset, its top at the pad
        // thickness, its first vertex towards +x.
        const Vec3 centre{3, 0, 1};
        EXPECT_NEAR(pad.positions[0].x, centre.x, 1e-5F);
        EXPECT_NEAR(pad.positions[0].y, centre.y, 1e-5F);
        EXPECT_NEAR(pad.positions[0].z, centre.z, 1e-5F);
        EXPECT_NEAR(lowest(pad), 0.0F, 1e-6F);
        if (c.shape == PlatformShape::Cube) {
            // A square with its corners on the x and y axes through its centre.
            const Vec3 corners[4] = {{6.5F, 0, 1}, {3, 3.5F, 1}, {-0.5F, 0, 1}, {3, -3.5F, 1}};
            for (std::size_t j = 0; j < 4; ++j) {
                EXPECT_NEAR(pad.positions[1 + j].x, corners[j].x, 1e-5F) << j;
                EXPECT_NEAR(pad.positions[1 + j].y, corners[j].y, 1e-5F) << j;
                EXPECT_NEAR(pad.positions[1 + j].z, corners[j].z, 1e-5F) << j;
            }
            // Volume of the square frustum: top half-diagonal 3.5, bottom 2.9, 1 high.
            const double top = 2.0 * 3.5 * 3.5;
            const double bottom = 2.0 * 2.9 * 2.9;
            EXPECT_NEAR(supports_test::enclosed_volume(pad), (top + bottom + std::sqrt(top * bottom)) / 3.0, 1e-4);
        }
    }
}

// The skate: 3.2 R long and 1.1 R wide at its top along the lean of the tree, drawn
// in to 0.7 on the plate.
TEST(MesherTree, SkateLiesAlongTheLean) {
    struct Case {
        const char* name;
        SupportTree tree;
        float ux;
        float uy;
    };
    const Case cases[] = {
        {"leaning tree", make_tree({joint({0, 0, 5}, 0.5F), tip({3, 4, 10}, 0.4F, 0)}, 0, on_plate(0, 0, 5, 5)),
         -0.6F, -0.8F},
        {"the last of two highest tips",
         make_tree({joint({0, 0, 5}, 0.5F), tip({3, 0, 10}, 0.4F, 0, 0), tip({0, 3, 10}, 0.4F, 0, 1),
                    tip({-3, 0, 9}, 0.4F, 0, 2)},
                   0, on_plate(0, 0)),
         0.0F, -1.0F},
        {"upright single contact", make_tree({tip({0, 0, 10}, 0.5F)}, 0, on_plate(0, 0)), 1.0F, 0.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SupportProfile profile;
        profile.bottom.shape = PlatformShape::Skate;
        Mesh mesh;
        mesher::mesh_tree(mesh, c.tree, profile, slab(10, 11));
        const std::vector<Mesh> pieces = solid_pieces(mesh);
        const Mesh& bar = pieces.back();
        ASSERT_EQ(bar.positions.size(), 8U);
        ASSERT_EQ(bar.triangles.size(), 12U);
        const auto extent = [&](std::size_t from, float dx, float dy) {
            float lo = INF;
            float hi = -INF;
            for (std::size_t i = from; i < from + 4; ++i) {
                const float d = bar.positions[i].x * dx + bar.positions[i].y * dy;
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
            return std::pair{lo, hi};
        };
        const float r = 3.5F;
        // Top (z = Tp): centred on the base without the pad offset.
        const auto [a0, a1] = extent(4, c.ux, c.uy);
        const auto [w0, w1] = extent(4, -c.uy, c.ux);
        EXPECT_NEAR(a1 - a0, 3.2F * r, 1e-4F);
        EXPECT_NEAR(a0 + a1, 0.0F, 1e-4F);
        EXPECT_NEAR(w1 - w0, 1.1F * r, 1e-4F);
        EXPECT_NEAR(w0 + w1, 0.0F, 1e-4F);
        const auto [b0, b1] = extent(0, c.ux, c.uy);
        const auto [v0, v1] = extent(0, -c.uy, c.ux);
        EXPECT_NEAR(b1 - b0, 0.7F * 3.2F * r, 1e-4F);
        EXPECT_NEAR(v1 - v0, 0.7F * 1.1F * r, 1e-4F);
        for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(bar.positions[i].z, i < 4 ? 0.0F : 1.0F) << i;
        // A frustum of similar rectangles, 1 high.
        const double top = 3.2 * 1.1 * r * r;
        EXPECT_NEAR(supports_test::enclosed_volume(bar), top * (1.0 + 0.49 + 0.7) / 3.0, 1e-3);
    }
}

// Trees whose indices cannot be followed draw nothing and read nothing out of bounds.
TEST(MesherTree, IllFormedTreesDrawNothing) {
    const std::vector<TreeNode> pair = {joint({0, 0, 5}, 0.5F), tip({0, 0, 10}, 0.5F, 0)};
    struct Case {
        const char* name;
        SupportTree tree;
    };
    std::vector<TreeNode> loop = pair;
    loop[0].parent = 1;
    std::vector<TreeNode> dangling = pair;
    dangling[1].parent = 7;
    const Case cases[] = {
        {"no nodes", make_tree({}, 0, on_plate(0, 0))},
        {"root past the nodes", make_tree(pair, 2, on_plate(0, 0))},
        {"parent past the nodes", make_tree(dangling, 0, on_plate(0, 0))},
        {"root with a parent", make_tree(loop, 0, on_plate(0, 0))},
        {"two-node loop under another root",
         make_tree({joint({0, 0, 5}, 0.5F), tip({0, 0, 10}, 0.5F, 2), tip({1, 0, 10}, 0.5F, 1)}, 0, on_plate(0, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        mesh.positions = {{1, 2, 3}};
        mesher::mesh_tree(mesh, c.tree, SupportProfile{}, slab(10, 11));
        EXPECT_EQ(mesh.positions.size(), 1U);
        EXPECT_TRUE(mesh.triangles.empty());
        EXPECT_FALSE(std::isnan(mesher::trunk_base_mm(c.tree, SupportProfile{}, false)));
    }
}

}  // namespace
