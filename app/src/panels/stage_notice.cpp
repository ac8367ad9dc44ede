#include "quorvel_app/panels/stage_notice.hpp"

namespace quorvel_app::panels::stage_notice {

void ui(Window& /*window*/, const ImRect& /*visible*/) {}

}  // namespace quorvel_app::panels::stage_notice
