#include "core_thumbnail/image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using core_thumbnail::image::Rgb;
using core_thumbnail::image::Thumbnail;

constexpr Rgb BACKGROUND{26, 28, 32};

Thumbnail picture(std::uint32_t width, std::uint32_t height, std::vector<Rgb> pixels) {
    Thumbnail t;
    t.width = width;
    t.height = height;
    t.pixels = std::move(pixels);
    return t;
}

TEST(Filled, EveryPixelIsTheColour) {
    const Thumbnail t = Thumbnail::filled(3, 2, Rgb{1, 2, 3});
    EXPECT_EQ(t.width, 3U);
    EXPECT_EQ(t.height, 2U);
    EXPECT_EQ(t.pixels, std::vector<Rgb>(6, Rgb{1, 2, 3}));
}

// A 512 × 512 plate picture in the 200 × 125 preview: a 125 × 125 picture with 37
// columns of background on the left and 38 on the right.
TEST(FittedTo, SquareIntoWidePreviewIsCentredAt37) {
    const Rgb colour{10, 200, 90};
    const Thumbnail out = Thumbnail::filled(512, 512, colour).fitted_to(200, 125, BACKGROUND);
    ASSERT_EQ(out.width, 200U);
    ASSERT_EQ(out.height, 125U);
    for (std::uint32_t y = 0; y < 125; ++y) {
        for (std::uint32_t x = 0; x < 200; ++x) {
            const bool inside = x >= 37 && x < 162;
            ASSERT_EQ(out.at(x, y), inside ? colour : BACKGROUND) << "column " << x << ", row " << y;
        }
    }
}

// Blocks of 512 / 125 are 4 or 5 source pixels wide; marking single source pixels
// shows where each block starts and ends and that averages round down.
TEST(FittedTo, ShrinkingAveragesBlocksOfFourOrFive) {
    Thumbnail source = Thumbnail::filled(512, 512, Rgb{0, 0, 0});
    for (std::uint32_t y = 0; y < 512; ++y) {
        source.pixels[y * 512 + 0].r = 250;    // first block of columns: 0..3
        source.pixels[y * 512 + 256].g = 250;  // block 62: columns 253..257
        source.pixels[y * 512 + 511].b = 250;  // last block: columns 507..511
    }
    const Thumbnail out = source.fitted_to(200, 125, BACKGROUND);
    constexpr std::uint32_t left = 37;
    for (std::uint32_t y = 0; y < 125; ++y) {
        EXPECT_EQ(out.at(left + 0, y), (Rgb{62, 0, 0})) << y;  // 250 / 4 rounded down
        EXPECT_EQ(out.at(left + 1, y), (Rgb{0, 0, 0})) << y;
        EXPECT_EQ(out.at(left + 61, y), (Rgb{0, 0, 0})) << y;
        EXPECT_EQ(out.at(left + 62, y), (Rgb{0, 50, 0})) << y;
        EXPECT_EQ(out.at(left + 63, y), (Rgb{0, 0, 0})) << y;
        EXPECT_EQ(out.at(left + 123, y), (Rgb{0, 0, 0})) << y;
        EXPECT_EQ(out.at(left + 124, y), (Rgb{0, 0, 50})) << y;
    }

    // The same along the rows: the last row falls into a block of five.
    Thumbnail rows = Thumbnail::filled(512, 512, Rgb{0, 0, 0});
    for (std::uint32_t x = 0; x < 512; ++x) {
        rows.pixels[511 * 512 + x].r = 255;
    }
    const Thumbnail fitted_rows = rows.fitted_to(125, 125, BACKGROUND);
    EXPECT_EQ(fitted_rows.at(60, 124), (Rgb{51, 0, 0}));
    EXPECT_EQ(fitted_rows.at(60, 123), (Rgb{0, 0, 0}));
}

// Enlarging repeats pixels; a 2 × 1 picture in a 4 × 4 square is 4 × 2 with one row
// of background above and below.
TEST(FittedTo, EnlargingRepeatsPixelsWithTopMarginOne) {
    const Rgb a{255, 0, 0};
    const Rgb b{0, 0, 255};
    const Thumbnail out = picture(2, 1, {a, b}).fitted_to(4, 4, BACKGROUND);
    const Rgb o = BACKGROUND;
    EXPECT_EQ(out, picture(4, 4, {o, o, o, o,  //
                                  a, a, b, b,  //
                                  a, a, b, b,  //
                                  o, o, o, o}));
}

struct FitCase {
    const char* name;
    Thumbnail source;
    std::uint32_t width;
    std::uint32_t height;
    Thumbnail expected;
};

TEST(FittedTo, SizesMarginsAndBlocks) {
    const Rgb a{1, 2, 3};
    const Rgb b{200, 100, 50};
    const Rgb o = BACKGROUND;
    const std::vector<FitCase> cases = {
        // 2.5 source rows round half away from zero to 3; the uneven column blocks
        // (two source columns over five) take column 0 thrice and column 1 twice.
        {"half rounds away from zero", picture(2, 1, {a, b}), 5, 10,
         picture(5, 10, {o, o, o, o, o,  //
                         o, o, o, o, o,  //
                         o, o, o, o, o,  //
                         a, a, a, b, b,  //
                         a, a, a, b, b,  //
                         a, a, a, b, b,  //
                         o, o, o, o, o,  //
                         o, o, o, o, o,  //
                         o, o, o, o, o,  //
                         o, o, o, o, o})},
        // One column scaled by 1/10 rounds to 0 and is kept as 1, centred at 4.
        {"a fitted size of zero becomes one", picture(1, 20, std::vector<Rgb>(20, a)), 10, 2,
         picture(10, 2, {o, o, o, o, a, o, o, o, o, o,  //
                         o, o, o, o, a, o, o, o, o, o})},
        // An odd margin of 1 rounds down to 0 on the left.
        {"margins round down", picture(1, 1, {b}), 3, 2, picture(3, 2, {b, b, o, b, b, o})},
        {"same size is a copy", picture(2, 2, {a, b, b, a}), 2, 2, picture(2, 2, {a, b, b, a})},
        // Averages of (1 + 200) / 2, (2 + 100) / 2, (3 + 50) / 2, each rounded down.
        {"halving averages", picture(2, 1, {a, b}), 1, 1, picture(1, 1, {Rgb{100, 51, 26}})},
        {"empty source", picture(0, 0, {}), 3, 2, Thumbnail::filled(3, 2, o)},
        {"source without rows", picture(4, 0, {}), 2, 2, Thumbnail::filled(2, 2, o)},
        {"empty target", picture(2, 1, {a, b}), 0, 5, picture(0, 5, {})},
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(c.source.fitted_to(c.width, c.height, BACKGROUND), c.expected) << c.name;
    }
}

}  // namespace
