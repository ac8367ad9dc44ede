// Unicode lower case for searches and names: ICU's full mappings in the root locale,
// with the ASCII fast path giving the same answers.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quorvel_app/text.hpp"

namespace {

using quorvel_app::text::lower;

TEST(TextCounted, OnlyOneTakesTheSingular) {
    using quorvel_app::text::counted;
    EXPECT_EQ(counted(1, "hole", "holes"), "1 hole");
    EXPECT_EQ(counted(0, "hole", "holes"), "0 holes");
    EXPECT_EQ(counted(45, "hole", "holes"), "45 holes");
    EXPECT_EQ(counted(2, "boundary", "boundaries"), "2 boundaries");
}

TEST(TextLower, FullMappingsOfTheRootLocale) {
    struct Case {
        const char* what;
        std::string_view in;
        std::string_view out;
    };
    for (const Case& c : {
             Case{"empty", "", ""},
             Case{"ASCII", "Part-01 STL.Obj", "part-01 stl.obj"},
             Case{"accented capitals", "ÉTÉ", "été"},
             Case{"accents beside ASCII", "Ärger Über ÖL", "ärger über öl"},
             // Context: a capital sigma at the end of a word is the final sigma.
             Case{"final sigma", "ΟΔΟΣ ΣΑΣ", "οδος σας"},
             // Full mapping, longer than the input: i followed by a combining dot above.
             Case{"dotted capital I", "İ", "i\u0307"},
             // Root locale: no Turkish dotless i from a plain I.
             Case{"plain I beside Turkish letters", "IĞDIR", "iğdir"},
             Case{"capital sharp s", "STRAẞE", "straße"},
             Case{"title-case digraph", "ǅemal", "ǆemal"},
             Case{"Cyrillic", "МОДЕЛЬ", "модель"},
             Case{"lower case and symbols stay", "été ✓ 10 mm", "été ✓ 10 mm"},
         }) {
        EXPECT_EQ(lower(c.in), c.out) << c.what;
    }
}

TEST(TextLower, IllFormedBytesPassThrough) {
    EXPECT_EQ(lower(std::string_view("\xC3\x89T\xFF" "A", 5)), std::string("\xC3\xA9t\xFF" "a", 5));
    EXPECT_EQ(lower(std::string_view("AB\0CD", 5)), std::string("ab\0cd", 5));
}

}  // namespace
