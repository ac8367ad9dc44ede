#pragma once
// The printer pictures' textures and the printer sheet.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::printer_sheets {

// Turns every printer picture still held as pixels into a texture.
void pictures(Window& window);

// The printer-sheet request names a saved printer.
[[nodiscard]] bool requested(const Window& window);

// The frame's step for the printer sheet (inner margin 18): drops a request naming no
// saved printer, draws the sheet otherwise, sends the errand it chose and drops the
// request when it closes.
void step(Window& window, bool topmost);

}  // namespace quorvel_app::panels::printer_sheets
