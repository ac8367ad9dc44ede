#include "core_engine/project/restore.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/log_capture.hpp"
#include "core_engine/project_object.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/model.hpp"
#include "core_supports/tree.hpp"
#include "core_volume/model.hpp"
#include "engine_meshes.hpp"
#include "printer_profiles/support.hpp"

namespace {

using core_engine::project::BuiltCavity;
using core_engine::project::Cavity;
using core_engine::project::FaceRange;
using core_engine::project::ModelMeshes;
using core_engine::project::ObjectHollowState;
using core_engine::project::ObjectState;
using core_engine::project::ObjectSupportState;
using core_engine::project::OwnSupportState;
using core_geometry::math::Mat3;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_geometry::transform::Transform;
using core_supports::column::Landing;
using core_supports::model::ModelSupports;
using core_supports::tree::SupportTree;
using core_supports::tree::TreeNode;
using core_volume::drain::Channel;
using core_volume::drain::DrainHole;
using core_volume::hollow::Blocker;
using core_volume::model::ModelHollow;
using printer_profiles::support::Raft;
using printer_profiles::support::SupportProfile;
namespace restore = core_engine::project::restore;

using core_base::testing::LogCapture;

// ---------------------------------------------------------------------------------
// Supports

// The model: a 20 x 10 x 2 mm slab, its underside 5 mm above the plate (faces as
// `box` numbers them: 0-1 bottom, 2-3 top; 12 in all).
struct Model {
    SharedMesh mesh;
    std::shared_ptr<const core_geometry::bvh::Bvh> bvh;
};

Model slab() {
    auto mesh = std::make_shared<const Mesh>(engine_test::box(0, 0, 5, 20, 10, 7));
    return {mesh, std::make_shared<const core_geometry::bvh::Bvh>(core_geometry::bvh::Bvh::build(*mesh))};
}

Transform shifted(float x, float y, float z) {
    Transform t;
    t.translation = {x, y, z};
    return t;
}

TreeNode node(Vec3 p, std::optional<std::uint32_t> parent, std::optional<std::uint32_t> point = std::nullopt) {
    return TreeNode{.position = p, .radius_mm = 0.5F, .parent = parent, .point = point};
}

// One tip just under the slab (point `point`) on a trunk standing on the plate.
SupportTree single(float x, std::uint32_t point, std::uint16_t group = 0) {
    SupportTree t;
    t.nodes = {node({x, 5, 4.8F}, std::nullopt, point)};
    t.root = 0;
    t.landing = Landing{.base = {x, 5, 0}};
    t.group = group;
    return t;
}

// Trees that may not be followed: a root past the nodes, a parent past them, and two
// nodes that are each other's parent beside the root.
SupportTree root_past() {
    SupportTree t = single(8, 0);
    t.root = 5;
    return t;
}

SupportTree parent_past() {
    SupportTree t = single(12, 1);
    t.nodes.push_back(node({12, 6, 4.8F}, 9, 0));
    return t;
}

SupportTree two_node_loop() {
    SupportTree t = single(17, 1);
    t.nodes.push_back(node({17, 6, 4.8F}, 2, 0));
    t.nodes.push_back(node({17, 6, 4.0F}, 1));
    return t;
}

std::vector<SupportProfile> one_profile() { return {SupportProfile::medium()}; }

// A record with two points, a painted top face (2), a frozen tree, and grown trees.
ObjectSupportState record_with(std::vector<SupportTree> grown) {
    ObjectSupportState s;
    s.points = {{{5, 5, 5}, 0}, {{15, 5, 5}, 0}};
    s.painted.set(2, true);
    s.frozen = {single(10, 1)};
    s.grown = std::move(grown);
    s.raft_lift_mm = 0.5F;
    return s;
}

float centre(float lo, float hi) { return (lo + hi) / 2.0F; }

TEST(RestoreSupports, StandsTheStoredTreesUnderThePlacedModel) {
    const Model m = slab();
    const Transform placement = shifted(30, 40, 0);
    const ObjectSupportState record = record_with({single(5, 0), single(15, 1)});

    const ModelSupports live = restore::supports_of(record, m.mesh, m.bvh, placement, one_profile());

    // The records are copied, the raft lift is the stored one.
    EXPECT_EQ(live.points, record.points);
    EXPECT_EQ(live.painted, record.painted);
    EXPECT_EQ(live.blocked, record.blocked);
    EXPECT_EQ(live.frozen, record.frozen);
    EXPECT_EQ(live.raft_lift_mm, 0.5F);
    EXPECT_EQ(live.placement, placement);

    // The grown trees, then the frozen one, stand in plate coordinates: shifted by
    // (30, 40, 0).
    ASSERT_TRUE((live.built != nullptr));
    EXPECT_EQ(live.built->grown_count, 2U);
    ASSERT_EQ(live.built->trees.size(), 3U);
    const std::vector<float> xs = {35, 45, 40};
    for (std::size_t i = 0; i < xs.size(); ++i) {
        SCOPED_TRACE(i);
        const SupportTree& t = live.built->trees[i];
        ASSERT_EQ(t.nodes.size(), 1U);
        EXPECT_EQ(t.nodes[0].position, (Vec3{xs[i], 45, 4.8F}));
        EXPECT_EQ(t.landing.base, (Vec3{xs[i], 45, 0}));
    }
    EXPECT_EQ(core_supports::model::standing_count(live), 3U);

    // One mesh for the one group, standing on the plate under the placed slab,
    // symmetric about the three columns' row.
    ASSERT_EQ(live.built->meshes.size(), 1U);
    const Mesh& supports = *live.built->meshes[0];
    ASSERT_FALSE(supports.triangles.empty());
    const engine_test::Bounds b = engine_test::bounds(supports);
    EXPECT_NEAR(centre(b.lo.x, b.hi.x), 40.0F, 1e-3F);
    EXPECT_NEAR(centre(b.lo.y, b.hi.y), 45.0F, 1e-3F);
    EXPECT_NEAR(b.lo.z, 0.0F, 1e-4F);
    EXPECT_LE(b.hi.z, 5.5F);

    // The painted top face is drawn where the placed slab's top is.
    ASSERT_NE(live.painted_patch, nullptr);
    ASSERT_EQ(live.painted_patch->triangles.size(), 1U);
    for (const Vec3& p : live.painted_patch->positions) EXPECT_EQ(p.z, 7.0F);
    EXPECT_EQ(live.blocked_patch, nullptr);

    // What a project would store again is what it held.
    EXPECT_EQ(core_supports::model::grown(live, placement), record.grown);
}

// The records are kept whatever standing does; only what stands differs.
TEST(RestoreSupports, WithoutTreesOrProfilesNothingStands) {
    const Model m = slab();
    const Transform placement = shifted(30, 40, 0);
    struct Case {
        const char* name;
        ObjectSupportState record;
        std::vector<SupportProfile> profiles;
    };
    ObjectSupportState no_trees = record_with({});
    no_trees.frozen.clear();
    const std::vector<Case> cases = {
        {"no grown and no frozen trees", no_trees, one_profile()},
        {"an empty profile table", record_with({single(5, 0)}), {}},
        {"neither", no_trees, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelSupports live = restore::supports_of(c.record, m.mesh, m.bvh, placement, c.profiles);
        EXPECT_EQ(live.points, c.record.points);
        EXPECT_EQ(live.painted, c.record.painted);
        EXPECT_EQ(live.frozen, c.record.frozen);
        EXPECT_EQ(live.raft_lift_mm, 0.5F);
        ASSERT_NE(live.painted_patch, nullptr);  // patches are made in every case
        if (c.profiles.empty()) {
            // The grown trees are not kept and the placement stays the identity.
            EXPECT_FALSE((live.built != nullptr));
            EXPECT_EQ(live.placement, Transform{});
            EXPECT_TRUE(core_supports::model::grown(live, placement).empty());
        } else {
            ASSERT_TRUE((live.built != nullptr));
            EXPECT_TRUE(live.built->trees.empty());
            for (const SharedMesh& mesh : live.built->meshes) EXPECT_TRUE(mesh->triangles.empty());
        }
        EXPECT_EQ(core_supports::model::standing_count(live), 0U);
    }
}

// Damaged records restore without a fault: bad trees stay in place, warned about and
// drawing nothing; indices and region bits stay as stored.
TEST(RestoreSupports, TakesDamagedRecordsAsStoredAndStandsOnlyWhatCanBeFollowed) {
    const Model m = slab();
    const Transform placement = shifted(30, 40, 0);
    ObjectSupportState record = record_with({single(5, 0), root_past(), parent_past(), single(15, 1), two_node_loop()});
    // A frozen tree whose tip names point 9 of 2, and region bits past the 12 faces.
    record.frozen = {single(10, 9)};
    record.painted.set(200, true);
    record.blocked.set(300, true);

    ModelSupports live;
    std::vector<std::string> warnings;
    {
        LogCapture capture;
        live = restore::supports_of(record, m.mesh, m.bvh, placement, one_profile());
        warnings = capture.warnings("core_supports::model");
    }
    ASSERT_EQ(warnings.size(), 3U);
    const std::vector<std::string> named = {"grown tree 1 ", "grown tree 2 ", "grown tree 4 "};
    for (std::size_t i = 0; i < named.size(); ++i) {
        EXPECT_NE(warnings[i].find(named[i]), std::string::npos) << warnings[i];
    }

    // Every tree keeps its place; the three sound ones stand, exactly as they do
    // without the bad ones.
    ASSERT_TRUE((live.built != nullptr));
    EXPECT_EQ(live.built->grown_count, 5U);
    EXPECT_EQ(live.built->trees.size(), 6U);
    EXPECT_EQ(core_supports::model::standing_count(live), 3U);
    ObjectSupportState sound = record;
    sound.grown = {single(5, 0), single(15, 1)};
    const ModelSupports clean = restore::supports_of(sound, m.mesh, m.bvh, placement, one_profile());
    ASSERT_EQ(live.built->meshes.size(), 1U);
    EXPECT_EQ(*live.built->meshes[0], *clean.built->meshes[0]);

    // Saved back as stored: the grown trees, the frozen one and both regions.
    EXPECT_EQ(core_supports::model::grown(live, placement), record.grown);
    EXPECT_EQ(live.frozen, record.frozen);
    EXPECT_EQ(live.painted, record.painted);
    EXPECT_EQ(live.blocked, record.blocked);

    // The bits past the faces are left out of the patches: the painted patch is the
    // top face alone, and the blocked region marks no face of the mesh.
    ASSERT_NE(live.painted_patch, nullptr);
    EXPECT_EQ(live.painted_patch->triangles.size(), 1U);
    EXPECT_EQ(live.blocked_patch, nullptr);
}

// A tree of a group past the table stands with the first profile: in the first
// group's mesh, as the same tree of group 0 does.
TEST(RestoreSupports, ATreeOfAGroupPastTheTableStandsWithTheFirstProfile) {
    const Model m = slab();
    const Transform placement = shifted(30, 40, 0);
    SupportProfile thin = SupportProfile::medium();
    thin.facets = 6;
    const std::vector<SupportProfile> table = {thin};

    ObjectSupportState in_group_2 = record_with({single(5, 0, 2)});
    in_group_2.frozen.clear();
    ObjectSupportState in_group_0 = record_with({single(5, 0, 0)});
    in_group_0.frozen.clear();
    const ModelSupports past = restore::supports_of(in_group_2, m.mesh, m.bvh, placement, table);
    const ModelSupports first = restore::supports_of(in_group_0, m.mesh, m.bvh, placement, table);

    ASSERT_TRUE((past.built != nullptr));
    ASSERT_EQ(past.built->meshes.size(), 1U);
    EXPECT_FALSE(past.built->meshes[0]->triangles.empty());
    EXPECT_EQ(*past.built->meshes[0], *first.built->meshes[0]);
    EXPECT_EQ(past.built->trees[0].group, 2U);  // the tree keeps its group
}

TEST(RestoreSupports, RestoringTwiceGivesEqualStates) {
    const Model m = slab();
    const Transform placement = shifted(30, 40, 0);
    ObjectSupportState record = record_with({single(5, 0), two_node_loop(), single(15, 1)});
    record.blocked.set(1, true);
    const LogCapture quiet;  // the loop's warning is tested above
    EXPECT_EQ(restore::supports_of(record, m.mesh, m.bvh, placement, one_profile()),
              restore::supports_of(record, m.mesh, m.bvh, placement, one_profile()));
}

// ---------------------------------------------------------------------------------
// Hollows

// A 20 mm cube (source) and its shell: the outer faces 0-11, then the cavity's inner
// faces 12-23 wound inward.
Mesh cube() { return engine_test::box(0, 0, 0, 20, 20, 20); }

SharedMesh shell_mesh() {
    Mesh shell = cube();
    const Mesh inner = engine_test::inverted(engine_test::box(2, 2, 2, 18, 18, 18));
    core_volume::model::append(shell, inner);
    return std::make_shared<const Mesh>(std::move(shell));
}

// A hole in the floor, 1 mm deep, starting 0.5 mm outside.
DrainHole floor_hole() {
    return DrainHole{
        .at = {10, 10, 0}, .axis = {0, 0, 1}, .diameter_mm = 2, .depth_mm = 1, .taper = 1, .lift_mm = 0.5F};
}

Channel channel(std::vector<Vec3> points) { return Channel{.points = std::move(points), .diameter_mm = 1.5F}; }

BuiltCavity built_cavity() {
    BuiltCavity b;
    b.wall = Cavity{.thickness_mm = 2,
                    .mode = core_engine::project::HollowMode::Internal,
                    .precision = 0.25F,
                    .infill = core_engine::project::InfillSettings{}};
    b.cavity_faces = {12, 24};
    b.cavity_mm3 = 4096;
    b.voxel_mm = 0.5F;
    b.coarsened = true;
    b.scale = {2, 2, 2};
    return b;
}

ObjectHollowState hollow_record() {
    ObjectHollowState h;
    h.blockers = {Blocker{.from = {5, 5, 5}, .to = {5, 5, 15}, .radius_mm = 1}};
    h.drains = {floor_hole()};
    h.channels = {channel({{4, 4, 0}, {4, 4, 10}, {4, 10, 10}})};
    h.built = built_cavity();
    return h;
}

ModelMeshes with_shell() { return ModelMeshes{.source = std::make_shared<const Mesh>(cube()), .shell = shell_mesh()}; }
ModelMeshes without_shell() { return ModelMeshes{.source = std::make_shared<const Mesh>(cube()), .shell = nullptr}; }

bool same_mesh(const SharedMesh& a, const SharedMesh& b) {
    if (a == nullptr || b == nullptr) return a == b;
    return *a == *b;
}

// Every field, meshes by their contents.
void expect_same(const ModelHollow& a, const ModelHollow& b) {
    EXPECT_EQ(a.blockers, b.blockers);
    EXPECT_EQ(a.drains, b.drains);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.drawing, b.drawing);
    EXPECT_EQ(a.pierced, b.pierced);
    EXPECT_TRUE(same_mesh(a.markers, b.markers));
    EXPECT_TRUE(same_mesh(a.bodies, b.bodies));
    ASSERT_EQ(a.built.has_value(), b.built.has_value());
    if (!a.built) return;
    EXPECT_EQ(a.built->params, b.built->params);
    EXPECT_TRUE(same_mesh(a.built->mesh, b.built->mesh));
    EXPECT_EQ(a.built->cavity_faces, b.built->cavity_faces);
    EXPECT_EQ(a.built->cavity_mm3, b.built->cavity_mm3);
    EXPECT_EQ(a.built->voxel_mm, b.built->voxel_mm);
    EXPECT_EQ(a.built->coarsened, b.built->coarsened);
    EXPECT_EQ(a.built->unturned, b.built->unturned);
}

TEST(RestoreHollow, ReinstatesTheBuiltShellAsItsToolWouldHaveAskedForIt) {
    const ObjectHollowState record = hollow_record();
    const ModelMeshes meshes = with_shell();
    const ModelHollow live = restore::hollow_of(record, meshes);

    EXPECT_EQ(live.blockers, record.blockers);
    EXPECT_EQ(live.drains, record.drains);
    EXPECT_EQ(live.channels, record.channels);
    EXPECT_TRUE(live.drawing.empty());
    ASSERT_TRUE(live.built.has_value());
    const core_volume::model::Shell& shell = *live.built;
    EXPECT_EQ(shell.mesh, meshes.shell);  // shared, not copied
    EXPECT_EQ(shell.cavity_faces, (std::pair<std::size_t, std::size_t>{12, 24}));
    EXPECT_EQ(shell.cavity_mm3, 4096.0F);
    EXPECT_EQ(shell.voxel_mm, 0.5F);
    EXPECT_TRUE(shell.coarsened);
    EXPECT_EQ(shell.unturned, Mat3::diagonal({2, 2, 2}));

    // The request: the stored wall, the fixed budget, the automatic sign test, and
    // the blocker followed by a sleeve for each of the channel's two segments, of
    // radius 1.5 / 2 + 2 / 2 (the wall over the shape's smallest scale).
    const core_volume::hollow::HollowParams& asked = shell.params;
    EXPECT_EQ(asked.thickness_mm, 2.0F);
    EXPECT_EQ(asked.precision, 0.25F);
    EXPECT_EQ(asked.mode, core_engine::project::HollowMode::Internal);
    EXPECT_EQ(asked.infill, record.built->wall.infill);
    EXPECT_EQ(asked.budget_bytes, 1'610'612'736U);
    EXPECT_EQ(asked.sign_mode, core_volume::sign::SignMode::Auto);
    ASSERT_EQ(asked.blockers.size(), 3U);
    EXPECT_EQ(asked.blockers[0], record.blockers[0]);
    const std::vector<Vec3>& pts = record.channels[0].points;
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(asked.blockers[i + 1].from, pts[i]);
        EXPECT_EQ(asked.blockers[i + 1].to, pts[i + 1]);
        EXPECT_NEAR(asked.blockers[i + 1].radius_mm, 1.75F, 1e-5F);
    }

    // Recut through the wall: the 1 mm hole now reaches 0.5 + (2 + 2 x 0.5) / 2 = 2 mm
    // in, and the drain bodies are there.
    ASSERT_EQ(live.pierced.size(), 1U);
    EXPECT_NEAR(live.pierced[0].depth_mm, 2.0F, 1e-5F);
    EXPECT_NE(live.bodies, nullptr);
    EXPECT_NE(live.markers, nullptr);  // the blocker's ball

    // Up to date for a model placed at the shape it was built for (mirroring does
    // not count), out of date once stretched further.
    core_volume::hollow::HollowParams settings = asked;
    settings.blockers.clear();
    Transform placement;
    placement.scale = {-2, 2, 2};
    placement.translation = {50, 60, 0};
    EXPECT_FALSE(live.is_stale(settings, placement));
    EXPECT_FALSE(live.rebuild().has_value());
    placement.scale = {2, 2, 3};
    EXPECT_TRUE(live.is_stale(settings, placement));
}

TEST(RestoreHollow, TheShapeMatrixComesFromStretchedOrTheScale) {
    struct Case {
        const char* name;
        std::array<float, 3> scale;
        std::optional<std::array<float, 9>> stretched;
        Mat3 want;
    };
    const std::vector<Case> cases = {
        {"scale -1, 2, 3", {-1, 2, 3}, std::nullopt, Mat3::diagonal({1, 2, 3})},
        {"stretched kept as stored", {1, 2, 3}, std::array<float, 9>{1, 0.5F, 0, 0, 2, 0, 0.25F, 0, 3},
         Mat3::from_cols({1, 0.5F, 0}, {0, 2, 0}, {0.25F, 0, 3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHollowState record = hollow_record();
        record.built->scale = c.scale;
        record.built->stretched = c.stretched;
        const ModelHollow live = restore::hollow_of(record, with_shell());
        ASSERT_TRUE(live.built.has_value());
        EXPECT_EQ(live.built->unturned, c.want);
    }
}

// A channel of n points gives n - 1 sleeves when n >= 2, none otherwise.
TEST(RestoreHollow, ChannelsGiveOneSleevePerSegment) {
    struct Case {
        const char* name;
        std::vector<Channel> channels;
        std::size_t sleeves;
    };
    const std::vector<Case> cases = {
        {"no channel", {}, 0},
        {"two one-point channels", {channel({{4, 4, 0}}), channel({{6, 6, 0}})}, 0},
        {"a three-point channel", {channel({{4, 4, 0}, {4, 4, 10}, {4, 10, 10}})}, 2},
        {"a one-point and a two-point channel", {channel({{4, 4, 0}}), channel({{6, 6, 0}, {6, 6, 9}})}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHollowState record = hollow_record();
        record.channels = c.channels;
        const ModelHollow live = restore::hollow_of(record, with_shell());
        ASSERT_TRUE(live.built.has_value());
        EXPECT_EQ(live.built->params.blockers.size(), record.blockers.size() + c.sleeves);
        EXPECT_EQ(live.channels, c.channels);
    }
}

// Without a built record, or without the shell mesh, the model is restored as never
// hollowed, its blockers, holes and channels kept.
TEST(RestoreHollow, WithoutABuiltRecordOrAShellMeshThereIsNoShell) {
    struct Case {
        const char* name;
        bool built;
        ModelMeshes meshes;
    };
    const std::vector<Case> cases = {
        {"built absent, a shell mesh present", false, with_shell()},
        {"built present, no shell mesh", true, without_shell()},
        {"neither", false, without_shell()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHollowState record = hollow_record();
        if (!c.built) record.built.reset();
        const ModelHollow live = restore::hollow_of(record, c.meshes);
        EXPECT_FALSE(live.built.has_value());
        EXPECT_EQ(live.blockers, record.blockers);
        EXPECT_EQ(live.drains, record.drains);
        EXPECT_EQ(live.channels, record.channels);
        // Cut for a model without a cavity: the hole keeps its depth.
        EXPECT_EQ(live.pierced, record.drains);
        EXPECT_NE(live.bodies, nullptr);
        EXPECT_NE(live.markers, nullptr);
    }
}

// An undrillable hole is not hidden: the bodies stay null, as everywhere.
TEST(RestoreHollow, AHoleThatCannotBeDrilledLeavesNoBodies) {
    ObjectHollowState record = hollow_record();
    record.drains[0].diameter_mm = 0;
    const ModelHollow live = restore::hollow_of(record, with_shell());
    EXPECT_TRUE(live.built.has_value());
    EXPECT_EQ(live.drains, record.drains);
    EXPECT_EQ(live.bodies, nullptr);
}

// The cavity's faces are brought into the shell mesh (24 faces), with one warning
// naming the stored range and the face count; a fitting range stays, silently.
TEST(RestoreHollow, ClampsTheCavityFacesIntoTheShellMesh) {
    struct Case {
        const char* name;
        FaceRange stored;
        std::pair<std::size_t, std::size_t> want;
        const char* warned;  // the stored range as the warning gives it; null: none
    };
    const std::vector<Case> cases = {
        {"inside", {12, 24}, {12, 24}, nullptr},
        {"empty inside", {5, 5}, {5, 5}, nullptr},
        {"end past the faces", {12, 40}, {12, 24}, "12..40"},
        {"both past the faces", {30, 4'000'000'000'000ULL}, {24, 24}, "30..4000000000000"},
        {"start after end", {20, 8}, {8, 8}, "20..8"},
        {"start after end past the faces", {50, 30}, {24, 24}, "50..30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHollowState record = hollow_record();
        record.built->cavity_faces = c.stored;
        ModelHollow live;
        std::vector<std::string> warnings;
        {
            LogCapture capture;
            live = restore::hollow_of(record, with_shell());
            warnings = capture.warnings("core_engine::project::restore");
        }
        ASSERT_TRUE(live.built.has_value());
        EXPECT_EQ(live.built->cavity_faces, c.want);
        EXPECT_EQ(live.built->mesh->triangles.size(), 24U);  // the shell is kept
        if (c.warned == nullptr) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1U);
            EXPECT_NE(warnings[0].find(c.warned), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find(" 24 "), std::string::npos) << warnings[0];
        }
    }
}

TEST(RestoreHollow, RestoringTwiceGivesEqualStates) {
    const ModelMeshes meshes = with_shell();
    ObjectHollowState record = hollow_record();
    record.channels.push_back(channel({{6, 6, 0}}));
    expect_same(restore::hollow_of(record, meshes), restore::hollow_of(record, meshes));
    record.built.reset();
    expect_same(restore::hollow_of(record, meshes), restore::hollow_of(record, meshes));
}

// ---------------------------------------------------------------------------------
// The support table of one object

SupportProfile named(const char* name, float raft_mm) {
    SupportProfile p = SupportProfile::medium();
    p.name = name;
    p.raft.thickness_mm = raft_mm;
    return p;
}

Raft raft(float thickness_mm) { return Raft{.enabled = true, .thickness_mm = thickness_mm, .slope_deg = 45}; }

TEST(ObjectSupportTable, ReplacesOwnGroupsAndGivesEveryProfileOneRaft) {
    const std::vector<SupportProfile> table = {named("A", 0.1F), named("B", 0.2F), named("C", 0.3F)};
    struct Case {
        const char* name;
        std::optional<Raft> own_raft;
        std::optional<Raft> project_raft;
        std::vector<OwnSupportState> own;
        std::vector<std::string> names;
        Raft raft;
    };
    const Raft first_raft = table[0].raft;
    const std::vector<Case> cases = {
        {"the object's own raft", raft(1), raft(2), {}, {"A", "B", "C"}, raft(1)},
        {"the project's raft", std::nullopt, raft(2), {}, {"A", "B", "C"}, raft(2)},
        {"the first profile's raft", std::nullopt, std::nullopt, {}, {"A", "B", "C"}, first_raft},
        {"an own profile for group 5 of 3 is ignored", std::nullopt, raft(2),
         {{.group = 5, .profile = named("X", 5)}}, {"A", "B", "C"}, raft(2)},
        {"of two entries for one group the later wins", raft(1), std::nullopt,
         {{.group = 1, .profile = named("X", 5)}, {.group = 1, .profile = named("Y", 6)}}, {"A", "Y", "C"}, raft(1)},
        {"the first profile is the object's own", std::nullopt, std::nullopt,
         {{.group = 0, .profile = named("X", 5)}}, {"X", "B", "C"}, named("X", 5).raft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectState object;
        object.own_raft = c.own_raft;
        object.own_supports = c.own;
        const std::vector<SupportProfile> got = object.support_table(table, c.project_raft);
        ASSERT_EQ(got.size(), c.names.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].name, c.names[i]);
            EXPECT_EQ(got[i].raft, c.raft);
            // Apart from the raft, each is the table's or the own profile as given.
            SupportProfile want = c.names[i] == std::string("A")   ? table[0]
                                  : c.names[i] == std::string("B") ? table[1]
                                  : c.names[i] == std::string("C") ? table[2]
                                  : c.names[i] == std::string("X") ? named("X", 5)
                                                                   : named("Y", 6);
            want.raft = c.raft;
            EXPECT_EQ(got[i], want);
        }
    }

    // An empty table stays empty, whatever the object holds.
    ObjectState object;
    object.own_raft = raft(1);
    object.own_supports = {{.group = 0, .profile = named("X", 5)}};
    EXPECT_TRUE(object.support_table({}, raft(2)).empty());
}

}  // namespace
