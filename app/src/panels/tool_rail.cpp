#include "quorvel_app/panels/tool_rail.hpp"

namespace quorvel_app::panels::tool_rail {

void ui(Window& /*window*/, float /*spacing*/, float /*group_spacing*/, bool /*large*/) {}

}  // namespace quorvel_app::panels::tool_rail
