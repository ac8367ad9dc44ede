#pragma once
// The sweep of nearest triangles over the lattice of a field build. For now only
// the walk over the points of one tile or one coarse cell.

#include <cstdint>
#include <ranges>

#include "core_volume/sdf.hpp"

namespace core_volume::sweep {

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

}  // namespace core_volume::sweep
