#pragma once
// The find palette: tools, actions and the shown plate's models, found by typing.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::find {

// The frame's step for the palette: while the view's `find_open` is set, builds and
// filters the entries, draws the palette (inner margin 10) and applies a chosen entry.
// `topmost`: no sheet drawn after it is open this frame.
void step(Window& window, bool topmost);

}  // namespace quorvel_app::panels::find
