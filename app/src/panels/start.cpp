#include "quorvel_app/panels/start.hpp"

namespace quorvel_app::panels::start {

void ui(Window& /*window*/) {}

}  // namespace quorvel_app::panels::start
