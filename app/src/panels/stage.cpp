#include "quorvel_app/panels/stage.hpp"

namespace quorvel_app::panels::stage {

void ui(Window& /*window*/) {}

void mask(Window& /*window*/, const ImRect& /*fill*/, const ImRect& /*visible*/) {}

void empty_state(Window& /*window*/) {}

}  // namespace quorvel_app::panels::stage
