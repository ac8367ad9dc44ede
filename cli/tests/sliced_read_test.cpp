// The summary of a sliced file: exposure bands over the layer index, the thickness
// rule and what follows from it (thinnest and thickest layer, stack height), and the
// text forms of a whole file and of one layer, line by line.

#include "quorvel_cli/sliced_read.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using core_format::reader::DisplaySize;
using core_format::reader::LayerEntry;
using core_format::reader::SlicedFile;
using quorvel_cli::sliced_read::Band;
using quorvel_cli::sliced_read::bands_of;
using quorvel_cli::sliced_read::extent_of;
using quorvel_cli::sliced_read::Info;
using quorvel_cli::sliced_read::Layer;
using quorvel_cli::sliced_read::stack_height;
using quorvel_cli::sliced_read::thickness_of;

// Unequal to everything, itself included, so it goes in only as a top or a header height; the
// expected results are all finite.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Layers of 0.05 mm, layer i's top at (i + 1) × 0.05, each with its own exposure.
SlicedFile exposed(std::uint32_t bottom, float normal, const std::vector<float>& exposures) {
    // `exposures` covers every layer, the bottom ones included, while `bottom` fills only the
    // header's count. The two are not tied together, so a case can claim 7 bottom layers over a
    // list of 3.
    SlicedFile f;
    f.format = "goo";
    f.layer_height_mm = 0.05F;
    f.exposure_s = normal;
    f.bottom_exposure_s = 20.0F;
    f.bottom_layers = bottom;
    for (std::size_t i = 0; i < exposures.size(); ++i) {
        // A product rather than a running sum, the same float expression as in z(), so the top of
        // index 3 here and z(4) are the same bits.
        f.layers.push_back(LayerEntry{.z_mm = static_cast<float>(i + 1) * 0.05F, .exposure_s = exposures[i]});
    }
    return f;
}

// Layers with these tops, each exposed 2 s.
SlicedFile with_tops(const std::vector<float>& tops, float layer_height = 0.05F) {
    // The tops go in unchecked, so a test can pass falling, repeated, negative or NaN ones. The
    // bottom-layer fields keep their defaults; a test that prints them sets them itself.
    SlicedFile f;
    f.format = "goo";
    f.layer_height_mm = layer_height;
    f.exposure_s = 2.0F;
    for (const float z : tops) f.layers.push_back(LayerEntry{.z_mm = z, .exposure_s = 2.0F});
    return f;
}

// Top of a layer counted from one, where the layer vector counts from zero: z(4) is the top of
// `layers[3]`, 4 × 0.05 = 0.2 mm.
float z(std::uint32_t layer) { return static_cast<float>(layer) * 0.05F; }

// A band of layers `from` to `to` (from one), exposed `a` then `b`.
Band band(std::uint32_t from, std::uint32_t to, float a, float b) {
    // Both heights are tops, so a band starts at the top of its first layer and not at its
    // underside: band(4, 5, ...) spans 0.2 to 0.25 mm, and a band of one layer has equal ends.
    return Band{.from_layer = from,
                .to_layer = to,
                .from_mm = z(from),
                .to_mm = z(to),
                .from_exposure_s = a,
                .to_exposure_s = b};
}

// std::getline drops the newline and yields no empty entry after a closing one, so a blank line
// inside the text still shows up as an empty string.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A band holds neighbouring layers whose exposure departs from the normal one and keeps moving the
// same way. A flat start leaves the direction open, so 3, 3, 4 is one band; once rising, a flat
// step ends it, so 3, 4, 4 gives 3 to 4 and then a lone 4. Bottom layers are left out by index,
// whatever their exposure.
TEST(BandsOf, RunsOfDepartingLayersByDirection) {
    struct Case {
        const char* name;
        // How many leading layers belong to the bottom; a count past the end of the list leaves no
        // layer to put in a band.
        std::uint32_t bottom;
        std::vector<float> exposures;  // every layer, bottom ones first
        // The expected bands in layer order, numbered from one over the whole file, so the first
        // layer after 3 bottom ones is 4.
        std::vector<Band> bands;
    };
    // In the first case layers 1 to 3 are bottom and layer 6 has the normal 2 s, which leaves 4
    // and 5 for one band from 3 s to 2.5 s. A layer of 0 s joins no band although it differs from
    // 2 s, and 2.0009 s counts as normal because it is only 0.0009 s off.
    const Case cases[] = {
        {"falling, then a normal layer", 3, {20, 20, 20, 3.0F, 2.5F, 2.0F}, {band(4, 5, 3.0F, 2.5F)}},
        {"flat, then rising", 3, {20, 20, 20, 3.0F, 3.0F, 4.0F}, {band(4, 6, 3.0F, 4.0F)}},
        {"rising, then flat", 3, {20, 20, 20, 3.0F, 4.0F, 4.0F}, {band(4, 5, 3.0F, 4.0F), band(6, 6, 4.0F, 4.0F)}},
        {"rising, then a reversal",
         3,
         {20, 20, 20, 3.0F, 4.0F, 3.5F},
         {band(4, 5, 3.0F, 4.0F), band(6, 6, 3.5F, 3.5F)}},
        {"equal runs split by a normal layer",
         3,
         {20, 20, 20, 3.0F, 3.0F, 2.0F, 3.0F, 3.0F},
         {band(4, 5, 3.0F, 3.0F), band(7, 8, 3.0F, 3.0F)}},
        {"a layer of no exposure breaks the run",
         0,
         {3.0F, 0.0F, 3.0F},
         {band(1, 1, 3.0F, 3.0F), band(3, 3, 3.0F, 3.0F)}},
        {"within a thousandth of the normal exposure", 0, {2.0009F, 2.5F}, {band(2, 2, 2.5F, 2.5F)}},
        {"bottom layers are every layer", 3, {3.0F, 4.0F, 5.0F}, {}},
        {"more bottom layers than layers", 7, {3.0F, 4.0F, 5.0F}, {}},
        {"no layers", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has a normal exposure of 2 s, so a 2.0F in a list stands for a layer that
        // does not depart.
        EXPECT_EQ(bands_of(exposed(c.bottom, 2.0F, c.exposures)), c.bands);
    }
}

// A layer's thickness is its top less the top below, the plate at 0 standing below the first.
// Where that step is not above zero, or a NaN makes the comparison false, the header's layer
// height is used instead.
TEST(SlicedSummary, ThicknessOfALayer) {
    struct Case {
        const char* name;
        std::vector<float> tops;
        // Counted from zero, unlike the layer numbers of a Band.
        std::size_t index;
        float thickness;
    };
    const Case cases[] = {
        {"a first top above the plate is its own thickness", {0.03F, 0.08F}, 0, 0.03F},
        {"a first top at 0 takes the header's", {0.0F, 0.1F}, 0, 0.05F},
        {"a rising top is the step", {0.0F, 0.1F}, 1, 0.1F},
        {"a repeated top takes the header's", {0.1F, 0.1F}, 1, 0.05F},
        {"a falling top takes the header's", {0.2F, 0.1F}, 1, 0.05F},
        {"a NaN top takes the header's", {0.1F, NaN}, 1, 0.05F},
        {"a top over a NaN takes the header's", {NaN, 0.3F}, 1, 0.05F},
        {"the step in 32-bit floats", {0.1F, 0.3F}, 1, 0.3F - 0.1F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is exact, so an expected step has to be written as the same float
        // subtraction: 0.3F - 0.1F need not equal 0.2F.
        EXPECT_EQ(thickness_of(with_tops(c.tops), c.index), c.thickness);
    }
}

TEST(SlicedSummary, ThinnestThickestAndStackHeight) {
    // Uniform: not varying.
    const SlicedFile uniform = with_tops({z(1), z(2), z(3), z(4)});
    // Steps between float multiples of 0.05 can differ in their last bits, so varying() has to
    // allow a small spread or a uniform stack would be reported as adaptive.
    EXPECT_FALSE(extent_of(uniform).varying());
    EXPECT_EQ(stack_height(uniform), z(4));

    // Adaptive: the thinnest is the 0.025 step, the thickest 0.05.
    const SlicedFile adaptive = with_tops({0.05F, 0.1F, 0.125F});
    // The steps are 0.05, 0.05 and 0.125 - 0.1 = 0.025 mm.
    EXPECT_TRUE(extent_of(adaptive).varying());
    EXPECT_EQ(extent_of(adaptive).thinnest, 0.125F - 0.1F);
    EXPECT_EQ(extent_of(adaptive).thickest, 0.05F);

    // Steps a ten-thousandth apart are not varying; a bit more are.
    EXPECT_FALSE(extent_of(with_tops({0.05F, 0.1F, 0.15005F})).varying());
    // The last step here is 0.0502 mm, a spread of 0.0002 against the other two; the stack before
    // it has a last step of 0.05005 and a spread of 0.00005. The limit lies between the two.
    EXPECT_TRUE(extent_of(with_tops({0.05F, 0.1F, 0.1502F})).varying());

    // No layers: the extremes' starting values, not varying, height 0.
    const SlicedFile empty = with_tops({});
    // Thinnest lies above thickest when no layer was measured, so the pair is no usable range
    // until there is at least one layer.
    EXPECT_EQ(extent_of(empty).thinnest, std::numeric_limits<float>::max());
    EXPECT_EQ(extent_of(empty).thickest, 0.0F);
    EXPECT_FALSE(extent_of(empty).varying());
    EXPECT_EQ(stack_height(empty), 0.0F);

    // NaN thicknesses (a NaN header height under repeated tops) are left out.
    const SlicedFile nan_header = with_tops({0.05F, 0.05F, 0.15F}, NaN);
    // Layer 2 repeats the top of layer 1 and falls back to the NaN header, so it drops out. What
    // remains is 0.05 from the first layer and 0.15 - 0.05 from the third.
    EXPECT_EQ(extent_of(nan_header).thinnest, 0.05F);
    EXPECT_EQ(extent_of(nan_header).thickest, 0.15F - 0.05F);

    // A last top at 0 or below counts header heights.
    EXPECT_EQ(stack_height(with_tops({0.0F, 0.0F, 0.0F}, 0.05F)), 3.0F * 0.05F);
    // Only the last top decides: at -1 it is not above the plate, so the height is 2 layers × 0.05
    // = 0.1 mm, and the first layer's top plays no part.
    EXPECT_EQ(stack_height(with_tops({0.1F, -1.0F}, 0.05F)), 2.0F * 0.05F);
}

// A file that names everything: GOO v30, 8 x 4 px over 0.4 x 0.2 mm, five uniform
// layers, bottom 2.
Info full_info() {
    // The counts for the masks are set by hand, since the layers here carry only tops and
    // exposures. The text has to print them as given and cannot derive them.
    Info info;
    info.file = exposed(2, 2.5F, {20, 20, 2.5F, 2.5F, 2.5F});
    info.file.version = 30;
    info.file.machine = "Tiny printer";
    info.file.slicer = "Quorvel 1.0";
    info.file.resin = "Test grey";
    info.file.width_px = 8;
    info.file.height_px = 4;
    info.file.display_mm = DisplaySize{0.4F, 0.2F};
    info.file.grey_steps = 256;
    info.file.print_time_s = 123;
    info.file.volume_mm3 = 12.5F;
    info.layers_decoded = 5;
    info.lit_px = 30;
    info.greys_used = 7;
    // Two decimals on purpose of the rounding: the text gives one, 1234.6.
    info.cured_mm3 = 1234.56;
    return info;
}

// The layers line takes both its numbers from the layers: one thickness because the stack does not
// vary, and the last top, 5 × 0.05 = 0.250 mm, as the height.
TEST(SlicedText, WholeFileLineByLine) {
    EXPECT_EQ(lines_of(text(full_info())), (std::vector<std::string>{
                                               "  format        .goo v30",
                                               "  machine       Tiny printer",
                                               "  slicer        Quorvel 1.0",
                                               "  resin         Test grey",
                                               "  panel         8 x 4 px over 0.40 x 0.20 mm",
                                               "  layers        5 at 0.0500 mm, 0.250 mm tall",
                                               "  exposure      2.50 s, 20.00 s for the first 2",
                                               // The header's 256 steps count black: 255 greys.
                                               "  greys         255, 7 of them in the masks",
                                               "  print time    123 s",
                                               "  states        12.5 mm^3 of resin",
                                               "  stack         5 layers decoded, every pixel of the panel covered",
                                               "  lit pixels    30 over the stack",
                                               "  masks cure    1234.6 mm^3",
                                           }));
    // lines_of gives the same lines with or without a closing newline, so that newline needs a
    // check of its own.
    EXPECT_TRUE(text(full_info()).ends_with("\n"));
}

// A line whose value is not set is left out whole: machine, slicer, resin, print time, stated
// volume and cured volume. The format and panel lines stay and lose only the version and the size
// in mm.
TEST(SlicedText, WithoutVersionDisplaySizeOrNames) {
    Info info;
    // Steps of 0.05, 0.05 and 0.025 mm, so the layers line gives a range in place of a single
    // thickness.
    info.file = with_tops({0.05F, 0.1F, 0.125F});
    info.file.format = "sl1";
    info.file.width_px = 8;
    info.file.height_px = 4;
    info.file.exposure_s = 2.0F;
    info.file.bottom_exposure_s = 10.0F;
    info.file.bottom_layers = 1;
    info.file.grey_steps = 2;
    info.layers_decoded = 3;
    info.lit_px = 7;
    EXPECT_EQ(lines_of(text(info)), (std::vector<std::string>{
                                        "  format        .sl1",
                                        "  panel         8 x 4 px",
                                        "  layers        3, 0.0250 to 0.0500 mm, 0.125 mm tall",
                                        "  exposure      2.00 s, 10.00 s for the first 1",
                                        // Black and white: one grey, white.
                                        "  greys         1, 0 of them in the masks",
                                        "  stack         3 layers decoded, every pixel of the panel covered",
                                        "  lit pixels    7 over the stack",
                                    }));
}

// The lines of a text from its exposure line on.
std::vector<std::string> from_exposure(const std::string& text) {
    std::vector<std::string> lines = lines_of(text);
    // Matches the label with its indent at the start of a line. Without such a line the result is
    // empty, so a caller that indexes into it needs a text that has one.
    const auto at =
        std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("  exposure"); });
    return {at, lines.end()};
}

TEST(SlicedText, BandLinesUnderTheValues) {
    Info info = full_info();
    // After two bottom layers: a falling band, a lone rising pair, a flat pair.
    info.file.layers = exposed(2, 2.0F, {20, 20, 3.0F, 2.5F, 2.0F, 3.0F, 4.0F, 2.0F, 3.0F, 3.0F}).layers;
    // Has to follow the new layers: with the 2.5 s of full_info() the 2 s layers would count as
    // departing and the 2.5 s one as normal.
    info.file.exposure_s = 2.0F;
    const std::vector<std::string> lines = from_exposure(text(info));
    const std::vector<std::string> bands(lines.begin(), lines.begin() + 5);
    // Layers 1 and 2 are bottom, 5 and 8 are normal, and the rest pair up as 3-4, 6-7 and 9-10.
    // Heights are tops, so layer 3 starts its band at 3 × 0.05 = 0.150 mm.
    EXPECT_EQ(bands, (std::vector<std::string>{
                         "  exposure      2.00 s, 20.00 s for the first 2",
                         "                layers 3-4 from 3.00 s down to 2.50 s (0.150 to 0.200 mm)",
                         "                layers 6-7 from 3.00 s up to 4.00 s (0.300 to 0.350 mm)",
                         "                layers 9-10 at 3.00 s (0.450 to 0.500 mm)",
                         "  greys         255, 7 of them in the masks",
                     }));
    EXPECT_EQ(bands[1].find("layers"), 16U);  // column 17

    // Eight bands: six lines, then one that counts the other two.
    info.file.layers = exposed(0, 2.0F, {3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3}).layers;
    // Only the layers were replaced, so the count of 2 from full_info() would still hold; it would
    // swallow layer 1 and leave seven bands instead of eight.
    info.file.bottom_layers = 0;
    ASSERT_EQ(bands_of(info.file).size(), 8U);
    const std::vector<std::string> eight = from_exposure(text(info));
    // Index 0 is the exposure line itself, so the bands start at 1. The odd layers depart, which
    // makes the sixth and last one shown layer 11 and leaves 13 and 15 to the count.
    EXPECT_EQ(eight[1], "                layer 1 at 3.00 s (0.050 to 0.050 mm)");
    EXPECT_EQ(eight[6], "                layer 11 at 3.00 s (0.550 to 0.550 mm)");
    EXPECT_EQ(eight[7], "                and 2 more runs of their own");
    EXPECT_EQ(eight[8], "  greys         255, 7 of them in the masks");
}

TEST(SlicedText, OneLayer) {
    Layer layer;
    layer.layer = 3;
    layer.of = 120;
    layer.z_mm = 0.15F;
    layer.thickness_mm = 0.05F;
    layer.exposure_s = 2.5F;
    layer.lit_px = 12;
    layer.panel_px = 32;
    // The share is lit over panel pixels: 12 / 32 = 37.50 %. The layer number is printed as
    // stored, so it already counts from one.
    EXPECT_EQ(lines_of(text(layer)), (std::vector<std::string>{
                                         "  layer         3 of 120",
                                         "  top           0.150 mm above the plate, 0.0500 mm thick",
                                         "  exposure      2.50 s",
                                         "  lit pixels    12 of 32 (37.50 %)",
                                     }));
    // More lit than the panel holds (a long layer), and a panel of no pixels.
    layer.lit_px = 40;
    // The share is not capped at 100: 40 / 32 gives 125.00 %.
    EXPECT_EQ(lines_of(text(layer))[3], "  lit pixels    40 of 32 (125.00 %)");
    layer.lit_px = 0;
    layer.panel_px = 0;
    // A panel of no pixels gives 0.00 %, where a plain division of 0 by 0 would give NaN.
    EXPECT_EQ(lines_of(text(layer))[3], "  lit pixels    0 of 0 (0.00 %)");
}

}  // namespace
