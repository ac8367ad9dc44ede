#pragma once
// Applying what the five tool jobs bring back: support placement, hollowing,
// relief, the trapped-resin check and auto-orientation, in this order, once a frame
// on the UI thread (steps 12 and 14 of the frame loop).
//
// For each slot that holds a job, the job's handle is polled without waiting: its
// progress reports are kept in the handle (several in one frame leave the last);
// nothing final yet leaves the slot as it is and the frame busy; a final answer, or
// a thread gone without one (the job's lost-thread text as a failure), empties the
// slot (a support or hollowing handle raises its cancel flag as it goes) and is
// applied. Each finished job writes the status line; a later one of the same frame
// replaces an earlier one. A failure shows its text and changes nothing else, but
// that a failed orientation also forgets the request it answered.
//
// A result lands only on the model it was computed for. Models are found by id over
// every plate (the first model with that id), through one index built per outcome.
// Every per-model result carries the shared mesh its task read; a model whose mesh
// is no longer that very object (by `identity::of`), or a result that carries no
// mesh, is treated exactly like a model that no longer exists: nothing of the
// result lands on it and its part is released, while the counts of the status texts
// still include it. A trapped-resin entry also needs the model still to scan the
// meshes it was looked through on: its built hollow's mesh (else its own mesh) and
// the hollow's drain bodies (none without a built hollow).
//
// The step keeps no state of its own: everything lives in the application state.
// It never blocks and never fails.

#include <optional>

#include "quorvel_app/job/trapped.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::state::outcomes {

// Step 12: takes and applies the outcomes of the five tool jobs, in the order
// support placement, hollowing, relief, trapped resin, orientation. True while any
// of them still runs after this call (the caller then sets the frame's busy flag;
// this never clears it).
//
// What each finished job does:
//  - support placement: every model the job still finds (by id and mesh) drops its
//    build, so that the supports it had are grown again with the new ones, and every
//    new point, in order, is added (`ModelSupports` `add`) with the placement the job
//    started from, into the support tool's active group as it is now. With h the
//    supports those models held and n the outcome's new points: "Nothing on the plate needs
//    holding up" (both 0), "Grew the {h} supports again; nothing new needs holding
//    up" (n = 0), "Placed {n} supports" (h = 0), "Placed {n} new supports and grew the
//    {h} already there again" ("support" for one); cancelled: "Placement cancelled".
//  - hollowing: each model's built hollow is replaced, then `recut`; the hollow
//    tool's pockets-stale flag becomes whether any model came back. "Nothing on the
//    plate to hollow" (none), else "Hollowed {} models, saving {:.1} ml" (the
//    cavities' volumes summed in order as 32-bit floats, mm³ / 1000); cancelled:
//    "Hollowing cancelled".
//  - relief: each model is reshaped with its pressed mesh and loses its scale and
//    stretch (rotation and translation stay). "Pressed {:.2} mm of relief into {}
//    models" ("1 model") with the relief tool's depth as it is now, followed by "; {} came out
//    on a coarser lattice than precision asked for" when any came out coarser.
//  - trapped resin: each model's pockets are replaced and the check is marked done.
//    "No trapped resin: everything can drain", else "{} pockets of trapped resin" ("1 pocket").
//  - orientation: each model is stood on its first pose (`orient::stand`, with the
//    turn's lift and the plate's width and depth); the text is "Everything already
//    stands the way it prints best", "Turned 1 model" or "Turned {} models", then
//    "; 1 stands on the plate" or "; {} stand on the plate" for the first poses on
//    the plate, then "; Auto-orient again for 1 other good pose" or "; Auto-orient
//    again for {} other good poses" for the poses beyond the first. With exactly one
//    turn the status is `orient::costed` of that text and its first pose's cost;
//    otherwise a message. The tool keeps every turn at pose 0, in the outcome's
//    order. A turn without poses is kept but stands nothing and adds to no count.
bool apply_tool_outcomes(Parts& parts);

// Step 14, right after the preview playback: takes the hollow tool's pockets-stale
// flag (reads it and resets it); when it was set, every model's pockets are emptied
// and the trapped-resin check is no longer marked done.
void clear_stale_pockets(Parts& parts);

// The trapped-resin part of `apply_tool_outcomes` over an explicit slot and
// check-done flag: polls `slot` when it holds a job and applies a finished outcome
// to `scene`, `checked` and `status` as above. True while the check still runs.
bool apply_trapped(std::optional<job::trapped::TrapJob>& slot, bool& checked, scene::Scene& scene,
                   status::Status& status);

}  // namespace quorvel_app::state::outcomes
