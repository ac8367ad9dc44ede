#pragma once
// The view cube in the stage's top-right corner.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::view_cube {

// Draws the cube and turns the camera on a click; `pointer_over` says whether the
// pointer lies over the cube's area as placed in the previous frame. Draws nothing for now.
void ui(Window& window, bool pointer_over);

}  // namespace quorvel_app::panels::view_cube
