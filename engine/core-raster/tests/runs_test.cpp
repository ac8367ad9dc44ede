/*
 * Pins down how run-length layers behave on small hand-worked panels: unpacking to a pixel mask,
 * the pixel-wise maximum of two layers, building a run list under a pixel limit, and the panel's
 * pixel count. Runs are written as length then grey and fill the panel row after row, carrying on
 * across row ends. The random check holds the run-based maximum against a plain pixel-by-pixel
 * one.
 */
#include "core_raster/runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "raster_testing.hpp"

namespace {

using core_raster::runs::GreyMask;
using core_raster::runs::LayerRuns;
using core_raster::runs::panel_pixels;
using LayerRun = core_raster::runs::Run;
using core_raster::runs::RunBuilder;
using raster_testing::normalised;
using raster_testing::pixels_of;

TEST(ToMask, FillsRunsAndToleratesRunsThatDoNotCoverThePanel) {
    struct Case {
        const char* what;
        LayerRuns layer;
        std::vector<std::uint8_t> pixels;
    };
    const std::vector<Case> cases{
        {"exact cover across a row end", {{{2, 0}, {3, 9}, {1, 0}}, 3, 2}, {0, 0, 9, 9, 9, 0}},
        {"short: the rest reads 0", {{{4, 7}}, 3, 2}, {7, 7, 7, 7, 0, 0}},
        {"long: cut at the panel's end", {{{5, 1}, {9, 200}}, 3, 2}, {1, 1, 1, 1, 1, 200}},
        {"zero lengths and equal neighbours", {{{0, 50}, {1, 3}, {1, 3}, {0, 9}, {1, 4}}, 3, 1}, {3, 3, 4}},
        {"no runs", {{}, 2, 2}, {0, 0, 0, 0}},
        {"zero width", {{{3, 5}}, 0, 4}, {}},
    };
    for (const Case& c : cases) {
        const GreyMask mask = c.layer.to_mask();
        EXPECT_EQ(mask.width, c.layer.width) << c.what;
        EXPECT_EQ(mask.height, c.layer.height) << c.what;
        EXPECT_EQ(mask.pixels, c.pixels) << c.what;
    }
}

TEST(BrightestOf, LayersOfDifferentSizesGiveTheFirstUnchanged) {
    const LayerRuns a{{{0, 9}, {3, 9}, {3, 0}}, 3, 2};  // deliberately not normalised
    // Both layers hold 6 pixels, so it is the differing width and height, not the pixel count,
    // that makes the result fall back to the first layer.
    const LayerRuns b{{{6, 255}}, 2, 3};
    // Comparing whole layers shows that even the zero-length run survives, so nothing is
    // normalised on this path.
    EXPECT_EQ(a.brightest_of(b), a);
}

TEST(BrightestOf, RunsSplitDifferentlyMergeWhereTheMaximaAgree) {
    const LayerRuns a{{{2, 100}, {2, 50}, {4, 0}}, 4, 2};
    const LayerRuns b{{{1, 0}, {3, 100}, {4, 0}}, 4, 2};
    const LayerRuns out = a.brightest_of(b);
    // Cutting at the run ends of both lists gives lengths 1, 1 and 2, all with maximum 100, which
    // must join into one run of 4.
    EXPECT_EQ(out.runs, (std::vector<LayerRun>{{4, 100}, {4, 0}}));
}

TEST(BrightestOf, StopsAtTheShorterListAndPadsWithDark) {
    const LayerRuns a{{{6, 10}}, 3, 2};
    const LayerRuns b{{{2, 20}}, 3, 2};  // ends early: the walk stops there
    const LayerRuns out = a.brightest_of(b);
    // Pixels 2 to 5 come out 0, not 10: once either list ends, the other layer's grey is no longer
    // used.
    EXPECT_EQ(out.runs, (std::vector<LayerRun>{{2, 20}, {4, 0}}));
    const LayerRuns dark{{{6, 0}}, 3, 2};
    const LayerRuns long_one{{{4, 0}, {9, 5}}, 3, 2};  // runs past the panel are cut at its end
    EXPECT_EQ(dark.brightest_of(long_one).runs, (std::vector<LayerRun>{{4, 0}, {2, 5}}));
}

TEST(BrightestOf, IsThePixelMaximumOfNormalisedLayers) {
    // The fixed seed gives the same random sequence on every run, so a reported trial can be
    // replayed.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        const std::uint32_t w = 1 + rng() % 9;
        const std::uint32_t h = 1 + rng() % 6;
        const LayerRuns a = raster_testing::random_layer(rng, w, h, true);
        const LayerRuns b = raster_testing::random_layer(rng, w, h, true);
        const LayerRuns out = a.brightest_of(b);
        ASSERT_TRUE(normalised(out)) << trial;
        const auto pa = pixels_of(a);
        const auto pb = pixels_of(b);
        std::vector<std::uint8_t> want(pa.size());
        for (std::size_t i = 0; i < pa.size(); ++i) want[i] = std::max(pa[i], pb[i]);
        ASSERT_EQ(pixels_of(out), want) << trial;
    }
}

TEST(RunBuilder, MergesDropsZeroLengthsAndStopsAtItsLimit) {
    RunBuilder b(10);
    b.push(2, 5);
    b.push(0, 9);
    b.push(3, 5);
    b.pad_to(7);
    b.pad_to(6);  // already past: nothing
    // 5 + 2 pixels are already out, so only 3 of these 8 fit under the limit of 10.
    b.push(8, 1);
    b.push(4, 2);  // no room left
    EXPECT_EQ(b.emitted(), 10U);
    EXPECT_EQ(b.take(), (std::vector<LayerRun>{{5, 5}, {2, 0}, {3, 1}}));
    EXPECT_EQ(b.emitted(), 0U);
}

TEST(PanelPixels, SaturatesAt32Bits) {
    EXPECT_EQ(panel_pixels(11520, 5120), 58982400U);
    // 65535 squared still fits in 32 bits; 65536 squared is 2^32, one more than the largest value,
    // and would wrap to 0 without the clamp.
    EXPECT_EQ(panel_pixels(65535, 65535), 4294836225U);
    EXPECT_EQ(panel_pixels(65536, 65536), std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
