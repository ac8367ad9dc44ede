// The section panel's drawing: the view switch, the readout with its typed layer field,
// the step and play buttons and the slider with its marks.

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <string>

#include "quorvel_app/panels/section.hpp"
#include "quorvel_app/shortcuts.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::section {

namespace {

namespace button = ui::widgets::button;
using ui::paint::to_imgui;
using ui::theme::Colour;
constexpr const auto& P = ui::theme::palette;

constexpr float NUMBER_SIZE = 12.5F;
constexpr float COUNT_SIZE = 11;
constexpr float HEIGHT_SIZE = 10;
constexpr float ROUNDING = 6;

// The text being typed into the layer field, kept in the kit's memory while the field
// holds keyboard focus; `active` once the field has taken the focus.
struct Draft {
    // Starts as the number that was clicked and is refreshed from the input buffer in every frame
    // the field is active.
    std::string text;
    bool active = false;
    int waiting = 0;  // frames the field has not yet taken the focus
};

// Hashed without a seed, so the id does not depend on the window or the id stack, and the readout
// and the field reach the same draft.
ImGuiID draft_id() { return ImHashStr("##section_layer_draft"); }

// Moves the layout cursor down by `h` on top of the item spacing.
void gap(float h) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + h));
}

// Multiplies the opacity of the vertices drawn since `first` by the scope's alpha: the
// way the toolkit dims what it draws inside a disabled scope, applied to the kit's own
// explicit colours.
void dim_since(ImDrawList* list, int first) {
    // `first` must be the vertex count of this same list, taken before the drawing that is to be
    // dimmed. The style's alpha is lowered only inside the disabled scope, so this has to run
    // before that scope ends.
    const float alpha = ImGui::GetStyle().Alpha;
    if (alpha >= 1.0F) return;
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
        ImU32& c = list->VtxBuffer[i].col;
        const auto a = static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) * alpha;
        // Replaces the alpha byte and leaves the colour bits alone. Adding 0.5 rounds to the
        // nearest value: 255 at an alpha of 0.5 is 127.5 and becomes 128.
        c = (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a + 0.5F) << IM_COL32_A_SHIFT);
    }
}

// One row of text at `size`, centred horizontally on `centre_x` with its top at `top`.
ImRect text_centred(ImDrawList* list, float centre_x, float top, std::string_view text, float size, Colour colour) {
    ImFont* font = button::proportional(size);
    // The end pointer is passed along because a string_view need not be zero-terminated.
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0F, text.data(), text.data() + text.size());
    const ImVec2 at(centre_x - extent.x / 2, top);
    list->AddText(font, size, at, to_imgui(colour), text.data(), text.data() + text.size());
    return ImRect(at, ImVec2(at.x + extent.x, at.y + extent.y));
}

float line_height(float size) {
    ImFont* font = button::proportional(size);
    return font->CalcTextSizeA(size, FLT_MAX, 0.0F, "0").y;
}

// Draws three stacked rows that act as radio buttons over two flags, `layers` and `mask_only`. The
// space is reserved in one piece first, and each row is then sensed by its own rectangle.
void view_switch(Context& c, float width) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect area(at, ImVec2(at.x + width, at.y + 3 * SWITCH_ROW));
    ImGui::Dummy(area.GetSize());
    // Taken before the loop, so a click changes the flags at once but the highlight in the next
    // frame. The mask flag counts only while layers are shown.
    const int selected = !c.layers ? 0 : (c.view.mask_only ? 2 : 1);
    const std::string key = shortcuts::text(shortcuts::Action{.kind = shortcuts::Action::View, .value = 1});
    static constexpr const char* ICONS[3] = {ICON_MODEL, ICON_SIDE_BY_SIDE, ICON_MASK};
    for (int i = 0; i < 3; ++i) {
        const auto label = VIEW_LABELS[static_cast<std::size_t>(i)];
        const ImRect row(area.Min.x, area.Min.y + SWITCH_ROW * static_cast<float>(i), area.Max.x,
                         area.Min.y + SWITCH_ROW * static_cast<float>(i + 1));
        // The pushed index gives the three rows different ids from one label; it is popped at once
        // because nothing else in the row needs it.
        ImGui::PushID(i);
        const ImGuiID id = ImGui::GetID("##view_row");
        ImGui::PopID();
        const auto sensed = button::sense_at(id, row, true);
        if (!sensed) continue;
        const bool on = i == selected;
        button::record(*sensed, ui::access::Role::RadioButton, label, on);
        if (on) {
            button::fill(list, row, P.accent_soft, ROUNDING);
        } else if (sensed->hovered) {
            button::fill(list, row, P.hovered, ROUNDING);
        }
        const Colour ink = on ? P.accent_light : sensed->hovered ? P.text : P.text_weak;
        button::glyph_centred(list, row.GetCenter(), ICONS[i], SWITCH_GLYPH, ink);
        // Drawn after the row's fill, which would otherwise cover the divider.
        if (i > 0) list->AddLine(row.Min, ImVec2(row.Max.x, row.Min.y), to_imgui(P.border), 1.0F);
        ui::focus::ring(id, row, ROUNDING);
        ui::tooltip::delayed_text(id, sensed->hovered, fmt::format("{}  {}", label, key));
        if (sensed->clicked) {
            // Row 0 gives false and false, row 1 layers without the mask, row 2 layers with it.
            // This is the reverse of the mapping to `selected` above, and the two must stay in
            // step.
            c.layers = i != 0;
            c.view.mask_only = i == 2;
        }
    }
    // Comes after all rows so that the outline lies on top of their fills.
    list->AddRect(area.Min, area.Max, to_imgui(P.border), ROUNDING, 0, 1.0F);
}

// The typed layer field in place of the number while a draft is stored.
void layer_field(Context& c, Draft& draft, const ImRect& area, std::uint64_t number) {
    // The layout cursor is saved here and restored after the field, so the field lies over the
    // readout's reserved area without moving what follows.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(area.Min);
    ImGui::PushFont(button::proportional(NUMBER_SIZE));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 1));
    ImGui::SetNextItemWidth(area.GetWidth());
    // Asked for again in each frame until the field becomes active, since the request is not
    // answered at once.
    if (!draft.active) ImGui::SetKeyboardFocusHere();
    char text[32] = {};
    // At most 31 bytes are copied; the zeroed buffer supplies the terminator.
    const std::size_t n = std::min(draft.text.size(), sizeof text - 1);
    draft.text.copy(text, n);
    // Selecting everything on focus lets the first typed digit replace the old number.
    ImGui::InputText("##layer_field", text, sizeof text, ImGuiInputTextFlags_AutoSelectAll);
    // The state, id and rectangle belong to the item submitted last, so they are read before
    // anything else is drawn.
    const bool active = ImGui::IsItemActive();
    const ImGuiID id = ImGui::GetItemID();
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::PopStyleVar();
    ImGui::PopFont();
    ImGui::SetCursorScreenPos(cursor);
    ui::access::record(ui::access::Node{.id = id,
                                        .role = ui::access::Role::TextField,
                                        .label = fmt::format("Layer {}, type a layer to go to", number),
                                        .focused = active,
                                        .x = rect.Min.x,
                                        .y = rect.Min.y,
                                        .width = rect.GetWidth(),
                                        .height = rect.GetHeight()});
    // While the field has the focus its text is just stored; nothing is parsed or applied until
    // the focus is gone.
    if (active) {
        draft.active = true;
        draft.text = text;
        return;
    }
    // Three frames without the focus are tolerated, counted 1 to 3; the fourth removes the draft,
    // and the plain number comes back.
    if (!draft.active) {
        // The focus asked for lands a frame later; a field that never takes it goes.
        if (++draft.waiting > 3) ui::memory::remove<Draft>(draft_id());
        return;
    }
    // The field lost the focus: the draft goes, and only an Enter commits it.
    const std::string typed = text;
    // Ends the life of the object behind `draft`, so the reference must not be used from here on;
    // the text was copied out first.
    ui::memory::remove<Draft>(draft_id());
    const ImGuiIO& io = ImGui::GetIO();
    // Looks for the key in the very frame the focus went, with key repeat ignored. Leaving the
    // field by a click or by another key thus drops what was typed.
    const bool enter = ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter], false) ||
                       ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter], false);
    if (!enter) return;
    // Text that is not a layer number is dropped without a message. Out-of-range numbers are left
    // to `commit_layer`, which limits them.
    if (const auto layer = parse_layer(typed)) commit_layer(c, *layer);
}

// The readout; answers the reading it drew.
Reading readout(Context& c, float width) {
    // The reading is taken before the field or the number is handled. A layer committed in this
    // frame therefore shows in the readout in the next one, while the slider, which reads again,
    // already follows.
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect area(at, ImVec2(at.x + width, at.y + READOUT_HEIGHT));
    // The area is reserved as one item so that the hover test on the next line covers all of it,
    // including the lines of text drawn later.
    ImGui::Dummy(area.GetSize());
    const bool over_area = ImGui::IsItemHovered();
    const ImGuiID area_id = ImGui::GetID("##readout");
    const Reading reading = Reading::of(c);
    const float cx = area.GetCenter().x;
    if (!reading.top) {
        const float h = line_height(COUNT_SIZE);
        text_centred(list, cx, area.GetCenter().y - h / 2, "No layers", COUNT_SIZE, P.text_weak);
        ui::tooltip::delayed_text(area_id, over_area, "No layers yet");
        // With no layers there is nothing to go to, so a draft left from before is dropped rather
        // than reappearing once layers exist.
        ui::memory::remove<Draft>(draft_id());
        return reading;
    }
    const std::uint64_t number = reading.top->layer;
    const std::string number_text = std::to_string(number);
    const float number_h = line_height(NUMBER_SIZE);
    bool over_number = false;
    // `layer_field` may remove the draft, so the pointer is good for this one call and is not
    // kept.
    if (Draft* draft = ui::memory::get<Draft>(draft_id())) {
        layer_field(c, *draft, ImRect(area.Min.x, area.Min.y, area.Max.x, area.Min.y + number_h + 2), number);
    } else {
        ImFont* font = button::proportional(NUMBER_SIZE);
        const float w = font->CalcTextSizeA(NUMBER_SIZE, FLT_MAX, 0.0F, number_text.c_str()).x;
        // The clickable area is exactly as wide as the number's text, so it grows with the number
        // of digits.
        const ImRect rect(cx - w / 2, area.Min.y, cx + w / 2, area.Min.y + number_h);
        const ImGuiID id = ImGui::GetID("##layer_number");
        if (const auto sensed = button::sense_at(id, rect, true)) {
            button::record(*sensed, ui::access::Role::Button,
                           fmt::format("Layer {}, type a layer to go to", number));
            over_number = sensed->hovered;
            if (over_number) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
            ui::tooltip::delayed_text(id, over_number, "Type a layer to go to");
            if (sensed->clicked) {
                // The draft starts with the current number, and its presence alone switches the
                // readout to the field from the next frame on.
                ui::memory::put<Draft>(draft_id(), Draft{.text = number_text});
                ui::focus::clear();
            }
        }
        text_centred(list, cx, area.Min.y, number_text, NUMBER_SIZE, P.accent_light);
    }
    text_centred(list, cx, area.Min.y + number_h, fmt::format("/ {}", reading.layer_count), COUNT_SIZE, P.text_weak);
    // One decimal fewer from 100 mm up keeps the text about the same width: 99.95 gives "99.95 mm"
    // and 123.456 gives "123.5 mm".
    const std::string height =
        reading.top_mm < 100.0F ? fmt::format("{:.2f} mm", reading.top_mm) : fmt::format("{:.1f} mm", reading.top_mm);
    text_centred(list, cx, area.Max.y - line_height(HEIGHT_SIZE), height, HEIGHT_SIZE, P.text_weak);
    // The area's hover text gives way to the number's own, so the two do not show at once.
    ui::tooltip::delayed_text(area_id, over_area && !over_number,
                              fmt::format("{:.2f} of {:.2f} mm", reading.top_mm, reading.max_mm));
    return reading;
}

// Centres the next item of `side` in the column.
void centre_next(float left, float width, float side) {
    // Only x changes. A column 40 wide and a side of 28 give an offset of 6; a column narrower
    // than the item starts it at the left edge.
    ImGui::SetCursorScreenPos(ImVec2(left + std::max((width - side) / 2, 0.0F), ImGui::GetCursorScreenPos().y));
}

// Plain presses of an arrow key this frame (key repeats included), none with a
// modifier held.
int plain_presses(ImGuiKey key) {
    const ImGuiIO& io = ImGui::GetIO();
    // Combinations with a modifier are left alone, so they do not also move the slider.
    if (io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper) return 0;
    return ImGui::IsKeyPressed(io.KeyMap[key], true) ? 1 : 0;
}

void rounded(ImDrawList* list, float x0, float y0, float x1, float y1, Colour colour) {
    // Half the shorter side gives round ends. An inverted rectangle would give a negative radius,
    // hence the limit at 0.
    const float r = std::min(x1 - x0, y1 - y0) / 2;
    list->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), to_imgui(colour), std::max(r, 0.0F));
}

// Handles input first, reads the state again and then paints, so the handles follow the pointer
// without a frame's delay. A slider without layers is still drawn and explains itself on hover,
// but takes no input.
void slider(Context& c, float left, float width) {
    const float interact = ui::Kit::current().style().spacing.interact_h;
    // Takes what is left of the column after setting room aside for the controls below it, and
    // shrinks to nothing when the column is too short.
    const float height = std::max(ImGui::GetContentRegionAvail().y - (3 * interact + 66), 0.0F);
    centre_next(left, width, SLIDER_WIDTH);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect rect(at, ImVec2(at.x + SLIDER_WIDTH, at.y + height));
    ImGui::ItemSize(rect.GetSize());
    const ImGuiID id = ImGui::GetID("##section_slider");
    // Serves as the memory key under which the handle being dragged is kept.
    const ImGuiID handle_id = ImHashStr("##handle", 0, id);

    Reading reading = Reading::of(c);
    const bool live = reading.top.has_value();
    bool hovered = false;
    bool held = false;
    // A live slider can be reached by keyboard; an empty one is registered as a plain item, which
    // is enough for the hover test.
    const bool shown = live ? ui::focus::tab_stop(id, rect) : ImGui::ItemAdd(rect, id);
    if (shown && live) {
        // Reacts on the press rather than the release, and `held` then stays set for as long as
        // the button is down, which is what drives the drag.
        ImGui::ButtonBehavior(rect, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    } else if (shown) {
        hovered = ImGui::IsItemHovered();
    }
    const float track_top = rect.Min.y + TRACK_INSET;
    const float track_bottom = rect.Max.y - TRACK_INSET;
    // The inverse of `fraction_at`: on a track from 100 to 300, 0.75 gives y = 150. Input and
    // drawing must share this track, or the handle would jump away from the pointer.
    const auto y_of = [&](float f) { return track_bottom - f * (track_bottom - track_top); };

    // Input.
    if (live && held && ImGui::IsMousePosValid()) {
        const float y = ImGui::GetIO().MousePos.y;
        bool bottom = false;
        // The handle is chosen in the first frame of a drag and remembered until release. Choosing
        // anew each frame would swap handles when the pointer passes the other one.
        if (const bool* remembered = ui::memory::get<bool>(handle_id)) {
            bottom = *remembered;
        } else {
            // Without a bottom cut the handle is taken to be at the end of the track, which is
            // also where it is drawn, so it can be picked up there.
            bottom = choose_bottom_handle(y, y_of(reading.top->fraction),
                                          reading.bottom ? y_of(reading.bottom->fraction) : track_bottom);
            ui::memory::put<bool>(handle_id, bottom);
        }
        const float f = fraction_at(track_top, track_bottom, y);
        if (bottom) {
            drag_bottom(c, f);
        } else {
            drag_top(c, f);
        }
    } else {
        // Forgets the choice as soon as the drag ends, so that the next press chooses by its own
        // position.
        ui::memory::remove<bool>(handle_id);
    }
    const bool focused = live && ui::focus::has(id);
    if (focused) {
        // Up and Down in the same frame cancel out.
        const int n = plain_presses(ImGuiKey_UpArrow) - plain_presses(ImGuiKey_DownArrow);
        if (n != 0) step(c, n);
    }
    // The drag or the keys may have changed the cut, so everything painted below uses a fresh
    // reading.
    reading = Reading::of(c);

    // Painting.
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float cx = rect.GetCenter().x;
    std::optional<Marks> marks;
    if (const auto m = measurement_shown(c)) {
        // `to` is the upper end in height and so the smaller y; it goes in as the top.
        marks = marks_of(*m->measured, y_of(m->to), y_of(m->from));
        const float range = marks->bottom_y - marks->top_y;
        const auto rows = static_cast<float>(marks->bins.size());
        // Bars stay at least one point high, so they remain visible when there are more bins than
        // points.
        const float bar = std::max(range / rows, 1.0F);
        for (std::size_t k = 0; k < marks->bins.size(); ++k) {
            const float v = marks->bins[k];
            if (!(v > 0.0F)) continue;
            // Widths run from just over 5 to 23 points: half the largest area gives 14. Empty bins
            // are skipped, so they do not show the 5-point base.
            const float w = 18.0F * v + 5.0F;
            // Bins count upwards from the bottom, and the half step finds the middle: with 100
            // bins over 100 points, bin 0 lies 0.5 above the lower end.
            const float y = marks->bottom_y - (static_cast<float>(k) + 0.5F) / rows * range;
            list->AddRectFilled(ImVec2(cx - w / 2, y - bar / 2), ImVec2(cx + w / 2, y + bar / 2), to_imgui(TICK_GREY));
        }
    }
    const auto& bands = c.machine.slicing.exposure;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (const auto span = band_span(c, bands[i])) {
            // The band's upper end has the smaller y, so the pair is passed in reverse. The tints
            // repeat from the seventh band on.
            rounded(list, rect.Min.x, y_of(span->second), rect.Min.x + 3, y_of(span->first), BAND_TINTS[i % 6]);
        }
    }
    // Painted over the bars, which therefore show on either side of it. The filled range, the risk
    // marks and the handles follow in that order, each above the last.
    const ImVec2 groove_min(cx - 2.5F, rect.Min.y);
    const ImVec2 groove_max(cx + 2.5F, rect.Max.y);
    list->AddRectFilled(groove_min, groove_max, to_imgui(P.sunken), 2.5F);
    list->AddRect(groove_min, groove_max, to_imgui(P.border), 2.5F, 0, 1.0F);
    if (reading.top) {
        for (int k = 0; k < TICKS; ++k) {
            // Dividing by TICKS - 1 puts the first tick on the top of the track and the last on
            // its bottom.
            const float y = track_top + static_cast<float>(k) / static_cast<float>(TICKS - 1) * (track_bottom - track_top);
            list->AddLine(ImVec2(rect.Max.x - 6, y), ImVec2(rect.Max.x, y), to_imgui(TICK_GREY), 1.0F);
        }
        // Without a bottom cut the fill runs past the track to the end of the groove, so no empty
        // piece is left below the handle.
        const float low = reading.bottom ? y_of(reading.bottom->fraction) : rect.Max.y;
        rounded(list, groove_min.x, y_of(reading.top->fraction), groove_max.x, low, RANGE_FILL);
    }
    if (marks) {
        const float range = marks->bottom_y - marks->top_y;
        for (const auto& risk : marks->risks) {
            // Measured over the same span as the bars, so a risk lines up with the bar of its
            // layer.
            const float y = marks->bottom_y - risk.position * range;
            rounded(list, cx - 8, y - 1, cx + 8, y + 1, risk.colour);
        }
    }
    if (reading.top) {
        const auto handle = [&](float y) {
            const ImVec2 a(cx - 10, y - 5);
            const ImVec2 b(cx + 10, y + 5);
            list->AddRectFilled(a, b, to_imgui(P.text), 3.0F);
            list->AddRect(a, b, to_imgui(HANDLE_OUTLINE), 3.0F, 0, 2.0F);
        };
        // The bottom handle is drawn even without a cut, so there is something to take hold of.
        // The top one comes second and covers it where the two meet.
        handle(reading.bottom ? y_of(reading.bottom->fraction) : track_bottom);
        handle(y_of(reading.top->fraction));
    }
    if (focused) ui::focus::ring(id, rect, ROUNDING);

    // Texts.
    ui::access::record(ui::access::Node{.id = id,
                                        .role = ui::access::Role::ValueField,
                                        .label = fmt::format("Layer, of {}", reading.layer_count),
                                        .enabled = live,
                                        .focused = focused,
                                        .x = rect.Min.x,
                                        .y = rect.Min.y,
                                        .width = rect.GetWidth(),
                                        .height = rect.GetHeight()});
    // Stays empty when there is a top handle but no bottom cut, as the readout already names the
    // layer.
    std::string hover;
    if (!reading.top) {
        hover = "Nothing on the plate to cut through yet";
    } else if (reading.bottom) {
        hover = fmt::format("Layers {} to {}", reading.bottom->layer, reading.top->layer);
    }
    ui::tooltip::delayed_text(id, hovered, hover);
    if (hovered && reading.top) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
}

constexpr button::SquareLook LOOK{.size = BUTTON_SIDE, .glyph_size = BUTTON_GLYPH, .selected = false};

}  // namespace

// The sign of `n` picks the icon and its value the distance. The same value goes into the shortcut
// lookup, so the hint names the key for this very step.
void step_button(Context& context, std::int64_t n) {
    const std::string tip = shortcuts::tooltip(shortcuts::Action{.kind = shortcuts::Action::Layers, .value = n});
    const auto r = button::square(n > 0 ? ICON_UP : ICON_DOWN, tip, LOOK);
    if (r.clicked) step(context, n);
}

// Stacks the switch, the readout, the step buttons around the slider and the play button in one
// column. The switch runs before the readout, so a change of view already counts for everything
// below it in the same frame.
void ui(Context& context) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float left = ImGui::GetCursorScreenPos().x;
    const float width = std::max(window->WorkRect.Max.x - left, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));

    view_switch(context, width);
    gap(GAP);
    const Reading reading = readout(context, width);
    gap(GAP);

    ImDrawList* list = ImGui::GetWindowDrawList();
    // Taken from the readout's reading and shared by the three buttons, so they are enabled or
    // disabled together.
    const bool enabled = reading.top.has_value();
    const auto buttons = [&](auto&& draw) {
        ImGui::BeginDisabled(!enabled);
        // The vertex count is taken right before drawing and used right after, both inside the
        // disabled scope, so exactly this button's vertices are dimmed.
        const int first = list->VtxBuffer.Size;
        draw();
        dim_since(list, first);
        ImGui::EndDisabled();
    };
    centre_next(left, width, BUTTON_SIDE);
    buttons([&] { step_button(context, 1); });
    slider(context, left, width);
    centre_next(left, width, BUTTON_SIDE);
    buttons([&] { step_button(context, -1); });
    gap(GAP);
    centre_next(left, width, BUTTON_SIDE);
    buttons([&] {
        // Read once before the click is handled, so the icon and the hint describe the same state
        // within the frame.
        const bool on = playing(context);
        const std::string tip =
            on ? std::string("Pause") : shortcuts::tooltip(shortcuts::Action{.kind = shortcuts::Action::Play});
        const auto r = button::square(on ? ICON_PAUSE : ICON_PLAY, tip, LOOK);
        if (r.clicked) play(context);
    });

    // Balances the spacing pushed at the start; there is no early return between the two.
    ImGui::PopStyleVar();
}

void ui(Window& window) {
    Context context = Context::of(window);
    ui(context);
}

}  // namespace quorvel_app::panels::section
