#pragma once
// The kit's buttons. Every button of the desktop program is painted here rather than
// with the toolkit's stock button, so all share one geometry (corner radius 6, text
// buttons 32 high, labels at 12.5 in the proportional family, a 22-wide slot for an
// icon glyph beside a label), one set of state colours and one keyboard-focus ring
// (1.5 wide, `accent`, inside the button).
//
// `filled_button` is the general button; `quiet_button`, `inline_button` and
// `filter_chip` measure their label, pick a colour set from the fixed table below and
// call it. `square` is the square icon button, `picker` the full-width box showing the
// current choice of a drop-down.
//
// All functions draw into the toolkit's current window at its layout cursor, on the UI
// thread, between Kit::begin_frame and Kit::end_frame, and keep no state: hover, press
// and focus come from the toolkit and the kit for the current frame, and a click is
// reported in the frame in which it ends (or in which Enter or Space pressed the
// focused button). Each records itself in the accessibility side tree every frame
// (never with an icon glyph in its label).
//
// Identity: a button's toolkit id comes from its label under the current id stack, as
// the toolkit does it; text from "##" on is part of the id only and is neither shown
// nor reported ("Remove##3"). A `square` takes its id from its glyph and hover text.
// Callers that draw two equal labels in one scope push an id around them.

#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::ui::widgets::button {

// What a widget reports back for the current frame.
struct Response {
    ImGuiID id = 0;
    ImRect rect;             // the allocated rectangle, window coordinates in points
    bool hovered = false;    // the pointer is over it (also when disabled)
    bool held = false;       // a pointer button went down on it and is still held
    bool clicked = false;    // a click ended on it this frame, or Enter/Space pressed it
    bool focused = false;    // it holds keyboard focus
    bool changed = false;    // the value it edits changed this frame (toggles)
    bool enabled = true;     // it took input this frame
    bool visible = false;    // it was laid out and drawn (false when clipped)
};

// The colours of a `filled_button` (premultiplied palette colours; a fully transparent
// colour paints nothing).
struct ButtonColours {
    std::optional<theme::Colour> outline;  // a 1-wide border inside the edge, or none
    theme::Colour fill;                    // at rest, and always while disabled
    theme::Colour ink;                     // label and icon glyph
    theme::Colour hover_fill;              // pointer over the enabled button
    theme::Colour press_fill;              // pointer button held on the enabled button
    friend constexpr bool operator==(const ButtonColours&, const ButtonColours&) = default;
};

// The look of a `square`.
struct SquareLook {
    float size = 28;        // edge length
    float glyph_size = 16;  // font size of the icon glyph
    bool selected = false;  // the selected one of its group
};

// ---- Geometry.

inline constexpr float ROUNDING = 6;
inline constexpr float HEIGHT = 32;          // text buttons
inline constexpr float LABEL_SIZE = 12.5F;   // label font size, proportional family
inline constexpr float ICON_SLOT = 22;       // width taken by an icon beside a label
inline constexpr float ICON_SIZE = 16;       // icon glyph beside a label
inline constexpr float PICKER_GLYPH_SIZE = 14;
inline constexpr float MENU_ENTRY_HEIGHT = 24;  // a menu entry's usual height
inline constexpr float MENU_ENTRY_PADDING = 8;  // its text's inset from either end
inline constexpr float MENU_CARET_SIZE = 11;    // the sub-menu caret's glyph size
// The picker's chevron, U+E136 of the icon font (caret down).
inline constexpr const char* PICKER_CHEVRON = "\uE136";

// Width of `label` laid out on one row at 12.5 in the proportional family (the part
// before "##" only).
[[nodiscard]] float label_width(std::string_view label);
// 22 when `icon` is not empty, else 0.
[[nodiscard]] constexpr float icon_slot(std::string_view icon) { return icon.empty() ? 0.0F : ICON_SLOT; }

// ---- The colour sets of the wrappers (and of the field rows' step buttons).

// quiet_button: `text_soft` on nothing, hover `hovered`, press `pressed`; danger:
// `error` ink, hover `error_soft`; disabled (danger or not): `text_weak` ink and no fill
// in any state.
[[nodiscard]] ButtonColours quiet_colours(bool danger, bool enabled);
// inline_button: primary `on_accent` on `accent` (hover `accent_light`, press
// `accent_deep`), secondary `text` on `raised` with a `border_strong` outline (hover
// `hovered`, press `pressed`); disabled, primary or not: `text_weak` on `raised` with a
// `border_strong` outline in every state.
[[nodiscard]] ButtonColours inline_colours(bool primary, bool enabled);
// filter_chip: off `text_soft` on nothing with a `border_strong` outline (hover
// `hovered`, press `pressed`); on `accent_light` on `accent_soft` with an `accent_deep`
// outline in every state.
[[nodiscard]] ButtonColours chip_colours(bool on);
// The step buttons "+" and "−" of a number row: `text` on `raised`, `border_strong`
// outline, hover `hovered`, press `pressed`.
[[nodiscard]] ButtonColours step_colours();

// The accessibility name of an icon-only widget: its hover text without the key chord
// (the chord follows the name after two spaces: "Close  Esc" → "Close").
[[nodiscard]] std::string_view name_without_chord(std::string_view hover_text);

// ---- Helpers shared by the kit's widgets.

// Senses `rect` as the item `id` without moving the layout cursor: clicks, keyboard
// focus (a tab stop; Enter or Space on it is a click) and hover when `enabled` and the
// scope is enabled, hover only otherwise. Empty when the item is clipped.
[[nodiscard]] std::optional<Response> sense_at(ImGuiID id, const ImRect& rect, bool enabled);
// Allocates exactly `size` at the layout cursor, then `sense_at`.
[[nodiscard]] std::optional<Response> allocate(ImGuiID id, ImVec2 size, bool enabled);
// Records the widget of `response` in the side tree with its rectangle, enabled and
// focused states.
void record(const Response& response, access::Role role, std::string_view label, bool selected = false);
// The response of the toolkit's last item (a toolkit widget drawn without the kit):
// its id, rectangle, hover and whether its scope is enabled, with `clicked` as the
// widget answered.
[[nodiscard]] Response last_item(bool clicked);
// The response of a widget that was not drawn (clipped).
[[nodiscard]] Response unseen(ImGuiID id, bool enabled);

// Fills a rounded rectangle in a palette colour (nothing for a transparent colour);
// `corners` as the toolkit's ImDrawFlags_RoundCorners* (0 = all).
void fill(ImDrawList* list, const ImRect& rect, theme::Colour colour, float rounding = ROUNDING,
          ImDrawFlags corners = 0);
// A stroke 1 wide lying inside the rectangle's edge (nothing for a transparent colour).
void stroke_inside(ImDrawList* list, const ImRect& rect, theme::Colour colour, float rounding = ROUNDING);
// Whether the current scope takes input (false inside ImGui::BeginDisabled).
[[nodiscard]] bool scope_enabled();
// The text of a label as shown: the part before "##".
[[nodiscard]] std::string_view shown(std::string_view label);
// The proportional font baked nearest to `size` (always draw it at `size`).
[[nodiscard]] ImFont* proportional(float size = LABEL_SIZE);
// Draws one row of `text` at `size` in the proportional family with its left edge at
// `left` and its line box (ascent to descent) centred vertically on `centre_y`.
void text_left_centre(ImDrawList* list, float left, float centre_y, std::string_view text, float size,
                      theme::Colour colour);
// Draws `text` (usually one icon glyph) at `size` in the proportional family with the
// box of its inked pixels centred on `centre`.
void glyph_centred(ImDrawList* list, ImVec2 centre, std::string_view text, float size, theme::Colour colour);

// ---- Buttons.

// A label shown exactly as written, "##" and all: text a user typed (a name) is never
// read for an id. The widget's id comes from `id` under the current id stack.
struct Verbatim {
    std::string_view text;
    std::string_view id;
};

// A button of exactly `size` with `colours`, an optional icon glyph (empty: none) and a
// label. The label is cut on its single row with "…" to max(width − icon slot − 20, 0);
// icon slot and label are centred together. A disabled button (or any button in a
// disabled scope, ImGui::BeginDisabled) senses hover only, never clicks nor takes
// focus, and keeps `fill`. Recorded as a button named by the label, selected as
// `selected` says (a chip that is on).
Response filled_button(std::string_view icon, std::string_view label, ImVec2 size, const ButtonColours& colours,
                       bool enabled = true, bool selected = false);
// The same with a label shown as written and an id of its own.
Response filled_button(std::string_view icon, Verbatim label, ImVec2 size, const ButtonColours& colours,
                       bool enabled = true, bool selected = false);

// A borderless secondary action: label width + icon slot + 24 by 32, `quiet_colours`.
Response quiet_button(std::string_view icon, std::string_view label, bool danger = false, bool enabled = true);

// The common action button: label width + icon slot + 32 by 32, `inline_colours`.
Response inline_button(std::string_view icon, std::string_view label, bool primary = false, bool enabled = true);

// An on/off chip of a filter row: label width + 20 by 32, `chip_colours`, no icon,
// always enabled (clicking it is the caller's cue to flip `on`); recorded selected
// while on.
Response filter_chip(std::string_view label, bool on);

// A square icon button of `look.size`: `accent_soft` behind an `accent_light` glyph when
// selected (also under the pointer), else `hovered` behind a `text` glyph while the
// pointer is over it, else a `text_soft` glyph on nothing. The hover text shows as a
// tooltip after the kit's delay (none when empty) and, without its key chord, names the
// button for accessibility. Enabled as its scope is.
Response square(std::string_view icon, std::string_view hover_text, const SquareLook& look);

// The box showing a drop-down's current choice: the remaining width of the window by 32,
// `sunken` fill, border `border_strong` while hovered else `border`, the icon glyph at
// the left and the chevron U+E136 at the right (14, `text_weak`), the label at 12.5 in
// `text` from left + 26. Recorded as a combo box named by the label. The caller opens
// its list as a pop-up under it when `clicked`. With `width`, that wide instead
// (never negative).
Response picker(std::string_view icon, std::string_view label, std::optional<float> width = std::nullopt);
// The same with a label shown as written and an id of its own.
Response picker(std::string_view icon, Verbatim label, std::optional<float> width = std::nullopt);

// One entry of a drop-down or row menu.
struct MenuEntry {
    std::string_view label;  // shown, names it for accessibility and gives its id
    std::string_view glyph;  // drawn before the label with two spaces; empty for none
    bool enabled = true;
    float width = 0;
    float height = MENU_ENTRY_HEIGHT;
    bool caret = false;  // a right caret at its right end, for a sub-menu
};

// A menu entry of `entry.width` by `entry.height` at the layout cursor: the label at
// 12.5 from left + 8 in `text` when enabled, filled `hovered` under the pointer and
// `pressed` while held (rounding 4), `text_weak` and no fill when not. Recorded as a
// button named by the label. Empty when clipped; clicked only when enabled.
[[nodiscard]] std::optional<Response> menu_entry(const MenuEntry& entry);
// The width `menu_entry` needs for `glyph` and `label` with its margins (no caret).
[[nodiscard]] float menu_entry_width(std::string_view glyph, std::string_view label);

}  // namespace quorvel_app::ui::widgets::button
