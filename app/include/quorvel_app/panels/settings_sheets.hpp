#pragma once
// The settings window's sheet and the confirmation of a profile deletion.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::settings_sheets {

// The frame's steps for the settings window (inner margin 0, sized from the window)
// while its flag is set, then the delete confirmation while it stays open and a
// deletion is pending. `settings_topmost`: no sheet drawn after the settings window
// is open this frame (the confirmation counts).
void step(Window& window, bool settings_topmost);

}  // namespace quorvel_app::panels::settings_sheets
