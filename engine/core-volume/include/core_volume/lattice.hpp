#pragma once
// Lattice coordinates and tile keys of the volume engine's fields.

#include <compare>
#include <cstdint>

namespace core_volume::sdf {

// Lattice points per tile edge, and per tile.
inline constexpr std::int32_t TILE_EDGE = 8;
inline constexpr std::uint32_t TILE_SAMPLES = 512;
// The largest stored sample magnitude: a sample s decodes as s * step, with
// step = far / SAMPLE_LIMIT.
inline constexpr std::int16_t SAMPLE_LIMIT = 32767;
// Added in lattice units before a float is floored to a lattice coordinate, so
// that a point a hair below a lattice plane counts as lying on it.
inline constexpr float LATTICE_BIAS = 0.0001F;

// A lattice coordinate, or a tile key (a lattice coordinate shifted right by 3 on
// each axis). Ordered by x, then y, then z.
struct Lattice {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;

    friend constexpr auto operator<=>(const Lattice&, const Lattice&) = default;
};
using TileKey = Lattice;

// The tile holding lattice point p: p >> 3 on each axis (floor division by 8, also
// for negative coordinates). (-1, -1, -1) lies in tile (-1, -1, -1).
[[nodiscard]] constexpr TileKey tile_of(Lattice p) noexcept { return {p.x >> 3, p.y >> 3, p.z >> 3}; }

// The position of lattice point p among its tile's 512 samples, x fastest:
// (x & 7) | (y & 7) << 3 | (z & 7) << 6. (-1, -1, -1) is sample 511.
[[nodiscard]] constexpr std::uint32_t sample_index(Lattice p) noexcept {
    const auto bits = [](std::int32_t v) { return static_cast<std::uint32_t>(v) & 7U; };
    return bits(p.x) | bits(p.y) << 3 | bits(p.z) << 6;
}

}  // namespace core_volume::sdf
