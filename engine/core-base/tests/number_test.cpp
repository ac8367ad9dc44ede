#include "core_base/number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using core_base::number::file_text;
using core_base::number::text;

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
    EXPECT_EQ(text(static_cast<double>(0.05F)), "0.05000000074505806");
    EXPECT_EQ(file_text(2.0), "2.0");
    EXPECT_EQ(text(1e-9), "0.000000001");
}

TEST(NumberText, NonFiniteValues) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(text(std::nanf("")), "NaN");
    EXPECT_EQ(text(inf), "inf");
    EXPECT_EQ(text(-inf), "-inf");
    EXPECT_EQ(file_text(-inf), "-inf");
    EXPECT_EQ(file_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(NumberText, LargestValuesStayPositional) {
    const std::string big = file_text(std::numeric_limits<double>::max());
    EXPECT_EQ(big.find('e'), std::string::npos);
    EXPECT_EQ(big.size(), 311U);  // 309 digits and ".0"
}

}  // namespace
