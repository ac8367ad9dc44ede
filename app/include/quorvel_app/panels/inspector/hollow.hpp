#pragma once
// The Hollow tool's inspector: the "Settings" block (scope and presets), the
// "Shell", "Infill" and "Keep solid" blocks that edit the hollow numbers, "Already
// done" with what the targets hold now (hollowed models, the resin saved, whether the
// numbers moved since, trapped resin), the foot's "Hollow" and the running view of a
// hollowing job.
//
// The targets are the scene's: the visible models of the shown plate, only the
// selected ones among them when the selection is not empty, in scene order. The
// number blocks edit the hollow tool's plate slot; the inspector body runs them
// through `scope::edit_in_scope`, so in Model scope that slot holds the model's own
// numbers for the length of the edit and these blocks never know which they edit.
//
// Besides the drawing, the pure parts the blocks are made of: the lattice figure, the
// infill's wall thickness, the figures of "Already done" and the running line.
//
// Every frame costs a few lookups per target: the surface areas behind the lattice
// figure are kept per mesh identity (the toolkit's temporary memory), so a large model
// is walked once, not every frame. UI thread only; nothing here starts a thread
// except `start` and `spawn`, which hand the hollowing job its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "printer_profiles/settings.hpp"
#include "quorvel_app/job/hollow.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::panels::inspector::hollow {

// Glyphs of the icon font.
inline constexpr const char* HOLLOW_GLYPH = "\uE602";
inline constexpr const char* TRASH_GLYPH = "\uE4A6";
inline constexpr const char* DROP_GLYPH = "\uE210";
inline constexpr const char* CANCEL_GLYPH = "\uE4F6";

// ---- Figures.

// The lattice (mm) a cavity is first cut on: a = thickness / 3 (0.05 when the
// thickness is not a finite number above 0), b = sqrt(area / 7,000,000) (0.05 when the
// area is not a finite number above 0), c = 0.8 * 2^(-4q) with q the precision clamped
// to 0..1 (a NaN precision leaves a alone); max(min(c, a), b) clamped to 0.05..0.8.
[[nodiscard]] float lattice_mm(float thickness_mm, float precision, double area_mm2);

// The wall thickness (mm) of an infill lattice of cell size s and density d: Hive
// s * (sqrt(3) / 2) * (1 - sqrt(1 - d)), Grid s * (1 - sqrt(1 - d)), Scaffold
// s * sqrt(d / 3). Plain arithmetic: a density outside 0..1 gives NaN.
[[nodiscard]] double infill_wall_mm(const printer_profiles::settings::InfillSettings& infill);

// The density the Infill block keeps after its row: the row's edit when it made one
// (`shown` / 100); else the stored density itself, bit for bit, while it lies within
// 0.05..0.5; else that range's nearest end (0.05 for NaN).
[[nodiscard]] float kept_density(float stored, bool edited, float shown);

// What "Already done" reads from the targets.
struct Already {
    std::size_t hollowed = 0;  // targets with a built hollow
    double saved_mm3 = 0;      // their cavities together
    // The lattice of the first hollowed target (scene order) when that one had to be
    // coarsened; later hollowed targets are not looked at.
    std::optional<float> coarsened_mm;
    // Some target's built hollow is out of date for the numbers in effect for it.
    bool stale = false;
    std::size_t pockets = 0;  // trapped-resin pockets of the targets
    friend bool operator==(const Already&, const Already&) = default;
};

// The figures over the targets. A target's numbers are its own hollow numbers when it
// keeps them, else `plate`; it is stale as `ModelHollow::is_stale` says for the
// request those numbers give (infill only while switched on; no blockers: the model's
// own are added by the request) under its placement.
[[nodiscard]] Already already(const scene::Scene& scene, const printer_profiles::settings::HollowState& plate);

// The blockers of the targets together.
[[nodiscard]] std::size_t blockers(const scene::Scene& scene);

// "Clear {} blockers" ("Clear 1 blocker"): every target loses its blockers and its markers are made
// again. No job, no status; a hollowed target reads as stale afterwards.
void clear_blockers(scene::Scene& scene);

// "Make solid again": every target loses its built hollow and its drain holes are
// drilled again into the solid model. When a built hollow went, `tool`'s pockets flag
// is raised: the pockets found in those cavities no longer hold. No job, no status.
void make_solid(scene::Scene& scene, quorvel_app::hollow::HollowTool& tool);

// The running view's line: "Stopping after this model" once cancelling; else, for a
// job of more than one model, "Hollowing model {} of {}" (models done + 1, at most
// the count; in all); else "Hollowing...".
[[nodiscard]] std::string running_text(bool cancelling, const std::optional<job::hollow::Progress>& progress);

// ---- Drawing.

// The content of the "Settings" block: the model whose own numbers the sections below
// edit, or none (the plate's numbers).
[[nodiscard]] std::optional<scene::ObjectId> own_numbers(Window& window);
// The "Shell", "Infill" and "Keep solid" blocks, editing the hollow tool's plate slot.
void settings(Window& window);
// The content of the "Already done" block.
void done(Window& window);
// The running hollowing view: the line of `running_text`, a bar (filled to the models
// done for a job of several, animated for one) and "Cancel", greyed once raised.
void running(const job::hollow::HollowJob& job);
// The foot while no hollowing job runs: "Hollow" (enabled with a target), its hover
// text, the reason line without a target; a click starts the job over the targets
// ("Hollowing"), or says "nothing visible on the plate to hollow" when no target has
// a mesh to hollow.
void start(Window& window);

// Starts a hollowing job over `tasks` in the hollow tool's slot, with its cavity cache
// and the machine's parallelism (the job's own default in frames without an
// environment). A job in the slot is dropped, which raises its cancel flag. The new
// handle's progress reads 0 of the task count until the job reports.
void spawn(Window& window, std::vector<job::hollow::HollowTask> tasks);

}  // namespace quorvel_app::panels::inspector::hollow
