#pragma once
// Combining fields: a new sparse distance field made from an existing one by a
// value rule evaluated at every lattice point of a chosen set of tiles. The rule is
// a function of the lattice point (mm, negative inside) that reads the old field and
// whatever else it needs; blockers (`hollow::blocked`) and texture relief
// (`relief::Rule`) are the two rules in use.
//
// The result holds only tiles of the set, and of those only the ones with a value
// strictly inside the new band; the inside runs of its absent tiles come from the
// same rule, judged at the first lattice point of each gap's lowest tile. It has
// the input's lattice spacing, far = band_mm and step = band_mm / 32767.
//
// The tiles are evaluated in parallel on the worker pool of the calling thread, so
// the rule is called concurrently for different lattice points and must only read
// shared data; the inside runs and the assembly of the result run on the calling
// thread. The result does not depend on the number of threads or on the order in
// which tiles finish. Raises no error and takes no cancel hook.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>

#include "core_volume/lattice.hpp"
#include "core_volume/sdf.hpp"

namespace core_volume::csg {

// Fills values[sample_index(p)] with the rule at every lattice point p = 8 * key +
// (x, y, z) of tile `key`, x, y, z in 0 .. 7. Called concurrently for different tiles.
using TileRule = std::function<void(sdf::TileKey key, std::span<float, sdf::TILE_SAMPLES> values)>;
// The rule at one lattice point; called on the calling thread only.
using PointRule = std::function<float(sdf::Lattice p)>;

// The field of `tiles` under a rule given both tile by tile (`tile_rule`, for the
// samples) and point by point (`point_rule`, for the gaps between kept tiles); the
// two must agree at every point. Rules that gain from work shared across a tile
// (one lookup of the old tile, capsules filtered per tile) use this form directly.
//
// A key repeated in `tiles` counts once; a key outside the 32-bit lattice (whose
// points 8 * key .. 8 * key + 7 do not all fit in 32 bits) is skipped. Each value v
// is stored as `sdf::encode(v, band_mm)`: v clamped to the band, so -32767 .. 32767,
// and 0 for not-a-number; the tile is kept when one of its values has |v| < band_mm
// (strictly; never a not-a-number value). A gap between kept tiles of a column is
// inside when the point rule at its lowest tile's first lattice point, clamped to the
// band, is below 0 (exactly 0 and not-a-number are outside). `band_mm` must be
// positive (callers guarantee it).
[[nodiscard]] sdf::Sdf assemble_tiles(const sdf::Sdf& field, std::span<const sdf::TileKey> tiles, float band_mm,
                                      const TileRule& tile_rule, const PointRule& point_rule);

// The field of `tiles` under `rule`: a callable Lattice -> float (mm, negative
// inside), called concurrently from worker threads through a const reference, once
// for every lattice point of every tile of the set and once more for the first
// lattice point of each gap between kept tiles. Everything else as `assemble_tiles`.
template <class Rule>
    requires std::invocable<const Rule&, sdf::Lattice> &&
             std::convertible_to<std::invoke_result_t<const Rule&, sdf::Lattice>, float>
[[nodiscard]] sdf::Sdf assemble(const sdf::Sdf& field, std::span<const sdf::TileKey> tiles, float band_mm,
                                const Rule& rule) {
    const TileRule tile_rule = [&rule](sdf::TileKey key, std::span<float, sdf::TILE_SAMPLES> values) {
        // Keys reaching here have every point in the 32-bit lattice.
        const std::int32_t x0 = key.x * sdf::TILE_EDGE;
        const std::int32_t y0 = key.y * sdf::TILE_EDGE;
        const std::int32_t z0 = key.z * sdf::TILE_EDGE;
        std::size_t n = 0;
        for (std::int32_t z = 0; z < sdf::TILE_EDGE; ++z) {
            for (std::int32_t y = 0; y < sdf::TILE_EDGE; ++y) {
                for (std::int32_t x = 0; x < sdf::TILE_EDGE; ++x) {
                    values[n++] = static_cast<float>(std::invoke(rule, sdf::Lattice{x0 + x, y0 + y, z0 + z}));
                }
            }
        }
    };
    const PointRule point_rule = [&rule](sdf::Lattice p) { return static_cast<float>(std::invoke(rule, p)); };
    return assemble_tiles(field, tiles, band_mm, tile_rule, point_rule);
}

}  // namespace core_volume::csg
