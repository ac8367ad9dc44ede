#include "quorvel_app/panels/settings/updates.hpp"

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::settings::updates {

void page(Window&) {}

}  // namespace quorvel_app::panels::settings::updates
