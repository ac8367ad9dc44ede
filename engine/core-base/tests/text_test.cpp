/*
 * Pins down the text helpers on short literals: checking and repairing UTF-8, quoting for debug
 * output, ASCII lowercasing, blanking controls and turning paths into text. Non-ASCII characters
 * are written as their UTF-8 bytes in hex.
 */
#include "core_base/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace core_base::text;

TEST(Text, Utf8ValidityAndLossyDecoding) {
    EXPECT_TRUE(is_utf8("plain ascii"));
    EXPECT_TRUE(is_utf8("\xE2\x82\xAC"));             // euro sign
    EXPECT_FALSE(is_utf8("\xC0\xAF"));                // overlong
    EXPECT_FALSE(is_utf8("\xED\xA0\x80"));            // surrogate
    EXPECT_FALSE(is_utf8("\xE2\x82"));                // truncated
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A truncated sequence is one replacement, then decoding resumes.
    EXPECT_EQ(lossy_utf8("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
    EXPECT_EQ(lossy_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

TEST(Text, DebugQuotedEscapes) {
    EXPECT_EQ(debug_quoted("ply"), "\"ply\"");
    EXPECT_EQ(debug_quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(debug_quoted("x\ny\tz\r"), "\"x\\ny\\tz\\r\"");
    // The explicit length keeps the leading zero byte in the view.
    EXPECT_EQ(debug_quoted(std::string_view("\0\x1b", 2)), "\"\\0\\u{1b}\"");
    EXPECT_EQ(debug_quoted("\xC2\x85"), "\"\\u{85}\"");
    EXPECT_EQ(debug_quoted("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

TEST(Text, LowerAndControls) {
    EXPECT_EQ(ascii_lower("StL\xC3\x89"), "stl\xC3\x89");
    // C2 9B is a single control character, U+009B, so its two bytes become one space.
    EXPECT_EQ(without_controls("x\nG1 Z-50\x7f\xC2\x9B"), "x G1 Z-50  ");
}

TEST(Text, PathTextReplacesInvalidBytes) {
    EXPECT_EQ(path_text(std::filesystem::path("dir/a\xFF.stl")), "dir/a\xEF\xBF\xBD.stl");
}

}  // namespace
