#pragma once
// The frame loop's steps around the layer preview and the self-updater: the three
// outcome steps that follow the printer-network poll (the cut, the measurement, the
// updater's stage, in that order), and the preview refresh among the errands, which
// closes an opened sliced file once the plate changed, starts cuts and measurements
// when what they depend on changed, and keeps the shown layer and the section height
// in step with the layer switch.
//
// Everything here runs on the UI thread and never waits: a job's channel is read
// without blocking, and starting a job only hands it what it owns (shared meshes,
// copied placements and settings, the shared solid). The cut never runs here: the
// preview job bakes and cuts on its own thread, and a plate that bakes into nothing
// comes back as that job's failure.
//
// No work is started in a loop: a cut that failed (or gave no layer) is remembered by
// its stack fingerprint and a measurement that failed by its key; neither starts
// again until what it depends on changes.

#include <functional>
#include <optional>

#include "quorvel_app/job/measure.hpp"
#include "quorvel_app/job/preview.hpp"
#include "quorvel_app/state/loop.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::state::preview_steps {

// The message shown when an opened sliced file is closed because the plate changed.
inline constexpr std::string_view PLATE_CHANGED = "The plate changed, so the opened file was closed";

// Step 8: the cut's outcome. Without a running cut, false. Nothing yet: true (the
// cut still runs). Otherwise the slot is emptied (a lost thread is the failure
// "the preview thread stopped without finishing") and false is returned, after:
//   - a failure: the status line shows it; the source stays; the fingerprint is
//     remembered as failed;
//   - a stack of n layers: the shown layer becomes min(shown, n - 1) (0 when n is 0);
//     the stack becomes the live source with the job's fingerprint (the old source
//     released); the layer request is taken and applied: the top layer n - 1 (0 when
//     n is 0), or `Preview::layer_topping_near` of its height. A stack of no layer is
//     remembered as failed too (cutting again would give the same).
// The stack is adopted as it comes; the refresh compares fingerprints.
bool take_preview(Parts& parts);

// Step 9: the measurement's outcome. Without a running measurement, false. Nothing
// yet: true. Otherwise the slot is emptied (the job's cancel flag raised; a lost
// thread is the failure "the measuring thread stopped without finishing") and false
// is returned, after: the measures become the last measurement with the slot's key;
// or a failure is shown on the status line, the last measurement stays and the key
// is remembered as failed.
bool take_measurement(Parts& parts);

// Step 10: `Updates::advance` with the status line, then what the frame needs of the
// stage: working while checking or installing, the daily check allowed while idle,
// up to date or failed.
loop::UpdaterStage advance_updates(Parts& parts);

// How the refresh starts its jobs; the program uses the real spawns. Benchmarks and
// tests may wrap them (the request is handed over whole).
struct Starters {
    std::function<job::preview::PreviewJob(job::preview::PreviewRequest)> cut = job::preview::spawn;
    std::function<job::measure::MeasureJob(job::measure::MeasureRequest)> measure = job::measure::spawn;
};

// Errand 7: the preview refresh, in this order.
//   1. An opened sliced file whose plate fingerprint differs from the plate's now:
//      the preview is reset and the status line shows `PLATE_CHANGED`.
//   2. Only while the stage shows layers or the tool is Check or Export, no cut runs
//      and no sliced file is open, the cut and the measurement are looked at (3-5).
//   3. The stack request of the slicing state and its fingerprint s.
//   0. (Every frame, before 2.) The preview's wanted measurement settings become the
//      slicing state's.
//   4. With a live stack of at least one layer: no printer, nothing; s equal to the
//      stack's fingerprint: unless the measure key equals the last measurement's, the
//      running one's or the last failed one's, a measurement starts (replacing a
//      running one, whose flag is raised); s different: a cut starts. Without a live
//      stack with layers: a cut starts when a printer is chosen.
//   5. A cut starts only when the shown plate has a visible model with a mesh (else
//      nothing, and nothing is said) and s is not the fingerprint of the last failed
//      cut; the job gets the plate's models (`job::plate::models_of`), the request, s
//      and `parallelism`.
//   6. When the layer switch differs from its last value: switched on, the shown
//      layer becomes the one topping nearest the section height (the top layer
//      without a section) when there is a source and no cut runs, while a running cut
//      gets that as its layer request instead; switched off, with a source with
//      layers, the section moves to the top of the shown layer, none at the last
//      layer. The switch's value is remembered.
//   7. The view's shown-layer span (`preview::layer_span`) while the switch is on,
//      else none.
// `parallelism` is the machine's (`Environment::parallelism`). True when a cut or a
// measurement runs afterwards (one started here needs the next frame to be watched).
bool refresh(Parts& parts, std::optional<unsigned> parallelism, const Starters& starters = {});

}  // namespace quorvel_app::state::preview_steps
