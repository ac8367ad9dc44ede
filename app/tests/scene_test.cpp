// The scene: plates, ids, selection, placement edits and the cached world bounds,
// on hand-built boxes whose bounds and centres are known exactly.

#include "quorvel_app/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model_files.hpp"
#include "quorvel_app/identity.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_geometry::transform::Transform;
using quorvel_app::scene::Bounds;
using quorvel_app::scene::Imported;
using quorvel_app::scene::ImportSummary;
using quorvel_app::scene::ObjectId;
using quorvel_app::scene::Scene;
using quorvel_app::scene::SceneObject;
using quorvel_app::scene::Shaped;

// A closed, outward-facing box of 12 triangles spanning `size` from the origin.
Mesh box_mesh(Vec3 size) { return quorvel_app::testing::box_mesh({0, 0, 0}, size); }

// Each call builds a fresh mesh object, so two boxes of equal size still differ by pointer; tests
// that compare `mesh` check sharing, not equal contents.
SharedMesh box(Vec3 size) { return std::make_shared<const Mesh>(box_mesh(size)); }

// Rotation and scale stay at their defaults, so a box placed this way has world bounds equal to
// its own bounds shifted by `translation`.
Transform at(Vec3 translation) {
    Transform t;
    t.translation = translation;
    return t;
}

// Goes through `Scene::insert`, so the new model gets the next id and becomes the selection, while
// the anchor is left alone. Tests that need another selection must set it after adding.
ObjectId add(Scene& scene, Vec3 size, Vec3 translation, std::string name = "box") {
    return scene.insert(Imported::make(std::move(name), box(size), at(translation), {}));
}

// A scene with the given plate names and one 2 mm cube per entry of `plates_of`,
// standing on that plate.
Scene with_models(std::vector<std::string> plates, const std::vector<std::uint32_t>& plates_of) {
    Scene scene;
    scene.plates = std::move(plates);
    for (const auto plate : plates_of) {
        // Models are added in the order of `plates_of`, so in the fresh scene each id equals its
        // position in that list: {0, 1, 0} gives ids 0, 1 and 2. The tests rely on this when they
        // write ids as literals.
        const ObjectId id = add(scene, {2, 2, 2}, {0, 0, 0});
        scene.find(id)->plate = plate;
    }
    // Every insert selects its model, so without this the scene would start with the last cube
    // selected. No anchor is set either.
    scene.selection.clear();
    return scene;
}

// Keeps list order, so comparing the result checks the order of the models as well as which ones
// are left.
std::vector<ObjectId> ids_of(const Scene& scene) {
    std::vector<ObjectId> ids;
    for (const auto& o : scene.objects) ids.push_back(o.id);
    return ids;
}

// Entry i belongs to the same model as entry i of `ids_of`, so the two results can be read side by
// side.
std::vector<std::uint32_t> plates_of(const Scene& scene) {
    std::vector<std::uint32_t> plates;
    for (const auto& o : scene.objects) plates.push_back(o.plate);
    return plates;
}

// For results that pass through a rotation or a normalisation, where rounding may show. Tests
// without a turn compare exactly instead.
void expect_near(Vec3 got, Vec3 want, float tolerance = 1e-5F) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// ---- Plates ----

TEST(ScenePlates, NewPlatesTakeTheSmallestFreeNumber) {
    struct Case {
        std::vector<std::string> plates;
        std::string made;
    };
    // In the second case a name taken from the plate count would be "Plate 3", which is in use;
    // the first gap is 2. In the third, "Mine" holds no number, so 1 is free.
    const std::vector<Case> cases{
        {{"Plate 1"}, "Plate 2"},
        {{"Plate 1", "Plate 3"}, "Plate 2"},
        {{"Plate 2", "Mine"}, "Plate 1"},
    };
    for (const auto& c : cases) {
        Scene scene;
        scene.plates = c.plates;
        const ObjectId id = add(scene, {1, 1, 1}, {});
        // Inserting leaves the model selected but sets no anchor, so the anchor is set by hand.
        // The empty selection checked below is therefore the work of `add_plate`.
        scene.anchor = id;
        const auto index = scene.add_plate();
        EXPECT_EQ(index, c.plates.size());
        EXPECT_EQ(scene.plates.back(), c.made);
        EXPECT_EQ(scene.current, index);
        EXPECT_TRUE(scene.selection.empty());
        EXPECT_EQ(scene.anchor, id) << "the anchor stays";
    }
}

TEST(ScenePlates, CopiesAreNamedAfterTheSourceAndCarryCopiesOfItsModels) {
    Scene scene = with_models({"Plate 1", "Plate 2"}, {0, 1, 0});
    scene.selection = {1};

    // The result is the index of the new plate, which goes to the end: 2 after two plates, then 3.
    // The second copy gets a trailing 2 because "Plate 1 copy" is already taken.
    EXPECT_EQ(scene.duplicate_plate(0), 2U);
    EXPECT_EQ(scene.duplicate_plate(0), 3U);
    EXPECT_EQ(scene.plates, (std::vector<std::string>{"Plate 1", "Plate 2", "Plate 1 copy", "Plate 1 copy 2"}));
    EXPECT_EQ(scene.current, 3U);
    EXPECT_TRUE(scene.selection.empty());
    // The models of plate 0 (ids 0 and 2) copied in list order, each with a new id.
    EXPECT_EQ(ids_of(scene), (std::vector<ObjectId>{0, 1, 2, 3, 4, 5, 6}));
    // Ids 3 and 4 are the first copies, on plate 2; ids 5 and 6 are the second, on plate 3. The
    // sources keep their plates, and id 1 on plate 1 is not copied.
    EXPECT_EQ(plates_of(scene), (std::vector<std::uint32_t>{0, 1, 0, 2, 2, 3, 3}));
    EXPECT_EQ(scene.next_id, 7U);
    // Index 4 equals the plate count and so is the first one out of range; nothing is added.
    EXPECT_EQ(scene.duplicate_plate(4), std::nullopt);
    EXPECT_EQ(scene.plates.size(), 4U);
}

TEST(ScenePlates, RemovingAPlateClampsTheShownIndex) {
    // Plate 0 of four while plate 1 is shown: the index stays 1, now naming the
    // former plate 2, and the later plates' models move down by one.
    Scene scene = with_models({"Plate 1", "Plate 2", "Plate 3", "Plate 4"}, {0, 1, 2, 3, 0});
    scene.current = 1;
    // Model 4 stands on the plate about to go and must leave the selection; model 1 stands on a
    // later plate and must stay selected.
    scene.selection = {4, 1};
    scene.anchor = 0;
    scene.remove_plate(0);
    EXPECT_EQ(scene.plates, (std::vector<std::string>{"Plate 2", "Plate 3", "Plate 4"}));
    EXPECT_EQ(scene.current, 1U);
    EXPECT_EQ(ids_of(scene), (std::vector<ObjectId>{1, 2, 3}));
    EXPECT_EQ(plates_of(scene), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(scene.selection, (std::vector<ObjectId>{1}));
    EXPECT_EQ(scene.anchor, 0U) << "the anchor stays even when its model went";

    // The shown last plate: the new last plate is shown.
    Scene last = with_models({"Plate 1", "Plate 2", "Plate 3"}, {2});
    // Index 2 no longer exists once the plate is gone, so `current` has to drop to 1 to keep
    // naming a plate.
    last.current = 2;
    last.remove_plate(2);
    EXPECT_EQ(last.current, 1U);
    EXPECT_TRUE(last.objects.empty());

    // Refused: the only plate, or an index past the end.
    Scene one = with_models({"Plate 1"}, {0});
    one.remove_plate(0);
    EXPECT_EQ(one.plates.size(), 1U);
    EXPECT_EQ(one.objects.size(), 1U);
    Scene two = with_models({"Plate 1", "Plate 2"}, {0, 1});
    two.remove_plate(2);
    EXPECT_EQ(two.plates.size(), 2U);
    EXPECT_EQ(two.objects.size(), 2U);
}

TEST(ScenePlates, ShowingAPlateKeepsOnlyItsSelectedModels) {
    Scene scene = with_models({"Plate 1", "Plate 2"}, {1, 0, 1});
    // The order 2, 1, 0 is deliberately not list order: dropping model 1, which is on plate 0,
    // must leave {2, 0} and not a sorted {0, 2}.
    scene.selection = {2, 1, 0};
    scene.show_plate(1);
    EXPECT_EQ(scene.current, 1U);
    EXPECT_EQ(scene.selection, (std::vector<ObjectId>{2, 0}));
    // An index past the end is ignored, so `current` keeps naming a real plate.
    scene.show_plate(5);
    EXPECT_EQ(scene.current, 1U);
}

// ---- Ids and selection ----

TEST(SceneSelection, InsertAndDuplicateMakeTheNewModelTheOnlySelection) {
    Scene scene;
    // No model has id 9, so an insert that touched the anchor in any way would show up below.
    scene.anchor = 9;
    const ObjectId a = add(scene, {2, 2, 2}, {5, 6, 0});
    const ObjectId b = add(scene, {2, 2, 2}, {0, 0, 0});
    EXPECT_EQ(a, 0U);
    EXPECT_EQ(b, 1U);
    EXPECT_EQ(scene.selection, (std::vector<ObjectId>{b}));
    EXPECT_EQ(scene.anchor, 9U);

    // The second argument is an offset added to the source's translation: (5, 6, 0) + (10, 0, 1) =
    // (15, 6, 1). The assertion stops the test here if no copy was made, before `find(2)` is
    // dereferenced.
    const auto copy = scene.duplicate(a, {10, 0, 1});
    ASSERT_EQ(copy, 2U);
    EXPECT_EQ(scene.selection, (std::vector<ObjectId>{2}));
    EXPECT_EQ(scene.find(2)->transform.translation, (Vec3{15, 6, 1}));
    EXPECT_EQ(scene.find(2)->mesh, scene.find(a)->mesh) << "the mesh is shared, not copied";
    EXPECT_EQ(scene.duplicate(77, {}), std::nullopt);
    EXPECT_EQ(scene.objects.size(), 3U);
}

TEST(SceneSelection, SpanRunsOverTheShownPlateFromTheAnchor) {
    // Ids 0, 1, 2 and 4 on plate 0, id 3 on plate 1.
    Scene scene = with_models({"Plate 1", "Plate 2"}, {0, 0, 0, 1, 0});
    // `select_many` also sets the anchor, to the first id it accepts, and the spans below start
    // from there.
    scene.select_many({1});
    ASSERT_EQ(scene.anchor, 1U);
    // Model 3 lies between the two ends in the list but stands on plate 1, so the span skips it
    // and gives 1, 2, 4.
    scene.select_span_to(4);
    EXPECT_EQ(scene.selection, (std::vector<ObjectId>{1, 2, 4}));
    // A span to an earlier model still comes out in list order, {0, 1}, and the anchor stays at 1,
    // so repeated spans pivot on the same model.
    scene.select_span_to(0);
    EXPECT_EQ(scene.selection, (std::vector<ObjectId>{0, 1}));
    EXPECT_EQ(scene.anchor, 1U);

    // The clicked model on another plate than the anchor: it alone, and it anchors.
    scene.select_span_to(3);
    EXPECT_EQ(scene.selection, (std::vector<ObjectId>{3}));
    EXPECT_EQ(scene.anchor, 3U);
    // The anchor on another plate than the clicked model.
    scene.select_span_to(2);
    EXPECT_EQ(scene.selection, (std::vector<ObjectId>{2}));
    EXPECT_EQ(scene.anchor, 2U);

    // A vanished anchor.
    scene.remove(2);
    // `remove` leaves the anchor naming a model that is gone, so a span must look the anchor up
    // before using it. The next span finds nothing, selects its target alone and anchors there.
    EXPECT_EQ(scene.anchor, 2U);
    scene.select_span_to(4);
    EXPECT_EQ(scene.selection, (std::vector<ObjectId>{4}));
    EXPECT_EQ(scene.anchor, 4U);

    // No anchor and an id that names nothing.
    scene.anchor.reset();
    scene.select_span_to(42);
    EXPECT_TRUE(scene.selection.empty());
    EXPECT_EQ(scene.anchor, std::nullopt);
}

TEST(SceneSelection, SelectManyAndSelectHere) {
    Scene scene = with_models({"Plate 1", "Plate 2"}, {0, 1, 0});
    // Id 17 names no model and the second 2 is a repeat, so both are dropped; the rest keep the
    // order given, and the first of them, 2, becomes the anchor.
    scene.select_many({2, 17, 1, 2});
    EXPECT_EQ(scene.selection, (std::vector<ObjectId>{2, 1}));
    EXPECT_EQ(scene.anchor, 2U);
    // When no id survives, both the selection and the anchor are emptied; the old anchor 2 is not
    // kept.
    scene.select_many({17, 18});
    EXPECT_TRUE(scene.selection.empty());
    EXPECT_EQ(scene.anchor, std::nullopt);

    scene.find(2)->visible = false;
    EXPECT_TRUE(scene.select_here());
    EXPECT_EQ(scene.selection, (std::vector<ObjectId>{0, 2})) << "hidden models too";
    EXPECT_EQ(scene.anchor, 0U);
    // Model 1 is the sole model on plate 1. With it gone there is nothing to select, so
    // `select_here` returns false and clears the anchor it set a moment ago.
    scene.current = 1;
    scene.remove(1);
    EXPECT_FALSE(scene.select_here());
    EXPECT_EQ(scene.anchor, std::nullopt);
}

TEST(SceneSelection, RemovingTheSelectionCountsItsIds) {
    Scene scene = with_models({"Plate 1"}, {0, 0, 0});
    scene.selection = {2, 0};
    // Model 1 is not selected and survives, yet the anchor is cleared: `remove_selected` resets
    // it, unlike `remove`, which leaves it alone.
    scene.anchor = 1;
    EXPECT_EQ(scene.remove_selected(), 2U);
    EXPECT_EQ(ids_of(scene), (std::vector<ObjectId>{1}));
    EXPECT_EQ(scene.anchor, std::nullopt);
    // The first call emptied the selection, so a second one removes nothing and returns 0.
    EXPECT_EQ(scene.remove_selected(), 0U);
    EXPECT_EQ(scene.objects.size(), 1U);
}

TEST(SceneSelection, ScopeCountsVisibleTargetsOnTheShownPlate) {
    struct Case {
        std::vector<std::uint32_t> plates;
        std::vector<bool> visible;
        std::vector<ObjectId> selection;
        std::string words;
    };
    // An empty selection means the visible models of the shown plate; otherwise only selected
    // models that are visible and on that plate count. A selected hidden model gives "the 0
    // selected models" and does not fall back to the whole plate. In the last row model 1 is on
    // plate 1, which leaves one.
    const std::vector<Case> cases{
        {{}, {}, {}, "all 0 models on the plate"},
        {{0}, {true}, {}, "the one model on the plate"},
        {{0, 0}, {true, true}, {}, "all 2 models on the plate"},
        {{0, 0, 1}, {true, false, true}, {}, "the one model on the plate"},
        {{0}, {false}, {0}, "the 0 selected models"},
        {{0, 0}, {true, true}, {1}, "the selected model"},
        {{0, 0, 0}, {true, true, true}, {0, 2}, "the 2 selected models"},
        {{0, 1}, {true, true}, {0, 1}, "the selected model"},
    };
    for (const auto& c : cases) {
        Scene scene = with_models({"Plate 1", "Plate 2"}, c.plates);
        // Positions and ids agree here, so entry i of `visible` describes model i, the same number
        // `selection` uses.
        for (std::size_t i = 0; i < c.visible.size(); ++i) scene.objects[i].visible = c.visible[i];
        scene.selection = c.selection;
        EXPECT_EQ(scene.scope(), c.words);
    }
}

TEST(SceneSelection, ReplacingTheSceneKeepsTheLargerCounter) {
    Scene live;
    add(live, {1, 1, 1}, {});
    const Scene before = live;  // an undo step taken with the counter at 1
    add(live, {1, 1, 1}, {});
    add(live, {1, 1, 1}, {});
    live.replace_with(before);
    EXPECT_EQ(live.objects.size(), 1U);
    // Three inserts brought the counter to 3 while the stored scene holds 1; the larger value
    // wins.
    EXPECT_EQ(live.next_id, 3U);
    EXPECT_EQ(add(live, {1, 1, 1}, {}), 3U) << "the removed models' ids are not handed out again";

    Scene later;
    // The other direction: the incoming counter, 10, is larger than the live one and is taken
    // over.
    later.next_id = 10;
    live.replace_with(later);
    EXPECT_EQ(live.next_id, 10U);
    EXPECT_TRUE(live.objects.empty());
}

// ---- Placement edits ----

TEST(SceneEdit, ArrayLaysCopiesRowByRowAndFitsTheBlock) {
    Scene scene;
    const ObjectId source = add(scene, {10, 10, 4}, {130, 70, 0});
    // Steps of 12 mm; the block of 34 x 22 mm is pulled back to end at 150 x 80.
    const auto made = scene.array(source, 3, 2, 2.0F, 150.0F, 80.0F);
    ASSERT_EQ(made, (std::vector<ObjectId>{1, 2, 3, 4, 5}));
    // The block is 3 x 10 + 2 x 2 = 34 wide and 2 x 10 + 2 = 22 deep. From (130, 70) it would end
    // at 164 x 92, so it starts at 150 - 34 = 116 and 80 - 22 = 58.
    EXPECT_EQ(scene.find(source)->transform.translation, (Vec3{116, 58, 0}));
    // The source fills the first cell, so the copies begin at column 1 of row 0; the columns run
    // faster than the rows.
    const std::vector<Vec3> want{{128, 58, 0}, {140, 58, 0}, {116, 70, 0}, {128, 70, 0}, {140, 70, 0}};
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(scene.find(made[i])->transform.translation, want[i]) << i;
    }
    EXPECT_EQ(scene.selection, (std::vector<ObjectId>{5}));
}

TEST(SceneEdit, ArrayOfOneMovesTheSourceOnly) {
    Scene scene;
    const ObjectId source = add(scene, {10, 10, 4}, {145, 0, 0});
    scene.selection = {};
    EXPECT_TRUE(scene.array(source, 1, 1, 2.0F, 150.0F, 80.0F).empty());
    EXPECT_EQ(scene.objects.size(), 1U);
    // One cell is 10 wide and would reach 155 from 145, so the source moves to 140 although no
    // copy is made.
    EXPECT_EQ(scene.find(source)->transform.translation, (Vec3{140, 0, 0}));
    // Zero columns and rows count as one.
    EXPECT_TRUE(scene.array(source, 0, 0, 2.0F, 150.0F, 80.0F).empty());
    EXPECT_EQ(scene.objects.size(), 1U);
    // A block wider than the plate starts at 0.
    EXPECT_EQ(scene.array(source, 20, 1, 2.0F, 150.0F, 80.0F).size(), 19U);
    // The row is 20 x 10 + 19 x 2 = 238 mm long, more than 150. Pulling it back from the far edge
    // would give -88, so the start is held at 0.
    EXPECT_EQ(scene.find(source)->transform.translation, (Vec3{0, 0, 0}));
}

TEST(SceneEdit, ArrayRefusesGridsOverTheLimit) {
    // The cases lie just over the limit along each axis, then use factors whose product does not
    // fit in 32 bits. A refusal must come before the source moves or an id is used up.
    struct Case {
        std::uint32_t columns;
        std::uint32_t rows;
    };
    // 65536 x 65536 wraps to 0 in 32 bits.
    for (const auto c : {Case{10'001, 1}, Case{1, 10'001}, Case{65'536, 65'536}, Case{4'294'967'295U, 2}}) {
        Scene scene;
        const ObjectId source = add(scene, {1, 1, 1}, {140, 70, 0});
        EXPECT_TRUE(scene.array(source, c.columns, c.rows, 1.0F, 150.0F, 80.0F).empty());
        EXPECT_EQ(scene.objects.size(), 1U);
        EXPECT_EQ(scene.find(source)->transform.translation, (Vec3{140, 70, 0})) << "nothing moves";
        EXPECT_EQ(scene.next_id, 1U);
    }
    Scene scene;
    const ObjectId source = add(scene, {1, 1, 1}, {0, 0, 0});
    // Exactly 10,000 cells are still accepted. The source takes one of them, which leaves 9,999
    // copies.
    EXPECT_EQ(scene.array(source, 100, 100, 1.0F, 150.0F, 80.0F).size(), 9'999U);
    // `next_id` is the id the next insert would get, so no model has it yet.
    EXPECT_TRUE(scene.array(scene.next_id, 2, 2, 1.0F, 150.0F, 80.0F).empty()) << "no such model";
}

TEST(SceneEdit, MirrorKeepsTheBoundsCentre) {
    Scene scene;
    const ObjectId id = add(scene, {10, 4, 2}, {20, 30, 0});
    // The mirrors pile up on the same model, each from the state the last one left, and the bounds
    // must match exactly after every one.
    for (const int axis : {0, 1, 2}) {
        const auto before = scene.find(id)->world_bounds();
        ASSERT_TRUE(scene.mirror(id, axis));
        EXPECT_EQ(scene.find(id)->world_bounds(), before) << axis;
    }
    const auto& t = scene.find(id)->transform;
    EXPECT_EQ(t.scale, (Vec3{-1, -1, -1}));
    // Negating the x scale maps 0..10 to -10..0, so the translation must grow by 10, from 20 to
    // 30, to keep 20..30. In the same way y goes from 30 to 34 and z from 0 to 2.
    EXPECT_EQ(t.translation, (Vec3{30, 34, 2}));
    EXPECT_FALSE(scene.mirror(id, 3));
    EXPECT_FALSE(scene.mirror(id, -1));
    EXPECT_FALSE(scene.mirror(99, 0));
    // A mesh without vertices has no bounds and so no centre to mirror about; the call is refused
    // and the scale stays as it was.
    const ObjectId empty = scene.insert(Imported::make("none", std::make_shared<const Mesh>(), {}, {}));
    EXPECT_FALSE(scene.mirror(empty, 0));
    EXPECT_EQ(scene.find(empty)->transform.scale, (Vec3{1, 1, 1}));
}

TEST(SceneEdit, LayingTheBottomDownOnlyLowersTheModel) {
    Scene scene;
    const ObjectId id = add(scene, {2, 2, 2}, {10, 10, 5});
    SceneObject& o = *scene.find(id);
    // A nonzero lift is set first so that the zero below shows that `lay_face_down` resets it.
    // Otherwise the lowered model would keep a lift from its old pose.
    o.set_raft_lift_mm(3.0F);
    ASSERT_TRUE(o.lay_face_down({0, 0, -1}));
    EXPECT_EQ(o.transform.translation, (Vec3{10, 10, 0}));
    EXPECT_EQ(o.transform.rotation, (core_geometry::math::Quat{0, 0, 0, 1}));
    EXPECT_EQ(o.raft_lift_mm(), 0.0F);
    EXPECT_EQ(o.supports.raft_lift_mm, 0.0F) << "one raft lift, kept in the support state";
}

TEST(SceneEdit, LayingTheTopDownTurnsAboutTheCentreOfMass) {
    Scene scene;
    const ObjectId id = add(scene, {2, 2, 2}, {10, 10, 5});
    SceneObject& o = *scene.find(id);
    // The normal has length 3: callers need not normalise it first.
    ASSERT_TRUE(o.lay_face_down({0, 0, 3}));
    // The centre (11, 11, 6) stays in X and Y, and the box lands on the plate.
    const auto bounds = o.world_bounds();
    ASSERT_TRUE(bounds);
    expect_near(bounds->min, {10, 10, 0});
    expect_near(bounds->max, {12, 12, 2});
    const auto top = o.world_normal({0, 0, 1});
    ASSERT_TRUE(top);
    expect_near(*top, {0, 0, -1});
}

TEST(SceneEdit, LayingASideDownPointsItsNormalDown) {
    Scene scene;
    // The unequal sides make the turn visible: with +x pointing down, the 4 mm length must stand
    // upright.
    const ObjectId id = add(scene, {4, 2, 2}, {10, 10, 0});
    SceneObject& o = *scene.find(id);
    ASSERT_TRUE(o.lay_face_down({1, 0, 0}));
    const auto side = o.world_normal({1, 0, 0});
    ASSERT_TRUE(side);
    expect_near(*side, {0, 0, -1});
    const auto bounds = o.world_bounds();
    ASSERT_TRUE(bounds);
    EXPECT_NEAR(bounds->min.z, 0.0F, 1e-5F);
    EXPECT_NEAR(bounds->max.z, 4.0F, 1e-5F);
    // The centre of mass (12, 11, 1) keeps X and Y.
    expect_near((bounds->min + bounds->max) * 0.5F, {12, 11, 2});
}

TEST(SceneEdit, LayingFaceDownSnapsNearlyVerticalNormals) {
    // Within 1 - 2^-22 of straight down no turn at all; of straight up a half turn
    // (w exactly 0); just outside either, the shortest turn.
    struct Case {
        Vec3 normal;
        bool turns;
        bool half;
    };
    // The tilt alone decides. For x = 0.0005 the normalised z is about 1 - 1.25e-7, inside the
    // limit of 2^-22, about 2.4e-7; for x = 0.001 it is about 1 - 5e-7, outside it.
    const std::vector<Case> cases{
        {{0.0005F, 0, -1}, false, false},
        {{0.001F, 0, -1}, true, false},
        {{0.0005F, 0, 1}, true, true},
        {{0.001F, 0, 1}, true, false},
    };
    for (const auto& c : cases) {
        Scene scene;
        SceneObject& o = *scene.find(add(scene, {2, 2, 2}, {10, 10, 0}));
        ASSERT_TRUE(o.lay_face_down(c.normal));
        const auto q = o.transform.rotation;
        EXPECT_EQ(q != (core_geometry::math::Quat{0, 0, 0, 1}), c.turns) << c.normal.x << " " << c.normal.z;
        if (c.turns) {
            EXPECT_EQ(q.w == 0.0F, c.half) << c.normal.x << " " << c.normal.z;
        }
    }
}

TEST(SceneEdit, LayingFaceDownRefusesNormalsThatCannotBeNormalised) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Zero length, a NaN part and an infinite part each leave no usable unit vector.
    for (const Vec3 n : {Vec3{0, 0, 0}, Vec3{nan, 0, -1}, Vec3{0, inf, 0}}) {
        Scene scene;
        const ObjectId id = add(scene, {2, 2, 2}, {10, 10, 5});
        SceneObject& o = *scene.find(id);
        EXPECT_FALSE(o.lay_face_down(n));
        // The model starts 5 mm up, so an unchanged transform also shows that a refused call does
        // not lower it.
        EXPECT_EQ(o.transform, at({10, 10, 5}));
    }
}

TEST(SceneEdit, WorldNormalsUseTheInverseTranspose) {
    SceneObject o;
    o.transform.scale = {2, 1, 1};
    // Stretching x by 2 tilts a slanted face towards y: (1/2, 1, 0), normalised.
    const auto n = o.world_normal({1, 1, 0});
    ASSERT_TRUE(n);
    // The unnormalised result is (0.5, 1, 0), whose squared length is 0.25 + 1 = 1.25.
    const float len = std::sqrt(1.25F);
    expect_near(*n, {0.5F / len, 1.0F / len, 0.0F});
    o.transform.scale = {-1, 1, 1};
    expect_near(*o.world_normal({1, 0, 0}), {-1, 0, 0});
    // A zero scale has no inverse, so there is no normal to give; callers must handle the empty
    // result.
    o.transform.scale = {0, 1, 1};
    EXPECT_EQ(o.world_normal({1, 0, 0}), std::nullopt);
    EXPECT_EQ(SceneObject{}.world_normal({0, 0, 0}), std::nullopt);
}

TEST(SceneEdit, SlidingOntoThePlateMovesAsLittleAsNeeded) {
    struct Case {
        Vec3 size;
        Vec3 translation;
        Vec3 moved;
    };
    // A model that sticks out is moved until its edge meets the plate's: 145 + 10 = 155 is 5 too
    // far, giving 140. X and y are handled separately, and z is left alone, as the first row's 3
    // shows.
    const std::vector<Case> cases{
        {{10, 10, 1}, {20, 20, 3}, {20, 20, 3}},     // inside: stays
        {{10, 10, 1}, {145, 75, 0}, {140, 70, 0}},   // over the far edges
        {{10, 10, 1}, {-4, -1, 0}, {0, 0, 0}},       // over the near edges
        {{200, 10, 1}, {30, 20, 0}, {0, 20, 0}},     // wider than the plate: low edge to 0
        {{150, 80, 1}, {-5, 7, 0}, {0, 0, 0}},       // exactly the plate's size
    };
    for (const auto& c : cases) {
        Scene scene;
        SceneObject& o = *scene.find(add(scene, c.size, c.translation));
        o.slide_onto_plate(150.0F, 80.0F);
        EXPECT_EQ(o.transform.translation, c.moved);
    }
    Scene scene;
    // Placed off the plate on purpose: without bounds there is no edge to line up, so the
    // translation must stay.
    const auto none = Imported::make("none", std::make_shared<const Mesh>(), at({-9, -9, 0}), {});
    SceneObject& empty = *scene.find(scene.insert(none));
    empty.slide_onto_plate(150.0F, 80.0F);
    EXPECT_EQ(empty.transform.translation, (Vec3{-9, -9, 0}));
}

TEST(SceneEdit, ReshapeEmptiesTheModelsDerivedState) {
    Scene scene;
    // The fields set below fall into two groups: those tied to the old surface, which `reshape`
    // must empty, and those such as `own`, the name and the placement, which must survive it.
    SceneObject& o = *scene.find(add(scene, {2, 2, 2}, {5, 5, 0}, "part.stl"));
    o.summary.vertices_merged = 4;
    o.supports.points.push_back({});
    o.set_raft_lift_mm(2.0F);
    o.hollow.blockers.push_back({});
    o.pockets.push_back({});
    o.own.lift_mm = 1.5F;
    o.mapped = std::make_shared<const quorvel_app::scene::Mapped>();

    const auto shaped = Shaped::of(box({4, 4, 4}));
    o.reshape(shaped);
    EXPECT_EQ(o.mesh, shaped.mesh);
    // The hierarchy built by `Shaped::of` is taken over by pointer, so it belongs to the very mesh
    // set beside it.
    EXPECT_EQ(o.bvh, shaped.bvh);
    EXPECT_EQ(o.centre, (Vec3{2, 2, 2}));
    EXPECT_EQ(o.summary.diagnostics.vertices, 8U);
    // Only part of the summary is replaced: the diagnostics now describe the new box with its 8
    // vertices, while the merge count from the import stays.
    EXPECT_EQ(o.summary.vertices_merged, 4U);
    EXPECT_TRUE(o.supports.points.empty());
    EXPECT_EQ(o.raft_lift_mm(), 0.0F);
    EXPECT_TRUE(o.hollow.blockers.empty());
    EXPECT_TRUE(o.pockets.empty());
    EXPECT_EQ(o.mapped, nullptr);
    EXPECT_EQ(o.own.lift_mm, 1.5F);
    EXPECT_EQ(o.name, "part.stl");
    EXPECT_EQ(o.transform, at({5, 5, 0}));
    EXPECT_EQ(o.world_bounds(), (Bounds{{5, 5, 0}, {9, 9, 4}})) << "the new mesh's bounds";
}

// ---- Records of the import ----

TEST(SceneRecords, MadeRecordsCarryTheHierarchyAndCentre) {
    const auto cube = box({2, 4, 6});
    const auto made = Imported::make("cube.stl", cube, at({1, 2, 3}), {});
    EXPECT_EQ(made.name, "cube.stl");
    EXPECT_EQ(made.mesh, cube);
    ASSERT_NE(made.bvh, nullptr);
    EXPECT_FALSE(made.bvh->nodes.empty());
    // The centre is in the mesh's own coordinates, half of (2, 4, 6). With the placement added it
    // would be (2, 4, 6).
    EXPECT_EQ(made.centre, (Vec3{1, 2, 3}));
    EXPECT_EQ(made.mapped, nullptr);

    const auto shaped = Shaped::of(cube);
    EXPECT_EQ(shaped.diagnostics.faces, 12U);
    EXPECT_EQ(shaped.diagnostics.boundary_edges, 0U);
    // 8 vertices - 18 edges + 12 faces = 2, the value for a closed surface without holes through
    // it.
    EXPECT_EQ(shaped.diagnostics.euler_characteristic, 2);
    EXPECT_EQ(shaped.centre, (Vec3{1, 2, 3}));

    const auto none = Shaped::of(std::make_shared<const Mesh>());
    EXPECT_EQ(none.centre, (Vec3{0, 0, 0}));
    // Even an empty mesh gets a hierarchy object, just one without nodes, so the pointer can be
    // followed without a null check.
    ASSERT_NE(none.bvh, nullptr);
    EXPECT_TRUE(none.bvh->nodes.empty());
}

TEST(SceneRecords, SummaryLinesNameEachNonZeroCount) {
    ImportSummary clean;
    EXPECT_TRUE(clean.defects().empty());
    EXPECT_TRUE(clean.repairs().empty());

    ImportSummary one;
    one.diagnostics.duplicate_faces = 1;
    one.faces_removed = 1;
    // The wording does not change for a count of one: it stays "1 faces".
    EXPECT_EQ(one.defects(), (std::vector<std::string>{"1 faces drawn twice over"}));
    EXPECT_EQ(one.repairs(), (std::vector<std::string>{"Repaired: 1 collapsed or doubled faces removed"}));

    ImportSummary all;
    all.diagnostics.boundary_edges = 7;
    all.diagnostics.degenerate_faces = 2;
    all.diagnostics.duplicate_faces = 3;
    all.faces_removed = 4;
    all.orientation.flipped_faces = 5;
    all.orientation.inverted_shells = 6;
    // The lines come in a fixed order, open edges, then faces without area, then doubled faces,
    // and the comparison depends on it.
    EXPECT_EQ(all.defects(),
              (std::vector<std::string>{"The surface is not closed: 7 edges have nothing on the other side",
                                        "2 faces with no area", "3 faces drawn twice over"}));
    EXPECT_EQ(all.repairs(), (std::vector<std::string>{"Repaired: 4 collapsed or doubled faces removed",
                                                        "Repaired: 5 faces turned the right way round",
                                                        "Repaired: 6 shells turned the right way out"}));
}

// ---- World bounds ----

TEST(SceneBounds, CacheHitsOnlyForTheSamePlacementAndMesh) {
    Scene scene;
    SceneObject& o = *scene.find(add(scene, {2, 2, 2}, {10, 20, 0}));
    const Bounds real{{10, 20, 0}, {12, 22, 2}};
    EXPECT_EQ(o.world_bounds(), real);
    const auto entry = o.bounds_cache.content();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mesh, quorvel_app::identity::of(o.mesh));
    EXPECT_EQ(entry->placement, o.transform);

    // A planted entry for the current placement and mesh is what a cached call returns.
    const Bounds planted{{-1, -1, -1}, {1, 1, 1}};
    // The stored box differs from the real one, so getting it back proves that the call read the
    // cache and did not compute the bounds again.
    o.bounds_cache.store({.placement = o.transform, .mesh = quorvel_app::identity::of(o.mesh), .bounds = planted});
    EXPECT_EQ(o.world_bounds(), planted);

    // A move misses.
    o.transform.translation.x = 11;
    // The stored entry still holds x = 10 as its placement, so it no longer matches and the bounds
    // are computed from the mesh.
    EXPECT_EQ(o.world_bounds(), (Bounds{{11, 20, 0}, {13, 22, 2}}));

    // A new mesh object with equal contents misses: the key is the identity.
    o.bounds_cache.store({.placement = o.transform, .mesh = quorvel_app::identity::of(o.mesh), .bounds = planted});
    o.mesh = std::make_shared<const Mesh>(*o.mesh);
    EXPECT_EQ(o.world_bounds(), (Bounds{{11, 20, 0}, {13, 22, 2}}));
    // A miss also writes its result back, so the entry now carries the new mesh's identity.
    EXPECT_EQ(o.bounds_cache.content()->mesh, quorvel_app::identity::of(o.mesh));

    // A NaN placement never matches, not even itself.
    o.transform.translation.y = std::numeric_limits<float>::quiet_NaN();
    o.bounds_cache.store({.placement = o.transform, .mesh = quorvel_app::identity::of(o.mesh), .bounds = planted});
    const auto broken = o.world_bounds();
    ASSERT_TRUE(broken);
    // The stored box has -1 here; 11 shows that the bounds were computed although the entry was
    // made from this very placement.
    EXPECT_EQ(broken->min.x, 11.0F);
    EXPECT_TRUE(std::isnan(broken->min.y));

    // A copy carries the content; an empty mesh has no bounds and leaves it alone.
    const SceneObject copy = o;
    // The miss above stored its own result, so the NaN is what the copy holds. `content()` returns
    // the entry without comparing keys, so it can be read even though it will not match.
    EXPECT_TRUE(std::isnan(copy.bounds_cache.content()->bounds.min.y));
    o.mesh = std::make_shared<const Mesh>();
    EXPECT_EQ(o.world_bounds(), std::nullopt);
    EXPECT_TRUE(std::isnan(o.bounds_cache.content()->bounds.min.y));
}

TEST(SceneBounds, LargeMeshesReduceToTheExtremes) {
    // A grid of 300 x 300 points bent so that each extreme is met by one vertex.
    Mesh grid;
    for (int i = 0; i < 300; ++i) {
        for (int j = 0; j < 300; ++j) {
            const auto height = static_cast<float>((i * 7 + j * 13) % 101);
            // Only positions are filled in, with no faces: the bounds are taken from the vertices
            // alone.
            grid.positions.push_back({static_cast<float>(i), static_cast<float>(j), height});
        }
    }
    SceneObject o;
    o.mesh = std::make_shared<const Mesh>(std::move(grid));
    o.transform.translation = {1, 2, 3};
    o.transform.scale = {2, -1, 1};
    // x runs 0..299, doubled and moved by 1: 1..599. y is negated, which swaps its ends: -299 + 2
    // = -297 up to 2. Heights 0..100 moved by 3 give 3..103.
    EXPECT_EQ(o.world_bounds(), (Bounds{{1, -297, 3}, {599, 2, 103}}));
}

TEST(SceneBounds, PlateBoundsJoinVisibleModelsOfTheShownPlate) {
    Scene scene;
    scene.plates = {"Plate 1", "Plate 2"};
    EXPECT_EQ(scene.world_bounds(), std::nullopt);
    add(scene, {2, 2, 2}, {10, 10, 0});
    add(scene, {2, 2, 2}, {30, 5, 1});
    // If this hidden box counted, the upper corner would reach (102, 72) instead of (32, 12).
    scene.find(add(scene, {2, 2, 2}, {100, 70, 0}))->visible = false;
    scene.find(add(scene, {2, 2, 2}, {-50, -50, 0}))->plate = 1;
    // The empty mesh sits at the origin and must add nothing; treating it as a point there would
    // pull the lower corner to (0, 0, 0).
    scene.insert(Imported::make("none", std::make_shared<const Mesh>(), {}, {}));
    EXPECT_EQ(scene.world_bounds(), (Bounds{{10, 5, 0}, {32, 12, 3}}));
    scene.current = 1;
    EXPECT_EQ(scene.world_bounds(), (Bounds{{-50, -50, 0}, {-48, -48, 2}}));
}

TEST(SceneBounds, CopiesShareTheHeavyParts) {
    Scene scene;
    add(scene, {2, 2, 2}, {});
    scene.find(0)->supports.points.push_back({});
    // Copying a scene, as for an undo step, shares the mesh and its hierarchy by pointer, while
    // later edits to one scene's support points must not reach the other.
    const Scene copy = scene;
    EXPECT_EQ(copy.objects[0].mesh, scene.objects[0].mesh);
    EXPECT_EQ(copy.objects[0].bvh, scene.objects[0].bvh);
    scene.find(0)->supports.points.clear();
    EXPECT_EQ(copy.objects[0].supports.points.size(), 1U);
}

}  // namespace
