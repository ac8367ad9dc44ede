#pragma once
// Help and usage lines laid out from the command description: the description, the
// usage line, the sub-commands, the arguments, the options without a heading (the
// command's own, then the global options, then help and version), and then each help
// heading in the order its first option was declared.

#include <cstdint>
#include <span>
#include <string>

#include "quorvel_cli/table.hpp"

namespace quorvel_cli::help {

// A command and the commands above it, the top-level command first.
using Path = std::span<const table::Command* const>;

// "quorvel printer send [OPTIONS] <FILE>".
[[nodiscard]] std::string usage(Path path);

// How much help: `-h` gives the short form; `--help` and the `help` sub-command the
// long one, which adds under an option each of its values with its description.
// Where the two differ, the help line of each names the other.
enum class Length : std::uint8_t { Short, Long };

// The whole help text of the last command of the path, ending with a line break.
[[nodiscard]] std::string render(Path path, Length length = Length::Short);

// The options a command accepts, in help order: its own and, below the top level,
// the global options of the top-level command.
[[nodiscard]] std::vector<table::Declared> accepted(Path path);

}  // namespace quorvel_cli::help
