#include "core_volume/sweep.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "core_geometry/triangle.hpp"

namespace core_volume::sweep {

namespace {

using core_geometry::math::Vec3;
using scatter::NO_TRIANGLE;

constexpr std::int64_t LATTICE_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t LATTICE_MAX = std::numeric_limits<std::int32_t>::max();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr int EDGE = static_cast<int>(BLOCK_EDGE);

bool in_lattice(std::int64_t v) noexcept { return v >= LATTICE_MIN && v <= LATTICE_MAX; }

// Triangle indices below this name a triangle (NO_TRIANGLE never does).
std::uint32_t triangle_count(const Context& ctx) noexcept {
    return static_cast<std::uint32_t>(std::min<std::size_t>(ctx.faces.size(), NO_TRIANGLE));
}

// The positions of the ten block coordinates of one axis: coarse point
// 8 * cell - 1 + i at (8 * cell - 1 + i) * c.
struct Axes {
    std::array<float, BLOCK_EDGE> x;
    std::array<float, BLOCK_EDGE> y;
    std::array<float, BLOCK_EDGE> z;

    Axes(Lattice cell, float c) noexcept {
        const std::int64_t bx = std::int64_t{cell.x} * 8 - 1;
        const std::int64_t by = std::int64_t{cell.y} * 8 - 1;
        const std::int64_t bz = std::int64_t{cell.z} * 8 - 1;
        for (int i = 0; i < EDGE; ++i) {
            x[i] = static_cast<float>(bx + i) * c;
            y[i] = static_cast<float>(by + i) * c;
            z[i] = static_cast<float>(bz + i) * c;
        }
    }
};

constexpr int block_index(int i, int j, int k) noexcept { return i + EDGE * j + EDGE * EDGE * k; }

// The cell's point index of interior block coordinate (i, j, k), each 1..8.
constexpr std::size_t cell_index(int i, int j, int k) noexcept {
    return static_cast<std::size_t>((i - 1) | (j - 1) << 3 | (k - 1) << 6);
}

// How many of the triangles last measured at a point a block sweep remembers. A
// triangle measured at a point once can never be taken there later (it was refused,
// or taken and then beaten by a nearer one, or it is still the point's own, and the
// point's distance only shrinks), so skipping a remembered one changes nothing; it
// spares close to half of the offers any measuring.
constexpr int REMEMBERED = 8;

// Whether `t` is one of the triangles remembered in `ring`.
bool remembered(const std::uint32_t* ring, std::uint32_t t) noexcept {
    std::uint32_t hit = 0;
    for (int k = 0; k < REMEMBERED; ++k) hit |= static_cast<std::uint32_t>(ring[k] == t);
    return hit != 0;
}

// Of the seven upwind offers `offered` at a point, the ones worth measuring, as bit
// j for offer j: a triangle (below `count`) other than the point's own `own` and not
// in its `ring`. Which offers are skipped never changes a result, only the work:
// a triangle measured at a point once is refused there ever after. Branch-free, as
// the outcome of each test is close to random.
std::uint32_t worth(const std::array<std::uint32_t, 8>& offered, std::uint32_t count, std::uint32_t own,
                    const std::uint32_t* ring) noexcept {
#if defined(__SSE2__)
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000U));
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offered.data()));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offered.data() + 4));
    // Unsigned t < count as a signed compare of both sides moved by 2^31.
    const __m128i limit = _mm_set1_epi32(static_cast<int>(count ^ 0x80000000U));
    __m128i keep_low = _mm_cmplt_epi32(_mm_xor_si128(low, bias), limit);
    __m128i keep_high = _mm_cmplt_epi32(_mm_xor_si128(high, bias), limit);
    __m128i drop_low = _mm_cmpeq_epi32(low, _mm_set1_epi32(static_cast<int>(own)));
    __m128i drop_high = _mm_cmpeq_epi32(high, _mm_set1_epi32(static_cast<int>(own)));
    for (int k = 0; k < REMEMBERED; ++k) {
        const __m128i r = _mm_set1_epi32(static_cast<int>(ring[k]));
        drop_low = _mm_or_si128(drop_low, _mm_cmpeq_epi32(low, r));
        drop_high = _mm_or_si128(drop_high, _mm_cmpeq_epi32(high, r));
    }
    keep_low = _mm_andnot_si128(drop_low, keep_low);
    keep_high = _mm_andnot_si128(drop_high, keep_high);
    const auto bits = static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(keep_low)) |
                                                 (_mm_movemask_ps(_mm_castsi128_ps(keep_high)) << 4));
    return bits & 0x7FU;
#else
    std::uint32_t bits = 0;
    for (std::uint32_t j = 0; j < 7; ++j) {
        const std::uint32_t t = offered[j];
        if (t < count && t != own && !remembered(ring, t)) bits |= 1U << j;
    }
    return bits;
#endif
}

// The block sweep of `swept_block`, written into `out`. `work` is the block, swept
// in place.
void sweep_into(const Context& ctx, Lattice cell, Block& work, Slots& out) {
    const std::uint32_t count = triangle_count(ctx);
    const Axes axes(cell, ctx.c);
    const core_geometry::triangle::Triangle* corners = ctx.faces.corners.data();
    const scatter::Bound* bounds = ctx.faces.bounds.data();
    // Per interior point (at its index in the cell): its squared distance and the
    // ring of the triangles last measured there. Halo points are never updated.
    std::array<float, sdf::TILE_SAMPLES> dist;
    std::array<std::uint32_t, sdf::TILE_SAMPLES * REMEMBERED> measured;
    std::array<std::uint8_t, sdf::TILE_SAMPLES> rings{};
    measured.fill(NO_TRIANGLE);
    // Nearly every triangle the passes offer is in the block already: ask for their
    // bounds now rather than one miss at a time.
    for (const std::uint32_t t : work) {
        if (t < count) __builtin_prefetch(&bounds[t]);
    }
    for (int k = 1; k <= 8; ++k) {
        for (int j = 1; j <= 8; ++j) {
            for (int i = 1; i <= 8; ++i) {
                const std::uint32_t t = work[static_cast<std::size_t>(block_index(i, j, k))];
                dist[cell_index(i, j, k)] =
                    t < count ? scatter::squared_distance(Vec3{axes.x[i], axes.y[j], axes.z[k]}, corners[t]) : INF;
            }
        }
    }

    for (int s = 0; s < 8; ++s) {
        const bool rx = (s & 1) != 0;
        const bool ry = (s & 2) != 0;
        const bool rz = (s & 4) != 0;
        // Walking upward the upwind neighbour is at -1; walking downward, at +1.
        const int sx = rx ? 1 : -1;
        const int sy = (ry ? 1 : -1) * EDGE;
        const int sz = (rz ? 1 : -1) * EDGE * EDGE;
        const std::array<int, 7> offsets{sx, sy, sx + sy, sz, sx + sz, sy + sz, sx + sy + sz};
        for (int kk = 0; kk < 8; ++kk) {
            const int k = rz ? 8 - kk : 1 + kk;
            const float pz = axes.z[k];
            for (int jj = 0; jj < 8; ++jj) {
                const int j = ry ? 8 - jj : 1 + jj;
                const float py = axes.y[j];
                for (int ii = 0; ii < 8; ++ii) {
                    const int i = rx ? 8 - ii : 1 + ii;
                    const int n = block_index(i, j, k);
                    const std::size_t c = cell_index(i, j, k);
                    const Vec3 p{axes.x[i], py, pz};
                    std::uint32_t* ring = &measured[c * REMEMBERED];
                    std::uint32_t next = rings[c];
                    std::uint32_t own = work[static_cast<std::size_t>(n)];
                    float best = dist[c];
                    std::array<std::uint32_t, 8> offered;
                    for (std::size_t j = 0; j < 7; ++j) offered[j] = work[static_cast<std::size_t>(n + offsets[j])];
                    offered[7] = NO_TRIANGLE;
                    for (std::uint32_t bits = worth(offered, count, own, ring); bits != 0; bits &= bits - 1) {
                        const std::uint32_t t = offered[static_cast<std::size_t>(std::countr_zero(bits))];
                        // The same triangle twice among the offers.
                        if (t == own || remembered(ring, t)) continue;
                        ring[next] = t;
                        next = (next + 1) % REMEMBERED;
                        // A triangle whose disk lies farther than the point's own
                        // triangle cannot win; five in six of the offers that get
                        // this far end here.
                        if (scatter::lower_bound_squared(bounds[t], p) > best * scatter::BOUND_SLACK) continue;
                        const float d = scatter::squared_distance(p, corners[t]);
                        if (d < best) {
                            best = d;
                            own = t;
                        }
                    }
                    work[static_cast<std::size_t>(n)] = own;
                    dist[c] = best;
                    rings[c] = static_cast<std::uint8_t>(next);
                }
            }
        }
    }

    for (int k = 1; k <= 8; ++k) {
        for (int j = 1; j <= 8; ++j) {
            for (int i = 1; i <= 8; ++i) {
                std::uint32_t t = work[static_cast<std::size_t>(block_index(i, j, k))];
                if (t >= count) {
                    const auto found = ctx.bvh.closest(ctx.mesh, Vec3{axes.x[i], axes.y[j], axes.z[k]});
                    t = found && found->face < count ? static_cast<std::uint32_t>(found->face) : NO_TRIANGLE;
                }
                out[cell_index(i, j, k)] = t;
            }
        }
    }
}

bool holds_any(const Block& block) noexcept {
    return std::any_of(block.begin(), block.end(), [](std::uint32_t t) { return t != NO_TRIANGLE; });
}

// `carry` written into `out`; false (and `out` untouched) when the block is empty.
bool carry_into(const Context& ctx, Lattice cell, std::span<const Source> sources, Slots& out) {
    Block block = assemble(cell, sources);
    if (!holds_any(block)) return false;
    sweep_into(ctx, cell, block, out);
    return true;
}

// Floor division of a tile coordinate by the factor (at least 1).
std::int32_t floor_div(std::int32_t v, std::int32_t f) noexcept {
    const std::int64_t q = std::int64_t{v} / f;
    const std::int64_t r = std::int64_t{v} % f;
    return static_cast<std::int32_t>(r < 0 ? q - 1 : q);
}

bool asks_stop(const std::function<bool()>& cancelled) { return cancelled && cancelled(); }

}  // namespace

std::vector<std::vector<Lattice>> coarsened(std::span<const std::vector<sdf::TileKey>> waves, int factor) {
    const std::int32_t f = std::max(1, factor);
    std::size_t total = 0;
    for (const auto& wave : waves) total += wave.size();
    keys::KeySet seen;
    seen.reserve(total);
    std::vector<std::vector<Lattice>> out(waves.size());
    for (std::size_t w = 0; w < waves.size(); ++w) {
        std::vector<Lattice>& cells = out[w];
        for (const sdf::TileKey& tile : waves[w]) {
            const Lattice cell{floor_div(tile.x, f), floor_div(tile.y, f), floor_div(tile.z, f)};
            if (seen.insert(cell)) cells.push_back(cell);
        }
        tbb::parallel_sort(cells.begin(), cells.end());
    }
    return out;
}

Block assemble(Lattice cell, std::span<const Source> sources) noexcept {
    Block block;
    block.fill(NO_TRIANGLE);
    // Per offset -1, 0, +1: the first source point, the first block coordinate, the count.
    constexpr int FROM[3] = {7, 0, 0};
    constexpr int TO[3] = {0, 1, 9};
    constexpr int SPAN[3] = {1, 8, 1};
    for (int dz = -1; dz <= 1; ++dz) {
        const std::int64_t nz = std::int64_t{cell.z} + dz;
        if (!in_lattice(nz)) continue;
        for (int dy = -1; dy <= 1; ++dy) {
            const std::int64_t ny = std::int64_t{cell.y} + dy;
            if (!in_lattice(ny)) continue;
            for (int dx = -1; dx <= 1; ++dx) {
                const std::int64_t nx = std::int64_t{cell.x} + dx;
                if (!in_lattice(nx)) continue;
                const Lattice neighbour{static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny),
                                        static_cast<std::int32_t>(nz)};
                const Slots* slots = nullptr;
                for (const Source& source : sources) {
                    slots = source.find(neighbour);
                    if (slots != nullptr) break;
                }
                if (slots == nullptr) continue;
                const int ax = dx + 1;
                const int ay = dy + 1;
                const int az = dz + 1;
                for (int k = 0; k < SPAN[az]; ++k) {
                    for (int j = 0; j < SPAN[ay]; ++j) {
                        const int from = FROM[ax] | (FROM[ay] + j) << 3 | (FROM[az] + k) << 6;
                        const int to = block_index(TO[ax], TO[ay] + j, TO[az] + k);
                        std::memcpy(&block[static_cast<std::size_t>(to)], &(*slots)[static_cast<std::size_t>(from)],
                                    sizeof(std::uint32_t) * static_cast<std::size_t>(SPAN[ax]));
                    }
                }
            }
        }
    }
    return block;
}

Slots swept_block(const Context& ctx, Lattice cell, const Block& block) {
    Block work = block;
    Slots out;
    sweep_into(ctx, cell, work, out);
    return out;
}

std::optional<Slots> carry(const Context& ctx, Lattice cell, std::span<const Source> sources) {
    Slots out;
    if (!carry_into(ctx, cell, sources, out)) return std::nullopt;
    return out;
}

std::optional<Slots> settle(const Context& ctx, Lattice cell, std::span<const Source> sources) {
    Block block = assemble(cell, sources);
    const std::uint32_t count = triangle_count(ctx);
    const Axes axes(cell, ctx.c);
    const core_geometry::triangle::Triangle* corners = ctx.faces.corners.data();
    const scatter::Bound* bounds = ctx.faces.bounds.data();
    for (const Lattice v : tile_voxels()) {
        const bool border = v.x == 0 || v.x == 7 || v.y == 0 || v.y == 7 || v.z == 0 || v.z == 7;
        if (!border) continue;
        const int i = v.x + 1;
        const int j = v.y + 1;
        const int k = v.z + 1;
        const Vec3 p{axes.x[i], axes.y[j], axes.z[k]};
        const std::uint32_t own = block[static_cast<std::size_t>(block_index(i, j, k))];
        float own_d = -1.0F;  // squared, measured on first need
        for (int dz = -1; dz <= 1; ++dz) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int ni = i + dx;
                    const int nj = j + dy;
                    const int nk = k + dz;
                    const bool halo = ni == 0 || ni == 9 || nj == 0 || nj == 9 || nk == 0 || nk == 9;
                    if (!halo) continue;  // also skips the point itself
                    const std::uint32_t t = block[static_cast<std::size_t>(block_index(ni, nj, nk))];
                    if (t >= count || t == own) continue;
                    if (own_d < 0.0F) own_d = own < count ? scatter::squared_distance(p, corners[own]) : INF;
                    if (scatter::lower_bound_squared(bounds[t], p) > own_d * scatter::BOUND_SLACK) continue;
                    if (scatter::squared_distance(p, corners[t]) < own_d) {
                        Slots out;
                        sweep_into(ctx, cell, block, out);
                        return out;
                    }
                }
            }
        }
    }
    return std::nullopt;
}

Spread spread(const Context& ctx, std::span<const std::vector<Lattice>> waves, const CellMap& seeds,
              const std::function<bool()>& cancelled) {
    const auto started = std::chrono::steady_clock::now();
    const auto since = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    Spread result;
    CellMap& settled = result.cells;
    std::size_t total = 0;
    for (const auto& wave : waves) total += wave.size();
    settled.arrays.reserve(total);
    settled.index.reserve(total);
    std::vector<Lattice> cells;  // cells[n] owns settled.arrays[n]
    cells.reserve(total);

    // The results of the previous wave and of the one before: cell -> position in
    // settled.arrays.
    keys::KeyIndex previous;
    keys::KeyIndex older;
    std::vector<Lattice> pending;
    std::vector<Lattice> todo;
    std::vector<char> got;

    for (const std::vector<Lattice>& wave : waves) {
        if (asks_stop(cancelled)) {
            result.cancelled = true;
            return result;
        }
        todo.clear();
        todo.insert(todo.end(), wave.begin(), wave.end());
        todo.insert(todo.end(), pending.begin(), pending.end());
        pending.clear();

        // Each cell's result goes straight into its place after the settled arrays;
        // the cells without slots are squeezed out below.
        const std::size_t base = settled.arrays.size();
        settled.arrays.resize(base + todo.size());
        got.assign(todo.size(), 0);
        const std::array<Source, 3> sources{Source{&previous, &settled.arrays}, Source{&older, &settled.arrays},
                                            source_of(seeds)};
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, todo.size(), 1),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t n = r.begin(); n != r.end(); ++n) {
                                  got[n] = carry_into(ctx, todo[n], sources, settled.arrays[base + n]) ? 1 : 0;
                              }
                          });

        keys::KeyIndex current;
        current.reserve(todo.size());
        std::size_t end = base;
        for (std::size_t n = 0; n < todo.size(); ++n) {
            if (got[n] == 0) {
                pending.push_back(todo[n]);
                continue;
            }
            const auto position = static_cast<std::uint32_t>(end);
            if (!settled.index.insert(todo[n], position).second) continue;  // a cell repeated by the caller
            if (end != base + n) settled.arrays[end] = settled.arrays[base + n];
            cells.push_back(todo[n]);
            current.insert(todo[n], position);
            ++end;
        }
        settled.arrays.resize(end);
        older = std::move(previous);
        previous = std::move(current);
    }
    if (asks_stop(cancelled)) {
        result.cancelled = true;
        return result;
    }
    result.waves_s = since(started);
    const auto settling = std::chrono::steady_clock::now();
    previous.clear();
    older.clear();
    std::vector<Lattice>().swap(pending);
    std::vector<Lattice>().swap(todo);

    // Settling reads the settled map as the waves left it; replacements are written
    // back after every cell is done.
    using Replacement = std::pair<std::uint32_t, Slots>;
    tbb::enumerable_thread_specific<std::vector<Replacement>> replaced;
    const std::array<Source, 2> sources{source_of(settled), source_of(seeds)};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          auto& local = replaced.local();
                          for (std::size_t n = r.begin(); n != r.end(); ++n) {
                              if (auto slots = settle(ctx, cells[n], sources)) {
                                  local.emplace_back(static_cast<std::uint32_t>(n), *slots);
                              }
                          }
                      });
    for (auto& local : replaced) {
        for (const Replacement& r : local) settled.arrays[r.first] = r.second;
        result.resettled += local.size();
        std::vector<Replacement>().swap(local);
    }
    result.settle_s = since(settling);
    return result;
}

}  // namespace core_volume::sweep
