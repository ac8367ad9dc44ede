#pragma once
// The kept stack measurement of the current slicing state, which the Check tool
// reads, and the block contents of the Check, Export and Print settings tools.

#include "core_analysis/stack.hpp"
#include "quorvel_app/panels/inspector/check.hpp"
#include "quorvel_app/panels/inspector/export.hpp"
#include "quorvel_app/panels/inspector/layers.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::panels::inspector {

// The stack measurement the layer preview keeps for the current slicing state: asked
// with the chosen printer's panel (`preview::panel_of`: pitch = display size / pixel
// count, grey floor, the slicing state's grey levels and blur, no mirroring,
// anti-aliasing off when the slicing state's switch is) and the preview's wanted
// measurement settings. Null without a printer or when the kept one was taken for
// another source, panel or settings.
[[nodiscard]] const core_analysis::stack::Measured* check_measurement(const state::Machine& machine);

}  // namespace quorvel_app::panels::inspector
