#include "quorvel_app/panels/report_sheet.hpp"

namespace quorvel_app::panels::report_sheet {

void step(Window& /*window*/, bool /*topmost*/) {}

}  // namespace quorvel_app::panels::report_sheet
