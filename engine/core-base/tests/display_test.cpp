/*
 * Checks how text is made fit for a terminal and when colour may be used. Tables of raw and
 * expected strings go through `shown`, which escapes tabs and line breaks too, and `shown_lines`,
 * which leaves those two in place. The colour table passes both environment values and the
 * terminal flag as plain arguments, so the process environment plays no part.
 */
#include "core_base/display.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "core_base/text.hpp"

namespace {

using core_base::display::shown;

TEST(Display, ShownEscapesEveryControlCharacter) {
    // The row with a NUL gives its length, 3, because a string_view made from a bare literal would
    // end at the NUL.
    const struct {
        std::string_view raw;
        std::string_view shown;
    } cases[] = {
        {"Elegoo ABS-like", "Elegoo ABS-like"},
        {"E\x1b]0;t\x07\nerror: x", "E\\u{1b}]0;t\\u{7}\\u{a}error: x"},
        {"\x1b[2J\x1b[H", "\\u{1b}[2J\\u{1b}[H"},
        {"tab\there\r", "tab\\u{9}here\\u{d}"},
        {"\x7f\xC2\x9B" "31m", "\\u{7f}\\u{9b}31m"},
        {"quote \" and \\ stay", "quote \" and \\ stay"},
        {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xEF\xBF\xBD"},
        {std::string_view("a\0b", 3), "a\\u{0}b"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.raw), c.shown) << core_base::text::debug_quoted(c.raw);
}

// A carriage return is still escaped here, as it would let later text overwrite the line.
TEST(Display, ShownLinesKeepsTheLayoutOfAReport) {
    const struct {
        std::string_view raw;
        std::string_view shown;
    } cases[] = {
        {"Printers:\n  a\tb\n", "Printers:\n  a\tb\n"},
        {"resin: E\x1b]0;t\x07\n", "resin: E\\u{1b}]0;t\\u{7}\n"},
        {"bar\r\x1b[K\xC2\x85", "bar\\u{d}\\u{1b}[K\\u{85}"},
        {"caf\xC3\xA9 \xFF\n", "caf\xC3\xA9 \xEF\xBF\xBD\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core_base::display::shown_lines(c.raw), c.shown) << core_base::text::debug_quoted(c.raw);
    }
}

// Colour only reaches a terminal that can show it, and never against NO_COLOR: a log
// redirected to a file or a pipe holds no escape sequence.
TEST(Display, ColourOnlyOnACapableTerminal) {
    // A null pointer stands for an unset variable, which the table keeps apart from an empty one.
    struct Case {
        const char* no_color;
        const char* term;
        bool terminal;
        bool coloured;
    };
    const Case cases[] = {
        {nullptr, "xterm-256color", true, true},
        {"", "xterm", true, true},  // set but empty: as if unset
        {"1", "xterm", true, false},
        {"\xFF", "xterm", true, false},  // any value that is not empty, text or not
        {nullptr, "dumb", true, false},
        {nullptr, "", true, false},
        {nullptr, nullptr, true, false},
        {nullptr, "xterm", false, false},
        {nullptr, "dumb", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core_base::display::colour_wanted(c.no_color, c.term, c.terminal), c.coloured)
            << "NO_COLOR=" << (c.no_color ? c.no_color : "(unset)") << " TERM=" << (c.term ? c.term : "(unset)")
            << " terminal " << c.terminal;
    }
}

}  // namespace
