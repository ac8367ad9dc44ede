/*
 * Checks the life of a model's support state. Points and frozen trees are kept in model
 * coordinates, while a build holds trees and meshes as placed on the plate. `refresh` grows the
 * points into a build, `stand` makes one from stored trees, and `grown` reads its trees back.
 * `freeze` moves a tree out of the build and takes its points off the list; `thaw` turns a frozen
 * tree's tips into points again. Edits through these functions that change something drop the
 * build, so a test that needs one afterwards has to stand or refresh again.
 */
#include "core_supports/model.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/log_capture.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_supports/mesher.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::transform::Transform;
using core_supports::column::Landing;
using core_supports::column::SupportPoint;
using core_supports::model::Built;
using core_supports::model::ModelSupports;
using core_supports::pick::Part;
using core_supports::tree::SupportTree;
using core_supports::tree::TreeNode;
using printer_profiles::support::SupportProfile;
namespace model = core_supports::model;

// The lifted slab: 20 x 10 x 2 mm, its underside 5 mm above the plate (faces as
// `supports_test::box` numbers them: 0-1 bottom, 2-3 top).
Mesh slab() { return supports_test::box(0, 0, 5, 20, 10, 7); }

// A mesh and the hierarchy over it, in the shared form that `stand` and `refresh` take.
struct Model {
    core_geometry::mesh::SharedMesh mesh;
    std::shared_ptr<const core_geometry::bvh::Bvh> bvh;
};

Model shared(Mesh mesh) {
    // The mesh goes into shared ownership first and the hierarchy is built from that same object,
    // so the two returned pointers describe the same triangles.
    auto m = std::make_shared<const Mesh>(std::move(mesh));
    return {m, std::make_shared<const core_geometry::bvh::Bvh>(core_geometry::bvh::Bvh::build(*m))};
}

// A quarter turn about z then a shift: model (x, y, z) stands at (tx - y, ty + x, z).
Transform quarter_turn(float tx, float ty) {
    // Half of a quarter turn is 45 degrees, whose sine and cosine are both sqrt(0.5); they fill
    // the z and w places of the quaternion. With tx 30 and ty 40, model (15, 5, 4.8) lands at (25,
    // 55, 4.8).
    const float s = std::sqrt(0.5F);
    Transform t;
    t.rotation = Quat{0, 0, s, s};
    t.translation = {tx, ty, 0};
    return t;
}

// A shift alone, with no turn or scale, so small whole-number offsets of whole coordinates stay
// exact in float.
Transform shifted(float x, float y, float z) {
    Transform t;
    t.translation = {x, y, z};
    return t;
}

// A z scale of 0 presses space into a plane, so the matrix has no inverse and nothing on the plate
// can be taken back to model coordinates. Tests use it to check that such a placement is refused.
Transform flattened() {
    Transform t;
    t.scale = {1, 1, 0};
    return t;
}

// A node without a parent is a root, and a node with a `point` is a tip. `point` is an index into
// the state's point list; several tests give one past the end or out of date on purpose.
TreeNode node(Vec3 p, std::optional<std::uint32_t> parent, std::optional<std::uint32_t> point = std::nullopt,
              float radius = 0.5F) {
    return TreeNode{.position = p, .radius_mm = radius, .parent = parent, .point = point};
}

Landing on_plate(float x, float y) { return Landing{.base = {x, y, 0}}; }

// Two tips under the slab (points a and b) joined above a plate trunk.
SupportTree forked(float x, std::uint32_t a, std::uint32_t b, std::uint16_t group = 0) {
    // Node 0 is the root joint at z 3. The tips stand 1 mm to each side at z 4.8, which is 0.2
    // below the slab's underside, so a tip's position can be told from a contact stored at z 5.
    SupportTree t;
    t.nodes = {node({x, 5, 3}, std::nullopt), node({x - 1, 5, 4.8F}, 0, a), node({x + 1, 5, 4.8F}, 0, b)};
    t.root = 0;
    t.landing = on_plate(x, 5);
    t.group = group;
    return t;
}

// One tip under the slab (point a) on a plate trunk.
SupportTree single(float x, std::uint32_t a, std::uint16_t group = 0) {
    // The one node is root and tip at once, so the whole tree counts as one contact.
    SupportTree t;
    t.nodes = {node({x, 5, 4.8F}, std::nullopt, a)};
    t.root = 0;
    t.landing = on_plate(x, 5);
    t.group = group;
    return t;
}

// List order is kept, so one comparison shows which points are left, in what order and under which
// group numbers.
std::vector<std::uint16_t> groups_of(const ModelSupports& s) {
    std::vector<std::uint16_t> g;
    for (const SupportPoint& p : s.points) g.push_back(p.group);
    return g;
}

std::vector<std::uint16_t> frozen_groups_of(const ModelSupports& s) {
    std::vector<std::uint16_t> g;
    for (const SupportTree& t : s.frozen) g.push_back(t.group);
    return g;
}

void expect_near(Vec3 a, Vec3 b, float tol = 1e-5F) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Equal structure and radii, positions within float rounding.
void expect_tree_near(const SupportTree& got, const SupportTree& want) {
    // The sizes are asserted first because the loop indexes both lists. A mismatch leaves this
    // helper only; the calling test goes on.
    ASSERT_EQ(got.nodes.size(), want.nodes.size());
    EXPECT_EQ(got.root, want.root);
    EXPECT_EQ(got.group, want.group);
    EXPECT_EQ(got.landing.on_model, want.landing.on_model);
    EXPECT_EQ(got.landing.on_support, want.landing.on_support);
    expect_near(got.landing.base, want.landing.base);
    EXPECT_NEAR(got.landing.pad_offset[0], want.landing.pad_offset[0], 1e-5F);
    EXPECT_NEAR(got.landing.pad_offset[1], want.landing.pad_offset[1], 1e-5F);
    for (std::size_t i = 0; i < got.nodes.size(); ++i) {
        SCOPED_TRACE(i);
        expect_near(got.nodes[i].position, want.nodes[i].position);
        // Radii, parents and point indices are compared exactly, because the placements used with
        // this helper turn and shift but do not scale. Only positions pass through a matrix and
        // back and pick up rounding.
        EXPECT_EQ(got.nodes[i].radius_mm, want.nodes[i].radius_mm);
        EXPECT_EQ(got.nodes[i].parent, want.nodes[i].parent);
        EXPECT_EQ(got.nodes[i].point, want.nodes[i].point);
    }
}

// A build that is only there to be dropped or kept.
Built marker_build() {
    // One empty mesh and no trees are enough to make `built` non-null; whether the pointer is
    // still set after an edit tells if the build was kept.
    Built b;
    b.grown_count = 0;
    b.meshes = {std::make_shared<const Mesh>()};
    return b;
}

const std::vector<SupportProfile>& one_profile() {
    // Static, so the returned reference stays valid for the whole run. A build gets one mesh per
    // profile: this table gives one, `two_profiles` gives two.
    static const std::vector<SupportProfile> p{SupportProfile::medium()};
    return p;
}

const std::vector<SupportProfile>& two_profiles() {
    static const std::vector<SupportProfile> p{SupportProfile::medium(), SupportProfile::medium()};
    return p;
}

using core_base::testing::LogCapture;

// ---------------------------------------------------------------------------------
// Adding, removing and reading points

TEST(ModelSupportsPoints, AddTakesTheWorldPointIntoModelCoordinates) {
    const Transform placement = quarter_turn(30, 40);
    ModelSupports state;
    state.built = std::make_shared<const Built>(marker_build());
    // Undoing the placement by hand gives x = 46 - 40 = 6 and y = 30 - 27 = 3, while z stays 5.
    const Vec3 world{27, 46, 5};  // model (6, 3, 5)
    model::add(state, world, placement, 3);

    ASSERT_EQ(state.points.size(), 1U);
    EXPECT_EQ(state.points[0].group, 3);
    expect_near(state.points[0].contact, {6, 3, 5});
    // Sends the stored contact forward through the placement, so the test does not rest on the
    // value worked out by hand alone.
    expect_near(core_geometry::math::transform_point(placement.to_matrix(), state.points[0].contact), world);
    // The old trees know nothing of the new point, so the build must go.
    EXPECT_FALSE((state.built != nullptr));

    // `contacts` hands out copies in world coordinates with the group unchanged; the state's own
    // points stay in model coordinates.
    const std::vector<SupportPoint> back = model::contacts(state, placement);
    ASSERT_EQ(back.size(), 1U);
    expect_near(back[0].contact, world);
    EXPECT_EQ(back[0].group, 3);
}

TEST(ModelSupportsPoints, AddThroughASingularPlacementChangesNothing) {
    ModelSupports state;
    state.built = std::make_shared<const Built>(marker_build());
    // Without an inverse the world point has no model position, so no point is stored. As nothing
    // changed, the build stays too.
    model::add(state, {1, 2, 3}, flattened(), 0);
    EXPECT_TRUE(state.points.empty());
    EXPECT_TRUE((state.built != nullptr));
}

TEST(ModelSupportsPoints, RemoveInRangeDropsTheBuildAndPastTheListDoesNothing) {
    ModelSupports state;
    state.points = {{{1, 0, 0}, 0}, {{2, 0, 0}, 1}, {{3, 0, 0}, 2}};
    state.built = std::make_shared<const Built>(marker_build());

    // Index 3 equals the size of the list, the first value out of range.
    model::remove(state, 3);
    EXPECT_EQ(state.points.size(), 3U);
    EXPECT_TRUE((state.built != nullptr));

    model::remove(state, 1);
    // Taking out index 1 moves the later points down by one. Trees built before name points by
    // index and would now name the wrong ones, which is why the build goes as well.
    EXPECT_EQ(groups_of(state), (std::vector<std::uint16_t>{0, 2}));
    EXPECT_FALSE((state.built != nullptr));
}

// ---------------------------------------------------------------------------------
// Counting

TEST(ModelSupportsCount, PointsPlusFrozenTipsPerGroup) {
    ModelSupports state;
    state.points = {{{1, 1, 5}, 0}, {{2, 1, 5}, 1}, {{3, 1, 5}, 1}};
    state.frozen = {forked(5, 0, 1, 1), single(15, 2, 0)};  // 2 tips and a joint, then 1 tip

    // Three points plus 2 + 1 frozen tips make 6; the joint is left out. Group 0 has one point and
    // one tip, group 1 has two of each, and an unused group gives 0.
    EXPECT_EQ(model::support_count(state), 6U);
    EXPECT_EQ(model::support_count(state, 0), 2U);
    EXPECT_EQ(model::support_count(state, 1), 4U);
    EXPECT_EQ(model::support_count(state, 7), 0U);
    // `standing_count` reads the build alone, so it is 0 until there is one. The build set below
    // holds 2 + 1 tips and gives 3.
    EXPECT_EQ(model::standing_count(state), 0U);

    // The build's trees are what the points and frozen trees became: not counted again.
    Built built = marker_build();
    built.trees = {forked(5, 0, 1), single(9, 2)};
    state.built = std::make_shared<const Built>(built);
    EXPECT_EQ(model::support_count(state), 6U);
    EXPECT_EQ(model::standing_count(state), 3U);
}

// ---------------------------------------------------------------------------------
// Clearing and dropping groups

ModelSupports grouped_state() {
    // Groups 0, 1 and 3 are in use and 2 is empty. Points and frozen trees bring four contacts
    // each: group 0 has 2, group 1 has 4 and group 3 has 2, which makes 8.
    ModelSupports state;
    state.points = {{{1, 1, 5}, 0}, {{2, 1, 5}, 1}, {{3, 1, 5}, 1}, {{4, 1, 5}, 3}};
    state.frozen = {forked(5, 0, 1, 1), single(10, 2, 3), single(15, 3, 0)};
    state.painted.set(2, true);
    state.built = std::make_shared<const Built>(marker_build());
    return state;
}

TEST(ModelSupportsGroups, ClearRemovesEveryPointAndFrozenTree) {
    ModelSupports state = grouped_state();
    model::clear(state);
    EXPECT_TRUE(state.points.empty());
    EXPECT_TRUE(state.frozen.empty());
    EXPECT_FALSE((state.built != nullptr));
    // Paint outlives `clear`; it is taken off one region at a time by `clear_paint`.
    EXPECT_TRUE(state.painted.test(2));
}

TEST(ModelSupportsGroups, ClearGroupKeepsTheOtherGroupNumbers) {
    ModelSupports state = grouped_state();
    model::clear_group(state, 1);
    // Group 3 is still 3: `clear_group` empties a group but keeps its number, while `drop_group`
    // also closes the gap.
    EXPECT_EQ(groups_of(state), (std::vector<std::uint16_t>{0, 3}));
    EXPECT_EQ(frozen_groups_of(state), (std::vector<std::uint16_t>{3, 0}));
    EXPECT_FALSE((state.built != nullptr));
}

TEST(ModelSupportsGroups, DropGroupCountsRenumbersAndDropsOnlyOnAChange) {
    struct Case {
        std::uint16_t group;
        std::size_t removed;
        std::vector<std::uint16_t> points;
        std::vector<std::uint16_t> frozen;
        bool build_kept;
    };
    // Groups above the dropped one move down by one. Dropping 1 takes 2 points and 2 tips, so 4,
    // and group 3 becomes 2, which leaves points in 0 and 2. Dropping 4 finds no group to remove
    // or renumber, so that case alone keeps the build.
    const std::vector<Case> cases = {
        {0, 2, {0, 0, 2}, {0, 2}, false},
        {1, 4, {0, 2}, {2, 0}, false},
        {2, 0, {0, 1, 1, 2}, {1, 2, 0}, false},  // nothing removed, group 3 moves down
        {3, 2, {0, 1, 1}, {1, 0}, false},
        {4, 0, {0, 1, 1, 3}, {1, 3, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        ModelSupports state = grouped_state();
        ASSERT_EQ(model::support_count(state), 8U);
        EXPECT_EQ(model::drop_group(state, c.group), c.removed);
        EXPECT_EQ(groups_of(state), c.points);
        EXPECT_EQ(frozen_groups_of(state), c.frozen);
        EXPECT_EQ((state.built != nullptr), c.build_kept);
    }
}

// ---------------------------------------------------------------------------------
// Paint regions and their patches

TEST(ModelSupportsPaint, PatchesHoldTheMarkedFacesPlaced) {
    Mesh mesh = slab();
    mesh.triangles.push_back({0, 1, 99});  // face 12 names a vertex past the mesh
    ModelSupports state;
    state.painted.set(2, true);
    state.painted.set(3, true);
    state.painted.set(200, true);  // past the faces
    state.blocked.set(12, true);

    // The top at z 7 rises by 3 to exactly 10. Marks past the last face, such as 200, and faces
    // that name a missing vertex, such as 12, are passed over, so a region may be longer than its
    // mesh.
    model::refresh_patches(state, mesh, shifted(1, 2, 3));
    ASSERT_NE(state.painted_patch, nullptr);
    EXPECT_EQ(state.painted_patch->triangles.size(), 2U);
    // Two triangles have six corners, of which two are shared, so merging leaves four.
    EXPECT_EQ(state.painted_patch->positions.size(), 4U);  // only the top's corners
    for (const Vec3& p : state.painted_patch->positions) EXPECT_EQ(p.z, 10.0F);
    EXPECT_EQ(state.blocked_patch, nullptr);  // its one face is unusable

    // A mirroring placement keeps the top facing up.
    Transform mirrored;
    mirrored.scale = {-1, 1, 1};
    // A scale of -1 in x reverses the winding of each triangle. The patch has to turn it back, or
    // the normals worked out below would point down.
    model::refresh_patches(state, mesh, mirrored);
    ASSERT_NE(state.painted_patch, nullptr);
    for (const auto& t : state.painted_patch->triangles) {
        const auto& v = state.painted_patch->positions;
        const Vec3 n = core_geometry::math::cross(v[t[1]] - v[t[0]], v[t[2]] - v[t[0]]);
        EXPECT_GT(n.z, 0.0F);
    }
}

TEST(ModelSupportsPaint, ClearPaintUnmarksOneRegionAndDropsPatchesAndBuild) {
    struct Case {
        const char* name;
        int which;
        core_supports::region::Region painted;
        bool changes;
    };
    core_supports::region::Region marked;
    marked.set(2, true);
    marked.set(70, true);
    // Two bits are set here while the stored count says 0. `clear_paint` has to go by the bits;
    // going by the count it would take the region for empty and leave the marks.
    const core_supports::region::Region stale_count{{0b101, 0}, 0};  // bits set, stored count 0
    const core_supports::region::Region empty_words{{0, 0}, 0};
    // `which` is 0 for the painted region and 1 for the blocked one. The other numbers tried here
    // do nothing, and clearing a region without marks counts as no change, so the build and
    // patches stay.
    const std::vector<Case> cases = {
        {"marked", 0, marked, true},
        {"stored count 0 over set bits", 0, stale_count, true},
        {"nothing marked", 0, empty_words, false},
        {"neither region", 2, marked, false},
        {"negative", -1, marked, false},
    };
    core_supports::region::Region blocked;
    blocked.set(0, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSupports state;
        state.painted = c.painted;
        state.blocked = blocked;
        model::refresh_patches(state, slab(), {});
        state.built = std::make_shared<const Built>(marker_build());
        const ModelSupports before = state;

        model::clear_paint(state, c.which);
        if (!c.changes) {
            EXPECT_EQ(state, before);
            continue;
        }
        EXPECT_FALSE(state.painted.any());
        EXPECT_EQ(state.painted.marked, 0U);
        // The words are zeroed, not removed, so the region keeps its length.
        EXPECT_EQ(state.painted.words.size(), c.painted.words.size());
        EXPECT_EQ(state.blocked, blocked);
        EXPECT_EQ(state.painted_patch, nullptr);
        // The blocked patch goes too, although its region is still marked; it has to be made again
        // from the marks by `refresh_patches` or by standing or refreshing the trees.
        EXPECT_EQ(state.blocked_patch, nullptr);
        EXPECT_FALSE((state.built != nullptr));
    }

    ModelSupports state;
    state.blocked = blocked;
    state.built = std::make_shared<const Built>(marker_build());
    model::clear_paint(state, 1);
    EXPECT_FALSE(state.blocked.any());
    EXPECT_EQ(state.blocked.words.size(), 1U);
    EXPECT_FALSE((state.built != nullptr));
}

// ---------------------------------------------------------------------------------
// Standing stored trees and reading them back

TEST(ModelSupportsStand, GrownGivesBackTheStoredTreesAndMeshesMatchTheMesher) {
    const Model m = shared(slab());
    const Transform placement = quarter_turn(30, 40);
    ModelSupports state;
    state.points = {{{4, 5, 5}, 0}, {{6, 5, 5}, 0}, {{15, 5, 5}, 1}};
    state.blocked.set(2, true);
    state.painted.set(3, true);
    // The offset points along x, so that a placement which turns can be seen to turn it.
    SupportTree pushed = single(15, 2, 1);
    pushed.landing.pad_offset = {2, 0};
    const std::vector<SupportTree> stored = {forked(5, 0, 1), pushed};
    // Point index 7 is past the three points in the list; the frozen tree stands and is counted
    // all the same.
    state.frozen = {single(10, 7, 1)};

    model::stand(state, stored, m.mesh, m.bvh, placement, two_profiles());
    ASSERT_TRUE((state.built != nullptr));
    const Built& built = *state.built;
    // Grown trees come first in the build and frozen ones after them, with `grown_count` as the
    // boundary: trees 0 and 1 are grown, tree 2 is frozen.
    EXPECT_EQ(built.grown_count, 2U);
    ASSERT_EQ(built.trees.size(), 3U);
    EXPECT_EQ(built.placement, placement);
    EXPECT_EQ(state.placement, placement);
    EXPECT_EQ(built.profiles, two_profiles());
    EXPECT_EQ(built.painted, state.painted);
    EXPECT_EQ(built.blocked, state.blocked);
    ASSERT_NE(state.painted_patch, nullptr);
    ASSERT_NE(state.blocked_patch, nullptr);

    // On the plate: model (x, y, z) at (30 - y, 40 + x, z); the pad offset turns with it.
    expect_near(built.trees[1].nodes[0].position, {25, 55, 4.8F});
    expect_near(built.trees[1].landing.base, {25, 55, 0});
    // The offset is a direction, so the turn applies to it but the shift does not: (2, 0) becomes
    // (0, 2).
    EXPECT_NEAR(built.trees[1].landing.pad_offset[0], 0.0F, 1e-6F);
    EXPECT_NEAR(built.trees[1].landing.pad_offset[1], 2.0F, 1e-6F);
    expect_near(built.trees[2].nodes[0].position, {25, 50, 4.8F});  // the frozen tree follows

    // Only the trees before `grown_count` are read back. The frozen tree is already in
    // `state.frozen` and would otherwise be stored twice.
    const std::vector<SupportTree> back = model::grown(state, placement);
    ASSERT_EQ(back.size(), stored.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        expect_tree_near(back[i], stored[i]);
    }

    const auto placed = supports_test::placed(slab(), placement, &state.blocked);
    // The expected meshes come straight from the placed trees, the same blocked faces and the same
    // profiles. The same input to the same mesher leaves no rounding between them, so they are
    // compared exactly.
    const std::vector<Mesh> expected = core_supports::mesher::mesh_groups(built.trees, placed, two_profiles());
    ASSERT_EQ(built.meshes.size(), expected.size());
    for (std::size_t g = 0; g < expected.size(); ++g) {
        ASSERT_NE(built.meshes[g], nullptr);
        EXPECT_EQ(*built.meshes[g], expected[g]);
    }
    // Guards against two lists of empty meshes passing as equal. Group 0 holds the forked tree,
    // group 1 the pushed tree and the frozen one.
    EXPECT_FALSE(built.meshes[0]->triangles.empty());
    EXPECT_FALSE(built.meshes[1]->triangles.empty());
    EXPECT_EQ(model::standing_count(state), 4U);
}

TEST(ModelSupportsStand, GrownIsEmptyWithoutABuildOrThroughASingularPlacement) {
    const Model m = shared(slab());
    ModelSupports state;
    EXPECT_TRUE(model::grown(state, {}).empty());
    const std::vector<SupportTree> stored = {single(5, 0)};
    model::stand(state, stored, m.mesh, m.bvh, {}, one_profile());
    EXPECT_EQ(model::grown(state, {}).size(), 1U);
    // The build was stood under the identity. The list is empty because `grown` works with the
    // placement it is given, and this one cannot be undone.
    EXPECT_TRUE(model::grown(state, flattened()).empty());
}

TEST(ModelSupportsStand, EmptyProfileTableStandsNothing) {
    const Model m = shared(slab());
    ModelSupports state;
    state.points = {{{4, 5, 5}, 0}};
    state.painted.set(3, true);
    state.frozen = {single(10, 7)};
    const ModelSupports before = state;
    const std::vector<SupportTree> stored = {single(5, 0)};

    // Without a profile there is nothing to mesh a tree with, so no build is made, but points,
    // paint and frozen trees are left as they were.
    model::stand(state, stored, m.mesh, m.bvh, quarter_turn(1, 2), {});
    EXPECT_FALSE((state.built != nullptr));
    EXPECT_EQ(state.points, before.points);
    EXPECT_EQ(state.painted, before.painted);
    EXPECT_EQ(state.frozen, before.frozen);
    EXPECT_NE(state.painted_patch, nullptr);  // the patches are made all the same
}

TEST(ModelSupportsStand, RestoringTwiceGivesEqualStates) {
    const Transform placement = quarter_turn(30, 40);
    const std::vector<SupportTree> stored = {forked(5, 0, 1), single(15, 2)};
    const auto restore = [&] {
        const Model m = shared(slab());  // own mesh and hierarchy each time
        ModelSupports state;
        state.points = {{{4, 5, 5}, 0}};
        state.painted.set(3, true);
        state.frozen = {single(10, 7)};
        model::stand(state, stored, m.mesh, m.bvh, placement, one_profile());
        state.raft_lift_mm = 0.5F;
        return state;
    };
    const ModelSupports a = restore();
    const ModelSupports b = restore();
    ASSERT_TRUE((a.built != nullptr));
    EXPECT_NE(a.built->meshes[0], b.built->meshes[0]);  // separate meshes ...
    EXPECT_EQ(a, b);                                      // ... with equal contents

    // Copies share the build; one whose build differs is another state.
    ModelSupports c = b;
    EXPECT_EQ(c.built, b.built);
    // `built` points to const, so the change is made in a new copy and the pointer swapped. Only
    // mesh 0 differs from the old build, which shows that equality reads the meshes as well as the
    // trees.
    auto changed = std::make_shared<Built>(*b.built);
    changed->meshes[0] = std::make_shared<const Mesh>();
    c.built = std::move(changed);
    EXPECT_NE(a, c);
}

// ---------------------------------------------------------------------------------
// Freezing and thawing

TEST(ModelSupportsFreeze, FreezingAGrownTreeTakesItsPointsAndThawingGivesThemBack) {
    const Model m = shared(slab());
    const Transform placement = quarter_turn(30, 40);
    ModelSupports state;
    state.points = {{{4, 5, 5}, 0}, {{6, 5, 5}, 0}, {{15, 5, 5}, 0}};
    // The tree is in group 1 but its points are in group 0, so it can be seen later which of the
    // two a thawed point takes.
    const SupportTree shared_tree = forked(5, 0, 1, 1);
    model::stand(state, std::vector<SupportTree>{shared_tree, single(15, 2)}, m.mesh, m.bvh, placement,
                 two_profiles());
    ASSERT_TRUE((state.built != nullptr));

    // The tips name points 0 and 1, and both leave the list. If they stayed, the next growth would
    // support the same contacts a second time beside the frozen tree.
    EXPECT_EQ(model::freeze(state, 0, placement), std::optional<std::size_t>(0));
    ASSERT_EQ(state.points.size(), 1U);
    EXPECT_EQ(state.points[0].contact, (Vec3{15, 5, 5}));
    ASSERT_EQ(state.frozen.size(), 1U);
    expect_tree_near(state.frozen[0], shared_tree);
    EXPECT_FALSE((state.built != nullptr));

    // Stood again: the frozen tree follows the grown one, and taking hold of it
    // again names its frozen index and changes nothing.
    model::stand(state, std::vector<SupportTree>{single(15, 0)}, m.mesh, m.bvh, placement, two_profiles());
    const ModelSupports before = state;
    // Tree 1 lies past the one grown tree, so its frozen index is 1 - 1 = 0.
    EXPECT_EQ(model::freeze(state, 1, placement), std::optional<std::size_t>(0));
    EXPECT_EQ(state, before);

    model::thaw(state, 0, placement);
    EXPECT_TRUE(state.frozen.empty());
    EXPECT_FALSE((state.built != nullptr));
    ASSERT_EQ(state.points.size(), 3U);
    // A thawed point takes its tip's position, at z 4.8, not the contact first given at z 5. It
    // also takes the tree's group, 1, and goes after the points already in the list.
    expect_near(state.points[1].contact, {4, 5, 4.8F});
    expect_near(state.points[2].contact, {6, 5, 4.8F});
    EXPECT_EQ(state.points[1].group, 1);
    EXPECT_EQ(state.points[2].group, 1);
}

TEST(ModelSupportsFreeze, RefusesWithoutABuildPastTheTreesOrThroughASingularPlacement) {
    const Model m = shared(slab());
    ModelSupports state;
    state.points = {{{4, 5, 5}, 0}};
    EXPECT_EQ(model::freeze(state, 0, {}), std::nullopt);

    model::stand(state, std::vector<SupportTree>{single(4, 0)}, m.mesh, m.bvh, {}, one_profile());
    const ModelSupports before = state;
    // One tree stands, so index 1 is the first past the end. A refused call leaves the state
    // untouched, build included.
    EXPECT_EQ(model::freeze(state, 1, {}), std::nullopt);
    EXPECT_EQ(model::freeze(state, 0, flattened()), std::nullopt);
    EXPECT_EQ(state, before);
}

TEST(ModelSupportsFreeze, StalePointIndicesAreRemovedOnlyWithinTheListAndOnce) {
    const Model m = shared(slab());
    ModelSupports state;
    state.points = {{{1, 5, 5}, 0}, {{2, 5, 5}, 0}, {{3, 5, 5}, 0}};
    // The tips name points 1, 9 and 1. Index 9 is past the list and the second 1 is a repeat;
    // removing index 1 twice would also take the point at x 3, which has slid into its place.
    SupportTree t = forked(5, 1, 9);
    t.nodes.push_back(node({6, 6, 4.8F}, 0, 1));  // point 1 again
    model::stand(state, std::vector<SupportTree>{t}, m.mesh, m.bvh, {}, one_profile());

    ASSERT_EQ(model::freeze(state, 0, {}), std::optional<std::size_t>(0));
    ASSERT_EQ(state.points.size(), 2U);
    EXPECT_EQ(state.points[0].contact.x, 1.0F);
    EXPECT_EQ(state.points[1].contact.x, 3.0F);
}

TEST(ModelSupportsFreeze, ThawOutOfRangeOrThroughASingularPlacementDoesNothing) {
    ModelSupports state;
    state.frozen = {single(5, 0)};
    state.built = std::make_shared<const Built>(marker_build());
    const ModelSupports before = state;
    model::thaw(state, 1, {});
    // Frozen trees are already in model coordinates, yet a placement without an inverse is refused
    // all the same.
    model::thaw(state, 0, flattened());
    EXPECT_EQ(state, before);
}

// ---------------------------------------------------------------------------------
// Cutting parts off a frozen tree

// Root 0; joint 1 carries tips 2 and 3; tip 4 hangs from the root.
SupportTree joint_tree() {
    SupportTree t;
    t.nodes = {node({10, 5, 1}, std::nullopt), node({9, 5, 3}, 0), node({8, 5, 5}, 1, 0), node({10, 5, 5}, 1, 1),
               node({13, 5, 5}, 0, 2)};
    t.root = 0;
    t.landing = on_plate(10, 5);
    t.group = 2;
    return t;
}

// Two tips stored around their root: tip 0, root 1, tip 2.
SupportTree two_tips() {
    // The root is node 1, so even a small cut has to renumber: the root becomes node 0 and its
    // tips' parent index changes from 1 to 0.
    SupportTree t;
    t.nodes = {node({8, 5, 5}, 1, 0), node({10, 5, 2}, std::nullopt), node({12, 5, 5}, 1, 1)};
    t.root = 1;
    t.landing = on_plate(10, 5);
    t.group = 2;
    return t;
}

TEST(ModelSupportsRemoveParts, CutsNamedNodesAndTiplessBranches) {
    struct Case {
        const char* name;
        SupportTree tree;
        std::vector<Part> parts;
        bool kept;
        std::vector<TreeNode> nodes;  // when kept, renumbered from root 0
    };
    const SupportTree j = joint_tree();
    const SupportTree t = two_tips();
    // Without tips 2, 3 and 6, joint 5 carries nothing, and then neither does joint 1, so the
    // removal of tipless branches has to work its way up the chain.
    SupportTree deep = joint_tree();  // joint 5 under joint 1 carries tip 6
    deep.nodes.push_back(node({11, 5, 4}, 1));
    deep.nodes.push_back(node({11, 5, 5}, 5, 3));
    // A kept tree is listed breadth first from its root. Cutting tip 2 of the joint tree leaves
    // old nodes 0, 1, 4 and 3 in that order, so old tip 4 becomes node 2, and old tip 3 becomes
    // node 3 with parent 1.
    const std::vector<Case> cases = {
        {"one tip of two", t, {Part::node_at(0)}, true, {node({10, 5, 2}, std::nullopt), node({12, 5, 5}, 0, 1)}},
        {"strut of a joint", j, {Part::strut_at(1)}, true, {node({10, 5, 1}, std::nullopt), node({13, 5, 5}, 0, 2)}},
        {"one tip under a joint",
         j,
         {Part::node_at(2)},
         true,
         {node({10, 5, 1}, std::nullopt), node({9, 5, 3}, 0), node({13, 5, 5}, 0, 2), node({10, 5, 5}, 1, 1)}},
        {"both tips of a joint",
         j,
         {Part::node_at(3), Part::strut_at(2)},
         true,
         {node({10, 5, 1}, std::nullopt), node({13, 5, 5}, 0, 2)}},
        {"a tipless chain", deep, {Part::node_at(6), Part::node_at(2), Part::node_at(3)}, true,
         {node({10, 5, 1}, std::nullopt), node({13, 5, 5}, 0, 2)}},
        {"a node past the tree", t, {Part::node_at(7)}, true,
         {node({10, 5, 2}, std::nullopt), node({8, 5, 5}, 0, 0), node({12, 5, 5}, 0, 1)}},
        {"trunk", j, {Part::node_at(2), Part::trunk()}, false, {}},
        {"foot", t, {Part::foot()}, false, {}},
        {"the last tips", t, {Part::node_at(0), Part::strut_at(2)}, false, {}},
        {"the root", j, {Part::node_at(0)}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSupports state;
        // A neighbour on each side shows that only the tree at index 1 is touched.
        state.frozen = {single(1, 5), c.tree, single(18, 6)};
        state.points = {{{1, 1, 5}, 0}};
        state.built = std::make_shared<const Built>(marker_build());

        // The result is true while a cut tree remains and false once the tree is gone, which
        // happens when its trunk, foot, root or last tip is named. The build is dropped either
        // way, even if the named node does not exist.
        EXPECT_EQ(model::remove_parts(state, 1, c.parts), c.kept);
        EXPECT_FALSE((state.built != nullptr));
        EXPECT_EQ(state.points.size(), 1U);  // cut tips do not come back as points
        if (!c.kept) {
            ASSERT_EQ(state.frozen.size(), 2U);
            EXPECT_EQ(state.frozen[1], single(18, 6));
            continue;
        }
        ASSERT_EQ(state.frozen.size(), 3U);
        const SupportTree& cut = state.frozen[1];
        EXPECT_EQ(cut.root, 0U);
        EXPECT_EQ(cut.group, 2);
        // The landing is carried over as it was, not worked out again for the tips that are left.
        EXPECT_EQ(cut.landing, c.tree.landing);
        EXPECT_EQ(cut.nodes, c.nodes);
        EXPECT_TRUE(core_supports::tree::well_formed(cut));
    }
}

TEST(ModelSupportsRemoveParts, AnIndexPastTheFrozenTreesChangesNothing) {
    ModelSupports state;
    state.frozen = {two_tips()};
    state.built = std::make_shared<const Built>(marker_build());
    const ModelSupports before = state;
    const std::vector<Part> parts = {Part::node_at(0)};
    // This false means nothing happened, while for a valid index false means the whole tree was
    // removed; a caller cannot tell the two apart by the result alone.
    EXPECT_FALSE(model::remove_parts(state, 1, parts));
    EXPECT_EQ(state, before);
}

// ---------------------------------------------------------------------------------
// Refreshing the build

struct ModelSupportsRefresh : ::testing::Test {
    Model m = shared(slab());
    ModelSupports state;
    std::vector<SupportProfile> profiles = one_profile();

    void SetUp() override {
        // Three contacts on the flat underside and one frozen tip make four that can stand.
        state.points = {{{4, 5, 5}, 0}, {{6, 5, 5}, 0}, {{16, 5, 5}, 0}};
        state.frozen = {single(10, 7)};
        state.painted.set(3, true);
    }
};

TEST_F(ModelSupportsRefresh, GrowsThePointsAndAppendsTheFrozenTrees) {
    model::refresh(state, m.mesh, m.bvh, {}, profiles);
    ASSERT_TRUE((state.built != nullptr));
    const Built& built = *state.built;
    // How the points are shared among trees is up to the growing, so only a lower bound is checked
    // here; the count of standing tips is exact.
    EXPECT_GE(built.grown_count, 1U);
    ASSERT_EQ(built.trees.size(), built.grown_count + 1);
    EXPECT_EQ(built.trees.back(), state.frozen[0]);  // the identity placement moves nothing
    EXPECT_EQ(model::standing_count(state), 4U);     // every point stands under a flat slab
    ASSERT_EQ(built.meshes.size(), 1U);
    EXPECT_FALSE(built.meshes[0]->triangles.empty());
    EXPECT_NE(state.painted_patch, nullptr);
    EXPECT_EQ(built.profiles, profiles);

    // What `grown` stores stands again into the very same build.
    ModelSupports restored;
    restored.points = state.points;
    restored.painted = state.painted;
    restored.frozen = state.frozen;
    // Reading back and standing again both use the identity, so no rounding creeps in and the two
    // states can be compared exactly.
    model::stand(restored, model::grown(state, {}), m.mesh, m.bvh, {}, profiles);
    EXPECT_EQ(restored, state);
}

TEST_F(ModelSupportsRefresh, KeepsTheBuildWhileNothingChanged) {
    model::refresh(state, m.mesh, m.bvh, {}, profiles);
    ASSERT_TRUE((state.built != nullptr));
    // Holding this pointer keeps the first mesh alive, so its address cannot be used again and a
    // different pointer later on does mean a new mesh.
    const core_geometry::mesh::SharedMesh first = state.built->meshes[0];

    model::refresh(state, m.mesh, m.bvh, {}, profiles);
    ASSERT_TRUE((state.built != nullptr));
    EXPECT_EQ(state.built->meshes[0], first);  // the very same mesh object

    struct Case {
        const char* name;
        std::function<void(ModelSupports&, Transform&, std::vector<SupportProfile>&)> change;
    };
    // Inputs that `refresh` has to compare with the copies kept in the build. Marking a face sets
    // bits in the region and leaves `built` alone, so nothing but this comparison would show the
    // build to be out of date.
    const std::vector<Case> cases = {
        {"placement", [](ModelSupports&, Transform& t, std::vector<SupportProfile>&) { t = shifted(1, 0, 0); }},
        {"profile",
         [](ModelSupports&, Transform&, std::vector<SupportProfile>& p) { p[0].middle.diameter_mm = 1.2F; }},
        {"painted", [](ModelSupports& s, Transform&, std::vector<SupportProfile>&) { s.painted.set(2, true); }},
        {"blocked", [](ModelSupports& s, Transform&, std::vector<SupportProfile>&) { s.blocked.set(2, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a copy that still has the build and changes one input, so a new
        // mesh can only come from that change.
        ModelSupports changed = state;
        Transform placement;
        std::vector<SupportProfile> p = profiles;
        c.change(changed, placement, p);
        model::refresh(changed, m.mesh, m.bvh, placement, p);
        ASSERT_TRUE((changed.built != nullptr));
        EXPECT_NE(changed.built->meshes[0], first);
        EXPECT_EQ(changed.built->placement, placement);
        EXPECT_EQ(changed.built->profiles, p);
        EXPECT_EQ(changed.built->painted, changed.painted);
        EXPECT_EQ(changed.built->blocked, changed.blocked);
        EXPECT_EQ(changed.placement, placement);
    }

    // A new point works the other way: `add` drops the build at once, without waiting for
    // `refresh` to compare anything.
    model::add(state, {5, 5, 5}, {}, 0);
    EXPECT_FALSE((state.built != nullptr));
}

TEST_F(ModelSupportsRefresh, EmptyProfileTableMakesNoBuild) {
    model::refresh(state, m.mesh, m.bvh, {}, profiles);
    ASSERT_TRUE((state.built != nullptr));
    const ModelSupports before = state;
    // An empty table drops a build that is already there, even with the other inputs unchanged.
    model::refresh(state, m.mesh, m.bvh, {}, {});
    EXPECT_FALSE((state.built != nullptr));
    EXPECT_EQ(state.points, before.points);
    EXPECT_EQ(state.frozen, before.frozen);
    EXPECT_EQ(state.painted, before.painted);
}

// ---------------------------------------------------------------------------------
// Copies

TEST(ModelSupportsCopy, EditingACopyLeavesTheOriginalAlone) {
    const Model m = shared(slab());
    ModelSupports original;
    original.points = {{{4, 5, 5}, 0}, {{6, 5, 5}, 1}, {{15, 5, 5}, 1}};
    original.painted.set(3, true);
    original.frozen = {two_tips()};
    model::stand(original, std::vector<SupportTree>{forked(5, 0, 1), single(15, 2, 1)}, m.mesh, m.bvh, {},
                 two_profiles());
    const ModelSupports snapshot = original;

    ModelSupports copy = original;
    EXPECT_EQ(copy.built->meshes[0], original.built->meshes[0]);  // meshes are shared, not copied
    // The copy's build is shared with the original. An edit lets go of the copy's pointer and does
    // not write to the build behind it, so the original keeps its own.
    model::add(copy, {1, 1, 5}, {}, 0);
    copy.frozen[0].nodes[0].position.x = 99;
    // Takes the two points in group 1 and moves the frozen tree from group 2 to 1, in the copy
    // alone.
    model::drop_group(copy, 1);
    model::clear_paint(copy, 0);
    model::remove_parts(copy, 0, std::vector<Part>{Part::foot()});
    copy.raft_lift_mm = 3;

    EXPECT_EQ(original, snapshot);
    EXPECT_NE(copy, original);
}

// ---------------------------------------------------------------------------------
// Stored trees that are not well formed

// A root past the nodes, a parent past them, a root with a parent, a two-node loop.
std::vector<SupportTree> bad_trees() {
    // Starts from four good trees and puts one fault in each. In the last, nodes 1 and 2 are each
    // other's parent: the indices are in range but neither leads to root 0, so a check of ranges
    // alone would not find it.
    std::vector<SupportTree> bad(4, single(3, 0));
    bad[0].root = 5;
    bad[1].nodes.push_back(node({3, 6, 4.8F}, 9, 1));
    bad[2].nodes = {node({3, 5, 4.8F}, 1, 0), node({3, 5, 3}, std::nullopt)};
    bad[3].nodes = {node({3, 5, 2}, std::nullopt), node({3, 5, 4.8F}, 2, 0), node({3, 6, 4.8F}, 1, 1)};
    return bad;
}

TEST(ModelSupportsIllFormed, StandWarnsOncePerBadTreeAndBuildsTheGoodOnes) {
    const Model m = shared(slab());
    const Transform placement = shifted(20, 20, 0);
    const std::vector<SupportTree> bad = bad_trees();
    const std::vector<SupportTree> grown_list = {single(5, 0), bad[0], single(15, 1), bad[1]};
    ModelSupports state;
    state.points = {{{5, 5, 5}, 0}, {{15, 5, 5}, 0}, {{10, 2, 5}, 0}};
    state.frozen = {bad[2], single(10, 2), bad[3]};

    std::vector<core_base::log::CaptureSink::Record> records;
    {
        LogCapture capture;
        model::stand(state, grown_list, m.mesh, m.bvh, placement, one_profile());
        // Copied out before the capture leaves scope, so calls later in the test add nothing to
        // the list.
        records = capture.records();
    }
    std::vector<std::string> warnings;
    for (const auto& r : records) {
        if (r.target == "core_supports::model" && r.level == core_base::log::Level::warn) warnings.push_back(r.message);
    }
    ASSERT_EQ(warnings.size(), 4U);
    // The space after the number keeps tree 1 from matching tree 10. Grown trees are reported
    // before frozen ones, each under the index in its own list and not its place in the build.
    const std::vector<std::string> named = {"grown tree 1 ", "grown tree 3 ", "frozen tree 0 ", "frozen tree 2 "};
    for (std::size_t i = 0; i < named.size(); ++i) {
        EXPECT_NE(warnings[i].find(named[i]), std::string::npos) << warnings[i];
    }

    // Every tree keeps its place; only the good ones are drawn and stand.
    ASSERT_TRUE((state.built != nullptr));
    EXPECT_EQ(state.built->grown_count, 4U);
    ASSERT_EQ(state.built->trees.size(), 7U);
    // Grown trees fill places 0 to 3 and frozen ones 4 to 6, so the good frozen tree, index 1 in
    // its list, stands at 4 + 1 = 5.
    const std::vector<SupportTree> good = {state.built->trees[0], state.built->trees[2], state.built->trees[5]};
    const auto placed = supports_test::placed(slab(), placement);
    const std::vector<Mesh> expected = core_supports::mesher::mesh_groups(good, placed, one_profile());
    ASSERT_EQ(state.built->meshes.size(), 1U);
    EXPECT_EQ(*state.built->meshes[0], expected[0]);
    EXPECT_EQ(model::standing_count(state), 3U);
    // The bad grown trees are returned as well, so the list read back has the same places as the
    // one that was stood.
    EXPECT_EQ(model::grown(state, placement).size(), 4U);

    // Counting reads only the nodes: 3 points and the frozen trees' 1 + 1 + 2 tips.
    EXPECT_EQ(model::support_count(state), 7U);

    // Taking hold: a bad grown tree is refused, a bad frozen one names its index.
    EXPECT_EQ(model::freeze(state, 1, placement), std::nullopt);
    // Place 4 is the first after the four grown trees, so this is frozen tree 0. It is already
    // frozen and nothing has to be moved, so its bad shape does not matter.
    EXPECT_EQ(model::freeze(state, 4, placement), std::optional<std::size_t>(0));

    // Growing again with the bad frozen trees among the good.
    model::add(state, {30, 30, 5}, placement, 0);
    // Adding the point dropped the build, so this call has to grow the points afresh.
    model::refresh(state, m.mesh, m.bvh, placement, one_profile());
    ASSERT_TRUE((state.built != nullptr));
    EXPECT_EQ(state.built->trees.size(), state.built->grown_count + 3);

    // Cutting a bad tree removes it whole; releasing one gives back its tips.
    EXPECT_FALSE(model::remove_parts(state, 0, std::vector<Part>{Part::node_at(1)}));
    // The removed tree was frozen tree 0, so the good one moves to index 0 and the loop to index
    // 1.
    ASSERT_EQ(state.frozen.size(), 2U);
    const std::size_t points = state.points.size();
    model::thaw(state, 1, placement);  // the loop, with two tips
    EXPECT_EQ(state.points.size(), points + 2);
    EXPECT_EQ(state.frozen.size(), 1U);
}

}  // namespace
