#pragma once
// The first half of the nearest-triangle search of a field build: every triangle is
// scattered to the coarse cells it comes near, and each such cell gets a seed, the
// nearest triangle at each of its 8 x 8 x 8 coarse lattice points among the
// triangles that touched it.
//
// The coarse lattice has spacing c = factor * voxel_mm (factor 2 or 4); coarse
// lattice point i stands at i * c. A coarse cell holds 8 x 8 x 8 coarse points, its
// key being the coarse coordinate >> 3, and its points are indexed like a tile's
// samples (`sdf::sample_index`). The margin m = 1.5 * c bounds how far a seed looks.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/triangle.hpp"
#include "core_volume/keys.hpp"
#include "core_volume/lattice.hpp"

namespace core_volume::scatter {

using core_geometry::math::Vec3;
using sdf::Lattice;

// A triangle slot: a triangle index, or NO_TRIANGLE.
inline constexpr std::uint32_t NO_TRIANGLE = 0xFFFFFFFFU;
// The nearest triangle at each of a coarse cell's 512 points (2 KiB).
using Slots = std::array<std::uint32_t, sdf::TILE_SAMPLES>;

// What the nearest-triangle searches test a triangle with before they measure it:
// the smallest circle holding the triangle, in its plane (centre and radius, the
// radius rounded up a little so that it holds the corners despite rounding), and
// the plane's unit normal (zero for a triangle without area). 32 bytes, so that a
// record never straddles a cache line.
struct alignas(32) Bound {
    Vec3 centre;
    float radius = 0.0F;
    Vec3 normal;

    [[nodiscard]] static Bound of(const core_geometry::triangle::Triangle& t) noexcept;
};

// A lower bound of the squared distance from p to the triangle of `b`: the squared
// distance from p to the disk of the circle. Branch-free but for the clamp.
[[nodiscard]] inline float lower_bound_squared(const Bound& b, Vec3 p) noexcept {
    const float wx = p.x - b.centre.x;
    const float wy = p.y - b.centre.y;
    const float wz = p.z - b.centre.z;
    const float w2 = wx * wx + wy * wy + wz * wz;
    const float h = wx * b.normal.x + wy * b.normal.y + wz * b.normal.z;
    const float h2 = h * h;
    const float across = std::sqrt(std::max(0.0F, w2 - h2)) - b.radius;
    return across > 0.0F ? h2 + across * across : h2;
}

// A triangle whose lower bound exceeds the best squared distance so far times this
// cannot be nearer: the factor covers the rounding of the bound, so a skipped
// triangle could at most have tied within a few parts in a million.
inline constexpr float BOUND_SLACK = 1.0001F;

// The squared distance from p to its closest point on t by the Voronoi regions of
// `core_geometry::closest::point_triangle` (same regions, same tests, same zero-area
// fallback), but measured from p directly (no detour through the closest point's
// coordinates) and inlined: the searches choose triangles with it, the field
// samples are measured later with `point_triangle` itself.
[[nodiscard]] inline float squared_distance(Vec3 p, const core_geometry::triangle::Triangle& t) noexcept {
    using core_geometry::math::dot;
    using core_geometry::math::length_squared;
    const Vec3 ab = t.b - t.a;
    const Vec3 ac = t.c - t.a;
    const Vec3 ap = p - t.a;
    const float d1 = dot(ab, ap);
    const float d2 = dot(ac, ap);
    if (d1 <= 0.0F && d2 <= 0.0F) return length_squared(ap);

    const Vec3 bp = p - t.b;
    const float d3 = dot(ab, bp);
    const float d4 = dot(ac, bp);
    if (d3 >= 0.0F && d4 <= d3) return length_squared(bp);

    const Vec3 cp = p - t.c;
    const float d5 = dot(ab, cp);
    const float d6 = dot(ac, cp);
    if (d6 >= 0.0F && d5 <= d6) return length_squared(cp);

    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0F && d1 >= 0.0F && d3 <= 0.0F) return length_squared(ap - ab * (d1 / (d1 - d3)));

    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0F && d2 >= 0.0F && d6 <= 0.0F) return length_squared(ap - ac * (d2 / (d2 - d6)));

    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0F && d4 - d3 >= 0.0F && d5 - d6 >= 0.0F) {
        const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return length_squared(bp - (t.c - t.b) * w);
    }

    const float sum = va + vb + vc;
    // A zero-area triangle that rounding kept out of every region: its nearest corner.
    if (sum <= 0.0F) return std::min({length_squared(ap), length_squared(bp), length_squared(cp)});
    const float k = 1.0F / sum;
    return length_squared(ap - ab * (vb * k) - ac * (vc * k));
}

// The corners of every triangle, in triangle order, for cache-friendly distance
// queries, with their bounds. A triangle with a vertex index at or past the
// position count gets all three corners at the origin (its bound a zero circle
// there) and `valid` false; no seed records it.
struct Faces {
    std::vector<core_geometry::triangle::Triangle> corners;  // as `closest::point_triangle` takes them
    std::vector<Bound> bounds;                               // per triangle, `Bound::of` its corners
    std::vector<bool> valid;

    // Built in parallel on the worker pool of the calling thread.
    [[nodiscard]] static Faces of(const core_geometry::mesh::Mesh& mesh);
    [[nodiscard]] std::size_t size() const noexcept { return corners.size(); }
};

// Coarse cell -> slots: a `keys::KeyIndex` into one array of `Slots`.
struct CellMap {
    keys::KeyIndex index;
    std::vector<Slots> arrays;

    // The slots of `cell`, or nullptr. Allocates nothing.
    [[nodiscard]] const Slots* find(Lattice cell) const noexcept {
        const std::uint32_t n = index.find(cell);
        return n == keys::KeyIndex::NONE ? nullptr : &arrays[n];
    }
    [[nodiscard]] std::size_t size() const noexcept { return arrays.size(); }
};

// A (coarse cell, triangle index) pair.
struct Touch {
    Lattice cell;
    std::uint32_t triangle = 0;

    friend constexpr bool operator==(const Touch&, const Touch&) = default;
};

// The coarse cells of a lattice coordinate range floor(lo / c + 0.0001) ..
// floor(hi / c + 0.0001) per axis (each conversion saturating, `sdf::cell`),
// shifted right by 3: the first and last cell on each axis.
struct CellRange {
    Lattice first;
    Lattice last;
};
[[nodiscard]] CellRange cells_of(Vec3 lo, Vec3 hi, float c) noexcept;

// Every (cell, triangle) pair of the valid triangles: the cells of the triangle's
// corner box grown by m on every side, z outermost, then y, then x; triangles in
// ascending order (counted per run of triangles, then written in place).
[[nodiscard]] std::vector<Touch> touched(const Faces& faces, float c, float m);

// The seeds: groups `pairs` by cell in (x, y, z) order, each cell's triangles in
// ascending order (counted over the cells' box, or sorted when that box is far
// larger than the pairs), then one seed per cell, in parallel: every point of the cell starts without a
// triangle at squared distance m * m; each triangle of the run, in run order, is
// measured (`squared_distance`) at the coarse points of its grown box clipped to
// the cell (z outermost, then y, then x), and a strictly smaller squared distance
// takes the point; a point the triangle's bound puts beyond the recorded distance
// (times BOUND_SLACK) is not measured. So only triangles nearer than m are
// recorded, and the result does not depend on the thread count.
[[nodiscard]] CellMap seeds(std::vector<Touch> pairs, const Faces& faces, float c, float m);

}  // namespace core_volume::scatter
