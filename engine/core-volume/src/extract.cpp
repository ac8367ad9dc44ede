/*
 * Turns a sparse tiled field of signed samples into a triangle mesh, where values below zero count
 * as inside. `extract` asks `meshed_tiles` for the tiles to visit, sorted by z, and works through
 * them one z layer at a time. Within a layer, tiles are meshed in parallel: `read_block` gathers
 * samples and `mesh_tile` writes vertices, a cell-to-vertex list and quads that name lattice
 * cells. `Joiner::join` then turns cells into global vertex numbers and quads into triangles, with
 * `Written` pairing off faces on equal vertices. `close_layer` must follow each `join`, in rising
 * z, because it discards what later layers cannot name.
 */
#include "core_volume/extract.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace core_volume::extract {

namespace {

using core_geometry::math::dot;
using core_geometry::math::length;

constexpr std::int64_t LATTICE_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t LATTICE_MAX = std::numeric_limits<std::int32_t>::max();
// Tile keys are lattice coordinates shifted right by 3.
constexpr std::int64_t TILE_MIN = LATTICE_MIN >> 3;
// The shift matches the lattice exactly: the highest tile is 268435455, and 8 * 268435455 + 7 =
// 2147483647, the last 32-bit coordinate. Narrowing a lattice coordinate of a tile in this range
// therefore cannot overflow.
constexpr std::int64_t TILE_MAX = LATTICE_MAX >> 3;
// Two values closer than this cross at the middle of their edge.
constexpr float CLOSE = 1.1920929e-7F;
// Marks an unmapped cell in the joiner's tables, so a real vertex number has to stay below it.
constexpr std::uint32_t NONE = keys::KeyIndex::NONE;

// What one tile answers for all of its points: its samples when stored, else one value.
struct Resolved {
    // Points into the field's own tile storage, so it is valid only while the field is left
    // unchanged.
    const std::int16_t* samples = nullptr;
    // Read only when `samples` is null.
    float absent = 0.0F;
};

bool in_range(std::int64_t v, std::int64_t lo, std::int64_t hi) noexcept { return v >= lo && v <= hi; }

// Tile `key` as `Sdf::value` reads it; a key beyond the lattice holds no point and
// answers +far for the points a block would place there.
Resolved resolve(const sdf::Sdf& field, std::int64_t x, std::int64_t y, std::int64_t z) noexcept {
    // The coordinates arrive in 64 bits and are tested before they are narrowed, because a block
    // at the top tile asks for the tile one above it.
    if (!in_range(x, TILE_MIN, TILE_MAX) || !in_range(y, TILE_MIN, TILE_MAX) || !in_range(z, TILE_MIN, TILE_MAX)) {
        return {nullptr, field.far};
    }
    const TileKey t{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)};
    // Stored samples win over the inside runs, which are consulted only for a tile that has none.
    if (const std::int16_t* samples = field.tiles.find(t)) return {samples, 0.0F};
    const auto column = field.inside_runs.find(sdf::Column{t.x, t.y});
    if (column != field.inside_runs.end()) {
        // Runs are inclusive at both ends: a run from 2 to 4 makes tiles 2, 3 and 4 of this column
        // inside, answering -far, while tile 5 falls through to +far.
        for (const sdf::Run& run : column->second) {
            if (run.first <= t.z && t.z <= run.last) return {nullptr, -field.far};
        }
    }
    return {nullptr, field.far};
}

// The eight tiles a block touches, index dx | dy << 1 | dz << 2.
std::array<Resolved, 8> block_tiles(const sdf::Sdf& field, TileKey key) noexcept {
    std::array<Resolved, 8> tiles;
    for (unsigned n = 0; n < 8; ++n) {
        // Each bit of n moves one step up along one axis, so n = 5 is the tile at +x and +z.
        tiles[n] = resolve(field, static_cast<std::int64_t>(key.x) + (n & 1U),
                           static_cast<std::int64_t>(key.y) + ((n >> 1) & 1U),
                           static_cast<std::int64_t>(key.z) + ((n >> 2) & 1U));
    }
    return tiles;
}

// Copies the eight tiles into one dense block in which x runs fastest. The tile itself gives 512
// points, three face neighbours 64 each, three edge neighbours 8 each and the corner neighbour 1,
// which makes 729 = 9 * 9 * 9, so each point is written exactly once.
void fill_block(const sdf::Sdf& field, const std::array<Resolved, 8>& tiles, Block& block) noexcept {
    for (unsigned n = 0; n < 8; ++n) {
        const Resolved& tile = tiles[n];
        // Block offsets 0 .. 7 come from the tile itself, offset 8 from the one above.
        const std::size_t i0 = (n & 1U) != 0 ? 8 : 0;
        const std::size_t j0 = ((n >> 1) & 1U) != 0 ? 8 : 0;
        const std::size_t k0 = ((n >> 2) & 1U) != 0 ? 8 : 0;
        const std::size_t i1 = i0 == 8 ? 9 : 8;
        const std::size_t j1 = j0 == 8 ? 9 : 8;
        const std::size_t k1 = k0 == 8 ? 9 : 8;
        for (std::size_t k = k0; k < k1; ++k) {
            for (std::size_t j = j0; j < j1; ++j) {
                float* row = block.data() + j * BLOCK_EDGE + k * BLOCK_EDGE * BLOCK_EDGE;
                if (tile.samples == nullptr) {
                    std::fill(row + i0, row + i1, tile.absent);
                    continue;
                }
                // The source index restarts at zero in each tile: for n = 1, j = 3, k = 2 the row
                // starts at 24 + 128 = 152, and that sample lands in row[8].
                const std::int16_t* src = tile.samples + ((j - j0) << 3) + ((k - k0) << 6);
                for (std::size_t i = i0; i < i1; ++i) row[i] = static_cast<float>(src[i - i0]) * field.step;
            }
        }
    }
}

// Whether an absent tile joins the meshed set: some point of its block's three far
// faces differs in sign class from its first point.
bool skirt_differs(const sdf::Sdf& field, TileKey key) noexcept {
    // The cheap answers come first, from the resolved tiles alone; the block is filled only when a
    // stored neighbour has to be looked at point by point.
    const std::array<Resolved, 8> tiles = block_tiles(field, key);
    // Zero belongs to the non-negative class here, as in `cut_cell` and `mesh_tile`. The three
    // must agree, or a tile with a crossing could be left out.
    const bool first = (tiles[0].samples != nullptr ? static_cast<float>(tiles[0].samples[0]) * field.step
                                                     : tiles[0].absent) < 0.0F;
    bool all_absent = true;
    for (unsigned n = 1; n < 8; ++n) {
        if (tiles[n].samples != nullptr) {
            all_absent = false;
        } else if ((tiles[n].absent < 0.0F) != first) {
            // An absent neighbour puts its single value on at least one skirt point, so one
            // differing neighbour settles the answer.
            return true;
        }
    }
    if (all_absent) return false;
    Block block;
    fill_block(field, tiles, block);
    for (std::size_t k = 0; k < BLOCK_EDGE; ++k) {
        for (std::size_t j = 0; j < BLOCK_EDGE; ++j) {
            const float* row = block.data() + j * BLOCK_EDGE + k * BLOCK_EDGE * BLOCK_EDGE;
            // Rows with k or j at 8 lie wholly on a far face, so all nine points count. Any other
            // row meets the skirt only at its last point, on the +x face.
            if (k == 8 || j == 8) {
                for (std::size_t i = 0; i < BLOCK_EDGE; ++i) {
                    if ((row[i] < 0.0F) != first) return true;
                }
            } else if ((row[8] < 0.0F) != first) {
                return true;
            }
        }
    }
    return false;
}

// The twelve cell edges as corner pairs, and the axis along which each runs.
constexpr std::array<std::array<unsigned, 2>, 12> EDGES = {{
    {0, 1}, {0, 2}, {0, 4}, {1, 3}, {1, 5}, {2, 3}, {2, 6}, {3, 7}, {4, 5}, {4, 6}, {5, 7}, {6, 7},
}};

Vec3 unit_or_zero(Vec3 g) noexcept {
    const float len = length(g);
    const float inv = 1.0F / len;
    // Testing the inverse covers several cases at once: a zero or extremely small length gives
    // infinity, an infinite length gives 0 and a NaN fails both tests. Each of these yields the
    // zero vector.
    if (!(std::isfinite(inv) && inv > 0.0F)) return {};
    return {g.x / len, g.y / len, g.z / len};
}

// One cut cell inside a cluster cube.
struct Member {
    std::uint32_t cell = 0;  // tile-local index x + 8y + 64z
    // Points into the caller's `CutTable`, which must outlive the member.
    const Cut* cut = nullptr;
};

// Undoes x + 8y + 64z: cell 83 = 3 + 16 + 64 gives (3, 2, 1).
Lattice local_coordinate(std::uint32_t cell) noexcept {
    return {static_cast<std::int32_t>(cell & 7U), static_cast<std::int32_t>((cell >> 3) & 7U),
            static_cast<std::int32_t>(cell >> 6)};
}

}  // namespace

// ---- field reads ----

void read_block(const sdf::Sdf& field, TileKey key, Block& block) noexcept {
    fill_block(field, block_tiles(field, key), block);
}

// Places one point in a cell as the mean of the crossings on its edges, in millimetres from the
// lattice origin. Corners are indexed dx | dy << 1 | dz << 2. A cell with all corners in one sign
// class has no crossing and returns nothing.
std::optional<Cut> cut_cell(const std::array<float, 8>& corners, Lattice cell, float voxel_mm) noexcept {
    unsigned negative = 0;
    // Builds one bit per corner: with corners 0 and 3 negative the mask is 1 + 8 = 9. The masks 0
    // and 0xFF are the two uncut cases.
    for (unsigned n = 0; n < 8; ++n) negative |= (corners[n] < 0.0F ? 1U : 0U) << n;
    if (negative == 0 || negative == 0xFFU) return std::nullopt;

    Vec3 sum;
    unsigned count = 0;
    for (const auto& [a, b] : EDGES) {
        const bool na = ((negative >> a) & 1U) != 0;
        const bool nb = ((negative >> b) & 1U) != 0;
        if (na == nb) continue;
        const float ca = corners[a];
        const float cb = corners[b];
        const float diff = ca - cb;
        float t = 0.5F;
        // Linear interpolation for the zero point, measured from corner a: values -1 and 3 give -1
        // / -4 = 0.25, a quarter of the way to b. Near-equal values skip the division and keep the
        // middle.
        if (std::fabs(diff) > CLOSE) t = std::clamp(ca / diff, 0.0F, 1.0F);
        // Corner a plus t along the one axis in which a and b differ.
        const unsigned axis = a ^ b;
        // In each pair of `EDGES` corner a has a 0 bit on the differing axis, so t can stand for
        // the whole coordinate there. For edge {1, 3} the axis is 2, giving x = 1, y = t, z = 0 in
        // voxels.
        const Vec3 offset{voxel_mm * (axis == 1 ? t : static_cast<float>(a & 1U)),
                          voxel_mm * (axis == 2 ? t : static_cast<float>((a >> 1) & 1U)),
                          voxel_mm * (axis == 4 ? t : static_cast<float>((a >> 2) & 1U))};
        sum = count == 0 ? offset : sum + offset;
        ++count;
    }
    // The count cannot be zero here: a cube with corners of both classes has at least three edges
    // that join the two.
    const float n = static_cast<float>(count);
    const Vec3 mean{sum.x / n, sum.y / n, sum.z / n};
    const Vec3 point{static_cast<float>(cell.x) * voxel_mm + mean.x, static_cast<float>(cell.y) * voxel_mm + mean.y,
                     static_cast<float>(cell.z) * voxel_mm + mean.z};

    const auto& c = corners;
    // Each component is the sum over the four high corners of an axis minus the sum over the four
    // low ones. The vector points toward rising values, so from negative to non-negative, and its
    // scale does not matter because it is normalised next.
    const Vec3 g{c[1] + c[3] + c[5] + c[7] - c[0] - c[2] - c[4] - c[6],
                 c[2] + c[3] + c[6] + c[7] - c[0] - c[1] - c[4] - c[5],
                 c[4] + c[5] + c[6] + c[7] - c[0] - c[1] - c[2] - c[3]};
    return Cut{point, unit_or_zero(g)};
}

void cluster(const CutTable& cuts, Lattice origin, std::int32_t size, Lattice tile_base, TilePart& part,
             float tolerance_mm) {
    // Adaptive merging: one vertex stands for all cut cells of a cube if they are nearly flat,
    // otherwise the cube splits into eight. `origin` is local to the tile, while `tile_base` is
    // its place on the lattice. Sizes should be powers of two so that the halves cover the cube;
    // `mesh_tile` starts at 4, giving 4, 2, 1.
    if (size <= 0) return;
    std::array<Member, 64> members;
    std::size_t count = 0;
    for (std::int32_t z = origin.z; z < origin.z + size; ++z) {
        for (std::int32_t y = origin.y; y < origin.y + size; ++y) {
            for (std::int32_t x = origin.x; x < origin.x + size; ++x) {
                if (x < 0 || y < 0 || z < 0 || x > 7 || y > 7 || z > 7) continue;
                const auto cell = static_cast<std::uint32_t>(x + 8 * y + 64 * z);
                const std::optional<Cut>& cut = cuts[cell];
                if (!cut || count == members.size()) continue;
                // The stored pointer refers to the optional inside `cuts`, which recursion only
                // reads. The 64 places hold every cell of a cube of edge 4.
                members[count++] = Member{cell, &*cut};
            }
        }
    }
    // A cube without cut cells adds no vertex, which also ends the recursion into empty children.
    if (count == 0) return;

    const float n_members = static_cast<float>(count);
    Vec3 p_sum = members[0].cut->point;
    Vec3 n_sum = members[0].cut->normal;
    for (std::size_t m = 1; m < count; ++m) {
        p_sum = p_sum + members[m].cut->point;
        n_sum = n_sum + members[m].cut->normal;
    }
    const Vec3 p_mean{p_sum.x / n_members, p_sum.y / n_members, p_sum.z / n_members};
    const Vec3 n_mean{n_sum.x / n_members, n_sum.y / n_members, n_sum.z / n_members};
    const float n_len = length(n_mean);
    const float n_inv = 1.0F / n_len;
    // Opposing normals can cancel to a zero mean. Such a cube has no plane to test against, so it
    // splits unless it is already a single cell.
    const bool has_normal = std::isfinite(n_inv) && n_inv > 0.0F;
    const Vec3 n_unit = has_normal ? Vec3{n_mean.x / n_len, n_mean.y / n_len, n_mean.z / n_len} : Vec3{};

    // A single cell is accepted without any test, which guarantees that each cut cell ends up with
    // a vertex.
    bool accept = size == 1;
    if (!accept && has_normal) {
        accept = true;
        for (std::size_t m = 0; m < count && accept; ++m) {
            const Cut& cut = *members[m].cut;
            // Every member must face the same way as the mean normal and lie near the plane
            // through the mean point. With 2 mm voxels the tolerance is 1 mm, so one point 1.2 mm
            // off that plane splits the cube.
            if (dot(cut.normal, n_unit) <= 0.0F || std::fabs(dot(cut.point - p_mean, n_unit)) > tolerance_mm) {
                accept = false;
            }
        }
    }
    if (!accept) {
        const std::int32_t half = size / 2;
        for (std::int32_t n = 0; n < 8; ++n) {
            // Children follow the same bit order as corners: from origin (4, 0, 0) with size 4,
            // child 5 starts at (6, 0, 2).
            const Lattice child{origin.x + (n & 1) * half, origin.y + ((n >> 1) & 1) * half,
                                origin.z + ((n >> 2) & 1) * half};
            cluster(cuts, child, half, tile_base, part, tolerance_mm);
        }
        return;
    }

    Vec3 vertex = p_mean;
    if (has_normal) {
        float spread_p = 0.0F;
        float spread_n = 0.0F;
        for (std::size_t m = 0; m < count; ++m) {
            spread_p += length(members[m].cut->point - p_mean);
            spread_n += length(members[m].cut->normal - n_mean);
        }
        spread_p /= n_members;
        spread_n /= n_members;
        if (spread_n > CLOSE) {
            // The more the normals disagree, the shorter their mean, and that shortfall scales the
            // shift along the normal. For a mean length of 0.9 and spreads of 1.0 mm and 0.4 the
            // shift is 0.1 * 1.0 / 0.4 = 0.25 mm. The clamp keeps the vertex within the tolerance,
            // and a lone cell has no spread and stays at its own point.
            const float amount = std::clamp((1.0F - n_len) * spread_p / spread_n, 0.0F, tolerance_mm);
            vertex = p_mean + n_unit * amount;
        }
    }
    // The index is taken before the push and counts within this part only; `Joiner::join` adds the
    // part's offset.
    const auto index = static_cast<std::uint32_t>(part.vertices.size());
    part.vertices.push_back(vertex);
    for (std::size_t m = 0; m < count; ++m) {
        const Lattice local = local_coordinate(members[m].cell);
        // All members name the same vertex. This sharing is what makes quads inside a merged cube
        // collapse later.
        part.cells.push_back(
            CellVertex{{tile_base.x + local.x, tile_base.y + local.y, tile_base.z + local.z}, index});
    }
}

void mesh_tile(const Block& block, TileKey key, float voxel_mm, TilePart& part, CutTable& cuts) {
    // Cleared before any early return, because `extract` reuses parts between layers and an old
    // part would otherwise be joined again.
    part.clear();
    // The tile's first point; 8 * key + 7 always lies on the 32-bit lattice.
    const auto first = [](std::int32_t t) { return static_cast<std::int32_t>(static_cast<std::int64_t>(t) * 8); };
    const Lattice base{first(key.x), first(key.y), first(key.z)};
    constexpr std::size_t DY = BLOCK_EDGE;
    constexpr std::size_t DZ = BLOCK_EDGE * BLOCK_EDGE;

    // Most tiles of the band hold no crossing at all.
    unsigned negative = 0;
    for (const float v : block) negative += v < 0.0F ? 1U : 0U;
    // With one sign class throughout there is no edge to cross, so the part stays empty and `cuts`
    // is left untouched.
    if (negative == 0 || negative == BLOCK_POINTS) return;

    bool any = false;
    for (std::size_t z = 0; z < 8; ++z) {
        for (std::size_t y = 0; y < 8; ++y) {
            for (std::size_t x = 0; x < 8; ++x) {
                const float* p = block.data() + x + y * DY + z * DZ;
                const std::array<float, 8> corners = {p[0], p[1], p[DY], p[DY + 1], p[DZ], p[DZ + 1], p[DZ + DY],
                                                      p[DZ + DY + 1]};
                const Lattice cell{base.x + static_cast<std::int32_t>(x), base.y + static_cast<std::int32_t>(y),
                                   base.z + static_cast<std::int32_t>(z)};
                std::optional<Cut>& slot = cuts[x + 8 * y + 64 * z];
                // Every slot is overwritten, with nothing for an uncut cell, so values left in
                // `cuts` by an earlier tile cannot reach `cluster`.
                slot = cut_cell(corners, cell, voxel_mm);
                any = any || slot.has_value();
            }
        }
    }
    if (!any) return;

    const float tolerance_mm = 0.5F * voxel_mm;
    for (std::int32_t n = 0; n < 8; ++n) {
        // Eight cubes of edge 4 cover the tile. Merging therefore never reaches across a cube or
        // tile border, and tiles can be meshed independently.
        cluster(cuts, Lattice{(n & 1) * 4, ((n >> 1) & 1) * 4, ((n >> 2) & 1) * 4}, 4, base, part, tolerance_mm);
    }

    // The quads of the lattice edges leaving each point of the tile toward +x, +y, +z.
    // Cells below the 32-bit lattice do not exist; such a quad is left out (the join
    // would drop it anyway).
    for (std::size_t z = 0; z < 8; ++z) {
        for (std::size_t y = 0; y < 8; ++y) {
            for (std::size_t x = 0; x < 8; ++x) {
                // Each lattice edge belongs to the tile that holds its lower point, so
                // neighbouring tiles do not emit the same quad twice. Edges from points at 7 read
                // their far end from block offset 8.
                const float* p = block.data() + x + y * DY + z * DZ;
                const bool inside = p[0] < 0.0F;
                const bool cx = (p[1] < 0.0F) != inside;
                const bool cy = (p[DY] < 0.0F) != inside;
                const bool cz = (p[DZ] < 0.0F) != inside;
                if (!(cx || cy || cz)) continue;
                const std::int64_t gx = static_cast<std::int64_t>(base.x) + static_cast<std::int64_t>(x);
                const std::int64_t gy = static_cast<std::int64_t>(base.y) + static_cast<std::int64_t>(y);
                const std::int64_t gz = static_cast<std::int64_t>(base.z) + static_cast<std::int64_t>(z);
                const auto c = [](std::int64_t a, std::int64_t b, std::int64_t d) {
                    return Lattice{static_cast<std::int32_t>(a), static_cast<std::int32_t>(b),
                                   static_cast<std::int32_t>(d)};
                };
                const bool x_ok = gx - 1 >= LATTICE_MIN;
                const bool y_ok = gy - 1 >= LATTICE_MIN;
                const bool z_ok = gz - 1 >= LATTICE_MIN;
                const Lattice o = c(gx, gy, gz);
                // Four cells share the x edge leaving this point: those at gy and gy - 1 crossed
                // with gz and gz - 1. At the low side of the tile some of them belong to
                // neighbouring tiles, which is why quads name cells rather than vertices.
                if (cx && y_ok && z_ok) {
                    const Lattice a = c(gx, gy - 1, gz);
                    const Lattice b = c(gx, gy - 1, gz - 1);
                    const Lattice d = c(gx, gy, gz - 1);
                    // The order turns counter-clockwise as seen from the +x end when the point is
                    // inside, and is reversed otherwise, so the face looks toward the non-negative
                    // side. The y and z cases follow the same rule.
                    part.quads.push_back(inside ? Quad{o, a, b, d} : Quad{o, d, b, a});
                }
                if (cy && x_ok && z_ok) {
                    const Lattice a = c(gx, gy, gz - 1);
                    const Lattice b = c(gx - 1, gy, gz - 1);
                    const Lattice d = c(gx - 1, gy, gz);
                    part.quads.push_back(inside ? Quad{o, a, b, d} : Quad{o, d, b, a});
                }
                if (cz && x_ok && y_ok) {
                    const Lattice a = c(gx - 1, gy, gz);
                    const Lattice b = c(gx - 1, gy - 1, gz);
                    const Lattice d = c(gx, gy - 1, gz);
                    part.quads.push_back(inside ? Quad{o, a, b, d} : Quad{o, d, b, a});
                }
            }
        }
    }
}

std::vector<TileKey> meshed_tiles(const sdf::Sdf& field) {
    // Starts from the stored tiles and spreads in waves to absent ones whose block shows a sign
    // change on its skirt. A wave looks only at lower neighbours, since those are the blocks that
    // read from a frontier tile. Keys only go down and are bounded by `TILE_MIN`, so the waves
    // end.
    const auto stored = field.tiles.keys();
    std::vector<TileKey> tiles(stored.begin(), stored.end());
    // The absent tiles taken in; stored ones are looked up in the field itself.
    keys::KeySet added;

    // Tiles whose blocks reach the frontier tile through their skirt.
    constexpr std::array<std::array<std::int32_t, 3>, 7> OFFSETS = {{
        {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1},
    }};
    std::vector<TileKey> frontier = tiles;
    std::vector<TileKey> candidates;
    std::vector<std::uint8_t> joins;
    // Candidates gathered per worker, then merged, sorted and made unique: the same
    // list whatever the split.
    tbb::enumerable_thread_specific<std::vector<TileKey>> found;
    while (!frontier.empty()) {
        // The per-worker lists outlive a wave, so they are emptied here while their buffers stay
        // for reuse.
        for (auto& list : found) list.clear();
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, frontier.size(), 256),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              std::vector<TileKey>& out = found.local();
                              for (std::size_t n = r.begin(); n != r.end(); ++n) {
                                  const TileKey f = frontier[n];
                                  for (const auto& o : OFFSETS) {
                                      const std::int64_t x = static_cast<std::int64_t>(f.x) - o[0];
                                      const std::int64_t y = static_cast<std::int64_t>(f.y) - o[1];
                                      const std::int64_t z = static_cast<std::int64_t>(f.z) - o[2];
                                      if (x < TILE_MIN || y < TILE_MIN || z < TILE_MIN) continue;
                                      const TileKey c{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                                      static_cast<std::int32_t>(z)};
                                      // `added` is only read while the workers run; the serial
                                      // loop at the end of the wave is its sole writer. A
                                      // candidate that was turned down is not recorded and may be
                                      // tested again in a later wave.
                                      if (field.tiles.contains(c) || added.contains(c)) continue;
                                      out.push_back(c);
                                  }
                              }
                          });
        candidates.clear();
        for (const auto& list : found) candidates.insert(candidates.end(), list.begin(), list.end());
        tbb::parallel_sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

        // One byte per candidate lets the workers write neighbouring results without sharing an
        // element.
        joins.assign(candidates.size(), 0);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size(), 64),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t n = r.begin(); n != r.end(); ++n) {
                                  joins[n] = skirt_differs(field, candidates[n]) ? 1 : 0;
                              }
                          });
        frontier.clear();
        // Serial and in sorted order, so `tiles` grows the same way on every run.
        for (std::size_t n = 0; n < candidates.size(); ++n) {
            if (joins[n] == 0) continue;
            added.insert(candidates[n]);
            frontier.push_back(candidates[n]);
            tiles.push_back(candidates[n]);
        }
    }
    // z comes first because `extract` cuts the list into runs of equal z. Keys are unique, so the
    // order does not depend on how the parallel sort splits its work.
    tbb::parallel_sort(tiles.begin(), tiles.end(), [](const TileKey& a, const TileKey& b) {
        if (a.z != b.z) return a.z < b.z;
        if (a.x != b.x) return a.x < b.x;
        return a.y < b.y;
    });
    return tiles;
}

// ---- Written ----

std::size_t Written::home(const Key& key) const noexcept {
    // Packs the three vertex numbers into two words and keeps the top bits of the hash. With 16
    // slots the shift is 60, leaving 4 bits, so the result is always a valid slot.
    core_geometry::hash::FastHasher h;
    h.write_word(static_cast<std::uint64_t>(key[0]) | static_cast<std::uint64_t>(key[1]) << 32);
    h.write_word(key[2]);
    return static_cast<std::size_t>(h.finish() >> shift_);
}

std::size_t Written::locate(const Key& key) const noexcept {
    // Linear probing that stops at the key or at the first unused slot. The mask needs a
    // power-of-two slot count, and the search ends because `write` keeps at least half the slots
    // unused. The table must not be empty.
    const std::size_t mask = slots_.size() - 1;
    std::size_t pos = home(key);
    while (slots_[pos].used && slots_[pos].key != key) pos = (pos + 1) & mask;
    return pos;
}

void Written::rehash(std::size_t slot_count) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slot_count, Slot{});
    // Must be set before the loop below, since `locate` depends on it for the new table size.
    shift_ = 64U - static_cast<unsigned>(std::countr_zero(slot_count));
    // The old positions mean nothing in the new table, so the list is rebuilt along with it.
    used_.clear();
    for (const Slot& s : old) {
        if (!s.used) continue;
        const std::size_t pos = locate(s.key);
        slots_[pos] = s;
        used_.push_back(static_cast<std::uint32_t>(pos));
    }
}

// Records a face under its sorted vertices, or pairs it with an earlier one whose flag differs.
// The result is the number of the earlier face to delete, or `VACANT` when the new face stays.
// Example: faces 5 and 9 arrive with one flag; the next two writes with the other flag return 9
// and then 5.
std::uint32_t Written::write(const Key& key, bool flag, std::uint32_t face) {
    if (slots_.empty()) rehash(16);
    std::size_t pos = locate(key);
    if (!slots_[pos].used) {
        // Grows before the table would pass half full: with 16 slots the ninth key gives 18 > 16
        // and doubles it to 32. The position has to be looked up again afterwards.
        if ((size_ + 1) * 2 > slots_.size()) {
            rehash(slots_.size() * 2);
            pos = locate(key);
        }
        slots_[pos] = Slot{key, face, 0, true, flag};
        used_.push_back(static_cast<std::uint32_t>(pos));
        ++size_;
        return VACANT;
    }
    Slot& slot = slots_[pos];
    // The key was paired off before. Its slot stayed in use, so probe chains running through it
    // were not broken, and can take a new face directly.
    if (slot.face == VACANT) {
        slot.face = face;
        slot.flag = flag;
        return VACANT;
    }
    if (slot.flag == flag) {
        // A further face with the same flag goes on a side list, while the slot keeps the first.
        // The count in the slot spares a map lookup when there is nothing to repeat.
        repeats_[key].push_back(face);
        ++slot.repeat_count;
        return VACANT;
    }
    if (slot.repeat_count > 0) {
        const auto it = repeats_.find(key);
        // The latest repeat goes first, and the slot's own face only once no repeats remain. A
        // vacant slot therefore has no repeats.
        const std::uint32_t last = it->second.back();
        it->second.pop_back();
        if (it->second.empty()) repeats_.erase(it);
        --slot.repeat_count;
        return last;
    }
    const std::uint32_t first = slot.face;
    slot.face = VACANT;
    return first;
}

void Written::retain(std::uint32_t base, std::span<const std::uint8_t> named) {
    const auto kept = [&](const Key& key) {
        for (const std::uint32_t v : key) {
            // The first test guards the unsigned subtraction. With base 100 and four entries,
            // vertices 100 to 103 can be named and all others fail.
            if (v < base || v - base >= named.size() || named[v - base] == 0) return false;
        }
        return true;
    };
    // Only the used slots are visited and cleared, so that a layer costs what it wrote
    // rather than the size of the table, which stays for the next layer.
    survivors_.clear();
    // Survivors are copied out and every used slot cleared before any is put back, because
    // reinserting into a partly cleared table would probe past stale entries.
    for (const std::uint32_t pos : used_) {
        if (kept(slots_[pos].key)) survivors_.push_back(slots_[pos]);
        slots_[pos] = Slot{};
    }
    used_.clear();
    size_ = 0;
    for (const Slot& s : survivors_) {
        const std::size_t pos = locate(s.key);
        slots_[pos] = s;
        used_.push_back(static_cast<std::uint32_t>(pos));
        ++size_;
    }
    // Uses the same test as the slots, so a surviving slot's repeat count still matches its list.
    if (!repeats_.empty()) std::erase_if(repeats_, [&](const auto& entry) { return !kept(entry.first); });
}

std::optional<Written::Entry> Written::find(const Key& key) const noexcept {
    if (slots_.empty()) return std::nullopt;
    const Slot& slot = slots_[locate(key)];
    if (!slot.used) return std::nullopt;
    // The face may be `VACANT` for a key that was seen and then paired off.
    return Entry{slot.face, slot.flag};
}

std::span<const std::uint32_t> Written::repeats(const Key& key) const noexcept {
    const auto it = repeats_.find(key);
    if (it == repeats_.end()) return {};
    // A view into the stored list, so a later write or retain may invalidate it.
    return it->second;
}

// ---- Joiner ----

std::uint32_t Joiner::table_number(TileKey key) {
    // Returns the tile's existing table number, or appends a table filled with `NONE`. Appending
    // may reallocate `tables_`, so pointers into it must be taken after this call.
    const auto [n, inserted] = tiles_.insert(key, static_cast<std::uint32_t>(table_keys_.size()));
    if (inserted) {
        table_keys_.push_back(key);
        tables_.resize(tables_.size() + TILE_CELLS, NONE);
    }
    return n;
}

std::size_t Joiner::mapped_cells() const noexcept {
    // Counts over the tables held at the moment, so cells dropped by `close_layer` are not
    // included.
    return static_cast<std::size_t>(std::ranges::count_if(tables_, [](std::uint32_t v) { return v != NONE; }));
}

void Joiner::join(std::span<const TilePart> parts) {
    // Room for one table per part, growing geometrically across layers.
    const auto grow = [](auto& list, std::size_t wanted) {
        if (wanted > list.capacity()) list.reserve(std::max(wanted, 2 * list.capacity()));
    };
    grow(tables_, tables_.size() + parts.size() * TILE_CELLS);
    grow(table_keys_, table_keys_.size() + parts.size());
    // Where each part's vertices start, and the one tile holding all of its cells (as
    // every part of a real extraction has), found in parallel.
    offsets_.resize(parts.size());
    std::size_t total = mesh_.positions.size();
    for (std::size_t p = 0; p < parts.size(); ++p) {
        // With 100 vertices already in the mesh and parts of 3 and 5, the offsets are 100 and 103
        // and the total is 108. The ranges are disjoint, which makes the parallel copy possible.
        offsets_[p] = total;
        total += parts[p].vertices.size();
    }
    if (total >= NONE) std::terminate();  // 2^32 vertices: never reached in practice
    part_tables_.assign(parts.size(), NONE);
    claimed_.assign(table_keys_.size(), 0);
    single_.assign(parts.size(), 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parts.size(), 16), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t p = r.begin(); p != r.end(); ++p) {
            const auto& cells = parts[p].cells;
            if (cells.empty()) continue;
            const TileKey t = sdf::tile_of(cells.front().cell);
            single_[p] = std::ranges::all_of(cells, [&](const CellVertex& cv) { return sdf::tile_of(cv.cell) == t; });
        }
    });
    // Each part with one tile claims its table; two parts claiming one table (or a part
    // spread over several) make the mapping serial, in part order.
    bool parallel = true;
    for (std::size_t p = 0; p < parts.size() && parallel; ++p) {
        if (parts[p].cells.empty()) continue;
        if (single_[p] == 0) {
            parallel = false;
            break;
        }
        // Tables are created here, in the serial loop, so that none can move while the workers
        // below write into them.
        const std::uint32_t n = table_number(sdf::tile_of(parts[p].cells.front().cell));
        if (n >= claimed_.size()) claimed_.resize(static_cast<std::size_t>(n) + 1, 0);
        if (claimed_[n] != 0) parallel = false;
        claimed_[n] = 1;
        part_tables_[p] = n;
    }
    mesh_.positions.resize(total);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parts.size(), 16), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t p = r.begin(); p != r.end(); ++p) {
            std::ranges::copy(parts[p].vertices, mesh_.positions.begin() + static_cast<std::ptrdiff_t>(offsets_[p]));
            // A part without cells has no table, and its number stays `NONE`.
            if (!parallel || part_tables_[p] == NONE) continue;
            std::uint32_t* table = tables_.data() + static_cast<std::size_t>(part_tables_[p]) * TILE_CELLS;
            const auto offset = static_cast<std::uint32_t>(offsets_[p]);
            for (const CellVertex& cv : parts[p].cells) table[sdf::sample_index(cv.cell)] = offset + cv.vertex;
        }
    });
    if (!parallel) {
        // Going in part order means that a later part wins if two map the same cell, independent
        // of threads.
        for (std::size_t p = 0; p < parts.size(); ++p) {
            TileKey tile{};
            std::uint32_t* table = nullptr;
            const auto offset = static_cast<std::uint32_t>(offsets_[p]);
            for (const CellVertex& cv : parts[p].cells) {
                const TileKey t = sdf::tile_of(cv.cell);
                if (table == nullptr || t != tile) {
                    // The number first: making a table may move every table.
                    const std::size_t n = table_number(t);
                    table = tables_.data() + n * TILE_CELLS;
                    tile = t;
                }
                table[sdf::sample_index(cv.cell)] = offset + cv.vertex;
            }
        }
    }

    // Every cell a quad may name is mapped by now (its own part, an earlier one or the
    // previous layer), so the faces of all parts can be formed at once.
    if (formed_.size() < parts.size()) formed_.resize(parts.size());
    part_dropped_.assign(parts.size(), 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parts.size(), 4), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t p = r.begin(); p != r.end(); ++p) {
            std::vector<core_geometry::mesh::Triangle>& out = formed_[p];
            out.clear();
            TileKey tile{};
            const std::uint32_t* table = nullptr;
            bool known = false;
            const auto find = [&](Lattice cell) {
                const TileKey t = sdf::tile_of(cell);
                // Remembers the last tile looked up, including a miss, since consecutive quads
                // mostly name cells of the same tile.
                if (!known || t != tile) {
                    const std::uint32_t n = tiles_.find(t);
                    table = n == NONE ? nullptr : tables_.data() + static_cast<std::size_t>(n) * TILE_CELLS;
                    tile = t;
                    known = true;
                }
                return table == nullptr ? NONE : table[sdf::sample_index(cell)];
            };
            const auto form = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
                // Cells merged into one vertex make triangles degenerate. A quad with vertices 7,
                // 7, 8, 9 loses (7, 7, 8) and keeps (7, 8, 9).
                if (a != b && b != c && a != c) out.push_back({a, b, c});
            };
            for (const Quad& quad : parts[p].quads) {
                std::array<std::uint32_t, 4> w{};
                bool complete = true;
                for (std::size_t n = 0; n < 4 && complete; ++n) {
                    w[n] = find(quad[n]);
                    complete = w[n] != NONE;
                }
                if (!complete) {
                    // A quad with even one unmapped cell is left out whole. Counting per part
                    // keeps the workers from sharing a counter.
                    ++part_dropped_[p];
                    continue;
                }
                form(w[0], w[1], w[2]);
                form(w[0], w[2], w[3]);
            }
        }
    });

    // This step is serial and in part order, because the face numbers given to `written_` are
    // positions in this list and pairing depends on arrival order.
    auto& faces = mesh_.triangles;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        dropped_ += part_dropped_[p];
        if (faces.size() + formed_[p].size() >= Written::VACANT) std::terminate();
        for (const core_geometry::mesh::Triangle& f : formed_[p]) {
            const auto [a, b, c] = f;
            Written::Key key{a, b, c};
            // Three compare-and-swap steps sort the vertices, so a face gets the same key
            // whichever vertex it starts from.
            if (key[0] > key[1]) std::swap(key[0], key[1]);
            if (key[1] > key[2]) std::swap(key[1], key[2]);
            if (key[0] > key[1]) std::swap(key[0], key[1]);
            const bool flag = (a < b) != (b >= c);
            const std::uint32_t deleted = written_.write(key, flag, static_cast<std::uint32_t>(faces.size()));
            if (deleted == Written::VACANT) {
                faces.push_back(f);
            } else {
                // The earlier face is blanked rather than erased, so the face numbers held in
                // `written_` stay right; `finish` removes it. The new face is not added either.
                faces[deleted] = {0, 0, 0};
            }
        }
    }
}

void Joiner::close_layer(std::int32_t tile_z) {
    // The next layer's quads reach back by one cell, to the top row of this layer. For layer 2
    // that is z = 23.
    const std::int64_t lowest = static_cast<std::int64_t>(tile_z) * 8 + 7;
    // The first local z row of a table that stays: cells below lattice z `lowest` go.
    const auto first_row = [&](TileKey t) {
        // For layer 2, a table at z 2 keeps rows from 23 - 16 = 7 on, one at z 1 clamps to 8 and
        // loses everything, and one at z 3 clamps to 0 and stays whole.
        return std::clamp<std::int64_t>(lowest - static_cast<std::int64_t>(t.z) * 8, 0, 8);
    };
    std::uint32_t lo = NONE;
    std::uint32_t hi = 0;
    std::size_t kept_tables = 0;
    // This first pass only measures: how many tables stay, and the lowest and highest vertex they
    // name. `named_` then needs to span that range and not the whole mesh.
    for (std::size_t n = 0; n < table_keys_.size(); ++n) {
        const std::int64_t row = first_row(table_keys_[n]);
        const std::uint32_t* table = tables_.data() + n * TILE_CELLS;
        bool any = false;
        for (std::size_t i = static_cast<std::size_t>(row) * 64; i < TILE_CELLS; ++i) {
            if (table[i] == NONE) continue;
            any = true;
            lo = std::min(lo, table[i]);
            hi = std::max(hi, table[i]);
        }
        kept_tables += any ? 1 : 0;
    }

    // Compact the kept tables in place, so that their buffer serves the next layer.
    keys::KeyIndex tiles;
    if (kept_tables > 0) {
        tiles.reserve(kept_tables);
        named_.assign(static_cast<std::size_t>(hi - lo) + 1, 0);
    } else {
        named_.clear();
        // With no table left, `named_` is empty and `retain` drops every entry.
        lo = 0;
    }
    std::size_t kept = 0;
    for (std::size_t n = 0; n < table_keys_.size(); ++n) {
        const std::size_t first = static_cast<std::size_t>(first_row(table_keys_[n])) * 64;
        std::uint32_t* table = tables_.data() + n * TILE_CELLS;
        if (std::all_of(table + first, table + TILE_CELLS, [](std::uint32_t v) { return v == NONE; })) continue;
        // `kept` never runs ahead of n, so a table is written only onto itself or onto one already
        // read.
        std::uint32_t* into = tables_.data() + kept * TILE_CELLS;
        std::fill(into, into + first, NONE);
        for (std::size_t i = first; i < TILE_CELLS; ++i) {
            into[i] = table[i];
            if (table[i] != NONE) named_[table[i] - lo] = 1;
        }
        table_keys_[kept] = table_keys_[n];
        // Tables change number as they move, so the index is built anew and replaces the old one
        // after the loop.
        tiles.insert(table_keys_[kept], static_cast<std::uint32_t>(kept));
        ++kept;
    }
    tables_.resize(kept * TILE_CELLS);
    table_keys_.resize(kept);
    tiles_ = std::move(tiles);
    // An entry matters later only if a new face can have the same three vertices. New faces use
    // new vertices or ones still in the tables, so entries with any other vertex can go.
    written_.retain(lo, named_);
}

void Joiner::reserve(std::size_t positions, std::size_t faces) {
    mesh_.positions.reserve(positions);
    mesh_.triangles.reserve(faces);
}

core_geometry::mesh::Mesh Joiner::finish() && {
    // `join` forms no triangle with equal vertices, so this removes just the faces blanked there.
    // Positions are kept, even if no face uses them.
    std::erase_if(mesh_.triangles, [](const core_geometry::mesh::Triangle& t) { return t[0] == t[1]; });
    return std::move(mesh_);
}

// ---- extract ----

core_geometry::mesh::Mesh extract(const sdf::Sdf& field, const build::Cancel& cancel) {
    if (field.tiles.empty()) return {};
    const std::vector<TileKey> tiles = meshed_tiles(field);

    Joiner joiner;
    // Address space for the usual few vertices and faces per tile, so that the output
    // rarely moves while it grows; untouched room costs no memory.
    joiner.reserve(tiles.size() * 8, tiles.size() * 16);
    std::vector<TilePart> parts;
    const float voxel_mm = field.voxel_mm;
    for (std::size_t begin = 0; begin < tiles.size();) {
        // Polled once per layer, on the calling thread. Cancelling discards the work done so far
        // and returns an empty mesh, which looks the same as the result for an empty field.
        if (cancel && cancel()) return {};
        const std::int32_t z = tiles[begin].z;
        std::size_t end = begin;
        while (end < tiles.size() && tiles[end].z == z) ++end;
        const std::size_t count = end - begin;
        // Parts are kept between layers for their buffers, so there may be more of them than this
        // layer has tiles.
        if (parts.size() < count) parts.resize(count);

        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 2), [&](const tbb::blocked_range<std::size_t>& r) {
            // Scratch space for one task, reused from tile to tile. Each tile writes its own part,
            // so the workers share no output.
            Block block;
            CutTable cuts;
            for (std::size_t n = r.begin(); n != r.end(); ++n) {
                read_block(field, tiles[begin + n], block);
                mesh_tile(block, tiles[begin + n], voxel_mm, parts[n], cuts);
            }
        });
        // Passes only the first `count` parts, since those beyond still hold an earlier layer.
        joiner.join(std::span<const TilePart>(parts.data(), count));
        joiner.close_layer(z);
        begin = end;
    }
    return std::move(joiner).finish();
}

}  // namespace core_volume::extract
