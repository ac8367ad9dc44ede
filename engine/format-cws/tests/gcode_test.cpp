// The CWS G-code: its number forms, the exact text of parameters, start, layer blocks
// and end, names that try to add lines, and the parser.

#include "format_cws/gcode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cws_testing.hpp"
#include "format_cws/forms.hpp"

namespace {

using cws_testing::small_job;
using format_cws::gcode::Block;
using format_cws::gcode::layer_block;
using format_cws::gcode::parse;
using printer_profiles::material::WaitMode;

TEST(CwsForms, ThreeDecimalsRoundTheFloatsExactValueHalfToEven) {
    const std::pair<float, const char*> cases[] = {
        {20.0F, "20.000"},      {0.05F, "0.050"},  {2.0F, "2.000"},   {1234.5678F, "1234.568"},
        {0.0625F, "0.062"},     // an exact tie: to the even digit
        {0.1875F, "0.188"},     // an exact tie: to the even digit
        {0.0005F, "0.001"},     // the float lies just above 0.0005
        {0.0025F, "0.002"},     // the float lies just below 0.0025
        {-0.0F, "0.000"},       {165.0F, "165.000"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(format_cws::forms::three_decimals(v), text) << v;
}

// 0.49999997 guards against rounding by adding 0.5 and cutting off: in 32 bits that sum becomes
// 1.0 and would give 1 instead of 0. A small negative value such as -0.4 must come out as 0
// without a minus sign.
TEST(CwsForms, WholeRoundsHalvesAwayFromZeroAndMillisecondsNeverGoBelowZero) {
    const std::pair<float, const char*> whole[] = {
        {0.5F, "1"}, {1.5F, "2"}, {2.5F, "3"}, {-2.5F, "-3"}, {82.5F, "83"}, {0.49999997F, "0"}, {-0.4F, "0"},
        {65.0F, "65"},
    };
    for (const auto& [v, text] : whole) EXPECT_EQ(format_cws::forms::whole(v), text) << v;

    // Negative times and NaN both become 0, so a delay line always holds a plain number.
    const std::pair<float, const char*> ms[] = {
        {2.5F, "2500"}, {0.5F, "500"}, {-1.0F, "0"}, {std::numeric_limits<float>::quiet_NaN(), "0"},
        {0.0015F, "2"},  // 1.5 ms in 32 bits: the half goes up
        {0.0F, "0"},
    };
    for (const auto& [v, text] : ms) EXPECT_EQ(format_cws::forms::ms(v), text) << v;
}

// The whole program of the two-layer job, light-off mode.
constexpr std::string_view SMALL_PROGRAM =
    ";(****Build and Slicing Parameters****)\n"
    ";(Pix per mm X = 20.000)\n"
    ";(Pix per mm Y = 20.000)\n"
    ";(X Resolution = 8)\n"
    ";(Y Resolution = 4)\n"
    ";(Layer Thickness = 0.050)\n"
    ";(Layer Time = 2500)\n"
    ";(Render Outlines = False)\n"
    ";(Outline Width Inset = 0)\n"
    ";(Outline Width Outset = 0)\n"
    ";(Bottom Layers Time = 30000)\n"
    ";(Number of Bottom Layers = 1)\n"
    ";(Blanking Layer Time = 500)\n"
    ";(Build Direction = Bottom_Up)\n"
    ";(Lift Distance = 6.000)\n"
    ";(Slide/Tilt Value = 0)\n"
    ";(Use Mainlift GCode Tab = False)\n"
    ";(Settle Time = 500)\n"
    ";(Anti Aliasing = True)\n"
    ";(Anti Aliasing Value = 8)\n"
    ";(Z Lift Feed Rate = 65.000)\n"
    ";(Z Bottom Lift Feed Rate = 60.000)\n"
    ";(Z Lift Retract Rate = 150.000)\n"
    ";(Flip X = False)\n"
    ";(Flip Y = False)\n"
    ";(Number of Slices = 2)\n"
    ";(****Machine Configuration ******)\n"
    ";(Platform X Size = 0.400)\n"
    ";(Platform Y Size = 0.200)\n"
    ";(Platform Z Size = 165.000)\n"
    ";(Max X Feedrate = 200)\n"
    ";(Max Y Feedrate = 200)\n"
    ";(Max Z Feedrate = 200)\n"
    ";(Machine Type = UV_LCD)\n"
    ";(****Slicer Configuration ******)\n"
    ";(Slicer = Quorvel-0.4.0)\n"
    ";(Resin = Test Resin)\n"
    ";(Bottom Layer Light PWM = 255)\n"
    ";(Layer Light PWM = 200)\n"
    "\n"
    "G28 ;Auto Home\n"
    "G21 ;Set units to be mm\n"
    "G91 ;Relative Positioning\n"
    "M17 ;Enable motors\n"
    ";<Slice> Blank\n"
    "M106 S0\n"
    "\n"
    ";<Slice> 0\n"
    "M106 S255 ;UV on\n"
    ";<Delay> 30000\n"
    "M106 S0 ;UV off\n"
    ";<Slice> Blank\n"
    "G1 Z8.000 F60\n"
    "G1 Z-7.950 F120\n"
    ";<Delay> 500\n"
    "\n"
    ";<Slice> 1\n"
    "M106 S200 ;UV on\n"
    ";<Delay> 2500\n"
    "M106 S0 ;UV off\n"
    ";<Slice> Blank\n"
    "G1 Z6.000 F65\n"
    "G1 Z-5.950 F150\n"
    ";<Delay> 500\n"
    "\n"
    "M106 S0 ;UV off\n"
    "G1 Z82.500 F65\n"
    "M18 ;Disable Motors\n"
    ";<Completed>\n";

// Moves are relative, so each layer's lift and retract must differ by its thickness: 8.000 up and
// 7.950 down leave 0.050. The last move raises the plate by half of the 165 mm travel at the
// normal lift speed.
TEST(CwsGcode, WholeProgramOfTwoLayersInLightOffMode) {
    const auto job = small_job();
    // The blocks are joined in layer order before program sees them, just as the sink collects
    // them.
    const std::string blocks = layer_block(job, 0) + layer_block(job, 1);
    EXPECT_EQ(format_cws::gcode::program(job, blocks), SMALL_PROGRAM);
}

// The three rests are summed into one delay after the retract, 1 + 2 + 3 s = 6000 ms, for bottom
// and normal layers alike. The exposure lines stay the same as in light-off mode.
TEST(CwsGcode, RestModeWaitsTheThreeRestTimesAndBlanksTheLightOffValues) {
    auto job = small_job();
    job.material.waits.mode = WaitMode::Rest;  // 1 + 2 + 3 s
    EXPECT_EQ(layer_block(job, 0),
              ";<Slice> 0\nM106 S255 ;UV on\n;<Delay> 30000\nM106 S0 ;UV off\n;<Slice> Blank\n"
              "G1 Z8.000 F60\nG1 Z-7.950 F120\n;<Delay> 6000\n\n");
    EXPECT_EQ(layer_block(job, 1),
              ";<Slice> 1\nM106 S200 ;UV on\n;<Delay> 2500\nM106 S0 ;UV off\n;<Slice> Blank\n"
              "G1 Z6.000 F65\nG1 Z-5.950 F150\n;<Delay> 6000\n\n");
    const std::string params = format_cws::gcode::parameters(job);
    EXPECT_NE(params.find(";(Blanking Layer Time = 0)\n"), std::string::npos);
    EXPECT_NE(params.find(";(Settle Time = 0)\n"), std::string::npos);
}

TEST(CwsGcode, BottomMotionAndPowerFollowTheBottomCountNotTheTransitionRamp) {
    auto job = small_job();
    job.material.transition_layers = 2;
    // With two transition layers the 27.5 s between bottom and normal exposure is divided into
    // three steps of 9.1667 s. Layer 1 takes the first step: 30 - 9.1667 = 20.8333 s, written as
    // 20833 ms.
    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.15F, 0.2F};
    // Layer 1 is the first transition layer: a ramped exposure, normal motion and power.
    EXPECT_EQ(layer_block(job, 1),
              ";<Slice> 1\nM106 S200 ;UV on\n;<Delay> 20833\nM106 S0 ;UV off\n;<Slice> Blank\n"
              "G1 Z6.000 F65\nG1 Z-5.950 F150\n;<Delay> 500\n\n");
}

// A binary job switches anti-aliasing off and drops its value from 8 to 1. Only mirror_x is set,
// so a swap of the two flips would show.
TEST(CwsGcode, MasksAndMirrorsShowInTheirParameters) {
    auto job = small_job();
    job.binary = true;
    job.printer.mirror_x = true;
    const std::string params = format_cws::gcode::parameters(job);
    EXPECT_NE(params.find(";(Anti Aliasing = False)\n;(Anti Aliasing Value = 1)\n"), std::string::npos);
    EXPECT_NE(params.find(";(Flip X = True)\n;(Flip Y = False)\n"), std::string::npos);
}

// Each layer lacks something different: layer 1 has an exposure but no power, layer 0 has power
// but no exposure. Either one is enough to leave out the light-on line, its delay and the
// light-off line together, while the moves and the wait after them remain.
TEST(CwsGcode, NoLightLinesWithoutExposureOrPower) {
    auto job = small_job();
    job.material.light_pwm = 0;
    job.material.bottom_exposure_s = 0.0F;
    const std::string expected_moves = ";<Slice> Blank\nG1 Z6.000 F65\nG1 Z-5.950 F150\n;<Delay> 500\n\n";
    EXPECT_EQ(layer_block(job, 1), ";<Slice> 1\n" + expected_moves);
    EXPECT_EQ(layer_block(job, 0), ";<Slice> 0\n;<Slice> Blank\nG1 Z8.000 F60\nG1 Z-7.950 F120\n;<Delay> 500\n\n");
    const auto parsed = parse(format_cws::gcode::program(job, layer_block(job, 0) + layer_block(job, 1)));
    ASSERT_EQ(parsed.blocks.size(), 2U);
    // The 500 ms wait is still in both blocks, but the light was never on, so it must not be read
    // as exposure.
    EXPECT_EQ(parsed.blocks[0].exposure_s, 0.0F);
    EXPECT_EQ(parsed.blocks[1].exposure_s, 0.0F);
}

// The plate has to rise by one layer even when the lift is too short for it, so the upward move is
// never less than the layer thickness.
TEST(CwsGcode, LiftsAtOrBelowTheLayerStillStepByTheLayer) {
    auto job = small_job();
    job.material.lift_distance_mm = 0.0F;
    // With no lift at all there is a single upward move of 0.050 and no retract line.
    EXPECT_EQ(layer_block(job, 1),
              ";<Slice> 1\nM106 S200 ;UV on\n;<Delay> 2500\nM106 S0 ;UV off\n;<Slice> Blank\n"
              "G1 Z0.050 F65\n;<Delay> 500\n\n");

    // A lift shorter than the layer goes up by the layer and comes down by nothing.
    job.material.lift_distance_mm = 0.02F;
    // The 0.02 mm lift is raised to 0.050, which leaves 0.050 - 0.050 = 0 for the retract. The
    // line is still written, minus sign included, unlike with a lift of 0.
    EXPECT_EQ(layer_block(job, 1),
              ";<Slice> 1\nM106 S200 ;UV on\n;<Delay> 2500\nM106 S0 ;UV off\n;<Slice> Blank\n"
              "G1 Z0.050 F65\nG1 Z-0.000 F150\n;<Delay> 500\n\n");

    // Read back, every layer sits at its top, whichever lift each layer used.
    job.material.bottom_lift_distance_mm = 0.03F;
    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.15F};
    std::string blocks;
    for (std::uint32_t i = 0; i < 3; ++i) blocks += layer_block(job, i);
    // Layer 0 uses the 0.03 mm bottom lift and the others the 0.02 mm one. All of them are below
    // the layer, so each block must still add exactly 0.05 mm to the height.
    const auto parsed = parse(format_cws::gcode::program(job, blocks));
    ASSERT_EQ(parsed.blocks.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(parsed.blocks[i].z_mm, job.heights_mm[i + 1], 1e-6F) << i;
}

TEST(CwsGcode, NamesCannotAddLinesOrCloseTheirComment) {
    auto job = small_job();
    job.material.name = "x\nG1 Z-50";
    const std::string clean_blocks = layer_block(job, 0) + layer_block(job, 1);
    const std::string text = format_cws::gcode::program(job, clean_blocks);
    // The line feed turns into a space, so the move stays inside the comment line.
    EXPECT_NE(text.find("\n;(Resin = x G1 Z-50)\n"), std::string::npos);
    std::size_t moves = 0;
    for (const auto& line : cws_testing::lines_of(text)) {
        if (line.starts_with("G1")) ++moves;
    }
    EXPECT_EQ(moves, 2U * 2U + 1U);  // two per layer and the park move: none from the name

    // A ")" would end the comment early for firmware that reads parenthesised comments.
    job.material.name = "a) G1 Z-50 (\r\x7F\xC2\x85";
    // The closing bracket, the carriage return, the delete character and the two-byte control
    // character U+0085 each become one space. That gives two spaces after the a and three after
    // the opening bracket, which itself is kept.
    const std::string line = format_cws::gcode::parameter_line("Resin", job.material.name);
    EXPECT_EQ(line, ";(Resin = a  G1 Z-50 (   )\n");

    const auto parsed = parse(format_cws::gcode::program(job, clean_blocks));
    ASSERT_EQ(parsed.blocks.size(), 2U);
    // The parser agrees: the text in the name moves nothing, and layer 1 still ends at 0.1 mm.
    EXPECT_NEAR(parsed.blocks[1].z_mm, 0.1F, 1e-6F);
}

TEST(CwsGcode, ParsesWhatItWrites) {
    auto job = small_job();
    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.15F};
    std::string blocks;
    for (std::uint32_t i = 0; i < 3; ++i) blocks += layer_block(job, i);
    const auto parsed = parse(format_cws::gcode::program(job, blocks));
    ASSERT_EQ(parsed.blocks.size(), 3U);
    EXPECT_EQ(parsed.blocks[0].exposure_s, 30.0F);
    EXPECT_EQ(parsed.blocks[1].exposure_s, 2.5F);
    EXPECT_EQ(parsed.blocks[2].exposure_s, 2.5F);
    // Heights are not stored in the G-code; the parser gets them by summing the relative moves, so
    // a wrong lift or retract in one layer would shift all layers after it.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(parsed.blocks[i].z_mm, job.heights_mm[i + 1], 1e-6F) << i;
    // The section titles are comments in brackets too, but without an equals sign they are not
    // counted. 25 build, 7 machine and 4 slicer parameters make 36.
    ASSERT_EQ(parsed.params.size(), 36U);
    EXPECT_EQ(parsed.params.front(), (std::pair<std::string, std::string>{"Pix per mm X", "20.000"}));
    EXPECT_EQ(parsed.params.back(), (std::pair<std::string, std::string>{"Layer Light PWM", "200"}));
}

TEST(CwsGcode, ParserEdgeCases) {
    // Values keep further equals signs; lines without one are no parameters.
    auto p = parse(";(Resin = A = B)\n;(Resin)\n;(Slicer = X\n  ;(Machine Type = UV_LCD)  \r\n");
    // Only two of the four lines count: the second has no equals sign and the third is never
    // closed. Spaces around the last line and its carriage return do no harm.
    ASSERT_EQ(p.params.size(), 2U);
    EXPECT_EQ(p.params[0], (std::pair<std::string, std::string>{"Resin", "A = B"}));
    EXPECT_EQ(p.params[1], (std::pair<std::string, std::string>{"Machine Type", "UV_LCD"}));

    // Blocks are counted by their order, not their number; bad numbers are no blocks.
    p = parse(";<Slice> 0\n;<Slice> 1\n;<Slice> 2\n;<Slice> 3\n;<Slice> 4\n;<Slice> 12\n;<Slice> -1\n"
              ";<Slice> +\n;<Slice>\n;<Slice> 4294967296\n;<Slice> 1a\n;<Slice> +7\n");
    // Accepted are 0 to 4, 12 and +7. Refused are -1, a lone plus sign, no number, 4294967296,
    // which is one past the largest 32-bit value, and 1a.
    EXPECT_EQ(p.blocks.size(), 7U);

    // Moves before the first block set where block 0 starts; after a light-off delay
    // the moves no longer count for the block.
    p = parse("G1 Z1.000 F60\n;<Slice> 0\nM106 S255\n;<Delay> 1500\nM106 S0\n;<Slice> Blank\n"
              "G1 Z0.5 F60\n;<Delay> 100\nG1 Z10 F60\n");
    ASSERT_EQ(p.blocks.size(), 1U);
    // The block starts at 1.0 and rises by 0.5 to 1.5 mm. Its exposure is the 1500 ms delay with
    // the light on; the 100 ms delay then ends the block's moves, so the 10 mm after it is
    // ignored.
    EXPECT_EQ(p.blocks[0], (Block{1.5F, 1.5F}));

    // A block without moves keeps the Z it started at; a delay with the light off is
    // no exposure.
    p = parse("G1 Z2\n;<Slice> 0\n;<Delay> 900\n");
    ASSERT_EQ(p.blocks.size(), 1U);
    EXPECT_EQ(p.blocks[0], (Block{2.0F, 0.0F}));

    EXPECT_TRUE(parse("").blocks.empty());
    // Text that is no G-code, an empty comment and a move with an unreadable height are passed
    // over without an error.
    EXPECT_TRUE(parse("x\n;\nG1 Zabc\n").blocks.empty());
}

// The word ends at a space or a semicolon, and all of it must be a number: 255;UV gives 255, but
// 1.5x gives nothing rather than 1.5. Leading spaces, one sign and an exponent are accepted.
TEST(CwsGcode, NumberReadsTheFirstWord) {
    EXPECT_EQ(format_cws::gcode::number("5.000 F60"), 5.0F);
    EXPECT_EQ(format_cws::gcode::number(" 30000"), 30000.0F);
    EXPECT_EQ(format_cws::gcode::number("-5.950 F150"), -5.95F);
    EXPECT_EQ(format_cws::gcode::number("255;UV"), 255.0F);
    EXPECT_EQ(format_cws::gcode::number("+1e3"), 1000.0F);
    EXPECT_FALSE(format_cws::gcode::number("abc").has_value());
    EXPECT_FALSE(format_cws::gcode::number("").has_value());
    EXPECT_FALSE(format_cws::gcode::number("--1").has_value());
    EXPECT_FALSE(format_cws::gcode::number("1.5x").has_value());
}

}  // namespace
