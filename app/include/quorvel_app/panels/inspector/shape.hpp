#pragma once
// The support profile row of the Shape, Supports and Paint tools (the catalogue's
// profiles in a list, the "(edited)" mark, "Save", "Save as new" and the way into the
// settings window), the rule that decides whose profile those rows edit while models
// are picked, and the Shape tool's part block.
//
// UI thread, inside a frame; keeps no state of its own but the two small choices of
// the part block in the toolkit's memory.

#include <functional>

#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/supports.hpp"

namespace quorvel_app::panels::inspector::shape {

// Runs `draw` on the profile an edit lands on. With nothing picked that is the
// support tool's own profile on show. With a model picked it is a copy of the first
// picked model's own profile for the active group (the tool's profile when it has
// none), put on show for the time `draw` runs; a changed copy goes to every picked
// model (`SupportTool::keep_on_picked`) and the tool's own profile is left alone.
// Then the pending saved and chosen profiles are taken up.
void with_target(Window& window, const std::function<void()>& draw);

// The Shape tool's "Profile" and "Part" blocks under the edit-target rule.
void ui(Window& window);
// The "Profile" block of the Supports and Paint tools, without the settings button.
void profile_section(Window& window);
// The picker row and the two save buttons over the tool's profile on show.
void profile_picker(quorvel_app::supports::SupportTool& tool, state::Machine& machine, bool settings_button);

}  // namespace quorvel_app::panels::inspector::shape
