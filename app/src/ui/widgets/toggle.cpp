/*
 * Draws an on/off switch row and a line or block of small label text with ImGui. For a switch, the
 * click is handled before any painting: the caller's bool is inverted, the result is recorded for
 * access, and the track is then painted from the new value. The colour and knob helpers depend on
 * an animation position that runs from 0 (off) to 1 (on). The bool belongs to the caller, and the
 * animation is asked for by the response's id.
 */
#include "quorvel_app/ui/widgets/toggle.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core_base/number.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace quorvel_app::ui::widgets::toggle {

namespace {

const theme::Palette& P = theme::palette;

// The added 0.5 rounds to the nearest step: off 40 and on 101 at t 0.5 give 20 + 50.5 + 0.5 = 71.
// The clamp keeps a t outside 0..1 from wrapping when narrowed to eight bits.
std::uint8_t blend_channel(std::uint8_t off, std::uint8_t on, float t) {
    const float v = static_cast<float>(off) * (1.0F - t) + static_cast<float>(on) * t + 0.5F;
    return static_cast<std::uint8_t>(std::clamp(core_base::number::saturate<int>(v), 0, 255));
}

}  // namespace

theme::Colour track_colour(float t, theme::Colour on) {
    const theme::Colour off = P.pressed;
    return theme::Colour{blend_channel(off.r, on.r, t), blend_channel(off.g, on.g, t), blend_channel(off.b, on.b, t),
                         255};
}

// The knob travels from 2 to 14 pixels inside the track. These numbers do not follow TRACK_WIDTH
// or KNOB_SIZE, so a change to either needs a matching change here.
float knob_left(float track_left, float t) { return track_left + 2.0F + 12.0F * t; }

theme::Colour on_colour(bool enabled) { return enabled ? P.accent : P.border_strong; }

theme::Colour knob_colour(bool enabled) { return enabled ? P.text : P.text_weak; }

Response flip(ImVec2 size, bool& value, std::string_view label) {
    const ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
    const std::optional<Response> sensed = button::allocate(id, size, true);
    // Without a sensed response the value stays as it is and nothing is recorded.
    if (!sensed) return button::unseen(id, true);
    Response r = *sensed;
    if (r.clicked) {
        value = !value;
        r.changed = true;
    }
    // Recorded after the flip, so the entry carries the new state.
    button::record(r, access::Role::CheckBox, button::shown(label), value);
    return r;
}

void paint_track(const Response& response, const ImRect& track, bool value) {
    const float t = animate_bool(response.id, value, ANIMATION_SECONDS);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float radius = track.GetHeight() * 0.5F;
    list->AddRectFilled(track.Min, track.Max, paint::to_imgui(track_colour(t, on_colour(response.enabled))), radius);
    const float left = knob_left(track.Min.x, t);
    const float top = track.GetCenter().y - KNOB_SIZE * 0.5F;
    list->AddRectFilled(ImVec2(left, top), ImVec2(left + KNOB_SIZE, top + KNOB_SIZE),
                        paint::to_imgui(knob_colour(response.enabled)), KNOB_SIZE * 0.5F);
    if (response.enabled) focus::ring(response.id, response.rect, button::ROUNDING);
}

Response switch_(bool& value, std::string_view label) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const Response r = flip(ImVec2(width, ROW_HEIGHT), value, label);
    if (!r.visible) return r;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float cy = r.rect.GetCenter().y;
    button::text_left_centre(list, r.rect.Min.x, cy, button::shown(label), LABEL_SIZE,
                             r.enabled ? P.text_soft : P.text_weak);
    const ImRect track(ImVec2(r.rect.Max.x - TRACK_WIDTH, cy - TRACK_HEIGHT * 0.5F),
                       ImVec2(r.rect.Max.x, cy + TRACK_HEIGHT * 0.5F));
    paint_track(r, track, value);
    return r;
}

void tone(std::string_view text, theme::Colour colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImFont* font = button::proportional(TONE_SIZE);
    // ImGui's Descent is negative, so subtracting it adds to the height: 15 - (-4) at k 0.5 gives
    // rows of 9.5.
    const float k = TONE_SIZE / font->FontSize;
    const float row = (font->Ascent - font->Descent) * k;
    // Wrapped to what is left of the row (a window that sizes itself to its content
    // leaves nothing to wrap to: there the text stays on one row).
    const float room = ImGui::GetContentRegionAvail().x;
    std::vector<std::string> rows;
    if (!text.empty()) {
        if (room > 0 && paint::text_width(text, font, TONE_SIZE) > room) {
            rows = paint::wrap(text, room, std::numeric_limits<int>::max(), font, TONE_SIZE);
        } else {
            rows.emplace_back(text);
        }
    }
    float width = 0;
    for (const std::string& r : rows) width = std::max(width, paint::text_width(r, font, TONE_SIZE));
    // Empty text still takes the height of one row, with no width.
    const ImVec2 size(width, row * static_cast<float>(std::max<std::size_t>(rows.size(), 1)));
    const ImVec2 at = window->DC.CursorPos;
    const ImRect rect(at, ImVec2(at.x + size.x, at.y + size.y));
    // This moves the cursor, so `at` is read before it. It also comes before the clipping test, so
    // clipped text keeps its place in the layout.
    ImGui::ItemSize(size);
    if (!ImGui::ItemAdd(rect, 0)) return;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const float centre = rect.Min.y + row * (static_cast<float>(i) + 0.5F);
        button::text_left_centre(window->DrawList, rect.Min.x, centre, rows[i], TONE_SIZE, colour);
    }
    access::record(access::Node{
        .id = 0,
        .role = access::Role::Label,
        .label = std::string(text),
        .selected = false,
        .enabled = button::scope_enabled(),
        .focused = false,
        .x = rect.Min.x,
        .y = rect.Min.y,
        .width = size.x,
        .height = size.y,
    });
}

}  // namespace quorvel_app::ui::widgets::toggle
