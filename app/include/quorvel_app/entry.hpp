#pragma once
// The command line of `quorvel-gui [file]`.
//
// There are no options: the first argument after the program's name, when there is
// one, is a path to open at start-up, taken byte for byte as the operating system
// gives it (it need not be valid UTF-8; a leading dash is part of a path like any
// other byte). Every further argument is ignored.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core_base/error.hpp"

namespace quorvel_app::entry {

// The path to open from `argv` (argv[0] is the program's name): argv[1] as the path's
// exact bytes, or nothing when there is no argument. A null entry ends the list, as
// in the `main` convention; an empty first argument is an empty path.
[[nodiscard]] std::optional<std::filesystem::path> path_argument(std::span<const char* const> argv);

// The same for `main`'s own (argc, argv).
[[nodiscard]] std::optional<std::filesystem::path> path_argument(int argc, const char* const* argv);

// Called first thing in `main`, before any library is used: OpenSSL (under the HTTP
// client and the printer links) is set up without its clean-up at exit. That clean-up
// would free the library's state while job threads (a watch, an errand, a check) may
// still be using it or ending, and a thread ending after it loses its per-thread
// state; the process's end frees everything anyway. libcurl is then set up here on
// the main thread, as libcurl asks, rather than first on a job's thread.
void prepare_libraries();

// Called first thing in `main` too: SIGINT, SIGTERM and SIGHUP, which end the program,
// first remove the temporary outputs armed for removal (`core_base::cleanup`: the hidden
// ".NAME.quorvel-tmp" of a sliced file or a project being written), then end it by the
// signal's own default action, so that whoever sent it sees it. The handler does only
// what is safe in a signal handler; a signal already ignored at start stays ignored.
// False when a handler could not be installed.
bool remove_temporaries_on_ending_signals();

// The line `main` prints on standard error when the program fails: "error: " and the
// error's chain, its control characters shown escaped, and a line break.
[[nodiscard]] std::string failure_line(const core_base::error::Error& error);

}  // namespace quorvel_app::entry
