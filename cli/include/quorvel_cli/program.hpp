#pragma once
// The entry of `quorvel`: parse the arguments with the configuration file, set up
// logging, install Ctrl-C handling for the sub-commands that stop cleanly on it, run
// the chosen sub-command and turn its result into the exit status, reporting an error
// on standard error and, with --json, as a JSON document on standard output.
//
// Ctrl-C: SIGINT is blocked before any thread starts, so every thread inherits the
// block. For a sub-command that stops cleanly, a watcher thread takes the signal with
// sigwait: the first raises the cancel flag, the second ends the process with 130 at
// once. For every other sub-command the block is lifted again and Ctrl-C ends the
// process by the default action.

#include <span>
#include <string>

#include "quorvel_cli/commands.hpp"

namespace quorvel_cli::program {

// True when an argument that is exactly "--json" stands before any "--".
[[nodiscard]] bool json_asked(std::span<const std::string> args);

// Runs the program over the process arguments (program path first) with a table of
// sub-commands; returns the exit status.
[[nodiscard]] int main(std::span<const char* const> argv, const commands::Table& table);

}  // namespace quorvel_cli::program
