#pragma once
// The desktop program's window from start to close: decodes the embedded icon, opens
// the window (1280 × 800 points, never smaller than 900 × 560, undecorated, the icon,
// title and X11 class "Quorvel", OpenGL 3.3 core), creates the application once with
// the optional path, runs its frames until it closes the window, then calls its exit
// hook. Runs on the calling thread, which becomes the UI thread; one at a time.

#include <expected>
#include <filesystem>
#include <optional>

#include "core_base/error.hpp"

namespace quorvel_app {

// Success once the window has closed. Errors: "the window icon" over the PNG
// decoder's error; "cannot start the window" over GLFW's own description (no display,
// no OpenGL 3.3 core context, ...), so the chain reads "cannot start the window: ...".
[[nodiscard]] std::expected<void, core_base::error::SharedError> run(std::optional<std::filesystem::path> path);

}  // namespace quorvel_app
