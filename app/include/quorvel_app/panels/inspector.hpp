#pragma once
// The current tool's panels inside the inspector card: the one-line summary at the right
// of the card's head, the sections of its scrolling body and the action in its foot.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::inspector {

// The tool's summary, laid out from the head row's right end. Draws nothing for now.
void header(Window& window, workspace::Tool tool);

// The tool's sections (blocks). Draws nothing for now.
void body(Window& window, workspace::Tool tool);

// The tool's action under the body (may draw nothing). Draws nothing for now.
void ui(Window& window, workspace::Tool tool);

}  // namespace quorvel_app::panels::inspector
