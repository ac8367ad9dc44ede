#pragma once
// The problem-report sheet.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::report_sheet {

// The frame's step for the sheet: while the report form's `open` is set, gathers the
// facts, draws the sheet (inner margin 18, sized from the window) and clears the flag
// on its close control or a close request.
// `topmost`: no sheet drawn after it is open this frame.
void step(Window& window, bool topmost);

}  // namespace quorvel_app::panels::report_sheet
