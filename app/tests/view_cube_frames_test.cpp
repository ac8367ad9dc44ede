// The view cube and the view column in headless frames: the hover tint on every face
// sharing the hovered corner, clicks that turn the camera (also mid-turn), the home
// button enabled only while the pointer rests over the cube, the column's switches,
// and both controls left out of the "Layer mask" view.

#include "quorvel_app/panels/view_column.hpp"
#include "quorvel_app/panels/view_cube.hpp"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <numbers>

#include "headless.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "app_state.hpp"

namespace {

namespace cube = quorvel_app::panels::view_cube;
namespace column = quorvel_app::panels::view_column;
namespace panels = quorvel_app::panels;
using quorvel_app::camera::OrbitCamera;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;

constexpr float PI = std::numbers::pi_v<float>;

struct App : quorvel_app::testing::AppState {
    bool over = true;  // what the frame says of the pointer over the cube's area

    // The cube at (100, 50), the column at (100, 250).
    Headless::Draw draw() {
        return [this] {
            panels::Window w = window();
            ImGui::SetCursorScreenPos(ImVec2(100, 50));
            ImGui::BeginGroup();
            cube::ui(w, over);
            ImGui::EndGroup();
            ImGui::SetCursorScreenPos(ImVec2(100, 250));
            ImGui::BeginGroup();
            column::ui(w);
            ImGui::EndGroup();
        };
    }
};

class ViewCubeFrames : public ::testing::Test {
protected:
    ViewCubeFrames() : h(Headless::Options{.width = 400, .height = 500}) {}
    void run(int n = 1) {
        for (int i = 0; i < n; ++i) h.frame(app.draw());
    }
    // Moves onto the point, presses and releases there.
    void click_at(ImVec2 p) {
        h.move(p.x, p.y);
        run();
        h.press();
        run();
        h.release();
        run();
    }
    [[nodiscard]] ImVec2 centre() const { return ImVec2(100 + cube::SIDE / 2, 50 + cube::SIDE / 2); }
    // Where a point of the cube lands on screen under the current camera.
    [[nodiscard]] ImVec2 at(quorvel_app::camera::Vec3 p) const {
        return cube::project(cube::orientation(app.view.camera), centre(), cube::SIDE, p);
    }

    App app;
    Headless h;
};

TEST_F(ViewCubeFrames, HoveringACornerTintsItOnEveryVisibleFace) {
    app.view.camera.yaw = -PI / 4;
    app.view.camera.pitch = 0.6155F;
    run(2);
    ASSERT_NE(h.find(Role::Button, "View cube"), nullptr);
    const ImU32 hover = quorvel_app::ui::paint::to_imgui({34, 17, 8, 36});
    // (The column's selected grid button has the same wash: look inside the cube only.)
    const ImRect square(100, 50, 100 + cube::SIDE, 50 + cube::SIDE);
    EXPECT_FALSE(h.has_colour(hover, &square)) << "nothing hovered yet";
    // The corner cell of each face: its inner corner (n + 0.5 u + 0.5 v towards the
    // corner) is a vertex of that face's tinted polygon alone.
    h.move(centre().x, centre().y);
    run();
    for (const auto inner : {quorvel_app::camera::Vec3{0.5F, -0.5F, 1}, {0.5F, -1, 0.5F}, {1, -0.5F, 0.5F}}) {
        const ImVec2 p = at(inner);
        const ImRect box(p.x - 1.5F, p.y - 1.5F, p.x + 1.5F, p.y + 1.5F);
        EXPECT_TRUE(h.has_colour(hover, &box)) << inner.x << " " << inner.y << " " << inner.z;
    }
    // A face centre tints only its own cell.
    const ImVec2 top = at({0, 0, 1});
    h.move(top.x, top.y);
    run();
    const auto lit = h.bounds_of(hover, &square);
    ASSERT_TRUE(lit);
    EXPECT_LT(lit->GetWidth(), cube::SIDE / 2);
}

TEST_F(ViewCubeFrames, AClickTurnsTowardsTheCell) {
    run(2);
    // The start view shows Front: its centre cell turns to yaw −π/2, pitch 0.
    const OrbitCamera before = app.view.camera;
    const ImVec2 front = at({0, -1, 0});
    click_at(front);
    ASSERT_TRUE(app.view.turn);
    EXPECT_EQ(app.view.turn->from, before);
    EXPECT_NEAR(app.view.turn->to.yaw, -PI / 2, 1e-6F);
    EXPECT_NEAR(app.view.turn->to.pitch, 0.0F, 1e-6F);
    EXPECT_EQ(app.view.turn->duration, 0.35);
    EXPECT_NEAR(app.view.turn->start, h.now(), 0.05);

    // Mid-turn (the camera part way), a click on Top starts again from where it is.
    app.view.camera.yaw = -1.4F;
    app.view.camera.pitch = 0.3F;
    run();
    const OrbitCamera mid = app.view.camera;
    const ImVec2 top = at({0, 0, 1});
    click_at(top);
    ASSERT_TRUE(app.view.turn);
    EXPECT_EQ(app.view.turn->from, mid);
    EXPECT_NEAR(app.view.turn->to.yaw, -1.4F, 1e-6F) << "Top keeps the yaw";
    EXPECT_NEAR(app.view.turn->to.pitch, cube::PITCH_LIMIT, 1e-6F);

    // The corner between Top, Front and Right.
    app.view.turn.reset();
    app.view.camera.yaw = -PI / 4;
    app.view.camera.pitch = 0.6155F;
    run();
    click_at(at({0.9F, -1.0F, 0.9F}));
    ASSERT_TRUE(app.view.turn);
    EXPECT_NEAR(app.view.turn->to.yaw, -PI / 4, 1e-6F);
    EXPECT_NEAR(app.view.turn->to.pitch, 0.6154797F, 1e-6F);
}

TEST_F(ViewCubeFrames, HomeTakesClicksOnlyWhileThePointerRestsOverTheCube) {
    app.over = false;
    app.view.camera.yaw = 0.7F;
    run(2);
    const auto* home = h.find(Role::Button, "Home view");
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(home->enabled);
    ASSERT_TRUE(h.click(Role::Button, "Home view"));
    run();
    EXPECT_FALSE(app.view.turn) << "disabled";

    app.over = true;
    run();
    EXPECT_TRUE(h.find(Role::Button, "Home view")->enabled);
    ASSERT_TRUE(h.click(Role::Button, "Home view"));
    run();
    ASSERT_TRUE(app.view.turn);
    const auto& v = app.doc.plate.volume_mm;
    EXPECT_EQ(app.view.turn->to, quorvel_app::camera::home(v[0], v[1], v[2], false));
}

TEST_F(ViewCubeFrames, TheColumnTogglesTheViewSwitches) {
    run(2);
    EXPECT_TRUE(h.find(Role::Button, "Plate grid")->selected);
    EXPECT_FALSE(h.find(Role::Button, "See through models")->selected);
    EXPECT_FALSE(h.find(Role::Button, "Orthographic view")->selected);
    const auto* frame = h.find(Role::Button, "Frame the view");
    ASSERT_NE(frame, nullptr);
    const auto* grid = h.find(Role::Button, "Plate grid");
    EXPECT_EQ(grid->y, frame->y + frame->height + 2) << "2 points apart";

    ASSERT_TRUE(h.click(Role::Button, "Plate grid"));
    run();
    EXPECT_FALSE(app.view.plate_grid);
    ASSERT_TRUE(h.click(Role::Button, "See through models"));
    run();
    EXPECT_TRUE(app.view.see_through);
    EXPECT_TRUE(h.find(Role::Button, "See through models")->selected);

    // Orthographic during a turn: the turn stops where it is.
    app.view.turn = quorvel_app::camera::turn_to(app.view.camera, cube::goal(app.view.camera, {0, 0, 1}), h.now());
    const OrbitCamera here = app.view.camera;
    ASSERT_TRUE(h.click(Role::Button, "Orthographic view"));
    run();
    EXPECT_FALSE(app.view.turn);
    EXPECT_TRUE(app.view.camera.orthographic);
    EXPECT_EQ(app.view.camera.yaw, here.yaw);

    // Frame: at once, no turn; an empty plate frames the build volume.
    app.view.camera.yaw = 1.0F;
    ASSERT_TRUE(h.click(Role::Button, "Frame the view"));
    run();
    EXPECT_FALSE(app.view.turn);
    const auto& v = app.doc.plate.volume_mm;
    EXPECT_EQ(app.view.camera, quorvel_app::camera::home(v[0], v[1], v[2], true));
}

TEST(ViewCubeWindow, TheLayerMaskAloneShowsNeitherControl) {
    App app;
    Headless h(Headless::Options{.width = 1400, .height = 900});
    app.view.stage_shown = true;
    const auto show = [&] {
        for (int i = 0; i < 3; ++i) h.frame([&] { app.window().show(); });
    };
    show();
    EXPECT_NE(h.find(Role::Button, "View cube"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Plate grid"), nullptr);
    app.layers = true;
    show();
    EXPECT_NE(h.find(Role::Button, "View cube"), nullptr) << "side by side: in the stage's part";
    EXPECT_NE(h.find(Role::Button, "Orthographic view"), nullptr);
    app.view.mask_only = true;
    show();
    EXPECT_EQ(h.find(Role::Button, "View cube"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Plate grid"), nullptr);
}

}  // namespace
