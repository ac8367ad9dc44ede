#include "format_creality/crc.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "cxdlp_fixtures.hpp"

namespace {

using format_creality::crc::Crc32;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Crc32, KnownRegisters) {
    // Initial register 0 and no final inversion: not the zlib value of "abc".
    EXPECT_EQ(Crc32::of(as_bytes("abc")).crc, 0xCA6598D0U);
    EXPECT_EQ(Crc32::of(as_bytes("abc")).count, 3U);
    EXPECT_EQ(Crc32::of({}).crc, 0U);
    EXPECT_EQ(Crc32::of({}).count, 0U);
}

TEST(Crc32, MatchesTheBitwiseDefinitionAtEveryLength) {
    // Lengths around the eight-byte steps and their tails.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> data(200);
    for (auto& b : data) b = static_cast<std::uint8_t>(byte(rng));
    for (std::size_t n = 0; n <= data.size(); ++n) {
        const auto part = std::span(data).first(n);
        ASSERT_EQ(Crc32::of(part).crc, cxdlp_test::bitwise_crc(part)) << n;
    }
    // Feeding in pieces equals feeding at once.
    Crc32 pieces;
    pieces.update(std::span(data).first(13));
    pieces.update(std::span(data).subspan(13, 100));
    pieces.update(std::span(data).subspan(113));
    EXPECT_EQ(pieces, Crc32::of(data));
}

TEST(Crc32, CombinedStatesEqualTheJoinedText) {
    const auto whole = Crc32::of(as_bytes("hello, world"));
    EXPECT_EQ(Crc32::of(as_bytes("hello")).followed_by(Crc32::of(as_bytes(", world"))), whole);
    // An empty second part leaves the first as it is; an empty first gives the second.
    EXPECT_EQ(whole.followed_by(Crc32{}), whole);
    EXPECT_EQ(Crc32{}.followed_by(whole), whole);

    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> data(70000);
    for (auto& b : data) b = static_cast<std::uint8_t>(byte(rng));
    const Crc32 all = Crc32::of(data);
    // Splits whose second part has lengths with many different bit patterns.
    for (const std::size_t cut : {0UL, 1UL, 7UL, 8UL, 255UL, 4096UL, 65535UL, 69999UL, 70000UL}) {
        const auto a = Crc32::of(std::span(data).first(cut));
        const auto b = Crc32::of(std::span(data).subspan(cut));
        EXPECT_EQ(a.followed_by(b), all) << cut;
    }
    // Three parts combine either way round.
    const auto a = Crc32::of(std::span(data).first(10));
    const auto b = Crc32::of(std::span(data).subspan(10, 30000));
    const auto c = Crc32::of(std::span(data).subspan(30010));
    EXPECT_EQ(a.followed_by(b).followed_by(c), all);
    EXPECT_EQ(a.followed_by(b.followed_by(c)), all);
}

}  // namespace
