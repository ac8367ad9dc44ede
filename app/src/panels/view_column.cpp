#include "quorvel_app/panels/view_column.hpp"

namespace quorvel_app::panels::view_column {

void ui(Window& /*window*/) {}

}  // namespace quorvel_app::panels::view_column
