// Editing supports by hand on the stage: grabbing the part under the pointer, taking
// hold of it, carrying it, placing and removing supports, regrowing what was edited,
// and the ghost of the support a click would place. Every scene here is a real model
// with supports grown by the support engine with the medium profile.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/model.hpp"
#include "core_supports/pick.hpp"
#include "core_supports/preview.hpp"
#include "core_supports/tree.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/panels/viewport_panel/picking.hpp"
#include "quorvel_app/panels/viewport_panel/supports.hpp"
#include "quorvel_app/pick.hpp"
#include "quorvel_app/render/vertex.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/supports.hpp"
#include "stage_picks.hpp"

namespace {

using core_geometry::math::length;
using core_geometry::math::transform_point;
using core_geometry::math::Vec3;
using core_geometry::transform::Transform;
using core_supports::pick::Part;
using core_supports::tree::SupportTree;
using quorvel_app::camera::OrbitCamera;
using quorvel_app::pick::Point;
using quorvel_app::pick::Rect;
using quorvel_app::scene::ObjectId;
using quorvel_app::scene::Scene;
using quorvel_app::scene::SceneObject;
using quorvel_app::supports::PickedPart;
using quorvel_app::supports::SupportGroup;
using quorvel_app::supports::SupportTool;
using quorvel_app::testing::add_model;
using quorvel_app::testing::boxes;
using quorvel_app::testing::front_camera;
using quorvel_app::testing::screen_of;
namespace picking = quorvel_app::panels::viewport_panel::picking;
namespace edit = quorvel_app::panels::viewport_panel::supports;
namespace vertex = quorvel_app::render::vertex;

constexpr Rect STAGE{.min = {0.0F, 0.0F}, .max = {800.0F, 500.0F}};
constexpr Point CENTRE{400.0F, 250.0F};
constexpr float NO_WIDTH = 0.0F;

// A table: a post 4 × 4 from the plate to z 12 under a slab 20 × 20 from z 12 to 14,
// so the slab's underside (z 12) overhangs all round the post (x and y 8..12).
core_geometry::mesh::SharedMesh tee() { return boxes({{{8, 8, 0}, {12, 12, 12}}, {{0, 0, 12}, {20, 20, 14}}}); }

// Seen from the front and a little below, so the underside and the supports show.
OrbitCamera from_below() { return front_camera({10, 10, 6}, 80.0F, -0.2F); }

// The profiles the tool builds the model with.
std::vector<printer_profiles::support::SupportProfile> profiles(const SupportTool& tool, const SceneObject& o) {
    return picking::model_profiles(tool, o);
}

// Grows the supports of every model, as the frame loop does.
void grow(Scene& scene, const SupportTool& tool) {
    for (auto& o : scene.objects) {
        core_supports::model::refresh(o.supports, o.mesh, o.bvh, o.transform, profiles(tool, o));
    }
}

// A table placed by `placement`, with contact points at the model-space underside
// points `contacts` (group by position in `groups`, else 0), supports grown.
ObjectId add_tee(Scene& scene, const SupportTool& tool, const std::vector<Vec3>& contacts,
                 const Transform& placement = {}, const std::vector<std::uint16_t>& groups = {}) {
    const ObjectId id = add_model(scene, tee(), placement);
    SceneObject& o = *scene.find(id);
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        const Vec3 world = transform_point(placement.to_matrix(), contacts[i]);
        core_supports::model::add(o.supports, world, placement, i < groups.size() ? groups[i] : 0);
    }
    core_supports::model::refresh(o.supports, o.mesh, o.bvh, o.transform, profiles(tool, o));
    return id;
}

// The node carrying a contact nearest `p`, and its distance.
std::pair<std::uint32_t, float> tip_near(const SupportTree& tree, Vec3 p) {
    std::pair<std::uint32_t, float> best{0, 1e30F};
    for (std::uint32_t i = 0; i < tree.nodes.size(); ++i) {
        if (!tree.nodes[i].point) continue;
        const float d = length(tree.nodes[i].position - p);
        if (d < best.second) best = {i, d};
    }
    return best;
}

// The built tree with a tip at the world point `p`.
std::uint32_t built_tree_at(const SceneObject& o, Vec3 p) {
    const auto& trees = o.supports.built->trees;
    for (std::uint32_t i = 0; i < trees.size(); ++i) {
        if (tip_near(trees[i], p).second < 0.01F) return i;
    }
    ADD_FAILURE() << "no built tree with a tip at " << p.x << " " << p.y << " " << p.z;
    return 0;
}

// The frozen tree with a tip at the model-space point `p`.
std::optional<std::uint32_t> frozen_at(const SceneObject& o, Vec3 p) {
    for (std::uint32_t i = 0; i < o.supports.frozen.size(); ++i) {
        if (tip_near(o.supports.frozen[i], p).second < 0.01F) return i;
    }
    return std::nullopt;
}

// Where the trunk of the tree with a tip at `tip` runs at half its height.
Vec3 trunk_middle(const SceneObject& o, Vec3 tip) {
    const auto& tree = o.supports.built->trees[built_tree_at(o, tip)];
    return (tree.nodes[tree.root].position + tree.landing.base) * 0.5F;
}

Point at(const OrbitCamera& camera, Vec3 p) { return screen_of(camera, STAGE, p); }

// ---- Grabbing ------------------------------------------------------------------

TEST(SupportGrab, PartsUnderThePointerOfTheShownGroups) {
    Scene scene;
    SupportTool tool;
    tool.groups.push_back(SupportGroup{.name = "Second", .profile = tool.profile, .hidden = false});
    const Vec3 a{3, 4, 12};
    const Vec3 b{17, 4, 12};
    const ObjectId id = add_tee(scene, tool, {a, b}, {}, {0, 1});
    const SceneObject& o = *scene.find(id);
    const OrbitCamera camera = from_below();
    const std::uint32_t tree_a = built_tree_at(o, a);
    const std::uint32_t tree_b = built_tree_at(o, b);

    const auto tip = picking::grab_under_cursor(scene, tool, camera, STAGE, at(camera, a));
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->model, id);
    EXPECT_EQ(tip->tree, tree_a);
    EXPECT_EQ(tip->part, Part::node_at(tip_near(o.supports.built->trees[tree_a], a).first));

    const auto trunk = picking::grab_under_cursor(scene, tool, camera, STAGE, at(camera, trunk_middle(o, b)));
    ASSERT_TRUE(trunk);
    EXPECT_EQ(trunk->tree, tree_b);
    EXPECT_EQ(trunk->part, Part::trunk());

    // With the first tree's group hidden, its parts cannot be grabbed, and the other
    // tree keeps its index in the model's full tree list.
    tool.groups[0].hidden = true;
    EXPECT_FALSE(picking::grab_under_cursor(scene, tool, camera, STAGE, at(camera, trunk_middle(o, a))));
    const auto shown = picking::grab_under_cursor(scene, tool, camera, STAGE, at(camera, trunk_middle(o, b)));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->tree, tree_b);
    tool.groups[1].hidden = true;
    EXPECT_FALSE(picking::grab_under_cursor(scene, tool, camera, STAGE, at(camera, trunk_middle(o, b))));

    EXPECT_FALSE(picking::grab_under_cursor(scene, tool, camera, STAGE, at(camera, {40, 10, 5})));
    EXPECT_FALSE(picking::grab_under_cursor(scene, tool, camera, Rect{{0, 0}, {NO_WIDTH, 500}}, CENTRE));
}

// Looking straight along +Y, orthographic, at the height of the trunk's middle.
struct Behind {
    Scene scene;
    SupportTool tool;
    ObjectId id = 0;
    Vec3 middle;
    OrbitCamera camera;
    Point pointer;
    core_geometry::ray::Ray ray;
    float entry = 0.0F;  // where the ray enters the trunk's solid

    Behind() {
        id = add_tee(scene, tool, {{3, 4, 12}});
        middle = trunk_middle(*scene.find(id), {3, 4, 12});
        camera = front_camera({middle.x, 40, middle.z}, 100.0F, 0.0F, true);
        pointer = at(camera, middle);
        ray = *quorvel_app::pick::pick_ray(camera, STAGE, pointer);
        const auto grab =
            core_supports::pick::grab_along(scene.find(id)->supports.built->trees, ray, profiles(tool, *scene.find(id)),
                                            picking::aim_slack_mm(camera, STAGE, pointer));
        entry = grab ? grab->distance : 0.0F;
    }

    // A thin wall across the ray whose front face lies `gap` before the trunk.
    ObjectId wall(float gap) {
        const float y = ray.origin.y + (entry - gap) * ray.direction.y;
        return add_model(scene, boxes({{{middle.x - 5, y, 0}, {middle.x + 5, y + 0.2F, 10}}}));
    }
};

TEST(SupportGrab, NothingMoreThanAMillimetreBehindTheNearestSurface) {
    {
        Behind s;
        ASSERT_GT(s.entry, 0.0F);
        const auto grab = picking::grab_under_cursor(s.scene, s.tool, s.camera, STAGE, s.pointer);
        ASSERT_TRUE(grab) << "nothing in front of it";
        EXPECT_EQ(grab->part, Part::trunk());
    }
    struct Case {
        std::string name;
        float gap;
        bool wall_hidden;
        bool grabbed;
    };
    const std::vector<Case> cases{
        {"0.9 behind a wall", 0.9F, false, true},
        {"1.1 behind a wall", 1.1F, false, false},
        {"1.1 behind a hidden wall", 1.1F, true, false},
        {"0.9 behind a hidden wall", 0.9F, true, true},
    };
    for (const Case& c : cases) {
        Behind s;
        const ObjectId wall = s.wall(c.gap);
        s.scene.find(wall)->visible = !c.wall_hidden;
        // The wall stands in front; the pick sees it only when it is shown.
        const auto surface = quorvel_app::pick::pick_surface(s.scene, s.camera, STAGE, s.pointer);
        EXPECT_EQ(surface.has_value(), !c.wall_hidden) << c.name;
        EXPECT_EQ(picking::grab_under_cursor(s.scene, s.tool, s.camera, STAGE, s.pointer).has_value(), c.grabbed)
            << c.name;
    }
}

TEST(SupportGrab, HiddenModelsSupportsAndTheSlackOffThinParts) {
    Behind s;
    s.scene.find(s.id)->visible = false;
    EXPECT_TRUE(picking::grab_under_cursor(s.scene, s.tool, s.camera, STAGE, s.pointer));

    // Off to the side of the trunk with no model under the pointer: within the slack
    // it is grabbed, beyond it not. The edge is found with no slack.
    const auto& trees = s.scene.find(s.id)->supports.built->trees;
    const auto table = profiles(s.tool, *s.scene.find(s.id));
    const auto hits_with = [&](float x, float slack) {
        const Point p = at(s.camera, {x, s.middle.y, s.middle.z});
        return core_supports::pick::grab_along(trees, *quorvel_app::pick::pick_ray(s.camera, STAGE, p), table, slack)
            .has_value();
    };
    float inside = s.middle.x;
    float outside = s.middle.x + 5.0F;
    for (int i = 0; i < 40; ++i) {
        const float mid = (inside + outside) * 0.5F;
        (hits_with(mid, 0.0F) ? inside : outside) = mid;
    }
    const float slack = picking::aim_slack_mm(s.camera, STAGE, s.pointer);
    ASSERT_GT(slack, 0.05F);
    const auto grab_at = [&](float x) {
        const Point p = at(s.camera, {x, s.middle.y, s.middle.z});
        EXPECT_FALSE(quorvel_app::pick::pick_surface(s.scene, s.camera, STAGE, p));
        return picking::grab_under_cursor(s.scene, s.tool, s.camera, STAGE, p).has_value();
    };
    EXPECT_TRUE(grab_at(outside + slack * 0.5F));
    EXPECT_FALSE(grab_at(outside + slack * 1.5F));
}

// ---- Taking hold ---------------------------------------------------------------

struct Three {
    Scene scene;
    SupportTool tool;
    ObjectId id = 0;
    ObjectId other = 0;
    OrbitCamera camera = from_below();
    Vec3 a{3, 4, 12};
    Vec3 b{17, 4, 12};
    Vec3 c{6, 16, 12};

    Three() {
        other = add_tee(scene, tool, {}, Transform{.translation = {40, 0, 0}});
        id = add_tee(scene, tool, {a, b, c});
        scene.selection = {other, id};
    }
    SceneObject& model() { return *scene.find(id); }
    bool press(Vec3 p, edit::Hold hold = {}) {
        return edit::take_hold(scene, tool, camera, STAGE, at(camera, p), hold);
    }
    Vec3 trunk(Vec3 tip) { return trunk_middle(model(), tip); }
    PickedPart tip_entry(Vec3 tip) {
        const auto frozen = frozen_at(model(), tip);
        EXPECT_TRUE(frozen);
        return PickedPart{.part = Part::node_at(tip_near(model().supports.frozen[frozen.value_or(0)], tip).first),
                          .model = id,
                          .frozen = frozen.value_or(0)};
    }
    PickedPart trunk_entry(Vec3 tip) {
        return PickedPart{.part = Part::trunk(), .model = id, .frozen = frozen_at(model(), tip).value_or(99)};
    }
};

TEST(SupportTakeHold, FreezesTheGrabbedTreeAndAnchorsTheCarry) {
    Three s;
    ASSERT_EQ(s.model().supports.points.size(), 3U);
    ASSERT_TRUE(s.model().supports.frozen.empty());

    EXPECT_TRUE(s.press(s.a));
    const auto& st = s.model().supports;
    ASSERT_EQ(st.frozen.size(), 1U);
    EXPECT_EQ(st.points.size(), 2U) << "the tree's contact left the point list";
    EXPECT_FALSE(st.built) << "the build is dropped";
    EXPECT_EQ(s.scene.selection, std::vector<ObjectId>{s.id});
    EXPECT_EQ(s.scene.anchor, s.id);
    EXPECT_EQ(s.tool.picked, std::vector<PickedPart>{s.tip_entry(s.a)});
    ASSERT_TRUE(s.tool.carry_anchor);
    EXPECT_LT(length(*s.tool.carry_anchor - s.a), 0.02F) << "the anchor is the tip on the camera plane";
    EXPECT_LT(length(*edit::part_position(s.scene, s.tool.picked[0]) - s.a), 1e-4F);

    // A press on a frozen tree keeps its index and freezes nothing more.
    grow(s.scene, s.tool);
    EXPECT_TRUE(s.press(s.trunk(s.a)));
    EXPECT_EQ(s.model().supports.frozen.size(), 1U);
    EXPECT_EQ(s.tool.picked, std::vector<PickedPart>{s.trunk_entry(s.a)});
}

TEST(SupportTakeHold, ShiftTogglesAndAPlainPressOnAPickedPartCarriesThemAll) {
    Three s;
    EXPECT_TRUE(s.press(s.a));
    grow(s.scene, s.tool);
    EXPECT_TRUE(s.press(s.trunk(s.b), {.additive = true}));
    EXPECT_FALSE(s.tool.carry_anchor) << "an additive press starts no carry";
    const std::vector<PickedPart> both{s.tip_entry(s.a), s.trunk_entry(s.b)};
    EXPECT_EQ(s.tool.picked, both);
    grow(s.scene, s.tool);

    // A plain press on a picked part keeps every picked part and anchors the carry.
    EXPECT_TRUE(s.press(s.a));
    EXPECT_EQ(s.tool.picked, both);
    ASSERT_TRUE(s.tool.carry_anchor);
    const auto before = s.model().supports.frozen;
    const auto moved = edit::carry_as_far_as_allowed(s.scene, s.tool, {1, 0, 0});
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, (Vec3{1, 0, 0}));
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NE(s.model().supports.frozen[i], before[i]) << i;

    // Shift on a picked part takes it out, again without a carry.
    grow(s.scene, s.tool);
    EXPECT_TRUE(s.press(s.trunk(s.b), {.additive = true}));
    EXPECT_FALSE(s.tool.carry_anchor);
    EXPECT_EQ(s.tool.picked, std::vector<PickedPart>{both[0]});
}

TEST(SupportTakeHold, APressOnEmptySpace) {
    struct Case {
        std::string name;
        edit::Hold hold;
        bool kept;
    };
    for (const Case& c :
         {Case{"plain", {}, false}, Case{"shift", {.additive = true}, true}, Case{"alt", {.removing = true}, true}}) {
        Three s;
        EXPECT_TRUE(s.press(s.a));
        const auto picked = s.tool.picked;
        EXPECT_FALSE(s.press({40, 10, 5}, c.hold)) << c.name;
        EXPECT_EQ(s.tool.picked, c.kept ? picked : std::vector<PickedPart>{}) << c.name;
        EXPECT_FALSE(s.tool.carry_anchor) << c.name;
        EXPECT_EQ(s.model().supports.frozen.size(), 1U) << c.name;
    }
}

TEST(SupportTakeHold, AltOnlyTakesAPickedPartOut) {
    Three s;
    EXPECT_TRUE(s.press(s.a));
    grow(s.scene, s.tool);
    EXPECT_TRUE(s.press(s.trunk(s.b), {.additive = true}));
    grow(s.scene, s.tool);
    s.scene.selection = {s.other};
    const auto frozen = s.model().supports.frozen;
    const auto points = s.model().supports.points;
    const PickedPart b = s.trunk_entry(s.b);

    // On a picked part: out of the list, nothing frozen, no carry, selection kept.
    EXPECT_FALSE(s.press(s.a, {.removing = true}));
    EXPECT_EQ(s.tool.picked, std::vector<PickedPart>{b});
    // On a part of a frozen tree that is not picked, on a grown tree, or on the part
    // just taken out (Shift held too): nothing changes.
    for (const Vec3 p : {s.trunk(s.a), s.trunk(s.c), s.c, s.a}) {
        EXPECT_FALSE(s.press(p, {.additive = true, .removing = true}));
        EXPECT_EQ(s.tool.picked, std::vector<PickedPart>{b});
    }
    EXPECT_EQ(s.model().supports.frozen, frozen);
    EXPECT_EQ(s.model().supports.points, points);
    EXPECT_TRUE(s.model().supports.built) << "nothing was frozen, the build stays";
    EXPECT_EQ(s.scene.selection, std::vector<ObjectId>{s.other});
    EXPECT_FALSE(s.tool.carry_anchor);
}

// ---- Where parts are -----------------------------------------------------------

TEST(SupportPartPosition, EachPartInTheWorldThroughThePlacement) {
    Scene scene;
    SupportTool tool;
    // Turned a quarter about Z (x → y, y → −x) and moved onto the plate.
    const Transform placement{.translation = {60, 10, 0}, .rotation = {0, 0, 0.70710677F, 0.70710677F}};
    const Vec3 contact{3, 4, 12};
    const ObjectId id = add_tee(scene, tool, {contact}, placement);
    SceneObject& o = *scene.find(id);
    const Vec3 world_contact = transform_point(placement.to_matrix(), contact);
    const std::uint32_t index = built_tree_at(o, world_contact);
    const SupportTree world = o.supports.built->trees[index];
    ASSERT_TRUE(core_supports::model::freeze(o.supports, index, placement));
    const std::uint32_t tip = tip_near(world, world_contact).first;
    ASSERT_TRUE(world.nodes[tip].parent);
    const std::uint32_t neck = *world.nodes[tip].parent;
    const auto mid = [](Vec3 p, Vec3 q) { return (p + q) * 0.5F; };

    struct Case {
        std::string name;
        PickedPart part;
        std::optional<Vec3> want;
    };
    const std::vector<Case> cases{
        {"tip", {Part::node_at(tip), id, 0}, world.nodes[tip].position},
        {"neck", {Part::node_at(neck), id, 0}, world.nodes[neck].position},
        {"strut", {Part::strut_at(tip), id, 0}, mid(world.nodes[tip].position, world.nodes[neck].position)},
        {"trunk", {Part::trunk(), id, 0}, mid(world.nodes[world.root].position, world.landing.base)},
        {"foot", {Part::foot(), id, 0}, world.landing.base},
        {"strut of the root", {Part::strut_at(world.root), id, 0}, std::nullopt},
        {"node past the tree", {Part::node_at(99), id, 0}, std::nullopt},
        {"frozen tree past the list", {Part::foot(), id, 1}, std::nullopt},
        {"missing model", {Part::foot(), id + 7, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = edit::part_position(scene, c.part);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (got) {
            EXPECT_LT(length(*got - *c.want), 1e-4F) << c.name;
        }
    }
}

// ---- Carrying ------------------------------------------------------------------

// Two single supports under the slab, on either side of the post, both frozen, with
// their neck ends (the trees' roots) to be picked.
struct Carry {
    Scene scene;
    SupportTool tool;
    ObjectId id = 0;
    Vec3 left;
    Vec3 right;

    Carry(Vec3 l, Vec3 r) : left(l), right(r) {
        id = add_tee(scene, tool, {left, right});
        for (const Vec3 tip : {left, right}) {
            SceneObject& o = *scene.find(id);
            EXPECT_TRUE(core_supports::model::freeze(o.supports, built_tree_at(o, tip), {}));
            grow(scene, tool);
        }
    }
    SceneObject& model() { return *scene.find(id); }
    PickedPart root_of(Vec3 tip) {
        const auto index = frozen_at(model(), tip).value();
        return PickedPart{.part = Part::node_at(model().supports.frozen[index].root), .model = id, .frozen = index};
    }
    SupportTree tree(Vec3 tip) { return model().supports.frozen[frozen_at(model(), tip).value()]; }
    Vec3 root(Vec3 tip) {
        const SupportTree t = tree(tip);
        return t.nodes[t.root].position;
    }
};

TEST(SupportCarry, TheWholeMoveElseItsHorizontalElseItsVerticalPart) {
    struct Case {
        std::string name;
        Vec3 delta;
        std::optional<Vec3> applied;
    };
    const std::vector<Case> cases{
        {"free: the whole move", {-1, 0, 0.5F}, Vec3{-1, 0, 0.5F}},
        {"into the plate: across only", {1, 0, -20}, Vec3{1, 0, 0}},
        {"each part fits but not both: across first", {1.5F, 0, 1}, Vec3{1.5F, 0, 0}},
        {"the neck leaning too far: up only", {2.5F, 0, 1}, Vec3{0, 0, 1}},
        {"leaning too far and into the plate: nowhere", {2.5F, 0, -20}, std::nullopt},
    };
    for (const Case& c : cases) {
        Carry s({5, 10, 12}, {17, 10, 12});
        s.tool.picked = {s.root_of(s.left)};
        const Vec3 root = s.root(s.left);
        const auto before = s.model().supports.frozen;
        const auto applied = edit::carry_as_far_as_allowed(s.scene, s.tool, c.delta);
        ASSERT_EQ(applied.has_value(), c.applied.has_value()) << c.name;
        if (applied) {
            EXPECT_EQ(*applied, *c.applied) << c.name;
            EXPECT_LT(length(s.root(s.left) - (root + *c.applied)), 1e-4F) << c.name;
            EXPECT_FALSE(s.model().supports.built) << c.name;
        } else {
            EXPECT_EQ(s.model().supports.frozen, before) << c.name;
            EXPECT_TRUE(s.model().supports.built) << c.name;
        }
    }
}

TEST(SupportCarry, TreesThatRefuseStayAndAZeroDragDoesNothing) {
    // The right support, 2 from the post, bends away from it below its neck: its root
    // is a joint 3 to the right, which may go 2 further. The left one's root is the end
    // of its neck, which would then lean too far. An entry of a model that is gone is
    // passed over.
    Carry s({3, 10, 12}, {14, 10, 12});
    s.tool.picked = {PickedPart{.part = Part::foot(), .model = s.id + 9, .frozen = 0}, s.root_of(s.right),
                     s.root_of(s.left)};
    const SupportTree left = s.tree(s.left);
    const Vec3 right_root = s.root(s.right);
    ASSERT_GT(right_root.x, s.right.x + 2.0F);
    const auto applied = edit::carry_as_far_as_allowed(s.scene, s.tool, {2, 0, 0});
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, (Vec3{2, 0, 0}));
    EXPECT_EQ(s.tree(s.left), left);
    EXPECT_LT(length(s.root(s.right) - (right_root + Vec3{2, 0, 0})), 1e-4F);

    grow(s.scene, s.tool);
    const auto frozen = s.model().supports.frozen;
    for (const Vec3 zero : {Vec3{0, 0, 0}, Vec3{-0.0F, 0, -0.0F}}) {
        EXPECT_FALSE(edit::carry_as_far_as_allowed(s.scene, s.tool, zero));
        EXPECT_EQ(s.model().supports.frozen, frozen);
        EXPECT_TRUE(s.model().supports.built);
    }
}

TEST(SupportCarry, RebuildHeldRegrowsThePickedModelsNow) {
    Scene scene;
    SupportTool tool;
    const ObjectId first = add_tee(scene, tool, {{5, 10, 12}});
    const ObjectId second = add_tee(scene, tool, {{5, 10, 12}}, Transform{.translation = {30, 0, 0}});
    const ObjectId third = add_tee(scene, tool, {{5, 10, 12}}, Transform{.translation = {60, 0, 0}});
    for (const ObjectId id : {first, second}) {
        ASSERT_TRUE(core_supports::model::freeze(scene.find(id)->supports, 0, scene.find(id)->transform));
        tool.picked.push_back(PickedPart{.part = Part::foot(), .model = id, .frozen = 0});
    }
    scene.find(third)->supports.built.reset();
    edit::rebuild_held(scene, tool);
    for (const ObjectId id : {first, second}) {
        const auto& st = scene.find(id)->supports;
        ASSERT_TRUE(st.built) << id;
        EXPECT_EQ(st.built->grown_count, 0U) << id;
        ASSERT_EQ(st.built->trees.size(), 1U) << id;
        EXPECT_LT(
            tip_near(st.built->trees[0], transform_point(scene.find(id)->transform.to_matrix(), {5, 10, 12})).second,
            1e-4F)
            << id;
    }
    EXPECT_FALSE(scene.find(third)->supports.built) << "not picked, left to the frame loop";
}

// ---- Dragging a tip ------------------------------------------------------------

struct Tip {
    Scene scene;
    SupportTool tool;
    ObjectId id = 0;
    Vec3 tip{3, 4, 12};
    PickedPart entry;

    Tip() {
        id = add_tee(scene, tool, {tip});
        SceneObject& o = *scene.find(id);
        const std::uint32_t tree = built_tree_at(o, tip);
        const std::uint32_t node = tip_near(o.supports.built->trees[tree], tip).first;
        const auto frozen = core_supports::model::freeze(o.supports, tree, {});
        entry = PickedPart{.part = Part::node_at(node), .model = id, .frozen = static_cast<std::uint32_t>(*frozen)};
        grow(scene, tool);
    }
    Vec3 where() { return *edit::part_position(scene, entry); }
};

TEST(SupportCarryTip, OverTheModelOntoTheSurfaceUnderThePointer) {
    Tip s;
    const OrbitCamera camera = from_below();
    const Vec3 target{6, 5, 12};
    EXPECT_TRUE(edit::carry_tip(s.scene, s.tool, camera, STAGE, s.entry, at(camera, target)));
    EXPECT_LT(length(s.where() - target), 0.01F);
    EXPECT_FALSE(s.scene.find(s.id)->supports.built);

    // Only tips are dragged this way.
    PickedPart trunk = s.entry;
    trunk.part = Part::trunk();
    EXPECT_FALSE(edit::carry_tip(s.scene, s.tool, camera, STAGE, trunk, at(camera, {8, 4, 12})));
}

TEST(SupportCarryTip, OffTheModelAlongTheCameraPlane) {
    Tip s;
    // Level with the underside, just below it: the pointer meets no model, and the
    // tip goes to the surface nearest where it meets the plane through the tip.
    const OrbitCamera level = front_camera({10, 10, 11.5F}, 80.0F);
    const Point pointer = at(level, {5, 4, 11.5F});
    ASSERT_FALSE(quorvel_app::pick::pick_surface(s.scene, level, STAGE, pointer));
    const auto plane = picking::on_camera_plane(level, STAGE, s.tip, pointer);
    ASSERT_TRUE(plane);
    EXPECT_TRUE(edit::carry_tip(s.scene, s.tool, level, STAGE, s.entry, pointer));
    EXPECT_LT(length(s.where() - Vec3{plane->x, plane->y, 12}), 0.01F);

    // Seen edge-on (the eye level with the tip and beside it), the plane gives no
    // point: the tip stays.
    const Vec3 now = s.where();
    const auto frozen = s.scene.find(s.id)->supports.frozen;
    const OrbitCamera beside = front_camera({now.x - 30, now.y + 80, now.z}, 80.0F);
    ASSERT_FALSE(picking::on_camera_plane(beside, STAGE, now, CENTRE));
    EXPECT_FALSE(edit::carry_tip(s.scene, s.tool, beside, STAGE, s.entry, CENTRE));
    EXPECT_EQ(s.scene.find(s.id)->supports.frozen, frozen);
}

// ---- Placing and removing -------------------------------------------------------

TEST(SupportPlace, AContactWhereASupportCanStand) {
    Scene scene;
    SupportTool tool;
    tool.groups.push_back(SupportGroup{.name = "Second", .profile = tool.profile, .hidden = false});
    tool.choose_group(1);
    const Transform placement{.translation = {30, 20, 0}};
    const ObjectId other = add_tee(scene, tool, {});
    const ObjectId id = add_tee(scene, tool, {}, placement);
    scene.selection = {other};
    const OrbitCamera camera = front_camera({40, 30, 6}, 80.0F, -0.2F);
    const Vec3 world{45, 25, 12};
    EXPECT_TRUE(edit::place_support_under_cursor(scene, tool, camera, STAGE, at(camera, world)));
    const auto& points = scene.find(id)->supports.points;
    ASSERT_EQ(points.size(), 1U);
    EXPECT_LT(length(points[0].contact - Vec3{15, 5, 12}), 0.01F) << "kept in model space";
    EXPECT_EQ(points[0].group, 1);
    EXPECT_EQ(scene.selection, std::vector<ObjectId>{id});
    EXPECT_FALSE(scene.find(id)->supports.built);

    // Over nothing: nothing happens.
    EXPECT_FALSE(edit::place_support_under_cursor(scene, tool, camera, STAGE, at(camera, {45, 25, 40})));
    EXPECT_EQ(scene.find(id)->supports.points.size(), 1U);
}

TEST(SupportRemove, AFrozenTreeAndThePickedEntriesFromItOn) {
    Three s;
    // Take hold of all three trees, then of the other model's only tree.
    EXPECT_TRUE(s.press(s.a));
    grow(s.scene, s.tool);
    EXPECT_TRUE(s.press(s.trunk(s.b), {.additive = true}));
    grow(s.scene, s.tool);
    EXPECT_TRUE(s.press(s.c, {.additive = true}));
    grow(s.scene, s.tool);
    ASSERT_EQ(s.model().supports.frozen.size(), 3U);
    const PickedPart a = s.tip_entry(s.a);
    const std::vector<PickedPart> others{{Part::foot(), s.other, 1}, {Part::foot(), s.other, 2}};
    for (const auto& e : others) s.tool.picked.push_back(e);
    const std::uint32_t b_index = s.trunk_entry(s.b).frozen;
    ASSERT_EQ(b_index, 1U);

    EXPECT_TRUE(edit::remove_support_under_cursor(s.scene, s.tool, s.camera, STAGE, at(s.camera, s.trunk(s.b))));
    EXPECT_EQ(s.model().supports.frozen.size(), 2U);
    EXPECT_FALSE(frozen_at(s.model(), s.b));
    EXPECT_TRUE(frozen_at(s.model(), s.a));
    EXPECT_TRUE(frozen_at(s.model(), s.c));
    EXPECT_FALSE(s.model().supports.built);
    EXPECT_EQ(s.tool.picked, (std::vector<PickedPart>{a, others[0], others[1]}));
}

TEST(SupportRemove, TheContactAGrownSupportGrowsFrom) {
    Three s;
    EXPECT_TRUE(edit::remove_support_under_cursor(s.scene, s.tool, s.camera, STAGE, at(s.camera, s.trunk(s.c))));
    const auto& points = s.model().supports.points;
    ASSERT_EQ(points.size(), 2U);
    EXPECT_EQ(points[0].contact, s.a);
    EXPECT_EQ(points[1].contact, s.b);
    EXPECT_FALSE(s.model().supports.built);
    EXPECT_TRUE(s.model().supports.frozen.empty());

    // Nothing under the pointer: nothing happens.
    grow(s.scene, s.tool);
    EXPECT_FALSE(edit::remove_support_under_cursor(s.scene, s.tool, s.camera, STAGE, at(s.camera, {40, 10, 5})));
    EXPECT_EQ(s.model().supports.points.size(), 2U);
    EXPECT_TRUE(s.model().supports.built);
}

TEST(SupportPlace, WhereNoSupportCanStandOnlyTheSelectionChanges) {
    // On the slab's top right over the post, a support finds nowhere to stand.
    Scene scene;
    SupportTool tool;
    const ObjectId other = add_tee(scene, tool, {}, Transform{.translation = {40, 0, 0}});
    const ObjectId id = add_tee(scene, tool, {});
    scene.selection = {other};
    const OrbitCamera above = front_camera({10, 10, 14}, 80.0F, 0.6F);
    const Point pointer = at(above, {10, 10, 14});
    EXPECT_FALSE(edit::place_support_under_cursor(scene, tool, above, STAGE, pointer));
    EXPECT_TRUE(scene.find(id)->supports.points.empty());
    EXPECT_EQ(scene.selection, std::vector<ObjectId>{id});

    const auto hit = quorvel_app::pick::pick_surface(scene, above, STAGE, pointer);
    ASSERT_TRUE(hit);
    const auto ghost = edit::support_ghost(scene, tool, id, hit->hit);
    ASSERT_TRUE(ghost);
    EXPECT_EQ(std::get<quorvel_app::render::callback::MeshGhost>(*ghost).colour, vertex::pack(239, 91, 75, 255));
}

// ---- The ghost -------------------------------------------------------------------

TEST(SupportGhost, TheSupportAClickWouldPlaceInItsGroupColour) {
    const std::vector<vertex::Packed> colours{vertex::pack(201, 194, 182, 255), vertex::pack(63, 158, 140, 255),
                                              vertex::pack(140, 108, 196, 255), vertex::pack(111, 154, 69, 255),
                                              vertex::pack(184, 98, 154, 255),  vertex::pack(63, 134, 196, 255)};
    for (std::uint16_t g = 0; g < 14; ++g) EXPECT_EQ(edit::group_colour(g), colours[g % 6]) << g;

    Scene scene;
    SupportTool tool;
    for (int i = 0; i < 7; ++i) tool.groups.push_back(SupportGroup{.name = "g", .profile = tool.profile});
    tool.choose_group(7);
    const ObjectId id = add_tee(scene, tool, {});
    const OrbitCamera camera = from_below();
    const auto hit = quorvel_app::pick::pick_surface(scene, camera, STAGE, at(camera, {4, 5, 12}));
    ASSERT_TRUE(hit);
    const auto ghost = edit::support_ghost(scene, tool, id, hit->hit);
    ASSERT_TRUE(ghost);
    const auto* mesh = std::get_if<quorvel_app::render::callback::MeshGhost>(&*ghost);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->colour, colours[1]);
    EXPECT_EQ(mesh->placement, Transform{});
    ASSERT_TRUE(mesh->mesh);
    // In world space, from the contact down to the plate.
    float low = 1e9F;
    float high = -1e9F;
    for (const Vec3 p : mesh->mesh->positions) {
        low = std::min(low, p.z);
        high = std::max(high, p.z);
    }
    EXPECT_NEAR(low, 0.0F, 1e-3F);
    EXPECT_NEAR(high, 12.0F, 0.3F);

    EXPECT_FALSE(edit::support_ghost(scene, tool, id + 5, hit->hit));
}

}  // namespace
