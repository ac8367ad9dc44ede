/*
 * Checks the keyed 64-bit hash against outside references: fixed vectors, libsodium for
 * SipHash-2-4, and Python's own hashes for SipHash-1-3 under the zero key. Small helpers turn
 * text, counting runs and random draws into byte messages, which go both to the one-shot functions
 * and to the incremental hasher; the two must agree however a message is split. The random
 * generators have fixed seeds, so a run repeats its inputs, but adding or reordering draws changes
 * the inputs drawn after them.
 */
#include "core_base/siphash.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/python_hash.hpp"

namespace {

using core_base::siphash::Key;
using core_base::siphash::SipHasher;

// A plain literal converts to a view that stops at its first zero byte, so a message containing
// one needs an explicit length or `counting`.
std::vector<std::byte> bytes_of(std::string_view s) {
    std::vector<std::byte> out;
    for (char c : s) out.push_back(static_cast<std::byte>(c));
    return out;
}

// 0, 1, 2, ... n-1 as bytes.
std::vector<std::byte> counting(std::size_t n) {
    std::vector<std::byte> out(n);
    // The cast keeps the low 8 bits: counting(256) ends in ff, and a longer run would start again
    // at 00.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>(i);
    return out;
}

std::vector<std::byte> random_bytes(std::mt19937_64& rng, std::size_t n) {
    std::vector<std::byte> out(n);
    // Spends one whole 64-bit draw per byte, so n bytes advance the generator by n steps.
    for (auto& b : out) b = static_cast<std::byte>(rng() & 0xFF);
    return out;
}

// The key whose bytes are 00 01 .. 0f, as the published test vectors use.
Key counting_key() {
    const auto k = counting(16);
    // A span of fixed extent 16 requires exactly that many bytes behind the pointer, which
    // counting(16) supplies.
    return Key::from_bytes(std::span<const std::byte, 16>(k.data(), 16));
}

TEST(SipHash, KnownValues) {
    // Key bytes are read little-endian, k0 first.
    EXPECT_EQ(counting_key(), (Key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}));

    // c and d are the round counts of SipHash-c-d: c rounds for each 8-byte message word, d rounds
    // at the end.
    struct Case {
        Key key;
        unsigned c;
        unsigned d;
        std::vector<std::byte> message;
        std::uint64_t expected;
    };
    const Case cases[] = {
        // The paper's SipHash-2-4 vectors: the empty message and 00..0e.
        {counting_key(), 2, 4, {}, 0x726fdb47dd0e0e31ULL},
        {counting_key(), 2, 4, counting(15), 0xa129ca6149be45e5ULL},
        // SipHash-1-3 with the zero key of "abc".
        {Key{}, 1, 3, bytes_of("abc"), 0xC03BC3A0042630F2ULL},
    };
    for (const Case& c : cases) {
        // The message size names the failing case, since the lengths 0, 15 and 3 all differ.
        EXPECT_EQ(core_base::siphash::hash(c.key, c.c, c.d, c.message), c.expected) << c.message.size();
    }
    // The fixed-variant functions must give the same values as the general one with its round
    // counts passed in.
    EXPECT_EQ(core_base::siphash::siphash13_zero(bytes_of("abc")), 0xC03BC3A0042630F2ULL);
    EXPECT_EQ(core_base::siphash::siphash13(Key{}, bytes_of("abc")), 0xC03BC3A0042630F2ULL);
    EXPECT_EQ(core_base::siphash::siphash24(counting_key(), counting(15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, PiecesHashLikeTheWhole) {
    std::mt19937_64 rng(11);
    // 41 bytes are five whole 8-byte words and one byte over, so both the word path and the tail
    // are hashed.
    const auto message = random_bytes(rng, 41);
    // Braces evaluate left to right, so the order of the two draws is fixed; as plain function
    // arguments it would be unspecified.
    const Key key{rng(), rng()};
    const std::uint64_t whole = core_base::siphash::hash(key, 1, 3, message);

    // Each case: the lengths of the pieces in order; what remains goes in last.
    const std::vector<std::vector<std::size_t>> splits = {
        {},
        {0, 0, 41},
        {1},
        {7},
        {8},
        {9},
        {7, 1},
        {3, 5, 8, 16},
        {15, 2, 0, 6},
        {40},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    };
    // The lengths of a split may add up to at most 41, because a subspan beyond the end is
    // undefined. {0, 0, 41} leaves an empty last piece, {7, 1} completes a word across two writes,
    // and {15, 2, 0, 6} stops one byte short of a word boundary and then steps over it.
    for (const auto& split : splits) {
        SipHasher h(key, 1, 3);
        std::size_t at = 0;
        for (std::size_t n : split) {
            h.write(std::span<const std::byte>(message).subspan(at, n));
            at += n;
        }
        h.write(std::span<const std::byte>(message).subspan(at));
        EXPECT_EQ(h.finish(), whole) << "pieces " << split.size();
    }

    // `finish` leaves the hasher as it was: asked halfway, the writing goes on.
    SipHasher h(key, 1, 3);
    h.write(std::span<const std::byte>(message).first(13));
    // 13 bytes are one whole word and 5 pending bytes, so finishing here must not use up or pad
    // the pending ones for good.
    EXPECT_EQ(h.finish(), core_base::siphash::hash(key, 1, 3, std::span<const std::byte>(message).first(13)));
    h.write(std::span<const std::byte>(message).subspan(13));
    EXPECT_EQ(h.finish(), whole);
    EXPECT_EQ(h.finish(), whole);

    // A word fed whole equals its little-endian bytes; text goes in as its bytes.
    SipHasher word(key, 2, 4);
    // The leading "x" puts the word off the 8-byte grid: its bytes take message positions 1 to 8,
    // across two hash words.
    word.write(bytes_of("x")).write_u64_le(0x0807060504030201ULL).write(std::string_view("yz"));
    // A hex escape runs on while hex digits follow; y is not one, so \x08 ends where it should.
    const auto spelled = bytes_of("x\x01\x02\x03\x04\x05\x06\x07\x08yz");
    EXPECT_EQ(word.finish(), core_base::siphash::hash(key, 2, 4, spelled));
}

TEST(SipHash, RoundCountsAndKeyWordsMatter) {
    const auto message = bytes_of("the same twenty bytes");
    const Key key{1, 2};
    const std::uint64_t base = core_base::siphash::hash(key, 1, 3, message);
    EXPECT_NE(core_base::siphash::hash(key, 2, 3, message), base);
    EXPECT_NE(core_base::siphash::hash(key, 1, 4, message), base);
    // Swapped words catch code that treats both halves of the key alike; the next line changes the
    // second word alone.
    EXPECT_NE(core_base::siphash::hash(Key{2, 1}, 1, 3, message), base);
    EXPECT_NE(core_base::siphash::hash(Key{1, 3}, 1, 3, message), base);
}

// libsodium's SipHash-2-4 (its key is the 16 key bytes, its output the 8 bytes of
// the value, least significant first) is an independent implementation of the keyed code.
TEST(SipHash, TwoFourMatchesLibsodium) {
    // sodium_init gives 0 on the first call, 1 when already initialised and -1 on failure.
    ASSERT_GE(sodium_init(), 0);
    std::mt19937_64 rng(5);
    // Lengths 0 to 64 meet every remainder modulo 8 several times, including messages with no
    // tail.
    for (std::size_t len = 0; len <= 64; ++len) {
        for (int round = 0; round < 3; ++round) {
            const auto key_bytes = random_bytes(rng, crypto_shorthash_siphash24_KEYBYTES);
            const auto message = random_bytes(rng, len);
            std::array<unsigned char, crypto_shorthash_siphash24_BYTES> out{};
            crypto_shorthash_siphash24(out.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), reinterpret_cast<const unsigned char*>(key_bytes.data()));
            std::uint64_t expected = 0;
            // Runs from the last byte down, so out[0] ends up lowest: the two bytes 34 12 would
            // give 0x1234. Testing before the decrement lets the unsigned index stop at 0.
            for (std::size_t i = out.size(); i-- > 0;) expected = (expected << 8) | out[i];

            const Key key = Key::from_bytes(std::span<const std::byte, 16>(key_bytes.data(), 16));
            EXPECT_EQ(core_base::siphash::siphash24(key, message), expected) << "length " << len;
            // Fed in two pieces, split at a different place each time.
            const std::size_t cut = len == 0 ? 0 : static_cast<std::size_t>(rng() % (len + 1));
            SipHasher h(key, 2, 4);
            // The cut lies anywhere from 0 to len inclusive, so either piece may be empty.
            h.write(std::span<const std::byte>(message).first(cut)).write(std::span<const std::byte>(message).subspan(cut));
            EXPECT_EQ(h.finish(), expected) << "length " << len << " cut " << cut;
        }
    }
}

TEST(SipHash, OneThreeZeroKeyMatchesPython) {
    std::mt19937_64 rng(9);
    const std::vector<std::vector<std::byte>> inputs = {
        bytes_of("abc"), bytes_of("12345678"), counting(7), counting(9), random_bytes(rng, 64),
        random_bytes(rng, 65), counting(256),
    };
    std::vector<std::string> texts;
    // The explicit size keeps zero bytes, such as the first byte of each counting input, from
    // ending the text.
    for (const auto& in : inputs) texts.emplace_back(reinterpret_cast<const char*>(in.data()), in.size());
    const auto python = core_base::testing::python_hashes(texts, false);
    // The error is checked before the skip reason, so a failed run cannot pass as a skipped one.
    ASSERT_EQ(python.error, "");
    if (!python.skip.empty()) GTEST_SKIP() << python.skip;

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Python shows its hashes as signed 64-bit numbers, so the unsigned result is reread as
        // signed before comparing.
        const auto ours = static_cast<std::int64_t>(core_base::siphash::siphash13_zero(inputs[i]));
        ASSERT_NE(ours, -1) << "python shows -1 as -2; choose another input";
        EXPECT_EQ(ours, python.values[i]) << "input " << i << " of length " << inputs[i].size();
    }
}

}  // namespace
