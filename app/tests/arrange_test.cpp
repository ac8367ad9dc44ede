// Spreading the shown plate's models over the plate, and placing the parts a cut
// makes as new models.

#include "quorvel_app/arrange.hpp"
#include "quorvel_app/cut.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_geometry/validate.hpp"
#include "core_supports/model.hpp"
#include "model_files.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/status.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_geometry::transform::Transform;
using quorvel_app::scene::Bounds;
using quorvel_app::scene::Imported;
using quorvel_app::scene::ObjectId;
using quorvel_app::scene::Scene;
using quorvel_app::scene::SceneObject;
using quorvel_app::status::Status;
namespace arrange = quorvel_app::arrange;
namespace cut = quorvel_app::cut;

using quorvel_app::testing::box_mesh;

// Checks two ways models get their place: arrange_plate(), which spreads a plate's models without
// overlap, and cut::place(), which inserts a cut part as a new model. The arranging tests build a
// scene from boxes set off the plate, snapshot the placements, arrange, and then compare world
// bounds and placements with the snapshot as well as the returned status text. The cut tests feed
// in closed and defective meshes and look at the stored object, its mesh and its summary. The
// small helpers here build the scenes and measure the results.
SharedMesh share(Mesh mesh) { return std::make_shared<const Mesh>(std::move(mesh)); }

Transform at(Vec3 t) {
    Transform p;
    p.translation = t;
    return p;
}

// Adds a box of edge `size` standing at `where` to the shown plate.
ObjectId add_box(Scene& scene, float size, Vec3 where) {
    // The mesh runs from the origin to `size`, so `where` becomes the box's lowest corner: size 10
    // at {200, 100, 3} fills x from 200 to 210.
    return scene.insert(Imported::make("box", share(box_mesh({0, 0, 0}, {size, size, size})), at(where), {}));
}

// Every model's placement, in scene order.
std::vector<Transform> placements(const Scene& scene) {
    // Holds copies, so a snapshot taken before arranging keeps the old values.
    std::vector<Transform> out;
    for (const SceneObject& o : scene.objects) out.push_back(o.transform);
    return out;
}

// The plate has its corner at the origin. Touching an edge counts as inside, and height is not
// looked at.
bool inside(const Bounds& b, float width, float depth) {
    return b.min.x >= 0.0F && b.min.y >= 0.0F && b.max.x <= width && b.max.y <= depth;
}

// The gap between two boxes seen from above: the larger of the X and Y gaps
// (negative when they overlap).
float apart(const Bounds& a, const Bounds& b) {
    // At most one of the two differences is positive, whichever box comes first. With a over x 0
    // to 10 and b over 15 to 25 they are 5 and -25, so the gap is 5.
    const float x = std::max(b.min.x - a.max.x, a.min.x - b.max.x);
    const float y = std::max(b.min.y - a.max.y, a.min.y - b.max.y);
    // Boxes are clear of each other as soon as one axis separates them, hence the larger gap.
    return std::max(x, y);
}

TEST(ArrangePlate, PacksTheVisibleModelsOfTheShownPlateOnly) {
    Scene scene;
    scene.plates = {"Plate 1", "Plate 2"};
    // All start at x = 200 or more, outside the 150 mm plate, so being inside afterwards proves a
    // move. The height of 3 is there to be seen unchanged.
    for (int i = 0; i < 3; ++i) add_box(scene, 10.0F, {200.0F + 20.0F * static_cast<float>(i), 100.0F, 3.0F});
    const ObjectId hidden = add_box(scene, 10.0F, {300, 300, 0});
    scene.find(hidden)->visible = false;
    const ObjectId elsewhere = add_box(scene, 10.0F, {400, 400, 0});
    // The scene still shows its first plate, so index 1 puts this box on the one not shown.
    scene.find(elsewhere)->plate = 1;
    const std::vector<Transform> before = placements(scene);

    const Status status = arrange::arrange_plate(scene, 150.0F, 80.0F, 5.0F);
    EXPECT_EQ(status, Status(Status::Message{"Arranged 3 models"}));

    std::vector<Bounds> placed;
    for (std::size_t i = 0; i < 3; ++i) {
        const SceneObject& o = scene.objects[i];
        const std::optional<Bounds> b = o.world_bounds();
        // Stops the test here, as the lines below dereference the bounds.
        ASSERT_TRUE(b.has_value());
        EXPECT_TRUE(inside(*b, 150.0F, 80.0F)) << i;
        // Only X and Y move.
        EXPECT_EQ(o.transform.translation.z, 3.0F);
        EXPECT_EQ(o.transform.rotation, before[i].rotation);
        EXPECT_EQ(o.transform.scale, before[i].scale);
        placed.push_back(*b);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        // The call asks for 5 mm; the check accepts a gap of 4 or more.
        for (std::size_t j = i + 1; j < 3; ++j) EXPECT_GE(apart(placed[i], placed[j]), 4.0F) << i << " " << j;
    }
    // Objects keep their insertion order: index 3 is the hidden box and 4 the one on the other
    // plate.
    EXPECT_EQ(scene.objects[3].transform, before[3]);
    EXPECT_EQ(scene.objects[4].transform, before[4]);
}

TEST(ArrangePlate, GrownSupportsTakeRoomWithTheirModel) {
    // A's supports reach 30 mm to its right; the plate holds A, its supports and B
    // side by side only.
    Scene scene;
    const ObjectId a = add_box(scene, 10.0F, {100, 100, 5});
    core_supports::model::Built built;
    // Support meshes are in world coordinates: this one begins at A's right face, x = 110. The
    // empty second mesh has no bounds to add and must not upset the footprint.
    built.meshes = {share(box_mesh({110, 100, 0}, {140, 110, 5})), share(Mesh{})};
    scene.find(a)->supports.built = std::make_shared<const core_supports::model::Built>(built);
    const ObjectId b = add_box(scene, 10.0F, {150, 100, 0});

    // A with its supports is 40 mm wide and B 10 mm, which fits 60 with the margins. Two rows of
    // 10 mm would fill the whole depth of 20 and leave no gap, so only one row works.
    const Status status = arrange::arrange_plate(scene, 60.0F, 20.0F, 2.0F);
    EXPECT_EQ(status, Status(Status::Message{"Arranged 2 models"}));
    const SceneObject& moved_a = *scene.find(a);
    // Supports have no placement of their own here, so the test applies A's shift to their old box
    // to learn where they land.
    const Vec3 shift = moved_a.transform.translation - Vec3{100, 100, 5};
    EXPECT_EQ(shift.z, 0.0F);
    // Where A's supports are once they follow it.
    const Bounds supports{Vec3{110, 100, 0} + shift, Vec3{140, 110, 5} + shift};
    const std::optional<Bounds> a_bounds = moved_a.world_bounds();
    const std::optional<Bounds> b_bounds = scene.find(b)->world_bounds();
    ASSERT_TRUE(a_bounds && b_bounds);
    EXPECT_TRUE(inside(supports, 60.0F, 20.0F));
    EXPECT_TRUE(inside(*a_bounds, 60.0F, 20.0F));
    EXPECT_TRUE(inside(*b_bounds, 60.0F, 20.0F));
    EXPECT_GE(apart(supports, *b_bounds), 1.0F);
    EXPECT_GE(apart(*a_bounds, *b_bounds), 1.0F);
}

TEST(ArrangePlate, ModelsWithoutRoomStayAndAreCounted) {
    // Boxes of 19 mm on a plate 75 x 26 with 2 mm margins: one row of three.
    struct Case {
        int boxes;
        std::string status;
        int left;
    };
    // Three boxes take 57 mm, or 65 with 2 mm between them and at both ends. A fourth brings the
    // bare widths to 76, over 75, and a second row would need 38 mm of depth against 26.
    const std::vector<Case> cases = {
        {3, "Arranged 3 models", 0},
        {4, "Arranged the plate; 1 model found no room", 1},
        {5, "Arranged the plate; 2 models found no room", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boxes);
        Scene scene;
        for (int i = 0; i < c.boxes; ++i) add_box(scene, 19.0F, {200.0F + 30.0F * static_cast<float>(i), 200, 0});
        const std::vector<Transform> before = placements(scene);
        EXPECT_EQ(arrange::arrange_plate(scene, 75.0F, 26.0F, 2.0F), Status(Status::Message{c.status}));
        int stayed = 0;
        int on_plate = 0;
        for (std::size_t i = 0; i < scene.objects.size(); ++i) {
            // A box without room must keep its exact starting placement, which lies off the plate,
            // so no box can count as both stayed and on the plate.
            if (scene.objects[i].transform == before[i]) ++stayed;
            if (inside(*scene.objects[i].world_bounds(), 75.0F, 26.0F)) ++on_plate;
        }
        EXPECT_EQ(stayed, c.left);
        EXPECT_EQ(on_plate, c.boxes - c.left);
    }
}

TEST(ArrangePlate, NothingMovesWithoutAFootprintOrAnyVisibleModel) {
    Scene scene;
    add_box(scene, 10.0F, {200, 200, 0});
    // Placed between two good boxes: one model without a footprint must stop the whole
    // arrangement, not leave the others half moved.
    scene.insert(Imported::make("empty", share(Mesh{}), at({300, 300, 0}), {}));
    add_box(scene, 10.0F, {250, 200, 0});
    const std::vector<Transform> before = placements(scene);
    EXPECT_EQ(arrange::arrange_plate(scene, 150.0F, 80.0F, 5.0F),
              Status(Status::Failed{"a model on the plate has no footprint to arrange"}));
    EXPECT_EQ(placements(scene), before);

    // With the empty model hidden too, it no longer causes a failure; the result is a plain
    // message.
    for (SceneObject& o : scene.objects) o.visible = false;
    EXPECT_EQ(arrange::arrange_plate(scene, 150.0F, 80.0F, 5.0F),
              Status(Status::Message{"Nothing visible on the plate to arrange"}));
    EXPECT_EQ(placements(scene), before);
    Scene empty;
    EXPECT_EQ(arrange::arrange_plate(empty, 150.0F, 80.0F, 5.0F),
              Status(Status::Message{"Nothing visible on the plate to arrange"}));
}

// ---- Cut parts.

TEST(CutPlace, InsertsThePartMendingItOnlyWhenDefective) {
    const Mesh closed = box_mesh({10, 20, 0}, {30, 40, 15});
    Mesh open = closed;
    // Dropping one of the twelve triangles leaves its three edges open.
    open.triangles.pop_back();
    Mesh doubled = closed;
    doubled.triangles.push_back(doubled.triangles.front());
    struct Case {
        std::string name;
        Mesh mesh;
        bool mended;
    };
    const std::vector<Case> cases = {
        {"closed", closed, false},
        {"open", open, true},
        {"a face drawn twice", doubled, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.plates = {"Plate 1", "Plate 2"};
        // The second plate is shown, so a part that always went to the first would fail the plate
        // check below.
        scene.current = 1;
        add_box(scene, 5.0F, {0, 0, 0});
        const cut::Placed placed = cut::place(scene, "part 1", c.mesh);
        EXPECT_EQ(placed.mended, c.mended);
        const SceneObject* o = scene.find(placed.id);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(scene.selection, std::vector<ObjectId>{placed.id});
        EXPECT_EQ(o->name, "part 1");
        EXPECT_EQ(o->plate, 1U);
        EXPECT_TRUE(o->visible);
        // The part's vertices already hold their final position, so its placement is the identity.
        EXPECT_EQ(o->transform, Transform{});
        EXPECT_NE(o->bvh, nullptr);
        // The mended box is closed again: twelve faces, no open edges or doubles.
        if (c.mended) {
            // Reached from both sides: the open box comes in with 11 triangles, the doubled one
            // with 13.
            EXPECT_EQ(o->mesh->triangles.size(), 12U);
        } else {
            EXPECT_EQ(*o->mesh, closed);
        }
        const core_geometry::validate::MeshDiagnostics d = core_geometry::validate::diagnose(*o->mesh);
        EXPECT_EQ(d.boundary_edges, 0U);
        EXPECT_EQ(d.duplicate_faces, 0U);
        // The summary has to describe the mesh as stored, after any mending, not the defects the
        // part came with.
        EXPECT_EQ(o->summary.diagnostics, d);
        EXPECT_EQ(o->summary.vertices_merged, 0U);
        EXPECT_EQ(o->summary.faces_removed, 0U);
        EXPECT_EQ(o->summary.orientation, (core_geometry::orient::Orientation{0, 0, true}));
        // Standing where the cut left it.
        EXPECT_EQ(o->world_bounds(), (Bounds{{10, 20, 0}, {30, 40, 15}}));
    }
}

TEST(CutPlace, APartMendingCannotCloseGoesInWithItsDefects) {
    // One lone triangle: nothing to close it with.
    Mesh lone;
    lone.positions = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    lone.triangles = {{0, 1, 2}};
    Scene scene;
    const cut::Placed placed = cut::place(scene, "sliver", lone);
    // True even though the triangle cannot be closed, so `mended` does not promise a closed mesh.
    EXPECT_TRUE(placed.mended);
    const SceneObject* o = scene.find(placed.id);
    ASSERT_NE(o, nullptr);
    // Compared with a fresh diagnosis rather than fixed counts, so the defects that remain must be
    // reported as they are.
    EXPECT_EQ(o->summary.diagnostics, core_geometry::validate::diagnose(*o->mesh));
}

}  // namespace
