#pragma once
// The modal sheets the frame opens between the title bar and the page, in their order:
// shortcuts sheet, find palette, report sheet, machines window, printer pictures,
// printer sheet, settings window and the delete confirmation.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::sheets {

// Draws the open sheets in their order and applies what they return.
void show(Window& window);

}  // namespace quorvel_app::panels::sheets
