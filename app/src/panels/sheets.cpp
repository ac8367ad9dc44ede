#include "quorvel_app/panels/sheets.hpp"

namespace quorvel_app::panels::sheets {

void show(Window& /*window*/) {}

}  // namespace quorvel_app::panels::sheets
