#pragma once
// Surface extraction: the zero level of a sparse distance field (`sdf::Sdf`) as an
// indexed triangle mesh, negative values inside, faces wound counter-clockwise seen
// from the positive side. A dual method of the surface-nets kind, worked tile by tile:
//
//   - every lattice cell (the cube between eight neighbouring lattice points) whose
//     corners differ in sign class (negative versus not negative; 0 is outside) is a
//     cut cell, with a point (the mean of the crossings on its edges) and a unit
//     normal (from the corner differences);
//   - within each tile an octree test groups cut cells that lie near one plane into
//     clusters, one mesh vertex each, pulled outward at creases by at most half a voxel;
//   - every lattice edge whose ends differ in sign class gives one quad over the
//     vertices of the four cells around it, split into two triangles;
//   - tiles are computed in parallel one layer (equal tile z) at a time and joined in
//     a fixed order through a map from cell to vertex, so that tile seams share their
//     vertices; coincident faces of opposite winding cancel.
//
// Cells are keyed by their full 32-bit lattice coordinates, so a field anywhere on
// the lattice meshes the same way; lattice sums are done in 64 bits and a coordinate
// outside the 32-bit lattice has no cell. The result is the same, bit for bit, at any
// thread count: parallel work writes into slots of its own and is joined in order.
// Nothing is cached between calls; the field is only read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core_geometry/hash.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_volume/build.hpp"
#include "core_volume/keys.hpp"
#include "core_volume/lattice.hpp"
#include "core_volume/sdf.hpp"

namespace core_volume::extract {

using core_geometry::math::Vec3;
using sdf::Lattice;
using sdf::TileKey;

// Points of a tile's block: the 9 x 9 x 9 lattice points 8 * key .. 8 * key + 8 on
// each axis (its own 512 points and a one-point skirt on the +x, +y and +z sides),
// index i + 9j + 81k for offsets i, j, k in 0 .. 8.
inline constexpr std::size_t BLOCK_EDGE = 9;
inline constexpr std::size_t BLOCK_POINTS = 729;
using Block = std::array<float, BLOCK_POINTS>;

// Cells per tile, indexed x + 8y + 64z by tile-local cell coordinate.
inline constexpr std::size_t TILE_CELLS = 512;

// The surface sample of one cut cell: its point (mm, in the field's frame) and its
// normal (unit length, or zero where the corner differences cancel).
struct Cut {
    Vec3 point;
    Vec3 normal;

    friend bool operator==(const Cut&, const Cut&) = default;
};

// A tile's cut cells, indexed x + 8y + 64z by tile-local cell coordinate.
using CutTable = std::array<std::optional<Cut>, TILE_CELLS>;

// One cut cell and the vertex it belongs to, as an index into its part's vertices
// (inside a part) or into the output positions (in the cell map).
struct CellVertex {
    Lattice cell;
    std::uint32_t vertex = 0;

    friend bool operator==(const CellVertex&, const CellVertex&) = default;
};

// Four cells around one lattice edge, in winding order.
using Quad = std::array<Lattice, 4>;

// What one tile contributes.
struct TilePart {
    // One per cluster, in the order the clusters are accepted (octant order, then
    // recursion order), mm.
    std::vector<Vec3> vertices;
    // One entry per cut cell: the cell's lattice coordinate and its vertex in `vertices`.
    std::vector<CellVertex> cells;
    // One per lattice edge of the tile that changes sign class, in cell order (z
    // outermost, then y, then x) and for each cell the +x, +y, +z edges.
    std::vector<Quad> quads;

    void clear() noexcept {
        vertices.clear();
        cells.clear();
        quads.clear();
    }

    friend bool operator==(const TilePart&, const TilePart&) = default;
};

// The values of tile `key`'s block, exactly as `Sdf::value` answers at each point:
// each of the at most eight tiles the block touches is looked up once (a stored tile
// gives its decoded samples, an absent one -far inside a run of its column, else
// +far). A point outside the 32-bit lattice reads +far. Allocates nothing.
void read_block(const sdf::Sdf& field, TileKey key, Block& block) noexcept;

// The cut of one cell from its eight corner values (corner n at first corner + (n bit
// 0, n bit 1, n bit 2)), its lattice coordinate and the lattice spacing; empty when
// no edge changes sign class. An edge (a, b) crosses where exactly one end is
// negative, at t = ca / (ca - cb) clamped to [0, 1], or at 0.5 when |ca - cb| <=
// 2^-23. The point is voxel_mm * cell + the mean of the crossing offsets (edges in the
// order (0,1), (0,2), (0,4), (1,3), (1,5), (2,3), (2,6), (3,7), (4,5), (4,6), (5,7),
// (6,7)); the normal is the corner-difference gradient divided by its length, or zero
// when the reciprocal of the length is not finite and positive.
[[nodiscard]] std::optional<Cut> cut_cell(const std::array<float, 8>& corners, Lattice cell,
                                          float voxel_mm) noexcept;

// Clusters the cut cells of the cube of `size` cells (4, 2 or 1) whose first cell
// is `origin` (tile-local) and appends one vertex per accepted cluster to
// `part.vertices` and one (tile_base + member, vertex index) entry per member to
// `part.cells`. A cube with no cut cell emits nothing; a single cell is accepted; a
// larger cube is accepted when its mean normal N has a finite positive reciprocal
// length and every member has normal . N > 0 and lies within tolerance_mm of the
// plane through the mean point P with normal N, else it splits into its eight
// half-size cubes (x fastest, then y, then z). An accepted cluster's vertex is P,
// moved along N / |N| by (1 - |N|) * spread_p / spread_n clamped to [0,
// tolerance_mm] when the normals spread (spread_n > 2^-23): outward at creases,
// not at all where the normals agree. Members are taken z outermost, then y, then x.
// Allocates nothing beyond the part's own lists.
void cluster(const CutTable& cuts, Lattice origin, std::int32_t size, Lattice tile_base, TilePart& part,
             float tolerance_mm);

// The part of tile `key` from its block values: cut cells, clusters over the eight
// octants (tolerance half a voxel) and quads. `part` is cleared first; `cuts` is
// scratch. Allocates only when the part's lists grow.
void mesh_tile(const Block& block, TileKey key, float voxel_mm, TilePart& part, CutTable& cuts);

// The tiles to mesh: every stored tile, and every absent tile next to the band whose
// block skirt (the points with an offset of 8) differs in sign class from its first
// point, found by passes outward from the stored tiles toward -x, -y and -z until a
// pass adds none. Sorted by tile z, then x, then y: the order of the layers and of
// the tiles within them. Candidates are tested in parallel in the caller's arena.
[[nodiscard]] std::vector<TileKey> meshed_tiles(const sdf::Sdf& field);

// The record of written faces, keyed by a face's three vertex indices sorted
// ascending: the first face written with a key and its order flag (the face index may
// be VACANT once that face was deleted), and the further faces written with the same
// key and flag. Flat open addressing for the first map; the repeats, which are rare,
// in a hash map of lists.
class Written {
public:
    using Key = std::array<std::uint32_t, 3>;
    static constexpr std::uint32_t VACANT = 0xFFFFFFFFU;

    struct Entry {
        std::uint32_t face = VACANT;
        bool flag = false;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Books a face about to take index `face` with `key` and `flag`. Answers VACANT
    // when the face is to be appended; else the index of an earlier face of the same
    // key and the other flag, which the caller deletes instead of appending the new
    // one (the last of the key's repeats when there are any, else the first face,
    // whose entry becomes vacant with its flag kept).
    std::uint32_t write(const Key& key, bool flag, std::uint32_t face);

    // Keeps only the keys whose three indices are all at or above `base` and marked in
    // `named` (index - base), in both maps.
    void retain(std::uint32_t base, std::span<const std::uint8_t> named);

    [[nodiscard]] std::optional<Entry> find(const Key& key) const noexcept;
    [[nodiscard]] std::span<const std::uint32_t> repeats(const Key& key) const noexcept;
    // Keys in the first map, and keys with a non-empty repeats list.
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] std::size_t repeat_keys() const noexcept { return repeats_.size(); }

private:
    struct Slot {
        Key key{};
        std::uint32_t face = VACANT;
        std::uint32_t repeat_count = 0;
        bool used = false;
        bool flag = false;
    };

    [[nodiscard]] std::size_t home(const Key& key) const noexcept;
    [[nodiscard]] std::size_t locate(const Key& key) const noexcept;
    void rehash(std::size_t slot_count);

    std::vector<Slot> slots_;  // a power of two in size, at most half full, or empty
    std::vector<std::uint32_t> used_;  // the positions of the used slots
    std::vector<Slot> survivors_;      // scratch of `retain`
    unsigned shift_ = 64;
    std::size_t size_ = 0;
    core_geometry::hash::FastMap<Key, std::vector<std::uint32_t>> repeats_;
};

// The serial join of tile parts into one mesh: the cell map (cell -> output vertex),
// the written faces and the growing position and face lists. Parts are joined in the
// order given; a layer is closed before the next one starts.
//
// The cell map is keyed by full lattice coordinates in two levels: a flat index from
// tile key to a table of the tile's 512 cells, so that mapping a cell is an array
// write and finding one costs a tile lookup that neighbouring cells share.
class Joiner {
public:
    // Appends the parts' vertices and maps their cells (a part's cells refer to its own
    // vertices; a cell mapped again takes the new vertex), then turns their quads,
    // part by part and in order, into faces: a quad with a cell missing from the map
    // is dropped, else its vertices (w0, w1, w2, w3) give (w0, w1, w2) and (w0, w2,
    // w3), a face with a repeated index is skipped and the rest are booked in
    // `Written`. A quad may name only cells of its own or an earlier part or of the
    // previous layer's top row. Vertices are copied, cells mapped (when every part
    // keeps to a tile of its own) and quads resolved in parallel in the caller's arena;
    // faces are booked on the calling thread, in part and quad order.
    void join(std::span<const TilePart> parts);

    // Closes the layer of tile z `tile_z`: forgets the cells below lattice z 8 *
    // tile_z + 7 and the written faces whose vertices are not all still named by a cell.
    void close_layer(std::int32_t tile_z);

    // Room for this many positions and faces in all.
    void reserve(std::size_t positions, std::size_t faces);

    // The mesh: positions as appended, faces without the deleted ones, in order.
    [[nodiscard]] core_geometry::mesh::Mesh finish() &&;

    [[nodiscard]] const Written& written() const noexcept { return written_; }
    // Cells in the map.
    [[nodiscard]] std::size_t mapped_cells() const noexcept;
    // Quads dropped so far because a cell was missing from the map.
    [[nodiscard]] std::uint64_t dropped_quads() const noexcept { return dropped_; }

private:
    // The number of the cell table of tile `key`, made (all cells unmapped) when absent.
    std::uint32_t table_number(TileKey key);

    core_geometry::mesh::Mesh mesh_;
    keys::KeyIndex tiles_;               // tile key -> table number
    std::vector<TileKey> table_keys_;    // the tile of each table
    std::vector<std::uint32_t> tables_;  // 512 vertex indices (or keys::KeyIndex::NONE) per table
    Written written_;
    std::uint64_t dropped_ = 0;
    // Scratch of one join, reused: per part its first position, its table, whether its
    // cells lie in one tile, its formed faces and dropped quads; per table a claim.
    std::vector<std::size_t> offsets_;
    std::vector<std::uint32_t> part_tables_;
    std::vector<std::uint8_t> single_;
    std::vector<std::uint8_t> claimed_;
    std::vector<std::vector<core_geometry::mesh::Triangle>> formed_;
    std::vector<std::uint64_t> part_dropped_;
    std::vector<std::uint8_t> named_;
};

// The zero level of `field` as a mesh in the field's frame (mm). Asks `cancel` (when
// given) before each layer, on the calling thread; a true answer returns an empty
// mesh at once and the caller decides what that means. An empty field gives an empty
// mesh. Positions are not compacted: a vertex whose faces all cancelled stays. Never
// fails; parallel steps run in the caller's arena and the result does not depend on
// the thread count.
[[nodiscard]] core_geometry::mesh::Mesh extract(const sdf::Sdf& field, const build::Cancel& cancel = {});

}  // namespace core_volume::extract
