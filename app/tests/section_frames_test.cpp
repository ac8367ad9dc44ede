// The section panel in headless frames: the view switch, the disabled state without
// layers, the typed layer field (only Enter commits), the arrow keys on the focused
// slider, handle drags, the step and play buttons, and what the slider paints.

#include "quorvel_app/panels/section.hpp"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>

#include "headless.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "app_state.hpp"

namespace {

namespace section = quorvel_app::panels::section;
namespace preview = quorvel_app::preview;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
namespace keys = quorvel_app::testing::keys;

struct Panel {
    bool layers = false;
    quorvel_app::scene::Scene scene;
    quorvel_app::state::View view;
    quorvel_app::state::Machine machine;
    std::optional<quorvel_app::scene::Bounds> bounds;

    // The column: 46 wide from (20, 20) down to the window's margin, laid out as the
    // section card does it (a group with the work rectangle's right edge moved in).
    Headless::Draw draw() {
        return [this] {
            ImGuiWindow* w = ImGui::GetCurrentWindow();
            const float right = w->WorkRect.Max.x;
            w->WorkRect.Max.x = 20 + section::SLIDER_WIDTH + 6;
            ImGui::SetCursorScreenPos(ImVec2(20, 20));
            ImGui::BeginGroup();
            section::Context context{layers, scene, view, machine, bounds};
            section::ui(context);
            ImGui::EndGroup();
            w->WorkRect.Max.x = right;
        };
    }
    void file(std::size_t n, std::size_t shown) { quorvel_app::testing::open_layers(layers, machine.preview, n, shown); }
    void models(float lo, float hi, float lh) {
        layers = false;
        bounds = quorvel_app::scene::Bounds{.min = {0, 0, lo}, .max = {10, 10, hi}};
        machine.slicing.layer_height_mm = lh;
    }
};

class SectionFrames : public ::testing::Test {
protected:
    SectionFrames() : h(Headless::Options{.width = 300, .height = 700}) {}
    void run(int n = 1) {
        for (int i = 0; i < n; ++i) h.frame(panel.draw());
    }
    const quorvel_app::ui::access::Node& node(Role role, const std::string& label) {
        const auto* n = h.find(role, label);
        EXPECT_NE(n, nullptr) << label;
        static const quorvel_app::ui::access::Node none{};
        return n != nullptr ? *n : none;
    }
    // Tab until the node with this role and label holds keyboard focus.
    bool focus(Role role, const std::string& label) {
        for (int i = 0; i < 12; ++i) {
            if (const auto* n = h.find(role, label); n != nullptr && n->focused) return true;
            h.key(keys::TAB);
            run(3);
        }
        return false;
    }

    Panel panel;
    Headless h;
};

TEST_F(SectionFrames, TheViewSwitchChoosesTheView) {
    run(2);
    EXPECT_TRUE(node(Role::RadioButton, "Model").selected);
    EXPECT_FALSE(node(Role::RadioButton, "Layer mask").selected);
    ASSERT_TRUE(h.click(Role::RadioButton, "Layer mask"));
    run();
    EXPECT_TRUE(panel.layers);
    EXPECT_TRUE(panel.view.mask_only);
    EXPECT_TRUE(node(Role::RadioButton, "Layer mask").selected);
    ASSERT_TRUE(h.click(Role::RadioButton, "Model and layer side by side"));
    run();
    EXPECT_TRUE(panel.layers);
    EXPECT_FALSE(panel.view.mask_only);
    ASSERT_TRUE(h.click(Role::RadioButton, "Model"));
    run();
    EXPECT_FALSE(panel.layers);
    // The rows are 30 high, stacked from the column's top.
    const auto& row = node(Role::RadioButton, "Model and layer side by side");
    EXPECT_EQ(row.y, 50);
    EXPECT_EQ(row.height, 30);
    EXPECT_EQ(row.width, 46);
}

TEST_F(SectionFrames, WithoutATopTheButtonsAreDisabledAndNoLayersShows) {
    panel.file(0, 0);
    panel.machine.preview.source.reset();
    run(2);
    EXPECT_FALSE(node(Role::Button, "One layer on").enabled);
    EXPECT_FALSE(node(Role::Button, "One layer back").enabled);
    EXPECT_FALSE(node(Role::Button, "Play").enabled);
    EXPECT_FALSE(node(Role::ValueField, "Layer, of 0").enabled);
    EXPECT_EQ(h.find(Role::Button, "Layer 1, type a layer to go to"), nullptr) << "no layer number";
    // "No layers" in the hint colour (the readout draws nothing else in it).
    const ImRect readout(20, 120, 66, 190);
    EXPECT_TRUE(h.has_colour(quorvel_app::ui::paint::to_imgui(quorvel_app::ui::theme::palette.text_weak), &readout));
    ASSERT_TRUE(h.click(Role::Button, "Play"));
    run();
    EXPECT_FALSE(panel.machine.preview.playing) << "a disabled button takes no click";

    // Models with height bring the buttons back.
    panel.models(0.0F, 10.0F, 0.5F);
    run(2);
    EXPECT_TRUE(node(Role::Button, "One layer on").enabled);
    EXPECT_TRUE(node(Role::ValueField, "Layer, of 20").enabled);
}

TEST_F(SectionFrames, StepAndPlayButtons) {
    panel.file(10, 4);
    run(2);
    ASSERT_TRUE(h.click(Role::Button, "One layer on"));
    run();
    EXPECT_EQ(panel.machine.preview.shown, 5U);
    ASSERT_TRUE(h.click(Role::Button, "One layer back"));
    run();
    EXPECT_EQ(panel.machine.preview.shown, 4U);
    ASSERT_TRUE(h.click(Role::Button, "Play"));
    run();
    EXPECT_TRUE(panel.machine.preview.playing);
    ASSERT_TRUE(h.click(Role::Button, "Pause")) << "playing shows the pause button";
    run();
    EXPECT_FALSE(panel.machine.preview.playing);
}

TEST_F(SectionFrames, ATypedLayerIsTakenOnlyWithEnter) {
    panel.file(20, 19);
    run(2);
    const auto type_into_field = [&](const std::string& text) {
        ASSERT_TRUE(h.click(Role::Button, "Layer " + std::to_string(panel.machine.preview.shown + 1) +
                                              ", type a layer to go to"));
        run(3);
        const auto* field = h.find(Role::TextField,
                                   "Layer " + std::to_string(panel.machine.preview.shown + 1) + ", type a layer to go to");
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->focused);
        h.type(text);
        run(2);
    };
    type_into_field(" 12 ");
    EXPECT_EQ(panel.machine.preview.shown, 19U) << "typing alone moves nothing";
    h.key(keys::ENTER);
    run(3);
    EXPECT_EQ(panel.machine.preview.shown, 11U);
    EXPECT_EQ(h.find(Role::TextField, "Layer 12, type a layer to go to"), nullptr) << "the field is gone";

    // Left by a click elsewhere: not taken.
    type_into_field("3");
    h.move(250, 650);
    h.press();
    run();
    h.release();
    run(2);
    EXPECT_EQ(panel.machine.preview.shown, 11U);
    EXPECT_EQ(h.find(Role::TextField, "Layer 12, type a layer to go to"), nullptr);

    // Invalid texts do nothing; 0 goes to layer 1.
    for (const char* bad : {"-3", "12a"}) {
        type_into_field(bad);
        h.key(keys::ENTER);
        run(3);
        EXPECT_EQ(panel.machine.preview.shown, 11U) << bad;
    }
    type_into_field("0");
    h.key(keys::ENTER);
    run(3);
    EXPECT_EQ(panel.machine.preview.shown, 0U);
}

TEST_F(SectionFrames, ArrowKeysStepWhileTheSliderHasFocus) {
    panel.file(20, 5);
    run(2);
    ASSERT_TRUE(focus(Role::ValueField, "Layer, of 20"));
    const std::size_t before = panel.machine.preview.shown;
    h.key(keys::UP);
    h.key(keys::UP);
    h.key(keys::UP);
    h.key(keys::DOWN);
    run(12);
    EXPECT_EQ(panel.machine.preview.shown, before + 2);
    // Shift+Up is the shortcut's, not the slider's.
    h.key(keys::UP, quorvel_app::platform::events::SHIFT);
    run(4);
    EXPECT_EQ(panel.machine.preview.shown, before + 2);
}

TEST_F(SectionFrames, APressPicksTheNearerHandleAndDragsIt) {
    panel.models(0.0F, 10.0F, 0.5F);
    panel.view.section_mm = 8.0F;
    panel.view.bottom_mm = 2.0F;
    run(2);
    const auto slider = node(Role::ValueField, "Layer, of 20");
    const float track_top = slider.y + section::TRACK_INSET;
    const float track_bottom = slider.y + slider.height - section::TRACK_INSET;
    const auto y_of = [&](float f) { return track_bottom - f * (track_bottom - track_top); };
    const float x = slider.x + slider.width / 2;

    // Midway between the handles: the top one moves, and keeps moving with the press.
    h.move(x, (y_of(0.8F) + y_of(0.2F)) / 2);
    run();
    h.press();
    run();
    EXPECT_NEAR(*panel.view.section_mm, 5.0F, 0.05F);
    h.move(x, y_of(0.1F));
    run();
    EXPECT_NEAR(*panel.view.section_mm, 1.0F, 0.05F) << "the top handle stays chosen past the bottom one";
    EXPECT_EQ(panel.view.bottom_mm, std::optional<float>(2.0F));
    h.release();
    run(2);

    // Near the bottom handle: the bottom cut moves (never above the top cut).
    panel.view.section_mm = 8.0F;
    run();
    h.move(x, y_of(0.25F));
    run();
    h.press();
    run();
    EXPECT_NEAR(*panel.view.bottom_mm, 2.5F, 0.05F);
    h.move(x, y_of(0.0F) + 3);
    run();
    EXPECT_FALSE(panel.view.bottom_mm) << "dragged to the bottom: no bottom cut";
    EXPECT_EQ(panel.view.section_mm, std::optional<float>(8.0F));
    h.release();
    run(2);
}

TEST_F(SectionFrames, TheSliderPaintsTicksRangeAndHandles) {
    using quorvel_app::ui::paint::to_imgui;
    panel.models(0.0F, 10.0F, 0.5F);
    panel.view.section_mm = 5.0F;
    run(2);
    const auto slider = node(Role::ValueField, "Layer, of 20");
    const ImRect r(slider.x, slider.y, slider.x + slider.width, slider.y + slider.height);
    const float track_bottom = r.Max.y - section::TRACK_INSET;
    const float track_top = r.Min.y + section::TRACK_INSET;
    // Ticks at the right edge in tick grey, from the track top to its bottom.
    const ImRect right(r.Max.x - 6, r.Min.y, r.Max.x, r.Max.y);
    const auto ticks = h.bounds_of(to_imgui(section::TICK_GREY), &right);
    ASSERT_TRUE(ticks);
    EXPECT_NEAR(ticks->Min.y, track_top, 2.0F);
    EXPECT_NEAR(ticks->Max.y, track_bottom, 2.0F);
    // The kept range runs from the top handle (half way) down to the groove's end.
    const auto range = h.bounds_of(to_imgui(section::RANGE_FILL), &r);
    ASSERT_TRUE(range);
    EXPECT_NEAR(range->Min.y, (track_top + track_bottom) / 2, 1.0F);
    EXPECT_NEAR(range->Max.y, r.Max.y, 1.0F);
    EXPECT_NEAR(range->GetWidth(), 5.0F, 1.0F);
    // Two handles, 20 wide, in light text.
    const auto handles = h.bounds_of(to_imgui(quorvel_app::ui::theme::palette.text), &r);
    ASSERT_TRUE(handles);
    EXPECT_NEAR(handles->GetWidth(), 20.0F, 1.5F);  // less the anti-aliased fringe
    EXPECT_NEAR(handles->Max.y, track_bottom + 5, 1.0F) << "the bottom handle at the track bottom";

    // An exposure band: a 3-wide strip at the left edge in its tint.
    panel.machine.slicing.exposure = {{.from_mm = 0.0F, .to_mm = 2.5F, .exposure_s = 30.0F}};
    run();
    const auto band = h.bounds_of(to_imgui(section::BAND_TINTS[0]), &r);
    ASSERT_TRUE(band);
    EXPECT_NEAR(band->Min.x, r.Min.x, 1.0F);
    EXPECT_NEAR(band->GetWidth(), 3.0F, 1.5F);
    EXPECT_NEAR(band->Min.y, track_bottom - 0.25F * (track_bottom - track_top), 1.0F);
    EXPECT_NEAR(band->Max.y, track_bottom, 1.0F);
}

}  // namespace
