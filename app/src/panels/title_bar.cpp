#include "quorvel_app/panels/title_bar.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "quorvel_app/frame.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::title_bar {

namespace {

namespace button = ui::widgets::button;

// Draws one window button with its right edge at `right`, centred on the bar's height.
button::Response window_button(const ImRect& bar, float right, const char* glyph, std::string_view hover) {
    const float top = bar.Min.y + (bar.GetHeight() - BUTTON_SIZE) / 2;
    ImGui::SetCursorScreenPos(ImVec2(right - BUTTON_SIZE, top));
    return button::square(glyph, hover, button::SquareLook{.size = BUTTON_SIZE, .glyph_size = GLYPH_SIZE});
}

}  // namespace

ImRect right_group(Window& window, const ImRect& bar, bool narrow) {
    frame::Frame& frame = ui::Kit::current().frame();
    float right = bar.Max.x;
    if (window_button(bar, right, CLOSE_GLYPH, "Close").clicked) ask_close(window.view);
    right -= BUTTON_SIZE + GROUP_SPACING;
    const bool maximised = frame.facts.maximised;
    if (window_button(bar, right, MAXIMISE_GLYPH, maximised ? "Restore" : "Maximise").clicked) toggle_maximised();
    right -= BUTTON_SIZE + GROUP_SPACING;
    if (window_button(bar, right, MINIMISE_GLYPH, "Minimise").clicked) frame.command(frame::Command::Minimise);
    right -= BUTTON_SIZE + GROUP_SPACING;

    const float width = pill_width(ALPHA_TEXT, narrow);
    ImGui::SetCursorScreenPos(ImVec2(right - width, bar.Min.y + (bar.GetHeight() - PILL_HEIGHT) / 2));
    const button::Response alpha = pill(ALPHA_GLYPH, ALPHA_TEXT, narrow, ALPHA_ACCENT, ALPHA_TINT);
    ui::tooltip::delayed_text(alpha.id, alpha.hovered, ALPHA_HOVER);
    if (alpha.clicked) window.machine.report.open = true;
    const float left = right - width - GROUP_SPACING;
    return ImRect(left, bar.Min.y, bar.Max.x, bar.Max.y);
}

float pill_width(std::string_view text, bool compact) {
    if (compact) return 34;
    return ui::paint::text_width(text, button::proportional(PILL_TEXT_SIZE), PILL_TEXT_SIZE) + 34;
}

ui::theme::Colour pill_hover_fill(ui::theme::Colour tint) {
    const auto lift = [](std::uint8_t c) {
        const float v = std::min(static_cast<float>(c) * 1.6F + 0.5F, 255.0F);
        return static_cast<std::uint8_t>(v);
    };
    return ui::theme::Colour{lift(tint.r), lift(tint.g), lift(tint.b), 58};
}

button::Response pill(std::string_view glyph, std::string_view text, bool compact, ui::theme::Colour accent,
                      ui::theme::Colour tint) {
    ImGui::PushID("pill");
    const ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
    ImGui::PopID();
    const std::optional<button::Response> sensed =
        button::allocate(id, ImVec2(pill_width(text, compact), PILL_HEIGHT), true);
    if (!sensed) {
        ui::tooltip::reset(id);
        return button::unseen(id, true);
    }
    const button::Response& r = *sensed;
    button::record(r, ui::access::Role::Button, text);

    ImDrawList* list = ImGui::GetWindowDrawList();
    constexpr float ROUND = 255;
    const float rounding = std::min(ROUND, r.rect.GetHeight() / 2);
    button::fill(list, r.rect, r.hovered && r.enabled ? pill_hover_fill(tint) : tint, rounding);
    const float centre_y = r.rect.GetCenter().y;
    button::text_left_centre(list, r.rect.Min.x + 10, centre_y, glyph, PILL_GLYPH_SIZE, accent);
    if (!compact) button::text_left_centre(list, r.rect.Min.x + 26, centre_y, text, PILL_TEXT_SIZE, accent);
    ui::focus::ring(id, r.rect, rounding);
    return r;
}

ImRect left_group(Window& /*window*/, const ImRect& area) {
    return ImRect(area.Min.x, area.Min.y, area.Min.x, area.Max.y);
}

float centred_chip(Window& /*window*/, const ImRect& /*area*/, float /*room*/) { return 0; }

void toggle_maximised() { ui::Kit::current().frame().command(frame::Command::ToggleMaximise); }

void ask_close(state::View& view) {
    view.close_asked = true;
    ui::Kit::current().frame().repaint();
}

void toggle_settings(state::Machine& machine) {
    settings::Settings& s = machine.settings;
    if (s.settings_open) {
        s.settings_open = false;
        s.support_page = false;
        s.deleting.reset();
        return;
    }
    s.settings_open = true;
}

}  // namespace quorvel_app::panels::title_bar
