#include "core_geometry/weld.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core_base/number.hpp"
#include "core_geometry/hash.hpp"
#include "core_geometry/math.hpp"

namespace core_geometry::weld {
namespace {

// A grid cell: floor(coordinate / cell size) per axis.
struct CellKey {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t z = 0;

    friend bool operator==(const CellKey&, const CellKey&) = default;
    // Lexicographic and signed.
    friend constexpr bool operator<(const CellKey& a, const CellKey& b) {
        if (a.x != b.x) return a.x < b.x;
        if (a.y != b.y) return a.y < b.y;
        return a.z < b.z;
    }
};

}  // namespace
}  // namespace core_geometry::weld

template <>
struct core_geometry::hash::Feed<core_geometry::weld::CellKey> {
    static constexpr void feed(FastHasher& h, const core_geometry::weld::CellKey& k) {
        h.write_i64(k.x);
        h.write_i64(k.y);
        h.write_i64(k.z);
    }
};

namespace core_geometry::weld {

namespace {

using math::Vec3;

constexpr std::size_t GRAIN = 4096;
// Items per chunk of the bucket scatter and the face pass, at least; at most 256
// chunks. Fixed by the item count alone, so that nothing depends on the number of
// threads.
constexpr std::size_t CHUNK = std::size_t{1} << 16;
constexpr std::size_t MAX_CHUNKS = 256;

std::size_t chunk_size(std::size_t n) { return std::max(CHUNK, (n + MAX_CHUNKS - 1) / MAX_CHUNKS); }

// At most 2^8 buckets: a scatter then writes to few enough places at once to stay
// within the caches and the TLB, and a bucket number fits the byte kept per item.
constexpr unsigned MAX_BUCKET_BITS = 8;
static_assert(MAX_BUCKET_BITS <= 8);

// The number of hash bits that gives buckets of about `per_bucket` items.
unsigned bucket_bits(std::size_t n, std::size_t per_bucket) {
    unsigned bits = 0;
    while (bits < MAX_BUCKET_BITS && (n >> bits) > per_bucket) ++bits;
    return bits;
}

std::size_t bucket_of(std::uint64_t hash, unsigned bits) {
    return bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bits));
}

// The indices i < n with keep(i), ascending: chunks are counted, then filled at their
// places, in parallel.
template <class Keep>
std::vector<std::uint32_t> indices_where(std::size_t n, const Keep& keep) {
    const std::size_t size = chunk_size(n);
    const std::size_t chunks = (n + size - 1) / size;
    std::vector<std::size_t> first(chunks + 1, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            std::size_t count = 0;
            for (std::size_t i = c * size; i < std::min(n, (c + 1) * size); ++i) count += keep(i) ? 1 : 0;
            first[c + 1] = count;
        }
    });
    for (std::size_t c = 0; c < chunks; ++c) first[c + 1] += first[c];
    std::vector<std::uint32_t> out(first[chunks]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            std::size_t at = first[c];
            for (std::size_t i = c * size; i < std::min(n, (c + 1) * size); ++i) {
                if (keep(i)) out[at++] = static_cast<std::uint32_t>(i);
            }
        }
    });
    return out;
}

// Turns the item counts of each chunk and bucket, counts[c][b], into the place of
// chunk c's first item of bucket b when the items are laid out bucket by bucket and,
// within a bucket, chunk by chunk. Returns the bucket starts (buckets + 1 entries).
std::vector<std::size_t> places(std::vector<std::uint32_t>& counts, std::size_t chunks, std::size_t buckets) {
    std::vector<std::size_t> starts(buckets + 1, 0);
    std::size_t at = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        starts[b] = at;
        for (std::size_t c = 0; c < chunks; ++c) {
            const std::uint32_t k = counts[c * buckets + b];
            counts[c * buckets + b] = static_cast<std::uint32_t>(at);
            at += k;
        }
    }
    starts[buckets] = at;
    return starts;
}

// Writes make(i) for i = 0 .. n - 1 into `out`, grouped by bucket(i) < 2^bits <= 256, each
// bucket's items in ascending i. Returns the bucket starts (2^bits + 1 entries).
// Chunks of items are counted and written in parallel.
template <class T, class Bucket, class Make>
std::vector<std::size_t> scatter(std::size_t n, unsigned bits, const Bucket& bucket, const Make& make,
                                 std::vector<T>& out) {
    const std::size_t buckets = std::size_t{1} << bits;
    const std::size_t size = chunk_size(n);
    const std::size_t chunks = (n + size - 1) / size;
    std::vector<std::uint32_t> counts(chunks * buckets, 0);
    // Each item's bucket, found once.
    std::vector<std::uint8_t> ids(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            std::uint32_t* row = counts.data() + c * buckets;
            for (std::size_t i = c * size; i < std::min(n, (c + 1) * size); ++i) {
                const std::size_t b = bucket(i);
                ids[i] = static_cast<std::uint8_t>(b);
                ++row[b];
            }
        }
    });
    const std::vector<std::size_t> starts = places(counts, chunks, buckets);
    out.resize(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            std::uint32_t* row = counts.data() + c * buckets;
            for (std::size_t i = c * size; i < std::min(n, (c + 1) * size); ++i) out[row[ids[i]]++] = make(i);
        }
    });
    return starts;
}

// One vertex for the exact-coincidence search: the bit patterns of x and y in the
// first word, of z and the vertex index in the second.
struct ExactRecord {
    std::uint64_t xy = 0;
    std::uint64_t zi = 0;
};

constexpr bool same_position(const ExactRecord& a, const ExactRecord& b) {
    return a.xy == b.xy && (a.zi >> 32) == (b.zi >> 32);
}

constexpr std::uint32_t index_of(const ExactRecord& r) { return static_cast<std::uint32_t>(r.zi); }

std::uint64_t xy_bits(Vec3 p) {
    return (std::uint64_t{std::bit_cast<std::uint32_t>(p.x)} << 32) | std::bit_cast<std::uint32_t>(p.y);
}

std::uint64_t position_hash(Vec3 p) {
    hash::FastHasher h;
    h.write_u64(xy_bits(p));
    h.write_u64(std::bit_cast<std::uint32_t>(p.z));
    return h.finish();
}

// Two's-complement step to a neighbour cell; the ends of the range wrap (such cells
// only hold infinite or enormous coordinates, which never merge by distance).
constexpr std::int64_t step(std::int64_t key, std::int64_t by) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(key) + static_cast<std::uint64_t>(by));
}

// A position's own cell and its nearer neighbour along each axis (+1 when the
// fractional part of coordinate / cell size is at least 0.5, else -1).
struct Cell {
    CellKey key;
    std::array<std::int8_t, 3> toward{};
};

Cell cell_of(Vec3 p, float cell_size) {
    Cell c;
    std::array<std::int64_t, 3> key{};
    for (int axis = 0; axis < 3; ++axis) {
        const float q = p[axis] / cell_size;
        const auto a = static_cast<std::size_t>(axis);
        key[a] = core_base::number::floor_to<std::int64_t>(q);  // saturating, NaN gives 0
        c.toward[a] = (q - std::floor(q) >= 0.5F) ? 1 : -1;
    }
    c.key = {key[0], key[1], key[2]};
    return c;
}

// The search block: own cell, then nearer x, y, xy, z, xz, yz, xyz. Bit 0 of the
// position in this list selects the x step, bit 1 the y step, bit 2 the z step.
std::array<CellKey, 8> search_block(const Cell& c) {
    std::array<CellKey, 8> block{};
    for (std::size_t n = 0; n < 8; ++n) {
        block[n].x = (n & 1U) != 0 ? step(c.key.x, c.toward[0]) : c.key.x;
        block[n].y = (n & 2U) != 0 ? step(c.key.y, c.toward[1]) : c.key.y;
        block[n].z = (n & 4U) != 0 ? step(c.key.z, c.toward[2]) : c.key.z;
    }
    return block;
}

float squared_distance(Vec3 a, Vec3 b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return (dx * dx + dy * dy) + dz * dz;
}

bool same_bits(Vec3 a, Vec3 b) {
    return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
           std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
           std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
}

// Step 1: per vertex, the lowest index with bit-identical coordinates.
//
// A triangle soup repeats each corner a few times, mostly close together in the file.
// Each chunk of vertices first recalls, through a small direct-mapped cache, an
// earlier vertex of the same chunk with the same bits; only the vertices it cannot
// recall (the first of each position in the chunk, and a few the cache forgot) go on
// to the global search. There, equal positions share a hash bucket, where they stand
// in ascending index order, and a small table per bucket keeps the first index seen
// for each bit pattern. The lowest index of a position is always the first of its
// chunk, so it is always searched; a recalled vertex then takes the answer of the
// vertex it recalled.
std::vector<std::uint32_t> exact_representatives(std::span<const Vec3> positions) {
    const std::size_t n = positions.size();
    const unsigned bits = bucket_bits(n, 4096);
    const std::size_t buckets = std::size_t{1} << bits;
    const std::size_t size = chunk_size(n);
    const std::size_t chunks = (n + size - 1) / size;
    constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
    constexpr std::size_t RECALL = std::size_t{1} << 13;  // slots of the cache, 32 KiB

    // rep[i]: i when searched, else the recalled vertex. bucket[i]: where a searched
    // vertex's record goes.
    std::vector<std::uint32_t> rep(n);
    std::vector<std::uint8_t> bucket(n);
    std::vector<std::uint32_t> counts(chunks * buckets, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<std::uint32_t> recall(RECALL);
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            std::fill(recall.begin(), recall.end(), EMPTY);
            std::uint32_t* row = counts.data() + c * buckets;
            for (std::size_t i = c * size; i < std::min(n, (c + 1) * size); ++i) {
                const Vec3 p = positions[i];
                const std::uint64_t h = position_hash(p);
                std::uint32_t& slot = recall[static_cast<std::size_t>(h) & (RECALL - 1)];
                if (slot != EMPTY && same_bits(positions[slot], p)) {
                    rep[i] = slot;
                    continue;
                }
                slot = static_cast<std::uint32_t>(i);
                rep[i] = static_cast<std::uint32_t>(i);
                const std::size_t b = bucket_of(h, bits);
                bucket[i] = static_cast<std::uint8_t>(b);
                ++row[b];
            }
        }
    });
    const std::vector<std::size_t> starts = places(counts, chunks, buckets);
    std::vector<ExactRecord> records(starts[buckets]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            std::uint32_t* row = counts.data() + c * buckets;
            for (std::size_t i = c * size; i < std::min(n, (c + 1) * size); ++i) {
                if (rep[i] != i) continue;
                const Vec3 p = positions[i];
                records[row[bucket[i]]++] =
                    ExactRecord{xy_bits(p), (std::uint64_t{std::bit_cast<std::uint32_t>(p.z)} << 32) | static_cast<std::uint32_t>(i)};
            }
        }
    });

    // The searched vertices take the lowest index of their position.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, buckets, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<std::uint32_t> table;  // record positions, open addressing
        for (std::size_t b = r.begin(); b != r.end(); ++b) {
            const std::size_t count = starts[b + 1] - starts[b];
            std::size_t slots = 16;
            while (slots < 2 * count) slots *= 2;
            table.assign(slots, EMPTY);
            for (std::size_t k = starts[b]; k < starts[b + 1]; ++k) {
                const ExactRecord& rec = records[k];
                hash::FastHasher h;
                h.write_u64(rec.xy);
                h.write_u64(rec.zi >> 32);
                std::size_t slot = static_cast<std::size_t>(h.finish()) & (slots - 1);
                while (table[slot] != EMPTY && !same_position(records[table[slot]], rec)) slot = (slot + 1) & (slots - 1);
                if (table[slot] == EMPTY) table[slot] = static_cast<std::uint32_t>(k);
                rep[index_of(rec)] = index_of(records[table[slot]]);
            }
        }
    });
    // The recalled ones take the answer of the vertex they recalled. A searched vertex
    // already holds its answer g, and rep[g] == g, so it is left alone: only recalled
    // entries are written, and they are never read by another.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, GRAIN), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint32_t first = rep[i];
            const std::uint32_t lowest = rep[first];
            if (lowest != first) rep[i] = lowest;
        }
    });
    return rep;
}

// The block of 8 x 8 x 8 cells that holds a cell.
CellKey block_of(const CellKey& k) { return {k.x >> 3, k.y >> 3, k.z >> 3}; }

// An exact representative's cell, for the occupancy list.
struct Occupant {
    CellKey key;
    std::uint32_t vertex = 0;
    std::array<std::int8_t, 3> toward{};
};

// Ordered by (block of 8 x 8 x 8 cells, cell, vertex): the cells of one block stand
// together.
bool before(const Occupant& a, const Occupant& b) {
    const CellKey ba = block_of(a.key);
    const CellKey bb = block_of(b.key);
    if (!(ba == bb)) return ba < bb;
    if (!(a.key == b.key)) return a.key < b.key;
    return a.vertex < b.vertex;
}

// The cells of all exact representatives, duplicates kept: runs of equal blocks of
// 8 x 8 x 8 cells, grouped into buckets by a hash of the block and sorted. Most
// cells of a search block lie in the searching vertex's own block, whose run is at
// hand; only the others need a lookup.
class Occupancy {
public:
    Occupancy(std::span<const Vec3> positions, std::span<const std::uint32_t> reps, float cell_size)
        : bits_(bucket_bits(reps.size(), 256)) {
        const std::size_t n = reps.size();
        starts_ = scatter(
            n, bits_, [&](std::size_t k) { return bucket(cell_of(positions[reps[k]], cell_size).key); },
            [&](std::size_t k) {
                const Cell c = cell_of(positions[reps[k]], cell_size);
                return Occupant{c.key, reps[k], c.toward};
            },
            entries_);
        run_begin_.resize(n);
        run_end_.resize(n);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, starts_.size() - 1, 16),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t b = r.begin(); b != r.end(); ++b) {
                                  const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(starts_[b]);
                                  const auto last = entries_.begin() + static_cast<std::ptrdiff_t>(starts_[b + 1]);
                                  std::sort(first, last, before);
                                  for (std::size_t k = starts_[b]; k < starts_[b + 1];) {
                                      std::size_t e = k + 1;
                                      while (e < starts_[b + 1] &&
                                             block_of(entries_[e].key) == block_of(entries_[k].key)) {
                                          ++e;
                                      }
                                      for (std::size_t m = k; m < e; ++m) {
                                          run_begin_[m] = static_cast<std::uint32_t>(k);
                                          run_end_[m] = static_cast<std::uint32_t>(e);
                                      }
                                      k = e;
                                  }
                              }
                          });

        // One bit per hash of each occupied block: most neighbour blocks are empty,
        // and the bit tells so without a search.
        filter_bits_ = 6;
        while (filter_bits_ < 34 && (n << 3) > (std::size_t{1} << filter_bits_)) ++filter_bits_;
        filter_.assign(((std::size_t{1} << filter_bits_) + 63) / 64, 0);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, GRAIN), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t k = r.begin(); k != r.end(); ++k) {
                if (run_begin_[k] != k) continue;
                const std::size_t bit = filter_bit(hash::hash_one(block_of(entries_[k].key)));
                std::atomic_ref<std::uint64_t>(filter_[bit / 64]).fetch_or(std::uint64_t{1} << (bit % 64),
                                                                             std::memory_order_relaxed);
            }
        });
    }

    [[nodiscard]] const std::vector<Occupant>& entries() const { return entries_; }

    // Whether entry k's search block holds another representative: its own cell a
    // second time, or any of the other seven cells.
    [[nodiscard]] bool crowded(std::size_t k) const {
        const Occupant& o = entries_[k];
        const std::array<CellKey, 8> cells = search_block(Cell{o.key, o.toward});
        const CellKey own = block_of(o.key);
        // Alone in its block, the entry is the only one in its cell and the cells of
        // the block around it are empty.
        const bool alone = run_end_[k] - run_begin_[k] == 1;
        for (std::size_t c = 0; c < 8; ++c) {
            const bool here = block_of(cells[c]) == own;
            if (here && alone) continue;
            const int found = here ? count(cells[c], run_begin_[k], run_end_[k]) : count_elsewhere(cells[c]);
            if (found > (c == 0 ? 1 : 0)) return true;
        }
        return false;
    }

private:
    [[nodiscard]] std::size_t bucket(const CellKey& key) const { return bucket_of(hash::hash_one(block_of(key)), bits_); }

    [[nodiscard]] std::size_t filter_bit(std::uint64_t hash) const {
        return static_cast<std::size_t>(hash >> 8) & ((std::size_t{1} << filter_bits_) - 1);
    }

    // How many entries in [first, last), a run of one block, lie in the cell, counted
    // up to 2.
    [[nodiscard]] int count(const CellKey& key, std::size_t first, std::size_t last) const {
        const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(last);
        const auto it = std::partition_point(entries_.begin() + static_cast<std::ptrdiff_t>(first), end,
                                             [&](const Occupant& o) { return o.key < key; });
        if (it == end || !(it->key == key)) return 0;
        return it + 1 != end && (it + 1)->key == key ? 2 : 1;
    }

    // The same, looking the cell's block up in its bucket.
    [[nodiscard]] int count_elsewhere(const CellKey& key) const {
        const std::uint64_t hash = hash::hash_one(block_of(key));
        const std::size_t bit = filter_bit(hash);
        if ((filter_[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) return 0;
        const std::size_t b = bucket_of(hash, bits_);
        const Occupant probe{key, 0, {}};
        const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(starts_[b]);
        const auto last = entries_.begin() + static_cast<std::ptrdiff_t>(starts_[b + 1]);
        const auto it = std::lower_bound(first, last, probe, before);
        if (it == last || !(it->key == key)) return 0;
        return it + 1 != last && (it + 1)->key == key ? 2 : 1;
    }

    unsigned bits_;
    std::vector<Occupant> entries_;
    std::vector<std::size_t> starts_;
    std::vector<std::uint32_t> run_begin_;
    std::vector<std::uint32_t> run_end_;
    unsigned filter_bits_ = 0;
    std::vector<std::uint64_t> filter_;
};

// Steps 2 and 3: flags the exact representatives that share their search block with
// another representative.
std::vector<std::uint8_t> flag_crowded(std::span<const Vec3> positions, std::span<const std::uint32_t> exact,
                                       float cell_size) {
    const std::size_t n = positions.size();
    const std::vector<std::uint32_t> reps = indices_where(n, [&](std::size_t i) { return exact[i] == i; });
    const Occupancy occupancy(positions, reps, cell_size);

    std::vector<std::uint8_t> flags(n, 0);
    const std::vector<Occupant>& entries = occupancy.entries();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries.size(), GRAIN),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t k = r.begin(); k != r.end(); ++k) {
                              if (occupancy.crowded(k)) flags[entries[k].vertex] = 1;
                          }
                      });
    return flags;
}

// Steps 4 and 5: the greedy pass over the vertices whose exact representative is
// flagged, in ascending order. Overwrites their entries of `rep`.
void merge_nearby(std::span<const Vec3> positions, std::span<std::uint32_t> rep, std::span<const std::uint8_t> flags,
                  float cell_size, float reach2) {
    const std::size_t n = positions.size();
    const std::vector<std::uint32_t> candidates = indices_where(n, [&](std::size_t i) { return flags[rep[i]] != 0; });
    if (candidates.empty()) return;

    // The kept vertices of a cell as a singly linked list in insertion order, in flat
    // arrays: the map holds the first and last entry of each cell.
    struct Run {
        std::uint32_t head = 0;
        std::uint32_t tail = 0;
    };
    constexpr std::uint32_t END = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> kept_vertex;
    std::vector<std::uint32_t> kept_next;
    kept_vertex.reserve(candidates.size());
    kept_next.reserve(candidates.size());
    hash::FastMap<CellKey, Run> cells;
    cells.reserve(candidates.size());

    for (const std::uint32_t i : candidates) {
        const Vec3 p = positions[i];
        const std::array<CellKey, 8> block = search_block(cell_of(p, cell_size));
        std::uint32_t found = END;
        for (const CellKey& key : block) {
            const auto it = cells.find(key);
            if (it == cells.end()) continue;
            for (std::uint32_t e = it->second.head; e != END; e = kept_next[e]) {
                if (squared_distance(p, positions[kept_vertex[e]]) <= reach2) {
                    found = kept_vertex[e];
                    break;
                }
            }
            if (found != END) break;
        }
        if (found != END) {
            rep[i] = found;
            continue;
        }
        rep[i] = i;
        const auto entry = static_cast<std::uint32_t>(kept_vertex.size());
        kept_vertex.push_back(i);
        kept_next.push_back(END);
        const auto [it, inserted] = cells.try_emplace(block[0], Run{entry, entry});
        if (!inserted) {
            kept_next[it->second.tail] = entry;
            it->second.tail = entry;
        }
    }
}

}  // namespace

Welded weld(const mesh::Mesh& mesh, float tolerance) {
    const std::span<const Vec3> positions = mesh.positions;
    const std::size_t n = positions.size();

    // Negative and not-a-number tolerances fall to the floor of each rule.
    const float cell_size = (tolerance > 1e-7F ? tolerance : 1e-7F) * 2.5F;
    const float reach = tolerance > 0.0F ? tolerance : 0.0F;
    const float reach2 = reach * reach;

    std::vector<std::uint32_t> rep = exact_representatives(positions);
    {
        const std::vector<std::uint8_t> flags = flag_crowded(positions, rep, cell_size);
        merge_nearby(positions, rep, flags, cell_size, reach2);
    }

    // Compaction: kept vertices (rep[v] == v) numbered in ascending order; a merged
    // vertex takes the number of its representative, which is always a kept vertex.
    // `rep` is rewritten in place, kept entries first: the merged ones then read only
    // kept entries, and no entry is read while it is written.
    Welded out;
    std::vector<std::uint32_t>& map = rep;
    const std::vector<std::uint32_t> kept = indices_where(n, [&](std::size_t v) { return rep[v] == v; });
    out.mesh.positions.resize(kept.size());
    std::vector<std::uint8_t> merged(n, 1);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kept.size(), GRAIN), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            const std::uint32_t v = kept[k];
            out.mesh.positions[k] = positions[v];
            map[v] = static_cast<std::uint32_t>(k);
            merged[v] = 0;
        }
    });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, GRAIN), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t v = r.begin(); v != r.end(); ++v) {
            if (merged[v] != 0) map[v] = map[rep[v]];
        }
    });
    out.merged_vertices = n - kept.size();

    // Faces, in chunks: count the drops of each chunk, then write kept faces and
    // dropped indices at their places.
    const std::span<const mesh::Triangle> faces = mesh.triangles;
    const auto mapped = [&](const mesh::Triangle& t, mesh::Triangle& m) {
        if (t[0] >= n || t[1] >= n || t[2] >= n) return false;
        m = {map[t[0]], map[t[1]], map[t[2]]};
        return m[0] != m[1] && m[1] != m[2] && m[0] != m[2];
    };
    const std::size_t chunks = (faces.size() + CHUNK - 1) / CHUNK;
    std::vector<std::size_t> drops(chunks + 1, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            std::size_t d = 0;
            mesh::Triangle m{};
            for (std::size_t f = c * CHUNK; f < std::min(faces.size(), (c + 1) * CHUNK); ++f) {
                d += mapped(faces[f], m) ? 0 : 1;
            }
            drops[c + 1] = d;
        }
    });
    for (std::size_t c = 0; c < chunks; ++c) drops[c + 1] += drops[c];
    out.mesh.triangles.resize(faces.size() - drops[chunks]);
    out.dropped_faces.resize(drops[chunks]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            std::size_t dropped = drops[c];
            std::size_t kept_face = c * CHUNK - drops[c];
            mesh::Triangle m{};
            for (std::size_t f = c * CHUNK; f < std::min(faces.size(), (c + 1) * CHUNK); ++f) {
                if (mapped(faces[f], m)) {
                    out.mesh.triangles[kept_face++] = m;
                } else {
                    out.dropped_faces[dropped++] = static_cast<std::uint32_t>(f);
                }
            }
        }
    });
    return out;
}

}  // namespace core_geometry::weld
