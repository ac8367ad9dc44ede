// The pick ray through the stage, the model surface under the pointer, and the
// screen-to-world measures built on the ray (reach, slack, the camera plane).

#include "quorvel_app/pick.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/math.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/panels/viewport_panel/picking.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/supports.hpp"
#include "stage_picks.hpp"

namespace {

using core_geometry::math::cross;
using core_geometry::math::dot;
using core_geometry::math::length;
using core_geometry::math::Vec3;
using quorvel_app::camera::OrbitCamera;
using quorvel_app::pick::pick_ray;
using quorvel_app::pick::pick_surface;
using quorvel_app::pick::Point;
using quorvel_app::pick::Rect;
using quorvel_app::scene::ObjectId;
using quorvel_app::scene::Scene;
using quorvel_app::testing::add_model;
using quorvel_app::testing::boxes;
using quorvel_app::testing::front_camera;
using quorvel_app::testing::screen_of;
namespace picking = quorvel_app::panels::viewport_panel::picking;

// A stage 800 × 500 points whose top-left corner is not at the origin.
constexpr Rect STAGE{.min = {100.0F, 40.0F}, .max = {900.0F, 540.0F}};
constexpr Point CENTRE{500.0F, 290.0F};

Vec3 unit(Vec3 v) { return v / length(v); }

// The distance of `p` from the line through `o` along the unit `d`.
float off_line(Vec3 p, Vec3 o, Vec3 d) { return length(cross(p - o, d)); }

OrbitCamera tilted() {
    OrbitCamera camera;
    camera.target = {40.0F, 30.0F, 10.0F};
    camera.yaw = -1.1F;
    camera.pitch = 0.6F;
    camera.distance = 180.0F;
    return camera;
}

TEST(PickRay, NothingWithoutAStageArea) {
    Scene scene;
    add_model(scene, boxes({{{-100, -100, 0}, {200, 200, 50}}}));
    const quorvel_app::supports::SupportTool tool;
    const OrbitCamera camera;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::pair<std::string, Rect>> rects{
        {"zero width", {{100, 40}, {100, 540}}},
        {"zero height", {{100, 40}, {900, 40}}},
        {"inside out", {{900, 540}, {100, 40}}},
        {"NaN corner", {{nan, 40}, {900, 540}}},
    };
    for (const auto& [name, rect] : rects) {
        EXPECT_FALSE(pick_ray(camera, rect, CENTRE)) << name;
        EXPECT_FALSE(pick_surface(scene, camera, rect, CENTRE)) << name;
        EXPECT_EQ(picking::aim_slack_mm(camera, rect, CENTRE), 0.0F) << name;
        EXPECT_EQ(picking::reach_at(camera, rect, camera.target, CENTRE, 10.0F), 0.0F) << name;
        EXPECT_FALSE(picking::on_camera_plane(camera, rect, camera.target, CENTRE)) << name;
        EXPECT_FALSE(picking::grab_under_cursor(scene, tool, camera, rect, CENTRE)) << name;
    }
}

TEST(PickRay, ThroughTheCentreTheViewAxisFromTheNearPlane) {
    // Perspective: the centre ray leaves the near plane (1 % of the distance in front
    // of the eye) towards the target.
    const OrbitCamera camera = tilted();
    const auto ray = pick_ray(camera, STAGE, CENTRE);
    ASSERT_TRUE(ray);
    const Vec3 forward = unit(camera.target - camera.eye());
    EXPECT_NEAR(length(ray->direction), 1.0F, 1e-6F);
    EXPECT_NEAR(dot(ray->direction, forward), 1.0F, 1e-6F);
    EXPECT_LT(length(ray->origin - (camera.eye() + forward * 1.8F)), 2e-3F);

    // Orthographic, looking along +Y: every ray runs along the view axis; at the
    // stage's right edge it is offset by half the view's width (aspect × distance ×
    // tan(fov / 2)), and it starts 10 distances behind the eye.
    const OrbitCamera ortho = front_camera({20.0F, 30.0F, 5.0F}, 100.0F, 0.0F, true);
    const auto edge = pick_ray(ortho, STAGE, Point{900.0F, 290.0F});
    ASSERT_TRUE(edge);
    const float half_width = 1.6F * 100.0F * std::tan(0.4F);
    EXPECT_NEAR(edge->direction.y, 1.0F, 1e-6F);
    EXPECT_NEAR(edge->origin.x, 20.0F + half_width, 1e-3F);
    EXPECT_NEAR(edge->origin.y, 30.0F - 1100.0F, 1e-2F);
    EXPECT_NEAR(edge->origin.z, 5.0F, 1e-3F);
}

TEST(PickRay, PassesThroughThePointShownUnderThePointer) {
    const std::vector<std::pair<std::string, OrbitCamera>> cameras{
        {"home", OrbitCamera{}},
        {"tilted", tilted()},
        {"from below", front_camera({10, 10, 12}, 60.0F, -0.4F)},
        {"orthographic",
         [] {
             OrbitCamera c = tilted();
             c.orthographic = true;
             return c;
         }()},
    };
    const std::vector<Vec3> points{{75, 40, 0}, {10, 70, 30}, {140, 5, 60}, {50, 50, -5}};
    for (const auto& [name, camera] : cameras) {
        for (const Vec3 p : points) {
            const auto ray = pick_ray(camera, STAGE, screen_of(camera, STAGE, p));
            ASSERT_TRUE(ray) << name;
            EXPECT_LT(off_line(p, ray->origin, ray->direction), 5e-3F) << name << " " << p.x;
            EXPECT_GT(dot(p - ray->origin, ray->direction), 0.0F) << name << " " << p.x;
        }
    }
}

// Two boxes seen from the front: `near` spans y 20..30, `far` y 40..50; both cover
// x 0..40, z 0..20.
struct TwoBoxes {
    Scene scene;
    ObjectId near = 0;
    ObjectId far = 0;
    OrbitCamera camera = front_camera({20, 35, 10}, 150.0F, 0.3F);

    explicit TwoBoxes(bool far_first) {
        const auto near_mesh = boxes({{{0, 20, 0}, {40, 30, 20}}});
        const auto far_mesh = boxes({{{0, 40, 0}, {40, 50, 20}}});
        if (far_first) far = add_model(scene, far_mesh);
        near = add_model(scene, near_mesh);
        if (!far_first) far = add_model(scene, far_mesh);
    }
};

TEST(PickSurface, TheNearestVisibleModelOfTheShownPlate) {
    for (const bool far_first : {false, true}) {
        TwoBoxes s(far_first);
        const Point pointer = screen_of(s.camera, STAGE, {20, 20, 10});
        const auto ray = pick_ray(s.camera, STAGE, pointer);
        ASSERT_TRUE(ray);

        const auto hit = pick_surface(s.scene, s.camera, STAGE, pointer);
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->model, s.near);
        EXPECT_NEAR(hit->hit.point.y, 20.0F, 1e-3F);
        EXPECT_NEAR(hit->hit.point.x, 20.0F, 1e-2F);
        EXPECT_NEAR(hit->hit.point.z, 10.0F, 1e-2F);
        EXPECT_NEAR(hit->hit.distance, length(hit->hit.point - ray->origin), 1e-2F);

        // A hidden model is never picked: the one behind it is.
        s.scene.find(s.near)->visible = false;
        const auto behind = pick_surface(s.scene, s.camera, STAGE, pointer);
        ASSERT_TRUE(behind);
        EXPECT_EQ(behind->model, s.far);
        EXPECT_NEAR(behind->hit.point.y, 40.0F, 1e-3F);

        // Nor is a model on another plate.
        s.scene.find(s.near)->visible = true;
        s.scene.find(s.near)->plate = 1;
        s.scene.plates.push_back("Plate 2");
        EXPECT_EQ(pick_surface(s.scene, s.camera, STAGE, pointer)->model, s.far);
        s.scene.show_plate(1);
        EXPECT_EQ(pick_surface(s.scene, s.camera, STAGE, pointer)->model, s.near);
    }
}

TEST(PickSurface, EqualDistancesGoToTheEarlierModel) {
    Scene scene;
    const auto mesh = boxes({{{0, 20, 0}, {40, 30, 20}}});
    const ObjectId first = add_model(scene, mesh);
    const ObjectId second = add_model(scene, mesh);
    const OrbitCamera camera = front_camera({20, 35, 10}, 150.0F, 0.3F);
    const Point pointer = screen_of(camera, STAGE, {12, 20, 7});
    EXPECT_EQ(pick_surface(scene, camera, STAGE, pointer)->model, first);
    std::swap(scene.objects[0], scene.objects[1]);
    EXPECT_EQ(pick_surface(scene, camera, STAGE, pointer)->model, second);
}

TEST(PickSurface, NothingUnderThePointer) {
    TwoBoxes s(false);
    EXPECT_FALSE(pick_surface(s.scene, s.camera, STAGE, screen_of(s.camera, STAGE, {70, 20, 10})));
    EXPECT_FALSE(pick_surface(s.scene, s.camera, STAGE, screen_of(s.camera, STAGE, {20, 20, 45})));
    Scene empty;
    EXPECT_FALSE(pick_surface(empty, s.camera, STAGE, CENTRE));
}

TEST(PickReach, WhatSomePointsSpanAtADepth) {
    // Perspective: at the target, p points span distance × tan(fov / 2) × 2p / height.
    const OrbitCamera camera = tilted();
    const float per_point = 180.0F * std::tan(0.4F) * 2.0F / 500.0F;
    EXPECT_NEAR(picking::reach_at(camera, STAGE, camera.target, CENTRE, 10.0F), 10.0F * per_point, 1e-3F);
    EXPECT_NEAR(picking::aim_slack_mm(camera, STAGE, CENTRE), 2.0F * per_point, 1e-3F);
    // Twice as far, twice as much.
    const Vec3 deeper = camera.target + unit(camera.target - camera.eye()) * 180.0F;
    EXPECT_NEAR(picking::reach_at(camera, STAGE, deeper, CENTRE, 10.0F), 20.0F * per_point, 2e-3F);
    EXPECT_NEAR(picking::reach_at(camera, STAGE, camera.target, CENTRE, 0.0F), 0.0F, 5e-3F);

    // Orthographic: the same at every depth and every pointer position.
    OrbitCamera ortho = camera;
    ortho.orthographic = true;
    for (const Vec3 at : {camera.target, deeper, camera.eye()}) {
        EXPECT_NEAR(picking::reach_at(ortho, STAGE, at, CENTRE, 10.0F), 10.0F * per_point, 1e-3F);
    }
    EXPECT_NEAR(picking::aim_slack_mm(ortho, STAGE, Point{180.0F, 90.0F}), 2.0F * per_point, 1e-3F);
}

TEST(PickCameraPlane, WhereThePointerMeetsThePlaneFacingTheEye) {
    const OrbitCamera camera = tilted();
    const Vec3 at{30.0F, 45.0F, 20.0F};
    // Under the point itself: the point.
    const auto same = picking::on_camera_plane(camera, STAGE, at, screen_of(camera, STAGE, at));
    ASSERT_TRUE(same);
    EXPECT_LT(length(*same - at), 2e-3F);

    for (const Point pointer : {Point{150, 500}, Point{850, 60}, CENTRE}) {
        const auto on = picking::on_camera_plane(camera, STAGE, at, pointer);
        ASSERT_TRUE(on);
        EXPECT_NEAR(dot(*on - at, unit(camera.eye() - at)), 0.0F, 2e-3F);
        const Point back = screen_of(camera, STAGE, *on);
        EXPECT_NEAR(back.x, pointer.x, 1e-2F);
        EXPECT_NEAR(back.y, pointer.y, 1e-2F);
    }

    // Orthographic: the plane faces along the view axis wherever the point lies.
    OrbitCamera ortho = camera;
    ortho.orthographic = true;
    const Vec3 axis = unit(camera.eye() - camera.target);
    const auto flat = picking::on_camera_plane(ortho, STAGE, at, Point{200, 100});
    ASSERT_TRUE(flat);
    EXPECT_NEAR(dot(*flat - at, axis), 0.0F, 2e-3F);

    // A point level with the eye and beside it: the centre ray runs along its plane.
    const OrbitCamera front = front_camera({0, 100, 12}, 100.0F);
    EXPECT_FALSE(picking::on_camera_plane(front, STAGE, {30, 0, 12}, CENTRE));
    EXPECT_TRUE(picking::on_camera_plane(front, STAGE, {30, 5, 12}, CENTRE));
}

}  // namespace
