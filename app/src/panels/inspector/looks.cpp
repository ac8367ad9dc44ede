/*
 * Draws the controls that give inspector panels one look: two full-width buttons, a hint line and
 * a moving strip for work in progress. Each call lays itself out at the current ImGui cursor and
 * takes its width from the space left there. The buttons keep no state and report a click through
 * their return value, while the strip works out its position from the ImGui clock.
 */
#include "quorvel_app/panels/inspector/looks.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::inspector::looks {

namespace button = ui::widgets::button;
using ui::theme::Colour;

namespace {

constexpr Colour ACCENT{242, 118, 58, 255};
constexpr Colour ACCENT_DARK{201, 83, 31, 255};
constexpr Colour ON_ACCENT{26, 14, 7, 255};
constexpr Colour PLAIN{30, 35, 41, 255};
constexpr Colour PLAIN_HOVER{39, 45, 52, 255};
constexpr Colour PLAIN_PRESS{49, 56, 64, 255};
constexpr Colour OUTLINE{57, 65, 75, 255};
constexpr Colour TEXT{239, 235, 229, 255};
constexpr Colour TRACK{30, 35, 41, 255};

// The floor of 1 keeps buttons and the strip at a positive width in a squeezed panel, where
// available() may return 0.
float width_left() { return std::max(ImGui::GetContentRegionAvail().x, 1.0F); }

}  // namespace

float available() { return std::max(ImGui::GetContentRegionAvail().x, 0.0F); }

void gap(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

// A disabled button gets the same fill at rest, hovered and pressed, so it does not react to the
// pointer.
button::ButtonColours main_colours(bool enabled) {
    if (!enabled) return {.outline = std::nullopt, .fill = PLAIN, .ink = HINT, .hover_fill = PLAIN, .press_fill = PLAIN};
    return {.outline = std::nullopt, .fill = ACCENT, .ink = ON_ACCENT, .hover_fill = ACCENT_LIGHT,
            .press_fill = ACCENT_DARK};
}

button::ButtonColours secondary_colours() {
    return {.outline = OUTLINE, .fill = PLAIN, .ink = TEXT, .hover_fill = PLAIN_HOVER, .press_fill = PLAIN_PRESS};
}

bool main_button(std::string_view icon, std::string_view label, bool enabled, std::string_view hover) {
    const button::Response r =
        button::filled_button(icon, label, ImVec2(width_left(), MAIN_HEIGHT), main_colours(enabled), enabled);
    if (!hover.empty()) ui::tooltip::delayed_text(r.id, r.hovered, hover);
    return enabled && r.clicked;
}

bool secondary_button(std::string_view icon, std::string_view label, bool enabled, std::string_view hover) {
    if (!enabled) ImGui::BeginDisabled();
    const button::Response r =
        button::filled_button(icon, label, ImVec2(width_left(), SECONDARY_HEIGHT), secondary_colours(), enabled);
    if (!enabled) ImGui::EndDisabled();
    if (!hover.empty()) ui::tooltip::delayed_text(r.id, r.hovered, hover);
    return enabled && r.clicked;
}

void hint_line(std::string_view text) { ui::widgets::toggle::tone(text, HINT); }

void running(std::string_view label) {
    ui::widgets::toggle::tone(label, RUNNING);
    // Taken before Dummy moves the cursor on. Dummy reserves the room in the layout, which draw
    // list shapes do not do.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = width_left();
    ImGui::Dummy(ImVec2(width, 6));
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(at, ImVec2(at.x + width, at.y + 6), ui::paint::to_imgui(TRACK), 6);
    // A third of the track sweeps across it once a second.
    const double t = ImGui::GetTime();
    const float phase = static_cast<float>(t - std::floor(t));
    const float part = width / 3;
    // The piece starts just outside the left end and finishes just outside the right one. With
    // width 300 and part 100, phase 0.5 puts it at 100 to 200.
    const float left = at.x - part + phase * (width + part);
    const float a = std::clamp(left, at.x, at.x + width);
    const float b = std::clamp(left + part, at.x, at.x + width);
    if (b > a) list->AddRectFilled(ImVec2(a, at.y), ImVec2(b, at.y + 6), ui::paint::to_imgui(ACCENT), 6);
    // The strip moves only when a frame is drawn, so it asks for the next one itself.
    if (ui::Kit* kit = ui::Kit::find()) kit->repaint_after(1.0 / 30);
}

}  // namespace quorvel_app::panels::inspector::looks
