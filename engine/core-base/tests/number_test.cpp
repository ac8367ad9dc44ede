/*
 * Checks how numbers are written as text and how floating-point values become integers. `text` and
 * `file_text` share their digits, but `file_text` adds ".0" to whole finite values. The integer
 * conversions run through tables of `Conversion` rows, which `expect_conversions` feeds to four
 * functions per row; `count_of` has a table of its own. Most rows sit at the ends of an integer
 * type's range, where a plain cast would be undefined behaviour.
 */
#include "core_base/number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

namespace {

using core_base::number::file_text;
using core_base::number::text;

// Shortest means the fewest digits that still read back as the same float: 68.04F is not exactly
// 68.04, but no extra digits are needed to find it again. No exponent is used at either end of the
// table, and negative zero keeps its sign.
TEST(NumberText, ShortestPositionalForms) {
    struct Case {
        float v;
        const char* message;
        const char* file;
    };
    const Case cases[] = {
        {0.0F, "0", "0.0"},
        {-0.0F, "-0", "-0.0"},
        {0.05F, "0.05", "0.05"},
        {0.6F, "0.6", "0.6"},
        {30.0F, "30", "30.0"},
        {165.0F, "165", "165.0"},
        {68.04F, "68.04", "68.04"},
        {12.0F, "12", "12.0"},
        {1e-7F, "0.0000001", "0.0000001"},
        {1e20F, "100000000000000000000", "100000000000000000000.0"},
        {1.1920929e-7F, "0.00000011920929", "0.00000011920929"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.v), c.message) << c.message;
        EXPECT_EQ(file_text(c.v), c.file) << c.file;
    }
}

TEST(NumberText, DoublesUseTheirOwnShortestForm) {
    EXPECT_EQ(text(0.1), "0.1");
    // Widening to double keeps the float's rounding error, and as a double that value needs far
    // more digits than "0.05" to read back. Convert to text before widening if the short form is
    // wanted.
    EXPECT_EQ(text(static_cast<double>(0.05F)), "0.05000000074505806");
    EXPECT_EQ(file_text(2.0), "2.0");
    EXPECT_EQ(text(1e-9), "0.000000001");
}

TEST(NumberText, NonFiniteValues) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(text(std::nanf("")), "NaN");
    EXPECT_EQ(text(inf), "inf");
    EXPECT_EQ(text(-inf), "-inf");
    // Infinity and NaN get no ".0", even in the file form.
    EXPECT_EQ(file_text(-inf), "-inf");
    EXPECT_EQ(file_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(NumberText, LargestValuesStayPositional) {
    const std::string big = file_text(std::numeric_limits<double>::max());
    // The length alone would not show that the digits are written out, so an exponent is ruled out
    // separately.
    EXPECT_EQ(big.find('e'), std::string::npos);
    EXPECT_EQ(big.size(), 311U);  // 309 digits and ".0"
}

// One row of the conversion table: the input, then what `saturate`, `floor_to`,
// `ceil_to` and `round_to` give.
template <typename I, typename F>
struct Conversion {
    // The four results differ just for fractions: -2.5 gives -2 (towards zero), -3, -2 and -3
    // (half away from zero).
    F v;
    I whole;
    I floor;
    I ceil;
    I round;
};

// Callers name `I` and `F` themselves, since neither can be deduced from nested braces.
template <typename I, typename F>
void expect_conversions(const char* type, std::initializer_list<Conversion<I, F>> rows) {
    using namespace core_base::number;
    for (const auto& r : rows) {
        // The trace names the integer type and the input, because the failing comparison alone
        // shows neither which table nor which row it came from.
        SCOPED_TRACE(std::string(type) + " from " + text(r.v));
        EXPECT_EQ(saturate<I>(r.v), r.whole);
        EXPECT_EQ(floor_to<I>(r.v), r.floor);
        EXPECT_EQ(ceil_to<I>(r.v), r.ceil);
        EXPECT_EQ(round_to<I>(r.v), r.round);
    }
}

template <typename T>
using Limits = std::numeric_limits<T>;

TEST(NumberSaturate, NotANumberIsZeroAndOutOfRangeTheNearestEnd) {
    constexpr float fnan = Limits<float>::quiet_NaN();
    constexpr float finf = Limits<float>::infinity();
    constexpr double nan = Limits<double>::quiet_NaN();
    constexpr double inf = Limits<double>::infinity();
    constexpr auto I32_MIN = Limits<std::int32_t>::min();
    constexpr auto I32_MAX = Limits<std::int32_t>::max();
    constexpr auto U32_MAX = Limits<std::uint32_t>::max();
    constexpr auto I64_MIN = Limits<std::int64_t>::min();
    constexpr auto I64_MAX = Limits<std::int64_t>::max();
    constexpr auto U64_MAX = Limits<std::uint64_t>::max();
    constexpr std::uint16_t U16_MAX = Limits<std::uint16_t>::max();

    // The row below 0.5 catches rounding done as floor(v + 0.5): that sum rounds up to 1.0 in
    // double and would give 1 instead of 0. For 2147483646.5, ceil and round land on the maximum
    // exactly, without clamping.
    expect_conversions<std::int32_t, double>(
        "i32", {
                   {nan, 0, 0, 0, 0},
                   {inf, I32_MAX, I32_MAX, I32_MAX, I32_MAX},
                   {-inf, I32_MIN, I32_MIN, I32_MIN, I32_MIN},
                   {-0.0, 0, 0, 0, 0},
                   {0.5, 0, 0, 1, 1},  // halves away from zero, not to even
                   {-0.5, 0, -1, 0, -1},
                   {2.5, 2, 2, 3, 3},
                   {-2.5, -2, -3, -2, -3},
                   {0.49999999999999994, 0, 0, 1, 0},  // the largest double below 0.5
                   {2147483646.5, 2147483646, 2147483646, I32_MAX, I32_MAX},
                   {2147483647.5, I32_MAX, I32_MAX, I32_MAX, I32_MAX},  // ceil and round pass the end
                   {2147483648.0, I32_MAX, I32_MAX, I32_MAX, I32_MAX},
                   {-2147483648.0, I32_MIN, I32_MIN, I32_MIN, I32_MIN},
                   {-2147483648.5, I32_MIN, I32_MIN, I32_MIN, I32_MIN},  // floor and round pass the end
                   {-2147483649.0, I32_MIN, I32_MIN, I32_MIN, I32_MIN},
               });
    // Floats are 128 apart just below 2^31 and 256 apart above it, so I32_MAX itself is no float:
    // converted, it becomes 2^31. A range check written as `v > float(I32_MAX)` would therefore
    // let 2^31 through to the cast.
    expect_conversions<std::int32_t, float>(
        "i32", {
                   {2147483520.0F, 2147483520, 2147483520, 2147483520, 2147483520},  // the largest below 2^31
                   {2147483648.0F, I32_MAX, I32_MAX, I32_MAX, I32_MAX},
                   {-2147483904.0F, I32_MIN, I32_MIN, I32_MIN, I32_MIN},  // the next below -2^31
               });
    // For an unsigned target negative values end at 0, also when the rounding step makes them more
    // negative: -0.5 has the floor -1, which is then clamped.
    expect_conversions<std::uint32_t, float>(
        "u32", {
                   {fnan, 0, 0, 0, 0},
                   {finf, U32_MAX, U32_MAX, U32_MAX, U32_MAX},
                   {-finf, 0, 0, 0, 0},
                   {-1.0F, 0, 0, 0, 0},
                   {-0.5F, 0, 0, 0, 0},
                   {-1e30F, 0, 0, 0, 0},
                   {4294967040.0F, 4294967040U, 4294967040U, 4294967040U, 4294967040U},  // the largest below 2^32
                   {4294967296.0F, U32_MAX, U32_MAX, U32_MAX, U32_MAX},
               });
    // A double holds each 32-bit integer and its halves exactly, so these rows can test both sides
    // of U32_MAX, which the float rows cannot.
    expect_conversions<std::uint32_t, double>(
        "u32", {
                   {4294967294.5, 4294967294U, 4294967294U, U32_MAX, U32_MAX},
                   {4294967295.5, U32_MAX, U32_MAX, U32_MAX, U32_MAX},
                   {4294967296.0, U32_MAX, U32_MAX, U32_MAX, U32_MAX},
               });
    // Doubles are 1024 apart just below 2^63, so I64_MAX (2^63 - 1) is no double, and 2^63 has to
    // be recognised as out of range.
    expect_conversions<std::int64_t, double>(
        "i64", {
                   {nan, 0, 0, 0, 0},
                   {inf, I64_MAX, I64_MAX, I64_MAX, I64_MAX},
                   {-inf, I64_MIN, I64_MIN, I64_MIN, I64_MIN},
                   {-2.5, -2, -3, -2, -3},
                   {9223372036854774784.0, 9223372036854774784, 9223372036854774784, 9223372036854774784,
                    9223372036854774784},  // the largest below 2^63
                   {9223372036854775808.0, I64_MAX, I64_MAX, I64_MAX, I64_MAX},
                   {-9223372036854775808.0, I64_MIN, I64_MIN, I64_MIN, I64_MIN},
                   {-9223372036854777856.0, I64_MIN, I64_MIN, I64_MIN, I64_MIN},  // the next below -2^63
               });
    // The gap below 2^63 is 2^39 for floats, hence the distance between the two rows.
    expect_conversions<std::int64_t, float>(
        "i64", {
                   {9223371487098961920.0F, 9223371487098961920, 9223371487098961920, 9223371487098961920,
                    9223371487098961920},  // the largest below 2^63
                   {9223372036854775808.0F, I64_MAX, I64_MAX, I64_MAX, I64_MAX},
               });
    // The largest double below 2^64 is 2048 less than it and must come through unclamped, although
    // it lies far above I64_MAX.
    expect_conversions<std::uint64_t, double>(
        "u64", {
                   {nan, 0, 0, 0, 0},
                   {inf, U64_MAX, U64_MAX, U64_MAX, U64_MAX},
                   {-inf, 0, 0, 0, 0},
                   {-1.0, 0, 0, 0, 0},
                   {18446744073709549568.0, 18446744073709549568U, 18446744073709549568U, 18446744073709549568U,
                    18446744073709549568U},  // the largest below 2^64
                   {18446744073709551616.0, U64_MAX, U64_MAX, U64_MAX, U64_MAX},
               });
    expect_conversions<std::uint64_t, float>(
        "u64", {
                   {18446742974197923840.0F, 18446742974197923840U, 18446742974197923840U, 18446742974197923840U,
                    18446742974197923840U},  // the largest below 2^64
                   {18446744073709551616.0F, U64_MAX, U64_MAX, U64_MAX, U64_MAX},
               });
    // Floats still hold halves at this size, so 65534.5 reaches U16_MAX exactly by ceil and round,
    // while 65535.5 would become 65536 and is clamped.
    expect_conversions<std::uint16_t, float>(
        "u16", {
                   {fnan, 0, 0, 0, 0},
                   {-finf, 0, 0, 0, 0},
                   {-0.5F, 0, 0, 0, 0},
                   {1.5F, 1, 1, 2, 2},
                   {2.5F, 2, 2, 3, 3},
                   {65534.5F, 65534, 65534, U16_MAX, U16_MAX},
                   {65535.0F, U16_MAX, U16_MAX, U16_MAX, U16_MAX},
                   {65535.5F, U16_MAX, U16_MAX, U16_MAX, U16_MAX},  // ceil and round pass the end
                   {65536.0F, U16_MAX, U16_MAX, U16_MAX, U16_MAX},
                   {1e30F, U16_MAX, U16_MAX, U16_MAX, U16_MAX},
               });
    // An out-of-range or NaN cast is not allowed in a constant expression, so these compile only
    // if `saturate` sorts such values out before it casts.
    static_assert(core_base::number::saturate<std::int32_t>(-1e30F) == I32_MIN);
    static_assert(core_base::number::saturate<std::uint8_t>(Limits<float>::quiet_NaN()) == 0);
}

// `count_of` drops the fraction, gives 0 for NaN and for anything below 1, and stops at U64_MAX
// from 2^64 upwards.
TEST(NumberCount, QuotientToUnsignedCount) {
    using core_base::number::count_of;
    constexpr auto U64_MAX = Limits<std::uint64_t>::max();
    // The sign of a NaN must not matter, so both are listed. 16777217 is 2^24 + 1, halfway between
    // two floats, and the literal already becomes 16777216 before `count_of` sees it.
    const struct {
        float v;
        std::uint64_t count;
    } cases[] = {
        {Limits<float>::quiet_NaN(), 0},
        {-Limits<float>::quiet_NaN(), 0},
        {-Limits<float>::infinity(), 0},
        {-3.0F, 0},
        {-0.5F, 0},
        {-0.0F, 0},
        {0.0F, 0},
        {Limits<float>::denorm_min(), 0},
        {0.75F, 0},  // the fraction goes
        {3.0F, 3},
        {2097152.0F, 2097152},  // 0.25 over the f32 epsilon
        {16777217.0F, 16777216},  // not a float: the nearest one is taken
        {18446742974197923840.0F, 18446742974197923840ULL},  // the largest float below 2^64
        {18446744073709551616.0F, U64_MAX},  // 2^64
        {1e30F, U64_MAX},
        {Limits<float>::infinity(), U64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(core_base::number::text(c.v));
        EXPECT_EQ(count_of(c.v), c.count);
    }
    // Also usable at compile time: 2.5 is cut to 2, not rounded to 3.
    static_assert(count_of(2.5F) == 2);
}

}  // namespace
