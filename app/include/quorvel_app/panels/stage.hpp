#pragma once
// The 3D stage of the central area, the 2D layer-mask view beside or instead of it, and the
// message over an empty stage.

#include <imgui.h>
#include <imgui_internal.h>
#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::stage {

// The 3D viewport of the shown plate, painted over the whole child area the frame
// opened over the central area (or its left part in the split view); nothing when
// that area is empty. The current tool's pointer input is not handled yet.
void ui(Window& window);

// The layer mask of the current layer in `fill`, of which `visible` is the part not
// under the cards. Draws nothing for now.
void mask(Window& window, const ImRect& fill, const ImRect& visible);

// The message inside the card the frame shows over an empty stage. Draws nothing for now.
void empty_state(Window& window);

}  // namespace quorvel_app::panels::stage
