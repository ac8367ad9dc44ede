// The view cube's geometry: which faces show from a camera, the nine cells of a face
// and their directions, the hovered cell, and the camera a click turns to.

#include "quorvel_app/panels/view_cube.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace {

namespace cube = quorvel_app::panels::view_cube;
using quorvel_app::camera::OrbitCamera;
using quorvel_app::camera::Vec3;

constexpr float PI = std::numbers::pi_v<float>;

OrbitCamera looking(float yaw, float pitch) {
    OrbitCamera c;
    c.yaw = yaw;
    c.pitch = pitch;
    return c;
}

std::vector<std::string> shown(const OrbitCamera& c) {
    std::vector<std::string> out;
    for (const auto& f : cube::cube(c, ImVec2(100, 100), cube::SIDE)) out.emplace_back(cube::FACES[f.face].label);
    return out;
}

TEST(ViewCubeGeometry, FacesTurnedTowardsTheEyeShow) {
    using V = std::vector<std::string>;
    EXPECT_EQ(shown(looking(-PI / 2, 0.45F)), (V{"Top", "Front"})) << "the start view";
    EXPECT_EQ(shown(looking(-PI / 4, 0.6155F)), (V{"Top", "Front", "Right"}));
    EXPECT_EQ(shown(looking(0.3F, cube::PITCH_LIMIT)), (V{"Top"})) << "straight down: the sides fail 0.08";
    EXPECT_EQ(shown(looking(PI, -0.5F)), (V{"Bottom", "Left"}));
    // Just above and just below the 0.08 limit on the Front face (pitch 0 from the front
    // shows only Front; a small turn shows Right once (−f)·n passes 0.08).
    EXPECT_EQ(shown(looking(-PI / 2 + 0.079F, 0.0F)), (V{"Front"}));
    EXPECT_EQ(shown(looking(-PI / 2 + 0.081F, 0.0F)), (V{"Front", "Right"}));
}

TEST(ViewCubeGeometry, CellsCoverTheFaceAndLookFromTheirBands) {
    // Looking straight at the front (yaw −π/2, pitch 0) the Front face fills a square
    // of 2σ around the centre: its cells are axis-aligned on screen.
    const auto faces = cube::cube(looking(-PI / 2, 0.0F), ImVec2(100, 100), cube::SIDE);
    ASSERT_EQ(faces.size(), 1U);
    const float sigma = cube::SIDE / 2 / 1.7320508F;
    std::set<std::array<float, 3>> directions;
    for (const auto& cell : faces[0].cells) directions.insert({cell.direction.x, cell.direction.y, cell.direction.z});
    EXPECT_EQ(directions.size(), 9U);
    // Centre cell: straight at the face, covering the middle half of it.
    const auto& centre = faces[0].cells[4];
    EXPECT_EQ(centre.direction, (Vec3{0, -1, 0}));
    EXPECT_NEAR(centre.points[0].x, 100 - sigma / 2, 1e-3F);
    EXPECT_NEAR(centre.points[2].x, 100 + sigma / 2, 1e-3F);
    EXPECT_NEAR(centre.points[0].y, 100 + sigma / 2, 1e-3F) << "screen y grows downward";
    // Corner cell (+u, +v): the Top-Front-Right diagonal, at the face's top-right.
    const auto& corner = faces[0].cells[8];
    EXPECT_EQ(corner.direction, (Vec3{1, -1, 1}));
    EXPECT_NEAR(corner.points[2].x, 100 + sigma, 1e-3F);
    EXPECT_NEAR(corner.points[2].y, 100 - sigma, 1e-3F);
    EXPECT_EQ(faces[0].cells[1].direction, (Vec3{-1, -1, 0})) << "edge cell (−u, 0)";

    // Hovering: the cell under the pointer; edges belong to the first cell in order.
    EXPECT_EQ(cube::hovered(faces, ImVec2(100, 100)), (Vec3{0, -1, 0}));
    EXPECT_EQ(cube::hovered(faces, ImVec2(100 + 0.9F * sigma, 100 - 0.9F * sigma)), (Vec3{1, -1, 1}));
    EXPECT_FALSE(cube::hovered(faces, ImVec2(100 + 1.2F * sigma, 100)));
}

TEST(ViewCubeGeometry, TheCornerCellIsSharedByTheThreeFacesAroundIt) {
    const auto faces = cube::cube(looking(-PI / 4, 0.6155F), ImVec2(0, 0), cube::SIDE);
    ASSERT_EQ(faces.size(), 3U);
    int sharing = 0;
    for (const auto& f : faces) {
        for (const auto& cell : f.cells) sharing += cell.direction == Vec3{1, -1, 1} ? 1 : 0;
    }
    EXPECT_EQ(sharing, 3);
    // Seen along the diagonal, that corner projects onto the square's centre.
    const auto o = cube::orientation(looking(-PI / 4, std::asin(1 / std::sqrt(3.0F))));
    const ImVec2 p = cube::project(o, ImVec2(0, 0), cube::SIDE, Vec3{1, -1, 1});
    EXPECT_NEAR(p.x, 0, 1e-3F);
    EXPECT_NEAR(p.y, 0, 1e-3F);
}

TEST(ViewCubeGeometry, QuadrilateralsHoldTheirEdges) {
    const std::array<ImVec2, 4> q{ImVec2(0, 0), ImVec2(10, 0), ImVec2(10, 10), ImVec2(0, 10)};
    EXPECT_TRUE(cube::contains(q, ImVec2(5, 5)));
    EXPECT_TRUE(cube::contains(q, ImVec2(10, 5)));
    EXPECT_FALSE(cube::contains(q, ImVec2(10.01F, 5)));
    // Either winding.
    const std::array<ImVec2, 4> r{q[3], q[2], q[1], q[0]};
    EXPECT_TRUE(cube::contains(r, ImVec2(5, 5)));
}

TEST(ViewCubeGeometry, GoalCameras) {
    OrbitCamera from = looking(0.3F, 0.2F);
    from.target = {1, 2, 3};
    from.distance = 123;
    from.fov = 0.7F;
    from.orthographic = true;
    struct Case {
        const char* name;
        Vec3 direction;
        float yaw, pitch;
    };
    const Case cases[] = {
        {"Front", {0, -1, 0}, -PI / 2, 0.0F},
        {"Top keeps the yaw", {0, 0, 1}, 0.3F, 1.5607964F},
        {"Bottom", {0, 0, -1}, 0.3F, -1.5607964F},
        {"Top-Front-Right", {1, -1, 1}, -PI / 4, 0.6154797F},
        {"Back-Left edge", {-1, 1, 0}, 3 * PI / 4, 0.0F},
        {"a zero direction keeps the yaw", {0, 0, 0}, 0.3F, 0.0F},
    };
    for (const auto& c : cases) {
        const OrbitCamera to = cube::goal(from, c.direction);
        EXPECT_NEAR(to.yaw, c.yaw, 1e-6F) << c.name;
        EXPECT_NEAR(to.pitch, c.pitch, 1e-6F) << c.name;
        EXPECT_EQ(to.target, from.target) << c.name;
        EXPECT_EQ(to.distance, from.distance) << c.name;
        EXPECT_EQ(to.fov, from.fov) << c.name;
        EXPECT_EQ(to.orthographic, from.orthographic) << c.name;
    }
}

}  // namespace
