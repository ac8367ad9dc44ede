#pragma once
// The Drain tool's pieces that the inspector's body, header and foot call: the
// "Settings" block (scope and presets), "Trapped resin" with the pockets of the plate,
// "Opening", and hollowing again around new drain cuts.

#include <optional>
#include <vector>

#include "core_supports/trapped.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::panels::inspector::drain {

// The content of the "Settings" block, as for Hollow.
[[nodiscard]] std::optional<scene::ObjectId> own_numbers(Window& window);
// The content of the "Trapped resin" block.
void trapped(Window& window);
// The content of the "Opening" block: edits the target model's own drain options, or
// the plate's.
void opening(Window& window, std::optional<scene::ObjectId> target);

// The trapped-resin pockets of the visible models on the shown plate (of the picked
// ones when any are picked), in scene order.
[[nodiscard]] std::vector<core_supports::trapped::Trapped> pockets(const scene::Scene& scene);

// Hollows again, around their new drain cuts, the models that need it: starts a
// hollowing job when there is such a model and none runs.
void rebuild_around_cuts(Window& window);

}  // namespace quorvel_app::panels::inspector::drain
