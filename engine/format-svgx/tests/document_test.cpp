/*
 * Pins the document's text exactly, character for character where it is written and value by value
 * where it is read back. The first tests cover the small pieces: rounding, escaping, the volume
 * field, attribute look-up and number parsing. The later ones join them into a full head and into
 * layer groups, whose outlines come from tracing a few lit pixels. Area and perimeter are compared
 * without tolerance, as the chosen pitches are exact in binary.
 */
#include "format_svgx/document.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "format_svgx/trace.hpp"
#include "svgx_testing.hpp"

namespace {

using format_svgx::document::attribute;
using format_svgx::document::decimals;
using format_svgx::document::escaped;
using format_svgx::document::Frame;
using format_svgx::document::parse_number;
using format_svgx::document::volume_field;
using format_svgx::document::volume_offset;

TEST(Document, DecimalsRoundTheExactValueHalfToEven) {
    EXPECT_EQ(decimals(0.05F, 3), "0.050");
    EXPECT_EQ(decimals(-60.48F, 3), "-60.480");
    // Missing decimals are filled with zeros, so the count after the point is fixed.
    EXPECT_EQ(decimals(155.5F, 2), "155.50");
    // Exact binary ties go to the even digit.
    EXPECT_EQ(decimals(0.0625F, 3), "0.062");
    // This tie goes up, since 0.1875 lies midway between 0.187 and 0.188 and 8 is even. The tie
    // before it goes down to 2, so neither plain rounding up nor cutting off would pass both.
    EXPECT_EQ(decimals(0.1875F, 3), "0.188");
    EXPECT_EQ(decimals(0.125F, 2), "0.12");
    EXPECT_EQ(decimals(0.375F, 2), "0.38");
    EXPECT_EQ(decimals(0.0625, 3), "0.062");
    // 1.0005 as a float lies just below the tie, 0.0005 just above it.
    EXPECT_EQ(decimals(1.0005F, 3), "1.000");
    EXPECT_EQ(decimals(0.0005F, 3), "0.001");
    // The sign of a negative zero is kept; the empty group's measures further down depend on it.
    EXPECT_EQ(decimals(-0.0, 3), "-0.000");
}

TEST(Document, EscapedNamesAreSafeInsideDoubleQuotes) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each control character becomes one blank, so a line feed in a name cannot start a new line
    // in the file. An apostrophe stays, because the values stand in double quotes. An "&amp;"
    // already in the name is escaped again, so that it reads back as it was given.
    const Case cases[] = {
        {"A & B", "A &amp; B"},
        {"<\"x\">", "&lt;&quot;x&quot;&gt;"},
        {"it's", "it's"},
        {"&amp;", "&amp;amp;"},
        {"x\nG1 Z-50", "x G1 Z-50"},
        {std::string("a\0b", 3), "a b"},
        {"\t\r\x7F", "   "},
        {"\xC2\x85", " "},                     // a C1 control
        {"\xEF\xBF\xBE|\xEF\xBF\xBF", " | "},  // the two non-characters XML refuses
        {"\xFF", "\xEF\xBF\xBD"},              // invalid UTF-8
        {"r\xC3\xA9sine \xE2\x82\xAC", "r\xC3\xA9sine \xE2\x82\xAC"},
    };
    for (const auto& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

// The width is fixed at nine digits, a point and three decimals because the writer overwrites the
// field in place. Negative values and NaN become zero without a sign, which would otherwise take
// up a character.
TEST(Document, VolumeFieldHasThirteenCharacters) {
    EXPECT_EQ(volume_field(12.3456F), "000000012.346");
    EXPECT_EQ(volume_field(0.0F), "000000000.000");
    // As a float the quotient lies just above 1.2345, so this is no tie and it rounds up to 1.235.
    EXPECT_EQ(volume_field(1234.5F / 1000.0F), "000000001.235");
    EXPECT_EQ(volume_field(-5.0F), "000000000.000");
    EXPECT_EQ(volume_field(-0.0F), "000000000.000");
    EXPECT_EQ(volume_field(std::numeric_limits<float>::quiet_NaN()), "000000000.000");
    // 1e12 as a float is 999999995904: only the last 13 characters remain.
    EXPECT_EQ(volume_field(1e12F), "999995904.000");
}

TEST(Document, VolumeOffsetFindsTheFirstField) {
    // The offset is that of the first character inside the quotes: the opening quote is at 16 and
    // the value starts at 17. The second volume is ignored.
    EXPECT_EQ(volume_offset("<p a=\"1\" volume=\"000\" volume=\"1\""), std::optional<std::size_t>(17));
    EXPECT_EQ(volume_offset("<p volume=1 />"), std::nullopt);
    EXPECT_EQ(volume_offset(""), std::nullopt);
}

TEST(Document, AttributeLookUp) {
    struct Case {
        std::string text;
        std::string name;
        // An empty value and a missing attribute are different results: the first is an empty
        // string, the second no value.
        std::optional<std::string> value;
    };
    // A match needs white space before the name and "=" with a quote right after it. A near miss
    // does not end the search: in the case with a blank before "=", the later a="3" is found.
    // Entities are decoded once only, so "&amp;lt;" gives "&lt;" and not "<".
    const Case cases[] = {
        {"<p a=\"1\" b='2' c=3 >", "a", "1"},
        {"<p a=\"1\" b='2' c=3 >", "b", "2"},
        {"<p a=\"1\" b='2' c=3 >", "c", std::nullopt},
        {"a=\"1\"", "a", std::nullopt},     // at the start of the text
        {"<p xa=\"1\" a=\"2\"", "a", "2"},  // inside another name
        {"<p ab=\"1\" b=\"2\"", "b", "2"},
        {"<p a =\"1\" a=\"3\"", "a", "3"},  // a blank before "="
        {"<p a=\"1", "a", std::nullopt},    // no closing quote
        {"<p\na=\"5\"", "a", "5"},
        {"<p\ta=\"5\"", "a", "5"},
        {"<p a='x\"y'", "a", "x\"y"},
        {"<p a=\"\"", "a", ""},
        {"<p n=\"&lt;&amp;lt;&quot;&apos;&gt;\"", "n", "<&lt;\"'>"},
        {"<p n=\"&amp;quot;\"", "n", "&quot;"},
        {"<p a=\"1\"", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(attribute(c.text, c.name), c.value) << c.text << " / " << c.name;
}

TEST(Document, NumbersReadLikeFloatLiterals) {
    struct Case {
        const char* text;
        std::optional<float> value;
    };
    // Blanks around a number are ignored, but the rest must be a number as a whole, so "1.5x" and
    // "1 2" give none. Values out of a float's range still count as numbers: too small gives 0 and
    // too large gives infinity.
    const Case cases[] = {
        {"1.5", 1.5F},
        {" 2 \n", 2.0F},
        {"+3", 3.0F},
        {"-0.5", -0.5F},
        {"1e3", 1000.0F},
        {".5", 0.5F},
        {"5.", 5.0F},
        {"abc", std::nullopt},
        {"1.5x", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"0x10", std::nullopt},
        {"nan(1)", std::nullopt},
        {"1e", std::nullopt},
        {"1 2", std::nullopt},
        {"1e-50", 0.0F},
        {"inf", std::numeric_limits<float>::infinity()},
        {"-Infinity", -std::numeric_limits<float>::infinity()},
        {"1e50", std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_number(c.text), c.value) << c.text;
    // NaN is unequal to itself, so it cannot be a row of the table and is checked on its own.
    const auto nan = parse_number("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_EQ(format_svgx::document::number("<p a=\" 2.5 \" b=\"x\"", "a"), 2.5F);
    EXPECT_EQ(format_svgx::document::number("<p a=\" 2.5 \" b=\"x\"", "b"), std::nullopt);
}

TEST(Document, HeadStatesTheJob) {
    // The job's 120 × 68 mm puts the print range at ±60 and ±34 around the centre, and three
    // layers of 0.05 mm give the maxz of 0.150.
    auto job = svgx_testing::job_for(240, 136, 120.0F, 68.0F, 3);
    job.printer.name = "Plain name";
    job.printer.machine_name = "M & \"Q\"";
    job.material.name = "Resin <1>\n";
    job.volume_mm3 = 1234.5F;
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\">\n"
        "<printparams machinename=\"M &amp; &quot;Q&quot;\" materialname=\"Resin &lt;1&gt; \" layerheight=\"0.050\" "
        "volume=\"000000001.235\" layercount=\"3\" lightintensity=\"1\" resolutionx=\"240\" resolutiony=\"136\" "
        "displaywidth=\"120.000\" displayheight=\"68.000\" machinez=\"155.50\">\n"
        "<projectiontime attachlayer=\"2\" buildinlayer=\"3\" attachtime=\"30.00\" basetime=\"2.50\" />\n"
        "<projectionadjust x=\"100\" y=\"100\" />\n"
        "<printrange minx=\"-60.000\" miny=\"-34.000\" minz=\"0\" maxx=\"60.000\" maxy=\"34.000\" maxz=\"0.150\" />\n"
        "</printparams>\n"
        "<g id=\"background\">\n"
        "</g>\n";
    EXPECT_EQ(format_svgx::document::head(job), expected);

    // Without a machine name the printer's name stands in.
    job.printer.machine_name.reset();
    const std::string head = format_svgx::document::head(job);
    EXPECT_EQ(attribute(head, "machinename"), "Plain name");
    // Reads the field through volume_offset, as the writer locates it, and checks that the offset
    // leads to all 13 characters.
    EXPECT_EQ(head.substr(*volume_offset(head), 13), "000000001.235");
}

TEST(Document, OnePixelGroup) {
    const auto job = svgx_testing::job_for(240, 136, 120.0F, 68.0F, 1);
    // With 0.5 mm pixels, column 3 starts at 3 × 0.5 - 60 = -58.5 and row 5 at 5 × 0.5 - 34 =
    // -31.5. One pixel covers 0.25 mm² and has four edges of 0.5 mm, so its perimeter is 2.
    const auto layer = format_svgx::trace::trace(svgx_testing::lit_pixels(240, 136, {{3, 5}}));
    EXPECT_EQ(format_svgx::document::group(0, layer, Frame::of(job)),
              "<g id=\"layer-0\" area=\"0.250\" perimeter=\"2.000\">\n"
              "<path d=\"M -58.500 -31.500 L -58.000 -31.500 -58.000 -31.000 -58.500 -31.000 Z \" "
              "style=\"fill:white\" fill-rule=\"evenodd\" />\n"
              "</g>\n");
}

// A layer with nothing lit still gets its group, so the groups keep matching the layers by number.
TEST(Document, EmptyGroupHasNoPathAndNegativeZeroMeasures) {
    const auto job = svgx_testing::job_for(8, 8, 4.0F, 4.0F, 1);
    const format_svgx::trace::Outlines empty{8, 8, {}};
    EXPECT_EQ(format_svgx::document::group(7, empty, Frame::of(job)),
              "<g id=\"layer-7\" area=\"-0.000\" perimeter=\"-0.000\">\n</g>\n");
}

TEST(Document, MeasuresSubtractHolesAndUseTheLargerPitch) {
    // A 4 × 4 square with a 2 × 2 hole, on pixels of 0.5 × 0.25 mm.
    const auto layer = format_svgx::trace::trace(svgx_testing::lit_pixels(
        6, 6, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {4, 2}, {1, 3}, {4, 3}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    // Twelve of the sixteen pixels are lit, at 0.5 × 0.25 = 0.125 mm² each.
    EXPECT_EQ(format_svgx::document::area_mm2(layer.polylines, 0.5F, 0.25F), 12 * 0.125);
    // The outer outline has 16 pixel edges and the hole 8. The hole adds to the perimeter though
    // it reduces the area, and each edge counts as 0.5 mm, even those along the 0.25 mm side.
    EXPECT_EQ(format_svgx::document::perimeter_mm(layer.polylines, 0.5F, 0.25F), (16 + 8) * 0.5);
    // A NaN pitch loses to the other.
    EXPECT_EQ(format_svgx::document::perimeter_mm(layer.polylines, std::numeric_limits<float>::quiet_NaN(), 0.25F),
              (16 + 8) * 0.25);
    // Several outlines, one of them hugging the panel's far corner, in exact integers.
    const auto far = format_svgx::trace::trace(svgx_testing::lit_pixels(5, 3, {{0, 0}, {4, 2}, {2, 1}}));
    EXPECT_EQ(format_svgx::document::area_mm2(far.polylines, 1.0F, 1.0F), 3.0);
}

}  // namespace
