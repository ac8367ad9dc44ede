#include "core_volume/scatter.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "core_geometry/closest.hpp"
#include "core_geometry/triangle.hpp"
#include "core_volume/sdf.hpp"

namespace core_volume::scatter {

namespace {

// Triangles per unit of parallel work. A multiple of 64, so that two chunks never
// share a word of `Faces::valid` (std::vector<bool> packs its bits into words).
constexpr std::size_t FACE_CHUNK = 4096;
// Triangles per per-worker list of touched pairs.
constexpr std::size_t TOUCH_CHUNK = 1024;

struct Box {
    Vec3 min;
    Vec3 max;
};

Box box_of(const core_geometry::triangle::Triangle& t) noexcept {
    Box b{t.a, t.a};
    for (const Vec3& p : {t.b, t.c}) {
        b.min.x = std::min(b.min.x, p.x);
        b.min.y = std::min(b.min.y, p.y);
        b.min.z = std::min(b.min.z, p.z);
        b.max.x = std::max(b.max.x, p.x);
        b.max.y = std::max(b.max.y, p.y);
        b.max.z = std::max(b.max.z, p.z);
    }
    return b;
}

Box grown(const Box& b, float m) noexcept {
    return Box{Vec3{b.min.x - m, b.min.y - m, b.min.z - m}, Vec3{b.max.x + m, b.max.y + m, b.max.z + m}};
}

bool cell_less(const Lattice& a, const Lattice& b) noexcept {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}

bool same_cell(const Lattice& a, const Lattice& b) noexcept { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Appends the pairs of triangle `t` (valid) to `out`.
void touch_one(const core_geometry::triangle::Triangle& corners, std::uint32_t t, float c, float m,
               std::vector<Touch>& out) {
    const Box g = grown(box_of(corners), m);
    const CellRange r = cells_of(g.min, g.max, c);
    // 64-bit loop counters: a range may end at the largest 32-bit cell.
    for (std::int64_t z = r.first.z; z <= r.last.z; ++z) {
        for (std::int64_t y = r.first.y; y <= r.last.y; ++y) {
            for (std::int64_t x = r.first.x; x <= r.last.x; ++x) {
                out.push_back(Touch{Lattice{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                            static_cast<std::int32_t>(z)},
                                    t});
            }
        }
    }
}

// The seed of the run `pairs` of one cell, into `slots`.
void seed_one(std::span<const Touch> pairs, const Faces& faces, float c, float m, Slots& slots) {
    std::array<float, sdf::TILE_SAMPLES> best;
    slots.fill(NO_TRIANGLE);
    best.fill(m * m);
    const Lattice cell = pairs.front().cell;
    const std::int64_t ox = std::int64_t{cell.x} * 8;
    const std::int64_t oy = std::int64_t{cell.y} * 8;
    const std::int64_t oz = std::int64_t{cell.z} * 8;
    for (const Touch& touch : pairs) {
        const core_geometry::triangle::Triangle& tri = faces.corners[touch.triangle];
        const Box g = grown(box_of(tri), m);
        // The triangle's lattice range clipped to the cell's own points.
        const std::int64_t x0 = std::max<std::int64_t>(sdf::cell(g.min.x / c), ox);
        const std::int64_t x1 = std::min<std::int64_t>(sdf::cell(g.max.x / c), ox + 7);
        const std::int64_t y0 = std::max<std::int64_t>(sdf::cell(g.min.y / c), oy);
        const std::int64_t y1 = std::min<std::int64_t>(sdf::cell(g.max.y / c), oy + 7);
        const std::int64_t z0 = std::max<std::int64_t>(sdf::cell(g.min.z / c), oz);
        const std::int64_t z1 = std::min<std::int64_t>(sdf::cell(g.max.z / c), oz + 7);
        for (std::int64_t z = z0; z <= z1; ++z) {
            const float pz = static_cast<float>(z) * c;
            for (std::int64_t y = y0; y <= y1; ++y) {
                const float py = static_cast<float>(y) * c;
                const std::size_t row = static_cast<std::size_t>(((y - oy) << 3) | ((z - oz) << 6));
                for (std::int64_t x = x0; x <= x1; ++x) {
                    const Vec3 p{static_cast<float>(x) * c, py, pz};
                    const Vec3 q = core_geometry::closest::point_triangle(p, tri);
                    const float d2 = core_geometry::math::length_squared(p - q);
                    const std::size_t n = row | static_cast<std::size_t>(x - ox);
                    if (d2 < best[n]) {
                        best[n] = d2;
                        slots[n] = touch.triangle;
                    }
                }
            }
        }
    }
}

}  // namespace

Faces Faces::of(const core_geometry::mesh::Mesh& mesh) {
    Faces faces;
    const std::size_t n = mesh.triangles.size();
    const std::size_t count = mesh.positions.size();
    faces.corners.resize(n);
    faces.valid.assign(n, false);
    const std::size_t chunks = (n + FACE_CHUNK - 1) / FACE_CHUNK;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            const std::size_t end = std::min(n, (k + 1) * FACE_CHUNK);
            for (std::size_t t = k * FACE_CHUNK; t < end; ++t) {
                const auto& tri = mesh.triangles[t];
                if (tri[0] < count && tri[1] < count && tri[2] < count) {
                    faces.corners[t] = core_geometry::triangle::Triangle{mesh.positions[tri[0]], mesh.positions[tri[1]],
                                                                        mesh.positions[tri[2]]};
                    faces.valid[t] = true;
                } else {
                    faces.corners[t] = core_geometry::triangle::Triangle{};
                }
            }
        }
    });
    return faces;
}

CellRange cells_of(Vec3 lo, Vec3 hi, float c) noexcept {
    return CellRange{
        Lattice{sdf::cell(lo.x / c) >> 3, sdf::cell(lo.y / c) >> 3, sdf::cell(lo.z / c) >> 3},
        Lattice{sdf::cell(hi.x / c) >> 3, sdf::cell(hi.y / c) >> 3, sdf::cell(hi.z / c) >> 3},
    };
}

std::vector<Touch> touched(const Faces& faces, float c, float m) {
    // Triangle indices are 32-bit: faces past that cannot be named by a slot.
    const std::size_t n = std::min<std::size_t>(faces.size(), NO_TRIANGLE);
    const std::size_t chunks = (n + TOUCH_CHUNK - 1) / TOUCH_CHUNK;
    std::vector<std::vector<Touch>> lists(chunks);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            std::vector<Touch>& out = lists[k];
            const std::size_t end = std::min(n, (k + 1) * TOUCH_CHUNK);
            for (std::size_t t = k * TOUCH_CHUNK; t < end; ++t) {
                if (!faces.valid[t]) continue;
                touch_one(faces.corners[t], static_cast<std::uint32_t>(t), c, m, out);
            }
        }
    });

    // Join the lists in chunk order.
    std::vector<std::size_t> offsets(chunks + 1, 0);
    for (std::size_t k = 0; k < chunks; ++k) offsets[k + 1] = offsets[k] + lists[k].size();
    std::vector<Touch> pairs(offsets[chunks]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            std::copy(lists[k].begin(), lists[k].end(), pairs.begin() + static_cast<std::ptrdiff_t>(offsets[k]));
            std::vector<Touch>().swap(lists[k]);
        }
    });
    return pairs;
}

CellMap seeds(std::vector<Touch> pairs, const Faces& faces, float c, float m) {
    tbb::parallel_sort(pairs.begin(), pairs.end(), [](const Touch& a, const Touch& b) {
        if (!same_cell(a.cell, b.cell)) return cell_less(a.cell, b.cell);
        return a.triangle < b.triangle;
    });

    // Runs of equal cell: run r covers pairs[starts[r] .. starts[r + 1]).
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        if (k == 0 || !same_cell(pairs[k - 1].cell, pairs[k].cell)) starts.push_back(k);
    }
    const std::size_t runs = starts.size();
    starts.push_back(pairs.size());

    CellMap map;
    map.arrays.resize(runs);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            const std::span<const Touch> run(pairs.data() + starts[k], starts[k + 1] - starts[k]);
            seed_one(run, faces, c, m, map.arrays[k]);
        }
    });
    map.index.reserve(runs);
    for (std::size_t k = 0; k < runs; ++k) {
        map.index.insert(pairs[starts[k]].cell, static_cast<std::uint32_t>(k));
    }
    return map;
}

}  // namespace core_volume::scatter
