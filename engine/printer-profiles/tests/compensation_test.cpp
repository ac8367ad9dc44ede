/*
 * Checks how a Compensation record is read from TOML, written back and compared. Most tests hand a
 * short text to read_block, which parses it and reads the `compensation` value, then compare the
 * result with a record built in code, or the error with its full text. The writer is tested on its
 * exact output, then on a round trip through read_block. Comparing whole records leans on their
 * own equality, which the last test pins down.
 */
#include "printer_profiles/compensation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core_base/toml.hpp"

namespace {

using core_base::record::Result;
using printer_profiles::compensation::Compensation;

// Reads the `compensation` table of a TOML text, as the resin reader would.
Result<Compensation> read_block(const std::string& text) {
    auto doc = core_base::toml::parse(text);
    if (!doc) return std::unexpected(doc.error());
    core_base::record::Ctx ctx(core_base::record::Syntax::Toml);
    // The reader is handed only the inner value, so the key is pushed first to give messages their
    // full path, as in `compensation.pwm`.
    ctx.push("compensation");
    // The lookup is dereferenced straight away, so each text must define `compensation`, whether
    // as a table or as some other value.
    return core_base::record::Read<Compensation>::read(*doc->find("compensation"), ctx);
}

TEST(Compensation, MissingKeysTakeTheirOwnDefaults) {
    auto empty = read_block("[compensation]\n");
    ASSERT_TRUE(empty.has_value()) << empty.error().message();
    EXPECT_EQ(*empty, Compensation{});
    // Equality with Compensation{} would hold whatever the defaults were; these two checks pin
    // actual values: switches on, percentage 100.
    EXPECT_TRUE(empty->shrinkage_on && empty->tolerance_on && empty->bottom_tolerance_on);
    EXPECT_EQ(empty->shrink_y_pct, 100.0F);

    auto one = read_block("[compensation]\ntolerance_on = false\n");
    ASSERT_TRUE(one.has_value());
    Compensation want;
    want.tolerance_on = false;
    EXPECT_EQ(*one, want);

    auto x = read_block("compensation = { shrink_x_pct = 101.5 }\n");
    ASSERT_TRUE(x.has_value());
    want = Compensation{};
    want.shrink_x_pct = 101.5F;
    EXPECT_EQ(*x, want);
}

TEST(Compensation, IntegersServeAsFloatsAndNothingIsRangeChecked) {
    // These are TOML integers, so `98` has to be converted to 98.0F; the negative percentage and
    // time show that the sign is let through.
    auto c = read_block("[compensation]\nshrink_x_pct = 98\nshrink_z_pct = -5\nlayer_time_s = -600\n");
    ASSERT_TRUE(c.has_value()) << c.error().message();
    EXPECT_EQ(c->shrink_x_pct, 98.0F);
    EXPECT_EQ(c->shrink_z_pct, -5.0F);
    EXPECT_EQ(c->layer_time_s, -600.0F);
}

TEST(Compensation, RefusesUnknownKeysAndValuesOfTheWrongKind) {
    const std::string all_keys =
        "one of `shrinkage_on`, `tolerance_on`, `bottom_tolerance_on`, `shrink_x_pct`, `shrink_y_pct`, "
        "`shrink_z_pct`, `hole_offset_mm`, `outer_offset_mm`, `bottom_hole_offset_mm`, `bottom_outer_offset_mm`, "
        "`parity_offset_mm`, `layer_time_s`";
    struct Case {
        const char* text;
        std::string error;
    };
    // Positions point at the value, not the key, with columns counted from 1: in `pwm = 3` the 3
    // is the seventh character, hence column 7. `Shrinkage_on` differs from a real key only in its
    // capital S, so matching is case-sensitive.
    const Case cases[] = {
        {"[compensation]\npwm = 3\n",
         "unknown field `pwm`, expected " + all_keys + " for key `compensation.pwm` at line 2 column 7"},
        {"[compensation]\nShrinkage_on = true\n",
         "unknown field `Shrinkage_on`, expected " + all_keys + " for key `compensation.Shrinkage_on` at line 2 column 16"},
        {"[compensation]\ntolerance_on = 1\n",
         "invalid type: integer `1`, expected a boolean for key `compensation.tolerance_on` at line 2 column 16"},
        {"[compensation]\ntolerance_on = \"true\"\n",
         "invalid type: string \"true\", expected a boolean for key `compensation.tolerance_on` at line 2 column 16"},
        {"[compensation]\nhole_offset_mm = \"0.1\"\n",
         "invalid type: string \"0.1\", expected f32 for key `compensation.hole_offset_mm` at line 2 column 18"},
        {"compensation = 3\n",
         "invalid type: integer `3`, expected struct Compensation for key `compensation` at line 1 column 16"},
        {"compensation = \"none\"\n",
         "invalid type: string \"none\", expected struct Compensation for key `compensation` at line 1 column 16"},
    };
    for (const auto& c : cases) {
        auto r = read_block(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

TEST(Compensation, ArrayFormFillsTrailingValuesWithDefaults) {
    // Array values are taken by position, in the order the writer uses, so the integer 99 lands in
    // shrink_x_pct. The other eight fields keep their defaults, and tolerance_on needs no line
    // below because true is its default.
    auto c = read_block("compensation = [false, true, false, 99]\n");
    ASSERT_TRUE(c.has_value()) << c.error().message();
    Compensation want;
    want.shrinkage_on = false;
    want.bottom_tolerance_on = false;
    want.shrink_x_pct = 99.0F;
    EXPECT_EQ(*c, want);
}

TEST(Compensation, WriterGivesAllTwelveKeysSwitchesFirst) {
    auto text = core_base::toml::to_string(to_value(Compensation{}));
    ASSERT_TRUE(text.has_value());
    // Key order and number format are both fixed here: whole floats keep their `.0`, which makes
    // them TOML floats rather than integers.
    EXPECT_EQ(*text,
              "shrinkage_on = true\n"
              "tolerance_on = true\n"
              "bottom_tolerance_on = true\n"
              "shrink_x_pct = 100.0\n"
              "shrink_y_pct = 100.0\n"
              "shrink_z_pct = 100.0\n"
              "hole_offset_mm = 0.0\n"
              "outer_offset_mm = 0.0\n"
              "bottom_hole_offset_mm = 0.0\n"
              "bottom_outer_offset_mm = 0.0\n"
              "parity_offset_mm = 0.0\n"
              "layer_time_s = 0.0\n");
}

TEST(Compensation, WrittenBlockReadsBackEqual) {
    Compensation c;
    c.shrinkage_on = false;
    c.bottom_tolerance_on = false;
    c.shrink_x_pct = 101.3F;
    c.shrink_y_pct = 99.7F;
    c.shrink_z_pct = 100.05F;
    c.hole_offset_mm = 0.05F;
    c.outer_offset_mm = -0.03F;
    c.bottom_hole_offset_mm = 0.1F;
    // Negative zero compares equal to 0.0F, so only the signbit check at the end would notice a
    // sign lost in the text.
    c.bottom_outer_offset_mm = -0.0F;
    c.parity_offset_mm = 0.01F;
    c.layer_time_s = -1.75F;
    core_base::record::Value doc = core_base::record::Value::make_table();
    doc.set("compensation", to_value(c));
    auto text = core_base::toml::to_string(doc);
    ASSERT_TRUE(text.has_value());
    auto back = read_block(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c);
    EXPECT_TRUE(std::signbit(back->bottom_outer_offset_mm));
}

TEST(Compensation, EqualityIsFieldByFieldWithIeeeFloats) {
    Compensation a;
    Compensation b;
    EXPECT_EQ(a, b);
    b.parity_offset_mm = 0.01F;
    EXPECT_NE(a, b);
    // Resetting b from a leaves a single changed field to decide the next comparison.
    b = a;
    b.bottom_tolerance_on = false;
    EXPECT_NE(a, b);
    b = a;
    b.hole_offset_mm = -0.0F;
    EXPECT_EQ(a, b);  // 0 equals -0
    b.layer_time_s = std::nanf("");
    const Compensation copy = b;
    EXPECT_NE(b, copy);  // a NaN is not equal even to itself
}

}  // namespace
