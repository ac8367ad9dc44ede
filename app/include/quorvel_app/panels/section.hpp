#pragma once
// The layer-section column (46 wide) in its card at the window's right edge.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::section {

// Draws the section slider and its buttons. Draws nothing for now.
void ui(Window& window);

}  // namespace quorvel_app::panels::section
