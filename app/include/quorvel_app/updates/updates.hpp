#pragma once
// The self-updater's record, as far as the window's exit needs it: the update
// preferences, the program file an install replaced, the program to start when the
// window has closed, and the request to close the window for that restart.
//
// The record lives in the application state and is touched only by the UI thread.
// The release check and the verified install that fill `exe`, `relaunch` and the
// restart request come later; until then nothing records a program, and `on_exit`
// starts nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core_base/error.hpp"

namespace quorvel_app::updates {

// The updater's persisted preferences (the "updates" record of the preferences file).
struct UpdatePrefs {
    bool check = true;                          // look for a new release once a day
    std::optional<std::uint64_t> checked_at_s;  // when the last check started, Unix seconds
    std::optional<std::string> skipped;         // version text of a release the user skipped

    friend bool operator==(const UpdatePrefs&, const UpdatePrefs&) = default;
};

class Updates {
public:
    UpdatePrefs prefs;
    // The executable that a started install replaces.
    std::optional<std::filesystem::path> exe;
    // The program to start once the window has closed after an update.
    std::optional<std::filesystem::path> relaunch;
    // A request to close the window so that the updated build starts; the frame loop
    // reads and clears it.
    bool restart_requested = false;

    // Makes `program` the one to start on exit and raises the restart request (what
    // the updater's restart step does after a verified install).
    void record_relaunch(std::filesystem::path program);

    // Reads and clears the restart request.
    bool take_restart_request();

    // The exit hook, called once after the window has closed, on the UI thread: takes
    // `relaunch` out (it is empty afterwards in every case) and, when it held a path,
    // starts that program with `start_detached`. A start failure is logged at error
    // level under the target `quorvel_app::updates` as "cannot start the updated
    // build" with the fields `exe` (the path) and `error` (the system's error); the
    // program then ends as usual.
    void on_exit();
};

// Starts `program` as a new process whose argument vector holds the path alone, with
// this process's environment, working folder and standard streams; no shell, no
// wait, no handle kept. The error is the system's reason when it cannot start.
std::expected<void, core_base::error::IoError> start_detached(const std::filesystem::path& program);

}  // namespace quorvel_app::updates
