// The fill of a field build: the 512 samples of every retained tile from the
// nearest triangles found on the coarse lattice.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core_geometry/closest.hpp"
#include "core_volume/sdf.hpp"
#include "core_volume/sweep.hpp"

namespace core_volume::sweep {

namespace {

using core_geometry::closest::ClosestPoint;
using core_geometry::math::Vec3;
using scatter::NO_TRIANGLE;

constexpr float INF = std::numeric_limits<float>::infinity();

// What one lattice point of a tile found: its triangle (NO_TRIANGLE for none), the
// closest point on it and the distance.
struct Near {
    std::uint32_t face = NO_TRIANGLE;
    Vec3 point;
    float distance = INF;
};

constexpr std::int64_t LATTICE_LO = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t LATTICE_HI = std::numeric_limits<std::int32_t>::max();

// The coarse points around one tile: (groups + 1)^3 of them, the first at the coarse
// coordinate of the tile's first lattice point, with their slots (NO_TRIANGLE where
// the point's cell is absent or the point lies past the 32-bit lattice). Each of the
// at most eight cells they fall in is looked up once.
struct Around {
    static constexpr int MOST = 5;  // points per axis at factor 2; 3 at factor 4
    int edge = 0;
    std::array<std::uint32_t, MOST * MOST * MOST> slots;

    [[nodiscard]] std::uint32_t at(int x, int y, int z) const noexcept {
        return slots[static_cast<std::size_t>(x + edge * (y + edge * z))];
    }
};

void gather(const CellMap& nearest, std::int64_t cx, std::int64_t cy, std::int64_t cz, int edge, Around& out) {
    out.edge = edge;
    // Per axis, the first cell the points fall in; the points reach at most one more.
    const std::int64_t first[3] = {cx >> 3, cy >> 3, cz >> 3};
    const Slots* cells[2][2][2] = {};
    for (int dz = 0; dz < 2; ++dz) {
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
                const std::int64_t x = first[0] + dx;
                const std::int64_t y = first[1] + dy;
                const std::int64_t z = first[2] + dz;
                // A cell past the lattice holds no reachable point.
                if ((x << 3) > LATTICE_HI || (y << 3) > LATTICE_HI || (z << 3) > LATTICE_HI) continue;
                const Lattice cell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                   static_cast<std::int32_t>(z)};
                cells[dz][dy][dx] = nearest.find(cell);
            }
        }
    }
    const auto in_lattice = [](std::int64_t v) { return v >= LATTICE_LO && v <= LATTICE_HI; };
    for (int k = 0; k < edge; ++k) {
        const std::int64_t z = cz + k;
        for (int j = 0; j < edge; ++j) {
            const std::int64_t y = cy + j;
            for (int i = 0; i < edge; ++i) {
                const std::int64_t x = cx + i;
                std::uint32_t s = NO_TRIANGLE;
                if (in_lattice(x) && in_lattice(y) && in_lattice(z)) {
                    const Slots* slots = cells[(z >> 3) - first[2]][(y >> 3) - first[1]][(x >> 3) - first[0]];
                    if (slots != nullptr) {
                        const Lattice p{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                        static_cast<std::int32_t>(z)};
                        s = (*slots)[sdf::sample_index(p)];
                    }
                }
                out.slots[static_cast<std::size_t>(i + edge * (j + edge * k))] = s;
            }
        }
    }
}

// Fills `out` (512 samples, starting at 32767) for one tile; true when a value lies
// strictly inside the band.
bool fill_tile(const Context& ctx, const sign::Signer& signer, const CellMap& nearest, const Retained& tile,
               const FillLengths& l, std::int16_t* out) {
    const float v = l.voxel_mm;
    const auto& mesh = ctx.mesh;
    const auto& corners = ctx.faces.corners;
    const auto& bounds = ctx.faces.bounds;
    const std::size_t face_count = corners.size();
    const int shift = l.factor == 4 ? 2 : 1;
    const int group = l.factor;           // lattice points per group edge
    const int groups = 8 / l.factor;      // groups per tile edge
    const float snap = 3.0F * static_cast<float>(l.factor) * v;
    const float iso_band = l.band_mm + 2.0F * v;
    const float abs_iso = std::fabs(l.iso_mm);

    const std::int64_t base_x = std::int64_t{8} * tile.key.x;
    const std::int64_t base_y = std::int64_t{8} * tile.key.y;
    const std::int64_t base_z = std::int64_t{8} * tile.key.z;
    const auto position = [v](std::int64_t i) { return static_cast<float>(i) * v; };

    std::array<Near, sdf::TILE_SAMPLES> near{};
    const bool one_side = l.h < std::fabs(tile.centre);
    Around around;
    gather(nearest, base_x >> shift, base_y >> shift, base_z >> shift, groups + 1, around);

    // 1. The nearest triangle of every lattice point, group by group.
    for (int gz = 0; gz < groups; ++gz) {
        for (int gy = 0; gy < groups; ++gy) {
            for (int gx = 0; gx < groups; ++gx) {
                // The coarse cell around the group: its first corner is the coarse
                // coordinate of the group's first lattice point, (gx, gy, gz) past the
                // tile's first.
                std::array<std::uint32_t, 8> candidates{};
                int count = 0;
                for (int corner = 0; corner < 8; ++corner) {
                    const std::uint32_t s =
                        around.at(gx + (corner & 1), gy + ((corner >> 1) & 1), gz + ((corner >> 2) & 1));
                    if (s == NO_TRIANGLE || s >= face_count) continue;
                    bool seen = false;
                    for (int k = 0; k < count; ++k) seen = seen || candidates[static_cast<std::size_t>(k)] == s;
                    if (!seen) candidates[static_cast<std::size_t>(count++)] = s;
                }
                if (count == 0) continue;
                for (int oz = 0; oz < group; ++oz) {
                    for (int oy = 0; oy < group; ++oy) {
                        for (int ox = 0; ox < group; ++ox) {
                            const int x = gx * group + ox;
                            const int y = gy * group + oy;
                            const int z = gz * group + oz;
                            const Vec3 q{position(base_x + x), position(base_y + y), position(base_z + z)};
                            // The nearest candidate by the fast squared distance,
                            // passing over those whose bounding disk is already
                            // farther; then the exact closest point on the one chosen.
                            std::uint32_t chosen = NO_TRIANGLE;
                            float chosen_d2 = INF;
                            for (int k = 0; k < count; ++k) {
                                const std::uint32_t f = candidates[static_cast<std::size_t>(k)];
                                if (scatter::lower_bound_squared(bounds[f], q) > chosen_d2 * scatter::BOUND_SLACK) {
                                    continue;
                                }
                                const float d2 = scatter::squared_distance(q, corners[f]);
                                if (d2 < chosen_d2) {
                                    chosen = f;
                                    chosen_d2 = d2;
                                }
                            }
                            Near best;
                            if (chosen != NO_TRIANGLE) {
                                // A tile wholly on one side asks no inside test, so its
                                // points need only their distance, unless the tree is
                                // to be asked below (bounded by the exact closest point).
                                const float distance = std::sqrt(chosen_d2);
                                if (one_side && !(distance < snap && std::fabs(distance - abs_iso) < iso_band)) {
                                    best = Near{chosen, q, distance};
                                } else {
                                    const Vec3 c = core_geometry::closest::point_triangle(q, corners[chosen]);
                                    best = Near{chosen, c, core_geometry::math::length(c - q)};
                                }
                            }
                            // Near the iso surface the coarse candidates may miss a
                            // nearer face: ask the tree.
                            if (best.distance < snap && std::fabs(best.distance - abs_iso) < iso_band) {
                                // The candidate bounds the search: nothing farther can win.
                                const auto found = ctx.bvh.closest_within(
                                    mesh, q, core_geometry::math::length_squared(best.point - q));
                                best = found ? Near{static_cast<std::uint32_t>(found->face), found->point,
                                                    found->distance}
                                             : Near{};
                            }
                            near[static_cast<std::size_t>(x | y << 3 | z << 6)] = best;
                        }
                    }
                }
            }
        }
    }

    // 2. Signs, octant by octant, and samples.
    bool kept = false;
    for (int s = 0; s < 8; ++s) {
        const int x0 = (s & 1) * 4;
        const int y0 = ((s >> 1) & 1) * 4;
        const int z0 = ((s >> 2) & 1) * 4;
        const auto index = [&](int x, int y, int z) { return static_cast<std::size_t>(x | y << 3 | z << 6); };
        const auto point_of = [&](int x, int y, int z) {
            return Vec3{position(base_x + x), position(base_y + y), position(base_z + z)};
        };

        // 0 = per point, 1 = all inside, 2 = all outside.
        int decided = 0;
        if (one_side) {
            decided = tile.centre < 0.0F ? 1 : 2;
        } else {
            float smallest = INF;
            int first = -1;
            for (int z = z0; z < z0 + 4; ++z) {
                for (int y = y0; y < y0 + 4; ++y) {
                    for (int x = x0; x < x0 + 4; ++x) {
                        const Near& n = near[index(x, y, z)];
                        if (n.face == NO_TRIANGLE) continue;
                        if (first < 0) first = static_cast<int>(index(x, y, z));
                        smallest = std::min(smallest, n.distance);
                    }
                }
            }
            if (first < 0) continue;  // no point of the octant has a triangle
            if (smallest > v) {
                const auto f = static_cast<std::size_t>(first);
                const Vec3 q = point_of(static_cast<int>(f & 7U), static_cast<int>((f >> 3) & 7U),
                                        static_cast<int>(f >> 6));
                const auto found =
                    ctx.bvh.closest_within(mesh, q, core_geometry::math::length_squared(near[f].point - q));
                const ClosestPoint own{near[f].face, near[f].point, near[f].distance};
                decided = signer.is_inside(mesh, q, found ? *found : own) ? 1 : 2;
            }
        }

        for (int z = z0; z < z0 + 4; ++z) {
            for (int y = y0; y < y0 + 4; ++y) {
                for (int x = x0; x < x0 + 4; ++x) {
                    const std::size_t i = index(x, y, z);
                    const Near& n = near[i];
                    if (n.face == NO_TRIANGLE) continue;
                    bool inside = decided == 1;
                    if (decided == 0) {
                        inside = signer.is_inside(mesh, point_of(x, y, z), ClosestPoint{n.face, n.point, n.distance});
                    }
                    const float value = (inside ? -n.distance : n.distance) - l.iso_mm;
                    out[i] = sdf::encode(value, l.band_mm);
                    kept = kept || std::fabs(value) < l.band_mm;
                }
            }
        }
    }
    return kept;
}

}  // namespace

Filled fill(const Context& ctx, const sign::Signer& signer, const CellMap& nearest, std::span<const Retained> retained,
            const FillLengths& lengths, const std::function<bool()>& cancelled) {
    Filled result;
    const std::size_t count = retained.size();
    result.samples.resize(count * sdf::TILE_SAMPLES);  // written below, tile by tile
    std::vector<std::uint8_t> kept(count, 0);
    std::atomic<bool> stopped{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 16), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            std::int16_t* out = result.samples.data() + i * sdf::TILE_SAMPLES;
            std::fill(out, out + sdf::TILE_SAMPLES, sdf::SAMPLE_LIMIT);
            if (cancelled && cancelled()) {
                stopped.store(true, std::memory_order_relaxed);
                continue;
            }
            kept[i] = fill_tile(ctx, signer, nearest, retained[i], lengths,
                                result.samples.data() + i * sdf::TILE_SAMPLES)
                          ? 1
                          : 0;
        }
    });
    result.cancelled = stopped.load();

    // Keep the tiles with a value inside the band, in retained order, moving their
    // samples down over the dropped ones.
    std::size_t out = 0;
    result.keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (kept[i] == 0) continue;
        if (out != i) {
            std::memmove(result.samples.data() + out * sdf::TILE_SAMPLES, result.samples.data() + i * sdf::TILE_SAMPLES,
                         sdf::TILE_SAMPLES * sizeof(std::int16_t));
        }
        result.keys.push_back(retained[i].key);
        ++out;
    }
    result.samples.resize(out * sdf::TILE_SAMPLES);
    if (out * 4 < count * 3) result.samples.shrink_to_fit();
    return result;
}

}  // namespace core_volume::sweep
