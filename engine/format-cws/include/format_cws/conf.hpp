#pragma once
// The settings text "slice.conf" of a CWS archive: its writer and its reader.
//
// The text is UTF-8 with LF line ends: "# Quorvel-0.4.0", "# conf version 1.0", an
// empty line, then one "key = value" line per setting, the key padded with spaces to
// 24 characters so that every equals sign stands in column 25.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core_format/job.hpp"

namespace format_cws::conf {

// The archive entry that holds the settings text.
inline constexpr std::string_view NAME = "slice.conf";
// The width the keys are padded to.
inline constexpr std::size_t KEY_WIDTH = 24;

// The whole settings text of a job: panel, pitch, layer height and count, exposures,
// the light-off wait (0 in the rest mode), the normal lift and the park height.
[[nodiscard]] std::string settings_text(const core_format::job::PrintJob& job);

// The key and value lines of a settings text: lines split at line feeds (a carriage
// return before one dropped) and trimmed; comment lines ("#") and lines without "="
// skipped; key and value split at the first "=" and trimmed. A key seen again
// replaces its earlier value; keys compare exactly.
[[nodiscard]] std::map<std::string, std::string> parse(std::string_view text);

// The program named on the first line: the line without its leading "#" and space
// characters; none when nothing is left or it is the "conf version" line.
[[nodiscard]] std::optional<std::string> slicer(std::string_view text);

}  // namespace format_cws::conf
