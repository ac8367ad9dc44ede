#pragma once
// The command-line parser: CLI11 recognises options, splits "--name=value" and
// bundles of short flags, descends into sub-commands and assigns positional values;
// around it this module keeps the rules of our own:
//  - a flag takes no value ("--strict=true" is refused), and a value that starts with
//    a hyphen is taken only where the option allows it (else the option is missing
//    its value), unless attached with "=";
//  - the global options are accepted at every depth, help (-h, --help) at every
//    command and the version (-V, --version) at the top only;
//  - every value is checked by its option's reader, choices matched exactly;
//  - an option that is not repeatable may be given once; conflicts and requirements
//    count only options that were given (typed, or from their environment variable);
//  - everything after "--" is positional;
//  - the parser's errors are usage errors (status 2) in our own words, and help and
//    the version are displays (status 0).

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"

namespace quorvel_cli::parse {

// Parses the process arguments, program path first, against the command tree.
// Returns the top-level result, each chosen sub-command's result nested in `sub`.
[[nodiscard]] std::expected<table::Matches, usage::Error> parse(const table::Command& root,
                                                                std::span<const std::string> args);

// The commands chosen in a result, the top-level command first.
[[nodiscard]] std::vector<const table::Command*> chosen(const table::Command& root, const table::Matches& matches);

}  // namespace quorvel_cli::parse
