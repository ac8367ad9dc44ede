/*
 * Checks the small encoders behind the version 3 header: numbers as short decimal text, numbers
 * rounded to 16 bits, and text as counted UTF-16. The two roundings differ on ties, so they cannot
 * replace each other: 2.5 becomes the text 2 but the integer 3.
 */
#include "format_creality/v3/blocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core_base/stream.hpp"
#include "format_creality/family.hpp"
#include "cxdlp_fixtures.hpp"

namespace {

using cxdlp_test::ByteVec;
using format_creality::v3::blocks::decimals;
using format_creality::v3::blocks::rounded_u16;

TEST(Decimals, ShortestTextWithAtMostThePlaces) {
    struct Case {
        float value;
        std::uint16_t places;
        std::string_view text;
    };
    const Case cases[] = {
        {192.96F, 2, "192.96"},
        {120.0F, 2, "120"},
        {0.05F, 3, "0.05"},
        {0.0F, 2, "0"},
        {0.0001F, 3, "0"},
        {89.6F, 2, "89.6"},
        {0.125F, 2, "0.12"},  // an exact tie goes to the even digit
        {0.375F, 2, "0.38"},
        {2.5F, 0, "2"},
        {120.0F, 0, "120"},  // no decimal point: the zeros of the number stay
        {-1.5F, 1, "-1.5"},
        {0.015F, 2, "0.01"},  // 0.015f lies below 0.015
        {1.0F / 3.0F, 3, "0.333"},
    };
    // Trailing zeros go only after a decimal point, and the point goes with the last of them:
    // 120.00 shortens to 120, but 120 with no places stays.
    for (const auto& c : cases) EXPECT_EQ(decimals(c.value, c.places), c.text) << c.value << " " << c.places;
}

TEST(RoundedU16, HalvesAwayFromZeroAndSaturates) {
    EXPECT_EQ(rounded_u16(2.5F), 3);
    EXPECT_EQ(rounded_u16(2.4999F), 2);
    EXPECT_EQ(rounded_u16(150.0F / 60.0F), 3);
    // Negative values and NaN give 0, and values past the range give 65535, so no input wraps
    // around.
    EXPECT_EQ(rounded_u16(-3.0F), 0);
    EXPECT_EQ(rounded_u16(65534.6F), 65535);
    EXPECT_EQ(rounded_u16(1e9F), 65535);
    EXPECT_EQ(rounded_u16(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(rounded_u16(std::numeric_limits<float>::infinity()), 65535);
}

TEST(WriteUtf16, CountThenBigEndianUnits) {
    const auto written = [](std::string_view text) {
        return format_creality::family::block_at(
                   [&](core_format::ser::Fields& f) { return format_creality::v3::blocks::write_utf16(f, text); })
            .value();
    };
    // 192.96: twelve bytes of six code units.
    EXPECT_EQ(written("192.96"), (ByteVec{0, 0, 0, 12, 0, '1', 0, '9', 0, '2', 0, '.', 0, '9', 0, '6'}));
    EXPECT_EQ(written(""), (ByteVec{0, 0, 0, 0}));
    // é is one unit; U+1F600 a surrogate pair; an invalid byte becomes U+FFFD.
    EXPECT_EQ(written("\xC3\xA9"), (ByteVec{0, 0, 0, 2, 0x00, 0xE9}));
    // The count is in bytes, so the pair counts 4. U+1F600 less 0x10000 is 0xF600: its upper ten
    // bits 0x3D give 0xD83D, its lower ten 0x200 give 0xDE00.
    EXPECT_EQ(written("\xF0\x9F\x98\x80"), (ByteVec{0, 0, 0, 4, 0xD8, 0x3D, 0xDE, 0x00}));
    EXPECT_EQ(written("\xFF"), (ByteVec{0, 0, 0, 2, 0xFF, 0xFD}));
}

}  // namespace
