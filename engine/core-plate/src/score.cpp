/*
 * Scores how well a mesh would print in a direction d, from sums over its faces and the low points
 * found by a sweep. Faces::build does once the work that does not depend on direction: it filters
 * the faces into parallel arrays, derives the scales c0_ and c1_, welds equal positions and lists
 * the neighbours of each vertex. score_held reads that state without changing it, fills a Score
 * and ends in weighted, which joins the parts into one number. Several parallel passes first count
 * per block and then write into the places so reserved, so both passes must accept the same items.
 */
#include "core_plate/score.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <utility>

#include "core_plate/blocks.hpp"
#include "core_plate/low_points.hpp"
#include "core_plate/order.hpp"

namespace core_plate::score {

namespace {

using core_geometry::math::cross;
using core_geometry::math::dot;
using core_geometry::math::length;
using core_geometry::mesh::Triangle;

constexpr float DEGREE = std::numbers::pi_v<float> / 180.0F;
// Seated, faces whose centroid lies closer than this to the bottom rest on the plate.
constexpr float PLATE_BAND_MM = low_points::PLATE_BAND_MM;
// Seated, a resting face touches the plate when n . d exceeds this.
constexpr float CONTACT_DOT = 0.996F;

// Must hold before a triangle's corners are used to index positions; n counts the positions before
// welding. Triangles that fail are skipped silently.
bool in_range(const Triangle& t, std::size_t n) { return t[0] < n && t[1] < n && t[2] < n; }

// The cross product (b - a) x (c - a) and the area |cross| / 2 of a triangle.
struct Corners {
    Vec3 cross{};
    float area = 0.0F;
};

Corners corners_of(const Mesh& m, const Triangle& t) {
    const Vec3 a = m.positions[t[0]];
    const Vec3 b = m.positions[t[1]];
    const Vec3 c = m.positions[t[2]];
    const Vec3 x = cross(b - a, c - a);
    return {x, length(x) / 2.0F};
}

// Rounds up, so BLOCK + 1 items make two blocks, the last holding one item, and no items make
// none.
std::size_t block_count(std::size_t n) { return (n + blocks::BLOCK - 1) / blocks::BLOCK; }

// Calls f once per block, possibly on several threads at once, so f may write only to places its
// block owns or through atomics. The block limits depend on n alone, so a later pass over the same
// n meets the same blocks, and counts stored under b stay valid.
template <class F>
void for_blocks(std::size_t n, F&& f) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, block_count(n), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t b = r.begin(); b != r.end(); ++b) {
                              const std::size_t begin = b * blocks::BLOCK;
                              f(begin, std::min(begin + blocks::BLOCK, n), b);
                          }
                      });
}

// A position's bit pattern with its index, packed as (x, y) and (z, index): sorting
// these brings bit-identical positions together, first occurrence first.
// Left uninitialised by default: the weld writes every key in parallel.
struct PositionKey {
    std::uint64_t xy;
    // The bits of z fill the upper half and the index the lower half, so indices must fit in 32
    // bits. Equality is by bits: 0.0 and -0.0 remain two positions.
    std::uint64_t z_index;

    [[nodiscard]] std::uint32_t index() const { return static_cast<std::uint32_t>(z_index); }
    [[nodiscard]] bool same_position(const PositionKey& o) const {
        return xy == o.xy && (z_index >> 32) == (o.z_index >> 32);
    }
    friend bool operator<(const PositionKey& a, const PositionKey& b) {
        // Orders by bit pattern, not by numeric value, which is enough to group equal positions;
        // the index in the low bits puts the earliest occurrence first in its group.
        return a.xy != b.xy ? a.xy < b.xy : a.z_index < b.z_index;
    }
};

// Merges bit-identical positions. Fills `welded` with the kept positions in order of
// first occurrence and returns, per input position, its welded index.
std::vector<std::uint32_t> weld(const std::vector<Vec3>& positions, std::vector<Vec3>& welded) {
    const std::size_t n = positions.size();
    auto keys = std::make_unique_for_overwrite<PositionKey[]>(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, blocks::BLOCK),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              const Vec3 p = positions[i];
                              const auto bits = [](float v) { return std::uint64_t{std::bit_cast<std::uint32_t>(v)}; };
                              keys[i] = {bits(p.x) << 32 | bits(p.y), bits(p.z) << 32 | i};
                          }
                      });
    // The keys are all distinct (by index), so the sorted order is unique.
    tbb::parallel_sort(keys.get(), keys.get() + n);

    // Each position's first occurrence. Chunks of the sorted keys run in parallel; a
    // run of equal positions belongs to the chunk in which it starts.
    std::vector<std::uint32_t> first(n);
    // Each entry of first is written by exactly one task, the one that owns the run, so no locking
    // is needed.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, block_count(n), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t b = r.begin(); b != r.end(); ++b) {
                              const std::size_t end = std::min((b + 1) * blocks::BLOCK, n);
                              std::size_t k = b * blocks::BLOCK;
                              while (k < end && k > 0 && keys[k].same_position(keys[k - 1])) ++k;
                              while (k < end) {
                                  // Equal positions are sorted by index, so the first key of the
                                  // run holds the smallest one.
                                  const std::uint32_t run_first = keys[k].index();
                                  // The loop is bounded by n rather than end, as a run may reach
                                  // into later chunks; their tasks skip that part by the test at
                                  // their start.
                                  do {
                                      first[keys[k].index()] = run_first;
                                      ++k;
                                  } while (k < n && keys[k].same_position(keys[k - 1]));
                              }
                          }
                      });
    // The keys are no longer needed, and their 16 bytes per position are given back before the
    // next arrays are allocated.
    keys.reset();

    // Welded indices in order of first occurrence: counted per block, then numbered.
    std::vector<std::size_t> starts(block_count(n) + 1, 0);
    for_blocks(n, [&](std::size_t begin, std::size_t end, std::size_t b) {
        std::size_t firsts = 0;
        for (std::size_t i = begin; i < end; ++i) firsts += first[i] == i ? 1 : 0;
        // The count goes one slot up so that the running sum turns counts into starts: blocks with
        // 3 and 2 first occurrences give 0, 3, 5, and the second block numbers from 3.
        starts[b + 1] = firsts;
    });
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    std::vector<std::uint32_t> map(n);
    welded.resize(starts.back());
    for_blocks(n, [&](std::size_t begin, std::size_t end, std::size_t b) {
        auto next = static_cast<std::uint32_t>(starts[b]);
        for (std::size_t i = begin; i < end; ++i) {
            if (first[i] != i) continue;
            welded[next] = positions[i];
            map[i] = next++;
        }
    });
    // This needs a pass of its own, because a first occurrence may lie in another block whose map
    // entry has to be written before it is read. Positions A, B, A, C have first 0, 1, 0, 3 and
    // end with map 0, 1, 0, 2.
    for_blocks(n, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) {
            if (first[i] != i) map[i] = map[first[i]];
        }
    });
    return map;
}

// Per welded vertex, the distinct other corners of its valid triangles (ascending),
// as offsets into one flat list. A vertex that a collapsed triangle names twice lists
// itself, so it is never lower than all its neighbours.
void neighbours_of(const Mesh& m, const std::vector<std::uint32_t>& map, std::size_t welded,
                   std::vector<std::uint32_t>& offsets, std::vector<std::uint32_t>& out) {
    const std::size_t n = m.positions.size();
    const std::size_t faces = m.triangles.size();
    // Only the index range is tested in this function, not the area, so a triangle too small to be
    // kept as a face still links its corners.
    std::vector<std::uint32_t> starts(welded + 1, 0);
    for_blocks(faces, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t f = begin; f < end; ++f) {
            const Triangle& t = m.triangles[f];
            if (!in_range(t, n)) continue;
            for (std::uint32_t k : t) {
                // Each corner gains two neighbours per triangle, counted one slot up for the
                // running sum. Blocks can share a vertex, hence the atomic add; relaxed order is
                // enough because the totals are read only after the loop has finished.
                std::atomic_ref<std::uint32_t>(starts[map[k] + 1]).fetch_add(2, std::memory_order_relaxed);
            }
        }
    });
    for (std::size_t v = 0; v < welded; ++v) starts[v + 1] += starts[v];

    std::vector<std::uint32_t> raw(starts[welded]);
    std::vector<std::uint32_t> cursor(starts.begin(), starts.end() - 1);
    for_blocks(faces, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t f = begin; f < end; ++f) {
            const Triangle& t = m.triangles[f];
            if (!in_range(t, n)) continue;
            const std::uint32_t w[3] = {map[t[0]], map[t[1]], map[t[2]]};
            for (int k = 0; k < 3; ++k) {
                // Reserves two slots in the vertex's list, so threads that share a vertex write to
                // different places. The cursor is a copy of the starts, which are still needed
                // unchanged as list limits below.
                const std::uint32_t at =
                    std::atomic_ref<std::uint32_t>(cursor[w[k]]).fetch_add(2, std::memory_order_relaxed);
                raw[at] = w[(k + 1) % 3];
                raw[at + 1] = w[(k + 2) % 3];
            }
        }
    });
    cursor = {};

    // Sorted and without repeats, each list in place; then packed.
    std::vector<std::uint32_t> kept(welded + 1, 0);
    for_blocks(welded, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t v = begin; v < end; ++v) {
            const auto first = raw.begin() + starts[v];
            const auto last = raw.begin() + starts[v + 1];
            // The order in which threads filled the list varies between runs; sorting removes that
            // and brings repeats together. Triangles 0, 1, 2 and 0, 2, 3 give vertex 0 the raw
            // list 1, 2, 2, 3, which becomes 1, 2, 3.
            std::sort(first, last);
            kept[v + 1] = static_cast<std::uint32_t>(std::unique(first, last) - first);
        }
    });
    // After this sum the neighbours of v lie from kept[v] up to, but not including, kept[v + 1]; a
    // vertex in no valid triangle has an empty range.
    for (std::size_t v = 0; v < welded; ++v) kept[v + 1] += kept[v];
    out.resize(kept[welded]);
    for_blocks(welded, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t v = begin; v < end; ++v) {
            std::copy_n(raw.begin() + starts[v], kept[v + 1] - kept[v], out.begin() + kept[v]);
        }
    });
    offsets = std::move(kept);
}

// The face sums of one direction.
struct Sums {
    // For a face of area A with f = n . d and height e above the bottom, s0 adds A times the
    // excess of f over the sine of the overhang angle, s1 adds that times e, s2 adds A * f, and s3
    // adds A * f * e.
    float s0 = 0.0F;
    float s1 = 0.0F;
    float s2 = 0.0F;
    float s3 = 0.0F;
    float contact = 0.0F;
    float silhouette = 0.0F;
};

}  // namespace

Weights weights_of(std::optional<OrientGoal> goal) {
    if (!goal) return {0.26666668F, 0.33333334F, 0.6666667F, 0.53333336F};
    switch (*goal) {
        case OrientGoal::LeastSupport: return {0.0F, 1.0F, 0.0F, 0.05F};
        case OrientGoal::LightestPull: return {0.5F, 0.0F, 2.0F, 0.05F};
        case OrientGoal::FewestLayers: return {0.3F, 0.0F, 0.0F, 1.5F};
    }
    // Reached only by a goal value outside the three cases, which then gets the balanced weights.
    return {0.26666668F, 0.33333334F, 0.6666667F, 0.53333336F};
}

std::optional<Faces> Faces::build(SharedMesh mesh, const FaceSettings& settings) {
    // Nothing is built from a missing mesh or one without positions, nor, further down, from one
    // in which no face passes the range and area tests.
    if (!mesh || mesh->positions.empty()) return std::nullopt;
    const Mesh& m = *mesh;
    const std::size_t n = m.positions.size();
    const std::size_t triangles = m.triangles.size();

    // Kept faces: counted per block, then written at each block's offset, in mesh order.
    std::vector<std::size_t> block_starts(block_count(triangles) + 1, 0);
    for_blocks(triangles, [&](std::size_t begin, std::size_t end, std::size_t b) {
        std::size_t kept = 0;
        for (std::size_t f = begin; f < end; ++f) {
            const Triangle& t = m.triangles[f];
            if (in_range(t, n) && corners_of(m, t).area > MIN_AREA) ++kept;
        }
        block_starts[b + 1] = kept;
    });
    for (std::size_t b = 1; b < block_starts.size(); ++b) block_starts[b] += block_starts[b - 1];
    const std::size_t kept = block_starts.back();
    if (kept == 0) return std::nullopt;

    Faces faces;
    // The reference m stays usable after the move, since the mesh itself is now held by mesh_.
    faces.mesh_ = std::move(mesh);
    // The seven arrays share one index, the number of the kept face, which differs from the mesh's
    // triangle number once a face has been dropped.
    for (auto* v : {&faces.nx_, &faces.ny_, &faces.nz_, &faces.areas_, &faces.cx_, &faces.cy_, &faces.cz_}) {
        v->resize(kept);
    }
    for_blocks(triangles, [&](std::size_t begin, std::size_t end, std::size_t b) {
        std::size_t at = block_starts[b];
        for (std::size_t f = begin; f < end; ++f) {
            const Triangle& t = m.triangles[f];
            if (!in_range(t, n)) continue;
            const Corners c = corners_of(m, t);
            // Must accept the same faces as the counting pass, or writes would run into the next
            // block's range. In this form the test also drops a NaN area, just as the count does.
            if (!(c.area > MIN_AREA)) continue;
            // The cross product is twice the area long, so this gives a unit normal, and the area
            // test above has ruled out a division by zero.
            const Vec3 normal = c.cross / (2.0F * c.area);
            const Vec3 centroid = (m.positions[t[0]] + m.positions[t[1]] + m.positions[t[2]]) / 3.0F;
            faces.nx_[at] = normal.x;
            faces.ny_[at] = normal.y;
            faces.nz_[at] = normal.z;
            faces.areas_[at] = c.area;
            faces.cx_[at] = centroid.x;
            faces.cy_[at] = centroid.y;
            faces.cz_[at] = centroid.z;
            ++at;
        }
    });

    const float total = blocks::reduce(
        kept, 0.0F,
        [&](std::size_t begin, std::size_t end) {
            float s = 0.0F;
            for (std::size_t f = begin; f < end; ++f) s += faces.areas_[f];
            return s;
        },
        [](float a, float b) { return a + b; });
    // The total kept area divides several terms of the score, so it is held at MIN_AREA or more.
    faces.c0_ = order::floor_max(total, MIN_AREA);

    // The bounding box of every position (NaN coordinates ignored).
    constexpr float INF = std::numeric_limits<float>::infinity();
    struct Box {
        Vec3 lo{INF, INF, INF};
        Vec3 hi{-INF, -INF, -INF};
    };
    // A comparison with NaN is false, so a is returned when b is NaN: lower(3, NaN) gives 3. The
    // running box must therefore be the first argument of join.
    const auto lower = [](float a, float b) { return b < a ? b : a; };
    const auto higher = [](float a, float b) { return b > a ? b : a; };
    const auto join = [&](Box a, const Box& b) {
        return Box{{lower(a.lo.x, b.lo.x), lower(a.lo.y, b.lo.y), lower(a.lo.z, b.lo.z)},
                   {higher(a.hi.x, b.hi.x), higher(a.hi.y, b.hi.y), higher(a.hi.z, b.hi.z)}};
    };
    const Box box = blocks::reduce(
        n, Box{},
        [&](std::size_t begin, std::size_t end) {
            Box bx;
            for (std::size_t i = begin; i < end; ++i) bx = join(bx, Box{m.positions[i], m.positions[i]});
            return bx;
        },
        join);
    const Vec3 extent = box.hi - box.lo;
    // The cube root of the box volume serves as the part's typical length: 40 x 20 x 10 gives 8000
    // and so 20. A flat part has no volume, and the floor then keeps later divisions away from
    // zero.
    faces.c1_ = order::floor_max(std::cbrt(extent.x * extent.y * extent.z), MIN_AREA);

    const std::vector<std::uint32_t> map = weld(m.positions, faces.welded_);
    neighbours_of(m, map, faces.welded_.size(), faces.neighbour_offsets_, faces.neighbours_);

    faces.weights_ = weights_of(settings.goal);
    faces.sin_theta_ = std::sin(settings.overhang_deg * DEGREE);
    // The threshold lies one degree below the overhang angle but not below zero. At 45 degrees,
    // faces between 44 and 45 already add to the shadow and volume sums, while their excess over
    // sin_theta_ is still zero.
    faces.sin_threshold_ = std::sin(std::fmax(settings.overhang_deg - 1.0F, 0.0F) * DEGREE);
    faces.r_squared_ = settings.tip_radius_mm * settings.tip_radius_mm;
    faces.lift_ = settings.lift_mm;
    faces.held_ = settings.held;
    return faces;
}

Score Faces::score_held(Vec3 d, bool held) const {
    // The largest extent along d is taken as the bottom, so d points towards the plate and heights
    // are measured back from there. The sweep is told whether the part is seated, the opposite of
    // held.
    const low_points::LowPoints::Sweep sweep = low_points::LowPoints::sweep(*this, d, !held);
    const float bottom = sweep.high;

    const float* nx = nx_.data();
    const float* ny = ny_.data();
    const float* nz = nz_.data();
    const float* ar = areas_.data();
    const float* cx = cx_.data();
    const float* cy = cy_.data();
    const float* cz = cz_.data();
    const float threshold = sin_threshold_;
    const float sin_theta = sin_theta_;
    const Sums sums = blocks::reduce(
        areas_.size(), Sums{},
        [&](std::size_t begin, std::size_t end) {
            Sums s;
            for (std::size_t i = begin; i < end; ++i) {
                // Without branches: a term that does not apply adds +0, which leaves
                // every sum (never -0) as it was.
                const float f = nx[i] * d.x + ny[i] * d.y + nz[i] * d.z;
                const float e = bottom - (cx[i] * d.x + cy[i] * d.y + cz[i] * d.z);
                const float area = ar[i];
                // Seated, faces inside the plate band rest on the plate and need no support; held,
                // there is no plate to rest on, so they count as well.
                const bool overhang = f > threshold && (held || e >= PLATE_BAND_MM);
                const float excess = f - sin_theta;
                const float t0 = area * (excess > 0.0F ? excess : 0.0F);
                const float t2 = area * f;
                // For an area of 10, f = 1, e = 4 and a 45 degree limit, the excess is about
                // 0.293, so the four sums gain 2.93, 11.7, 10 and 40.
                s.s0 += overhang ? t0 : 0.0F;
                s.s1 += overhang ? t0 * e : 0.0F;
                s.s2 += overhang ? t2 : 0.0F;
                s.s3 += overhang ? t2 * e : 0.0F;
                s.contact += (!held && e < PLATE_BAND_MM && f > CONTACT_DOT) ? area : 0.0F;
                // Halved because a closed surface is crossed on the way in and again on the way
                // out: a cube of side 10 seen along an axis has two faces of 100, giving 100.
                // Parts that overlap along d are counted again.
                s.silhouette += std::fabs(f) * area / 2.0F;
            }
            return s;
        },
        [](Sums a, Sums b) {
            return Sums{a.s0 + b.s0, a.s1 + b.s1, a.s2 + b.s2, a.s3 + b.s3, a.contact + b.contact,
                        a.silhouette + b.silhouette};
        });

    Score s;
    s.low_points = sweep.count;
    s.overhang = sums.s0;
    s.overhang_moment = sums.s1;
    s.overhang_shadow = sums.s2;
    s.overhang_volume = sums.s3;
    s.contact_area = sums.contact;
    s.height = sweep.high - sweep.low;
    s.silhouette = sums.silhouette;
    s.lift = held ? lift_ : 0.0F;
    // Must come last, as weighted and the support it calls read the fields filled above, the lift
    // included.
    s.score = weighted(s, s.silhouette, weights_);
    return s;
}

float Faces::support(const Score& s) const {
    // Each low point adds an area of three squared tip radii, so 4 points with a squared radius of
    // 0.25 give 3.
    const float a = 3.0F * static_cast<float>(s.low_points) * r_squared_;
    // With a = 3, a volume of 40, a shadow of 10, a lift of 5 and a height of 20, the top is 40 +
    // 13 * 5 + 30 = 135. Dividing by area times length leaves a number without units.
    return (s.overhang_volume + (s.overhang_shadow + a) * s.lift + s.height * a / 2.0F) / (c0_ * c1_);
}

// The area for the pull term is passed in rather than read from s, so a caller can weigh another
// area than the silhouette with the same score.
float Faces::weighted(const Score& s, float area, const Weights& w) const {
    const float a = 3.0F * static_cast<float>(s.low_points) * r_squared_;
    // Each part is divided by c0_, c1_ or their products until it has no unit, which is what
    // allows the weights to add them up.
    const float overhang = w.overhang * ((s.overhang + a) / c0_ + s.overhang_moment / (2.0F * c0_ * c1_));
    const float support_term = w.support * support(s);
    const float pull = w.pull_area * area / (c1_ * c1_);
    const float height = w.height * (s.height + s.lift) / c1_;
    const float contact = CONTACT_CREDIT * s.contact_area / c0_;
    // Contact is subtracted, so resting on the plate lowers the score while the other terms raise
    // it; a lower score is the better one.
    return overhang + support_term + pull + height - contact;
}

}  // namespace core_plate::score
