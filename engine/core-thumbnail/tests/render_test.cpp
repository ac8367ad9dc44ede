#include "core_thumbnail/render.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::transform::Transform;
using core_thumbnail::image::Rgb;
using core_thumbnail::image::Thumbnail;
using core_thumbnail::render::PlacedMesh;
using core_thumbnail::render::render;

constexpr Rgb BACKGROUND = core_thumbnail::render::PLATE_BACKGROUND;
constexpr Rgb MODEL = core_thumbnail::render::PLATE_MODEL_COLOUR;

// The model colour (63, 140, 216) under the shades of the faces below, worked out by
// hand from the light direction: |n · L| × 0.72 + 0.28, rounded per channel.
constexpr Rgb FACING_VIEWER{56, 125, 192};  // normal along the view: shade 0.8901
constexpr Rgb FACING_UP{54, 121, 186};      // world +z: shade 0.8623
constexpr Rgb FACING_FRONT{43, 95, 147};    // world -y: shade 0.6794
constexpr Rgb FACING_RIGHT{26, 59, 91};     // world +x: shade 0.4205

// World directions of the screen's right and up axes and of the view's depth.
constexpr Vec3 SCREEN_RIGHT{0.70710677F, 0.70710677F, 0.0F};
constexpr Vec3 SCREEN_UP{-0.33129457F, 0.33129457F, 0.88345224F};
constexpr Vec3 AWAY{-0.62469506F, 0.62469506F, -0.4685213F};

PlacedMesh placed(Mesh mesh, Transform placement = {}) {
    return {std::make_shared<const Mesh>(std::move(mesh)), placement};
}

// The square a·right + b·up for a, b in [0, 1]: it faces the viewer and fills an
// axis-aligned square of the screen.
Mesh facing_square() {
    return Mesh{{Vec3{}, SCREEN_RIGHT, SCREEN_RIGHT + SCREEN_UP, SCREEN_UP}, {{0, 1, 2}, {0, 2, 3}}};
}

// The unit cube [0, 1]³ with outward faces.
Mesh unit_cube() {
    Mesh m;
    for (int i = 0; i < 8; ++i) {
        m.positions.push_back(Vec3{static_cast<float>(i & 1), static_cast<float>((i >> 1) & 1),
                                   static_cast<float>((i >> 2) & 1)});
    }
    m.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6},  // z = 0, z = 1
                   {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7},  // y = 0, y = 1
                   {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};  // x = 0, x = 1
    return m;
}

std::set<std::tuple<int, int, int>> colours_of(const Thumbnail& t) {
    std::set<std::tuple<int, int, int>> out;
    for (const Rgb& p : t.pixels) {
        out.emplace(p.r, p.g, p.b);
    }
    return out;
}

std::tuple<int, int, int> key(Rgb c) { return {c.r, c.g, c.b}; }

TEST(Render, NothingToDrawGivesTheBackground) {
    const std::vector<PlacedMesh> none;
    EXPECT_EQ(render(none, 8, 4, BACKGROUND, MODEL), Thumbnail::filled(8, 4, BACKGROUND));

    const std::vector<PlacedMesh> empty_meshes = {placed(Mesh{}), placed(Mesh{}), PlacedMesh{nullptr, Transform{}}};
    EXPECT_EQ(render(empty_meshes, 8, 4, BACKGROUND, MODEL), Thumbnail::filled(8, 4, BACKGROUND));

    const std::vector<PlacedMesh> cube = {placed(unit_cube())};
    EXPECT_EQ(render(cube, 0, 4, BACKGROUND, MODEL), Thumbnail::filled(0, 4, BACKGROUND));
    EXPECT_EQ(render(cube, 5, 0, BACKGROUND, MODEL), Thumbnail::filled(5, 0, BACKGROUND));
}

// The drawing fills 88 % of the tighter axis, centred: a square facing the viewer
// covers pixels 6 to 93 of 100, and on a 200 × 100 picture columns 56 to 143.
TEST(Render, FacingSquareFills88PercentOfTheTighterAxis) {
    const std::vector<PlacedMesh> square = {placed(facing_square())};

    const Thumbnail t = render(square, 100, 100, BACKGROUND, MODEL);
    for (std::uint32_t i = 0; i < 100; ++i) {
        const Rgb expected = (i >= 6 && i <= 93) ? FACING_VIEWER : BACKGROUND;
        EXPECT_EQ(t.at(i, 50), expected) << "column " << i;
        EXPECT_EQ(t.at(50, i), expected) << "row " << i;
    }

    const Thumbnail wide = render(square, 200, 100, BACKGROUND, MODEL);
    for (std::uint32_t x = 0; x < 200; ++x) {
        EXPECT_EQ(wide.at(x, 50), (x >= 56 && x <= 143) ? FACING_VIEWER : BACKGROUND) << "column " << x;
    }
    for (std::uint32_t y = 0; y < 100; ++y) {
        EXPECT_EQ(wide.at(100, y), (y >= 6 && y <= 93) ? FACING_VIEWER : BACKGROUND) << "row " << y;
    }
}

// The three faces seen from the fixed view (top, front, right) each take their own
// flat shade; nothing else but the background appears.
TEST(Render, CubeFacesAreFlatShaded) {
    const std::vector<PlacedMesh> cube = {placed(unit_cube())};
    const Thumbnail t = render(cube, 64, 64, BACKGROUND, MODEL);
    EXPECT_EQ(t.at(32, 15), FACING_UP);
    EXPECT_EQ(t.at(19, 38), FACING_FRONT);
    EXPECT_EQ(t.at(44, 38), FACING_RIGHT);
    EXPECT_EQ(t.at(0, 0), BACKGROUND);
    EXPECT_EQ(t.at(2, 32), BACKGROUND);
    EXPECT_EQ(t.at(32, 62), BACKGROUND);
    EXPECT_EQ(colours_of(t), (std::set{key(BACKGROUND), key(FACING_UP), key(FACING_FRONT), key(FACING_RIGHT)}));
}

// The placement is applied: a cube stretched by its transform looks exactly like a
// cube whose positions were stretched.
TEST(Render, PlacementIsApplied) {
    Mesh stretched = unit_cube();
    for (Vec3& p : stretched.positions) {
        p.x *= 3.0F;
    }
    Transform scale;
    scale.scale = Vec3{3.0F, 1.0F, 1.0F};
    const std::vector<PlacedMesh> by_transform = {placed(unit_cube(), scale)};
    const std::vector<PlacedMesh> by_positions = {placed(stretched)};
    const Thumbnail t = render(by_transform, 48, 40, BACKGROUND, MODEL);
    EXPECT_EQ(t, render(by_positions, 48, 40, BACKGROUND, MODEL));
    EXPECT_NE(t, render(std::vector<PlacedMesh>{placed(unit_cube())}, 48, 40, BACKGROUND, MODEL));
}

// A floor square and a wall facing -y, the wall moved along the line of sight in
// front of or behind the floor. Screen positions do not change; at pixels both
// cover, the nearer one shows, whichever is drawn first.
TEST(Render, NearerSurfaceHidesFartherOne) {
    const Mesh floor{{Vec3{0, 0, 0}, Vec3{2, 0, 0}, Vec3{2, 2, 0}, Vec3{0, 2, 0}}, {{0, 1, 2}, {0, 2, 3}}};
    const Mesh wall{{Vec3{0, 0, 0}, Vec3{2, 0, 0}, Vec3{2, 0, 2}, Vec3{0, 0, 2}}, {{0, 1, 2}, {0, 2, 3}}};
    struct Case {
        const char* name;
        float shift;  // along the line of sight, away from the viewer
        Rgb shared;   // what the pixel covered by both shows
    };
    for (const Case c : {Case{"wall in front", -5.0F, FACING_FRONT}, Case{"wall behind", 5.0F, FACING_UP}}) {
        Transform moved;
        moved.translation = AWAY * c.shift;
        const std::vector<PlacedMesh> floor_first = {placed(floor), placed(wall, moved)};
        const std::vector<PlacedMesh> wall_first = {placed(wall, moved), placed(floor)};
        const Thumbnail t = render(floor_first, 64, 64, BACKGROUND, MODEL);
        EXPECT_EQ(t, render(wall_first, 64, 64, BACKGROUND, MODEL)) << c.name;
        EXPECT_EQ(t.at(24, 43), c.shared) << c.name;
        EXPECT_EQ(t.at(44, 43), FACING_UP) << c.name;     // floor only
        EXPECT_EQ(t.at(16, 20), FACING_FRONT) << c.name;  // wall only
    }
}

// A triangle seen edge-on has no screen area and is not drawn, although it is a
// proper triangle in space.
TEST(Render, EdgeOnTriangleIsNotDrawn) {
    const Mesh edge_on{{Vec3{0, 0, 0}, Vec3{1, -1, 0}, Vec3{0, 0, 1}}, {{0, 1, 2}}};
    const std::vector<PlacedMesh> meshes = {placed(edge_on)};
    EXPECT_EQ(render(meshes, 32, 32, BACKGROUND, MODEL), Thumbnail::filled(32, 32, BACKGROUND));
}

// Either winding is drawn alike, and a triangle naming a vertex past the list is
// skipped without disturbing the rest.
TEST(Render, WindingAndBadIndices) {
    const Mesh forward{{Vec3{}, SCREEN_RIGHT, SCREEN_UP}, {{0, 1, 2}}};
    const Mesh backward{{Vec3{}, SCREEN_RIGHT, SCREEN_UP}, {{0, 2, 1}}};
    const Mesh with_bad{{Vec3{}, SCREEN_RIGHT, SCREEN_UP}, {{0, 1, 3}, {0, 1, 2}, {7, 0, 1}}};
    const Thumbnail t = render(std::vector<PlacedMesh>{placed(forward)}, 40, 40, BACKGROUND, MODEL);
    EXPECT_EQ(t.at(10, 28), FACING_VIEWER);  // lower left: the triangle's right angle
    EXPECT_EQ(t.at(30, 10), BACKGROUND);     // upper right: beyond its long side
    EXPECT_EQ(render(std::vector<PlacedMesh>{placed(backward)}, 40, 40, BACKGROUND, MODEL), t);
    EXPECT_EQ(render(std::vector<PlacedMesh>{placed(with_bad)}, 40, 40, BACKGROUND, MODEL), t);
}

}  // namespace
