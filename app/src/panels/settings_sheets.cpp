#include "quorvel_app/panels/settings_sheets.hpp"

namespace quorvel_app::panels::settings_sheets {

void step(Window& /*window*/, bool /*topmost*/) {}

}  // namespace quorvel_app::panels::settings_sheets
