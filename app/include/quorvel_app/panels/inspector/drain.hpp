#pragma once
// The Drain tool's pieces that the inspector's body, header and foot call: the
// "Settings" block (scope and presets), "Trapped resin" with the pockets of the plate
// and their drills, "Opening" with the hole numbers and the clearing of cuts, and
// hollowing again around new drain cuts.
//
// The pockets are those the last drainage check left in each model's list (model
// coordinates); this module only shortens or empties those lists. A pocket leaves its
// list when it is drilled, whether or not a hole could be placed. Every drill, and
// clearing the cuts, drops the check-done flag: the last check no longer describes the
// models. Drilling starts no hollowing job; clearing the cuts hollows again, around the
// remaining channels, every hollowed target whose cavity no longer matches them.
//
// Drills take the drain numbers in effect for each model: its own when it keeps them,
// else the plate's, whatever the scope switch shows.
//
// UI thread only; the drawing functions inside the frame.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "printer_profiles/settings.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::panels::inspector::drain {

// One pocket of the plate: the model holding it, its place in that model's list and
// its volume (mm³).
struct PocketEntry {
    scene::ObjectId model = 0;
    std::size_t index = 0;
    float volume_mm3 = 0.0F;

    friend bool operator==(const PocketEntry&, const PocketEntry&) = default;
};

// The content of the "Settings" block, as for Hollow.
[[nodiscard]] std::optional<scene::ObjectId> own_numbers(Window& window);
// The content of the "Trapped resin" block: the hint when nothing is listed; else the
// notice with the total, one row per pocket, "Drill a hole into each" and its
// paragraph. Drills and sets the status line.
void trapped(Window& window);
// The content of the "Opening" block: the opening mode, the drain numbers of `target`
// (its own when it keeps them, else the plate's; `target` is what the "Settings"
// block yielded), the clearing of cuts, and the running hollowing view while a job
// exists.
void opening(Window& window, std::optional<scene::ObjectId> target);

// The pockets of the target models (visible, on the shown plate, the selected ones
// when any are), in scene order and each model's list order. Built afresh each call.
[[nodiscard]] std::vector<PocketEntry> pockets(const scene::Scene& scene);

// One row of the pocket list: a red dot, the volume as "{:.2f} ml", "pocket {}" with
// `number` + 1, and at the right end the "Drill" button (pushed under `number` as an id
// scope, so rows never share a button id). Sets `drill` when it was clicked.
void pocket_row(float volume_mm3, std::size_t number, bool& drill);

// "{:.2f} ml cannot get out" for the sum of the entries' volumes.
[[nodiscard]] std::string trapped_title(const std::vector<PocketEntry>& entries);

// The drain numbers a drill into `model` uses: its own when present, else `plate`.
[[nodiscard]] const printer_profiles::settings::DrainState& numbers_for(
    const scene::SceneObject& model, const printer_profiles::settings::DrainState& plate);

// Drills into pocket `index` of `model` at its lowest point with `numbers_for` the
// model, then removes the pocket from the list, drilled or not. Whether a hole was
// placed; false, nothing changed, when the index is past the list's end. A model
// without mesh or hierarchy gets no hole.
bool drill_pocket(scene::SceneObject& model, std::size_t index, const printer_profiles::settings::DrainState& plate);

// Drills every pocket of every target model, in list order, then empties each target's
// list; the number of holes placed.
std::size_t drill_each(scene::Scene& scene, const printer_profiles::settings::DrainState& plate);

// The drain holes plus the channels of the target models.
[[nodiscard]] std::size_t cut_count(const scene::Scene& scene);

// "Clear {} cuts" ("Clear 1 cut"): removes the target models' holes and channels (the channel being
// drawn too) and re-cuts them, drops the check-done flag, then `rebuild_around_cuts`.
void clear_cuts(Window& window);

// Hollows again, around their new drain cuts, the target models whose cavity no
// longer matches them: when there is such a model and no hollowing job exists, starts
// one and says "Hollowing again around the channels"; otherwise nothing at all.
void rebuild_around_cuts(Window& window);

}  // namespace quorvel_app::panels::inspector::drain
