#pragma once
// The shortcuts sheet: every keyboard chord of the program, by group, with key caps.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::shortcuts_sheet {

// The frame's step for the sheet: while the view's `shortcuts_open` is set, draws the
// sheet (inner margin 18) and clears the flag on its close button or a close request.
// `topmost`: no sheet drawn after it is open this frame.
void step(Window& window, bool topmost);

}  // namespace quorvel_app::panels::shortcuts_sheet
