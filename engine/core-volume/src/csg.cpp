#include "core_volume/csg.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

namespace core_volume::csg {

namespace {

// The tile keys whose lattice points 8 * key .. 8 * key + 7 all fit in 32 bits.
constexpr std::int32_t KEY_MIN = std::numeric_limits<std::int32_t>::min() >> 3;
constexpr std::int32_t KEY_MAX = std::numeric_limits<std::int32_t>::max() >> 3;

bool in_lattice(sdf::TileKey key) noexcept {
    const auto fits = [](std::int32_t v) { return v >= KEY_MIN && v <= KEY_MAX; };
    return fits(key.x) && fits(key.y) && fits(key.z);
}

}  // namespace

sdf::Sdf assemble_tiles(const sdf::Sdf& field, std::span<const sdf::TileKey> tiles, float band_mm,
                        const TileRule& tile_rule, const PointRule& point_rule) {
    // The set: each key once, in ascending order, so that the work and the result
    // do not depend on how the caller listed it.
    std::vector<sdf::TileKey> keys;
    keys.reserve(tiles.size());
    for (const sdf::TileKey& key : tiles) {
        if (in_lattice(key)) keys.push_back(key);
    }
    tbb::parallel_sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    // Every tile of the set gets its 512 samples in place in one array, in set
    // order; each worker writes its own tiles, so the gathering needs no lock and no
    // order of completion. The dropped ones are squeezed out afterwards.
    sdf::Samples samples(keys.size() * sdf::TILE_SAMPLES);  // kept tiles are written in full below
    std::vector<std::uint8_t> near_any(keys.size(), 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        std::array<float, sdf::TILE_SAMPLES> values{};
        for (std::size_t n = r.begin(); n != r.end(); ++n) {
            tile_rule(keys[n], std::span<float, sdf::TILE_SAMPLES>(values));
            bool near = false;
            for (const float v : values) near = near || std::abs(v) < band_mm;  // never true for NaN
            if (!near) continue;
            std::int16_t* out = samples.data() + n * sdf::TILE_SAMPLES;
            for (std::size_t i = 0; i < sdf::TILE_SAMPLES; ++i) out[i] = sdf::encode(values[i], band_mm);
            near_any[n] = 1;
        }
    });

    std::vector<sdf::TileKey> kept;
    kept.reserve(keys.size());
    for (std::size_t n = 0; n < keys.size(); ++n) {
        if (near_any[n] == 0) continue;
        const std::size_t at = kept.size();
        if (at != n) {
            std::memmove(samples.data() + at * sdf::TILE_SAMPLES, samples.data() + n * sdf::TILE_SAMPLES,
                         sdf::TILE_SAMPLES * sizeof(std::int16_t));
        }
        kept.push_back(keys[n]);
    }
    samples.resize(kept.size() * sdf::TILE_SAMPLES);
    if (kept.size() * 4 < keys.size() * 3) samples.shrink_to_fit();
    std::vector<sdf::TileKey>().swap(keys);

    // A gap takes the sign of the rule at its lowest tile's first lattice point;
    // clamping to the band keeps the sign, and 0 and NaN are outside.
    sdf::Sdf result;
    result.inside_runs = sdf::gap_runs(kept, [&point_rule](const sdf::TileKey& t) {
        const sdf::Lattice first{t.x * sdf::TILE_EDGE, t.y * sdf::TILE_EDGE, t.z * sdf::TILE_EDGE};
        return point_rule(first) < 0.0F;
    });
    result.tiles = sdf::TileMap::adopt(std::move(kept), std::move(samples));
    result.voxel_mm = field.voxel_mm;
    result.far = band_mm;
    result.step = band_mm / static_cast<float>(sdf::SAMPLE_LIMIT);
    return result;
}

}  // namespace core_volume::csg
