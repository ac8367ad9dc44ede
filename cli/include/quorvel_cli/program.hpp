#pragma once
// The entry of `quorvel`: parse the arguments with the configuration file, set up
// logging, install Ctrl-C handling for the sub-commands that stop cleanly on it, run
// the chosen sub-command and turn its result into the exit status, reporting an error
// on standard error and, with --json, as a JSON document on standard output.
//
// Signals: SIGINT, SIGTERM and SIGHUP are blocked before any thread starts, so every
// thread inherits the block, and a watcher thread takes them with sigwait. For a
// sub-command that stops cleanly the first SIGINT raises the cancel flag and the
// second ends the process with 130 at once; for every other sub-command SIGINT ends
// the process by the default action, as SIGTERM and SIGHUP always do. Whatever ends
// the process removes the temporary outputs armed for removal first
// (`core_base::cleanup`), so no hidden ".NAME.quorvel-tmp" is left behind.

#include <span>
#include <string>

#include "quorvel_cli/commands.hpp"

namespace quorvel_cli::program {

// Whether log lines are coloured: only on a terminal (`terminal`: standard error is
// one) whose TERM is set and not "dumb", and never when NO_COLOR holds a non-empty
// text value. A redirected log holds no escape sequences.
[[nodiscard]] bool colour_wanted(const char* no_color, const char* term, bool terminal);

// True when an argument that is exactly "--json" stands before any "--".
[[nodiscard]] bool json_asked(std::span<const std::string> args);

// Runs the program over the process arguments (program path first) with a table of
// sub-commands; returns the exit status.
[[nodiscard]] int main(std::span<const char* const> argv, const commands::Table& table);

}  // namespace quorvel_cli::program
