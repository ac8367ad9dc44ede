/*
 * Checks how exposure bands pass between JSON text and ExposureRange values, and how millimetre
 * values are rounded to three decimals. Parsing yields either the list of bands or an error whose
 * message names the fault, and both outcomes are tested. The written form is also fed back to the
 * reader to show that no value changes on the way.
 */
#include "core_format/exposure.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using core_format::exposure::bands_from_json;
using core_format::exposure::ExposureRange;

TEST(Rounding, MicrometresHalvesAwayFromZero) {
    using core_format::exposure::round3;
    EXPECT_EQ(round3(1.9999F), 2.0F);
    EXPECT_EQ(round3(0.0496F), 0.05F);
    EXPECT_EQ(round3(0.0125F), 0.013F);  // 12.5 rounds up
    EXPECT_EQ(round3(-0.0125F), -0.013F);
    EXPECT_EQ(round3(0.0F), 0.0F);
    EXPECT_TRUE(std::isnan(round3(std::nanf(""))));
}

TEST(BandJson, ObjectAndArrayFormsReadAlike) {
    auto from_array = bands_from_json("[[0, 1.5, 3]]");
    // Fields are matched by key, so their reversed order does not matter and the unknown note is
    // skipped. The array form goes by position instead: from, to, exposure.
    auto from_object = bands_from_json(R"([{"exposure_s": 3, "to_mm": 1.5, "from_mm": 0, "note": "ignored"}])");
    ASSERT_TRUE(from_array.has_value()) << from_array.error().message();
    ASSERT_TRUE(from_object.has_value()) << from_object.error().message();
    const std::vector<ExposureRange> want = {{0.0F, 1.5F, 3.0F}};
    EXPECT_EQ(*from_array, want);
    EXPECT_EQ(*from_object, want);
    EXPECT_EQ(bands_from_json("[]").value(), std::vector<ExposureRange>{});
}

TEST(BandJson, NumbersAreReadAsSinglePrecision) {
    // 0.30000000000000004 differs from 0.3 only beyond float precision, so both give the same
    // float and the exact comparison holds.
    auto bands = bands_from_json("[[0.1, 0.30000000000000004, 2.5]]");
    ASSERT_TRUE(bands.has_value());
    EXPECT_EQ((*bands)[0].from_mm, 0.1F);
    EXPECT_EQ((*bands)[0].to_mm, 0.3F);
}

TEST(BandJson, Failures) {
    struct Case {
        const char* json;
        const char* fragment;
    };
    const std::vector<Case> cases = {
        {R"([{"from_mm": 0, "exposure_s": 3}])", "missing field `to_mm`"},
        {R"([{"from_mm": 0, "to_mm": 1, "to_mm": 2, "exposure_s": 3}])", "duplicate field `to_mm`"},
        {"[[0, 1.5]]", "invalid length 2, expected struct ExposureRange with 3 elements"},
        {"[7]", "invalid type: integer `7`, expected struct ExposureRange"},
        {R"([{"from_mm": "0", "to_mm": 1, "exposure_s": 3}])", "expected f32"},
        {R"({"from_mm": 0})", "expected a sequence"},
    };
    for (const Case& c : cases) {
        auto r = bands_from_json(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        // Only a fragment is looked for, so the message may carry more text around it.
        EXPECT_NE(r.error().message().find(c.fragment), std::string::npos) << r.error().message();
    }
}

TEST(BandJson, WrittenFormReadsBack) {
    const std::vector<ExposureRange> bands = {{0.0F, 1.5F, 3.0F}, {1.5F, 2.05F, 2.2F}};
    const std::string text = core_format::exposure::to_json(bands);
    // Whole numbers keep a .0, and 2.05 is written in short digits that still read back as the
    // same float.
    EXPECT_EQ(text, R"([{"from_mm":0.0,"to_mm":1.5,"exposure_s":3.0},{"from_mm":1.5,"to_mm":2.05,"exposure_s":2.2}])");
    EXPECT_EQ(bands_from_json(text).value(), bands);
}

}  // namespace
