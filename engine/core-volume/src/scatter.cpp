

#include "core_volume/scatter.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core_geometry/triangle.hpp"
#include "core_volume/sdf.hpp"

namespace core_volume::scatter {

namespace {

// Triangles per unit of parallel work. A multiple of 64, so that two chunks never
// share a word of `Faces::valid` (std::vector<bool> packs its bits into words).
constexpr std::size_t FACE_CHUNK = 4096;
// Triangles per unit of work of the touched pairs.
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

// The cells of triangle `corners`' box grown by m.
CellRange range_of(const core_geometry::triangle::Triangle& corners, float c, float m) noexcept {
    const Box g = grown(box_of(corners), m);
    return cells_of(g.min, g.max, c);
}

// How many pairs triangle `corners` (valid) makes.
std::size_t pairs_of(const core_geometry::triangle::Triangle& corners, float c, float m) noexcept {
    const CellRange r = range_of(corners, c, m);
    const auto span = [](std::int32_t first, std::int32_t last) {
        return static_cast<std::size_t>(std::int64_t{last} - std::int64_t{first} + 1);
    };
    return span(r.first.x, r.last.x) * span(r.first.y, r.last.y) * span(r.first.z, r.last.z);
}

// Writes the pairs of triangle `t` (valid) from `out` on; returns the end.
Touch* touch_one(const core_geometry::triangle::Triangle& corners, std::uint32_t t, float c, float m,
                 Touch* out) noexcept {
    const CellRange r = range_of(corners, c, m);
    // 64-bit loop counters: a range may end at the largest 32-bit cell.
    for (std::int64_t z = r.first.z; z <= r.last.z; ++z) {
        for (std::int64_t y = r.first.y; y <= r.last.y; ++y) {
            for (std::int64_t x = r.first.x; x <= r.last.x; ++x) {
                *out++ = Touch{Lattice{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                       static_cast<std::int32_t>(z)},
                               t};
            }
        }
    }
    return out;
}

// The seed of the run `pairs` of one cell, into `slots`.
void seed_one(Lattice cell, std::span<const std::uint32_t> triangles, const Faces& faces, float c, float m,
              Slots& slots) {
    std::array<float, sdf::TILE_SAMPLES> best;
    slots.fill(NO_TRIANGLE);
    best.fill(m * m);
    const std::int64_t ox = std::int64_t{cell.x} * 8;
    const std::int64_t oy = std::int64_t{cell.y} * 8;
    const std::int64_t oz = std::int64_t{cell.z} * 8;
    for (const std::uint32_t triangle : triangles) {
        const core_geometry::triangle::Triangle& tri = faces.corners[triangle];
        const Bound& bound = faces.bounds[triangle];
        const Box g = grown(box_of(tri), m);
        // The triangle's lattice range clipped to the cell's own points.
        const std::int64_t x0 = std::max<std::int64_t>(sdf::cell(g.min.x / c), ox);
        const std::int64_t x1 = std::min<std::int64_t>(sdf::cell(g.max.x / c), ox + 7);
        const std::int64_t y0 = std::max<std::int64_t>(sdf::cell(g.min.y / c), oy);
        const std::int64_t y1 = std::min<std::int64_t>(sdf::cell(g.max.y / c), oy + 7);
        const std::int64_t z0 = std::max<std::int64_t>(sdf::cell(g.min.z / c), oz);
        const std::int64_t z1 = std::min<std::int64_t>(sdf::cell(g.max.z / c), oz + 7);
        // Only points within m + radius of the centre can come nearer than m: rows
        // that miss that sphere (a little wider, for rounding) are skipped whole.
        const float reach = m * 1.001F + bound.radius;
        const float reach2 = reach * reach;
        for (std::int64_t z = z0; z <= z1; ++z) {
            const float pz = static_cast<float>(z) * c;
            const float ez = pz - bound.centre.z;
            for (std::int64_t y = y0; y <= y1; ++y) {
                const float py = static_cast<float>(y) * c;
                const float ey = py - bound.centre.y;
                const float e2 = ey * ey + ez * ez;
                if (!(e2 <= reach2)) continue;  // also skips NaN corners, which never record
                const std::size_t row = static_cast<std::size_t>(((y - oy) << 3) | ((z - oz) << 6));
                for (std::int64_t x = x0; x <= x1; ++x) {
                    const Vec3 p{static_cast<float>(x) * c, py, pz};
                    const std::size_t n = row | static_cast<std::size_t>(x - ox);
                    // Farther than the triangle already recorded there (or than m).
                    if (lower_bound_squared(bound, p) > best[n] * BOUND_SLACK) continue;
                    const float d2 = squared_distance(p, tri);
                    if (d2 < best[n]) {
                        best[n] = d2;
                        slots[n] = triangle;
                    }
                }
            }
        }
    }
}

// The pairs grouped by cell: the cells ascending by (x, y, z), the triangles of cell
// k at triangles[starts[k] .. starts[k + 1]), ascending.
struct Grouped {
    std::vector<Lattice> cells;
    std::vector<std::size_t> starts;
    std::vector<std::uint32_t> triangles;
};

// The most cells of the cells' box per pair for which the grouping counts over
// that box rather than sorting: its counts cost at most 8 bytes a pair.
constexpr std::uint64_t BOX_CELLS_PER_PAIR = 1;

Grouped grouped(std::vector<Touch> pairs) {
    Grouped out;
    if (pairs.empty()) {
        out.starts.push_back(0);
        return out;
    }
    Lattice lo = pairs.front().cell;
    Lattice hi = lo;
    for (const Touch& t : pairs) {
        lo = Lattice{std::min(lo.x, t.cell.x), std::min(lo.y, t.cell.y), std::min(lo.z, t.cell.z)};
        hi = Lattice{std::max(hi.x, t.cell.x), std::max(hi.y, t.cell.y), std::max(hi.z, t.cell.z)};
    }
    const auto span = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::uint64_t>(std::int64_t{b} - std::int64_t{a}) + 1;
    };
    const std::uint64_t nx = span(lo.x, hi.x);
    const std::uint64_t ny = span(lo.y, hi.y);
    const std::uint64_t nz = span(lo.z, hi.z);
    const std::uint64_t most = BOX_CELLS_PER_PAIR * pairs.size();
    const bool small = nx <= most && ny <= most / nx && nz <= most / (nx * ny);

    if (!small) {
        // A box far larger than the pairs (a few triangles far apart): by comparison.
        tbb::parallel_sort(pairs.begin(), pairs.end(), [](const Touch& a, const Touch& b) {
            if (!same_cell(a.cell, b.cell)) return cell_less(a.cell, b.cell);
            return a.triangle < b.triangle;
        });
        out.triangles.resize(pairs.size());
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            if (k == 0 || !same_cell(pairs[k - 1].cell, pairs[k].cell)) {
                out.cells.push_back(pairs[k].cell);
                out.starts.push_back(k);
            }
            out.triangles[k] = pairs[k].triangle;
        }
        out.starts.push_back(pairs.size());
        return out;
    }

    // Counted over the box, x outermost, so that ascending place is ascending cell,
    // and placed in the order given: stable, so triangles met in ascending order stay
    // so; a cell whose triangles came out of order is sorted after.
    const auto place = [&](Lattice cell) {
        return (static_cast<std::uint64_t>(std::int64_t{cell.x} - lo.x) * ny +
                static_cast<std::uint64_t>(std::int64_t{cell.y} - lo.y)) *
                   nz +
               static_cast<std::uint64_t>(std::int64_t{cell.z} - lo.z);
    };
    std::vector<std::size_t> counts(static_cast<std::size_t>(nx * ny * nz) + 1, 0);
    for (const Touch& t : pairs) ++counts[static_cast<std::size_t>(place(t.cell)) + 1];
    for (std::size_t b = 0; b + 1 < counts.size(); ++b) {
        if (counts[b + 1] == 0) continue;
        const auto at = static_cast<std::uint64_t>(b);
        out.cells.push_back(Lattice{static_cast<std::int32_t>(lo.x + static_cast<std::int64_t>(at / (ny * nz))),
                                    static_cast<std::int32_t>(lo.y + static_cast<std::int64_t>(at / nz % ny)),
                                    static_cast<std::int32_t>(lo.z + static_cast<std::int64_t>(at % nz))});
    }
    for (std::size_t b = 1; b < counts.size(); ++b) counts[b] += counts[b - 1];
    out.starts.reserve(out.cells.size() + 1);
    for (const Lattice cell : out.cells) out.starts.push_back(counts[static_cast<std::size_t>(place(cell))]);
    out.starts.push_back(pairs.size());
    out.triangles.resize(pairs.size());
    for (const Touch& t : pairs) out.triangles[counts[static_cast<std::size_t>(place(t.cell))]++] = t.triangle;
    std::vector<Touch>().swap(pairs);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.cells.size()),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t k = r.begin(); k != r.end(); ++k) {
                              const auto first = out.triangles.begin() + static_cast<std::ptrdiff_t>(out.starts[k]);
                              const auto last = out.triangles.begin() + static_cast<std::ptrdiff_t>(out.starts[k + 1]);
                              if (!std::is_sorted(first, last)) std::sort(first, last);
                          }
                      });
    return out;
}

// Three doubles, for the bound's construction.
struct Exact {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    explicit Exact(Vec3 v) noexcept : x(v.x), y(v.y), z(v.z) {}
    Exact(double x_in, double y_in, double z_in) noexcept : x(x_in), y(y_in), z(z_in) {}
    friend Exact operator+(Exact a, Exact b) noexcept { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Exact operator-(Exact a, Exact b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Exact operator*(Exact a, double s) noexcept { return {a.x * s, a.y * s, a.z * s}; }
};

double dot(Exact a, Exact b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }
Exact cross(Exact a, Exact b) noexcept {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

Bound Bound::of(const core_geometry::triangle::Triangle& t) noexcept {
    const std::array<Exact, 3> p{Exact(t.a), Exact(t.b), Exact(t.c)};
    // The longest edge, from corner (k + 1) % 3 to (k + 2) % 3, opposite corner k.
    std::size_t k = 0;
    double longest = -1.0;
    for (std::size_t i = 0; i < 3; ++i) {
        const Exact e = p[(i + 2) % 3] - p[(i + 1) % 3];
        if (dot(e, e) > longest) {
            longest = dot(e, e);
            k = i;
        }
    }
    const Exact& r = p[k];
    const Exact& u = p[(k + 1) % 3];
    const Exact& v = p[(k + 2) % 3];
    const Exact ab = u - r;
    const Exact ac = v - r;
    const Exact n = cross(ab, ac);
    const double n2 = dot(n, n);
    // A right or obtuse angle at the corner opposite the longest edge (or no area):
    // the circle over that edge; else the circumcircle.
    Exact centre = (u + v) * 0.5;
    if (dot(ab, ac) > 0.0 && n2 > 0.0) {
        centre = r + (cross(n, ab) * dot(ac, ac) + cross(ac, n) * dot(ab, ab)) * (0.5 / n2);
    }
    Bound b;
    b.centre = Vec3{static_cast<float>(centre.x), static_cast<float>(centre.y), static_cast<float>(centre.z)};
    const Exact rounded(b.centre);
    double radius2 = 0.0;
    for (const Exact& corner : p) radius2 = std::max(radius2, dot(corner - rounded, corner - rounded));
    // Room for the rounding of the centre and of the bound's own arithmetic.
    const double scale = std::max({std::fabs(rounded.x), std::fabs(rounded.y), std::fabs(rounded.z)});
    b.radius = static_cast<float>(std::sqrt(radius2) * (1.0 + 1e-6) + scale * 1e-6);
    if (n2 > 0.0) {
        const double inv = 1.0 / std::sqrt(n2);
        b.normal = Vec3{static_cast<float>(n.x * inv), static_cast<float>(n.y * inv), static_cast<float>(n.z * inv)};
    }
    return b;
}

Faces Faces::of(const core_geometry::mesh::Mesh& mesh) {
    Faces faces;
    const std::size_t n = mesh.triangles.size();
    const std::size_t count = mesh.positions.size();
    faces.corners.resize(n);
    faces.bounds.resize(n);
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
                faces.bounds[t] = Bound::of(faces.corners[t]);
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
    // Counted first, then written straight into place: no per-worker lists to grow
    // and join.
    std::vector<std::size_t> offsets(chunks + 1, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            const std::size_t end = std::min(n, (k + 1) * TOUCH_CHUNK);
            std::size_t total = 0;
            for (std::size_t t = k * TOUCH_CHUNK; t < end; ++t) {
                if (faces.valid[t]) total += pairs_of(faces.corners[t], c, m);
            }
            offsets[k + 1] = total;
        }
    });
    for (std::size_t k = 0; k < chunks; ++k) offsets[k + 1] += offsets[k];
    std::vector<Touch> pairs(offsets[chunks]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            Touch* out = pairs.data() + offsets[k];
            const std::size_t end = std::min(n, (k + 1) * TOUCH_CHUNK);
            for (std::size_t t = k * TOUCH_CHUNK; t < end; ++t) {
                if (faces.valid[t]) out = touch_one(faces.corners[t], static_cast<std::uint32_t>(t), c, m, out);
            }
        }
    });
    return pairs;
}

CellMap seeds(std::vector<Touch> pairs, const Faces& faces, float c, float m) {
    const Grouped groups = grouped(std::move(pairs));
    const std::size_t runs = groups.cells.size();
    CellMap map;
    map.arrays.resize(runs);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            const std::span<const std::uint32_t> run(groups.triangles.data() + groups.starts[k],
                                                     groups.starts[k + 1] - groups.starts[k]);
            seed_one(groups.cells[k], run, faces, c, m, map.arrays[k]);
        }
    });
    map.index.reserve(runs);
    for (std::size_t k = 0; k < runs; ++k) map.index.insert(groups.cells[k], static_cast<std::uint32_t>(k));
    return map;
}

}  // namespace core_volume::scatter
