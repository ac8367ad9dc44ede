/*
 * Checks the codec that stores a layer as eight black-and-white passes. `EncodedPasses::encode`
 * compares each run's grey with a threshold per pass and writes one byte per piece, the top bit
 * for lit and the low seven bits for the length. `decode_passes` goes the other way: it counts in
 * how many passes a pixel is lit and turns a count c above zero into grey 32c − 1. Fixed byte
 * strings come first, then random layers and passes are compared with greys worked out in the
 * tests.
 */
#include "format_chitu/rle1.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "fixtures.hpp"

namespace {

using chitu_test::Bytes;
using core_format::error::FormatError;
using core_raster::runs::LayerRuns;
using Runs = std::vector<core_raster::runs::Run>;
using format_chitu::rle1::decode_passes;
using format_chitu::rle1::EncodedPasses;

TEST(Rle1Encode, WritesPiecesOfAtMost125Pixels) {
    // Pass 0 lights only grey 255; equal neighbours merge first, so the dark 10 + 5
    // is one piece.
    const EncodedPasses e = EncodedPasses::encode(LayerRuns{{{10, 0}, {5, 0}, {3, 255}}, 18, 1});
    ASSERT_EQ(e.passes.size(), 8U);
    EXPECT_EQ(e.width, 18U);
    EXPECT_EQ(e.height, 1U);
    EXPECT_EQ(e.passes[0], (Bytes{0x0F, 0x83}));
    // Grey 255 is lit in every pass and grey 0 in none, so all eight passes hold the same bytes:
    // 15 dark pixels, then 3 lit ones (0x80 | 3).
    for (const Bytes& pass : e.passes) EXPECT_EQ(pass, (Bytes{0x0F, 0x83}));

    // 1000 pixels are exactly eight full pieces of 125, each 0xFD = 0x80 | 125, with no empty
    // piece after them.
    const EncodedPasses lit1000 = EncodedPasses::encode(LayerRuns{{{1000, 255}}, 1000, 1});
    for (const Bytes& pass : lit1000.passes) EXPECT_EQ(pass, Bytes(8, 0xFD));

    // One pixel over the limit starts a second piece of length 1.
    const EncodedPasses lit126 = EncodedPasses::encode(LayerRuns{{{126, 255}}, 126, 1});
    EXPECT_EQ(lit126.passes[3], (Bytes{0xFD, 0x81}));

    const EncodedPasses dark250 = EncodedPasses::encode(LayerRuns{{{250, 0}}, 250, 1});
    for (const Bytes& pass : dark250.passes) EXPECT_EQ(pass, (Bytes{0x7D, 0x7D}));

    // Lit runs of different greys merge within a pass; zero-length runs break nothing.
    const EncodedPasses mixed = EncodedPasses::encode(LayerRuns{{{100, 200}, {0, 0}, {30, 100}, {2, 0}}, 132, 1});
    // Greys 200 and 100 both reach 31, so their 130 pixels form one lit stretch, cut into 125 and
    // 5. The zero-length dark run between them must not split it.
    EXPECT_EQ(mixed.passes[1], (Bytes{0x80 | 125, 0x80 | 5, 0x02}));  // 31: both lit
    EXPECT_EQ(mixed.passes[4], (Bytes{0x80 | 100, 32}));              // 127: only 200
    EXPECT_EQ(mixed.passes[0], (Bytes{125, 7}));                       // 255: none

    // A panel without pixels still has its eight passes, each of them empty.
    const EncodedPasses empty = EncodedPasses::encode(LayerRuns{{}, 0, 0});
    EXPECT_EQ(empty.passes, std::vector<Bytes>(8));
}

TEST(Rle1Encode, ThresholdsPerPass) {
    struct Case {
        std::uint8_t grey;
        std::vector<int> lit;  // the passes that light it
        std::uint8_t decoded;
    };
    // The greys sit on both sides of the thresholds. 254 misses only pass 0 and reads as 32 × 7 −
    // 1 = 223, while 222 also misses pass 7 and reads as 191.
    const Case cases[] = {
        {255, {0, 1, 2, 3, 4, 5, 6, 7}, 255},
        {254, {1, 2, 3, 4, 5, 6, 7}, 223},
        {223, {1, 2, 3, 4, 5, 6, 7}, 223},
        {222, {1, 2, 3, 4, 5, 6}, 191},
        {32, {1}, 31},
        {31, {1}, 31},
        {30, {}, 0},
        {0, {}, 0},
    };
    for (const Case& c : cases) {
        const EncodedPasses e = EncodedPasses::encode(LayerRuns{{{1, c.grey}}, 1, 1});
        for (int k = 0; k < 8; ++k) {
            const bool lit = std::find(c.lit.begin(), c.lit.end(), k) != c.lit.end();
            EXPECT_EQ(e.passes[k], (Bytes{static_cast<std::uint8_t>(lit ? 0x81 : 0x01)}))
                << "grey " << int(c.grey) << " pass " << k;
        }
        auto d = decode_passes(e.passes, 1);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(*d, (Runs{{1, c.decoded}})) << int(c.grey);
    }
}

TEST(Rle1Decode, CountsLitPassesPerPixel) {
    // Pixel 0 lit in three passes, pixels 1-2 in one, pixel 3 in none; a pass may end
    // early and its remaining pixels stay unlit; length-0 bytes change nothing.
    const std::vector<Bytes> passes = {{0x81}, {0x83, 0x00, 0x80}, {0x81, 0x02}};
    auto d = decode_passes(passes, 4);
    ASSERT_TRUE(d.has_value());
    // Pixel 0 is lit three times, giving 32 × 3 − 1 = 95. Pixels 1 and 2 are lit by the second
    // pass alone and share one run of 31.
    EXPECT_EQ(*d, (Runs{{1, 95}, {2, 31}, {1, 0}}));

    auto none = decode_passes({}, 3);
    ASSERT_TRUE(none.has_value());
    // Without any pass the whole panel is still covered, by a single dark run.
    EXPECT_EQ(*none, (Runs{{3, 0}}));
}

TEST(Rle1Decode, RefusesAPassThatRunsPastThePanel) {
    // The second pass reaches pixel 4 after two bytes, and its third byte would end at 6 on a
    // panel of 5.
    const std::vector<Bytes> passes = {{0x85}, {0x02, 0x82, 0x02}};
    auto d = decode_passes(passes, 5);
    ASSERT_FALSE(d.has_value());
    ASSERT_NE(d.error().get<FormatError::MalformedRun>(), nullptr);
    EXPECT_EQ(d.error().get<FormatError::MalformedRun>()->offset, 2U) << "the byte's index within its pass";

    EXPECT_TRUE(decode_passes(std::vector<Bytes>{{0x85}}, 5).has_value()) << "exactly the panel";
    EXPECT_FALSE(decode_passes(std::vector<Bytes>{{0x86}}, 5).has_value());
}

// The greys come from the passes' bytes alone: a 2^28-pixel panel behind a few bytes
// decodes at once, and random passes (more than 8, zero-length bytes, passes ending
// early) match the lit passes counted pixel by pixel.
TEST(Rle1Decode, FollowsTheBytesNotThePanel) {
    const std::vector<Bytes> few = {{0x80 | 125}, {0x05, 0x80 | 3}};
    auto huge = decode_passes(few, 1U << 28);
    ASSERT_TRUE(huge.has_value());
    // The second pass splits the first one's 125 lit pixels: 5 lit once, 3 lit twice, and 125 − 8
    // = 117 lit once. The rest of the panel is one dark run.
    EXPECT_EQ(*huge, (Runs{{5, 31}, {3, 63}, {117, 31}, {(1U << 28) - 125, 0}}));

    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        // Zero pixels can be drawn too; the result must then have no runs at all, not one of
        // length 0.
        const std::uint32_t pixels = rng() % 400;
        std::vector<Bytes> passes(rng() % 11);
        std::vector<std::uint32_t> count(pixels, 0);
        for (Bytes& pass : passes) {
            std::uint32_t p = 0;
            while (p < pixels && rng() % 8 != 0) {
                const std::uint32_t length = std::min<std::uint32_t>(rng() % 126, pixels - p);
                const bool lit = rng() % 2 == 0;
                pass.push_back(static_cast<std::uint8_t>((lit ? 0x80 : 0) | length));
                for (std::uint32_t k = 0; k < length; ++k) count[p + k] += lit ? 1 : 0;
                p += length;
            }
        }
        Runs expected;
        for (const std::uint32_t c : count) {
            // More than eight lit passes still read as 255. Without the limit, nine would give
            // 287, which does not fit in a byte.
            const auto grey = static_cast<std::uint8_t>(c == 0 ? 0 : 32 * std::min(c, 8U) - 1);
            if (!expected.empty() && expected.back().grey == grey) {
                ++expected.back().length;
            } else {
                expected.push_back({1, grey});
            }
        }
        auto d = decode_passes(passes, pixels);
        ASSERT_TRUE(d.has_value()) << round;
        EXPECT_EQ(*d, expected) << round;
    }
}

TEST(Rle1, RoundTripQuantisesEveryGrey) {
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        const std::uint32_t w = 1 + rng() % 50;
        const std::uint32_t h = 1 + rng() % 20;
        const LayerRuns layer = chitu_test::random_layer(rng, w, h);
        const EncodedPasses e = EncodedPasses::encode(layer);
        for (const Bytes& pass : e.passes) {
            // The encoder must write no zero-length bytes, although the decoder accepts them.
            for (const std::uint8_t b : pass) EXPECT_TRUE((b & 0x7F) >= 1 && (b & 0x7F) <= 125);
        }
        auto d = decode_passes(e.passes, w * h);
        ASSERT_TRUE(d.has_value());
        std::vector<std::uint8_t> expected = chitu_test::mask_of(layer);
        for (auto& g : expected) g = chitu_test::cbddlp_grey(g);
        EXPECT_EQ(chitu_test::mask_of(LayerRuns{*d, w, h}), expected) << round;
        // Neighbouring runs must differ in grey, so the decoder has to join pieces that were cut
        // at 125 pixels.
        for (std::size_t i = 1; i < d->size(); ++i) EXPECT_NE((*d)[i].grey, (*d)[i - 1].grey);
    }
}

}  // namespace
