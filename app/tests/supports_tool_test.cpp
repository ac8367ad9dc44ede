// The support tool: groups and the live profile, own profiles per model, rafts,
// supports under islands and filling painted faces.

#include "quorvel_app/supports.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"
#include "core_supports/column.hpp"
#include "core_supports/model.hpp"
#include "core_supports/tree.hpp"
#include "quorvel_app/scene.hpp"

namespace {

using core_geometry::math::Vec3;
using core_supports::column::SupportPoint;
using printer_profiles::support::Raft;
using printer_profiles::support::SupportProfile;
using quorvel_app::scene::ObjectId;
using quorvel_app::scene::Scene;
using quorvel_app::scene::SceneObject;
using quorvel_app::supports::SupportGroup;
using quorvel_app::supports::SupportTool;

// The medium profile under another name, told apart further by its contact spacing.
SupportProfile named(const std::string& name, float spacing = 4.0F) {
    SupportProfile p = SupportProfile::medium();
    p.name = name;
    // Profiles compare by value, so two of the same name with different spacings are unequal. Many
    // tests rely on this to tell an edited, picked or saved copy from the stored one.
    p.contact_spacing_mm = spacing;
    return p;
}

SupportGroup group(const std::string& name, const SupportProfile& profile) {
    return SupportGroup{.name = name, .profile = profile, .hidden = false};
}

Raft raft_of(float thickness) {
    // The thickness marks which raft won when several could apply; the fields not named here keep
    // their defaults.
    return Raft{.enabled = true, .thickness_mm = thickness};
}

// An axis-aligned box with outward faces; faces 10 and 11 are its top.
core_geometry::mesh::SharedMesh box(Vec3 lo, Vec3 hi) {
    core_geometry::mesh::Mesh m;
    for (int i = 0; i < 8; ++i) {
        // The bits of the corner number pick low or high per axis: bit 0 for x, bit 1 for y, bit 2
        // for z. Corner 5 is binary 101, so it is (hi.x, lo.y, hi.z).
        m.positions.push_back(Vec3{(i & 1) != 0 ? hi.x : lo.x, (i & 2) != 0 ? hi.y : lo.y, (i & 4) != 0 ? hi.z : lo.z});
    }
    // Corners run counter-clockwise seen from outside. For {0, 2, 1} the edges go along +y and
    // then +x, whose cross product points to -z, out of the bottom. Reordering the rows would
    // break the tests that paint faces 10 and 11.
    m.triangles = {{0, 2, 1}, {1, 2, 3},   // bottom (-z)
                   {0, 1, 5}, {0, 5, 4},   // -y
                   {2, 6, 7}, {2, 7, 3},   // +y
                   {0, 4, 6}, {0, 6, 2},   // -x
                   {1, 3, 7}, {1, 7, 5},   // +x
                   {4, 5, 7}, {4, 7, 6}};  // top (+z)
    return std::make_shared<const core_geometry::mesh::Mesh>(std::move(m));
}

SceneObject model(ObjectId id, core_geometry::mesh::SharedMesh mesh = box({0, 0, 0}, {10, 10, 10})) {
    SceneObject o;
    o.id = id;
    o.name = "model " + std::to_string(id);
    // The tree is built before the next line moves the mesh pointer away; the other way round,
    // this would dereference an empty pointer.
    o.bvh = std::make_shared<const core_geometry::bvh::Bvh>(core_geometry::bvh::Bvh::build(*mesh));
    o.mesh = std::move(mesh);
    return o;
}

std::vector<std::uint16_t> point_groups(const SceneObject& o) {
    // Groups come out in the order of the points, so a comparison also shows that the surviving
    // points kept their order.
    std::vector<std::uint16_t> out;
    for (const auto& p : o.supports.points) out.push_back(p.group);
    return out;
}

std::vector<std::uint16_t> own_groups(const SceneObject& o) {
    std::vector<std::uint16_t> out;
    // The key is the group number an own profile belongs to, so these keys have to be renumbered
    // along with the points when a group goes.
    for (const auto& [g, _] : o.own.supports) out.push_back(g);
    return out;
}

// A tool with groups A, B, C (spacings 1, 2, 3), `active` chosen and its profile
// edited (spacing 9) so that the live profile differs from the stored one.
SupportTool three_groups(std::uint16_t active) {
    SupportTool tool;
    tool.groups = {group("A", named("Pa", 1.0F)), group("B", named("Pb", 2.0F)), group("C", named("Pc", 3.0F))};
    tool.active = active;
    // The live profile is a copy, so the edit on the next line leaves the stored one alone. With
    // group 1 active, the stored spacing is 2 and the live one 9. The active number must be below
    // 3, as it indexes the groups unchecked.
    tool.profile = tool.groups[active].profile;
    tool.profile.contact_spacing_mm = 9.0F;
    return tool;
}

// ---- Defaults, table and choosing groups.

TEST(SupportToolGroups, StartsWithOneDefaultGroupOfTheMediumProfile) {
    const SupportTool tool;
    const auto medium = SupportProfile::medium();
    ASSERT_EQ(tool.groups.size(), 1U);
    EXPECT_EQ(tool.groups[0], (SupportGroup{.name = "Default", .profile = medium, .hidden = false}));
    EXPECT_EQ(tool.profile, medium);
    EXPECT_EQ(tool.active, 0);
    // The plate's raft is set from the start. An empty one would instead let the first group's
    // raft decide, as the raft tests below show.
    EXPECT_EQ(tool.raft, std::optional<Raft>(medium.raft));
    EXPECT_EQ(tool.fill.infill_spacing_mm, std::optional<float>(3.0F));
    EXPECT_EQ(tool.fill.border_spacing_mm, std::optional<float>(2.0F));
    EXPECT_EQ(tool.brush_radius_mm, 2.0F);
    EXPECT_EQ(tool.flood_angle_deg, 30.0F);
    EXPECT_FALSE(tool.saved);
    EXPECT_FALSE(tool.chosen);
    EXPECT_EQ(tool.table(), std::vector<SupportProfile>{medium});
}

TEST(SupportToolGroups, TableTakesTheLiveProfileForTheActiveGroup) {
    const auto tool = three_groups(1);
    const auto table = tool.table();
    ASSERT_EQ(table.size(), 3U);
    EXPECT_EQ(table[0], tool.groups[0].profile);
    // The stored profile of group 1 still has spacing 2; the 9 shows that the table reads the live
    // copy for the active group. The other two entries come from storage.
    EXPECT_EQ(table[1], tool.profile);
    EXPECT_EQ(table[1].contact_spacing_mm, 9.0F);
    EXPECT_EQ(table[2], tool.groups[2].profile);
}

TEST(SupportToolGroups, ChoosingTheActiveOrAMissingGroupChangesNothing) {
    // 1 is the active group, 3 the first number past the table and 65535 the largest the type
    // holds. Loading the active group again would throw away the edit and bring the spacing back
    // from 9 to 2.
    for (const std::uint16_t number : {std::uint16_t{1}, std::uint16_t{3}, std::uint16_t{65535}}) {
        auto tool = three_groups(1);
        const auto before = tool.groups;
        tool.choose_group(number);
        EXPECT_EQ(tool.active, 1) << number;
        EXPECT_EQ(tool.profile.contact_spacing_mm, 9.0F) << number;
        EXPECT_EQ(tool.groups, before) << number;
    }
}

TEST(SupportToolGroups, ChoosingAnotherGroupStoresTheEditedProfileFirst) {
    auto tool = three_groups(1);
    const auto edited = tool.profile;
    // The live profile has to go into slot 1 before slot 2 is loaded over it, or the edit would be
    // lost. Choosing group 1 again must give the edit back.
    tool.choose_group(2);
    EXPECT_EQ(tool.active, 2);
    EXPECT_EQ(tool.groups[1].profile, edited);
    EXPECT_EQ(tool.profile, named("Pc", 3.0F));
    tool.choose_group(1);
    EXPECT_EQ(tool.profile, edited);
}

// ---- Removing groups.

TEST(SupportToolGroups, RemovingAGroupRenumbersPointsAndOwnProfilesInEveryModel) {
    auto tool = three_groups(2);
    const auto edited = tool.profile;
    std::vector<SceneObject> models{model(1), model(2)};
    // Model 1 has two points in the group to be removed and model 2 has one, which makes the 3
    // returned below. Points of group 2 must move down to 1, and so must the own profiles under
    // key 2.
    models[0].supports.points = {SupportPoint{{1, 1, 1}, 0}, SupportPoint{{2, 2, 2}, 1}, SupportPoint{{3, 3, 3}, 2},
                                 SupportPoint{{4, 4, 4}, 1}};
    models[1].supports.points = {SupportPoint{{5, 5, 5}, 2}, SupportPoint{{6, 6, 6}, 1}};
    models[0].own.supports = {{0, named("own0")}, {1, named("own1")}, {2, named("own2")}};
    models[1].own.supports = {{2, named("own2b")}};

    EXPECT_EQ(tool.remove_group(1, models), 3U);

    ASSERT_EQ(tool.groups.size(), 2U);
    EXPECT_EQ(tool.groups[0].name, "A");
    EXPECT_EQ(tool.groups[1].name, "C");
    // The active group (C) was edited; its stored copy took the edit before moving.
    EXPECT_EQ(tool.groups[1].profile, edited);
    // The active group C survives in slot 1, yet the tool goes back to group 0. The edit to C
    // therefore has to be stored before the live profile is replaced.
    EXPECT_EQ(tool.active, 0);
    EXPECT_EQ(tool.profile, named("Pa", 1.0F));

    EXPECT_EQ(point_groups(models[0]), (std::vector<std::uint16_t>{0, 1}));
    // Group 1 now means the former group 2. The position proves that this point was kept and
    // renumbered, and is not one of the removed group's.
    EXPECT_EQ(models[0].supports.points[1].contact, (Vec3{3, 3, 3}));
    EXPECT_EQ(point_groups(models[1]), (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(own_groups(models[0]), (std::vector<std::uint16_t>{0, 1}));
    EXPECT_EQ(models[0].own.supports.at(0).name, "own0");
    EXPECT_EQ(models[0].own.supports.at(1).name, "own2");
    EXPECT_EQ(models[1].own.supports.at(1).name, "own2b");
}

TEST(SupportToolGroups, RemovingTheActiveGroupDropsItsEdits) {
    auto tool = three_groups(1);
    std::vector<SceneObject> models;
    // With no models there are no points to count, so the result is 0 even though the group goes.
    // Success therefore shows in the number of groups, not in the return value.
    EXPECT_EQ(tool.remove_group(1, models), 0U);
    ASSERT_EQ(tool.groups.size(), 2U);
    // The edited spacing of 9 must not land in a neighbour's slot when the active group
    // disappears.
    EXPECT_EQ(tool.groups[0].profile, named("Pa", 1.0F));
    EXPECT_EQ(tool.groups[1].profile, named("Pc", 3.0F));
    EXPECT_EQ(tool.active, 0);
    EXPECT_EQ(tool.profile, named("Pa", 1.0F));
}

TEST(SupportToolGroups, TheLastGroupAndMissingGroupsAreNeverRemoved) {
    struct Case {
        std::size_t groups;
        std::uint16_t removed;
    };
    // The cases are the sole group, the first number past three groups, and the largest number. In
    // the first, the model has a point and an own profile in that very group, so a removal that
    // cleaned the models before refusing would show.
    for (const auto& c : {Case{1, 0}, Case{3, 3}, Case{3, 65535}}) {
        auto tool = c.groups == 1 ? SupportTool{} : three_groups(1);
        // The live spacing of 7 differs from every stored one. Since the groups must stay equal to
        // their earlier copy, a refused removal may not even store the live profile.
        tool.profile.contact_spacing_mm = 7.0F;
        const auto before = tool.groups;
        const auto active = tool.active;
        std::vector<SceneObject> models{model(1)};
        models[0].supports.points = {SupportPoint{{1, 1, 1}, 0}};
        models[0].own.supports = {{0, named("own0")}};
        const auto models_before = models[0].supports;
        const auto own_before = models[0].own;

        EXPECT_EQ(tool.remove_group(c.removed, models), 0U) << c.groups << " " << c.removed;
        EXPECT_EQ(tool.groups, before);
        EXPECT_EQ(tool.active, active);
        EXPECT_EQ(tool.profile.contact_spacing_mm, 7.0F);
        EXPECT_EQ(models[0].supports, models_before);
        EXPECT_EQ(models[0].own, own_before);
    }
}

// ---- Own profiles of picked models.

TEST(SupportToolOwn, KeepingAProfileOnPickedModelsStoresItOnlyWhereItDiffers) {
    auto tool = three_groups(1);
    Scene scene;
    scene.objects = {model(1), model(2), model(3)};
    scene.objects[0].own.supports = {{1, named("old")}};
    scene.objects[2].own.supports = {{1, named("untouched")}};
    // Model 3 is left out to show that unpicked models keep theirs, and 99 matches no object and
    // must simply be passed over.
    scene.selection = {2, 1, 99};

    const auto other = named("Other", 5.0F);
    // The group meant is the active one, number 1. This profile differs from the live one, so both
    // picked models get a copy, and model 1's older entry is overwritten.
    tool.keep_on_picked(other, scene);
    EXPECT_EQ(scene.objects[0].own.supports.at(1), other);
    EXPECT_EQ(scene.objects[1].own.supports.at(1), other);
    EXPECT_EQ(scene.objects[2].own.supports.at(1).name, "untouched");

    // The group's own (live) profile: the models lose their copies instead.
    tool.keep_on_picked(tool.profile, scene);
    EXPECT_TRUE(scene.objects[0].own.supports.empty());
    EXPECT_TRUE(scene.objects[1].own.supports.empty());
    EXPECT_EQ(own_groups(scene.objects[2]), std::vector<std::uint16_t>{1});
}

// ---- Taking up a picked profile.

TEST(SupportToolPick, NothingPickedChangesNothing) {
    auto tool = three_groups(1);
    const auto before = tool.groups;
    Scene scene;
    // An empty choice must return before anything else happens; storing the live spacing of 9 in
    // group 1 would already change the groups.
    tool.take_up_chosen(scene);
    EXPECT_EQ(tool.groups, before);
    EXPECT_EQ(tool.active, 1);
}

TEST(SupportToolPick, TheSameNameReplacesTheLiveProfileAndClearsSelectedOwnProfiles) {
    auto tool = three_groups(1);
    Scene scene;
    scene.objects = {model(1), model(2)};
    scene.objects[0].own.supports = {{0, named("x")}, {1, named("y")}};
    scene.objects[1].own.supports = {{1, named("z")}};
    scene.selection = {1};
    // The match is on the profile's name, "Pb", and not on the group's, which is "B".
    const auto picked = named("Pb", 6.0F);
    tool.chosen = picked;

    tool.take_up_chosen(scene);
    EXPECT_FALSE(tool.chosen);
    EXPECT_EQ(tool.profile, picked);
    EXPECT_EQ(tool.active, 1);
    EXPECT_EQ(tool.groups.size(), 3U);
    // Just the active group's entry goes, and just on the selected model: model 1 keeps its entry
    // for group 0, and model 2 keeps its entry for group 1.
    EXPECT_EQ(own_groups(scene.objects[0]), std::vector<std::uint16_t>{0});
    EXPECT_EQ(own_groups(scene.objects[1]), std::vector<std::uint16_t>{1});
}

TEST(SupportToolPick, ANameOfAnotherGroupChoosesThatGroup) {
    auto tool = three_groups(0);
    const auto edited = tool.profile;
    Scene scene;
    // The name belongs to the profile of group 2 while group 0 is active, so this works as a
    // switch of groups. Spacing 8 differs from the stored 3 to show which copy wins.
    tool.chosen = named("Pc", 8.0F);
    tool.take_up_chosen(scene);
    EXPECT_EQ(tool.active, 2);
    // The picked copy itself is dropped: the group keeps its stored profile.
    EXPECT_EQ(tool.profile, named("Pc", 3.0F));
    // Switching this way stores the edited live profile first, just as choosing the group directly
    // does.
    EXPECT_EQ(tool.groups[0].profile, edited);
    EXPECT_EQ(tool.groups.size(), 3U);
}

TEST(SupportToolPick, AGroupWithoutSupportsIsRetargeted) {
    struct Case {
        const char* what;
        std::string group_name;
        bool with_models;
        std::string expected_name;
    };
    // A group called "Default", or named after its old profile, takes the new profile's name. A
    // name the user gave stays, and only the profile under it changes.
    const Case cases[] = {
        {"Default, no models", "Default", false, "Fine"},
        {"Default, models without supports in it", "Default", true, "Fine"},
        {"named after the profile", "Medium", true, "Fine"},
        {"a name of the user's", "Big parts", true, "Big parts"},
    };
    for (const auto& c : cases) {
        SupportTool tool;
        // The tool starts with group 0 active and the medium profile live, which matches this
        // first group, so there are no edits pending.
        tool.groups = {group(c.group_name, SupportProfile::medium()), group("Other", named("Po"))};
        Scene scene;
        if (c.with_models) {
            scene.objects = {model(1), model(2)};
            // Supports of another group do not count.
            scene.objects[0].supports.points = {SupportPoint{{1, 1, 1}, 1}};
            scene.objects[0].own.supports = {{0, named("x")}, {1, named("y")}};
            scene.objects[1].own.supports = {{0, named("z")}};
        }
        const auto picked = named("Fine", 2.5F);
        tool.chosen = picked;
        tool.take_up_chosen(scene);

        ASSERT_EQ(tool.groups.size(), 2U) << c.what;
        EXPECT_EQ(tool.groups[0].name, c.expected_name) << c.what;
        EXPECT_EQ(tool.groups[0].profile, picked) << c.what;
        EXPECT_EQ(tool.profile, picked) << c.what;
        EXPECT_EQ(tool.active, 0) << c.what;
        // Nothing is selected, yet each model loses its entry for group 0. This differs from a
        // pick of the same name, which clears the selected models alone.
        for (const auto& o : scene.objects) EXPECT_FALSE(o.own.supports.contains(0)) << c.what;
        if (c.with_models) {
            EXPECT_EQ(own_groups(scene.objects[0]), std::vector<std::uint16_t>{1}) << c.what;
        }
    }
}

TEST(SupportToolPick, AGroupInUseOrTheIslandsGroupGetsANewGroup) {
    struct Case {
        const char* what;
        std::string group_name;
        bool point;
        bool frozen_tip;
    };
    // In the first two cases supports already depend on the group, so retargeting it would change
    // them. The third has none: the name "Islands" alone keeps a group from being taken over.
    const Case cases[] = {
        {"Default with a contact point", "Default", true, false},
        {"Default with a frozen tree's tip", "Default", false, true},
        {"Islands without supports", "Islands", false, false},
    };
    for (const auto& c : cases) {
        SupportTool tool;
        tool.groups = {group("Other", named("Po")), group(c.group_name, SupportProfile::medium())};
        tool.active = 1;
        // This edit has to survive: the new group becomes active, so the live profile must go back
        // into slot 1 first.
        tool.profile.contact_spacing_mm = 9.0F;
        const auto edited = tool.profile;
        Scene scene;
        scene.objects = {model(1)};
        if (c.point) scene.objects[0].supports.points = {SupportPoint{{1, 1, 1}, 1}};
        if (c.frozen_tip) {
            core_supports::tree::SupportTree tree;
            tree.group = 1;
            // A root on the plate and one tip above it, with the list of contact points left
            // empty. The group is in use through the frozen tree alone, so looking at the points
            // is not enough.
            tree.nodes = {core_supports::tree::TreeNode{
                              .position = {1, 1, 0}, .radius_mm = 0.5F, .parent = std::nullopt, .point = std::nullopt},
                          core_supports::tree::TreeNode{
                              .position = {1, 1, 1}, .radius_mm = 0.2F, .parent = 0U, .point = 0U}};
            scene.objects[0].supports.frozen = {tree};
        }
        scene.objects[0].own.supports = {{1, named("mine")}};
        const auto supports_before = scene.objects[0].supports;
        const auto picked = named("Fine", 2.5F);
        tool.chosen = picked;
        tool.take_up_chosen(scene);

        ASSERT_EQ(tool.groups.size(), 3U) << c.what;
        EXPECT_EQ(tool.groups[1].name, c.group_name) << c.what;
        EXPECT_EQ(tool.groups[1].profile, edited) << c.what;
        // The new group goes at the end and takes the profile's name. Appending leaves the
        // existing numbers valid, so no point or own profile needs renumbering.
        EXPECT_EQ(tool.groups[2], group("Fine", picked)) << c.what;
        EXPECT_EQ(tool.active, 2) << c.what;
        EXPECT_EQ(tool.profile, picked) << c.what;
        EXPECT_EQ(scene.objects[0].supports, supports_before) << c.what;
        EXPECT_EQ(scene.objects[0].own.supports.at(1).name, "mine") << c.what;
    }
}

// ---- Adopting a saved profile.

TEST(SupportToolSaved, ASavedProfileReplacesItsNamesakesAndPrunesOwnProfiles) {
    SupportTool tool;
    // Two groups share the name and neither is active, so every namesake must be updated, not the
    // first match or the live profile alone.
    tool.groups = {group("A", named("Fine", 1.0F)), group("B", named("Coarse", 2.0F)),
                   group("C", named("Fine", 1.0F))};
    tool.active = 1;
    tool.profile = named("Coarse", 2.5F);
    const auto saved = named("Fine", 1.5F);
    tool.saved = saved;

    std::vector<SceneObject> models{model(1), model(2)};
    // Entry 0 equals the saved profile and entry 2 the one it replaces. Pruning before the
    // replacement would get both wrong: 0 would stay, as 1.5 differs from 1.0, and 2 would go.
    models[0].own.supports = {{0, saved}, {1, named("Coarse", 2.5F)}, {2, named("Fine", 1.0F)}, {3, named("x")}};
    // Spacing 2.0 equals what group 1 has stored but not its live 2.5, so this entry is a real
    // difference and stays. Key 7 lies past the three groups.
    models[1].own.supports = {{1, named("Coarse", 2.0F)}, {7, saved}};

    tool.adopt_saved(models);
    EXPECT_FALSE(tool.saved);
    EXPECT_EQ(tool.groups[0].profile, saved);
    EXPECT_EQ(tool.groups[1].profile, named("Coarse", 2.0F));
    EXPECT_EQ(tool.groups[2].profile, saved);
    EXPECT_EQ(tool.profile, named("Coarse", 2.5F));
    // Equal to the table's entry (the live profile for the active group), or past
    // the table: gone. Different from the entry: kept.
    EXPECT_EQ(own_groups(models[0]), std::vector<std::uint16_t>{2});
    EXPECT_EQ(own_groups(models[1]), std::vector<std::uint16_t>{1});
}

TEST(SupportToolSaved, TheLiveProfileTakesASavedProfileOfItsName) {
    auto tool = three_groups(1);
    const auto saved = named("Pb", 4.5F);
    tool.saved = saved;
    std::vector<SceneObject> models{model(1)};
    models[0].own.supports = {{1, saved}};
    tool.adopt_saved(models);
    // The unsaved edit of spacing 9 gives way to the saved profile, in the live copy and in the
    // stored one alike.
    EXPECT_EQ(tool.profile, saved);
    EXPECT_EQ(tool.groups[1].profile, saved);
    EXPECT_TRUE(models[0].own.supports.empty());

    // Nothing saved: nothing changes.
    models[0].own.supports = {{1, named("Pb", 4.0F)}, {5, named("gone")}};
    // The first call used up the saved profile, so this one must not prune either: key 5 stays
    // although the table has just three groups.
    tool.adopt_saved(models);
    EXPECT_EQ(own_groups(models[0]), (std::vector<std::uint16_t>{1, 5}));
}

// ---- Profiles of one model and rafts.

TEST(SupportToolResolve, WithOwnReplacesExistingGroupsOnly) {
    const std::vector<SupportProfile> table{named("A", 1.0F), named("B", 2.0F)};
    auto m = model(1);
    // Key 1 replaces an entry; key 2 is one past the table and must be ignored, not appended or
    // written out of range.
    m.own.supports = {{1, named("mine", 5.0F)}, {2, named("gone")}};
    const auto out = quorvel_app::supports::with_own(table, m, std::nullopt);
    ASSERT_EQ(out.size(), 2U);
    EXPECT_EQ(out[0].name, "A");
    EXPECT_EQ(out[1].name, "mine");
    EXPECT_EQ(out[1].contact_spacing_mm, 5.0F);

    // An empty table has no first group to take a raft from and no entry to put one in, so it must
    // come back empty even with own profiles and a plate raft given.
    EXPECT_TRUE(quorvel_app::supports::with_own({}, m, raft_of(1.0F)).empty());
}

TEST(SupportToolResolve, RaftsResolveOwnThenPlateThenFirstGroup) {
    struct Case {
        const char* what;
        std::optional<Raft> own;
        std::optional<Raft> plate;
        float expected_thickness;
    };
    // Each raft has its own thickness, from 1 to 5, so the result names its source. The 4 of the
    // second group and the 5 of the own profile must not come out in any case.
    const Case cases[] = {
        {"own over plate", raft_of(1.0F), raft_of(2.0F), 1.0F},
        {"plate", std::nullopt, raft_of(2.0F), 2.0F},
        {"first group", std::nullopt, std::nullopt, 3.0F},
    };
    for (const auto& c : cases) {
        auto first = named("A");
        first.raft = raft_of(3.0F);
        auto second = named("B");
        second.raft = raft_of(4.0F);
        auto m = model(1);
        m.own.raft = c.own;
        auto own_profile = named("mine");
        own_profile.raft = raft_of(5.0F);
        m.own.supports = {{1, own_profile}};

        const auto table = quorvel_app::supports::with_own({first, second}, m, c.plate);
        ASSERT_EQ(table.size(), 2U);
        // One model stands on one raft, so each entry of its table carries the same one, whichever
        // group the entry belongs to.
        for (const auto& entry : table) EXPECT_EQ(entry.raft.thickness_mm, c.expected_thickness) << c.what;

        // The one profile of the active group resolves the same way.
        SupportTool tool;
        tool.groups = {group("A", first), group("B", second)};
        tool.active = 1;
        tool.profile = second;
        tool.raft = c.plate;
        const auto built = tool.built_for(m);
        // The name comes from the own profile while the raft does not: the two are resolved
        // separately.
        EXPECT_EQ(built.name, "mine") << c.what;
        EXPECT_EQ(built.raft.thickness_mm, c.expected_thickness) << c.what;
    }
}

TEST(SupportToolResolve, BuiltForTakesTheLiveProfileWithoutAnOwnOne) {
    auto tool = three_groups(2);
    tool.raft = std::nullopt;
    tool.profile.raft = raft_of(6.0F);
    tool.groups[0].profile.raft = raft_of(3.0F);
    auto m = model(1);
    // This entry is for group 0 while group 2 is active, so it must not be picked up at first.
    // After the switch to group 0 below, the same entry applies.
    m.own.supports = {{0, named("mine")}};
    const auto built = tool.built_for(m);
    EXPECT_EQ(built.name, "Pc");
    EXPECT_EQ(built.contact_spacing_mm, 9.0F);
    // The live raft of 6 belongs to group 2 and does not count; without an own or a plate raft,
    // the first group's 3 does.
    EXPECT_EQ(built.raft.thickness_mm, 3.0F);

    // The first group active: its live raft is the first group's.
    tool.choose_group(0);
    // Group 0 still has 3 stored. Now that it is active, the live 7 has to win, so the fallback
    // must read the table with the live profile in it and not the stored groups.
    tool.profile.raft = raft_of(7.0F);
    const auto first = tool.built_for(model(2));
    EXPECT_EQ(first.raft.thickness_mm, 7.0F);
    EXPECT_EQ(tool.built_for(m).name, "mine");
}

// ---- Supports under islands.

TEST(SupportToolIslands, AnIslandYieldsTheNearestSurfaceWithinTwoSteps) {
    Scene scene;
    // Bottoms at z = 1.5 (model 1), 1.25 (model 2, later but nearer), 1.25 (model 3,
    // a tie lost to model 2), 1.0 (model 4, hidden) and 1.0 (model 5, another plate).
    scene.objects = {model(1, box({0, 0, 1.5F}, {10, 10, 3})), model(2, box({0, 0, 1.25F}, {4, 4, 3})),
                     model(3, box({0, 0, 1.25F}, {4, 4, 3})), model(4, box({0, 0, 1.0F}, {10, 10, 3})),
                     model(5, box({0, 0, 1.0F}, {10, 10, 3}))};
    // Unless skipped, the hidden model and the one on the other plate would win the first island:
    // their bottoms at 1.0 are 0.25 from the start, nearer than model 2's 0.5.
    scene.objects[3].visible = false;
    scene.objects[4].plate = 1;
    scene.plates = {"Plate 1", "Plate 2"};

    const std::vector<Vec3> islands{
        {2, 2, 1.0F},    // start 0.75: model 2 at 0.5 = 2 x 0.25
        {6, 6, 1.0F},    // start 0.75: model 1 at 0.75 > 0.5, skipped
        {6, 6, 1.25F},   // start 1.0: model 1 at 0.5
        {20, 20, 1.0F},  // nothing above
    };
    const SupportTool tool;
    const auto out = tool.support_islands(islands, 0.25F, scene);
    using quorvel_app::supports::IslandSupport;
    // Results follow the order of the islands, and islands that reach nothing leave no entry.
    // Models 2 and 3 end at 4 in x and y, so the islands at (6, 6) can meet just model 1 among the
    // shown ones. The limit is inclusive; steps of 0.25 are exact in binary, so 0.5 compares
    // cleanly.
    EXPECT_EQ(out, (std::vector<IslandSupport>{{.id = 2, .point = {2, 2, 1.25F}}, {.id = 1, .point = {6, 6, 1.5F}}}));

    // With a thinner step the same islands reach nothing.
    EXPECT_TRUE(tool.support_islands(islands, 0.2F, scene).empty());
}

TEST(SupportToolIslands, TheRayStartsOneStepBelowTheIsland) {
    Scene scene;
    // The surface lies 0.25 below the island: the ray from 0.5 below still meets it.
    scene.objects = {model(7, box({0, 0, 2.0F}, {10, 10, 3}))};
    // The box now covers x from 10 to 20. The island at x = 5 would meet the mesh in its own
    // coordinates but has nothing above it in the world, so a missing transform would show.
    scene.objects[0].transform.translation = Vec3{10, 0, 0};
    const SupportTool tool;
    const std::vector<Vec3> islands{{15, 5, 2.25F}, {5, 5, 2.25F}};
    // The ray starts at 2.25 - 0.5 = 1.75 and meets the underside at 2.0, well within its reach of
    // 1.0. Starting at the island itself, it would begin inside the box, already past that face.
    const auto out = tool.support_islands(islands, 0.5F, scene);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].id, 7U);
    EXPECT_EQ(out[0].point, (Vec3{15, 5, 2.0F}));
}

// ---- Filling painted faces.

TEST(SupportToolFill, TasksOnlyForPaintedVisibleTargetsOnTheShownPlate) {
    Scene scene;
    scene.plates = {"Plate 1", "Plate 2"};
    for (ObjectId id = 1; id <= 6; ++id) scene.objects.push_back(model(id));
    for (auto& o : scene.objects) o.supports.painted.set(10, true);
    scene.objects[1].supports.painted.clear();           // 2: nothing painted
    scene.objects[2].visible = false;                    // 3: hidden
    scene.objects[3].plate = 1;                          // 4: another plate
    scene.objects[4].supports.painted.clear();           // 5: a bit past its faces only
    // The box has faces 0 to 11, so bit 12 is set but names no face. Asking whether any bit is set
    // would wrongly give this model a task.
    scene.objects[4].supports.painted.set(12, true);
    const SupportTool tool;

    // The list is made afresh on each call, so changing the selection between calls is enough.
    auto ids = [&] {
        std::vector<ObjectId> out;
        for (const auto& t : quorvel_app::supports::fill(tool, scene)) out.push_back(t.id);
        return out;
    };
    // With nothing selected, every model is a candidate and just the other conditions filter them.
    EXPECT_EQ(ids(), (std::vector<ObjectId>{1, 6}));
    scene.selection = {6, 2, 3, 4, 5};
    EXPECT_EQ(ids(), std::vector<ObjectId>{6});
    // A selection with nothing to fill must give no tasks; it must not fall back to all models, or
    // model 1 would be filled unasked.
    scene.selection = {2};
    EXPECT_TRUE(ids().empty());
}

TEST(SupportToolFill, ATaskFillsThePaintedTopInWorldSpaceAroundExistingPoints) {
    Scene scene;
    scene.objects = {model(3)};
    // This refers into the scene's vector, so no object may be added while it is in use. Edits
    // through it are what the later fills see.
    auto& m = scene.objects[0];
    // The painted top now spans x from 20 to 30 and y from 30 to 40, away from the mesh's own 0 to
    // 10, so points left in model space fail the bounds below.
    m.transform.translation = Vec3{20, 30, 0};
    m.supports.painted.set(10, true);
    m.supports.painted.set(11, true);

    SupportTool tool;
    tool.active = 0;
    tool.profile.max_overhang_deg = 50.0F;
    tool.fill = {.infill_spacing_mm = 2.5F, .border_spacing_mm = 5.0F};

    auto tasks = quorvel_app::supports::fill(tool, scene);
    ASSERT_EQ(tasks.size(), 1U);
    // The task carries the spacings and the overhang limit it was made with, so later changes to
    // the tool call for a new list.
    EXPECT_EQ(tasks[0].spacings, tool.fill);
    EXPECT_EQ(tasks[0].max_overhang_deg, 50.0F);
    const auto first = tasks[0].run();
    EXPECT_EQ(first.id, 3U);
    // 16 grid points (2.5 mm over 10 mm) and 8 on the rim (40 mm at 5 mm).
    EXPECT_EQ(first.points.size(), 24U);
    for (const auto& p : first.points) {
        EXPECT_GE(p.x, 20.0F);
        EXPECT_LE(p.x, 30.0F);
        EXPECT_GE(p.y, 30.0F);
        EXPECT_LE(p.y, 40.0F);
        EXPECT_NEAR(p.z, 10.0F, 1e-4F);
    }

    // The points found, added to the model in its own group, are existing points in
    // world space the next time: the fill then finds nothing new.
    for (const auto& p : first.points) core_supports::model::add(m.supports, p, m.transform, 0);
    tasks = quorvel_app::supports::fill(tool, scene);
    ASSERT_EQ(tasks.size(), 1U);
    // All 24 must come back as existing points. Compared in model space they would lie 20 and 30
    // mm away from the new candidates, and the second run would add them again.
    EXPECT_EQ(tasks[0].existing.size(), 24U);
    EXPECT_TRUE(tasks[0].run().points.empty());

    // An own profile of the active group sets the overhang limit; blocked faces get
    // nothing.
    auto own = named("mine");
    own.max_overhang_deg = 33.0F;
    m.own.supports = {{0, own}};
    core_supports::model::clear(m.supports);
    m.supports.blocked.set(10, true);
    m.supports.blocked.set(11, true);
    tasks = quorvel_app::supports::fill(tool, scene);
    ASSERT_EQ(tasks.size(), 1U);
    // The own profile's 33 takes precedence over the live profile's 50.
    EXPECT_EQ(tasks[0].max_overhang_deg, 33.0F);
    // Blocking shows in the result of the run, not in the list of tasks: the faces are still
    // painted, so a task is made, but it yields no points.
    EXPECT_TRUE(tasks[0].run().points.empty());
}

}  // namespace
