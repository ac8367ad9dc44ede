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

#include <array>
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

// The corners of every triangle, in triangle order, for cache-friendly distance
// queries. A triangle with a vertex index at or past the position count gets all
// three corners at the origin and `valid` false; no seed records it.
struct Faces {
    std::vector<core_geometry::triangle::Triangle> corners;  // as `closest::point_triangle` takes them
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
// ascending order (per-worker lists joined in order).
[[nodiscard]] std::vector<Touch> touched(const Faces& faces, float c, float m);

// The seeds: sorts `pairs` by (cell x, y, z, triangle index), in parallel, then one
// seed per run of equal cell, in parallel: every point of the cell starts without a
// triangle at squared distance m * m; each triangle of the run, in run order, is
// measured (`core_geometry::closest::point_triangle`) at the coarse points of its
// grown box clipped to the cell (z outermost, then y, then x), and a strictly
// smaller squared distance takes the point. So only triangles nearer than m are
// recorded, and the result does not depend on the thread count.
[[nodiscard]] CellMap seeds(std::vector<Touch> pairs, const Faces& faces, float c, float m);

}  // namespace core_volume::scatter
