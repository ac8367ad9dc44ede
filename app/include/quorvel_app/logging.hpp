#pragma once
// The desktop program's logging: one human-readable line per event (UTC time, level,
// target, message and fields) on STANDARD OUTPUT, filtered by RUST_LOG.
//
// Unlike the command line, which logs to standard error, the desktop program keeps
// standard error for the final "error: ..." of a failed run. The filter is the value
// of RUST_LOG in the usual directive syntax ("info", "quorvel_app=debug,warn"); when
// the variable is unset, or its value does not parse as a whole, the filter is
// "info" (an invalid value is ignored entirely, never in part, and nothing reports
// it).

#include <optional>
#include <string_view>

#include "core_base/log.hpp"

namespace quorvel_app::logging {

// The filter for a RUST_LOG value: the value's directives when it is present, valid
// UTF-8 and accepted whole; "info" otherwise (also for nullopt, meaning unset).
[[nodiscard]] core_base::log::Filter filter_for(std::optional<std::string_view> rust_log);

// `filter_for` of this process's RUST_LOG.
[[nodiscard]] core_base::log::Filter filter_from_env();

// Installs process-wide, once at start-up before any other thread runs: every
// logger writes its events to standard output with the programs' line format
// (coloured only as `core_base::display::colour_wanted` allows for standard output: a
// terminal whose TERM is set and not "dumb", with NO_COLOR unset or empty),
// filtered by `filter_from_env()`.
void install();

}  // namespace quorvel_app::logging
