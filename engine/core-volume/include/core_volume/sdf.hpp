#pragma once
// The sparse narrow-band signed distance field of the volume engine: a cubic
// lattice cut into tiles of 8 x 8 x 8 lattice points, of which only the tiles near
// a surface are stored, as 512 signed 16-bit samples each. Everything else reads
// +far (outside) or, inside the runs of absent tiles listed per lattice column, -far.
//
// Lattice point (i, j, k) stands at (i, j, k) * voxel_mm in the frame of the mesh
// the field was built from; there is no origin offset. Values are millimetres,
// negative inside the surface and positive outside.
//
// A field is built whole by its builder and then only read: `value` and `sample`
// allocate nothing, lock nothing and may run on any number of threads at once.
// No input reaches undefined behaviour: float-to-lattice conversions saturate and
// neighbour arithmetic is done in 64 bits. Nothing depends on the iteration order
// of the two maps.

#include <algorithm>
#include <array>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include "core_geometry/hash.hpp"
#include "core_geometry/math.hpp"
#include "core_volume/keys.hpp"
#include "core_volume/lattice.hpp"

namespace core_volume::sdf {

// A whole number (already floored) as a lattice coordinate, saturating: not-a-number
// gives 0, values at or above 2147483520 (the largest float below 2^31) give the
// largest 32-bit integer, values below -2^31 the smallest.
[[nodiscard]] std::int32_t to_lattice(float whole) noexcept;

// The lattice coordinate of a position given in lattice units (a length divided by
// voxel_mm): floor(units + LATTICE_BIAS) converted by `to_lattice`.
[[nodiscard]] std::int32_t cell(float units) noexcept;

// The stored sample of a value v (mm) in a field whose band half-width is `far`:
// the integer nearest to clamp(v / far, -1, 1) * 32767 (f32 arithmetic), halves
// rounded away from zero, so -32767 .. 32767. Not-a-number gives 0.
// Inline: it runs for every sample of every tile a builder writes.
[[nodiscard]] inline std::int16_t encode(float value_mm, float far) noexcept {
    float r = value_mm / far;
    if (r > 1.0F) r = 1.0F;
    if (r < -1.0F) r = -1.0F;
    if (r != r) return 0;
    // Halves away from zero, exactly: x - trunc(x) is exact for |x| <= 32767.
    const float x = r * static_cast<float>(SAMPLE_LIMIT);
    const auto whole = static_cast<std::int32_t>(x);  // toward zero
    const float rest = x - static_cast<float>(whole);
    const std::int32_t rounded = rest >= 0.5F ? whole + 1 : (rest <= -0.5F ? whole - 1 : whole);
    return static_cast<std::int16_t>(rounded);
}

// An allocator that leaves new elements of trivial types uninitialised, so that a
// builder can size a large sample array and let its worker threads write (and
// first touch) their own parts, instead of one thread clearing it all first.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() noexcept = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}  // NOLINT

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;  // default-initialised: nothing written
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Samples of many tiles, 512 per tile in tile order.
using Samples = std::vector<std::int16_t, UninitialisedAllocator<std::int16_t>>;

// The stored tiles: tile key -> 512 samples. A `keys::KeyIndex` from the key to
// the tile's position, in front of one contiguous array of 512 samples per tile
// (1 KiB each), in insertion order. Lookups allocate nothing. Inserting may move
// every sample array.
class TileMap {
public:
    // Room for `tiles` tiles in all, so that inserting them allocates nothing.
    void reserve(std::size_t tiles);

    // The map of `keys` (each once) with their samples, 512 per key in key order,
    // taken over without a copy. Refused (std::terminate) when the sample count is
    // not 512 per key or a key repeats: callers build both lists themselves.
    [[nodiscard]] static TileMap adopt(std::vector<TileKey> keys, Samples samples);

    // The samples of tile `key`; a new tile starts with every sample 32767 (outside,
    // at the band edge). The span stays valid until a new key is inserted or
    // `reserve` grows the map (inserting a stored key moves nothing). At
    // most 2^32 - 1 tiles fit (4 TiB of samples).
    std::span<std::int16_t, TILE_SAMPLES> insert(TileKey key);

    // The 512 samples of tile `key`, or nullptr when it is not stored. Allocates
    // nothing.
    [[nodiscard]] const std::int16_t* find(TileKey key) const noexcept;
    [[nodiscard]] bool contains(TileKey key) const noexcept { return find(key) != nullptr; }

    [[nodiscard]] std::size_t size() const noexcept { return keys_.size(); }
    [[nodiscard]] bool empty() const noexcept { return keys_.empty(); }

    // Every stored key once, in insertion order; keys()[n] owns samples(n).
    [[nodiscard]] std::span<const TileKey> keys() const noexcept { return keys_; }
    [[nodiscard]] std::span<const std::int16_t, TILE_SAMPLES> samples(std::size_t n) const noexcept {
        return std::span<const std::int16_t, TILE_SAMPLES>(samples_.data() + n * TILE_SAMPLES, TILE_SAMPLES);
    }

    // Equal as maps: the same keys with the same samples, whatever the insertion order.
    friend bool operator==(const TileMap& a, const TileMap& b) noexcept;

private:
    keys::KeyIndex index_;
    std::vector<TileKey> keys_;
    Samples samples_;
};

// A run of absent tiles of one column that lie inside: tile z from `first` to
// `last`, both inclusive.
struct Run {
    std::int32_t first = 0;
    std::int32_t last = 0;

    friend constexpr bool operator==(const Run&, const Run&) = default;
};

// (tile x, tile y) -> the column's inside runs, ascending in z; no column with an
// empty list.
using Column = std::array<std::int32_t, 2>;
using InsideRuns = core_geometry::hash::FastMap<Column, std::vector<Run>>;

struct Sdf {
    // The stored tiles; a tile is stored only when one of its values lies strictly
    // inside the band (|v| < far).
    TileMap tiles;
    // The runs of absent tiles that read -far, made by `gap_runs` from the stored keys.
    InsideRuns inside_runs;
    // Lattice spacing in mm, > 0.
    float voxel_mm = 1.0F;
    // The magnitude answered for lattice points of absent tiles: the band half-width, mm.
    float far = 1.0F;
    // mm per unit of a stored sample; always far / 32767.
    float step = 1.0F / 32767.0F;

    // The field at lattice point p, in mm: sample * step in a stored tile; else -far
    // when the tile lies in an inside run of its column; else +far. One tile lookup
    // (a second one, of the column, for an absent tile). Allocates nothing.
    [[nodiscard]] float value(Lattice p) const noexcept;

    // The field at a point q (mm), trilinearly interpolated. Per axis the cell is
    // i = floor(q / voxel_mm + 0.0001) (`cell`), the fraction t = (q - i * voxel_mm) /
    // voxel_mm, possibly a hair below 0; the result is the sum over the corners
    // c = dx | dy << 1 | dz << 2 in ascending c, starting from corner 0, of
    // value(i + (dx, dy, dz)) * wx * wy * wz with w = t for a 1 offset and 1 - t for a
    // 0 offset, multiplied left to right. Corners past the 32-bit lattice (i + 1
    // computed in 64 bits) read +far. At a lattice point it returns that point's
    // value. A not-a-number coordinate gives a not-a-number result, never undefined
    // behaviour. Allocates nothing; looks each distinct tile up once.
    [[nodiscard]] float sample(core_geometry::math::Vec3 q) const noexcept;

    friend bool operator==(const Sdf&, const Sdf&) = default;
};

// The inside runs of a set of tiles. Groups the keys by column (x, y), sorts each
// column's z values and, for every gap between consecutive stored tiles lo and hi
// (lo + 1 < hi), asks `inside` once, about the gap's lowest tile (x, y, lo + 1); on
// true the run (lo + 1, hi - 1) is kept. Columns keep their runs in ascending z and
// appear only with at least one run. Repeated keys count once. The predicate is
// called on the calling thread, in ascending (x, y, z) order of the tiles asked
// about.
template <std::ranges::input_range Keys, class Inside>
    requires std::convertible_to<std::ranges::range_reference_t<Keys>, TileKey> &&
             std::predicate<Inside&, const TileKey&>
[[nodiscard]] InsideRuns gap_runs(Keys&& tiles, Inside&& inside) {
    std::vector<TileKey> keys;
    if constexpr (std::ranges::sized_range<Keys>) keys.reserve(static_cast<std::size_t>(std::ranges::size(tiles)));
    for (auto&& key : tiles) keys.push_back(static_cast<TileKey>(key));
    std::ranges::sort(keys);

    InsideRuns runs;
    for (std::size_t n = 1; n < keys.size(); ++n) {
        const TileKey lo = keys[n - 1];
        const TileKey hi = keys[n];
        if (lo.x != hi.x || lo.y != hi.y) continue;
        // lo.z < hi.z here, so lo.z + 1 cannot overflow.
        if (static_cast<std::int64_t>(lo.z) + 1 >= hi.z) continue;
        const TileKey first{lo.x, lo.y, lo.z + 1};
        if (std::invoke(inside, first)) runs[Column{lo.x, lo.y}].push_back(Run{lo.z + 1, hi.z - 1});
    }
    return runs;
}

}  // namespace core_volume::sdf
