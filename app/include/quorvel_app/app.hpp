#pragma once
// The application state `SlicerApp`: the six parts the program keeps for its whole
// life (document, view, tools, machine, the preferences as last loaded or saved, and
// the plain values: pending shortcut actions, the layer switch with its value of the
// last frame, the current tool), the start-up that fills them, and the frame's three
// hooks.
//
// Start-up (`create`) runs, in order: the viewport's resources (through the services
// table), the fonts and the look (the kit), the removal of "<program>.old" beside the
// running executable, the empty state, the user's profiles, the preferences, the
// profile renames carried into the preferences (saved once when there was any, or
// when printer logins were found in clear text and moved to the secret store), the
// preferences copied into the live parts (widths and split clamped only when finite),
// the saved printer, resin and tool settings, the unsaved-changes baseline and the
// file named on the command line. It never fails: a failure of the user's profiles or
// of the command-line file shows on the status line; anything else is absorbed
// silently. It also makes the program's private temporary folder (removed with its
// contents when the application goes); when that cannot be made there is none, which
// is logged at warning level.
//
// Created once by the frame's creator on the UI thread, before the first frame; every
// hook runs on that thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "quorvel_app/app/services.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/prefs.hpp"
#include "quorvel_app/shortcuts.hpp"
#include "quorvel_app/state/private_folder.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/updates/updates.hpp"
#include "quorvel_app/workspace.hpp"

namespace quorvel_app::ui {
class Kit;
}

namespace quorvel_app::app {

class SlicerApp final : public frame::App {
public:
    // Start-up with the real services and the real machine.
    [[nodiscard]] static std::unique_ptr<SlicerApp> create(frame::CreationContext& context,
                                                         std::optional<std::filesystem::path> path);
    // Start-up with the given services and machine (tests hand in fakes). Without a
    // toolkit context in `context` no kit is installed.
    [[nodiscard]] static std::unique_ptr<SlicerApp> create(frame::CreationContext& context,
                                                         std::optional<std::filesystem::path> path,
                                                         Services services, Environment environment);
    ~SlicerApp() override;
    SlicerApp(const SlicerApp&) = delete;
    SlicerApp& operator=(const SlicerApp&) = delete;

    // Keeps the dropped paths for the frame and queues the shortcut actions (taking
    // their key presses from `events`).
    void raw_input_hook(std::vector<platform::events::Event>& events, const frame::Facts& facts) override;
    // One frame: the frame loop over the state (`state::loop::run`), drawing the window
    // in its place, and its outputs handed to `frame`. The window is closed only by the
    // loop's close command: a close request of the window system, the Close button of
    // the previous frame (`state::View::close_asked`, cleared here) and a restart
    // request are all seen by the close guard first. A close asked for while drawing
    // asks for the next frame at once. A redo pass only draws.
    void ui(frame::Frame& frame) override;
    // Saves the preferences once more while a printer login is unsettled (the secret
    // store's last chance to take it, `prefs::settle_at_close`), then starts the build
    // the self-updater recorded for a restart, if any (once; the record is cleared).
    void on_exit() override;

    // ---- The state, in its order.
    state::Doc doc;
    state::View view;
    state::Tools tools;
    state::Machine machine;
    // The preferences as last loaded or saved.
    prefs::Preferences prefs;
    // Shortcut actions the raw-input hook queued, run later in the same frame.
    std::vector<shortcuts::Action> pending;
    // The layer switch (on while the stage shows the sliced layers).
    bool layers = false;
    workspace::Tool tool = workspace::Tool::Select;

    // Whether `ui` draws the window frame (on in the program). The window test
    // driver's page of kit widgets turns it off to show its page alone.
    bool draws_window = true;

    // The six references the frame and the operations work on.
    [[nodiscard]] state::Parts parts() { return state::Parts{layers, tool, doc, view, tools, machine}; }

    // The path from the command line, as given.
    [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return path_; }
    [[nodiscard]] updates::Updates& updates() { return machine.updates; }
    // The kit installed at creation, or null when its set-up failed.
    [[nodiscard]] ui::Kit* kit() { return kit_.get(); }
    [[nodiscard]] Services& services() { return services_; }
    [[nodiscard]] const Environment& environment() const { return environment_; }
    // The private temporary folder; none when it could not be made.
    [[nodiscard]] const std::optional<std::filesystem::path>& private_folder() const;

private:
    SlicerApp() = default;

    std::unique_ptr<ui::Kit> kit_;
    std::optional<std::filesystem::path> path_;
    Services services_;
    Environment environment_;
    std::optional<state::private_folder::PrivateFolder> private_folder_;
    std::optional<std::filesystem::path> private_dir_;
    // Paths dropped since the last frame, taken by the raw-input hook.
    std::vector<std::filesystem::path> dropped_;
};

// The start-up steps that need no toolkit, in their order (from the leftover
// executable to the command-line file), on an empty state: what `create` runs after
// the viewport, the fonts and the look.
void start(SlicerApp& app, const std::optional<std::filesystem::path>& path);

// The file "<program>.old" for the executable: its extension replaced by "old" (added
// when it has none).
[[nodiscard]] std::filesystem::path leftover_of(const std::filesystem::path& executable);

// The creator the window is run with: makes the application with `path`.
[[nodiscard]] frame::Creator creator(std::optional<std::filesystem::path> path);

}  // namespace quorvel_app::app
