// Plate painting in a real toolkit frame (no window, no GL): what reaches the stage's
// draw list (the backdrop, one paint callback carrying the frame's record, the toolkit's
// render-state reset, the axis letters as glyphs at their projected points) and the
// repaint requests of a moving camera.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/panels/viewport_panel.hpp"
#include "quorvel_app/render/callback.hpp"
#include "quorvel_app/ui/fonts.hpp"

namespace {

namespace vp = quorvel_app::panels::viewport_panel;
namespace cb = quorvel_app::render::callback;
using core_geometry::math::Vec3;
using quorvel_app::testing::Headless;

// The stage: 600 x 400 points from (40, 30), a front view of the origin 100 mm away.
struct Stage {
    quorvel_app::scene::Scene scene;
    quorvel_app::state::Plate plate;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;
    ImRect rect{40, 30, 640, 430};

    Stage() {
        view.camera = {.target = {0, 0, 0}, .yaw = -std::numbers::pi_v<float> / 2, .pitch = 0, .distance = 100,
                       .fov = 0.8F};
    }
    ~Stage() { cb::end_frame(); }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    Headless::Draw draw() {
        return [this] {
            cb::end_frame();  // the frame driver drops the last frame's records after drawing
            const vp::Stage stage{.tool = quorvel_app::workspace::Tool::Select,
                                  .scene = scene,
                                  .plate = plate,
                                  .view = view,
                                  .tools = tools,
                                  .relief = tools.relief,
                                  .machine = machine,
                                  .layers = false};
            vp::paint_plate(*ImGui::GetWindowDrawList(), stage, rect, std::nullopt);
        };
    }
    void add_box(Vec3 low, Vec3 high) {
        scene.insert(quorvel_app::scene::Imported::make(
            "box", std::make_shared<const core_geometry::mesh::Mesh>(quorvel_app::testing::box_mesh(low, high)), {},
            {}));
    }
    // Where an anchor on the X or Z axis lands under the front view.
    [[nodiscard]] ImVec2 projected(Vec3 p) const {
        const float aspect = rect.GetWidth() / rect.GetHeight();
        float nx = 0;
        float ny = 0;
        if (view.camera.orthographic) {
            const float half = 100.0F * std::tan(0.4F);
            nx = p.x / (aspect * half);
            ny = p.z / half;
        } else {
            const float h = 1.0F / std::tan(0.4F);
            nx = h / aspect * p.x / (100.0F + p.y);
            ny = h * p.z / (100.0F + p.y);
        }
        return {rect.Min.x + (nx * 0.5F + 0.5F) * rect.GetWidth(), rect.Min.y + (0.5F - ny * 0.5F) * rect.GetHeight()};
    }
};

ImFont* letter_font() { return quorvel_app::ui::fonts::get(quorvel_app::ui::fonts::Family::semibold(), 11); }

bool letter_at(const Headless& h, char letter, ImVec2 at) {
    const ImRect near(at.x - 8, at.y - 8, at.x + 8, at.y + 8);
    return h.drew_glyph(letter_font(), static_cast<ImWchar>(letter), &near);
}

TEST(PlatePaintFrames, BackdropThenOneCallbackCarryingTheRecordThenTheReset) {
    Headless h;
    Stage s;
    h.frame(s.draw());

    const ImU32 backdrop = IM_COL32(12, 14, 17, 255);
    const auto box = h.bounds_of(backdrop);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->Min.x, s.rect.Min.x);
    EXPECT_EQ(box->Min.y, s.rect.Min.y);
    EXPECT_EQ(box->Max.x, s.rect.Max.x);
    EXPECT_EQ(box->Max.y, s.rect.Max.y);

    ASSERT_EQ(cb::registered().size(), 1U);
    const cb::ViewportCallback* record = cb::registered().front().get();
    int callbacks = 0;
    for (const ImDrawList* list : h.draw_lists()) {
        const auto& cmds = list->CmdBuffer;
        for (int i = 0; i < cmds.Size; ++i) {
            if (cmds[i].UserCallback == nullptr || cmds[i].UserCallback == ImDrawCallback_ResetRenderState) continue;
            ++callbacks;
            EXPECT_EQ(cmds[i].UserCallbackData, record);
            // The backdrop was drawn before it; the toolkit's reset follows it.
            ASSERT_GT(i, 0);
            EXPECT_GT(cmds[i - 1].ElemCount, 0U);
            ASSERT_LT(i + 1, cmds.Size);
            EXPECT_EQ(cmds[i + 1].UserCallback, ImDrawCallback_ResetRenderState);
        }
    }
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(record->rect, (std::array<float, 4>{40, 30, 640, 430}));
    EXPECT_EQ(record->lines.size(), 30U);
    EXPECT_EQ(record->fade, 1.0F);
    // The kit's fonts are built, so the front word is laid out: two triangles a glyph.
    EXPECT_EQ(record->label.size(), 5U * 6U);
    EXPECT_NE(record->label_atlas, nullptr);
}

TEST(PlatePaintFrames, AxisLettersAreGlyphsAtTheirProjectedPointsUnlessAModelHidesThem) {
    for (const bool orthographic : {false, true}) {
        SCOPED_TRACE(orthographic ? "orthographic" : "perspective");
        Headless h;
        Stage s;
        s.view.camera.orthographic = orthographic;
        h.frame(s.draw());
        const ImVec2 x = s.projected({35, 0, 0});
        const ImVec2 y = s.rect.GetCenter();  // straight away from the eye
        const ImVec2 z = s.projected({0, 0, 35});
        EXPECT_TRUE(letter_at(h, 'X', x));
        EXPECT_TRUE(letter_at(h, 'Y', y));
        EXPECT_TRUE(letter_at(h, 'Z', z));
        EXPECT_FALSE(letter_at(h, 'X', z));

        // A box between the eye and the Y anchor, and one around the Z anchor.
        s.add_box({-5, -55, -5}, {5, -45, 5});
        s.add_box({-5, -5, 30}, {5, 5, 40});
        h.frame();
        EXPECT_TRUE(letter_at(h, 'X', x));
        EXPECT_FALSE(h.drew_glyph(letter_font(), 'Y'));
        EXPECT_FALSE(h.drew_glyph(letter_font(), 'Z'));
    }
}

TEST(PlatePaintFrames, AMovingCameraAsksForARepaintOnceItSettles) {
    Headless h;
    Stage s;
    h.frame(s.draw());
    h.frame();
    EXPECT_FALSE(h.frame().repaint_in().has_value());  // still from the start
    s.view.camera.yaw += 0.1F;
    const auto moved = h.frame().repaint_in();
    ASSERT_TRUE(moved.has_value());
    EXPECT_GT(*moved, 0.25);
    EXPECT_LE(*moved, 0.3);
    EXPECT_TRUE(cb::registered().front()->hold_shadow);
}

}  // namespace
