#pragma once
// The tool rail: one button per tool in four groups.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::tool_rail {

// Draws the buttons (46 wide when `large`, else 34) with `spacing` between buttons of a
// group and `group_spacing` between groups. Draws nothing for now.
void ui(Window& window, float spacing, float group_spacing, bool large);

}  // namespace quorvel_app::panels::tool_rail
