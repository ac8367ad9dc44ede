#pragma once
// The frame loop: everything the program does in one frame, in its fixed order, as
// functions over the application state, the frame's inputs and its outputs.
//
// Order of one frame (`run`):
//   1. the start instant is read from the monotonic clock;
//   2. dropped files are opened by what they are;
//   3. files imported on the previous frame are noted in the recent list;
//   4. imports are polled and finished models go into the scene;
//   5-7. repairs, slicing and the printer network are polled;
//   8-10. the layer preview's and the measurement's outcomes are taken and the
//      self-updater's stage is advanced;
//   11. the busy flag is formed;
//   12. tool-job outcomes are applied;
//   13. the preview's playback advances;
//   14. trapped-resin results made stale by a hollowing are cleared;
//   15. the errands: the section sweep, the repaint decision, the daily release
//      check, the restart request, sending a finished slice, the preview refresh,
//      the raft lift and the support build, the queued shortcut actions, the close
//      guard, drawing the window, the unbuilt-supports repaint, the pointer-busy
//      fact, the raft lift again, the undo, draft and preferences recording (skipped
//      while the pointer is busy) and the frame time.
//
// Nothing here waits: every poll reads its channel without blocking. The loop keeps
// no state of its own between frames; what lives on is in `state::Parts`, the last
// saved preferences and the self-updater's record. Subsystems that come later are
// reached through `app::Services`; what only the window layer can do (opening a
// file with the window context, running the queued shortcut actions, drawing) comes
// in as `Hooks`. Runs on the UI thread only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "quorvel_app/app/services.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/prefs.hpp"
#include "quorvel_app/state/errands.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::state::loop {

// What the frame knows when it starts.
struct Inputs {
    // The last frame's duration (s): the toolkit's frame time.
    float dt = 1.0F / 60.0F;
    // Paths dropped on the window since the last frame, in the order given.
    std::vector<std::filesystem::path> dropped{};
    // The window system asked to close the window during this frame's input.
    bool close_requested = false;
    // The program's own close command was given since the last frame (the title
    // bar's Close button): seen by the close guard like a close request.
    bool close_asked = false;
    // Any pointer button is held.
    bool pointer_down = false;
    // The toolkit reports a drag in progress (a drag edge, the split handle, a value
    // field).
    bool dragging = false;
    // A widget holds the keyboard focus.
    bool focus_held = false;
};

// What the frame asks of the window.
struct Outputs {
    // The next frame: at once, within a second, or with the next input event.
    errands::Repaint repaint = errands::Repaint::None;
    // Window commands, in order (`Close`, `CancelClose`).
    std::vector<frame::Command> commands;
    // How long the frame took (ms), for the frame-time readout.
    float frame_ms = 0.0F;
};

// The self-updater's stage as far as the frame needs it.
struct UpdaterStage {
    // A release check or an install runs (checking or installing).
    bool working = false;
    // The daily check may start (idle, up to date or failed).
    bool allows_check = true;
};

// Steps of the frame that the window layer or later work provides. Each default does
// nothing (and answers "nothing running").
struct Hooks {
    // `files::open_by_what_it_is` with the window context built over `parts`.
    std::function<void(Parts&, files::Handed)> open = [](Parts&, files::Handed) {};
    // Runs the queued shortcut actions (`shortcuts::act` with the window context) and
    // leaves the queue empty.
    std::function<void(Parts&)> act = [](Parts&) {};
    // Draws the window (`panels::Window::show`).
    std::function<void(Parts&)> draw = [](Parts&) {};

    // The layer preview's outcome and the measurement's outcome; true while their
    // job still runs.
    std::function<bool(Parts&)> preview_outcome = [](Parts&) { return false; };
    std::function<bool(Parts&)> measure_outcome = [](Parts&) { return false; };
    // Advances the self-updater's stage (a finished check or install is applied)
    // and answers what the stage is afterwards.
    std::function<UpdaterStage(Parts&)> advance_updates = [](Parts&) { return UpdaterStage{}; };
    // The tool-job outcomes; true while any tool job still runs.
    std::function<bool(Parts&)> tool_outcomes = [](Parts&) { return false; };
    // Clears trapped-resin results made stale by a hollowing.
    std::function<void(Parts&)> clear_stale_pockets = [](Parts&) {};
    // Refreshes the layer preview (closes a stale opened file, starts cuts and
    // measurements, follows the layer switch); true while a cut or measurement runs.
    std::function<bool(Parts&)> preview_refresh = [](Parts&) { return false; };
};

// What one frame works on beside the parts.
struct World {
    Parts parts;
    // The preferences as last saved; errand 19 compares with and replaces it.
    prefs::Preferences& saved;
    const app::Services& services;
    const app::Environment& environment;
    // The program's private temporary folder; none when it could not be made.
    std::optional<std::filesystem::path> private_dir;
};

// Runs one whole frame. Reads the monotonic clock at its start and its end and the
// wall clock for the recent list and the release check (both from `environment`).
// Never waits.
[[nodiscard]] Outputs run(World& world, const Inputs& in, const Hooks& hooks);

// ---- Between the frame and the loop.

// Appends the paths of every `Dropped` event, in order, to `into` (the raw-input
// hook collects them for the next `run`; the events stay).
void collect_dropped(const std::vector<platform::events::Event>& events, std::vector<std::filesystem::path>& into);

// The loop's inputs from the frame's facts, the paths dropped since the last frame
// and whether the program's own close command was given since then.
[[nodiscard]] Inputs inputs_of(const frame::Facts& facts, std::vector<std::filesystem::path> dropped,
                               bool close_asked);

// Hands the outputs to the frame: the repaint request, then the commands in order.
void hand_over(const Outputs& out, frame::Frame& frame);

// ---- The steps, in frame order (each also used on its own by the tests).

// Step 2: each dropped path, in order, opened by what it is (`hooks.open`).
void open_dropped(Parts& parts, const std::vector<std::filesystem::path>& dropped, const Hooks& hooks);

// Step 3: takes the files still to be noted (the list is left empty) and notes each
// in the recent list at `now_s`, then has its picture made in the picture folder
// beside `profile_dir`.
void note_imported(Parts& parts, const app::Services& services, std::uint64_t now_s,
                   const std::optional<std::filesystem::path>& profile_dir);

// Step 4: polls every running import in start order (finished and lost jobs are
// removed, order kept), then: a failure shows its text; a model is queued for the
// recent list when it came from a file on disk, inserted into the scene and shows
// "Opened {}"; the view is framed once when any model was inserted. With nothing
// finished and n jobs running the status shows the first job's label, followed by
// ", and {n - 1} more" when n > 1. True while any import runs.
bool poll_imports(Parts& parts, const app::Services& services);

// Errand 1: advances the playback while it plays (setting `busy`).
void advance_playback(Parts& parts, float dt, bool& busy);

// Errand 2: advances the section sweep; true when a sweep frame ran.
bool advance_sweep(Parts& parts, const app::Services& services, float dt);

// Errand 4: starts the automatic release check when the build has a feed, the stage
// allows it and it is due at `now_s` (a day after this run's last start, else after
// the last answered check), stamping the start at once (`Updates::tried_at_s`).
void daily_release_check(Parts& parts, const app::Services& services, const UpdaterStage& stage,
                         std::uint64_t now_s);

// Errand 6: takes the finished-slice record; when it asks to be sent and the chosen
// machine resolves, starts the send ("Sending to {}"), removing the file afterwards
// only when it lies inside `private_dir`.
void send_finished(Parts& parts, const app::Services& services, const std::optional<std::filesystem::path>& private_dir);

// Errands 8 and 15: every model on every plate stands on the raft in force, moving
// by exactly the change of lift.
void apply_raft_lift(Parts& parts);

// Errand 9: brings every model's support build up to date.
void build_supports(Parts& parts, const app::Services& services);

// Errand 13: true when a model has supports that are not built yet.
[[nodiscard]] bool supports_unbuilt(const Parts& parts);

// Errand 11: the close guard's plumbing. `close_wanted` is any close asked for in
// this frame (the window system's, the program's own command, or a restart
// request); `window_asked` tells whether the window system asked (only that one is
// cancelled with `CancelClose`). Once the document's leave flag is set the guard is
// not called again and a wanted close goes through.
void guard_close(Parts& parts, const app::Services& services, const app::Environment& env,
                 const app::ErrandFacts& facts, bool window_asked, Outputs& out);

}  // namespace quorvel_app::state::loop
