#pragma once
// The settings window's Supports page: the table of every support profile, the form
// that edits the picked one group by group (saved whenever it differs and no pointer
// button is held), and the footer's Edit, Duplicate, Export and Delete.

#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/state/state.hpp"

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings::supports {

// The page in the page area `area` (window coordinates): the table or the form view
// with the window's footer, then the frame's action.
void show(Window& window, const ImRect& area);

// A new user support profile, from "medium" named "New profile", or a copy of the
// profile `source` named "{} copy"; kept under a fresh id, picked and opened in the
// form. A failure is reported as "cannot add a support profile: ...".
void add(state::Machine& machine, std::optional<std::string_view> source);

}  // namespace quorvel_app::panels::settings::supports
