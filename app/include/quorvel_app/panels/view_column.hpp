#pragma once
// The column of view buttons in the stage's bottom-right corner.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::view_column {

// Draws the view buttons. Draws nothing for now.
void ui(Window& window);

}  // namespace quorvel_app::panels::view_column
