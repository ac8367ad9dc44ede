/*
 * Tests the run-length code of a layer in both directions, first with byte strings worked out by
 * hand and then with random layers. The high half of a byte is a 4-bit grey code. Codes 1 to 14
 * carry a length of up to 15 in the low half, while codes 0 and 15 take a second byte and reach
 * 4095. Encoding merges neighbours that share a code and splits what is too long; decoding returns
 * the pieces as stored.
 */
#include "format_anycubic/rle.hpp"

#include <gtest/gtest.h>

#include <random>

#include "fixtures.hpp"

namespace {

using core_format::error::FormatError;
using core_raster::runs::LayerRuns;
using GreyRun = core_raster::runs::Run;
using format_anycubic::rle::decode;
using format_anycubic::rle::EncodedLayer;
using Bytes = std::vector<std::uint8_t>;

// The 1 × 1 size is only a filler: the bytes depend on the runs alone, and encoding does not
// require the runs to add up to the panel.
Bytes encode_runs(std::vector<GreyRun> runs) { return EncodedLayer::encode(LayerRuns{std::move(runs), 1, 1}).data; }

TEST(AnycubicRleEncode, RunBytes) {
    struct Case {
        std::vector<GreyRun> runs;
        Bytes bytes;
    };
    // 5000 is stored as 4095 plus 905, and 905 is 0x389, hence F3 89. A grey is reduced by
    // dropping its low four bits, so 239 has code 14 and 240 already has code 15.
    const std::vector<Case> cases = {
        // 4095 then 905 pixels of code 15.
        {{{5000, 255}}, {0xFF, 0xFF, 0xF3, 0x89}},
        // Code 8 in pieces of 15 and 5.
        {{{20, 128}}, {0x8F, 0x85}},
        {{{3, 0}}, {0x00, 0x03}},
        {{{4095, 0}}, {0x0F, 0xFF}},
        {{{4096, 0}}, {0x0F, 0xFF, 0x00, 0x01}},
        {{{15, 17}}, {0x1F}},
        {{{16, 239}}, {0xEF, 0xE1}},
        {{{1, 240}}, {0xF0, 0x01}},
        // Greys that share a code merge: 128..143 are all code 8.
        {{{10, 128}, {10, 143}}, {0x8F, 0x85}},
        // 0 and 15 are codes 0; 16 is code 1.
        {{{2, 0}, {3, 15}, {1, 16}}, {0x00, 0x05, 0x11}},
        // Runs of length 0 write nothing and do not split a run.
        {{{0, 200}, {2, 255}, {0, 0}, {3, 255}}, {0xF0, 0x05}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_runs(c.runs), c.bytes) << c.runs.size() << " runs, first " << c.runs.front().length;
    }
}

TEST(AnycubicRleEncode, CarriesSizeAndLitPixels) {
    // The last run has length 0 and adds nothing, so the lit count is 4 + 7 = 11 of 16 pixels.
    const auto layer = EncodedLayer::encode(LayerRuns{{{3, 0}, {2, 15}, {4, 16}, {7, 255}, {0, 255}}, 4, 4});
    EXPECT_EQ(layer.width, 4U);
    EXPECT_EQ(layer.height, 4U);
    // Grey 15 has code 0, so it is not lit; 16 and 255 are.
    EXPECT_EQ(layer.lit_pixels, 11U);

    const auto dark = EncodedLayer::encode(LayerRuns{{{9000, 0}, {7, 15}}, 9007, 1});
    EXPECT_EQ(dark.lit_pixels, 0U);
    // Greys 0 and 15 share code 0 and form one run of 9007: two pieces of 4095 leave 817, which is
    // 0x331.
    EXPECT_EQ(dark.data, (Bytes{0x0F, 0xFF, 0x0F, 0xFF, 0x03, 0x31}));
}

TEST(AnycubicRleDecode, GreysLengthsAndTruncation) {
    // The two pieces stay separate after decoding. A code comes back as its value times 17, so
    // code 8 gives 136 and code 15 gives 255.
    auto runs = decode(Bytes{0x8F, 0x85});
    ASSERT_TRUE(runs.has_value());
    EXPECT_EQ(*runs, (std::vector<GreyRun>{{15, 136}, {5, 136}}));

    runs = decode(Bytes{0xFF, 0xFF, 0xF3, 0x89, 0x00, 0x03, 0x10, 0x0F, 0xFF});
    ASSERT_TRUE(runs.has_value());
    // A one-byte run of length 0 (0x10) is kept.
    EXPECT_EQ(*runs, (std::vector<GreyRun>{{4095, 255}, {905, 255}, {3, 0}, {0, 17}, {4095, 0}}));

    EXPECT_TRUE(decode(Bytes{})->empty());

    // A two-byte run whose second byte is missing, at its own index.
    for (const auto& [data, at] : std::vector<std::pair<Bytes, std::uint64_t>>{
             {{0x03}, 0}, {{0x8F, 0x03}, 1}, {{0x00, 0x03, 0x55, 0xF1}, 3}, {{0xEF, 0x0F}, 1}}) {
        auto bad = decode(data);
        ASSERT_FALSE(bad.has_value()) << at;
        ASSERT_NE(bad.error().get<FormatError::MalformedRun>(), nullptr);
        EXPECT_EQ(bad.error().get<FormatError::MalformedRun>()->offset, at);
        EXPECT_EQ(bad.error().message(), "run-length data is corrupt at byte " + std::to_string(at));
    }
}

TEST(AnycubicRle, RandomLayersComeBackQuantised) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t w = std::uniform_int_distribution<std::uint32_t>(1, 120)(rng);
        const std::uint32_t h = std::uniform_int_distribution<std::uint32_t>(1, 90)(rng);
        const auto layer = anycubic_testing::random_layer(rng, w, h);
        const auto encoded = EncodedLayer::encode(layer);
        auto runs = decode(encoded.data);
        ASSERT_TRUE(runs.has_value());
        const LayerRuns back{std::move(*runs), w, h};
        // Pixels are compared and not runs, because splitting and merging change the list of runs
        // without changing the picture.
        ASSERT_EQ(back.to_mask(), anycubic_testing::quantised(layer)) << round;

        std::uint64_t lit = 0;
        // Counts pixels whose 4-bit code is not 0, as an independent check of the count made while
        // encoding.
        for (auto p : layer.to_mask().pixels) lit += (p >> 4) != 0 ? 1 : 0;
        EXPECT_EQ(encoded.lit_pixels, lit);
    }
}

}  // namespace
