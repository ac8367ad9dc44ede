#pragma once
// The title bar's groups and switches. The window frame registers the bar's one drag
// region and places the groups; this module draws what goes in them: the right group
// from the bar's right edge inwards (for now the three window buttons: Close, Maximise
// or Restore, Minimise, then the Alpha pill that opens the report sheet), the left
// group (the menu bar; empty for now) and the centred chip (empty for now), and the
// two switches the bar, the menus and the shortcuts share: maximise-or-restore and
// the settings window.
//
// UI thread, inside a frame; window commands go to the kit's current frame.

#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::title_bar {

inline constexpr float BUTTON_SIZE = 28;   // the window buttons' squares
inline constexpr float GLYPH_SIZE = 16;
inline constexpr float GROUP_SPACING = 6;  // between the right group's items
inline constexpr const char* CLOSE_GLYPH = "\uE4F6";
inline constexpr const char* MAXIMISE_GLYPH = "\uE45E";
inline constexpr const char* MINIMISE_GLYPH = "\uE32A";

// The pills: 26 high, the text at 11, the glyph at 13.
inline constexpr float PILL_HEIGHT = 26;
inline constexpr float PILL_TEXT_SIZE = 11;
inline constexpr float PILL_GLYPH_SIZE = 13;
// The Alpha pill, which opens the report sheet.
inline constexpr const char* ALPHA_GLYPH = "\uE5F4";
inline constexpr std::string_view ALPHA_TEXT = "Alpha";
inline constexpr std::string_view ALPHA_HOVER = "Quorvel is in alpha: say what went wrong";
inline constexpr ui::theme::Colour ALPHA_ACCENT{232, 176, 67, 255};
inline constexpr ui::theme::Colour ALPHA_TINT{33, 25, 9, 36};

// The right group in `bar` (the bar's inner rectangle), laid out from its right edge
// leftwards with 6 points between items, centred vertically: Close (`ask_close`),
// Maximise or Restore ("Restore" while the window is maximised; `toggle_maximised`),
// Minimise, then the Alpha pill (hover text ALPHA_HOVER; a click opens the report
// sheet) and 6 more points. `narrow` is the bar being narrower than 720 (the pill
// then shows its glyph only). Answers the rectangle the group used.
ImRect right_group(Window& window, const ImRect& bar, bool narrow);

// The left group in `area`, laid out from its left edge. Answers the rectangle it used
// (no width while it draws nothing).
ImRect left_group(Window& window, const ImRect& area);

// The print chip in `area`, at most `room` wide. Answers the width it used (0 while it
// draws nothing).
float centred_chip(Window& window, const ImRect& area, float room);

// The width of a pill: its text's width at 11 in the proportional family (none when
// `compact`) + 34.
[[nodiscard]] float pill_width(std::string_view text, bool compact);

// The pill's fill under the pointer: the tint's red, green and blue × 1.6 + 0.5, cut
// at 255 and truncated, alpha 58 ((33, 25, 9, 36) gives (53, 40, 14, 58)).
[[nodiscard]] ui::theme::Colour pill_hover_fill(ui::theme::Colour tint);

// A rounded, clickable label at the layout cursor: `pill_width` by 26, fully rounded
// ends filled with `tint` (`pill_hover_fill` under the pointer), the glyph at 13 in
// `accent` 10 points in from the left, the text (dropped when `compact`) at 11 in
// `accent` 26 points in, both centred vertically; the accent ring 1.5 wide while it
// holds keyboard focus. Takes clicks and keyboard focus; recorded as a button named
// by `text`. The caller shows its hover text.
ui::widgets::button::Response pill(std::string_view glyph, std::string_view text, bool compact,
                                   ui::theme::Colour accent, ui::theme::Colour tint);

// Asks the window system to maximise the window, or to restore it when it is maximised.
void toggle_maximised();

// The program's own close command: raises `view.close_asked` and asks for the next
// frame at once. It sends the window nothing: the next frame hands the request to the
// close guard, which may keep the window open (unsaved work); the window closes only
// through the close command the frame loop gives once the guard lets it.
void ask_close(state::View& view);

// Opens the settings window, or closes it when it is open (closing also closes its
// support-profile form and drops a pending deletion question; the drafts stay).
void toggle_settings(state::Machine& machine);

}  // namespace quorvel_app::panels::title_bar
