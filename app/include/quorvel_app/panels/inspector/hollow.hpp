#pragma once
// The Hollow tool's pieces that the inspector's body and foot call: the "Settings"
// block (scope and presets), the "Shell", "Infill" and "Keep solid" blocks, "Already
// done", and the running hollowing view.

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
