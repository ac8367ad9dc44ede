#include "quorvel_app/panels/settings/general.hpp"

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::settings::general {

void page(Window&) {}

}  // namespace quorvel_app::panels::settings::general
