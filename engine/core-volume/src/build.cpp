#include "core_volume/build.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "core_volume/keys.hpp"
#include "core_volume/scatter.hpp"
#include "core_volume/sweep.hpp"

namespace core_volume::build {

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using error::VolumeError;
using sdf::Lattice;
using sdf::TileKey;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// Bytes a coarse cell costs the nearest-triangle search (two slot arrays and their
// share of the maps); a retained tile's samples; the least a retained tile costs.
constexpr std::uint64_t CELL_BYTES = 4300;
constexpr std::uint64_t SAMPLE_BYTES = 1024;
constexpr std::uint64_t TILE_BYTES = 3700;

// Triangles looked at per batch of the candidate search, triangles per listing
// chunk inside a batch, and the most tile keys a batch may list before it inserts
// triangle by triangle instead.
constexpr std::size_t BATCH_TRIANGLES = 65536;
constexpr std::size_t CHUNK_TRIANGLES = 1024;
constexpr std::uint64_t BATCH_KEYS = std::uint64_t{1} << 22;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    if (a != 0 && b > U64_MAX / a) return U64_MAX;
    return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept { return a > U64_MAX - b ? U64_MAX : a + b; }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool asks_to_stop(const Cancel& cancel) { return cancel && cancel(); }

VolumeError too_fine(std::uint64_t needed, std::uint64_t budget, float v) {
    const auto ratio = static_cast<float>(std::sqrt(static_cast<double>(needed) / static_cast<double>(budget)));
    return VolumeError::TooFine{needed, budget, v, v * ratio};
}

// The lengths of one build.
struct Lengths {
    float v = 0.0F;
    float band_mm = 0.0F;
    float iso = 0.0F;
    float h = 0.0F;  // half the diagonal of a tile's lattice points
    float d = 0.0F;  // the diagonal of a whole tile
    int factor = 2;
};

// Refuses, as soon as the tile sets show it, a build whose coarse cells alone would
// pass the budget: every counted tile enters a wave, and a coarse cell holds at most
// factor^3 tiles, so the memory estimate would count at least ceil(E / factor^3)
// cells for E such tiles. It never refuses what the estimate would accept.
class Guard {
public:
    Guard(std::uint64_t budget, int factor, float v) : budget_(budget), v_(v) {
        cube_ = static_cast<std::uint64_t>(factor) * static_cast<std::uint64_t>(factor) *
                static_cast<std::uint64_t>(factor);
        limit_ = budget == 0 ? U64_MAX : saturating_mul(cube_, budget / CELL_BYTES);
    }

    // The refusal for E counted tiles, or none while they fit.
    [[nodiscard]] std::optional<VolumeError> check(std::uint64_t tiles) const {
        if (tiles <= limit_) return std::nullopt;
        const std::uint64_t cells = tiles / cube_ + (tiles % cube_ != 0 ? 1 : 0);
        return too_fine(saturating_mul(cells, CELL_BYTES), budget_, v_);
    }

private:
    std::uint64_t budget_;
    std::uint64_t cube_ = 8;
    std::uint64_t limit_ = U64_MAX;
    float v_;
};

// The tile box of one triangle's corners grown by the band; empty for a triangle
// with an out-of-range index.
struct TileBox {
    TileKey lo;
    TileKey hi;
    std::uint64_t count = 0;  // saturating
};

TileBox tile_box(const Mesh& mesh, std::size_t face, const Lengths& l) {
    const auto& t = mesh.triangles[face];
    const std::size_t n = mesh.positions.size();
    if (t[0] >= n || t[1] >= n || t[2] >= n) return {};
    const Vec3 a = mesh.positions[t[0]];
    const Vec3 b = mesh.positions[t[1]];
    const Vec3 c = mesh.positions[t[2]];
    TileBox box;
    std::uint64_t count = 1;
    std::int32_t lo[3];
    std::int32_t hi[3];
    for (int axis = 0; axis < 3; ++axis) {
        const float low = std::min({a[axis], b[axis], c[axis]});
        const float high = std::max({a[axis], b[axis], c[axis]});
        lo[axis] = sdf::cell((low - l.band_mm) / l.v) >> 3;
        hi[axis] = sdf::cell((high + l.band_mm) / l.v) >> 3;
        if (hi[axis] < lo[axis]) return {};  // a NaN corner
        count = saturating_mul(count, static_cast<std::uint64_t>(static_cast<std::int64_t>(hi[axis]) - lo[axis] + 1));
    }
    box.lo = {lo[0], lo[1], lo[2]};
    box.hi = {hi[0], hi[1], hi[2]};
    box.count = count;
    return box;
}

template <class F>
void for_each_key(const TileBox& box, F&& f) {
    if (box.count == 0) return;
    for (std::int64_t z = box.lo.z; z <= box.hi.z; ++z) {
        for (std::int64_t y = box.lo.y; y <= box.hi.y; ++y) {
            for (std::int64_t x = box.lo.x; x <= box.hi.x; ++x) {
                f(TileKey{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)});
            }
        }
    }
}

bool box_holds(const TileBox& box, TileKey key) noexcept {
    return box.lo.x <= key.x && key.x <= box.hi.x && box.lo.y <= key.y && key.y <= box.hi.y && box.lo.z <= key.z &&
           key.z <= box.hi.z;
}

// The candidate tiles: every tile of every valid triangle's grown box, into
// `visited` and, in first-met order, `listed`.
std::optional<VolumeError> candidate_tiles(const Mesh& mesh, const Lengths& l, const Guard& guard, keys::KeySet& visited,
                                           std::vector<TileKey>& listed) {
    const std::size_t count = mesh.triangles.size();
    std::vector<TileBox> boxes;
    std::vector<std::vector<TileKey>> chunks;
    const auto add = [&](TileKey key) -> std::optional<VolumeError> {
        if (!visited.insert(key)) return std::nullopt;
        listed.push_back(key);
        return guard.check(visited.size());
    };
    for (std::size_t start = 0; start < count; start += BATCH_TRIANGLES) {
        const std::size_t size = std::min(BATCH_TRIANGLES, count - start);
        boxes.resize(size);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, size), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) boxes[i] = tile_box(mesh, start + i, l);
        });
        // Each triangle's own box first, in triangle order.
        for (const TileBox& box : boxes) {
            if (auto refused = guard.check(box.count)) return refused;
        }
        // Then runs of triangles whose boxes list at most BATCH_KEYS keys, each run
        // listed in parallel chunks and merged in chunk order; a triangle whose box
        // alone lists more goes straight into the set, so nothing grows past it.
        std::size_t first = 0;
        while (first < size) {
            if (boxes[first].count > BATCH_KEYS) {
                std::optional<VolumeError> refused;
                for_each_key(boxes[first], [&](TileKey key) {
                    if (!refused) refused = add(key);
                });
                if (refused) return refused;
                ++first;
                continue;
            }
            std::size_t last = first;
            std::uint64_t listed_keys = 0;
            while (last < size && boxes[last].count <= BATCH_KEYS - listed_keys) listed_keys += boxes[last++].count;
            const std::size_t run = last - first;
            const std::size_t chunk_count = (run + CHUNK_TRIANGLES - 1) / CHUNK_TRIANGLES;
            chunks.resize(chunk_count);
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunk_count),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  for (std::size_t k = r.begin(); k != r.end(); ++k) {
                                      std::vector<TileKey>& keys = chunks[k];
                                      keys.clear();
                                      const std::size_t end = first + std::min(run, (k + 1) * CHUNK_TRIANGLES);
                                      // Neighbouring triangles mostly share their tiles: a key
                                      // inside the box listed just before is already listed,
                                      // which spares the sort below most of its work.
                                      const TileBox* before = nullptr;
                                      for (std::size_t i = first + k * CHUNK_TRIANGLES; i < end; ++i) {
                                          if (before == nullptr) {
                                              for_each_key(boxes[i], [&](TileKey key) { keys.push_back(key); });
                                          } else {
                                              for_each_key(boxes[i], [&](TileKey key) {
                                                  if (!box_holds(*before, key)) keys.push_back(key);
                                              });
                                          }
                                          if (boxes[i].count != 0) before = &boxes[i];
                                      }
                                      std::ranges::sort(keys);
                                      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
                                  }
                              });
            for (std::size_t k = 0; k < chunk_count; ++k) {
                for (const TileKey key : chunks[k]) {
                    if (auto refused = add(key)) return refused;
                }
            }
            first = last;
        }
    }
    return std::nullopt;
}

enum class Hint : std::uint8_t { None, Inside, Outside };

struct Front {
    TileKey key;
    Hint hint = Hint::None;
    // At least the distance from the tile's centre to the surface: the tile that
    // reached it lies one step away, so its distance plus that step bounds this one.
    float reach = std::numeric_limits<float>::infinity();
};

Vec3 tile_centre(TileKey t, float v) {
    const auto centre = [v](std::int32_t k) { return (static_cast<float>(k) * 8.0F + 3.5F) * v; };
    return {centre(t.x), centre(t.y), centre(t.z)};
}

// A tile met by the expansion of a flood step: `order` = 26 * (position among the
// step's expanding tiles) + (the neighbour's rank among the 26), so that ascending
// order is the order in which a sequential walk meets the neighbours.
struct Reached {
    TileKey key;
    std::uint64_t order = 0;
};

// Expanding tiles per batch of the parallel listing: bounds the list of meetings.
constexpr std::size_t EXPAND_BATCH = 65536;

// The neighbours of the expanding tiles `expanding[first, last)` of `frontier` that
// `visited` lacks, each once with its first meeting, ascending by order.
void list_unvisited(std::span<const Front> frontier, std::span<const std::uint32_t> expanding, std::size_t first,
                    std::size_t last, const keys::KeySet& visited, std::vector<Reached>& reached) {
    tbb::enumerable_thread_specific<std::vector<Reached>> lists;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(first, last, 256), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<Reached>& out = lists.local();
        for (std::size_t e = r.begin(); e != r.end(); ++e) {
            const TileKey key = frontier[expanding[e]].key;
            std::uint64_t order = std::uint64_t{26} * e;
            for (std::int32_t dz = -1; dz <= 1; ++dz) {
                for (std::int32_t dy = -1; dy <= 1; ++dy) {
                    for (std::int32_t dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0 && dz == 0) continue;
                        // Tile keys are lattice coordinates shifted by 3, so a
                        // neighbour never leaves the 32-bit range.
                        const TileKey n{key.x + dx, key.y + dy, key.z + dz};
                        if (!visited.contains(n)) out.push_back({n, order});
                        ++order;
                    }
                }
            }
        }
    });
    for (std::vector<Reached>& list : lists) {
        reached.insert(reached.end(), list.begin(), list.end());
        std::vector<Reached>().swap(list);
    }
    // The first meeting of every tile, then those in meeting order.
    tbb::parallel_sort(reached.begin(), reached.end(), [](const Reached& a, const Reached& b) {
        return a.key != b.key ? a.key < b.key : a.order < b.order;
    });
    reached.erase(std::unique(reached.begin(), reached.end(),
                              [](const Reached& a, const Reached& b) { return a.key == b.key; }),
                  reached.end());
    tbb::parallel_sort(reached.begin(), reached.end(),
                       [](const Reached& a, const Reached& b) { return a.order < b.order; });
}

// What the flood leaves: the waves of tiles in the order reached, and the tiles
// retained near the iso surface with their centre distances.
struct Flood {
    std::vector<std::vector<TileKey>> waves;
    std::vector<sweep::Retained> retained;
};

// The tile flood outward from the candidates. `visited` holds the candidates and
// `first` lists them.
std::expected<Flood, VolumeError> reach(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh,
                                        const sign::Signer& signer, const Lengths& l, const Guard& guard,
                                        keys::KeySet& visited, std::vector<TileKey> first) {
    // Sorted, so that which step reaches a neighbour first, and so its hint, does
    // not depend on hashing.
    tbb::parallel_sort(first.begin(), first.end());
    std::vector<Front> frontier(first.size());
    std::ranges::transform(first, frontier.begin(), [](TileKey k) { return Front{k, Hint::None}; });
    first = {};

    const float retain = l.band_mm + l.h;
    float lo = 0.0F;
    float hi = 0.0F;
    if (l.iso > 0.0F) {
        lo = -l.h;
        hi = l.band_mm + l.h + l.iso;
    } else if (l.iso == 0.0F) {
        lo = -(l.band_mm + l.h);
        hi = l.band_mm + l.h;
    } else {
        lo = -(l.band_mm + l.h + std::fabs(l.iso));
        hi = l.h;
    }

    Flood flood;
    std::vector<float> distances;
    std::vector<Front> next;
    std::vector<std::uint32_t> expanding;  // frontier positions whose tiles expand
    std::vector<Reached> reached;
    while (!frontier.empty()) {
        distances.resize(frontier.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, frontier.size()),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i) {
                                  const Vec3 c = tile_centre(frontier[i].key, l.v);
                                  const float reach = frontier[i].reach;
                                  const auto closest = bvh.closest_within(mesh, c, reach * reach);
                                  if (!closest) {
                                      distances[i] = std::numeric_limits<float>::quiet_NaN();
                                      continue;
                                  }
                                  bool inside = false;
                                  switch (frontier[i].hint) {
                                      case Hint::Inside: inside = true; break;
                                      case Hint::Outside: inside = false; break;
                                      case Hint::None: inside = signer.is_inside(mesh, c, *closest); break;
                                  }
                                  distances[i] = inside ? -closest->distance : closest->distance;
                              }
                          });
        std::vector<TileKey>& wave = flood.waves.emplace_back();
        wave.reserve(frontier.size());
        expanding.clear();
        for (std::size_t i = 0; i < frontier.size(); ++i) {
            const float d = distances[i];
            if (d != d) continue;  // no surface found
            const TileKey key = frontier[i].key;
            wave.push_back(key);
            if (std::fabs(d - l.iso) <= retain) flood.retained.push_back({key, d});
            if (lo <= d && d <= hi) expanding.push_back(static_cast<std::uint32_t>(i));
        }
        wave.shrink_to_fit();

        // Expanding visits the 26 neighbours of each expanding tile in frontier order
        // (dz outermost, then dy, then dx); a neighbour not yet visited joins the next
        // frontier with the hint and reach of the first tile that met it. The
        // neighbours are listed in parallel, a batch of tiles at a time, against the
        // visited set as the batches before left it; the first meeting of each new
        // tile is kept, and the new tiles are visited in the order met.
        next.clear();
        for (std::size_t first = 0; first < expanding.size(); first += EXPAND_BATCH) {
            const std::size_t last = std::min(expanding.size(), first + EXPAND_BATCH);
            reached.clear();
            list_unvisited(frontier, expanding, first, last, visited, reached);
            for (const Reached& r : reached) {
                const std::size_t i = expanding[r.order / 26];
                const float d = distances[i];
                const bool far_side = std::fabs(d) > l.d;
                const Hint hint = !far_side ? Hint::None : (d < 0.0F ? Hint::Inside : Hint::Outside);
                // A neighbour's centre lies at most one tile diagonal away; the margin
                // covers the rounding of the distances.
                const float reach = (std::fabs(d) + l.d) * 1.0001F + l.v;
                visited.insert(r.key);
                next.push_back({r.key, hint, reach});
                if (auto refused = guard.check(visited.size())) return std::unexpected(*refused);
            }
        }
        std::swap(frontier, next);
    }
    return flood;
}

// The inside runs of the stored tiles `keys`: the gaps of their columns, each judged
// at the centre of its lowest tile (its closest surface point, signed by the inside
// test; no surface found reads outside; inside when below the iso level). The gaps
// are judged in parallel first, then handed to `sdf::gap_runs` in its own order.
sdf::InsideRuns inside_runs(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh, const sign::Signer& signer,
                            const Lengths& l, std::vector<TileKey> keys) {
    tbb::parallel_sort(keys.begin(), keys.end());
    // The lowest tile of every gap, ascending like the keys.
    std::vector<TileKey> gaps;
    for (std::size_t n = 1; n < keys.size(); ++n) {
        const TileKey lo = keys[n - 1];
        const TileKey hi = keys[n];
        if (lo.x != hi.x || lo.y != hi.y || std::int64_t{lo.z} + 1 >= hi.z) continue;
        gaps.push_back({lo.x, lo.y, lo.z + 1});
    }
    std::vector<std::uint8_t> inside(gaps.size(), 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, gaps.size(), 16),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              const Vec3 centre = tile_centre(gaps[i], l.v);
                              const auto closest = bvh.closest(mesh, centre);
                              if (!closest) continue;
                              const bool in = signer.is_inside(mesh, centre, *closest);
                              const float d = in ? -closest->distance : closest->distance;
                              inside[i] = d < l.iso ? 1 : 0;
                          }
                      });
    return sdf::gap_runs(keys, [&](const TileKey& t) {
        const auto at = std::ranges::lower_bound(gaps, t);
        return at != gaps.end() && *at == t && inside[static_cast<std::size_t>(at - gaps.begin())] != 0;
    });
}

}  // namespace

std::uint64_t estimate_bytes(std::uint64_t coarse_cells, std::uint64_t retained) noexcept {
    const std::uint64_t split = saturating_add(saturating_mul(coarse_cells, CELL_BYTES), saturating_mul(retained, SAMPLE_BYTES));
    return std::max(split, saturating_mul(retained, TILE_BYTES));
}

int factor_for(float voxel_mm, float band_mm, float iso_mm) noexcept {
    return std::fabs(iso_mm) - band_mm > 12.0F * voxel_mm ? 4 : 2;
}

std::vector<sdf::TileKey> walls(const sdf::TileMap& tiles) { return {tiles.keys().begin(), tiles.keys().end()}; }

std::expected<sdf::Sdf, VolumeError> build(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh,
                                           const FieldSettings& settings, const Cancel& cancel, BuildStats* stats) {
    using Clock = std::chrono::steady_clock;
    BuildStats local;
    BuildStats& figures = stats != nullptr ? *stats : local;
    figures = {};

    const float v = settings.voxel_mm;
    if (mesh.positions.empty()) return std::unexpected(VolumeError::EmptyMesh{});
    if (!(std::isfinite(v) && v > 0.0F)) return std::unexpected(VolumeError::BadVoxelSize{v});
    if (!(settings.band >= 1.0F)) return std::unexpected(VolumeError::BadBand{settings.band});
    if (!std::isfinite(settings.iso_mm)) return std::unexpected(VolumeError::BadIsoLevel{settings.iso_mm});

    Lengths l;
    l.v = v;
    l.band_mm = settings.band * v;
    l.iso = settings.iso_mm;
    l.h = 7.0F * v * std::sqrt(3.0F) / 2.0F;
    l.d = 8.0F * v * std::sqrt(3.0F);
    l.factor = factor_for(v, l.band_mm, l.iso);
    figures.factor = l.factor;
    const Guard guard(settings.budget_bytes, l.factor, v);

    auto start = Clock::now();
    const sign::Signer signer = sign::Signer::build(mesh, settings.sign_mode);
    figures.signer_s = seconds_since(start);

    // Candidates and flood.
    start = Clock::now();
    keys::KeySet visited;
    std::vector<TileKey> first;
    if (auto refused = candidate_tiles(mesh, l, guard, visited, first)) return std::unexpected(*refused);
    figures.candidates = first.size();
    figures.candidates_s = seconds_since(start);

    start = Clock::now();
    auto flood = reach(mesh, bvh, signer, l, guard, visited, std::move(first));
    if (!flood) return std::unexpected(flood.error());
    figures.visited = visited.size();
    figures.waves = flood->waves.size();
    figures.retained = flood->retained.size();
    visited.clear();
    const std::vector<std::vector<Lattice>> waves = sweep::coarsened(flood->waves, l.factor);
    flood->waves = {};
    figures.flood_s = seconds_since(start);

    // The memory estimate, before any sample is computed.
    std::uint64_t cells = 0;
    for (const auto& wave : waves) cells += wave.size();
    figures.coarse_cells = cells;
    const std::uint64_t needed = estimate_bytes(cells, flood->retained.size());
    figures.estimate_bytes = needed;
    if (settings.budget_bytes != 0 && needed > settings.budget_bytes) {
        return std::unexpected(too_fine(needed, settings.budget_bytes, v));
    }
    if (asks_to_stop(cancel)) return std::unexpected(VolumeError::Cancelled{});

    // The nearest triangle on the coarse lattice.
    start = Clock::now();
    const float c = static_cast<float>(l.factor) * v;
    const float m = 1.5F * c;
    const scatter::Faces faces = scatter::Faces::of(mesh);
    figures.faces_s = seconds_since(start);
    sweep::Spread spread;
    {
        const auto seeding = Clock::now();
        const scatter::CellMap seeds = scatter::seeds(scatter::touched(faces, c, m), faces, c, m);
        figures.seeds_s = seconds_since(seeding);
        figures.seeded = seeds.size();
        const sweep::Context ctx{mesh, faces, bvh, c};
        spread = sweep::spread(ctx, waves, seeds, cancel);
    }
    figures.waves_s = spread.waves_s;
    figures.settle_s = spread.settle_s;
    figures.resettled = spread.resettled;
    figures.sweep_s = seconds_since(start);

    start = Clock::now();
    const sweep::Context ctx{mesh, faces, bvh, c};
    const sweep::FillLengths lengths{v, l.band_mm, l.iso, l.h, l.factor};
    sweep::Filled filled = sweep::fill(ctx, signer, spread.cells, flood->retained, lengths, cancel);
    figures.fill_s = seconds_since(start);
    if (asks_to_stop(cancel)) return std::unexpected(VolumeError::Cancelled{});

    start = Clock::now();
    sdf::Sdf field;
    field.voxel_mm = v;
    field.far = l.band_mm;
    field.step = l.band_mm / static_cast<float>(sdf::SAMPLE_LIMIT);
    field.tiles = sdf::TileMap::adopt(std::move(filled.keys), std::move(filled.samples));
    field.inside_runs = inside_runs(mesh, bvh, signer, l, walls(field.tiles));
    figures.stored = field.tiles.size();
    figures.runs_s = seconds_since(start);
    return field;
}

}  // namespace core_volume::build
