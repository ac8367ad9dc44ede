// The orbit camera: its matrices, framing, the home view, turns and gesture rules.

#include "quorvel_app/camera.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "model_files.hpp"
#include "quorvel_app/panels/viewport_panel.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/state.hpp"

namespace {

using core_geometry::math::Mat4;
using core_geometry::math::Vec3;
using quorvel_app::camera::CameraTurn;
using quorvel_app::camera::OrbitCamera;
namespace camera = quorvel_app::camera;
namespace viewport = quorvel_app::panels::viewport_panel;

struct Clip {
    float x, y, z, w;
};

Clip apply(const Mat4& m, Vec3 p) {
    Clip c{};
    c.x = m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3);
    c.y = m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3);
    c.z = m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3);
    c.w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
    return c;
}

Vec3 along_view(const OrbitCamera& c, float from_eye) {
    const Vec3 eye = c.eye();
    const Vec3 f = (c.target - eye) / core_geometry::math::length(c.target - eye);
    return eye + f * from_eye;
}

quorvel_app::scene::Scene scene_with_box(Vec3 size, Vec3 at) {
    quorvel_app::scene::Scene scene;
    core_geometry::transform::Transform t;
    t.translation = at;
    auto mesh = std::make_shared<const core_geometry::mesh::Mesh>(quorvel_app::testing::box_mesh({0, 0, 0}, size));
    scene.insert(quorvel_app::scene::Imported::make("box", mesh, t, {}));
    return scene;
}

TEST(OrbitCamera, TheDefaultIsTheHomeViewOfTheDefaultVolume) {
    const OrbitCamera home = camera::home(150.0F, 80.0F, 165.0F, false);
    const OrbitCamera fresh;
    EXPECT_FLOAT_EQ(home.distance, 304.18079F);
    EXPECT_EQ(fresh, home);
    // The eye of the front view stands on the −Y side, above the plate.
    const Vec3 eye = fresh.eye();
    EXPECT_NEAR(eye.x, 75.0F, 1e-3F);
    EXPECT_LT(eye.y, 0.0F);
    EXPECT_GT(eye.z, 0.0F);
}

TEST(OrbitCamera, PerspectiveDepthRunsFromZeroAtNearToOneAtFar) {
    const OrbitCamera c;
    const Mat4 m = c.view_projection(1.5F);
    const float near = std::max(0.01F * c.distance, 0.1F);
    const Clip at_near = apply(m, along_view(c, near));
    const Clip at_far = apply(m, along_view(c, 20.0F * c.distance));
    const Clip at_target = apply(m, c.target);
    EXPECT_NEAR(at_near.z / at_near.w, 0.0F, 1e-4F);
    EXPECT_NEAR(at_far.z / at_far.w, 1.0F, 1e-4F);
    EXPECT_NEAR(at_target.x / at_target.w, 0.0F, 1e-5F);
    EXPECT_NEAR(at_target.y / at_target.w, 0.0F, 1e-5F);
    // Up on the screen is up in the world.
    const Clip above = apply(m, c.target + Vec3{0, 0, 10});
    EXPECT_GT(above.y / above.w, 0.0F);
}

TEST(OrbitCamera, OrthographicDepthAndHeightMatchThePerspectiveAtTheTarget) {
    OrbitCamera c;
    c.orthographic = true;
    const Mat4 m = c.view_projection(2.0F);
    EXPECT_NEAR(apply(m, c.eye()).z, 1.0F / 3.0F, 1e-5F);
    EXPECT_NEAR(apply(m, along_view(c, -10.0F * c.distance)).z, 0.0F, 1e-4F);
    EXPECT_NEAR(apply(m, along_view(c, 20.0F * c.distance)).z, 1.0F, 1e-4F);
    // A point half the visible height above the target lies on the top edge in both.
    const float half = c.distance * std::tan(c.fov / 2.0F);
    const Vec3 up_screen = {0.0F, std::sin(c.pitch), std::cos(c.pitch)};  // the view's up at yaw −π/2
    const Vec3 top = c.target + up_screen * half;
    const Clip ortho = apply(m, top);
    c.orthographic = false;
    const Clip persp = apply(c.view_projection(2.0F), top);
    EXPECT_NEAR(ortho.y / ortho.w, 1.0F, 1e-4F);
    EXPECT_NEAR(persp.y / persp.w, 1.0F, 1e-4F);
}

TEST(OrbitCamera, AnAspectAtOrBelowZeroOrNaNCountsAsAThousandth) {
    const OrbitCamera c;
    const Mat4 expected = c.view_projection(0.001F);
    for (const float aspect : {0.0F, -3.0F, std::numeric_limits<float>::quiet_NaN()}) {
        const Mat4 m = c.view_projection(aspect);
        for (int col = 0; col < 4; ++col) {
            for (int row = 0; row < 4; ++row) EXPECT_FLOAT_EQ(m(row, col), expected(row, col)) << aspect;
        }
    }
}

TEST(Framing, BoundsSetTheTargetAndDistanceAndKeepTheAngles) {
    quorvel_app::state::Plate plate;
    quorvel_app::state::View view;
    view.camera.yaw = 0.3F;
    view.camera.pitch = -0.2F;
    view.camera.orthographic = true;
    const auto scene = scene_with_box({20, 10, 40}, {10, 10, 0});
    viewport::frame_view(scene, plate, view);
    EXPECT_FLOAT_EQ(view.camera.target.x, 20.0F);
    EXPECT_FLOAT_EQ(view.camera.target.y, 15.0F);
    EXPECT_FLOAT_EQ(view.camera.target.z, 20.0F);
    const float radius = 0.5F * std::sqrt(20.0F * 20 + 10 * 10 + 40 * 40);
    EXPECT_NEAR(view.camera.distance, radius / std::sin(0.4F), 1e-3F);
    EXPECT_FLOAT_EQ(view.camera.yaw, 0.3F);
    EXPECT_FLOAT_EQ(view.camera.pitch, -0.2F);
    EXPECT_TRUE(view.camera.orthographic);

    // A tiny model still frames from at least 1 / sin(fov / 2).
    viewport::frame_view(scene_with_box({0.01F, 0.01F, 0.01F}, {5, 5, 0}), plate, view);
    EXPECT_NEAR(view.camera.distance, 1.0F / std::sin(0.4F), 1e-4F);
}

TEST(Framing, AnEmptyPlateGivesTheHomeViewKeepingOrthographicAndEndsATurn) {
    quorvel_app::state::Plate plate;
    plate.volume_mm = {200.0F, 120.0F, 250.0F};
    quorvel_app::state::View view;
    view.camera.fov = 1.2F;
    view.camera.yaw = 2.0F;
    view.camera.orthographic = true;
    view.turn = camera::turn_to(view.camera, OrbitCamera{}, 0.0);
    viewport::frame_view(quorvel_app::scene::Scene{}, plate, view);
    EXPECT_EQ(view.camera, camera::home(200.0F, 120.0F, 250.0F, true));
    EXPECT_FLOAT_EQ(view.camera.fov, 0.8F);
    EXPECT_FALSE(view.turn.has_value());
}

// A model can land while the layout is still changing, so that the stage it was framed
// for is not the one it is shown in: the view is framed again for each stage of a new
// shape until a drawing keeps the shape, and never once the framing has settled or the
// user has framed something else.
TEST(Framing, AViewFramedWhileTheStageChangesShapeEndsFramedForTheStageItIsShownIn) {
    quorvel_app::state::Plate plate;
    const auto scene = scene_with_box({60, 10, 10}, {10, 10, 0});
    const std::array<float, 4> wide{0, 0, 1600, 600};
    const std::array<float, 4> narrow{300, 40, 500, 700};
    const auto framed_for = [&](const std::array<float, 4>& stage) {
        quorvel_app::state::View settled;
        settled.stage_rect = stage;
        viewport::frame_view(scene, plate, settled);
        return settled.camera.distance;
    };
    ASSERT_GT(framed_for(narrow), framed_for(wide) * 1.2F) << "the narrow stage must need a farther camera";

    quorvel_app::state::View view;
    view.stage_rect = wide;  // the stage as last drawn, before the layout changed
    viewport::frame_view(scene, plate, view);
    EXPECT_FLOAT_EQ(view.camera.distance, framed_for(wide));
    viewport::stage_drawn(scene, plate, view, narrow);
    EXPECT_FLOAT_EQ(view.camera.distance, framed_for(narrow));
    viewport::stage_drawn(scene, plate, view, narrow);  // the layout has settled
    EXPECT_FALSE(view.framing_unsettled);
    viewport::stage_drawn(scene, plate, view, wide);  // a later resize keeps the camera
    EXPECT_FLOAT_EQ(view.camera.distance, framed_for(narrow));
    EXPECT_EQ(view.stage_rect, wide);

    // Framing points (a selection) ends the pending framing of the whole plate.
    viewport::frame_view(scene, plate, view);
    const std::array<Vec3, 1> point{Vec3{15, 15, 5}};
    viewport::frame_points(point, view);
    const OrbitCamera on_point = view.camera;
    viewport::stage_drawn(scene, plate, view, narrow);
    EXPECT_EQ(view.camera, on_point);
}

TEST(CameraTurn, GoesTheShorterWayAndEndsAtItsGoal) {
    OrbitCamera from;
    from.yaw = 3.0F;
    OrbitCamera to = from;
    to.yaw = -3.0F;
    to.pitch = 1.0F;
    to.orthographic = true;
    OrbitCamera cam = from;
    std::optional<CameraTurn> turn = camera::turn_to(from, to, 10.0);
    EXPECT_TRUE(camera::step_turn(turn, cam, 10.175));  // half way: smoothstep 0.5
    EXPECT_NEAR(cam.yaw, 3.0F + 0.5F * (6.2831855F - 6.0F), 1e-4F);
    EXPECT_NEAR(cam.pitch, 0.725F, 1e-5F);
    EXPECT_TRUE(cam.orthographic);  // from the first step on
    EXPECT_FALSE(camera::step_turn(turn, cam, 10.35));
    EXPECT_FALSE(turn.has_value());
    EXPECT_NEAR(cam.yaw, 3.0F + 0.28318548F, 1e-4F);
    EXPECT_FLOAT_EQ(cam.pitch, 1.0F);
    // Without a turn nothing moves.
    const OrbitCamera kept = cam;
    EXPECT_FALSE(camera::step_turn(turn, cam, 11.0));
    EXPECT_EQ(cam, kept);
}

TEST(Gestures, OrbitStopsShortOfThePoleAndZoomAtOneMillimetre) {
    OrbitCamera c;
    camera::orbit(c, 10.0F, 1e6F);
    EXPECT_FLOAT_EQ(c.pitch, 1.5607964F);
    EXPECT_FLOAT_EQ(c.yaw, -1.5707964F - 0.09F);
    camera::orbit(c, 0.0F, -1e6F);
    EXPECT_FLOAT_EQ(c.pitch, -1.5607964F);

    OrbitCamera z;
    camera::zoom(z, 1e6F, false);  // scrolling up zooms in
    EXPECT_FLOAT_EQ(z.distance, 1.0F);
    camera::zoom(z, 100.0F, true);  // inverted: up zooms out
    EXPECT_NEAR(z.distance, std::exp(0.15F), 1e-5F);
    const float before = z.distance;
    camera::zoom(z, 0.0F, false);
    EXPECT_FLOAT_EQ(z.distance, before);
}

TEST(Gestures, PanMovesThePlateWithThePointerAndNothingOnAZeroHeightStage) {
    OrbitCamera c;
    const OrbitCamera kept = c;
    camera::pan(c, 0.0F, 30.0F, 10.0F);
    camera::pan(c, -5.0F, 30.0F, 10.0F);
    EXPECT_EQ(c, kept);

    // Dragging right by a quarter of the stage height moves the target left by a
    // quarter of the visible height: the plate follows the pointer.
    const float height = 400.0F;
    camera::pan(c, height, 100.0F, 0.0F);
    const float visible = 2.0F * kept.distance * std::tan(kept.fov / 2.0F);
    EXPECT_NEAR(c.target.x, kept.target.x - visible / 4.0F, 1e-3F);
    EXPECT_NEAR(c.target.y, kept.target.y, 1e-4F);
    EXPECT_NEAR(c.target.z, kept.target.z, 1e-4F);
}

}  // namespace
