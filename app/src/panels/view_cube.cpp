#include "quorvel_app/panels/view_cube.hpp"

namespace quorvel_app::panels::view_cube {

void ui(Window& /*window*/, bool /*pointer_over*/) {}

}  // namespace quorvel_app::panels::view_cube
