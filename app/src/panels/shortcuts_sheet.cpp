#include "quorvel_app/panels/shortcuts_sheet.hpp"

namespace quorvel_app::panels::shortcuts_sheet {

void step(Window& /*window*/, bool /*topmost*/) {}

}  // namespace quorvel_app::panels::shortcuts_sheet
