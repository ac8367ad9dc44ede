#include "core_volume/extract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core_base/testing.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/validate.hpp"
#include "core_volume/build.hpp"

namespace {

namespace ex = core_volume::extract;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_volume::sdf::Lattice;
using core_volume::sdf::Sdf;
using core_volume::sdf::TileKey;

constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();

using LatticeTuple = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
LatticeTuple tuple_of(Lattice p) { return {p.x, p.y, p.z}; }

// A sphere of `radius_mm` around `centre` (given in lattice units, so that it may
// lie far from the origin without losing precision here), written tile by tile:
// signed distances encoded as the field stores them, only tiles with a value
// strictly inside the band, inside runs by the tile centre.
Sdf sphere_field(std::array<double, 3> centre, double radius_mm, float voxel_mm, float band) {
    Sdf field;
    field.voxel_mm = voxel_mm;
    field.far = band * voxel_mm;
    field.step = field.far / 32767.0F;
    const double reach = radius_mm / voxel_mm + band + 2.0;
    const auto distance = [&](double x, double y, double z) {
        const double dx = (x - centre[0]) * voxel_mm;
        const double dy = (y - centre[1]) * voxel_mm;
        const double dz = (z - centre[2]) * voxel_mm;
        return std::sqrt(dx * dx + dy * dy + dz * dz) - radius_mm;
    };
    std::array<std::int32_t, 3> lo{};
    std::array<std::int32_t, 3> hi{};
    for (int a = 0; a < 3; ++a) {
        lo[a] = static_cast<std::int32_t>(std::floor(centre[a] - reach)) >> 3;
        hi[a] = static_cast<std::int32_t>(std::ceil(centre[a] + reach)) >> 3;
    }
    std::vector<std::int16_t> samples(512);
    for (std::int32_t tz = lo[2]; tz <= hi[2]; ++tz) {
        for (std::int32_t ty = lo[1]; ty <= hi[1]; ++ty) {
            for (std::int32_t tx = lo[0]; tx <= hi[0]; ++tx) {
                bool in_band = false;
                for (std::uint32_t n = 0; n < 512; ++n) {
                    const double d = distance(8.0 * tx + (n & 7U), 8.0 * ty + ((n >> 3) & 7U), 8.0 * tz + (n >> 6));
                    in_band = in_band || std::fabs(static_cast<float>(d)) < field.far;
                    samples[n] = core_volume::sdf::encode(static_cast<float>(d), field.far);
                }
                if (!in_band) continue;
                auto stored = field.tiles.insert(TileKey{tx, ty, tz});
                std::copy(samples.begin(), samples.end(), stored.begin());
            }
        }
    }
    const auto keys = field.tiles.keys();
    field.inside_runs = core_volume::sdf::gap_runs(keys, [&](const TileKey& t) {
        return distance(8.0 * t.x + 3.5, 8.0 * t.y + 3.5, 8.0 * t.z + 3.5) < 0.0;
    });
    return field;
}

// Six times the signed volume, summed in double about `about` (mm).
double signed_volume(const Mesh& mesh, std::array<double, 3> about) {
    double sum = 0.0;
    for (const Triangle& t : mesh.triangles) {
        std::array<std::array<double, 3>, 3> p{};
        for (int c = 0; c < 3; ++c) {
            const Vec3 v = mesh.positions[t[c]];
            p[c] = {v.x - about[0], v.y - about[1], v.z - about[2]};
        }
        const auto& [a, b, c] = p;
        sum += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return sum / 6.0;
}

void expect_closed(const Mesh& mesh) {
    const auto d = core_geometry::validate::diagnose(mesh);
    EXPECT_GT(d.faces, 0U);
    EXPECT_EQ(d.boundary_edges, 0U);
    EXPECT_EQ(d.unbalanced_edges, 0U);
    EXPECT_EQ(d.non_manifold_edges, 0U);
    EXPECT_EQ(d.degenerate_faces, 0U);
}

// The parts of every meshed tile, in the join order.
std::vector<ex::TilePart> all_parts(const Sdf& field) {
    std::vector<ex::TilePart> parts;
    ex::Block block;
    ex::CutTable cuts;
    for (const TileKey& key : ex::meshed_tiles(field)) {
        ex::read_block(field, key, block);
        ex::mesh_tile(block, key, field.voxel_mm, parts.emplace_back(), cuts);
    }
    return parts;
}

// ---- field reads and tile selection ----

TEST(ExtractBlock, EqualsValueAtEveryPoint) {
    Sdf field;
    field.voxel_mm = 0.25F;
    field.far = 32767.0F;
    field.step = 1.0F;
    const auto store = [&](TileKey key, std::int16_t bias) {
        auto s = field.tiles.insert(key);
        for (std::size_t n = 0; n < s.size(); ++n) s[n] = static_cast<std::int16_t>(static_cast<int>(n) - bias);
    };
    store({0, 0, 0}, 256);
    store({0, 0, 3}, 100);
    store({1, 1, 1}, 400);
    store({-268435456, 268435455, 5}, 7);  // at the ends of the lattice
    field.inside_runs[{0, 0}] = {{1, 2}};

    const TileKey blocks[] = {
        {0, 0, 0},            // stored, skirt in absent tiles and in a run
        {-1, -1, -1},         // absent, corner of the skirt in a stored tile
        {0, 0, 1},            // inside a run, skirt in the run, outside and in a stored tile
        {0, 0, 2},            // inside a run, +z skirt in a stored tile
        {0, 1, 0},            // absent, +xz skirt in a stored tile
        {7, -9, 12},          // far outside
        {-268435456, 268435455, 5},   // stored; its +y skirt lies past the lattice
        {-268435457 + 1, 268435454, 4},
    };
    ex::Block block;
    for (const TileKey& key : blocks) {
        SCOPED_TRACE(testing::Message() << key.x << ", " << key.y << ", " << key.z);
        ex::read_block(field, key, block);
        for (std::int64_t k = 0; k < 9; ++k) {
            for (std::int64_t j = 0; j < 9; ++j) {
                for (std::int64_t i = 0; i < 9; ++i) {
                    const std::int64_t x = 8LL * key.x + i;
                    const std::int64_t y = 8LL * key.y + j;
                    const std::int64_t z = 8LL * key.z + k;
                    const float got = block[static_cast<std::size_t>(i + 9 * j + 81 * k)];
                    const bool on_lattice = x <= I32_MAX && y <= I32_MAX && z <= I32_MAX;
                    const float want = on_lattice ? field.value(Lattice{static_cast<std::int32_t>(x),
                                                                        static_cast<std::int32_t>(y),
                                                                        static_cast<std::int32_t>(z)})
                                                  : field.far;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
                        << i << " " << j << " " << k;
                }
            }
        }
    }
}

TEST(ExtractTiles, AbsentNeighboursJoinThroughTheirSkirt) {
    // One stored tile, wholly inside, in empty space: the surface runs through the
    // cells between it and its seven lower neighbours, which are absent and must be
    // meshed too; nothing beyond them is.
    Sdf field;
    field.voxel_mm = 1.0F;
    field.far = 2.0F;
    field.step = field.far / 32767.0F;
    auto s = field.tiles.insert(TileKey{3, -2, 5});
    std::fill(s.begin(), s.end(), std::int16_t{-16000});

    std::set<LatticeTuple> got;
    for (const TileKey& key : ex::meshed_tiles(field)) got.insert(tuple_of(key));
    std::set<LatticeTuple> want;
    for (int n = 0; n < 8; ++n) want.insert({3 - (n & 1), -2 - ((n >> 1) & 1), 5 - ((n >> 2) & 1)});
    EXPECT_EQ(got, want);

    const Mesh mesh = ex::extract(field);
    expect_closed(mesh);
    // Every edge leaving the tile's points crosses a third of a voxel out (-0.977 to
    // +2): a box of side 7 + 2 * 0.328 voxels, its edges and corners rounded inward.
    const double t = (16000.0 * 2.0 / 32767.0) / (16000.0 * 2.0 / 32767.0 + 2.0);
    const double box = std::pow(7.0 + 2.0 * t, 3.0);
    const double volume = signed_volume(mesh, {0.0, 0.0, 0.0});
    EXPECT_GT(volume, 0.9 * box);
    EXPECT_LT(volume, 1.01 * box);
}

TEST(ExtractTiles, OrderIsByZThenXThenY) {
    const Sdf field = sphere_field({1.3, -2.2, 0.7}, 3.0, 0.5, 2.0F);
    const auto tiles = ex::meshed_tiles(field);
    ASSERT_FALSE(tiles.empty());
    for (std::size_t n = 1; n < tiles.size(); ++n) {
        const auto a = std::tuple(tiles[n - 1].z, tiles[n - 1].x, tiles[n - 1].y);
        const auto b = std::tuple(tiles[n].z, tiles[n].x, tiles[n].y);
        EXPECT_LT(a, b);
    }
    for (const TileKey& key : field.tiles.keys()) {
        EXPECT_TRUE(std::ranges::find(tiles, key) != tiles.end());
    }
}

// ---- local rules ----

TEST(ExtractCell, CrossingRules) {
    constexpr float tiny = 0x1p-24F;
    struct Case {
        std::string name;
        std::array<float, 8> corners;
        Lattice cell;
        float voxel;
        std::optional<ex::Cut> want;
    };
    const Case cases[] = {
        {"all positive", {1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0}, 1.0F, std::nullopt},
        {"zero to positive is not crossed", {0, 1, 0, 1, 0, 1, 0, 1}, {0, 0, 0}, 1.0F, std::nullopt},
        {"zero is outside", {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}, 1.0F, std::nullopt},
        {"all negative", {-1, -1, -1, -1, -1, -1, -1, -1}, {0, 0, 0}, 1.0F, std::nullopt},
        // Odd corners negative, even ones 0: the four x edges cross at their 0 end.
        {"zero to negative crosses at the zero end",
         {0, -1, 0, -1, 0, -1, 0, -1},
         {2, 3, 4},
         1.0F,
         ex::Cut{{2.0F, 3.5F, 4.5F}, {-1.0F, 0.0F, 0.0F}}},
        {"ends 2^-23 apart cross at the midpoint",
         {-tiny, tiny, -tiny, tiny, -tiny, tiny, -tiny, tiny},
         {0, 0, 0},
         2.0F,
         ex::Cut{{1.0F, 1.0F, 1.0F}, {1.0F, 0.0F, 0.0F}}},
        {"ends 2^-22 apart cross by their values",
         {-tiny, 3 * tiny, -tiny, 3 * tiny, -tiny, 3 * tiny, -tiny, 3 * tiny},
         {0, 0, 0},
         2.0F,
         ex::Cut{{0.5F, 1.0F, 1.0F}, {1.0F, 0.0F, 0.0F}}},
        // Surface at lattice x = 10, voxel 0.5: the point lands on x = 5 mm.
        {"lattice to mm",
         {-0.5F, 0.0F, -0.5F, 0.0F, -0.5F, 0.0F, -0.5F, 0.0F},
         {9, -4, 7},
         0.5F,
         ex::Cut{{5.0F, -1.75F, 3.75F}, {1.0F, 0.0F, 0.0F}}},
        // Corners 0 and 7 inside: six crossings at the edge middles, the gradient cancels.
        {"zero gradient",
         {-1, 1, 1, 1, 1, 1, 1, -1},
         {1, 1, 1},
         1.0F,
         ex::Cut{{1.5F, 1.5F, 1.5F}, {0.0F, 0.0F, 0.0F}}},
        // One inside corner: crossings at a quarter of its three edges.
        {"corner",
         {-1, 3, 3, 3, 3, 3, 3, 3},
         {-1, 0, 0},
         4.0F,
         ex::Cut{{-4.0F + 1.0F / 3.0F, 1.0F / 3.0F, 1.0F / 3.0F},
                 {1.0F / std::sqrt(3.0F), 1.0F / std::sqrt(3.0F), 1.0F / std::sqrt(3.0F)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = ex::cut_cell(c.corners, c.cell, c.voxel);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        for (int a = 0; a < 3; ++a) {
            EXPECT_FLOAT_EQ(got->point[a], c.want->point[a]) << "axis " << a;
            EXPECT_NEAR(got->normal[a], c.want->normal[a], 1e-6F) << "axis " << a;
        }
    }
}

// A tile's block from a function of the lattice point.
template <class F>
ex::Block block_of(F&& f) {
    ex::Block block{};
    for (int k = 0; k < 9; ++k) {
        for (int j = 0; j < 9; ++j) {
            for (int i = 0; i < 9; ++i) block[static_cast<std::size_t>(i + 9 * j + 81 * k)] = f(i, j, k);
        }
    }
    return block;
}

// The octant (0 .. 7) of each cut cell, found from the block's corner signs alone.
std::set<int> cut_octants(const ex::Block& block) {
    std::set<int> octants;
    for (int z = 0; z < 8; ++z) {
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                int negative = 0;
                for (int n = 0; n < 8; ++n) {
                    const int i = x + (n & 1) + 9 * (y + ((n >> 1) & 1)) + 81 * (z + (n >> 2));
                    negative += block[static_cast<std::size_t>(i)] < 0.0F ? 1 : 0;
                }
                if (negative != 0 && negative != 8) octants.insert(x / 4 + 2 * (y / 4) + 4 * (z / 4));
            }
        }
    }
    return octants;
}

std::map<std::uint32_t, std::vector<Lattice>> cells_by_vertex(const ex::TilePart& part) {
    std::map<std::uint32_t, std::vector<Lattice>> groups;
    for (const ex::CellVertex& cv : part.cells) groups[cv.vertex].push_back(cv.cell);
    return groups;
}

TEST(ExtractCluster, PlaneGivesOneVertexPerOctantItCuts) {
    struct Case {
        std::string name;
        float a, b, c, d;  // value = a x + b y + c z - d, lattice units
    };
    const Case cases[] = {
        {"level", 0.0F, 0.0F, 1.0F, 4.3F},
        {"tilted", 0.3F, 0.2F, 1.0F, 4.1F},
        {"steep", 1.0F, -0.45F, 0.35F, 3.05F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ex::Block block = block_of([&](int i, int j, int k) {
            return c.a * static_cast<float>(i) + c.b * static_cast<float>(j) + c.c * static_cast<float>(k) - c.d;
        });
        ex::TilePart part;
        ex::CutTable cuts;
        ex::mesh_tile(block, TileKey{0, 0, 0}, 1.0F, part, cuts);
        const std::set<int> octants = cut_octants(block);
        ASSERT_FALSE(octants.empty());
        EXPECT_EQ(part.vertices.size(), octants.size());
        // Each vertex gathers exactly the cut cells of one octant.
        const auto groups = cells_by_vertex(part);
        ASSERT_EQ(groups.size(), octants.size());
        std::set<int> seen;
        for (const auto& [vertex, cells] : groups) {
            const auto octant = [](Lattice p) { return p.x / 4 + 2 * (p.y / 4) + 4 * (p.z / 4); };
            for (const Lattice& cell : cells) EXPECT_EQ(octant(cell), octant(cells.front()));
            EXPECT_TRUE(seen.insert(octant(cells.front())).second);
        }
    }
}

TEST(ExtractCluster, LevelPlaneVertexIsTheMeanOfItsCells) {
    // Every cut cell of z = 4.3 has normal (0, 0, 1) and its point at its centre in x
    // and y: the octant's vertex is the mean, with no move.
    const ex::Block block = block_of([](int, int, int k) { return static_cast<float>(k) - 4.3F; });
    ex::TilePart part;
    ex::CutTable cuts;
    ex::mesh_tile(block, TileKey{1, 2, 0}, 0.5F, part, cuts);
    ASSERT_EQ(part.vertices.size(), 4U);
    const float centres[][2] = {{4.0F + 1.0F, 8.0F + 1.0F}, {6.0F + 1.0F, 8.0F + 1.0F},
                                {4.0F + 1.0F, 10.0F + 1.0F}, {6.0F + 1.0F, 10.0F + 1.0F}};
    for (std::size_t v = 0; v < 4; ++v) {
        EXPECT_EQ(part.vertices[v].x, centres[v][0]);
        EXPECT_EQ(part.vertices[v].y, centres[v][1]);
        EXPECT_FLOAT_EQ(part.vertices[v].z, 4.3F * 0.5F);
    }
}

TEST(ExtractCluster, ConvexEdgeVertexMovesOutwardByAtMostHalfAVoxel) {
    // The box x < 1.5, y < 1.5 (lattice units, voxel 2 mm): its edge along z runs
    // through the first cells of the two lower octants, whose cut cells have normals
    // (1,0,0), (0,1,0) and their diagonal.
    constexpr float voxel = 2.0F;
    const ex::Block block = block_of([](int i, int j, int) {
        return std::max(static_cast<float>(i) - 1.5F, static_cast<float>(j) - 1.5F) * voxel;
    });
    ex::TilePart part;
    ex::CutTable cuts;
    ex::mesh_tile(block, TileKey{0, 0, 0}, voxel, part, cuts);
    ASSERT_EQ(part.vertices.size(), 2U);
    ASSERT_EQ(part.cells.size(), 24U);
    // Mean of the members, by hand: in x and y (1.5 + 0.5 + 1.25) / 3 voxels, in z the
    // middle of the octant.
    const float mean_xy = 3.25F / 3.0F * voxel;
    for (std::size_t v = 0; v < 2; ++v) {
        const Vec3 p = part.vertices[v];
        SCOPED_TRACE(v);
        EXPECT_FLOAT_EQ(p.x, p.y);
        EXPECT_FLOAT_EQ(p.z, (v == 0 ? 2.0F : 6.0F) * voxel);
        const float moved = (p.x - mean_xy) * std::sqrt(2.0F);  // along (1, 1, 0) / sqrt(2)
        EXPECT_GT(moved, 0.01F * voxel);
        EXPECT_LE(moved, 0.5F * voxel * (1.0F + 1e-5F));
    }
}

TEST(ExtractCluster, SingleCellsKeepTheirOwnPoint) {
    struct Case {
        std::string name;
        Vec3 normal;
    };
    const Case cases[] = {{"unit normal", {0.0F, 0.6F, 0.8F}}, {"zero normal", {0.0F, 0.0F, 0.0F}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ex::CutTable cuts;
        const ex::Cut cut{{10.3F, -7.1F, 2.2F}, c.normal};
        cuts[5 + 8 * 6 + 64 * 7] = cut;
        ex::TilePart part;
        ex::cluster(cuts, Lattice{4, 4, 4}, 4, Lattice{-8, 16, 24}, part, 0.5F);
        ASSERT_EQ(part.vertices.size(), 1U);
        EXPECT_EQ(part.vertices[0], cut.point);
        ASSERT_EQ(part.cells.size(), 1U);
        EXPECT_EQ(part.cells[0], (ex::CellVertex{Lattice{-3, 22, 31}, 0}));
        // A cube without cut cells emits nothing.
        ex::cluster(cuts, Lattice{0, 0, 0}, 4, Lattice{-8, 16, 24}, part, 0.5F);
        EXPECT_EQ(part.vertices.size(), 1U);
    }
}

TEST(ExtractCluster, ZeroGradientCellEndsAlone) {
    // A flat layer of cut cells at z = 1 (normal +z) with one cell of zero gradient
    // among them: every cube holding it splits down to the cell itself.
    ex::CutTable cuts;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            cuts[static_cast<std::size_t>(x + 8 * y + 64)] =
                ex::Cut{{static_cast<float>(x) + 0.5F, static_cast<float>(y) + 0.5F, 1.5F}, {0.0F, 0.0F, 1.0F}};
        }
    }
    const ex::Cut odd{{1.5F, 1.5F, 1.5F}, {0.0F, 0.0F, 0.0F}};
    cuts[1 + 8 + 64] = odd;
    ex::TilePart part;
    ex::cluster(cuts, Lattice{0, 0, 0}, 4, Lattice{0, 0, 0}, part, 0.5F);
    const auto groups = cells_by_vertex(part);
    bool found = false;
    for (const auto& [vertex, cells] : groups) {
        if (std::ranges::find(cells, Lattice{1, 1, 1}) == cells.end()) continue;
        found = true;
        EXPECT_EQ(cells.size(), 1U);
        EXPECT_EQ(part.vertices[vertex], odd.point);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(part.cells.size(), 16U);
}

// ---- the join ----

TEST(ExtractJoin, CoincidentFaces) {
    // Four cells around one lattice edge; the first cell's vertex is the largest, as
    // in a real join.
    const Lattice a{0, 0, 0};
    const Lattice b{0, -1, 0};
    const Lattice c{0, -1, -1};
    const Lattice d{0, 0, -1};
    const Lattice missing{5, 5, 5};
    const ex::Quad q{a, b, c, d};         // faces (3, 2, 1), (3, 1, 0)
    const ex::Quad reversed{a, d, c, b};  // faces (3, 0, 1), (3, 1, 2)
    const std::vector<ex::CellVertex> distinct = {{d, 0}, {c, 1}, {b, 2}, {a, 3}};
    const std::vector<ex::CellVertex> merged = {{d, 0}, {c, 1}, {b, 2}, {a, 2}};
    struct Case {
        std::string name;
        std::vector<ex::CellVertex> cells;
        std::vector<ex::Quad> quads;
        std::vector<Triangle> want;
        std::uint64_t dropped = 0;
    };
    const Case cases[] = {
        {"opposite windings both vanish", distinct, {q, reversed}, {}},
        {"same winding both stay", distinct, {q, q}, {{3, 2, 1}, {3, 1, 0}, {3, 2, 1}, {3, 1, 0}}},
        {"an opposite face takes the last repeat", distinct, {q, q, reversed}, {{3, 2, 1}, {3, 1, 0}}},
        {"a vacant key takes a new face", distinct, {q, reversed, q}, {{3, 2, 1}, {3, 1, 0}}},
        {"a vacant key takes either winding", distinct, {q, reversed, reversed}, {{3, 0, 1}, {3, 1, 2}}},
        {"three against one", distinct, {q, q, q, reversed}, {{3, 2, 1}, {3, 1, 0}, {3, 2, 1}, {3, 1, 0}}},
        {"a face over one cluster twice is skipped", merged, {q}, {{2, 1, 0}}},
        {"a quad with an unmapped cell is dropped", distinct, {q, ex::Quad{a, b, missing, d}}, {{3, 2, 1}, {3, 1, 0}}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ex::TilePart part;
        part.vertices.assign(4, Vec3{});
        part.cells = k.cells;
        part.quads = k.quads;
        ex::Joiner joiner;
        joiner.join(std::span(&part, 1));
        EXPECT_EQ(joiner.dropped_quads(), k.dropped);
        const Mesh mesh = std::move(joiner).finish();
        EXPECT_EQ(mesh.positions.size(), 4U);
        EXPECT_EQ(mesh.triangles, k.want);
    }
}

TEST(ExtractJoin, WrittenBookkeeping) {
    ex::Written written;
    const ex::Written::Key key{1, 2, 3};
    EXPECT_EQ(written.write(key, true, 0), ex::Written::VACANT);
    EXPECT_EQ(written.write(key, true, 4), ex::Written::VACANT);
    EXPECT_EQ(written.write(key, true, 6), ex::Written::VACANT);
    EXPECT_EQ(written.find(key), (ex::Written::Entry{0, true}));
    EXPECT_EQ(std::vector(written.repeats(key).begin(), written.repeats(key).end()),
              (std::vector<std::uint32_t>{4, 6}));
    EXPECT_EQ(written.write(key, false, 9), 6U);
    EXPECT_EQ(written.write(key, false, 9), 4U);
    EXPECT_EQ(written.repeat_keys(), 0U);
    EXPECT_EQ(written.write(key, false, 9), 0U);
    EXPECT_EQ(written.find(key), (ex::Written::Entry{ex::Written::VACANT, true}));
    EXPECT_EQ(written.write(key, false, 9), ex::Written::VACANT);
    EXPECT_EQ(written.find(key), (ex::Written::Entry{9, false}));
    EXPECT_EQ(written.find(ex::Written::Key{1, 2, 4}), std::nullopt);

    // Many keys: growth keeps every entry.
    for (std::uint32_t n = 0; n < 1000; ++n) written.write({n, n + 1, n + 2}, (n & 1U) != 0, n + 100);
    for (std::uint32_t n = 0; n < 1000; ++n) {
        if (n == 1) continue;  // {1, 2, 3}: the other flag, so it cancelled the face there
        EXPECT_EQ(written.find({n, n + 1, n + 2}), (ex::Written::Entry{n + 100, (n & 1U) != 0}));
    }
    // Keeping only what names 500 .. 999: everything else goes, repeats included.
    std::vector<std::uint8_t> named(500, 1);
    written.retain(500, named);
    EXPECT_EQ(written.size(), 498U);
    EXPECT_EQ(written.find(key), std::nullopt);
    EXPECT_EQ(written.find({499, 500, 501}), std::nullopt);
    EXPECT_EQ(written.find({500, 501, 502}), (ex::Written::Entry{600, false}));
    EXPECT_EQ(written.repeat_keys(), 0U);
}

TEST(ExtractJoin, ClosingALayerKeepsOnlyItsTopRow) {
    const Lattice t1{0, 0, 7};
    const Lattice t2{1, 0, 7};
    const Lattice t3{2, 0, 7};
    const Lattice low{0, 0, 6};
    ex::TilePart first;
    first.vertices.assign(4, Vec3{});
    first.cells = {{t1, 0}, {t2, 1}, {t3, 2}, {low, 3}};
    first.quads = {{t3, t2, t1, low}};  // faces (2, 1, 0) and (2, 0, 3)

    ex::Joiner joiner;
    joiner.join(std::span(&first, 1));
    EXPECT_EQ(joiner.mapped_cells(), 4U);
    EXPECT_EQ(joiner.written().size(), 2U);
    joiner.close_layer(0);
    EXPECT_EQ(joiner.mapped_cells(), 3U);
    EXPECT_EQ(joiner.written().size(), 1U);
    EXPECT_TRUE(joiner.written().find({0, 1, 2}).has_value());
    EXPECT_FALSE(joiner.written().find({0, 2, 3}).has_value());

    // The next layer cancels a kept face across the seam; a quad naming the pruned
    // cell is dropped.
    ex::TilePart second;
    second.vertices.assign(1, Vec3{});
    second.cells = {{Lattice{0, 0, 8}, 0}};
    second.quads = {{t3, t1, t2, t2}, {t3, t2, low, t1}};
    joiner.join(std::span(&second, 1));
    EXPECT_EQ(joiner.dropped_quads(), 1U);
    joiner.close_layer(1);
    EXPECT_EQ(joiner.mapped_cells(), 0U);
    EXPECT_EQ(joiner.written().size(), 0U);
    const Mesh mesh = std::move(joiner).finish();
    EXPECT_EQ(mesh.positions.size(), 5U);
    EXPECT_EQ(mesh.triangles, (std::vector<Triangle>{{2, 0, 3}}));
}

// ---- whole fields ----

TEST(Extract, EmptyFieldGivesEmptyMesh) {
    Sdf field;
    int asked = 0;
    const Mesh mesh = ex::extract(field, [&] {
        ++asked;
        return false;
    });
    EXPECT_TRUE(mesh.positions.empty());
    EXPECT_TRUE(mesh.triangles.empty());
    EXPECT_EQ(asked, 0);
}

TEST(Extract, CancelGivesEmptyMesh) {
    const Sdf field = sphere_field({0.3, -0.2, 0.1}, 4.0, 0.5, 2.0F);
    const Mesh full = ex::extract(field, [] { return false; });
    ASSERT_FALSE(full.triangles.empty());
    EXPECT_EQ(full, ex::extract(field));
    for (const int stop_at : {1, 2, 3}) {
        SCOPED_TRACE(stop_at);
        int asked = 0;
        const Mesh mesh = ex::extract(field, [&] { return ++asked >= stop_at; });
        EXPECT_EQ(asked, stop_at);
        EXPECT_TRUE(mesh.positions.empty());
        EXPECT_TRUE(mesh.triangles.empty());
    }
}

TEST(Extract, SphereIsClosedOutwardAndOfItsVolume) {
    struct Case {
        std::string name;
        std::array<double, 3> centre;  // lattice units
        double radius_mm;
        float voxel;
    };
    const Case cases[] = {
        // Radii of 40 voxels and more: clusters span up to 4 voxels, so the facets cut
        // chords whose loss of volume stays well below 1 %.
        {"near the origin", {0.6, -0.4, 0.2}, 20.0, 0.5F},
        {"across negative tiles", {-8.3, -15.9, -0.45}, 21.0, 0.5F},
        // Beyond 2^19 cells on every axis, where narrower cell keys would alias.
        {"far from the origin", {-700000.3, 650000.45, 600000.2}, 0.4, 0.01F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sdf field = sphere_field(c.centre, c.radius_mm, c.voxel, 2.0F);
        const Mesh mesh = ex::extract(field);
        expect_closed(mesh);
        const std::array<double, 3> centre_mm{c.centre[0] * c.voxel, c.centre[1] * c.voxel, c.centre[2] * c.voxel};
        const double want = 4.0 / 3.0 * std::numbers::pi * c.radius_mm * c.radius_mm * c.radius_mm;
        EXPECT_NEAR(signed_volume(mesh, centre_mm), want, 0.01 * want);
        // Every vertex near the sphere.
        for (const Vec3& p : mesh.positions) {
            const double dx = p.x - centre_mm[0];
            const double dy = p.y - centre_mm[1];
            const double dz = p.z - centre_mm[2];
            ASSERT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), c.radius_mm, 1.0 * c.voxel);
        }
    }
}

TEST(Extract, SeamsShareCells) {
    // Every cut cell belongs to one tile and one vertex, and every quad finds its four
    // cells among the meshed tiles.
    const Sdf field = sphere_field({-3.7, 2.1, 4.4}, 5.0, 0.5, 1.5F);
    const auto parts = all_parts(field);
    std::set<LatticeTuple> cells;
    std::size_t quads = 0;
    for (const ex::TilePart& part : parts) {
        for (const ex::CellVertex& cv : part.cells) EXPECT_TRUE(cells.insert(tuple_of(cv.cell)).second);
        quads += part.quads.size();
    }
    ASSERT_GT(quads, 0U);
    for (const ex::TilePart& part : parts) {
        for (const ex::Quad& q : part.quads) {
            for (const Lattice& cell : q) ASSERT_TRUE(cells.contains(tuple_of(cell)));
        }
    }
    // Clusters stay within their tile: a vertex gathers cells of one tile only.
    for (const ex::TilePart& part : parts) {
        for (const auto& [vertex, members] : cells_by_vertex(part)) {
            const TileKey t = core_volume::sdf::tile_of(members.front());
            for (const Lattice& m : members) EXPECT_EQ(core_volume::sdf::tile_of(m), t);
        }
    }
}

TEST(Extract, SameBitsAtAnyThreadCount) {
    const Sdf field = sphere_field({0.6, -20.4, 9.2}, 7.0, 0.5, 2.0F);
    const auto [one, many] = core_base::testing::in_one_and_many([&] { return ex::extract(field); });
    ASSERT_FALSE(one.triangles.empty());
    EXPECT_EQ(one.triangles, many.triangles);
    ASSERT_EQ(one.positions.size(), many.positions.size());
    for (std::size_t n = 0; n < one.positions.size(); ++n) {
        for (int a = 0; a < 3; ++a) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(one.positions[n][a]),
                      std::bit_cast<std::uint32_t>(many.positions[n][a]));
        }
    }
}

TEST(Extract, BuiltCubeRoundTrips) {
    // A closed outward 40 mm cube.
    Mesh cube;
    for (int n = 0; n < 8; ++n) {
        cube.positions.push_back({(n & 1) != 0 ? 40.0F : 0.0F, (n & 2) != 0 ? 40.0F : 0.0F,
                                  (n & 4) != 0 ? 40.0F : 0.0F});
    }
    cube.triangles = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                      {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    ASSERT_GT(signed_volume(cube, {0.0, 0.0, 0.0}), 0.0);
    const auto bvh = core_geometry::bvh::Bvh::build(cube);
    const core_volume::build::FieldSettings settings{
        .budget_bytes = 0, .voxel_mm = 0.5F, .band = 2.0F, .iso_mm = 0.0F};
    const auto field = core_volume::build::build(cube, bvh, settings);
    ASSERT_TRUE(field.has_value());
    const Mesh mesh = ex::extract(*field);
    expect_closed(mesh);
    EXPECT_NEAR(signed_volume(mesh, {20.0, 20.0, 20.0}), 64000.0, 0.005 * 64000.0);
}

}  // namespace
