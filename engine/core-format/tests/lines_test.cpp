#include "core_format/lines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace lines = core_format::lines;

// Trimming drops Unicode white space (ASCII, NEL, no-break, ideographic and the
// other wide spaces) at both ends and keeps it inside; a zero-width space is not
// white space and stays.
TEST(TextLines, TrimDropsUnicodeWhiteSpaceAtTheEndsOnly) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    const std::vector<Case> cases{
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  a b  ", "a b"},
        {"\xC2\xA0" "x" "\xC2\x85", "x"},                 // U+00A0, U+0085
        {"\xE3\x80\x80" "值\xE2\x80\xAF", "值"},           // U+3000, U+202F
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},         // U+200B stays
        {"a\xE2\x80\xA8", "a"},                           // U+2028 line separator
        {"é ", "é"},
    };
    for (const auto& c : cases) EXPECT_EQ(lines::trim(c.text), c.want) << '"' << c.text << '"';
}

TEST(TextLines, SplitAtLineFeedsDroppingTheCarriageReturnBeforeOne) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(lines::split(""), V{});
    EXPECT_EQ(lines::split("a\nb"), (V{"a", "b"}));
    EXPECT_EQ(lines::split("a\r\nb\r\n"), (V{"a", "b"}));
    EXPECT_EQ(lines::split("\n\n"), (V{"", ""}));
    // A carriage return elsewhere, or ending the last line without a line feed, stays.
    EXPECT_EQ(lines::split("a\rb\r"), (V{"a\rb\r"}));
}

TEST(TextLines, NumbersReadOnlyWhenTheWholeTextIsOne) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string_view text;
        std::optional<float> want;
    };
    const std::vector<Case> floats{
        {"0.05", 0.05F},   {"+2", 2.0F},        {"-1.5e2", -150.0F}, {"1e39", inf},  {"-1e39", -inf},
        {"1e-50", 0.0F},   {"1e99999", inf},    {"1e-99999", 0.0F},  {"inf", inf},   {"", std::nullopt},
        {"+-1", std::nullopt}, {"--1", std::nullopt}, {"1 ", std::nullopt}, {"1e", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : floats) EXPECT_EQ(lines::read_f32(c.text), c.want) << c.text;
    const auto nan = lines::read_f32("nan");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));

    EXPECT_EQ(lines::read_u32("4294967295"), 4294967295U);
    EXPECT_EQ(lines::read_u32("+7"), 7U);
    for (const std::string_view bad : {"4294967296", "-1", "", "+", "1.0", " 1"}) {
        EXPECT_EQ(lines::read_u32(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(lines::read_u16("65535"), 65535U);
    EXPECT_EQ(lines::read_u16("65536"), std::nullopt);
}

}  // namespace
