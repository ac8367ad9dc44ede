#pragma once
// Text from files and peers (header strings, names, messages that quote them) as it
// may be shown on a terminal or a screen.
//
// Such text can hold an escape sequence that retitles or clears a terminal, a bell,
// or a line break that forges a line of a report or a log. Shown, every control
// character (C0, DEL and C1, line breaks and tabs included) is written as `\u{1b}`,
// the form `text::debug_quoted` uses, and invalid UTF-8 is replaced. Everything
// else, quotes and backslashes included, stays as it is. JSON output does not go
// through here: its writer escapes on its own terms.

#include <cstddef>
#include <string>
#include <string_view>

namespace core_base::display {

// "E\x1b]0;t\x07\nerror: x" -> "E\u{1b}]0;t\u{7}\u{a}error: x".
[[nodiscard]] std::string shown(std::string_view text);

// When a control character starts at byte `at` of the valid UTF-8 `text`, appends it
// as `\u{hex}` and returns its length in bytes (1, or 2 for a C1 control); else
// appends nothing and returns 0.
std::size_t escape_control(std::string& out, std::string_view text, std::size_t at);

}  // namespace core_base::display
