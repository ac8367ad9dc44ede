/*
 * Checks the functions that turn command-line text into numbers, points, scales, rotations and
 * exposure bands. All but trim return a value or an error, and the tests compare the exact error
 * text, so a reworded message fails here. Several inputs are wrong in two ways at once, which
 * fixes the check that speaks first; that order differs between points and rotations. Points pass
 * on the float reader's messages, while scales, rotations and bands quote the bad piece.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvel_cli/hollowing.hpp"
#include "quorvel_cli/report.hpp"
#include "quorvel_cli/values.hpp"

namespace {

using namespace quorvel_cli;

TEST(Float, ReadsTheDecimalSyntaxExactlyAsTyped) {
    struct Case {
        const char* text;
        float want;
    };
    // Numbers outside the range of a float are accepted: 1e50 becomes infinity and 1e-50 becomes
    // zero. The comparison below has no tolerance, so 1.5E-1 must round to the very float that
    // 0.15F names.
    for (const Case c : {Case{"1.5", 1.5F}, {"-2", -2.0F}, {"+3", 3.0F}, {".5", 0.5F}, {"5.", 5.0F},
                         {"1e3", 1000.0F}, {"1.5E-1", 0.15F}, {"0.00001", 0.00001F}, {"1e50", INFINITY},
                         {"-1e50", -INFINITY}, {"1e-50", 0.0F}, {"INF", INFINITY}, {"-Infinity", -INFINITY}}) {
        auto v = values::f32(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(*v, c.want) << c.text;
    }
    // NaN is unequal to itself, so it cannot join the table above, where EXPECT_EQ would fail even
    // on a right result.
    auto nan = values::f32("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(Float, RefusesEverythingElseWithTheReadersMessages) {
    EXPECT_EQ(values::f32("").error(), "cannot parse float from empty string");
    // The whole text must be a number, and spaces are not trimmed here. Inputs such as 1e and 1.5f
    // begin with a valid number, so a reader that stops at the first bad character, as strtof
    // does, would take them.
    for (const char* bad : {" 1.5", "1.5 ", "0x1p3", "1,5", "1_000", ".", "e5", "1e", "1e+", "--1", "+-1", "nan(1)",
                            "infinit", "1.5f", "١"}) {
        auto v = values::f32(bad);
        ASSERT_FALSE(v) << bad;
        EXPECT_EQ(v.error(), "invalid float literal") << bad;
    }
}

TEST(Integer, ReadsDigitsAndReportsTheReason) {
    EXPECT_EQ(values::u8("255").value(), 255);
    EXPECT_EQ(values::u8("+7").value(), 7);
    EXPECT_EQ(values::u8("256").error(), "number too large to fit in target type");
    EXPECT_EQ(values::u8("").error(), "cannot parse integer from empty string");
    // For an unsigned type the minus sign is itself a bad digit, so -1 is not called too small;
    // that message appears below for i64.
    EXPECT_EQ(values::u8("-1").error(), "invalid digit found in string");
    EXPECT_EQ(values::u8(" 1").error(), "invalid digit found in string");
    EXPECT_EQ(values::u8("+").error(), "invalid digit found in string");
    // A bad digit is reported even after an overflow.
    EXPECT_EQ(values::u8("9999x").error(), "invalid digit found in string");
    EXPECT_EQ(values::nonzero_u8("0").error(), "number would be zero for non-zero type");
    EXPECT_EQ(values::nonzero_u8("1").value(), 1);
    // This is 2^64 - 1, so the test expects a 64-bit size_t.
    EXPECT_EQ(values::usize("18446744073709551615").value(), std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(values::usize("18446744073709551616").error(), "number too large to fit in target type");
    EXPECT_EQ(values::i64("-9223372036854775808").value(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(values::i64("-9223372036854775809").error(), "number too small to fit in target type");
    EXPECT_EQ(values::ranged("9", 0, 8).error(), "9 is not in 0..=8");
    // Unlike u8, ranged reads the sign and then judges the value, so -1 gets the range message.
    // Both ends of the range are allowed, as 8 in 0..=8 shows.
    EXPECT_EQ(values::ranged("-1", 0, 255).error(), "-1 is not in 0..=255");
    // One past the largest 32-bit unsigned value: cut to 32 bits before the comparison it would
    // become 0 and pass.
    EXPECT_EQ(values::ranged("4294967296", 0, 4294967295).error(), "4294967296 is not in 0..=4294967295");
    EXPECT_EQ(values::ranged("8", 0, 8).value(), 8);
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(values::trim(" \t 10 \n"), "10");
    // The no-break space and the ideographic space take two and three bytes in UTF-8, so trimming
    // has to remove whole characters, not single bytes.
    EXPECT_EQ(values::trim("\u00a010\u3000"), "10");
    EXPECT_EQ(values::trim("1 0"), "1 0");
    EXPECT_EQ(values::trim("   "), "");
    // A byte that is not valid UTF-8 is kept, and the space after it is still removed.
    EXPECT_EQ(values::trim("\xff "), "\xff");
}

TEST(Point, ReadsThreeTrimmedNumbers) {
    EXPECT_EQ(hollowing::point("10,20,3").value(), (hollowing::Point{10, 20, 3}));
    // Each piece is trimmed before it is read as a float, because the float reader refuses spaces
    // itself.
    EXPECT_EQ(hollowing::point(" 10 , 20 , 3 ").value(), (hollowing::Point{10, 20, 3}));
    EXPECT_EQ(hollowing::point("-5,20.5,3").value(), (hollowing::Point{-5, 20.5F, 3}));
}

TEST(Point, MessagesSayWhatIsWrong) {
    EXPECT_EQ(hollowing::point("10,20").error(), "a point is three numbers, got \"10,20\"");
    EXPECT_EQ(hollowing::point("1,2,3,4").error(), "a point is three numbers, got \"1,2,3,4\"");
    // The count is right here, three pieces, so the empty middle one reaches the float reader and
    // its message comes back unchanged.
    EXPECT_EQ(hollowing::point("1,,3").error(), "cannot parse float from empty string");
    EXPECT_EQ(hollowing::point("1,x,3").error(), "invalid float literal");
    // A bad piece is reported before the count.
    EXPECT_EQ(hollowing::point("x").error(), "invalid float literal");
    EXPECT_EQ(hollowing::point("1,\"2").error(), "invalid float literal");
    EXPECT_EQ(hollowing::point("1,2").error(), "a point is three numbers, got \"1,2\"");
}

TEST(Polyline, IsPointsJoinedByColons) {
    const auto three = hollowing::polyline("0,0,5:10,0,5:10,10,5");
    ASSERT_TRUE(three);
    ASSERT_EQ(three->size(), 3U);
    EXPECT_EQ((*three)[2], (hollowing::Point{10, 10, 5}));
    EXPECT_EQ(hollowing::polyline("0,0,5").value().size(), 1U);
    // The message quotes only the point that failed, not the whole polyline.
    EXPECT_EQ(hollowing::polyline("0,0,5:1,2").error(), "a point is three numbers, got \"1,2\"");
    // A closing colon is not ignored: it leaves an empty last piece, which is read as a point and
    // fails on its first number.
    EXPECT_EQ(hollowing::polyline("0,0,5:").error(), "cannot parse float from empty string");
}

TEST(Vec3, ScaleTakesOneNumberOrThree) {
    // A single number fills all three axes.
    EXPECT_EQ(report::parse_scale("2").value(), (report::Vec3{2, 2, 2}));
    EXPECT_EQ(report::parse_scale("1,2,3").value(), (report::Vec3{1, 2, 3}));
    EXPECT_EQ(report::parse_scale("-1").value(), (report::Vec3{-1, -1, -1}));
    // Zero and negative factors are accepted; this reader judges only the form of the text.
    EXPECT_EQ(report::parse_scale("0").value(), (report::Vec3{0, 0, 0}));
    EXPECT_EQ(report::parse_scale("1,2").error(), "expected one number or three separated by commas");
    EXPECT_EQ(report::parse_scale("1,2,3,4").error(), "expected one number or three separated by commas");
    EXPECT_EQ(report::parse_scale("1,,2").error(), "\"\" is not a number");
    EXPECT_EQ(report::parse_scale("abc").error(), "\"abc\" is not a number");
}

TEST(Vec3, RotationTakesThreeNumbers) {
    EXPECT_EQ(report::parse_rotation("90 , 0 , 0").value(), (report::Vec3{90, 0, 0}));
    EXPECT_EQ(report::parse_rotation("-90,0,0").value(), (report::Vec3{-90, 0, 0}));
    EXPECT_EQ(report::parse_rotation("90").error(), "expected three numbers separated by commas");
    EXPECT_EQ(report::parse_rotation("1,2,3,4").error(), "expected three numbers separated by commas");
    // The count is judged before the pieces.
    EXPECT_EQ(report::parse_rotation("a,b").error(), "expected three numbers separated by commas");
    EXPECT_EQ(report::parse_rotation("0,x,0").error(), "\"x\" is not a number");
    // With two bad pieces, the leftmost is the one reported.
    EXPECT_EQ(report::parse_rotation("1,a,b").error(), "\"a\" is not a number");
    // The bad piece is a quote mark, q and a backslash; the message puts it in quotes and escapes
    // both special characters with a backslash.
    EXPECT_EQ(report::parse_rotation("1,\"q\\,3").error(), "\"\\\"q\\\\\" is not a number");
}

TEST(ExposureBand, ReadsFromToSeconds) {
    const auto band = report::parse_exposure_band("0:10:4.5");
    ASSERT_TRUE(band);
    EXPECT_EQ(band->from_mm, 0.0F);
    EXPECT_EQ(band->to_mm, 10.0F);
    EXPECT_EQ(band->exposure_s, 4.5F);
    EXPECT_EQ(report::parse_exposure_band(" 0 : 10 : 4.5 ").value(), *band);
    // A band may start below zero, as long as its end lies above its start.
    EXPECT_EQ(report::parse_exposure_band("-5:0:2").value().from_mm, -5.0F);
}

TEST(ExposureBand, ChecksRunInOrder) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The order is count, then numbers from the left, then the band, then the exposure. So 0:b:x
    // names b, and 10:10:0 is refused for its empty band before its zero exposure is looked at.
    // Equal ends count as empty.
    for (const Case c : {Case{"0:10", "expected FROM:TO:SECONDS"},
                         {"0:10:4.5:1", "expected FROM:TO:SECONDS"},
                         {"a:10:4.5", "\"a\" is not a number"},
                         {"0:b:x", "\"b\" is not a number"},
                         {"5:5:3", "a band from 5 mm to 5 mm holds no layers"},
                         {"10:5:3", "a band from 10 mm to 5 mm holds no layers"},
                         {"10:10:0", "a band from 10 mm to 10 mm holds no layers"},
                         {"0.5:0.25:1", "a band from 0.5 mm to 0.25 mm holds no layers"},
                         {"0:10:0", "0 s is not an exposure"},
                         {"0:10:-1.5", "-1.5 s is not an exposure"},
                         {"0:10:0.00001", nullptr}}) {
        const auto r = report::parse_exposure_band(c.text);
        // A null message marks an input that must be accepted: an exposure of 0.00001 s is tiny
        // but above zero.
        if (c.message == nullptr) {
            EXPECT_TRUE(r) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.message) << c.text;
        }
    }
}

}  // namespace
