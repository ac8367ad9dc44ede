#pragma once
// The modal sheets the frame opens between the title bar and the page: shortcuts sheet,
// find palette, report sheet, machines window, printer sheet, settings window.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::sheets {

// Draws the open sheets in their order and applies what they return. Draws nothing for now.
void show(Window& window);

}  // namespace quorvel_app::panels::sheets
