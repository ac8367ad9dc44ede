#pragma once
// The second half of the nearest-triangle search of a field build: the seeds of the
// coarse cells are spread outward wave by wave in the order in which the tile flood
// reached the tiles, each cell swept over a 10 x 10 x 10 block that holds its 512
// points and a one-point halo; then every cell is settled against its neighbours.
// Also the walk over the points of one tile or one coarse cell.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"
#include "core_volume/keys.hpp"
#include "core_volume/lattice.hpp"
#include "core_volume/scatter.hpp"
#include "core_volume/sdf.hpp"
#include "core_volume/sign.hpp"

namespace core_volume::sweep {

using scatter::CellMap;
using scatter::Slots;
using sdf::Lattice;

// The 512 lattice offsets (x, y, z), each 0..7, of one tile or one coarse cell, as
// a range: each offset once, x fastest, so the n-th offset is the point with
// `sdf::sample_index` n. Add the offsets to 8 * key for the tile's lattice points.
// Allocates nothing.
[[nodiscard]] constexpr auto tile_voxels() noexcept {
    return std::views::iota(std::uint32_t{0}, sdf::TILE_SAMPLES) | std::views::transform([](std::uint32_t n) {
               return sdf::Lattice{static_cast<std::int32_t>(n & 7U), static_cast<std::int32_t>((n >> 3) & 7U),
                                   static_cast<std::int32_t>(n >> 6)};
           });
}

// A cell's points with a one-point halo: block coordinate (i, j, k), each 0..9, at
// index i + 10 j + 100 k, stands for coarse point 8 * cell - 1 + (i, j, k).
inline constexpr std::size_t BLOCK_EDGE = 10;
inline constexpr std::size_t BLOCK_POINTS = 1000;
using Block = std::array<std::uint32_t, BLOCK_POINTS>;

// What every step reads: the mesh, its corner list and tree, and the coarse spacing.
struct Context {
    const core_geometry::mesh::Mesh& mesh;
    const scatter::Faces& faces;
    const core_geometry::bvh::Bvh& bvh;
    float c = 1.0F;  // coarse spacing, mm
};

// One map that a block looks neighbours up in: `index` gives the position of a
// cell's slots in `arrays`.
struct Source {
    const keys::KeyIndex* index = nullptr;
    const std::vector<Slots>* arrays = nullptr;

    [[nodiscard]] const Slots* find(Lattice cell) const noexcept {
        const std::uint32_t n = index->find(cell);
        return n == keys::KeyIndex::NONE ? nullptr : &(*arrays)[n];
    }
};
[[nodiscard]] inline Source source_of(const CellMap& map) noexcept { return Source{&map.index, &map.arrays}; }

// The waves of coarse cells: each wave's tiles mapped to their coarse cell (floor
// division by `factor`), a cell kept only the first time it is met in any wave so
// far, each wave's cells sorted by (x, y, z). Waves may come out empty.
[[nodiscard]] std::vector<std::vector<Lattice>> coarsened(std::span<const std::vector<sdf::TileKey>> waves,
                                                          int factor);

// The block of `cell`: every slot empty, then for the 27 cells around it (dz
// outermost, then dy, then dx, each -1, 0, +1, the cell itself included) the first
// source that holds the neighbour supplies its points (offset 0 copies points 0..7
// to block 1..8, -1 copies point 7 to block 0, +1 point 0 to block 9).
[[nodiscard]] Block assemble(Lattice cell, std::span<const Source> sources) noexcept;

// Sweeps one block (eight passes over the interior, upwind neighbours offering
// their triangles) and returns the cell's 512 slots; a point no pass reached asks
// the tree for its nearest face. Allocates nothing.
[[nodiscard]] Slots swept_block(const Context& ctx, Lattice cell, const Block& block);

// The slots of one cell of a wave from the block assembled over `sources` (the
// previous wave's results, the wave's before, the seeds), or none when no slot of
// the block holds a triangle.
[[nodiscard]] std::optional<Slots> carry(const Context& ctx, Lattice cell, std::span<const Source> sources);

// The improved slots of one settled cell, when a border point finds a nearer
// triangle in the halo of the block assembled over `sources` (the settled map, then
// the seeds); none when the cell keeps its slots.
[[nodiscard]] std::optional<Slots> settle(const Context& ctx, Lattice cell, std::span<const Source> sources);

// The whole spread: the waves in order (asking `cancelled`, when present, before
// each wave and once after the last; a true answer stops the waves there and skips
// settling), cells without slots pending into the next wave and dropped after the
// last, then settling in parallel with the results written back after all are
// done. The result does not depend on the thread count.
struct Spread {
    CellMap cells;  // every cell that got slots
    bool cancelled = false;
    double waves_s = 0.0;         // seconds spent on the waves
    double settle_s = 0.0;        // and on settling
    std::uint64_t resettled = 0;  // cells that settling swept again
};
[[nodiscard]] Spread spread(const Context& ctx, std::span<const std::vector<Lattice>> waves, const CellMap& seeds,
                            const std::function<bool()>& cancelled);

// ---- Fill ----

// A tile the flood retained, with its centre's signed distance to the mesh (mm).
struct Retained {
    sdf::TileKey key;
    float centre = 0.0F;
};

// The lengths a fill works with (see the field build).
struct FillLengths {
    float voxel_mm = 1.0F;
    float band_mm = 1.0F;
    float iso_mm = 0.0F;
    float h = 0.0F;  // half the diagonal of a tile's lattice points
    int factor = 2;
};

// The tiles kept by the fill, in retained order, with 512 samples each.
struct Filled {
    std::vector<sdf::TileKey> keys;
    sdf::Samples samples;
    bool cancelled = false;  // the hook answered true before some tile
};

// The 512 samples of every retained tile, in parallel (asking `cancelled`, when
// present, before each tile; such a tile produces nothing): each lattice point
// takes the nearest of the distinct triangles recorded at the 8 corners of its
// coarse cell in `nearest` (the tree's nearest face instead when it lies near the
// iso surface), its sign is decided per octant, and the sample encodes (signed
// distance - iso) over the band. A tile is kept only when a value lies strictly
// inside the band.
[[nodiscard]] Filled fill(const Context& ctx, const sign::Signer& signer, const CellMap& nearest,
                          std::span<const Retained> retained, const FillLengths& lengths,
                          const std::function<bool()>& cancelled);

}  // namespace core_volume::sweep
