#pragma once
// List rows and relative times: two small pieces of the kit for lists of named things.
//
// `list::list_row` draws one selectable row of a list (support paint groups, the machine
// library's models, other named things): a full-width bar 30 high with an optional
// colour swatch at the left, the name, and at the right end an optional secondary text,
// an optional visibility button and an optional action button. A row given a rename id
// turns into a text field on a double click and hands the new name back when the field
// loses keyboard focus.
//
// `ago` turns a stored time into a short relative text ("3 min ago") for lists of recent
// files, the last update check and print histories.
//
// Both are plain functions called on the UI thread while a panel draws itself, between
// Kit::begin_frame and Kit::end_frame. `list_row` draws into the toolkit's current
// window at its layout cursor and keeps no state of its own but one entry in the kit's
// per-widget memory under the rename id while a rename is in progress (the text being
// edited; never written to disk). `ago` is pure.
//
// Accessibility: the row records itself as a selectable label named by its name
// (selected when drawn as selected); its buttons record themselves as buttons named by
// their hover texts; the rename field records a text field named by the row's name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::ui::widgets {

// The age of `time` at `now`, both whole seconds since the Unix epoch: "never" without a
// time; else, with elapsed = now − time (0 when the time lies in the future) and
// divisions that drop the remainder: below 60 s "just now", below 3,600 s "{} min ago"
// (elapsed / 60), below 86,400 s "{} h ago" (elapsed / 3,600), below 172,800 s
// "yesterday", otherwise "{} days ago" (elapsed / 86,400). Callers take `now` from the
// system clock (0 when the clock reads before the epoch).
[[nodiscard]] std::string ago(std::optional<std::uint64_t> time, std::uint64_t now);

}  // namespace quorvel_app::ui::widgets

namespace quorvel_app::ui::widgets::list {

// ---- Geometry (points) and glyphs.

inline constexpr float ROW_HEIGHT = 30;
inline constexpr float ROW_MARGIN = 9;        // content inset at the left and right ends
inline constexpr float SWATCH_SIZE = 10;
inline constexpr float SWATCH_ROUNDING = 2;
inline constexpr float BUTTON_SIZE = 28;      // the action and visibility buttons
inline constexpr float BUTTON_GLYPH_SIZE = 16;
inline constexpr float NAME_SIZE = 12.5F;
inline constexpr float DETAIL_SIZE = 11.5F;
inline constexpr float SPACING = 8;           // between the row's items
inline constexpr const char* EYE_OPEN = "\uE220";
inline constexpr const char* EYE_CLOSED = "\uE224";
inline constexpr const char* HIDE_TEXT = "Hide in the view";
inline constexpr const char* SHOW_TEXT = "Show in the view";
// The selected row's fill: `accent` at alpha 26 of 255, premultiplied.
inline constexpr theme::Colour SELECTED_FILL{25, 12, 6, 26};

// An icon button at the row's right end: its glyph (icon font) and hover text.
struct Action {
    std::string_view glyph;
    std::string_view hover_text;
};

// What a row reports for the current frame.
struct RowOutcome {
    // The new name, only in the frame a rename ended with a name that is not blank
    // (trimmed of white space at both ends).
    std::optional<std::string> new_name;
    // The response of the whole row (its id and rectangle, for a context menu).
    button::Response response;
    // The row itself was clicked with the primary button (or Enter/Space pressed it while
    // it held keyboard focus), and neither of its buttons was clicked in this frame.
    bool clicked = false;
    bool action_clicked = false;  // the action button was clicked
    bool eye_clicked = false;     // the visibility button was clicked
};

// Draws one row of a list at the layout cursor: the remaining width of the window by 30.
//
// - `name`: the row's label and accessibility name, shown as written (a user's name:
//   "##" in it is text like any other); also hashed for its id under the current id
//   stack. Callers with two rows of one name in a scope push an id around them.
// - `swatch`: a 10 × 10 square, corner radius 2, at the left in this (premultiplied)
//   colour.
// - `selected`: fill SELECTED_FILL and the name in `accent_light`; otherwise the fill is
//   `hovered` under the pointer, else `raised`, and the name in `text`. Square corners,
//   no border; the accent focus ring (1.5) inside the row while it holds keyboard focus.
// - `action`: a square icon button (28, glyph 16) at the right end.
// - `rename_id`: enables renaming. A double click with the primary button stores the
//   name as the edit buffer under this id and asks keyboard focus for the rename field;
//   from the next frame the name area is a single-line text field (12.5) over the
//   buffer, its text selected. When the field loses keyboard focus (Enter, Escape, a
//   click elsewhere) the buffer is removed and the trimmed text, unless blank, comes back
//   in `new_name`; the caller stores it. A field that never gets focus ends the rename
//   as well, after two frames. Without a rename id a double click is just clicks.
// - `detail`: a secondary text (11.5, `text_weak`) right-aligned before the buttons.
// - `visible`: absent, no visibility button; true, the open eye (U+E220) with "Hide in
//   the view"; false, the crossed eye (U+E224) with "Show in the view". Placed left of
//   the action button.
//
// The name is cut with "…" to the room left between the swatch and the right-hand items.
RowOutcome list_row(std::string_view name, std::optional<theme::Colour> swatch, bool selected,
                    std::optional<Action> action, std::optional<ImGuiID> rename_id,
                    std::optional<std::string_view> detail, std::optional<bool> visible);

}  // namespace quorvel_app::ui::widgets::list
