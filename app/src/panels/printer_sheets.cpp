#include "quorvel_app/panels/printer_sheets.hpp"

namespace quorvel_app::panels::printer_sheets {

void pictures(Window& /*window*/) {}

bool requested(const Window& /*window*/) { return false; }

void step(Window& /*window*/, bool /*topmost*/) {}

}  // namespace quorvel_app::panels::printer_sheets
