/*
 * Checks the two ways of turning a run-length layer into a small grey mask: shrinking the whole
 * panel and cutting out a rectangle. Fixed cases pin sizes and edges, and random layers are
 * compared with a plain loop over the expanded pixels. The random layers may have runs that fall
 * short of the panel or pass it, so both functions must cope with such totals.
 */
#include "core_raster/preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "raster_testing.hpp"

namespace {

using core_raster::preview::crop;
using core_raster::preview::downsample;
using core_raster::runs::GreyMask;
using core_raster::runs::LayerRuns;
using raster_testing::pixels_of;

TEST(Downsample, ATwelveKPanelFitsInto1000By1000WithFactor12) {
    const std::uint32_t w = 11520;
    const std::uint32_t h = 5120;
    // Lit: pixel (12, 0) and the last pixel of the panel.
    const LayerRuns layer{{{12, 0}, {1, 90}, {w * h - 14, 0}, {1, 200}}, w, h};
    // 11520 / 1000 rounds up to 12 and 5120 / 1000 to 6, and the larger factor serves both axes.
    // That gives 960 columns and 426.7, rounded up to 427, rows; the last row of blocks is only 8
    // pixels deep.
    const GreyMask out = downsample(layer, 1000, 1000);
    EXPECT_EQ(out.width, 960U);
    EXPECT_EQ(out.height, 427U);
    ASSERT_EQ(out.pixels.size(), 960U * 427U);
    // Pixel 12 is the first column of the second block, so its grey lands at index 1.
    EXPECT_EQ(out.pixels[1], 90);
    EXPECT_EQ(out.pixels.back(), 200);  // the partial block of the last row
    EXPECT_EQ(std::count_if(out.pixels.begin(), out.pixels.end(), [](std::uint8_t g) { return g != 0; }), 2);
}

TEST(Downsample, EachPixelIsTheBrightestOfItsBlock) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 500; ++trial) {
        const std::uint32_t w = 1 + rng() % 13;
        const std::uint32_t h = 1 + rng() % 11;
        const std::uint32_t mw = rng() % 6;  // 0 counts as 1
        const std::uint32_t mh = rng() % 6;
        const LayerRuns layer = raster_testing::random_layer(rng, w, h, trial % 3 != 0);
        const GreyMask out = downsample(layer, mw, mh);
        // The factor is the smallest whole number that fits both sides. For 13 × 11 into 5 × 3 the
        // sides need 3 and 4, so f = 4 and the mask is 4 × 3.
        const std::uint32_t f =
            std::max({(w + std::max(mw, 1U) - 1) / std::max(mw, 1U), (h + std::max(mh, 1U) - 1) / std::max(mh, 1U), 1U});
        ASSERT_EQ(out.width, (w + f - 1) / f) << trial;
        ASSERT_EQ(out.height, (h + f - 1) / f) << trial;
        ASSERT_LE(out.width, std::max(mw, 1U));
        ASSERT_LE(out.height, std::max(mh, 1U));
        const auto in = pixels_of(layer);
        std::vector<std::uint8_t> want(std::size_t{out.width} * out.height, 0);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                auto& p = want[(y / f) * out.width + x / f];
                p = std::max(p, in[y * w + x]);
            }
        }
        ASSERT_EQ(out.pixels, want) << trial;
    }
}

TEST(Downsample, AnEmptyPanelGivesAnEmptyMask) {
    // A panel with a zero side has no pixels, so its run of 4 is ignored and the result equals a
    // default mask.
    EXPECT_EQ(downsample(LayerRuns{{{4, 9}}, 0, 4}, 10, 10), GreyMask{});
    EXPECT_EQ(downsample(LayerRuns{{}, 4, 0}, 10, 10), GreyMask{});
}

TEST(Crop, CopiesTheRectangleAndLeavesWhatLiesOutsideTheLayerDark) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 500; ++trial) {
        const std::uint32_t w = 1 + rng() % 10;
        const std::uint32_t h = 1 + rng() % 8;
        const LayerRuns layer = raster_testing::random_layer(rng, w, h, trial % 3 != 0);
        // The start can lie past the panel, which is at most 10 × 8, and the rectangle can have a
        // zero side.
        const std::uint32_t x = rng() % 14;
        const std::uint32_t y = rng() % 12;
        const std::uint32_t cw = rng() % 9;
        const std::uint32_t ch = rng() % 9;
        const GreyMask out = crop(layer, x, y, cw, ch);
        ASSERT_EQ(out.width, cw);
        ASSERT_EQ(out.height, ch);
        const auto in = pixels_of(layer);
        std::vector<std::uint8_t> want(std::size_t{cw} * ch, 0);
        for (std::uint32_t v = 0; v < ch; ++v) {
            for (std::uint32_t u = 0; u < cw; ++u) {
                // Both coordinates are tested before indexing. An x past the width would otherwise
                // read the start of the next row.
                if (x + u < w && y + v < h) want[v * cw + u] = in[(y + v) * w + x + u];
            }
        }
        ASSERT_EQ(out.pixels, want) << trial;
    }
}

TEST(Crop, ARectangleBeyondTheRightEdgeIsAllDark) {
    const LayerRuns full{{{20, 255}}, 5, 4};
    // Column 5 is the first one past the edge. Counted flat, row 1 column 5 is index 10, a lit
    // pixel of row 2, so clipping must be by column and not by index.
    const GreyMask out = crop(full, 5, 1, 3, 2);
    EXPECT_EQ(out.width, 3U);
    EXPECT_EQ(out.height, 2U);
    EXPECT_EQ(out.pixels, std::vector<std::uint8_t>(6, 0));
}

}  // namespace
