// The transform gizmo: hit tests, focus over a drag, and the drag maths of arrows,
// the view-plane disc and the rings under both projections, with scripted pointers;
// and how a result lands on the models.

#include "quorvel_app/gizmo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/transform.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/panels/viewport_panel/overlays.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/state.hpp"
#include "stage_picks.hpp"

namespace {

namespace gz = quorvel_app::gizmo;
namespace ov = quorvel_app::panels::viewport_panel::overlays;
using core_geometry::math::Vec3;
using gz::DQuat;
using gz::DVec3;
using gz::Handle;
using quorvel_app::camera::OrbitCamera;
using quorvel_app::pick::Point;
using quorvel_app::pick::Rect;
using quorvel_app::testing::front_camera;
using quorvel_app::testing::screen_of;

constexpr Rect STAGE{.min = {100.0F, 40.0F}, .max = {900.0F, 540.0F}};
constexpr double PI = std::numbers::pi;
constexpr double STEP = PI / 32.0;
const Vec3 C{50.0F, 40.0F, 10.0F};

struct Projection {
    std::string name;
    bool orthographic;
};
const std::vector<Projection> PROJECTIONS{{"perspective", false}, {"orthographic", true}};

// Millimetres per point at the depth of a front camera's target: the view spans
// 2 · distance · tan(fov / 2) over the stage's 500 points in both projections.
double mm_per_point(const OrbitCamera& camera) {
    return 2.0 * camera.distance * std::tan(double{camera.fov} / 2.0) / 500.0;
}

gz::Config config_for(const OrbitCamera& camera, gz::Modes modes, float size, bool snapping = false) {
    return gz::show(camera, 800.0F / 500.0F, STAGE, snapping, modes, size);
}

gz::Target at(Vec3 p, DQuat rotation = {}) { return gz::Target{.rotation = rotation, .position = gz::of(p)}; }

Point shifted(Point p, float dx, float dy) { return Point{p.x + dx, p.y + dy}; }

void expect_near(DVec3 got, DVec3 want, double tolerance, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// The angle a quaternion turns by about +Z (it must turn about Z only).
double z_turn(DQuat q) {
    EXPECT_NEAR(q.x, 0.0, 1e-9);
    EXPECT_NEAR(q.y, 0.0, 1e-9);
    return 2.0 * std::atan2(q.z, q.w);
}

TEST(GizmoHits, ArrowsAndDiscWithinSixPointsUnderBothProjections) {
    for (const auto& projection : PROJECTIONS) {
        const OrbitCamera camera = front_camera(C, 200.0F, 0.0F, projection.orthographic);
        const auto config = config_for(camera, gz::TRANSLATION_MODES, 100.0F);
        const gz::Target target = at(C);
        const auto layout = gz::layout(config, std::span(&target, 1));
        ASSERT_TRUE(layout) << projection.name;
        const double k = mm_per_point(camera);
        EXPECT_NEAR(layout->mm_per_point, k, k * 1e-4) << projection.name;
        // The front camera shows X to the right and Z up; Y runs into the screen.
        const Point on_x = screen_of(camera, STAGE, C + Vec3{static_cast<float>(60.0 * k), 0.0F, 0.0F});
        const Point on_z = screen_of(camera, STAGE, C + Vec3{0.0F, 0.0F, static_cast<float>(60.0 * k)});
        const Point centre = screen_of(camera, STAGE, C);
        struct Case {
            std::string name;
            Point pointer;
            std::optional<Handle> want;
        };
        const std::vector<Case> cases{
            {"on the X arrow", on_x, Handle{Handle::Kind::Arrow, 0}},
            {"5.5 points above the X arrow", shifted(on_x, 0.0F, -5.5F), Handle{Handle::Kind::Arrow, 0}},
            {"6.5 points below the X arrow", shifted(on_x, 0.0F, 6.5F), std::nullopt},
            {"beside the Z arrow", shifted(on_z, 4.0F, 0.0F), Handle{Handle::Kind::Arrow, 2}},
            {"the centre", centre, Handle{Handle::Kind::Arrow, 3}},
            {"12 points from the centre, between arrows", shifted(centre, -9.0F, 8.0F), Handle{Handle::Kind::Arrow, 3}},
            {"far away", shifted(centre, -200.0F, 150.0F), std::nullopt},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(gz::hit_test(*layout, c.pointer), c.want) << projection.name << ": " << c.name;
        }
    }
}

TEST(GizmoHits, NothingBehindTheCameraOrWithoutTargets) {
    const OrbitCamera camera = front_camera(C, 200.0F);
    const auto config = config_for(camera, gz::TRANSLATION_MODES, 100.0F);
    EXPECT_FALSE(gz::layout(config, {}));
    // The eye stands 200 mm in front of C (towards −Y); a target behind the eye.
    const gz::Target behind = at(C - Vec3{0.0F, 400.0F, 0.0F});
    EXPECT_FALSE(gz::layout(config, std::span(&behind, 1)));
}

TEST(GizmoFocus, HoverPressHoldsOffTheHandleAndEndsOnRelease) {
    const OrbitCamera camera = front_camera(C, 200.0F);
    const auto config = config_for(camera, gz::TRANSLATION_MODES, 100.0F);
    const std::vector<gz::Target> targets{at(C)};
    const Point on_x = screen_of(camera, STAGE, C + Vec3{static_cast<float>(60.0 * mm_per_point(camera)), 0.0F, 0.0F});
    const Point empty = shifted(on_x, 0.0F, 120.0F);

    gz::TransformGizmo gizmo;
    EXPECT_FALSE(gizmo.update(config, targets, {.pointer = on_x, .hovered = true}));
    EXPECT_TRUE(gizmo.focused()) << "hovered, so the stage leaves the coming press alone";
    EXPECT_FALSE(gizmo.held());
    // The press focuses the arrow; nothing moves until the pointer does.
    EXPECT_FALSE(gizmo.update(config, targets, {.pointer = on_x, .hovered = true, .pressed = true, .down = true}));
    EXPECT_TRUE(gizmo.held());
    // Far off the handle, and outside the stage, the drag goes on.
    const auto dragged = gizmo.update(config, targets, {.pointer = shifted(on_x, 40.0F, 120.0F), .down = true});
    ASSERT_TRUE(dragged);
    EXPECT_GT(dragged->displacement.x, 0.0);
    EXPECT_TRUE(gizmo.focused());
    // Release: no focus, and the pointer over empty space hovers nothing.
    EXPECT_FALSE(gizmo.update(config, targets, {.pointer = empty, .hovered = true}));
    EXPECT_FALSE(gizmo.held());
    EXPECT_FALSE(gizmo.update(config, targets, {.pointer = empty, .hovered = true}));
    EXPECT_FALSE(gizmo.focused());

    // A drag that began on empty space never focuses a handle it passes over.
    gz::TransformGizmo other;
    EXPECT_FALSE(other.update(config, targets, {.pointer = empty, .hovered = true, .pressed = true, .down = true}));
    EXPECT_FALSE(other.update(config, targets, {.pointer = on_x, .hovered = true, .down = true}));
    EXPECT_FALSE(other.focused());
    // Nor does a press while the pointer is over another window.
    EXPECT_FALSE(other.update(config, targets, {.pointer = on_x, .hovered = false, .pressed = true, .down = true}));
    EXPECT_FALSE(other.focused());
}

// A click on a handle whose press and release lie frames apart, as on a slow machine,
// moves nothing while the pointer stays within the drag distance of the press; past
// it, the drag counts from the press, not from the frame where it crossed.
TEST(GizmoFocus, AHeldPressMovesNothingUntilThePointerTravelsBeyondTheDragDistance) {
    const OrbitCamera camera = front_camera(C, 200.0F);
    const double k = mm_per_point(camera);
    const auto config = config_for(camera, gz::TRANSLATION_MODES, 100.0F);
    const std::vector<gz::Target> targets{at(C)};
    const Point on_x = screen_of(camera, STAGE, C + Vec3{static_cast<float>(60.0 * k), 0.0F, 0.0F});
    // A press becomes a drag once the pointer is more than four points from it.
    const float near = 3.6F;
    const float beyond = 6.0F;

    gz::TransformGizmo gizmo;
    (void)gizmo.update(config, targets, {.pointer = on_x, .hovered = true});
    EXPECT_FALSE(gizmo.update(config, targets, {.pointer = on_x, .hovered = true, .pressed = true, .down = true}));
    ASSERT_TRUE(gizmo.held());
    // Held over many frames: still, then a little along the arrow and across it.
    for (const Point p : {on_x, on_x, on_x, shifted(on_x, near, 0.0F), shifted(on_x, 0.0F, -near), on_x}) {
        EXPECT_FALSE(gizmo.update(config, targets, {.pointer = p, .hovered = true, .down = true}))
            << "a press held at " << p.x - on_x.x << ", " << p.y - on_x.y << " points from where it went down";
    }
    EXPECT_FALSE(gizmo.update(config, targets, {.pointer = on_x, .hovered = true}));
    EXPECT_FALSE(gizmo.held()) << "the release ends the press";

    // The same press travelling on: the step that passes the distance moves the model
    // by the whole way from the press, and it keeps following back inside it.
    EXPECT_FALSE(gizmo.update(config, targets, {.pointer = on_x, .hovered = true, .pressed = true, .down = true}));
    EXPECT_FALSE(gizmo.update(config, targets, {.pointer = shifted(on_x, near, 0.0F), .hovered = true, .down = true}));
    const auto crossed = gizmo.update(config, targets, {.pointer = shifted(on_x, beyond, 0.0F), .hovered = true, .down = true});
    ASSERT_TRUE(crossed);
    EXPECT_NEAR(crossed->displacement.x, beyond * k, 2e-3);
    const auto back = gizmo.update(config, targets, {.pointer = shifted(on_x, 1.0F, 0.0F), .hovered = true, .down = true});
    ASSERT_TRUE(back) << "a drag under way follows the pointer wherever it goes";
    EXPECT_NEAR(back->displacement.x, k, 2e-3);
}

TEST(GizmoDrag, XArrowMovesEveryTargetByTheProjectedDistanceSnappedWithTheFlag) {
    for (const auto& projection : PROJECTIONS) {
        const OrbitCamera camera = front_camera(C, 200.0F, 0.0F, projection.orthographic);
        const double k = mm_per_point(camera);
        const std::vector<gz::Target> targets{at(C - Vec3{10.0F, 0.0F, 0.0F}), at(C + Vec3{10.0F, 0.0F, 0.0F})};
        const Point on_x = screen_of(camera, STAGE, C + Vec3{static_cast<float>(60.0 * k), 0.0F, 0.0F});
        for (const bool snapping : {false, true}) {
            const auto config = config_for(camera, gz::TRANSLATION_MODES, 100.0F, snapping);
            const auto layout = gz::layout(config, targets);
            ASSERT_TRUE(layout);
            auto pressed = gz::press(config, *layout, Handle{Handle::Kind::Arrow, 0}, on_x, targets);
            ASSERT_TRUE(pressed);
            // Along the arrow's screen line; under the orthographic camera also with a
            // sideways part, which the axis ignores.
            const float dy = projection.orthographic ? 37.0F : 0.0F;
            const auto dragged = gz::drag(config, *pressed, shifted(on_x, 61.3F, dy));
            ASSERT_TRUE(dragged);
            const double free = 61.3 * k;
            const double want = snapping ? std::round(free / 0.1) * 0.1 : free;
            const std::string what = projection.name + (snapping ? ", snapped" : "");
            EXPECT_NEAR(dragged->displacement.x, want, snapping ? 1e-9 : 2e-3) << what;
            EXPECT_EQ(dragged->displacement.y, 0.0) << what;
            EXPECT_EQ(dragged->displacement.z, 0.0) << what;
            ASSERT_EQ(dragged->targets.size(), 2U);
            for (std::size_t i = 0; i < 2; ++i) {
                expect_near(dragged->targets[i].position, targets[i].position + DVec3{dragged->displacement.x, 0, 0}, 1e-9,
                            what);
                EXPECT_EQ(dragged->targets[i].rotation, targets[i].rotation) << what;
            }
            // Computed from the press each time: back at the press point, no move.
            const auto back = gz::drag(config, *pressed, on_x);
            ASSERT_TRUE(back);
            EXPECT_NEAR(gz::length(back->displacement), 0.0, 1e-3) << what;
        }
    }
}

TEST(GizmoDrag, ViewDiscMovesInTheCameraPlaneSnappedPerComponent) {
    const OrbitCamera camera = front_camera(C, 200.0F, 0.0F, true);
    const double k = mm_per_point(camera);
    const std::vector<gz::Target> targets{at(C)};
    const Point centre = screen_of(camera, STAGE, C);
    for (const bool snapping : {false, true}) {
        const auto config = config_for(camera, gz::TRANSLATION_MODES, 100.0F, snapping);
        auto pressed = gz::press(config, *gz::layout(config, targets), Handle{Handle::Kind::Arrow, 3}, centre, targets);
        ASSERT_TRUE(pressed);
        const auto dragged = gz::drag(config, *pressed, shifted(centre, 30.0F, -20.0F));
        ASSERT_TRUE(dragged);
        const double x = snapping ? std::round(30.0 * k / 0.1) * 0.1 : 30.0 * k;
        const double z = snapping ? std::round(20.0 * k / 0.1) * 0.1 : 20.0 * k;
        // Snapped along the camera's right and up, which a float yaw of -pi/2 leaves a
        // few 1e-8 off the world axes.
        expect_near(dragged->displacement, DVec3{x, 0.0, z}, snapping ? 1e-6 : 2e-3, snapping ? "snapped" : "free");
    }
}

TEST(GizmoDrag, RingTurnsAboutItsAxisInStepsWithSnappingAndKeepsThePivot) {
    // A camera above and to the side, so the Z ring is seen at a slant.
    for (const auto& projection : PROJECTIONS) {
        OrbitCamera camera = front_camera(C, 200.0F, 0.7F, projection.orthographic);
        camera.yaw = -1.1F;
        const DQuat start = gz::about(DVec3{1, 0, 0}, 0.3);
        const std::vector<gz::Target> targets{at(C, start)};
        const auto ring_point = [&](double angle) {
            return screen_of(camera, STAGE, C + Vec3{static_cast<float>(20.0 * std::cos(angle)),
                                                     static_cast<float>(20.0 * std::sin(angle)), 0.0F});
        };
        for (const bool snapping : {false, true}) {
            const auto config = config_for(camera, gz::ROTATION_MODES, 52.0F, snapping);
            auto pressed =
                gz::press(config, *gz::layout(config, targets), Handle{Handle::Kind::Ring, 2}, ring_point(0.2), targets);
            ASSERT_TRUE(pressed);
            const auto dragged = gz::drag(config, *pressed, ring_point(0.2 + 0.43));
            ASSERT_TRUE(dragged);
            const std::string what = projection.name + (snapping ? ", snapped" : "");
            const double want = snapping ? 4.0 * STEP : 0.43;  // 0.43 / (pi / 32) = 4.38
            EXPECT_NEAR(dragged->angle, want, snapping ? 1e-12 : 2e-4) << what;
            expect_near(dragged->axis, DVec3{0, 0, 1}, 1e-12, what);
            // One target turns about its own pivot: it stays where it was.
            expect_near(dragged->targets[0].position, gz::of(C), 1e-9, what);
            const DQuat turn = dragged->targets[0].rotation * gz::inverse(start);
            EXPECT_NEAR(z_turn(turn), want, snapping ? 1e-9 : 2e-4) << what;
        }
    }
}

TEST(GizmoDrag, ViewRingFollowsThePointerRoundPastHalfATurn) {
    const OrbitCamera camera = front_camera(C, 200.0F);
    const auto config = config_for(camera, gz::ROTATION_MODES, 52.0F);
    const std::vector<gz::Target> targets{at(C)};
    const Point centre = screen_of(camera, STAGE, C);
    const auto round_at = [&](double angle) {
        return Point{static_cast<float>(centre.x + 60.0 * std::cos(angle)),
                     static_cast<float>(centre.y - 60.0 * std::sin(angle))};
    };
    auto pressed = gz::press(config, *gz::layout(config, targets), Handle{Handle::Kind::Ring, 3}, round_at(0.0), targets);
    ASSERT_TRUE(pressed);
    std::optional<gz::Dragged> dragged;
    for (const double a : {0.8, 1.6, 2.4, 3.2, 4.0, 4.7}) dragged = gz::drag(config, *pressed, round_at(a));
    ASSERT_TRUE(dragged);
    // Counter-clockwise on the screen turns about the axis towards the eye (−Y here).
    EXPECT_NEAR(dragged->angle, 4.7, 1e-4);
    expect_near(dragged->axis, DVec3{0, -1, 0}, 1e-6, "towards the eye");
}

TEST(GizmoDrag, TwoTargetsTurnTogetherAboutTheirMean) {
    OrbitCamera camera = front_camera(C, 200.0F, 0.9F);
    camera.yaw = -0.8F;
    const auto config = config_for(camera, gz::ROTATION_MODES, 52.0F, true);
    const std::vector<gz::Target> targets{at(C - Vec3{10.0F, 0.0F, 0.0F}), at(C + Vec3{10.0F, 0.0F, 0.0F})};
    const auto ring_point = [&](double angle) {
        return screen_of(camera, STAGE, C + Vec3{static_cast<float>(15.0 * std::cos(angle)),
                                                 static_cast<float>(15.0 * std::sin(angle)), 0.0F});
    };
    auto pressed = gz::press(config, *gz::layout(config, targets), Handle{Handle::Kind::Ring, 2}, ring_point(-0.3),
                             targets);
    ASSERT_TRUE(pressed);
    const auto dragged = gz::drag(config, *pressed, ring_point(-0.3 + PI / 2.0 + 0.02));
    ASSERT_TRUE(dragged);
    ASSERT_NEAR(dragged->angle, PI / 2.0, 1e-12);
    expect_near(dragged->targets[0].position, gz::of(C) + DVec3{0, -10, 0}, 1e-9, "first");
    expect_near(dragged->targets[1].position, gz::of(C) + DVec3{0, 10, 0}, 1e-9, "second");
    EXPECT_NEAR(z_turn(dragged->targets[0].rotation), PI / 2.0, 1e-9);
    EXPECT_NEAR(z_turn(dragged->targets[1].rotation), PI / 2.0, 1e-9);
}

TEST(GizmoAxes, LocalAxesFollowThePrimaryModel) {
    quorvel_app::scene::Scene scene;
    core_geometry::transform::Transform turned;
    turned.rotation = gz::to_float(gz::about(DVec3{0, 0, 1}, PI / 4.0));
    turned.translation = {30.0F, 30.0F, 0.0F};
    const auto first = quorvel_app::testing::add_model(scene, quorvel_app::testing::boxes({{{0, 0, 0}, {10, 10, 10}}}));
    const auto second =
        quorvel_app::testing::add_model(scene, quorvel_app::testing::boxes({{{0, 0, 0}, {10, 10, 10}}}), turned);
    scene.selection = {first, second};
    const auto targets = ov::targets_of(scene);
    ASSERT_EQ(targets.ids, (std::vector<quorvel_app::scene::ObjectId>{first, second}));
    quorvel_app::state::View view;
    view.camera = front_camera(C, 200.0F, 1.2F, true);
    const ImRect rect{STAGE.min.x, STAGE.min.y, STAGE.max.x, STAGE.max.y};
    const auto [turning, moving] = ov::gizmo_configs(view, rect, targets.targets.back().rotation);
    expect_near(moving.frame[0], DVec3{1, 0, 0}, 1e-12, "global by default");

    view.axes = quorvel_app::state::Axes::Local;
    const auto [local_turning, local_moving] = ov::gizmo_configs(view, rect, targets.targets.back().rotation);
    const double h = std::sqrt(0.5);
    expect_near(local_moving.frame[0], DVec3{h, h, 0}, 1e-6, "X");
    expect_near(local_moving.frame[1], DVec3{-h, h, 0}, 1e-6, "Y");
    expect_near(local_turning.frame[2], DVec3{0, 0, 1}, 1e-6, "Z");
    // Dragging the local X arrow moves both models along the turned X.
    const auto layout = gz::layout(local_moving, targets.targets);
    ASSERT_TRUE(layout);
    const Vec3 centre = gz::to_float(layout->centre);
    const Point on_x = screen_of(view.camera, STAGE, centre + Vec3{8.0F * static_cast<float>(h), 8.0F * static_cast<float>(h), 0.0F});
    const Point further = screen_of(view.camera, STAGE, centre + Vec3{20.0F * static_cast<float>(h), 20.0F * static_cast<float>(h), 0.0F});
    auto pressed = gz::press(local_moving, *layout, Handle{Handle::Kind::Arrow, 0}, on_x, targets.targets);
    ASSERT_TRUE(pressed);
    const auto dragged = gz::drag(local_moving, *pressed, further);
    ASSERT_TRUE(dragged);
    expect_near(dragged->displacement, DVec3{12.0 * h, 12.0 * h, 0.0}, 2e-3, "along the turned X");
}

TEST(GizmoApply, TurnsByTheDeltaThenPutsThePivotOnTheResult) {
    quorvel_app::scene::Scene scene;
    core_geometry::transform::Transform placement;
    placement.translation = {10.0F, 10.0F, 0.0F};
    placement.scale = {2.0F, 1.0F, 1.0F};
    placement.rotation = gz::to_float(gz::about(DVec3{1, 0, 0}, 0.25));
    // An off-centre box: its pivot (centre of mass) is (7.5, 2.5, 2.5) in model space.
    const auto id = quorvel_app::testing::add_model(scene, quorvel_app::testing::boxes({{{5, 0, 0}, {10, 5, 5}}}), placement);
    scene.selection = {id};
    const auto before = ov::targets_of(scene);
    ASSERT_EQ(before.targets.size(), 1U);
    const DVec3 pivot = before.targets[0].position;
    // The same expected world pivot worked out by hand: T + R·(S·centre).
    const DVec3 scaled{15.0, 2.5, 2.5};
    expect_near(pivot, DVec3{10.0, 10.0, 0.0} + gz::rotate(gz::about(DVec3{1, 0, 0}, 0.25), scaled), 1e-5, "pivot");

    // Turned by 90 degrees about Z in place, then moved by (1, 2, 3).
    const DQuat q = gz::about(DVec3{0, 0, 1}, PI / 2.0);
    const gz::Target result{.rotation = q * before.targets[0].rotation, .position = pivot + DVec3{1, 2, 3},
                            .scale = before.targets[0].scale};
    ov::apply(scene, before.ids, std::span(&result, 1));
    const auto after = ov::targets_of(scene);
    expect_near(after.targets[0].position, pivot + DVec3{1, 2, 3}, 1e-4, "the pivot lands on the result");
    const DQuat r = gz::normalised(after.targets[0].rotation);
    const DQuat want = gz::normalised(result.rotation);
    EXPECT_NEAR(std::fabs(r.x * want.x + r.y * want.y + r.z * want.z + r.w * want.w), 1.0, 1e-6);
    const auto& model = *scene.find(id);
    EXPECT_EQ(model.transform.scale, (Vec3{2.0F, 1.0F, 1.0F}));
}

}  // namespace
