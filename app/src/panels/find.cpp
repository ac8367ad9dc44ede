#include "quorvel_app/panels/find.hpp"

namespace quorvel_app::panels::find {

void step(Window& /*window*/, bool /*topmost*/) {}

}  // namespace quorvel_app::panels::find
