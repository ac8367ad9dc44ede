/*
 * Checks the box blur of run-length layers against values worked out by hand and against a
 * per-pixel reference. Layers are built as runs or from pixels, blurred, checked for normalised
 * runs where they hold light, then expanded back to pixels for comparison. One test goes below
 * that level and looks at the per-row change lists and their window sums. The last test draws
 * random layers, so it covers shapes the fixed cases do not name.
 */
#include "core_raster/blur.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "raster_testing.hpp"

namespace {

using core_raster::blur::Point;
using core_raster::blur::Rows;
using core_raster::runs::LayerRuns;
using LayerRun = core_raster::runs::Run;
using raster_testing::naive_blur;
using raster_testing::normalised;
using raster_testing::pixels_of;
using raster_testing::runs_of;

std::vector<std::uint8_t> single_pixel(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y) {
    std::vector<std::uint8_t> p(std::size_t{w} * h, 0);
    p[std::size_t{y} * w + x] = 255;
    return p;
}

// The window of radius 1 holds 9 pixels, so one lit pixel gives 255 / 9 = 28.3, rounded to 28,
// wherever the window reaches it.
TEST(Blurred, OneLitPixelSpreadsIntoAThreeByThreeBlockOf28) {
    const LayerRuns out = runs_of(single_pixel(7, 6, 3, 2), 7, 6).blurred(1);
    ASSERT_TRUE(normalised(out));
    const auto p = pixels_of(out);
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 7; ++x) {
            const bool near = x >= 2 && x <= 4 && y >= 1 && y <= 3;
            EXPECT_EQ(p[y * 7 + x], near ? 28 : 0) << x << "," << y;
        }
    }
}

TEST(Blurred, OneLitPixelInACornerGivesATwoByTwoBlock) {
    // The divisor stays 9 at the border: a window cut off by the panel does not brighten what
    // remains, so the corner block also reads 28.
    const auto p = pixels_of(runs_of(single_pixel(5, 4, 4, 3), 5, 4).blurred(1));
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(p[y * 5 + x], x >= 3 && y >= 2 ? 28 : 0) << x << "," << y;
    }
}

TEST(Blurred, AFullPanelDarkensAtItsEdgesAndCorners) {
    const LayerRuns full{{{9 * 7, 255}}, 9, 7};
    const LayerRuns out = full.blurred(2);
    ASSERT_TRUE(normalised(out));
    const auto p = pixels_of(out);
    // Radius 2 gives a window of 25 pixels. At the middle of an edge 15 of them lie on the panel,
    // 15 × 255 / 25 = 153; at a corner 9 do, 9 × 255 / 25 = 91.8, rounded to 92.
    EXPECT_EQ(p[3 * 9 + 4], 255);  // middle
    EXPECT_EQ(p[0 * 9 + 4], 153);  // middle of the top edge
    EXPECT_EQ(p[3 * 9 + 0], 153);  // middle of the left edge
    EXPECT_EQ(p[6 * 9 + 8], 92);   // corners
    EXPECT_EQ(p[0], 92);
}

TEST(Blurred, RadiusZeroAndDarkLayersAreReturnedExactly) {
    const LayerRuns lit{{{0, 7}, {3, 7}, {3, 7}, {1, 0}}, 3, 3};  // not normalised, short
    // The comparison is on the runs themselves, so these early returns must not merge equal
    // neighbours, drop zero lengths or fill up a short total.
    EXPECT_EQ(lit.blurred(0), lit);
    const LayerRuns dark{{{2, 0}, {0, 0}, {1, 0}}, 3, 3};
    EXPECT_EQ(dark.blurred(2), dark);
    const LayerRuns empty{{}, 4, 4};
    EXPECT_EQ(empty.blurred(3), empty);
    const LayerRuns no_width{{{5, 0}}, 0, 5};
    EXPECT_EQ(no_width.blurred(1), no_width);
}

TEST(Blurred, RowsFarFromLitPixelsStayDarkOnALargePanel) {
    // One lit stretch in the middle of a 12K panel: only the rows near it are worked.
    const std::uint32_t w = 11520;
    const std::uint32_t h = 5120;
    const std::uint32_t at = 2000 * w + 5000;
    const LayerRuns layer{{{at, 0}, {10, 255}, {w * h - at - 10, 0}}, w, h};
    const LayerRuns out = layer.blurred(2);
    ASSERT_TRUE(normalised(out));
    // Rows 1998 to 2002 each hold a dark gap, a ramp of 14 columns and the rest.
    ASSERT_GE(out.runs.size(), 2U);
    // The light reaches two rows up and two columns left of (5000, 2000), so the dark rows before
    // it join into one run that ends at column 4998 of row 1998.
    EXPECT_EQ(out.runs.front(), (LayerRun{1998 * w + 4998, 0}));
    EXPECT_EQ(out.runs.back().grey, 0);
    // The last lit column is 5009 and its light ends at 5011 in row 2002. What follows is the rest
    // of that row, w - 5012, plus the h - 2003 rows below.
    EXPECT_EQ(out.runs.back().length, (h - 2003) * w + (w - 5012));
}

TEST(Rows, ListTheChangesOfEachRowFromColumnZero) {
    // 6 × 3: row 0 dark, row 1 "0 0 5 5 0 7", row 2 "3 3 3 3 3 3".
    const LayerRuns layer = runs_of({0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 0, 7, 3, 3, 3, 3, 3, 3}, 6, 3);
    const Rows rows = Rows::of(layer, 0, 3);
    // A fully dark row has no points at all, while a row with any light starts with a point at
    // column 0, even if that point is dark.
    EXPECT_TRUE(rows.row(0).empty());
    EXPECT_EQ(std::vector<Point>(rows.row(1).begin(), rows.row(1).end()),
              (std::vector<Point>{{0, 0}, {2, 5}, {4, 0}, {5, 7}}));
    EXPECT_EQ(std::vector<Point>(rows.row(2).begin(), rows.row(2).end()), (std::vector<Point>{{0, 3}}));
    // Window sums of radius 1 over row 1: 0 5 10 10 12 7.
    const Rows sums = rows.window_sums(6, 1);
    EXPECT_EQ(std::vector<Point>(sums.row(1).begin(), sums.row(1).end()),
              (std::vector<Point>{{0, 0}, {1, 5}, {2, 10}, {4, 12}, {5, 7}}));
    // A row of 3s sums to 6 at both ends, where one of the three columns is off the panel, and to
    // 9 between.
    EXPECT_EQ(std::vector<Point>(sums.row(2).begin(), sums.row(2).end()),
              (std::vector<Point>{{0, 6}, {1, 9}, {5, 6}}));
}

TEST(Blurred, EqualsThePixelBlurOnRandomLayers) {
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 2000; ++trial) {
        const std::uint32_t w = 1 + rng() % 12;
        const std::uint32_t h = 1 + rng() % 10;
        // Every fiftieth trial takes a radius of 40 to 239, far wider than the panel of at most 12
        // × 10, so the window overhangs on all sides.
        const auto r = static_cast<std::uint8_t>(trial % 50 == 0 ? 40 + rng() % 200 : 1 + rng() % 4);
        const LayerRuns layer = raster_testing::random_layer(rng, w, h, trial % 2 == 0);
        const auto in = pixels_of(layer);
        const bool lit = std::any_of(layer.runs.begin(), layer.runs.end(),
                                     [](const LayerRun& run) { return run.grey > 0 && run.length > 0; });
        const LayerRuns out = layer.blurred(r);
        // Dark layers come back as they were, possibly not normalised, so they are compared run by
        // run before the normalised check.
        if (!lit) {
            ASSERT_EQ(out, layer) << trial;
            continue;
        }
        ASSERT_TRUE(normalised(out)) << trial;
        ASSERT_EQ(pixels_of(out), naive_blur(in, w, h, r)) << "trial " << trial << " " << w << "x" << h << " r " << int{r};
    }
}

}  // namespace
