#include "core_format/rle7.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using core_format::error::FormatError;
using core_format::rle7::decode_rle7;
using core_format::rle7::Rle7Layer;
using core_raster::runs::LayerRuns;
using GreyRun = core_raster::runs::Run;
using Bytes = std::vector<std::uint8_t>;

Bytes encode_one(std::uint32_t length, std::uint8_t grey) {
    return Rle7Layer::encode(LayerRuns{{GreyRun{length, grey}}, 1, 1}).data;
}

// Every length form at both of its ends, and the splits of runs past 0x0FFFFFFF.
TEST(Rle7Encode, ShortestFormOfEveryLength) {
    struct Case {
        std::uint32_t length;
        Bytes bytes;  // for grey 255 (v = 0x7F)
    };
    const std::vector<Case> cases = {
        {1, {0x7F}},
        {2, {0xFF, 0x02}},
        {0x7F, {0xFF, 0x7F}},
        {0x80, {0xFF, 0x80, 0x80}},
        {0x3FFF, {0xFF, 0xBF, 0xFF}},
        {0x4000, {0xFF, 0xC0, 0x40, 0x00}},
        {0x1F'FFFF, {0xFF, 0xDF, 0xFF, 0xFF}},
        {0x20'0000, {0xFF, 0xE0, 0x20, 0x00, 0x00}},
        {0x0FFF'FFFF, {0xFF, 0xEF, 0xFF, 0xFF, 0xFF}},
        // One full piece and a remainder of 1: the remainder is a single byte.
        {0x1000'0000, {0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0x7F}},
        // A remainder of 2 is a run record again.
        {0x1000'0001, {0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}},
        // Exactly two full pieces.
        {0x1FFF'FFFE, {0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode_one(c.length, 255), c.bytes) << "length " << c.length;
    }
    // The value sits in the low seven bits of the first byte: grey 128 is v 64.
    EXPECT_EQ(encode_one(0x80, 128), (Bytes{0xC0, 0x80, 0x80}));
    EXPECT_EQ(encode_one(1, 128), (Bytes{0x40}));
    EXPECT_EQ(encode_one(0, 255), Bytes{}) << "a run of length 0 writes nothing";
}

TEST(Rle7Encode, RunsOfTheSameSevenBitValueMerge) {
    // 200 and 201 are both v = 100; the merged record decodes to grey 201.
    const Rle7Layer layer = Rle7Layer::encode(LayerRuns{{GreyRun{3, 200}, GreyRun{2, 201}, GreyRun{4, 0}, GreyRun{1, 1}}, 5, 2});
    EXPECT_EQ(layer.data, (Bytes{0xE4, 0x05, 0x80, 0x05}));
    EXPECT_EQ(layer.width, 5U);
    EXPECT_EQ(layer.height, 2U);
    auto runs = decode_rle7(layer.data);
    ASSERT_TRUE(runs.has_value());
    EXPECT_EQ(*runs, (std::vector<GreyRun>{GreyRun{5, 201}, GreyRun{5, 0}}));

    // Merged lengths may pass 32 bits (decoded layers need not be normalised); the
    // sum is split into full pieces without wrapping.
    const Rle7Layer big = Rle7Layer::encode(LayerRuns{{GreyRun{0xFFFF'FFFF, 200}, GreyRun{0xFFFF'FFFF, 201}}, 1, 1});
    auto big_runs = decode_rle7(big.data);
    ASSERT_TRUE(big_runs.has_value());
    std::uint64_t total = 0;
    for (const GreyRun& r : *big_runs) {
        total += r.length;
        EXPECT_EQ(r.grey, 201);
    }
    EXPECT_EQ(total, 2ULL * 0xFFFF'FFFF);
    EXPECT_EQ(big_runs->size(), 33U) << "32 pieces of 0x0FFFFFFF and a remainder of 30";

    EXPECT_TRUE(Rle7Layer::encode(LayerRuns{{}, 4, 4}).data.empty());
}

TEST(Rle7Decode, ReadsEveryFormAndMapsValuesToGrey) {
    const Bytes data = {
        0x00,                          // one pixel of v 0
        0x01,                          // one pixel of v 1 -> grey 3
        0xFF, 0x00,                    // v 127, length 0 (accepted)
        0x85, 0x7F,                    // v 5, length 127
        0x85, 0xBF, 0xFF,              // length 0x3FFF
        0x85, 0xDF, 0xFF, 0xFF,        // length 0x1FFFFF
        0x85, 0xEF, 0xFF, 0xFF, 0xFF,  // length 0x0FFFFFFF
    };
    auto runs = decode_rle7(data);
    ASSERT_TRUE(runs.has_value());
    EXPECT_EQ(*runs, (std::vector<GreyRun>{GreyRun{1, 0}, GreyRun{1, 3}, GreyRun{0, 255}, GreyRun{127, 11}, GreyRun{0x3FFF, 11},
                                       GreyRun{0x1F'FFFF, 11}, GreyRun{0x0FFF'FFFF, 11}}));
    EXPECT_TRUE(decode_rle7({}).value().empty());
}

TEST(Rle7Decode, ACutOrInvalidRecordFailsAtItsFirstByte) {
    struct Case {
        Bytes data;
        std::uint64_t offset;
    };
    const std::vector<Case> cases = {
        {{0x85}, 0},
        {{0x01, 0x85, 0xF0, 0x00}, 1},              // a length byte of 1111xxxx
        {{0x01, 0x02, 0x85, 0xFF}, 2},              // likewise, at the very end
        {{0x85, 0x80}, 0},                          // two-byte length cut short
        {{0x7F, 0x85, 0xC0, 0x00}, 1},              // three-byte length cut short
        {{0x7F, 0x7F, 0x7F, 0x85, 0xE0, 0x00, 0x00}, 3},  // four-byte length cut short
    };
    for (const Case& c : cases) {
        auto runs = decode_rle7(c.data);
        ASSERT_FALSE(runs.has_value());
        const auto* e = runs.error().get<FormatError::MalformedRun>();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->offset, c.offset);
    }
    EXPECT_EQ(decode_rle7(Bytes{0x01, 0x85, 0xF0, 0x00}).error().message(), "run-length data is corrupt at byte 1");
}

// Random layers of quantised greys come back pixel for pixel.
TEST(Rle7Decode, RoundTripsRandomLayers) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 50; ++trial) {
        LayerRuns layer{{}, 97, 31};
        std::uint32_t left = layer.width * layer.height;
        while (left > 0) {
            const std::uint32_t n = std::min<std::uint32_t>(left, 1 + rng() % (trial % 2 == 0 ? 5 : 400));
            // Greys a reader gives back unchanged: 0 and odd values.
            const auto v = static_cast<std::uint8_t>(rng() % 128);
            layer.runs.push_back(GreyRun{n, core_format::rle7::grey_of(v)});
            left -= n;
        }
        const Rle7Layer enc = Rle7Layer::encode(layer);
        auto runs = decode_rle7(enc.data);
        ASSERT_TRUE(runs.has_value());
        EXPECT_EQ((LayerRuns{*runs, 97, 31}.to_mask()), layer.to_mask());
    }
}

// Untrusted bytes: every input decodes or fails at a record start inside the data.
TEST(Rle7Decode, ArbitraryBytesNeverReadPastTheData) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 2000; ++trial) {
        Bytes data(rng() % 24);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        auto runs = decode_rle7(data);
        if (!runs.has_value()) {
            EXPECT_LT(runs.error().get<FormatError::MalformedRun>()->offset, data.size());
        } else {
            EXPECT_LE(runs->size(), data.size());
        }
    }
}

}  // namespace
