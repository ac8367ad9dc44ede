#include "core_volume/csg.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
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

// The encoded samples of one kept tile.
using Slot = std::unique_ptr<std::int16_t[]>;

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

    // One slot per tile of the set, filled only for kept tiles; each worker writes
    // its own slots, so the gathering needs no lock and no order of completion.
    std::vector<Slot> slots(keys.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        std::array<float, sdf::TILE_SAMPLES> values{};
        for (std::size_t n = r.begin(); n != r.end(); ++n) {
            tile_rule(keys[n], std::span<float, sdf::TILE_SAMPLES>(values));
            bool near = false;
            for (const float v : values) near = near || std::abs(v) < band_mm;  // never true for NaN
            if (!near) continue;
            Slot slot = std::make_unique_for_overwrite<std::int16_t[]>(sdf::TILE_SAMPLES);
            for (std::size_t i = 0; i < sdf::TILE_SAMPLES; ++i) slot[i] = sdf::encode(values[i], band_mm);
            slots[n] = std::move(slot);
        }
    });

    std::size_t kept_count = 0;
    for (const Slot& slot : slots) kept_count += slot != nullptr ? 1U : 0U;
    std::vector<sdf::TileKey> kept;
    std::vector<std::int16_t> samples;
    kept.reserve(kept_count);
    samples.reserve(kept_count * sdf::TILE_SAMPLES);
    for (std::size_t n = 0; n < keys.size(); ++n) {
        if (slots[n] == nullptr) continue;
        kept.push_back(keys[n]);
        samples.insert(samples.end(), slots[n].get(), slots[n].get() + sdf::TILE_SAMPLES);
        slots[n].reset();
    }
    std::vector<Slot>().swap(slots);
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
