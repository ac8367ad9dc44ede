/*
 * Checks a signed distance field kept as sparse tiles of 8 x 8 x 8 samples, 16 bits each, on an
 * integer lattice. A lattice point splits into a tile key and a sample index, and the stored
 * integer times `step` gives the distance. Where no tile is stored, the inside runs decide between
 * -far and far. gap_runs derives those runs from the keys that walls lists, so the tiles must be
 * in place first. The tests fix these steps one by one, then the blended sample between lattice
 * points, including the ends of the 32-bit range.
 */
#include "core_volume/sdf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "core_volume/build.hpp"
#include "core_volume/sweep.hpp"

namespace {

using core_geometry::math::Vec3;
using core_volume::sdf::Column;
using core_volume::sdf::InsideRuns;
using core_volume::sdf::Lattice;
using Runs = std::vector<core_volume::sdf::Run>;
using core_volume::sdf::Sdf;
using core_volume::sdf::TileKey;
using core_volume::sdf::TileMap;

constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
const float NAN_F = std::numeric_limits<float>::quiet_NaN();
const float INF_F = std::numeric_limits<float>::infinity();

// A field with far = 32767, so that step = 1 and every sample decodes to itself.
Sdf unit_step_field(float voxel_mm) {
    Sdf field;
    field.voxel_mm = voxel_mm;
    // The fields in these tests keep step = far / 32767. A new tile is filled with 32767, so an
    // untouched sample reads as far, just as an absent tile outside the runs does.
    field.far = 32767.0F;
    field.step = 1.0F;
    return field;
}

TEST(SdfLattice, TileAndSampleIndex) {
    struct Case {
        Lattice point;
        TileKey tile;
        std::uint32_t index;
    };
    // The key is each coordinate divided by 8 and rounded down; the index is x + 8 * y + 64 * z of
    // the remainders 0 to 7. Point (-9, 15, 16) has key (-2, 1, 2) and remainders (7, 7, 0), so
    // its index is 7 + 56 = 63. The last row reaches both ends of 32 bits, where -2^31 / 8 =
    // -268435456.
    const Case cases[] = {
        {{-1, -1, -1}, {-1, -1, -1}, 511},
        {{0, 0, 0}, {0, 0, 0}, 0},
        {{7, 0, 0}, {0, 0, 0}, 7},
        {{0, 7, 0}, {0, 0, 0}, 56},
        {{0, 0, 7}, {0, 0, 0}, 448},
        {{8, -8, 7}, {1, -1, 0}, 448},
        {{-9, 15, 16}, {-2, 1, 2}, 63},
        {{I32_MIN, I32_MAX, -8}, {-268435456, 268435455, -1}, 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y << ", " << c.point.z);
        EXPECT_EQ(core_volume::sdf::tile_of(c.point), c.tile);
        EXPECT_EQ(core_volume::sdf::sample_index(c.point), c.index);
    }
}

// Division toward zero would put -1 into tile 0. Rounding down puts it into tile -1 as the last
// sample, with -8 as the first.
TEST(SdfLattice, NegativePointReadsItsTileAtIndex511) {
    Sdf field = unit_step_field(1.0F);
    field.tiles.insert({-1, -1, -1})[511] = -1234;
    EXPECT_EQ(field.value({-1, -1, -1}), -1234.0F);
    EXPECT_EQ(field.value({-8, -8, -8}), 32767.0F);  // sample 0 of the same tile, as inserted
    EXPECT_EQ(field.value({0, 0, 0}), 32767.0F);     // tile (0, 0, 0) is absent
}

TEST(SdfLattice, ConversionsSaturate) {
    // In C++ the cast of a NaN or an out-of-range float to an integer is undefined, so the results
    // are fixed here: NaN gives 0 and the rest stop at the ends. 2147483520 = 2^31 - 128 already
    // gives I32_MAX, although it would fit.
    const std::pair<float, std::int32_t> whole[] = {
        {NAN_F, 0},
        {0.0F, 0},
        {-0.0F, 0},
        {1234.0F, 1234},
        {-1234.0F, -1234},
        {2147483392.0F, 2147483392},  // the float below 2147483520
        {2147483520.0F, I32_MAX},
        {2147483648.0F, I32_MAX},
        {3e9F, I32_MAX},
        {INF_F, I32_MAX},
        {-2147483648.0F, I32_MIN},
        {-3e9F, I32_MIN},
        {-INF_F, I32_MIN},
    };
    for (const auto& [v, expected] : whole) EXPECT_EQ(core_volume::sdf::to_lattice(v), expected) << v;

    // Rounds down, but a value a hair below a whole number counts as that number: -0.00005 gives
    // 0, while -0.0002 gives -1. A position that rounding left just short of a lattice point thus
    // stays in its cell.
    const std::pair<float, std::int32_t> units[] = {
        {0.0F, 0},        {2.5F, 2},       {-0.5F, -1},      {-1.0F, -1},   {-0.00005F, 0},
        {-0.0002F, -1},   {NAN_F, 0},      {1e10F, I32_MAX}, {-1e10F, I32_MIN},
    };
    for (const auto& [v, expected] : units) EXPECT_EQ(core_volume::sdf::cell(v), expected) << v;
}

TEST(SdfEncoding, RoundsHalvesAwayFromZeroAndClamps) {
    struct Case {
        float far;
        float value;
        std::int16_t sample;
    };
    // The sample is value / far * 32767, rounded to a whole number. The range is symmetric: -7
    // over 1 stops at -32767, and -32768 does not occur. NaN becomes 0, the value of a point on
    // the surface.
    const Case cases[] = {
        {1.0F, 0.0F, 0},
        {1.0F, 0.5F, 16384},    // 16383.5
        {1.0F, -0.5F, -16384},  // -16383.5
        {1.0F, 0.25F, 8192},    // 8191.75
        {1.0F, 0.75F, 24575},   // 24575.25
        {1.0F, -0.75F, -24575},
        {1.0F, 0.000030517578125F, 1},    // 2^-15: 0.99997
        {1.0F, 0.0000152587890625F, 0},   // 2^-16: 0.49998
        {1.0F, -0.0000152587890625F, 0},
        {1.0F, 1.0F, 32767},
        {1.0F, 2.0F, 32767},
        {1.0F, -7.0F, -32767},
        {1.0F, INF_F, 32767},
        {1.0F, -INF_F, -32767},
        {1.0F, NAN_F, 0},
        {0.5F, 0.25F, 16384},
        {4.0F, 1.0F, 8192},
        {32767.0F, 3.0F, 3},
        {32767.0F, -32767.0F, -32767},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core_volume::sdf::encode(c.value, c.far), c.sample) << c.value << " over " << c.far;
    }
}

TEST(SdfValue, StoredSamplesDecodeExactly) {
    Sdf field;
    field.voxel_mm = 0.5F;
    field.far = 1.0F;
    // 1 / 32767 has no exact binary form, yet the two end samples must decode to exactly -far and
    // far.
    field.step = 1.0F / 32767.0F;
    auto tile = field.tiles.insert({0, 0, 0});
    tile[0] = -32767;
    tile[1] = 32767;
    tile[2] = 0;
    EXPECT_EQ(field.value({0, 0, 0}), -1.0F);  // -32767 * step = -far
    EXPECT_EQ(field.value({1, 0, 0}), 1.0F);
    EXPECT_EQ(field.value({2, 0, 0}), 0.0F);

    Sdf unit = unit_step_field(0.5F);
    auto samples = unit.tiles.insert({3, -2, 1});
    // The shifts bind tighter than the bars, so this is offset (5, 6, 1). The tile starts at (24,
    // -16, 8), which makes it the point (29, -10, 9). Index 511 is offset (7, 7, 7), the point
    // (31, -9, 15).
    samples[5 | 6 << 3 | 1 << 6] = -20000;
    samples[511] = 12345;
    EXPECT_EQ(unit.value({29, -10, 9}), -20000.0F);
    EXPECT_EQ(unit.value({31, -9, 15}), 12345.0F);
}

TEST(SdfValue, EmptyFieldReadsFarEverywhere) {
    Sdf field;
    field.voxel_mm = 0.5F;
    field.far = 0.75F;
    field.step = 0.75F / 32767.0F;
    // The ends of the lattice are valid points too and have to read as absent tiles.
    const Lattice points[] = {
        {0, 0, 0}, {-1, -1, -1}, {5, -300, 77}, {I32_MIN, I32_MIN, I32_MIN}, {I32_MAX, I32_MAX, I32_MAX},
    };
    for (const Lattice& p : points) EXPECT_EQ(field.value(p), 0.75F);
    // Fractions 0 or 0.5 keep the blend exact.
    const Vec3 positions[] = {{0.0F, 0.0F, 0.0F}, {-1.25F, 3.75F, 1000.0F}, {0.25F, -0.25F, 0.75F}};
    for (const Vec3& q : positions) EXPECT_EQ(field.sample(q), 0.75F) << q.x << ", " << q.y << ", " << q.z;
}

TEST(SdfWalls, ListsExactlyTheStoredKeys) {
    TileMap tiles;
    EXPECT_TRUE(core_volume::build::walls(tiles).empty());

    const std::vector<TileKey> keys = {{0, 0, 0}, {-1, 0, 0}, {2, 5, 3}, {2, 5, 7}, {-268435456, 268435455, 1}};
    // The result is compared as a vector, so the order is checked as well: keys come back as they
    // were first inserted.
    for (const TileKey& k : keys) tiles.insert(k);
    tiles.insert({2, 5, 3});  // a second insert of a key stores nothing new
    EXPECT_EQ(core_volume::build::walls(tiles), keys);
}

TEST(SdfSweep, TileVoxelsVisitsEveryOffsetOnce) {
    std::set<std::tuple<int, int, int>> seen;
    // Both tallies are needed: the set alone would hide a repeated offset, and the count alone
    // would hide a missing one made up for by a repeat.
    std::size_t visits = 0;
    for (const Lattice offset : core_volume::sweep::tile_voxels()) {
        ++visits;
        EXPECT_TRUE(offset.x >= 0 && offset.x < 8 && offset.y >= 0 && offset.y < 8 && offset.z >= 0 && offset.z < 8);
        seen.insert({offset.x, offset.y, offset.z});
    }
    EXPECT_EQ(visits, 512U);
    EXPECT_EQ(seen.size(), 512U);
}

TEST(SdfTiles, FindsEveryInsertedTileAfterGrowing) {
    TileMap tiles;
    std::vector<TileKey> keys;
    // 6 * 12 * 14 = 1008 keys. Steps of 3 in x and 100000 in z leave holes between them, which is
    // why (1, 0, 0) and (0, 0, 1) can be asked for below as absent.
    for (std::int32_t z = -3; z < 3; ++z) {
        for (std::int32_t y = -6; y < 6; ++y) {
            for (std::int32_t x = -7; x < 7; ++x) keys.push_back({x * 3, y, z * 100000});
        }
    }
    // Each tile carries its own number at a place derived from it, so a lookup that ends at the
    // wrong tile shows. The numbers stay below 1008 and fit 16 bits. The sample is written at
    // once, before the next insert can grow the map.
    for (std::size_t n = 0; n < keys.size(); ++n) tiles.insert(keys[n])[n % 512] = static_cast<std::int16_t>(n);
    ASSERT_EQ(tiles.size(), keys.size());
    for (std::size_t n = 0; n < keys.size(); ++n) {
        const std::int16_t* samples = tiles.find(keys[n]);
        ASSERT_NE(samples, nullptr);
        EXPECT_EQ(samples[n % 512], static_cast<std::int16_t>(n));
        // The next sample was never written and must still hold the fill value.
        EXPECT_EQ(samples[(n + 1) % 512], 32767);
    }
    EXPECT_FALSE(tiles.contains({1, 0, 0}));
    EXPECT_FALSE(tiles.contains({0, 0, 1}));
    EXPECT_FALSE(TileMap{}.contains({0, 0, 0}));

    // Equal as maps whatever the insertion order; reserve keeps the contents.
    TileMap reversed;
    reversed.reserve(keys.size());
    // The test comes before the decrement, so n runs from size - 1 down to 0 and the unsigned
    // counter does not wrap inside the loop.
    for (std::size_t n = keys.size(); n-- > 0;) reversed.insert(keys[n])[n % 512] = static_cast<std::int16_t>(n);
    EXPECT_EQ(tiles, reversed);
    // The key is already stored, so one sample changes from 32767 to 0 and the set of keys stays
    // the same. Equality has to look at the samples too.
    reversed.insert(keys[0])[1] = 0;
    EXPECT_NE(tiles, reversed);
}

TEST(SdfRuns, GapRunsAskOncePerGap) {
    struct Case {
        const char* name;
        std::vector<TileKey> keys;
        bool answer;
        // A run holds the first and last tile z of a gap, both included: tiles at 3 and 7 give {4,
        // 6}. A column whose gaps are outside gets no entry at all, not an empty one.
        std::vector<std::pair<Column, Runs>> runs;
        // The keys the callback must receive, in this order. A gap is asked about once, at its
        // lowest tile, so the row with the lattice ends takes one call for 536870910 absent tiles.
        std::vector<TileKey> asked;
    };
    const Case cases[] = {
        {"tiles at 3 and 7, inside", {{2, 5, 3}, {2, 5, 7}}, true, {{{2, 5}, {{4, 6}}}}, {{2, 5, 4}}},
        {"tiles at 3 and 7, outside", {{2, 5, 3}, {2, 5, 7}}, false, {}, {{2, 5, 4}}},
        {"consecutive tiles", {{0, 0, 3}, {0, 0, 4}}, true, {}, {}},
        {"unsorted column with two gaps", {{1, 1, 5}, {1, 1, 0}, {1, 1, 2}}, true, {{{1, 1}, {{1, 1}, {3, 4}}}},
         {{1, 1, 1}, {1, 1, 3}}},
        {"negative z and a lone column", {{-1, -1, -3}, {4, 4, 0}, {-1, -1, 1}}, true, {{{-1, -1}, {{-2, 0}}}},
         {{-1, -1, -2}}},
        {"repeated key", {{0, 0, 1}, {0, 0, 1}, {0, 0, 3}}, true, {{{0, 0}, {{2, 2}}}}, {{0, 0, 2}}},
        {"different columns", {{0, 0, 1}, {0, 1, 5}, {1, 0, 9}}, true, {}, {}},
        {"lattice ends", {{0, 0, -268435456}, {0, 0, 268435455}}, true, {{{0, 0}, {{-268435455, 268435454}}}},
         {{0, 0, -268435455}}},
        {"no tiles", {}, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TileKey> asked;
        const InsideRuns runs = core_volume::sdf::gap_runs(c.keys, [&](const TileKey& key) {
            asked.push_back(key);
            return c.answer;
        });
        const InsideRuns expected(c.runs.begin(), c.runs.end());
        EXPECT_EQ(runs, expected);
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(SdfRuns, AbsentTilesReadThroughRuns) {
    struct Case {
        Lattice point;
        float inside;   // with an inside answer for the gap
        float outside;  // with an outside answer
    };
    // Between the stored tiles 3 and 7 lie the points z = 32 to 55, and the answer for the gap
    // decides their sign. Below, above and in other columns an absent tile reads far whatever the
    // answer was.
    const Case cases[] = {
        {{16, 40, 32}, -0.5F, 0.5F},   // tile (2, 5, 4): the run's lowest tile
        {{23, 47, 55}, -0.5F, 0.5F},   // tile (2, 5, 6): its highest, last point
        {{20, 44, 40}, -0.5F, 0.5F},   // tile (2, 5, 5)
        {{16, 40, 23}, 0.5F, 0.5F},    // tile (2, 5, 2): below the lowest stored tile
        {{16, 40, 64}, 0.5F, 0.5F},    // tile (2, 5, 8): above the highest
        {{24, 40, 40}, 0.5F, 0.5F},    // tile (3, 5, 5): a column without tiles
        {{16, 40, 24}, -0.5F, -0.5F},  // stored tile (2, 5, 3), sample 0
        {{16, 40, 56}, 0.5F, 0.5F},    // stored tile (2, 5, 7), sample 0 as inserted
    };
    for (const bool answer : {true, false}) {
        Sdf field;
        field.voxel_mm = 0.25F;
        field.far = 0.5F;
        field.step = 0.5F / 32767.0F;
        field.tiles.insert({2, 5, 3})[0] = -32767;
        // Sample 1 is written and sample 0 keeps its fill, so the upper tile's first point reads
        // 0.5 even next to an inside gap: a stored sample goes before the runs.
        field.tiles.insert({2, 5, 7})[1] = -3;
        // Made after both inserts, because the runs are worked out once from the keys present at
        // that moment.
        field.inside_runs = core_volume::sdf::gap_runs(core_volume::build::walls(field.tiles),
                                                       [answer](const TileKey&) { return answer; });
        EXPECT_EQ(field.inside_runs.size(), answer ? 1U : 0U);
        for (const Case& c : cases) {
            EXPECT_EQ(field.value(c.point), answer ? c.inside : c.outside)
                << answer << " at " << c.point.x << ", " << c.point.y << ", " << c.point.z;
        }
    }
}

TEST(SdfSample, AtLatticePointsEqualsValue) {
    // 0.1 and 0.3 have no exact binary form, so x * voxel divided by voxel can miss the whole
    // number slightly. The sample must equal the stored value all the same.
    for (const float voxel : {0.5F, 0.1F, 0.3F, 1.0F}) {
        SCOPED_TRACE(voxel);
        Sdf field = unit_step_field(voxel);
        field.tiles.insert({0, 0, 0});
        field.tiles.insert({-1, 0, 0});
        // Both stored: finding them again moves nothing.
        auto a = field.tiles.insert({0, 0, 0});
        auto b = field.tiles.insert({-1, 0, 0});
        for (std::uint32_t n = 0; n < 512; ++n) {
            // The values fit 16 bits, and neighbours along x differ by 97 here and by 89 in the
            // other tile, so a read that is one cell off changes the result.
            a[n] = static_cast<std::int16_t>(static_cast<std::int32_t>(n * 97U % 60001U) - 30000);
            b[n] = static_cast<std::int16_t>(-static_cast<std::int32_t>(n * 89U % 50001U) + 25000);
        }
        for (std::int32_t z = -1; z <= 9; z += 2) {
            for (std::int32_t y = -2; y <= 9; ++y) {
                // The two tiles cover x = -8 .. 7. Going to -10 and 10 also reads the seams
                // between stored and absent tiles.
                for (std::int32_t x = -10; x <= 10; ++x) {
                    const Vec3 q{static_cast<float>(x) * voxel, static_cast<float>(y) * voxel,
                                 static_cast<float>(z) * voxel};
                    ASSERT_EQ(field.sample(q), field.value({x, y, z})) << x << ", " << y << ", " << z;
                }
            }
        }
    }
}

TEST(SdfSample, BlendsTheEightCorners) {
    Sdf field = unit_step_field(0.5F);
    auto tile = field.tiles.insert({0, 0, 0});
    tile[0] = 100;  // (0, 0, 0)
    tile[1] = 300;  // (1, 0, 0)
    // 0.25 mm is half a 0.5 mm cell, so 100 and 300 blend to 200. 0.375 mm is three quarters of it
    // and gives 250.
    EXPECT_EQ(field.sample({0.25F, 0.0F, 0.0F}), 200.0F);
    EXPECT_EQ(field.sample({0.375F, 0.0F, 0.0F}), 250.0F);

    // Corner c = dx | dy << 1 | dz << 2 holds 8 * (c + 1); the centre is their mean.
    for (std::uint32_t c = 0; c < 8; ++c) {
        // Moves each corner bit to its axis in the index: c = 2 is one step in y, index 8, and c =
        // 4 is one step in z, index 64.
        const std::uint32_t index = (c & 1U) | ((c >> 1) & 1U) << 3 | ((c >> 2) & 1U) << 6;
        tile[index] = static_cast<std::int16_t>(8 * (c + 1));
    }
    // Halfway on each axis, the corners weigh 1/8 each: (8 + 16 + ... + 64) / 8 = 288 / 8 = 36.
    EXPECT_EQ(field.sample({0.25F, 0.25F, 0.25F}), 36.0F);
}

TEST(SdfSample, LatticeEndsReadTheirTiles) {
    Sdf field = unit_step_field(1.0F);
    // Sample 511 of the highest tile is the largest lattice point, 268435455 * 8 + 7 = 2^31 - 1 on
    // each axis. Sample 0 of the lowest tile is the smallest, -2^31.
    field.tiles.insert({268435455, 268435455, 268435455})[511] = -5;
    field.tiles.insert({-268435456, -268435456, -268435456})[0] = -7;
    // 2^31 saturates to the largest lattice point; its +1 neighbours lie past the lattice.
    EXPECT_EQ(field.sample({2147483648.0F, 2147483648.0F, 2147483648.0F}), -5.0F);
    EXPECT_EQ(field.sample({-2147483648.0F, -2147483648.0F, -2147483648.0F}), -7.0F);
    EXPECT_EQ(field.value({I32_MAX, I32_MAX, I32_MAX}), -5.0F);
    EXPECT_EQ(field.value({I32_MIN, I32_MIN, I32_MIN}), -7.0F);
}

TEST(SdfSample, NotANumberAndHugeCoordinates) {
    Sdf field;
    field.voxel_mm = 0.5F;
    field.far = 1.0F;
    field.step = 1.0F / 32767.0F;
    field.tiles.insert({0, 0, 0})[0] = -100;
    // A lone tile has no gap, so there are no runs even though the callback would answer inside.
    field.inside_runs =
        core_volume::sdf::gap_runs(core_volume::build::walls(field.tiles), [](const TileKey&) { return true; });

    struct Case {
        Vec3 q;
        bool finite;
    };
    const float big = std::numeric_limits<float>::max();
    // Bad input has to show as a result that is not finite instead of a plausible distance. The
    // largest float belongs there, since dividing it by the 0.5 mm voxel overflows to infinity.
    // 1e10 / 0.5 = 2e10 is still a number, though far past the lattice, and must give a finite
    // distance.
    const Case cases[] = {
        {{NAN_F, 0.0F, 0.0F}, false},  {{0.0F, NAN_F, 0.0F}, false}, {{0.0F, 0.0F, NAN_F}, false},
        {{NAN_F, NAN_F, NAN_F}, false}, {{INF_F, 0.0F, 0.0F}, false}, {{0.0F, -INF_F, 0.0F}, false},
        {{big, big, big}, false},      {{-big, 0.0F, 0.0F}, false},  {{1e10F, 0.0F, 0.0F}, true},
        {{0.0F, -1e10F, 0.0F}, true},  {{1e10F, -1e10F, 1e10F}, true}, {{3e9F, 3e9F, -3e9F}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::isfinite(field.sample(c.q)), c.finite) << c.q.x << ", " << c.q.y << ", " << c.q.z;
    }
}

}  // namespace
