#pragma once
// The notice cards over the stage.

#include <imgui.h>
#include <imgui_internal.h>
#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::stage_notice {

// Draws the notices over `visible`, the part of the stage not under the cards. Draws
// nothing for now.
void ui(Window& window, const ImRect& visible);

}  // namespace quorvel_app::panels::stage_notice
