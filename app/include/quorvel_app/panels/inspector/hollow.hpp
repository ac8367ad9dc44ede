#pragma once
// The Hollow and Drain tools' pieces that the inspector's body, header and foot call:
// the own-numbers blocks, the settings blocks, the running hollowing view, the
// trapped-resin pockets of the plate, and hollowing again around new drain cuts.
//
// The blocks' contents come with the hollowing and drainage sections; until then each
// block draws its heading alone and yields nothing.

#include <optional>
#include <vector>

#include "core_supports/trapped.hpp"
#include "quorvel_app/job/hollow.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::panels::inspector::hollow {

// The content of the "Settings" block: the model whose own numbers the sections below
// edit, or none (the plate's numbers).
[[nodiscard]] std::optional<scene::ObjectId> own_numbers(Window& window);
// The "Shell", "Infill" and "Keep solid" blocks, editing the hollow tool's options.
void settings(Window& window);
// The content of the "Already done" block.
void done(Window& window);
// The running hollowing view: "Hollowing model {} of {}", a bar and Cancel.
void running(const job::hollow::HollowJob& job);

// Starts a hollowing job over `tasks` in the hollow tool's slot, with its cavity cache
// and the machine's parallelism (the job's own default in frames without an environment).
void spawn(Window& window, std::vector<job::hollow::HollowTask> tasks);

}  // namespace quorvel_app::panels::inspector::hollow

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
