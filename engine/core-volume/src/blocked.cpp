// Blockers: the cavity field minus a set of capsules, through `csg::assemble_tiles`.
//
// The value at lattice point p is max(F.value(p), r - |q - (a + t s)|) over the
// capsules, q = p * voxel_mm, evaluated in 32-bit floats exactly as written. The
// work is bounded by two exact shortcuts, each decided with a generous slack in
// 64-bit floats so that it never disagrees with the 32-bit evaluation:
// - a tile that no capsule brings strictly inside the band, and that the field does
//   not store, can hold no near value (every term is at or beyond the band edge), so
//   the capsule boxes are walked as an octree of tile boxes that keeps only the
//   boxes the capsule's shell |r - distance| < far can reach;
// - a capsule whose term stays at or below -far over a whole tile never beats the
//   field there (whose values are at least -far), so each tile loops only over the
//   capsules that reach it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core_volume/csg.hpp"
#include "core_volume/hollow.hpp"

namespace core_volume::hollow {

namespace {

using core_geometry::math::Vec3;
using sdf::Lattice;
using sdf::TileKey;

// One capsule as the rule reads it: a, s = b - a, s . s, r (32-bit, as evaluated).
struct Capsule {
    Vec3 a;
    Vec3 s;
    float ss = 0.0F;
    float r = 0.0F;
};

// r minus the distance from q to the axis segment; NaN when any term is.
float inset(const Capsule& c, Vec3 q) noexcept {
    float t = 0.0F;
    if (c.ss > 0.0F) {
        t = core_geometry::math::dot(q - c.a, c.s) / c.ss;
        if (t < 0.0F) t = 0.0F;
        if (t > 1.0F) t = 1.0F;  // NaN passes both tests and makes the term NaN
    }
    return c.r - core_geometry::math::length(q - (c.a + t * c.s));
}

// The same capsule in 64-bit floats for the reach tests. When s . s overflows or is
// not positive in 32 bits, the rule measures from a alone (t = 0) or gets NaN, so
// the reach is that of the ball around a.
struct Reach {
    std::array<double, 3> a{};
    std::array<double, 3> s{};
    double ss = 0.0;
    double r = 0.0;
    double slack = 0.0;  // absolute margin, besides the box's own
};

Reach reach_of(const Capsule& c, float voxel_mm, float far) {
    Reach reach;
    reach.a = {c.a.x, c.a.y, c.a.z};
    if (c.ss > 0.0F && std::isfinite(c.ss)) reach.s = {c.s.x, c.s.y, c.s.z};
    reach.ss = reach.s[0] * reach.s[0] + reach.s[1] * reach.s[1] + reach.s[2] * reach.s[2];
    reach.r = c.r;
    double size = std::abs(reach.r) + static_cast<double>(far);
    for (int i = 0; i < 3; ++i) size += std::abs(reach.a[i]) + std::abs(reach.s[i]);
    reach.slack = static_cast<double>(voxel_mm) + 1e-4 * static_cast<double>(far) + 1e-5 * size;
    return reach;
}

// A box of lattice points, lo .. hi inclusive per axis, 64-bit.
struct Box {
    std::array<std::int64_t, 3> lo{};
    std::array<std::int64_t, 3> hi{};
};

Box points_of(const std::array<std::int64_t, 3>& key_lo, const std::array<std::int64_t, 3>& key_hi) {
    Box box;
    for (int i = 0; i < 3; ++i) {
        box.lo[i] = key_lo[i] * sdf::TILE_EDGE;
        box.hi[i] = key_hi[i] * sdf::TILE_EDGE + (sdf::TILE_EDGE - 1);
    }
    return box;
}

// The range of the distance to the axis segment over the points of `box`, widened
// by the box's half-diagonal and the slack: {low, high}. NaN for a NaN capsule.
std::array<double, 2> distance_range(const Reach& c, const Box& box, float voxel_mm) {
    const double v = voxel_mm;
    std::array<double, 3> centre{};
    double half = 0.0;
    double magnitude = 0.0;
    for (int i = 0; i < 3; ++i) {
        centre[i] = 0.5 * static_cast<double>(box.lo[i] + box.hi[i]) * v;
        const double extent = 0.5 * static_cast<double>(box.hi[i] - box.lo[i]) * v;
        half += extent * extent;
        magnitude += std::abs(centre[i]) + extent;
    }
    half = std::sqrt(half);
    std::array<double, 3> d{centre[0] - c.a[0], centre[1] - c.a[1], centre[2] - c.a[2]};
    double t = 0.0;
    if (c.ss > 0.0) t = std::clamp((d[0] * c.s[0] + d[1] * c.s[1] + d[2] * c.s[2]) / c.ss, 0.0, 1.0);
    for (int i = 0; i < 3; ++i) d[i] -= t * c.s[i];
    const double dc = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double margin = half + c.slack + 1e-5 * (magnitude + dc);
    return {dc - margin, dc + margin};
}

// True when the capsule's term can lie strictly inside the band somewhere in `box`.
bool shell_reaches(const Reach& c, const Box& box, float voxel_mm, float far) {
    const auto [low, high] = distance_range(c, box, voxel_mm);
    return low < c.r + far && high > c.r - far;  // false for NaN
}

// True when the capsule's term can rise above -far somewhere in `box`; false only
// when it is at or below -far (or NaN) at every point.
bool rises(const Reach& c, const Box& box, float voxel_mm, float far) {
    const double low = distance_range(c, box, voxel_mm)[0];
    return !(low >= c.r + far);  // a NaN range keeps the capsule, which is harmless
}

// Appends the tiles of the blocker's box that its shell can reach, walking the box
// as an octree: a box the shell misses is dropped whole, a reached single tile is
// kept. The box per axis runs from floor((min(a, b) - (r + far)) / voxel + 0.0001)
// to floor((max(a, b) + (r + far)) / voxel + 0.0001), saturated to the 32-bit
// lattice, shifted right by 3. Counters are 64-bit; at most 3 * 29 splits deep.
void shell_tiles(const Blocker& blocker, const Reach& reach, float voxel_mm, float far, std::vector<TileKey>& out) {
    const float margin = blocker.radius_mm + far;
    std::array<std::int64_t, 3> key_lo{};
    std::array<std::int64_t, 3> key_hi{};
    for (int i = 0; i < 3; ++i) {
        const float low = std::min(blocker.from[i], blocker.to[i]);
        const float high = std::max(blocker.from[i], blocker.to[i]);
        key_lo[i] = sdf::cell((low - margin) / voxel_mm) >> 3;
        key_hi[i] = sdf::cell((high + margin) / voxel_mm) >> 3;
        if (key_lo[i] > key_hi[i]) return;
    }

    struct Pending {
        std::array<std::int64_t, 3> lo;
        std::array<std::int64_t, 3> hi;
    };
    std::vector<Pending> stack;
    stack.push_back({key_lo, key_hi});
    while (!stack.empty()) {
        const Pending box = stack.back();
        stack.pop_back();
        if (!shell_reaches(reach, points_of(box.lo, box.hi), voxel_mm, far)) continue;
        int axis = 0;
        for (int i = 1; i < 3; ++i) {
            if (box.hi[i] - box.lo[i] > box.hi[axis] - box.lo[axis]) axis = i;
        }
        if (box.hi[axis] == box.lo[axis]) {
            out.push_back(TileKey{static_cast<std::int32_t>(box.lo[0]), static_cast<std::int32_t>(box.lo[1]),
                                  static_cast<std::int32_t>(box.lo[2])});
            continue;
        }
        // floor of the midpoint, also for negative keys
        const std::int64_t mid = box.lo[axis] + (box.hi[axis] - box.lo[axis]) / 2;
        Pending low = box;
        Pending high = box;
        low.hi[axis] = mid;
        high.lo[axis] = mid + 1;
        stack.push_back(high);
        stack.push_back(low);
    }
}

}  // namespace

sdf::Sdf blocked(const sdf::Sdf& field, std::span<const Blocker> capsules) {
    const float voxel = field.voxel_mm;
    const float far = field.far;

    std::vector<Capsule> caps;
    std::vector<Reach> reaches;
    caps.reserve(capsules.size());
    reaches.reserve(capsules.size());
    for (const Blocker& b : capsules) {
        const Vec3 s = b.to - b.from;
        caps.push_back(Capsule{b.from, s, core_geometry::math::dot(s, s), b.radius_mm});
        reaches.push_back(reach_of(caps.back(), voxel, far));
    }

    // The field's stored tiles and every tile a capsule can bring inside the band;
    // repeated keys count once in the assembly.
    std::vector<TileKey> tiles(field.tiles.keys().begin(), field.tiles.keys().end());
    for (std::size_t n = 0; n < capsules.size(); ++n) shell_tiles(capsules[n], reaches[n], voxel, far, tiles);

    const auto position = [voxel](Lattice p) {
        return Vec3{static_cast<float>(p.x) * voxel, static_cast<float>(p.y) * voxel, static_cast<float>(p.z) * voxel};
    };

    const csg::PointRule point_rule = [&](Lattice p) {
        const Vec3 q = position(p);
        float best = field.value(p);
        for (const Capsule& c : caps) {
            const float d = inset(c, q);
            if (d > best) best = d;  // skips NaN
        }
        return best;
    };

    const csg::TileRule tile_rule = [&](TileKey key, std::span<float, sdf::TILE_SAMPLES> values) {
        const std::int32_t x0 = key.x * sdf::TILE_EDGE;
        const std::int32_t y0 = key.y * sdf::TILE_EDGE;
        const std::int32_t z0 = key.z * sdf::TILE_EDGE;
        // Every point of an absent tile reads the same value.
        const std::int16_t* stored = field.tiles.find(key);
        const float absent = stored != nullptr ? 0.0F : field.value(Lattice{x0, y0, z0});

        // The capsules that can beat the field somewhere in this tile; reused per thread.
        thread_local std::vector<std::uint32_t> near;
        near.clear();
        const Box points{{x0, y0, z0}, {static_cast<std::int64_t>(x0) + 7, static_cast<std::int64_t>(y0) + 7,
                                        static_cast<std::int64_t>(z0) + 7}};
        for (std::size_t n = 0; n < caps.size(); ++n) {
            if (rises(reaches[n], points, voxel, far)) near.push_back(static_cast<std::uint32_t>(n));
        }

        std::size_t i = 0;
        for (std::int32_t z = 0; z < sdf::TILE_EDGE; ++z) {
            for (std::int32_t y = 0; y < sdf::TILE_EDGE; ++y) {
                for (std::int32_t x = 0; x < sdf::TILE_EDGE; ++x, ++i) {
                    const Lattice p{x0 + x, y0 + y, z0 + z};
                    float best = stored != nullptr ? static_cast<float>(stored[i]) * field.step : absent;
                    if (!near.empty()) {
                        const Vec3 q = position(p);
                        for (const std::uint32_t n : near) {
                            const float d = inset(caps[n], q);
                            if (d > best) best = d;
                        }
                    }
                    values[i] = best;
                }
            }
        }
    };

    return csg::assemble_tiles(field, tiles, far, tile_rule, point_rule);
}

}  // namespace core_volume::hollow
