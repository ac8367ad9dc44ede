#include "format_chitu/keystream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixtures.hpp"

namespace {

using chitu_test::Bytes;
using format_chitu::keystream::apply;
using format_chitu::keystream::Keystream;

Bytes first_bytes(std::uint32_t key, std::uint32_t layer, std::size_t n) {
    Bytes data(n, 0);
    apply(data, key, layer);
    return data;
}

TEST(Keystream, MatchesThePublishedVectors) {
    struct Case {
        std::uint32_t key;
        std::uint32_t layer;
        Bytes expected;
    };
    const Case cases[] = {
        {0x12345678, 7, {0x38, 0x86, 0xE7, 0x23, 0xFB, 0xEA, 0x5F, 0x78}},
        {1, 0, {0xC3, 0xDB, 0x10, 0x68, 0x92, 0xDD, 0x3C, 0x6E}},
        {1, 1, {0x86, 0x1E, 0xA0, 0x01, 0x55, 0x20, 0xCC, 0x07}},
        {0xDEADBEEF, 3, {0x2C, 0x47, 0xCB, 0xD7, 0xE3, 0x26, 0x62, 0x26}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_bytes(c.key, c.layer, 8), c.expected) << std::hex << c.key << " layer " << c.layer;
    }
    // c = 0x547864C3 and X[0] = 0x23E78638 for key 0x12345678, layer 7: the second
    // word is X[0] + c.
    const Bytes two = first_bytes(0x12345678, 7, 8);
    EXPECT_EQ(chitu_test::le32(two, 0), 0x23E78638U);
    EXPECT_EQ(chitu_test::le32(two, 4), 0x23E78638U + 0x547864C3U);
}

TEST(Keystream, KeyZeroLeavesTheBytesAlone) {
    Bytes data = {0x80, 0x20, 0x7F, 0x00, 0xFF};
    const Bytes before = data;
    apply(data, 0, 5);
    EXPECT_EQ(data, before);
}

TEST(Keystream, IsItsOwnInverseAndRunsOnAcrossWords) {
    Bytes data(37);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const Bytes plain = data;
    apply(data, 0xCAFEF00D, 41);
    EXPECT_NE(data, plain);
    apply(data, 0xCAFEF00D, 41);
    EXPECT_EQ(data, plain);

    // A last partial word takes the low bytes of its word; the byte-wise stream agrees
    // with the test's own expansion of the definition over many words.
    const Bytes ours = chitu_test::keystream_bytes(0xCAFEF00D, 41, 4099);
    EXPECT_EQ(first_bytes(0xCAFEF00D, 41, 4099), ours);
    Keystream stream(0xCAFEF00D, 41);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(stream.next(), ours[i]) << i;
}

}  // namespace
