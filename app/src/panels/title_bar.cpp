#include "quorvel_app/panels/title_bar.hpp"

#include "quorvel_app/frame.hpp"
#include "quorvel_app/ui/kit.hpp"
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

ImRect right_group(Window& window, const ImRect& bar, bool /*narrow*/) {
    frame::Frame& frame = ui::Kit::current().frame();
    float right = bar.Max.x;
    if (window_button(bar, right, CLOSE_GLYPH, "Close").clicked) ask_close(window.view);
    right -= BUTTON_SIZE + GROUP_SPACING;
    const bool maximised = frame.facts.maximised;
    if (window_button(bar, right, MAXIMISE_GLYPH, maximised ? "Restore" : "Maximise").clicked) toggle_maximised();
    right -= BUTTON_SIZE + GROUP_SPACING;
    if (window_button(bar, right, MINIMISE_GLYPH, "Minimise").clicked) frame.command(frame::Command::Minimise);
    const float left = right - BUTTON_SIZE;
    return ImRect(left, bar.Min.y, bar.Max.x, bar.Max.y);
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
    if (s.open) {
        s.open = false;
        s.support_editor = false;
        s.deleting.reset();
        return;
    }
    s.open = true;
}

}  // namespace quorvel_app::panels::title_bar
