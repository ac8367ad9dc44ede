/*
 * Holds the sparse signed distance field: 16-bit samples kept in tiles, found by key, and read
 * back as floats. TileMap gives tile n the nth key and the nth block of TILE_SAMPLES samples, and
 * its index maps a key back to n, so the three must stay in step. A point query finds the tile,
 * then either scales the stored sample by the field's step or falls back on plus or minus far.
 * Sdf::sample blends eight such reads.
 */
#include "core_volume/sdf.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <utility>
#include <limits>

#include "core_base/number.hpp"

namespace core_volume::sdf {

namespace {

constexpr std::int64_t LATTICE_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t LATTICE_MAX = std::numeric_limits<std::int32_t>::max();

// What one tile answers: its samples when stored, else the value of every point.
struct Resolved {
    const std::int16_t* samples = nullptr;
    float absent = 0.0F;
};

// A stored tile wins over the runs. Without one, the column's runs are scanned with both ends
// included, so a run from 2 to 5 gives -far for z = 2, 3, 4 and 5, and a z outside all of them
// gives +far.
Resolved resolve(const Sdf& field, TileKey t) noexcept {
    if (const std::int16_t* samples = field.tiles.find(t)) return {samples, 0.0F};
    const auto column = field.inside_runs.find(Column{t.x, t.y});
    if (column != field.inside_runs.end()) {
        for (const Run& run : column->second) {
            if (run.first <= t.z && t.z <= run.last) return {nullptr, -field.far};
        }
    }
    return {nullptr, field.far};
}

float read(const Resolved& r, const Sdf& field, std::uint32_t index) noexcept {
    return r.samples != nullptr ? static_cast<float>(r.samples[index]) * field.step : r.absent;
}

bool in_lattice(std::int64_t v) noexcept { return v >= LATTICE_MIN && v <= LATTICE_MAX; }

}  // namespace

std::int32_t to_lattice(float whole) noexcept {
    // NaN is the only value unequal to itself, and it lands on 0.
    if (whole != whole) return 0;
    // This is 2^31 - 128, the largest float below 2^31, so it and everything above it, infinity
    // included, become the largest 32-bit integer.
    if (whole >= 2147483520.0F) return std::numeric_limits<std::int32_t>::max();
    return core_base::number::saturate<std::int32_t>(whole);
}

std::int32_t cell(float units) noexcept { return to_lattice(std::floor(units + LATTICE_BIAS)); }

// ---- TileMap ----

const std::int16_t* TileMap::find(TileKey key) const noexcept {
    const std::uint32_t n = index_.find(key);
    if (n == keys::KeyIndex::NONE) return nullptr;
    return samples_.data() + static_cast<std::size_t>(n) * TILE_SAMPLES;
}

void TileMap::reserve(std::size_t tiles) {
    keys_.reserve(tiles);
    samples_.reserve(tiles * TILE_SAMPLES);
    index_.reserve(tiles);
}

TileMap TileMap::adopt(std::vector<TileKey> keys, Samples samples) {
    // Sizes must match because tile n is located by position alone. A repeated key below also
    // terminates, since two blocks would then compete for one key.
    if (samples.size() != keys.size() * TILE_SAMPLES || keys.size() >= keys::KeyIndex::NONE) std::terminate();
    TileMap map;
    map.index_.reserve(keys.size());
    for (std::size_t n = 0; n < keys.size(); ++n) {
        if (!map.index_.insert(keys[n], static_cast<std::uint32_t>(n)).second) std::terminate();
    }
    map.keys_ = std::move(keys);
    map.samples_ = std::move(samples);
    return map;
}

// Returns the block of an existing key unchanged, or appends a new one. Appending can move the
// sample storage, so spans from earlier calls and pointers from find must not be kept across an
// insertion.
std::span<std::int16_t, TILE_SAMPLES> TileMap::insert(TileKey key) {
    const std::size_t n = keys_.size();
    if (n >= keys::KeyIndex::NONE) std::terminate();  // 4 TiB of samples: never reached in practice
    const auto [at, inserted] = index_.insert(key, static_cast<std::uint32_t>(n));
    if (inserted) {
        keys_.push_back(key);
        // The old tile count n is the new tile's number, so its block has to be appended exactly
        // at the end, filled with SAMPLE_LIMIT.
        samples_.resize(samples_.size() + TILE_SAMPLES, SAMPLE_LIMIT);
    }
    return std::span<std::int16_t, TILE_SAMPLES>(samples_.data() + static_cast<std::size_t>(at) * TILE_SAMPLES,
                                                 TILE_SAMPLES);
}

// Insertion order does not matter: keys are unique, so equal sizes plus every key of a being found
// in b means the key sets are the same.
bool operator==(const TileMap& a, const TileMap& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t n = 0; n < a.size(); ++n) {
        const std::int16_t* other = b.find(a.keys_[n]);
        if (other == nullptr) return false;
        const auto mine = a.samples(n);
        if (!std::equal(mine.begin(), mine.end(), other)) return false;
    }
    return true;
}

// ---- Sdf ----

float Sdf::value(Lattice p) const noexcept { return read(resolve(*this, tile_of(p)), *this, sample_index(p)); }

float Sdf::sample(core_geometry::math::Vec3 q) const noexcept {
    const float v = voxel_mm;
    const std::int32_t ix = cell(q.x / v);
    const std::int32_t iy = cell(q.y / v);
    const std::int32_t iz = cell(q.z / v);
    // Measured from the cell chosen above rather than as a separate fraction, so the weights agree
    // with the corners even where the bias shifted the floor.
    const float tx = (q.x - static_cast<float>(ix) * v) / v;
    const float ty = (q.y - static_cast<float>(iy) * v) / v;
    const float tz = (q.z - static_cast<float>(iz) * v) / v;
    const float wx[2] = {1.0F - tx, tx};
    const float wy[2] = {1.0F - ty, ty};
    const float wz[2] = {1.0F - tz, tz};

    // The last tile looked up, so that corners sharing a tile cost one lookup.
    bool cached = false;
    TileKey cached_key;
    Resolved cached_tile;
    float sum = 0.0F;
    // The bits of c pick the corner: c = 5 is binary 101, so dx = 1, dy = 0, dz = 1.
    for (unsigned c = 0; c < 8; ++c) {
        const unsigned dx = c & 1U;
        const unsigned dy = (c >> 1) & 1U;
        const unsigned dz = (c >> 2) & 1U;
        // Widened first, because a cell at the largest 32-bit value plus 1 would overflow.
        const std::int64_t px = static_cast<std::int64_t>(ix) + dx;
        const std::int64_t py = static_cast<std::int64_t>(iy) + dy;
        const std::int64_t pz = static_cast<std::int64_t>(iz) + dz;
        float corner = far;  // past the 32-bit lattice nothing is stored and no run reaches
        if (in_lattice(px) && in_lattice(py) && in_lattice(pz)) {
            const Lattice p{static_cast<std::int32_t>(px), static_cast<std::int32_t>(py),
                            static_cast<std::int32_t>(pz)};
            const TileKey key = tile_of(p);
            // The flag is needed because a default key could equal a real one. Only the last tile
            // is kept, so a cube straddling tiles along x looks up at each corner.
            if (!cached || key != cached_key) {
                cached_tile = resolve(*this, key);
                cached_key = key;
                cached = true;
            }
            corner = read(cached_tile, *this, sample_index(p));
        }
        const float term = corner * wx[dx] * wy[dy] * wz[dz];
        // Starting from the first term keeps a negative zero, which adding to 0.0F would lose.
        sum = c == 0 ? term : sum + term;
    }
    return sum;
}

}  // namespace core_volume::sdf
