// The plate card: the shown plate's readings, or the shown layer's, and the Slice row.

#include "quorvel_app/panels/plate_summary.hpp"
#include "quorvel_app/panels/scene_panel.hpp"
#include "quorvel_app/panels/slice.hpp"

namespace quorvel_app::panels::scene_panel {

void this_plate(Window& /*window*/) {}

}  // namespace quorvel_app::panels::scene_panel
