#pragma once
// The configuration file named by --config: a TOML document whose plain top-level
// keys set global options and whose tables, named after the chosen sub-commands
// (nested for the sub-commands of a sub-command), set that command's options. Keys
// are long option names. An option typed on the command line, or taken from its
// environment variable, wins over the file. The file's values become long options
// inserted before any "--", and the whole command line is parsed again, so the result
// is what the equivalent typed command line gives.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/record.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"

namespace quorvel_cli::config {

// Parses the process arguments (program path first) against the command tree, with
// the configuration file when one is named.
[[nodiscard]] std::expected<commands::Cli, usage::Error> parse_from(std::span<const std::string> args,
                                                                    const table::Command& root);

// The same, up to the parse result (before the records are filled).
[[nodiscard]] std::expected<table::Matches, usage::Error> matches_from(std::span<const std::string> args,
                                                                       const table::Command& root);

// Appends the arguments one TOML value gives under key `k`: "--k=text" for a string,
// "--k=N" for an integer, "--k=X" for a float in its shortest positional form (no
// ".0"), "--k" for true, nothing for false, each element in turn for an array.
// A date or time, or a table inside an array: "--{} cannot be written as a {}".
[[nodiscard]] std::expected<void, std::string> flags(std::string_view key, const core_base::record::Value& value,
                                                     std::vector<std::string>& out);

}  // namespace quorvel_cli::config
