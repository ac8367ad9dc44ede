/*
 * Checks how placed models become one solid ready for slicing: placement, mirroring, shrinkage,
 * grouping of repeated copies, and the reported top and bottom heights. Most tests build small
 * boxes with known corners, bake them, and compare volumes, bounds or vertex lists with figures
 * worked out by hand. Vertex order matters in several of them: a box has 8 vertices and 12
 * triangles, and a model's supports follow its mesh, so fixed index offsets pick out each part.
 * Sharing one mesh handle between models, rather than loading equal data twice, is what makes them
 * candidates for grouping.
 */
#include "core_engine/bake.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine_meshes.hpp"

namespace {

using core_engine::bake::bake;
using core_engine::bake::Baked;
using core_engine::bake::parts;
using core_engine::bake::placed;
using core_engine::plate::Model;
using core_geometry::transform::Transform;
using engine_test::bounds;
using engine_test::box;
using engine_test::closed;
using engine_test::Mesh;
using engine_test::shared;
using engine_test::SharedMesh;
using engine_test::volume;
using printer_profiles::compensation::Compensation;

// Only the translation is set; rotation and scale keep their defaults, so tests that turn or
// mirror a model change those fields afterwards.
Transform at(float x, float y, float z) {
    Transform t;
    t.translation = {x, y, z};
    return t;
}

// The percentages are the size that remains, not the size lost: 98 turns 10 mm into 9.8 mm, and
// 100 leaves the axis alone.
Compensation shrink(float x, float y, float z, bool on = true) {
    Compensation c;
    c.shrinkage_on = on;
    c.shrink_x_pct = x;
    c.shrink_y_pct = y;
    c.shrink_z_pct = z;
    return c;
}

// The second box spans 20 mm on each side and is moved by 30 in x and 5 in y, so it covers x 20 to
// 40 and y -5 to 15. The meshes are loaded separately, so both land in the plain mesh with 12
// triangles each.
TEST(Bake, TwoPlacedCubesBecomeOneClosedMesh) {
    const std::vector<Model> models{
        {.placement = at(0, 0, 0), .mesh = shared(box(0, 0, 0, 10, 10, 10))},
        {.placement = at(30, 5, 0), .mesh = shared(box(-10, -10, 0, 10, 10, 20))},
    };
    const auto baked = bake(models, Compensation{});
    ASSERT_TRUE(baked.has_value());
    const Mesh& m = baked->solid.mesh;
    EXPECT_TRUE(baked->solid.repeated.empty());
    EXPECT_EQ(m.triangles.size(), 24U);
    EXPECT_TRUE(closed(m));
    EXPECT_NEAR(volume(m), 1000.0 + 8000.0, 1e-6);
    EXPECT_EQ(baked->top_mm, 20.0F);
    EXPECT_EQ(baked->bottom_mm, 0.0F);
    const auto b = bounds(m);
    EXPECT_EQ(b.lo.x, 0.0F);
    EXPECT_EQ(b.hi.x, 40.0F);
    EXPECT_EQ(b.lo.y, -5.0F);
}

// An odd number of negative scales turns a mesh inside out unless the winding of its triangles is
// reversed, while an even number does not. The signed volume shows which happened: a body that
// came out inverted would count as negative.
TEST(Bake, MirroredPlacementsKeepTheirFacesPointingOutward) {
    const SharedMesh cube = shared(box(0, 0, 0, 10, 10, 10));
    const SharedMesh inner = shared(engine_test::inverted(box(2, 2, 2, 8, 8, 8)));
    Transform mirror_x = at(-20, 0, 0);
    mirror_x.scale = {-1.0F, 1.0F, 1.0F};
    Transform mirror_yz = at(20, 0, 10);
    // Scaling z by -1 sends 0 to 10 down to -10 to 0, and the placement height of 10 lifts it back
    // onto the plate. The factor of 2 in y doubles the volume to 2000.
    mirror_yz.scale = {1.0F, -2.0F, -1.0F};  // two mirrors: a half-turn, faces already outward
    Transform three = at(0, 40, 10);
    three.scale = {-1.0F, -1.0F, -1.0F};
    const std::vector<Model> models{
        {.placement = mirror_x, .mesh = cube, .shell = inner},
        {.placement = mirror_yz, .mesh = cube},
        {.placement = three, .mesh = cube},
    };
    // The shell stays an inward surface inside its outward body: the pair encloses
    // the body less the cavity.
    const auto one = placed(models[0]);
    EXPECT_NEAR(volume(one.body), 1000.0, 1e-4);
    // The cavity is 6 mm on each side, so 6 × 6 × 6 = 216, negative because its faces point
    // inward.
    EXPECT_NEAR(volume(one.shell), -216.0, 1e-4);

    const auto baked = bake(models, Compensation{});
    ASSERT_TRUE(baked.has_value());
    EXPECT_TRUE(closed(baked->solid.mesh));
    EXPECT_NEAR(volume(baked->solid.mesh), 1000.0 - 216.0 + 2000.0 + 1000.0, 1e-3);
    EXPECT_EQ(baked->bottom_mm, 0.0F);
    EXPECT_EQ(baked->top_mm, 10.0F);
}

// With an identity placement the vertices must come through bit for bit, hence the exact
// comparison of whole meshes.
TEST(Bake, PlacingCopiesAnIdentityAndMovesSupportsWithNothing) {
    const SharedMesh cube = shared(box(0, 0, 0, 10, 10, 10));
    const SharedMesh support = shared(box(3, 3, -1, 4, 4, 0));
    const Model still{.mesh = cube, .supports = {support}};
    const auto a = placed(still);
    Mesh expected = *cube;
    expected.append(*support);
    EXPECT_EQ(a.body, expected);
    EXPECT_TRUE(a.shell.positions.empty());

    // Moved: the mesh follows the placement, the support stays where it was built.
    Transform turned = at(5, 0, 2);
    // Two components of √0.5 give the rotation unit length, so it turns the mesh without scaling
    // it.
    turned.rotation = {0.0F, 0.0F, std::sqrt(0.5F), std::sqrt(0.5F)};
    const auto b = placed(Model{.placement = turned, .mesh = cube, .shell = cube, .supports = {support}});
    ASSERT_EQ(b.body.positions.size(), 16U);
    // The first 8 positions belong to the cube, so the support's vertices start at index 8.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(b.body.positions[8 + i], support->positions[i]);
    // The shell is the same cube here, so body and shell must go through the same transform and
    // match exactly. The check after it makes sure that both really moved.
    EXPECT_EQ(std::vector(b.body.positions.begin(), b.body.positions.begin() + 8), b.shell.positions);
    EXPECT_NE(b.shell.positions, cube->positions);
}

// The first copy is stored as the piece itself, already in place, and offsets holds only the other
// copies, as x and y shifts from the first. Three copies therefore give two offsets, and the plain
// mesh stays empty because every model went into the piece.
TEST(Bake, CopiesOfOneSharedMeshBakeIntoOneRepeatedPiece) {
    const SharedMesh cube = shared(box(0, 0, 0, 10, 10, 10));
    const std::vector<Model> models{
        {.placement = at(0, 0, 0), .mesh = cube},
        {.placement = at(25, 5, 0), .mesh = cube},
        {.placement = at(-12.5F, 40, 0), .mesh = cube},
    };
    const auto baked = bake(models, Compensation{});
    ASSERT_TRUE(baked.has_value());
    EXPECT_TRUE(baked->solid.mesh.positions.empty());
    ASSERT_EQ(baked->solid.repeated.size(), 1U);
    const auto& piece = baked->solid.repeated[0];
    EXPECT_EQ(piece.mesh, *cube);
    EXPECT_EQ(piece.offsets, (std::vector<std::array<float, 2>>{{25.0F, 5.0F}, {-12.5F, 40.0F}}));
    EXPECT_EQ(baked->top_mm, 10.0F);
    EXPECT_EQ(baked->bottom_mm, 0.0F);
}

// Compares grouped copies with the same models baked separately, so that grouping cannot change
// where anything ends up. As every copy shrinks about its own centre, the distance between copies
// is not scaled and the offset stays near 25.
TEST(Bake, ShrunkCopiesLandWhereShrinkingEachAloneWouldPutThem) {
    const Mesh cube_data = box(0, 0, 0, 10, 10, 10);
    const SharedMesh cube = shared(cube_data);
    const SharedMesh support = shared(box(30, 2, 0, 31, 3, 1));
    const Compensation c = shrink(98.0F, 98.0F, 100.0F);
    const std::vector<Model> copies{
        {.placement = at(0, 0, 0), .mesh = cube},
        {.placement = at(25, 0, 0), .mesh = cube, .supports = {support}},
    };
    // The same models with separately loaded meshes bake as two plain parts.
    const std::vector<Model> apart{
        {.placement = at(0, 0, 0), .mesh = shared(cube_data)},
        {.placement = at(25, 0, 0), .mesh = shared(cube_data), .supports = {support}},
    };
    const auto grouped = bake(copies, c);
    const auto single = bake(apart, c);
    ASSERT_TRUE(grouped && single);
    ASSERT_EQ(grouped->solid.repeated.size(), 1U);
    EXPECT_TRUE(single->solid.repeated.empty());

    const auto& piece = grouped->solid.repeated[0];
    const auto& alone = single->solid.mesh.positions;  // first cube, second cube, support
    ASSERT_EQ(alone.size(), 24U);
    ASSERT_EQ(piece.offsets.size(), 1U);
    for (std::size_t i = 0; i < 8; ++i) {
        // The first copy must match exactly, but the second is rebuilt by adding an offset, which
        // can round differently, so it gets a small tolerance.
        EXPECT_EQ(piece.mesh.positions[i], alone[i]);
        EXPECT_NEAR(piece.mesh.positions[i].x + piece.offsets[0][0], alone[8 + i].x, 1e-5F);
        EXPECT_NEAR(piece.mesh.positions[i].y + piece.offsets[0][1], alone[8 + i].y, 1e-5F);
    }
    // Each copy shrinks about its own centre: 0.1 to 9.9 stays centred on 5.
    EXPECT_NEAR(piece.mesh.positions[0].x, 0.1F, 1e-5F);
    // Vertices 0 and 1 of a box are the two ends of one edge along x, so together they show the
    // whole shrunk width.
    EXPECT_NEAR(piece.mesh.positions[1].x, 9.9F, 1e-5F);
    // The copy's support shrinks with the copy it belongs to, as it does alone.
    ASSERT_EQ(grouped->solid.mesh.positions.size(), 8U);
    // Supports are not part of the repeated piece and go into the plain mesh. In the separate bake
    // they come after two cubes of 8 vertices, hence index 16.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(grouped->solid.mesh.positions[i], alone[16 + i]);
}

// Each row differs from a true copy in one respect, and pieces is the number of repeated pieces
// expected. Grouping asks for the same mesh handle, the same shell handle, the same turn and the
// same height; the two zeros compare equal as floats and still keep their models apart. In the
// last row the model in between, at another height and without a shell, does not stop the first
// and third from forming one piece.
TEST(Bake, OnlyTrueCopiesAreGrouped) {
    const SharedMesh cube = shared(box(0, 0, 0, 10, 10, 10));
    const SharedMesh shell_a = shared(box(2, 2, 2, 8, 8, 8));
    const SharedMesh shell_b = shared(box(2, 2, 2, 8, 8, 8));
    Transform turned = at(30, 0, 0);
    turned.rotation = {0.0F, 0.0F, std::sqrt(0.5F), std::sqrt(0.5F)};
    struct Case {
        std::string name;
        std::vector<Model> models;
        std::size_t pieces;
    };
    const std::vector<Case> cases{
        {"equal but separately loaded meshes",
         {{.placement = at(0, 0, 0), .mesh = cube}, {.placement = at(20, 0, 0), .mesh = shared(*cube)}},
         0},
        {"different heights",
         {{.placement = at(0, 0, 0), .mesh = cube}, {.placement = at(20, 0, 1), .mesh = cube}},
         0},
        {"+0 and -0 heights",
         {{.placement = at(0, 0, 0.0F), .mesh = cube}, {.placement = at(20, 0, -0.0F), .mesh = cube}},
         0},
        {"same mesh, different shells",
         {{.placement = at(0, 0, 0), .mesh = cube, .shell = shell_a},
          {.placement = at(20, 0, 0), .mesh = cube, .shell = shell_b}},
         0},
        {"different turns",
         {{.placement = at(0, 0, 0), .mesh = cube}, {.placement = turned, .mesh = cube}},
         0},
        {"same mesh and shell, a copy between others",
         {{.placement = at(0, 0, 0), .mesh = cube, .shell = shell_a},
          {.placement = at(20, 0, 1), .mesh = cube},
          {.placement = at(40, 0, 0), .mesh = cube, .shell = shell_a}},
         1},
    };
    for (const Case& c : cases) {
        const auto baked = bake(c.models, Compensation{});
        ASSERT_TRUE(baked.has_value()) << c.name;
        EXPECT_EQ(baked->solid.repeated.size(), c.pieces) << c.name;
    }
}

TEST(Bake, ShrinkAppliesOnlyWhenSwitchedOnAndAnAxisChanges) {
    struct Case {
        std::string name;
        Compensation compensation;
        engine_test::Bounds expected;
    };
    const std::vector<Case> cases{
        {"defaults change nothing", Compensation{}, {{0, 0, 0}, {10, 10, 10}}},
        {"x shrunk about the centre, z about the plate",
         shrink(98.0F, 100.0F, 50.0F),
         {{0.1F, 0, 0}, {9.9F, 10, 5}}},
        {"0 and negative percentages leave their axis", shrink(0.0F, -5.0F, 50.0F), {{0, 0, 0}, {10, 10, 5}}},
        {"switched off", shrink(98.0F, 98.0F, 50.0F, false), {{0, 0, 0}, {10, 10, 10}}},
    };
    for (const Case& c : cases) {
        const std::vector<Model> models{{.mesh = shared(box(0, 0, 0, 10, 10, 10))}};
        const auto baked = bake(models, c.compensation);
        ASSERT_TRUE(baked.has_value()) << c.name;
        const auto b = bounds(baked->solid.mesh);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(b.lo[k], c.expected.lo[k], 1e-5F) << c.name << " axis " << k;
            EXPECT_NEAR(b.hi[k], c.expected.hi[k], 1e-5F) << c.name << " axis " << k;
        }
        // The reported top has to be taken after shrinkage, or it would still say 10 where the
        // mesh ends at 5.
        EXPECT_EQ(baked->top_mm, b.hi.z) << c.name;
    }
}

// Moving the cube down by 5 gives -5 to 5, and the full 1000 mm³ shows that baking leaves the part
// below the plate in the mesh.
TEST(Bake, PartsUnderThePlateAreNeitherMovedNorCut) {
    const std::vector<Model> models{{.placement = at(0, 0, -5), .mesh = shared(box(0, 0, 0, 10, 10, 10))}};
    const auto baked = bake(models, Compensation{});
    ASSERT_TRUE(baked.has_value());
    EXPECT_EQ(baked->bottom_mm, -5.0F);
    EXPECT_EQ(baked->top_mm, 5.0F);
    EXPECT_NEAR(volume(baked->solid.mesh), 1000.0, 1e-6);
}

// An empty result means that no triangles came out, whether the plate has no models or only empty
// meshes.
TEST(Bake, NothingWithoutTriangles) {
    const SharedMesh nothing = shared(Mesh{});
    const SharedMesh support = shared(box(0, 0, 0, 1, 1, 5));
    EXPECT_FALSE(bake({}, Compensation{}).has_value());
    EXPECT_FALSE(bake(std::vector<Model>{{.mesh = nothing}}, Compensation{}).has_value());
    // Copies of an empty mesh add nothing, not even their supports...
    const std::vector<Model> copies{{.mesh = nothing, .supports = {support}},
                                    {.placement = at(10, 0, 0), .mesh = nothing, .supports = {support}}};
    EXPECT_FALSE(bake(copies, Compensation{}).has_value());
    // ...while a single such model still adds its supports.
    const auto one = bake(std::vector<Model>{{.mesh = nothing, .supports = {support}}}, Compensation{});
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->solid.mesh, *support);
    EXPECT_EQ(one->top_mm, 5.0F);
}

// The list keeps model order and pairs each mesh handle with its transform, without baking
// anything. Supports carry an identity transform because they are already built in plate
// coordinates, so applying the model's placement would move them twice. Two meshes and two
// supports make four entries, and the shell adds none.
TEST(Bake, PartsListEachMeshThenItsSupportsWithoutShells) {
    const SharedMesh cube = shared(box(0, 0, 0, 10, 10, 10));
    const SharedMesh shell = shared(box(2, 2, 2, 8, 8, 8));
    const SharedMesh s1 = shared(box(0, 0, 0, 1, 1, 1));
    const SharedMesh s2 = shared(box(2, 0, 0, 3, 1, 1));
    const std::vector<Model> models{
        {.placement = at(1, 2, 3), .mesh = cube, .shell = shell, .supports = {s1, s2}},
        {.placement = at(4, 5, 6), .mesh = cube},
    };
    const auto list = parts(models);
    ASSERT_EQ(list.size(), 4U);
    EXPECT_EQ(list[0].first, cube);
    EXPECT_EQ(list[0].second, at(1, 2, 3));
    EXPECT_EQ(list[1].first, s1);
    EXPECT_EQ(list[1].second, Transform{});
    EXPECT_EQ(list[2].first, s2);
    EXPECT_EQ(list[3].first, cube);
    EXPECT_EQ(list[3].second, at(4, 5, 6));
}

}  // namespace
