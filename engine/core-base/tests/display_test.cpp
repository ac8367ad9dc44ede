#include "core_base/display.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "core_base/text.hpp"

namespace {

using core_base::display::shown;

TEST(Display, ShownEscapesEveryControlCharacter) {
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

}  // namespace
