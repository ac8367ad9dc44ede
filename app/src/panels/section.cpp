#include "quorvel_app/panels/section.hpp"

namespace quorvel_app::panels::section {

void ui(Window& /*window*/) {}

}  // namespace quorvel_app::panels::section
