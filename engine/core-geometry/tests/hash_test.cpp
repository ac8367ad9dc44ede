/*
 * Pins the exact words that FastHasher and hash_one give for fixed inputs, then uses the hash
 * inside standard containers. Raw writes are compared with constants first; later tests tie whole
 * keys back to those writes by feeding a second hasher by hand and comparing the two. A hasher
 * gathers state in the order of its writes, so each sequence starts from a fresh one. A change to
 * the mixing step or to how a key is fed shows up here as a different word.
 */
#include "core_geometry/hash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

using core_geometry::hash::FastHash;
using core_geometry::hash::FastHasher;
using core_geometry::hash::FastMap;
using core_geometry::hash::FastSet;
using core_geometry::hash::hash_one;

// Expected words worked out from the definition (state = (rotl(state, 5) ^ x) * K per
// byte or word from 0, finish = (state ^ (state >> 32)) * K), not from this code.
struct Known {
    const char* what;
    std::uint64_t hash;
};

TEST(FastHasher, KnownValuesOfTheRawWrites) {
    {
        FastHasher h;
        // With no step taken the state is still 0, and (0 ^ 0) * K is 0 whatever K is.
        EXPECT_EQ(h.finish(), 0U) << "nothing written";
    }
    {
        FastHasher h;
        h.write_u8(1);
        // state = K; finish = (K ^ (K >> 32)) * K.
        EXPECT_EQ(h.finish(), 0x35f3eb3ec19f8ecaULL);
    }
    {
        FastHasher h;
        h.write_u32(0xdeadbeef);  // bytes ef be ad de
        EXPECT_EQ(h.finish(), 0xda1f3d0ab283c798ULL);
        // A 32-bit write is four byte steps, low byte first, so feeding the same bytes by hand
        // must end in the same state.
        FastHasher bytes;
        const std::array<std::uint8_t, 4> le{0xef, 0xbe, 0xad, 0xde};
        bytes.write_bytes(le);
        EXPECT_EQ(bytes.finish(), h.finish());
    }
    {
        FastHasher h;
        h.write_u64(0x0123456789abcdefULL);  // one step, not eight
        EXPECT_EQ(h.finish(), 0x4eccee556c7d5deeULL);
    }
}

TEST(FastHasher, KnownValuesOfKeys) {
    const Known cases[] = {
        {"pair of u32 (1, 2): 4 + 4 bytes", hash_one(std::pair<std::uint32_t, std::uint32_t>{1, 2})},
        {"u32 0xdeadbeef: 4 bytes", hash_one(std::uint32_t{0xdeadbeef})},
        {"u64: one word", hash_one(std::uint64_t{0x0123456789abcdefULL})},
        {"size_t: one word", hash_one(std::size_t{0x0123456789abcdefULL})},
        {"array<i64, 3> {1, -1, 2}: word 3 then 24 bytes", hash_one(std::array<std::int64_t, 3>{1, -1, 2})},
        {"array<u32, 3> {0, 1, 2}: word 3 then 12 bytes", hash_one(std::array<std::uint32_t, 3>{0, 1, 2})},
        {"array<i32, 2> {-1, 5}: word 2 then 8 bytes", hash_one(std::array<std::int32_t, 2>{-1, 5})},
        {"tuple (i32 -3, i32 4, size_t 7): 4 + 4 bytes, one word",
         hash_one(std::tuple<std::int32_t, std::int32_t, std::size_t>{-3, 4, 7})},
    };
    // Matched to the cases by position. The second and third words repeat the raw write_u32 and
    // write_u64 results, since a lone integer key adds nothing around its value.
    const std::uint64_t expected[] = {
        0xad721f637852e288ULL, 0xda1f3d0ab283c798ULL, 0x4eccee556c7d5deeULL, 0x4eccee556c7d5deeULL,
        0x44fe88b57fa4e282ULL, 0xc7e9a9a2459bd982ULL, 0xf39d41e1fcfdd348ULL, 0x2f592feb7f329effULL,
    };
    // Catches a case added without its word; the order of the two lists still has to be kept by
    // hand.
    static_assert(std::size(cases) == std::size(expected));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].hash, expected[i]) << cases[i].what;
    }
}

TEST(FastHasher, ArraysCarryTheirCountTuplesDoNot) {
    // Same integers, different shapes: the array form mixes in its length first.
    const std::array<std::uint32_t, 2> array{1, 2};
    const std::pair<std::uint32_t, std::uint32_t> pair{1, 2};
    EXPECT_NE(hash_one(array), hash_one(pair));

    FastHasher manual;
    manual.write_u32(1);
    manual.write_u32(2);
    EXPECT_EQ(hash_one(pair), manual.finish());

    FastHasher counted;
    // The count goes in as one word ahead of the elements; leaving it out would give the pair's
    // hash again.
    counted.write_usize(2);
    counted.write_u32(1);
    counted.write_u32(2);
    EXPECT_EQ(hash_one(array), counted.finish());

    // Order matters.
    EXPECT_NE(hash_one(std::pair<std::uint32_t, std::uint32_t>{2, 1}), hash_one(pair));
    // A narrow signed value is fed as its two's-complement bytes, not sign-extended.
    EXPECT_EQ(hash_one(std::int32_t{-1}), hash_one(std::uint32_t{0xffffffffU}));
    EXPECT_EQ(hash_one(std::int64_t{-1}), hash_one(std::uint64_t{~0ULL}));
}

TEST(FastHasher, ServesAsTheHashOfStandardContainers) {
    FastMap<std::array<std::int64_t, 3>, int> cells;
    cells[{1, 2, 3}] = 1;
    cells[{-1, -2, -3}] = 2;
    // Finds the key already stored, so the value goes from 1 to 11 and the size stays 2.
    cells[{1, 2, 3}] += 10;
    EXPECT_EQ(cells.size(), 2U);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((cells[{1, 2, 3}]), 11);

    std::unordered_set<std::pair<std::uint32_t, std::uint32_t>, FastHash<std::pair<std::uint32_t, std::uint32_t>>>
        edges;
    for (std::uint32_t i = 0; i < 1000; ++i) edges.insert({i, i + 1});
    // The second pass inserts equal keys only, so the size must stay at 1000.
    for (std::uint32_t i = 0; i < 1000; ++i) edges.insert({i, i + 1});
    EXPECT_EQ(edges.size(), 1000U);
    EXPECT_TRUE(edges.contains({499, 500}));
    EXPECT_FALSE(edges.contains({500, 499}));

    FastSet<std::uint32_t> ids{1, 2, 3, 2};
    EXPECT_EQ(ids.size(), 3U);
    std::unordered_map<std::size_t, int, FastHash<std::size_t>> by_size{{7, 1}};
    EXPECT_EQ(by_size.at(7), 1);
}

}  // namespace
