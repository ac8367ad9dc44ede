#include "format_sl1/name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using format_sl1::name::safe_component;

TEST(SafeComponent, KeepsSafeNamesAndReplacesTheRest) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"part", "part"},
        {"Cube_v2-final.1", "Cube_v2-final.1"},
        {"../x y", "_._x_y"},       // a parent step and a blank
        {".hidden", "_hidden"},     // never a hidden name
        {"..", "_."},               // never "." or ".."
        {".", "_"},
        {"", "part"},
        {"a/b\\c", "a_b_c"},        // no separators
        {"line\nfeed\t", "line_feed_"},
        {"größe", "gr__e"},         // one "_" per character, not per byte
        {"\xE2\x82\xAC" "5", "_5"}, // a three-byte character
        {std::string("a\xFF" "b", 3), "a_b"},  // an invalid byte
        {std::string("a\0b", 3), "a_b"},
        {"x:y*z?", "x_y_z_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_component(c.in), c.out) << c.in;
        EXPECT_EQ(safe_component(safe_component(c.in)), c.out) << "a safe name stays as it is: " << c.in;
    }
}

}  // namespace
