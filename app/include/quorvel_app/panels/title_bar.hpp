#pragma once
// The title bar's groups and switches. The window frame registers the bar's one drag
// region and places the groups; this module draws what goes in them: the right group
// from the bar's right edge inwards (for now the three window buttons: Close, Maximise
// or Restore, Minimise), the left group (the menu bar; empty for now) and the centred
// chip (empty for now), and the two switches the bar, the menus and the shortcuts
// share: maximise-or-restore and the settings window.
//
// UI thread, inside a frame; window commands go to the kit's current frame.

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::title_bar {

inline constexpr float BUTTON_SIZE = 28;   // the window buttons' squares
inline constexpr float GLYPH_SIZE = 16;
inline constexpr float GROUP_SPACING = 6;  // between the right group's items
inline constexpr const char* CLOSE_GLYPH = "\uE4F6";
inline constexpr const char* MAXIMISE_GLYPH = "\uE45E";
inline constexpr const char* MINIMISE_GLYPH = "\uE32A";

// The right group in `bar` (the bar's inner rectangle), laid out from its right edge
// leftwards with 6 points between items, centred vertically: Close (`ask_close`),
// Maximise or Restore ("Restore" while the window is maximised; `toggle_maximised`),
// Minimise. `narrow` is the bar being narrower than 720. Answers the rectangle the
// group used.
ImRect right_group(Window& window, const ImRect& bar, bool narrow);

// The left group in `area`, laid out from its left edge. Answers the rectangle it used
// (no width while it draws nothing).
ImRect left_group(Window& window, const ImRect& area);

// The print chip in `area`, at most `room` wide. Answers the width it used (0 while it
// draws nothing).
float centred_chip(Window& window, const ImRect& area, float room);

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
