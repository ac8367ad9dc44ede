#pragma once
// The start page's body: drop zone, recent files and test prints.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::start {

// Draws the start page inside the frame's scroll area. Draws nothing for now.
void ui(Window& window);

}  // namespace quorvel_app::panels::start
