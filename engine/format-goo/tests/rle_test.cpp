/*
 * Checks the run-length coding of goo layers in both directions, byte by byte. The top two bits of
 * a chunk's first byte choose its kind: grey 0, a stated grey, a small step from the previous
 * grey, or grey 255. Except in steps, the next two bits give the number of extra length bytes and
 * the low four bits are the lowest part of the length. Fixed tables pin the encoder's choices and
 * the decoder's errors, and random tests then check that decoding undoes encoding.
 */
#include "format_goo/rle.hpp"

#include <gtest/gtest.h>

#include <random>

#include "goo_testing.hpp"

namespace {

using core_format::error::FormatError;
using core_raster::runs::LayerRuns;
using PixelRun = core_raster::runs::Run;
using Runs = std::vector<PixelRun>;
using format_goo::rle::decode;
using format_goo::rle::EncodedLayer;
using goo_testing::Bytes;

// Lays the runs out as one row whose width is their total length, so that a table case needs only
// its runs.
EncodedLayer encode(Runs runs) {
    std::uint64_t total = 0;
    for (const PixelRun& r : runs) total += r.length;
    return EncodedLayer::encode(LayerRuns{std::move(runs), static_cast<std::uint32_t>(total), 1});
}

// Works out the checksum apart from the encoder: add up the bytes, invert, keep the low 8 bits.
// The reference layer sums to 631, or 0x277, which gives 0x88.
std::uint8_t complement_of_sum(const Bytes& data) {
    unsigned sum = 0;
    for (const auto b : data) sum += b;
    return static_cast<std::uint8_t>(~sum & 0xFF);
}

// Ten black pixels are 0x0A. Grey 100 is 0x41 0x64. Grey 103 is a step of +3 over 20 pixels, 0x93
// 0x14. For 5000, or 0x1388, white pixels, 0xE8 holds the low digit 8 and says that two bytes
// follow, 0x01 0x38, which hold the rest.
TEST(GooRle, EncodesTheReferenceLayer) {
    const Runs runs = {{10, 0}, {1, 100}, {20, 103}, {5000, 255}};
    const EncodedLayer layer = encode(runs);
    EXPECT_EQ(layer.data, (Bytes{0x0A, 0x41, 0x64, 0x93, 0x14, 0xE8, 0x01, 0x38}));
    EXPECT_EQ(layer.checksum, 0x88);
    EXPECT_EQ(layer.width, 5031U);
    EXPECT_EQ(layer.height, 1U);
    EXPECT_EQ(decode(layer.data).value(), runs);
}

// The inverted sum of no bytes is 0xFF. The layer keeps its stated size even though it has no
// runs.
TEST(GooRle, EmptyLayerHasNoBytesAndChecksumFF) {
    const EncodedLayer layer = EncodedLayer::encode(LayerRuns{{}, 7, 3});
    EXPECT_TRUE(layer.data.empty());
    EXPECT_EQ(layer.checksum, 0xFF);
    EXPECT_EQ(layer.width, 7U);
    EXPECT_EQ(layer.height, 3U);
    EXPECT_TRUE(decode(layer.data).value().empty());
}

// Pins which chunk the encoder picks at each limit. Steps go up to 15 either way and 255 pixels,
// and are not used to reach grey 0 or 255, which have their own one-byte kinds. In a step chunk
// 0x20 means down and 0x10 means a length byte follows, so 0xBF 0x02 is down 15 for two pixels.
// Lengths of 16, 4096 and 1048576 each need one more length byte, and a run over 0x0FFFFFFF is
// split.
TEST(GooRle, ChunkChoiceAndLengthClasses) {
    struct Case {
        const char* name;
        Runs runs;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        // The first byte of a layer is never a difference chunk, even for a small step from 0.
        {"first grey 128", {{1, 128}}, {0x41, 0x80}},
        {"first grey 128 x3", {{3, 128}}, {0x43, 0x80}},
        {"first grey 5", {{1, 5}}, {0x41, 0x05}},
        {"down 15, one pixel", {{1, 20}, {1, 5}}, {0x41, 0x14, 0xAF}},
        {"down 15, two pixels", {{1, 20}, {2, 5}}, {0x41, 0x14, 0xBF, 0x02}},
        {"down 16 is a value chunk", {{1, 21}, {1, 5}}, {0x41, 0x15, 0x41, 0x05}},
        {"up 15", {{1, 5}, {1, 20}}, {0x41, 0x05, 0x8F}},
        {"step of 0", {{1, 100}, {1, 100}}, {0x41, 0x64, 0x80}},
        {"step over 255 pixels", {{1, 100}, {255, 103}}, {0x41, 0x64, 0x93, 0xFF}},
        {"256 pixels take a value chunk", {{1, 100}, {256, 103}}, {0x41, 0x64, 0x50, 0x67, 0x10}},
        {"grey 255 never steps", {{1, 254}, {1, 255}}, {0x41, 0xFE, 0xC1}},
        {"grey 0 never steps", {{1, 5}, {1, 0}}, {0x41, 0x05, 0x01}},
        {"zero lengths skipped", {{0, 7}, {1, 255}, {0, 0}}, {0xC1}},
        {"class 0 max", {{15, 0}}, {0x0F}},
        {"class 1 min", {{16, 0}}, {0x10, 0x01}},
        {"class 1 max", {{4095, 255}}, {0xDF, 0xFF}},
        {"class 2 min", {{4096, 255}}, {0xE0, 0x01, 0x00}},
        {"class 2 max", {{1048575, 0}}, {0x2F, 0xFF, 0xFF}},
        {"class 3 min", {{1048576, 0}}, {0x30, 0x01, 0x00, 0x00}},
        {"class 3 max", {{0x0FFFFFFF, 0}}, {0x3F, 0xFF, 0xFF, 0xFF}},
        {"split with a single-pixel rest", {{0x10000000, 0}}, {0x3F, 0xFF, 0xFF, 0xFF, 0x01}},
        // The rest of a split grey run is short and equal to the previous grey: a step of 0.
        {"split grey run", {{1, 100}, {0x10000002, 101}}, {0x41, 0x64, 0x7F, 0x65, 0xFF, 0xFF, 0xFF, 0x90, 0x03}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodedLayer layer = encode(c.runs);
        EXPECT_EQ(layer.data, c.bytes);
        EXPECT_EQ(layer.checksum, complement_of_sum(c.bytes));
    }
}

// The reported offset is that of the chunk's first byte, not of the byte where decoding got stuck.
// In 0x0A 0x30 0x00 0x00 the second chunk needs three length bytes and has two, so the error is at
// 1. Steps outside 0 to 255 are refused, not wrapped: 0x41 0x03 0xA4 would go from 3 to -1.
TEST(GooRle, DecodeRefusesBrokenChunksAtTheirFirstByte) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t offset;
    };
    const std::vector<Case> cases = {
        {"grey value missing", {0x41}, 0},
        {"class 1 byte missing", {0x10}, 0},
        {"class 3 bytes short", {0x0A, 0x30, 0x00, 0x00}, 1},
        {"grey class 2 short", {0x0A, 0x60, 0x80, 0x01}, 1},
        {"length 0", {0x00}, 0},
        {"grey length 0", {0x40, 0x07}, 0},
        {"class 1 length 0", {0x01, 0x10, 0x00}, 1},
        {"step below 0", {0xA1}, 0},
        {"step below 0 later", {0x41, 0x03, 0xA4}, 2},
        {"step above 255", {0xC1, 0x81}, 1},
        {"step length missing", {0x0A, 0x91}, 1},
        {"step length 0", {0x41, 0x10, 0x91, 0x00}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode(c.bytes);
        ASSERT_FALSE(r.has_value());
        // Checked first because the next line dereferences the result, which is null for another
        // kind of error.
        ASSERT_NE(r.error().get<FormatError::MalformedRun>(), nullptr) << r.error().debug();
        EXPECT_EQ(r.error().get<FormatError::MalformedRun>()->offset, c.offset);
        EXPECT_EQ(r.error().message(), "run-length data is corrupt at byte " + std::to_string(c.offset));
    }
}

TEST(GooRle, DecodeReadsFormsTheEncoderDoesNotWrite) {
    // Steps may reach 0 and 255; a first-byte step starts from grey 0.
    EXPECT_EQ(decode(Bytes{0xC1, 0xA5, 0xB5, 0x03}).value(), (Runs{{1, 255}, {1, 250}, {3, 245}}));
    // 0x85 steps up 5 from the starting grey 0, then 0xA5 steps back down 5 to 0.
    EXPECT_EQ(decode(Bytes{0x85, 0xA5}).value(), (Runs{{1, 5}, {1, 0}}));
    EXPECT_EQ(decode(Bytes{0x41, 0xF0, 0x8F}).value(), (Runs{{1, 240}, {1, 255}}));
    // Class 3 with every length bit set.
    EXPECT_EQ(decode(Bytes{0xFF, 0xFF, 0xFF, 0xFF}).value(), (Runs{{0x0FFFFFFF, 255}}));
}

// Layers have at most 300 * 40 = 12000 pixels, far below the length at which a run is split, so
// the decoded runs can be compared one to one with the originals.
TEST(GooRle, RandomLayersRoundTrip) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t w = 1 + rng() % 300;
        const std::uint32_t h = 1 + rng() % 40;
        const LayerRuns layer = goo_testing::random_layer(rng, w, h);
        const EncodedLayer encoded = EncodedLayer::encode(layer);
        EXPECT_EQ(encoded.checksum, complement_of_sum(encoded.data));
        auto runs = decode(encoded.data);
        ASSERT_TRUE(runs.has_value()) << runs.error().message();
        ASSERT_EQ(*runs, layer.runs) << "round " << round;
    }
}

// Untrusted bytes give runs or an error at a byte inside the data, and whatever
// decodes re-encodes to data that decodes to the same runs.
TEST(GooRle, DecodeOfArbitraryBytesIsSafe) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0, 255);
    const EncodedLayer reference = EncodedLayer::encode(goo_testing::random_layer(rng, 64, 64));
    for (int round = 0; round < 3000; ++round) {
        Bytes data;
        // Even rounds use up to 39 random bytes. Odd rounds change up to three bytes of valid data
        // and cut it at a random point, so that decoding often gets well into the data before it
        // meets the damage.
        if (round % 2 == 0) {
            data.resize(rng() % 40);
            for (auto& b : data) b = static_cast<std::uint8_t>(byte(rng));
        } else {
            data = reference.data;
            for (int k = 0; k < 3; ++k) data[rng() % data.size()] = static_cast<std::uint8_t>(byte(rng));
            // The + 1 lets the cut keep the full length as well as leave nothing.
            data.resize(rng() % (data.size() + 1));
        }
        auto runs = decode(data);
        if (!runs) {
            ASSERT_NE(runs.error().get<FormatError::MalformedRun>(), nullptr);
            // Empty data decodes to no runs, so an error implies at least one byte and the offset
            // can lie inside the data.
            EXPECT_LT(runs.error().get<FormatError::MalformedRun>()->offset, data.size());
            continue;
        }
        // Each run comes from a chunk of at least one byte. This bounds the memory a short input
        // can claim, however long the runs it states.
        EXPECT_LE(runs->size(), data.size());
        for (const PixelRun& r : *runs) ASSERT_GT(r.length, 0U);
        // The 1 by 1 size does not match the runs, which does no harm as only the data is used.
        // Decoded lengths are above 0 and at most 0x0FFFFFFF, so encoding neither drops nor splits
        // a run and the comparison can be exact.
        const auto again = EncodedLayer::encode(LayerRuns{*runs, 1, 1});
        EXPECT_EQ(decode(again.data).value(), *runs);
    }
}

}  // namespace
