#pragma once
// The command-line program: parses the arguments and runs the chosen command.

#include <span>
#include <string_view>

namespace quorvel_cli::app {

// The version every written file and the program itself name.
inline constexpr std::string_view VERSION = "0.4.0";

// Runs the program; returns the process exit status.
int run(std::span<const char* const> args);

}  // namespace quorvel_cli::app
