#include "quorvel_app/panels/settings/presets.hpp"

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::settings::presets {

void show(Window&, const ImRect&, printer_profiles::store::Kind) {}

}  // namespace quorvel_app::panels::settings::presets
