#pragma once
// The settings window's Hollow and Drain pages, one code for both kinds: the name card
// of the picked preset, the table of the kind's presets with their key numbers, and the
// footer's Export and Delete.

#include <imgui.h>
#include <imgui_internal.h>

#include "printer_profiles/store.hpp"

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings::presets {

// The page of `kind` (hollow or drain) in the page area `area` (window coordinates).
void show(Window& window, const ImRect& area, printer_profiles::store::Kind kind);

}  // namespace quorvel_app::panels::settings::presets
