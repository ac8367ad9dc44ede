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

// A report of several lines that the program laid out itself: as `shown`, except that
// its line breaks and tabs stay. The last guard before a report reaches the screen,
// so that no text a report quotes can steer the terminal; a quoted text's own line
// breaks are escaped where it is quoted, with `shown`.
[[nodiscard]] std::string shown_lines(std::string_view text);

// Whether lines written to a stream may be coloured (log lines): only when the stream
// is a terminal (`terminal`) whose TERM is set and not "dumb", and never while
// NO_COLOR holds a value that is not empty, whatever its bytes. A log redirected to a
// file or a pipe, or shown by a terminal that cannot draw colour, holds no escape
// sequence.
[[nodiscard]] bool colour_wanted(const char* no_color, const char* term, bool terminal);

// `colour_wanted` for the open file `fd` under this process's NO_COLOR and TERM.
[[nodiscard]] bool colour_wanted_on(int fd);

// When a control character starts at byte `at` of the valid UTF-8 `text`, appends it
// as `\u{hex}` and returns its length in bytes (1, or 2 for a C1 control); else
// appends nothing and returns 0.
std::size_t escape_control(std::string& out, std::string_view text, std::size_t at);

}  // namespace core_base::display
