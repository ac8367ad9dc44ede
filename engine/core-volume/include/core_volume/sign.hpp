#pragma once
// The inside test of the distance-field build: given a query point and its closest
// surface point, on which side of the mesh does the point lie? Two answers, chosen
// once per build:
//
// - Pseudonormals: the angle-weighted normal of the closest surface feature (the
//   face, one of its edges or one of its corners), dotted with the offset from the
//   surface point to the query point. Exact for a closed, consistently wound mesh,
//   including near corners and edges where a face normal alone can point the wrong
//   way.
// - Winding: the generalised winding number of core_geometry::winding; slower, but
//   robust to holes and faces wound the wrong way.
//
// Both records are built whole from one mesh and are read-only afterwards: any
// number of threads may ask them at once without locking. Queries allocate nothing
// and never fail. Every sum is added in triangle order on one thread, so the
// records, and every answer, are the same whatever the thread count.

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "core_geometry/closest.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/winding.hpp"

namespace core_volume::sign {

using core_geometry::math::Vec3;

// How a build tells inside from outside. A byte that names none of these acts as
// Winding.
enum class SignMode : std::uint8_t {
    // Pseudonormals when core_geometry::validate::diagnose reports no unbalanced
    // edge (the mesh is consistently oriented), Winding otherwise.
    Auto = 0,
    Pseudonormals = 1,
    Winding = 2,
};

// Marks a corner of a triangle that contributes no edge (an index out of range).
inline constexpr std::uint32_t NO_EDGE = 0xFFFF'FFFFU;

// Angle-weighted pseudonormals of one mesh. The edge normals are kept as a sorted
// list of the mesh's edges with their sums, and every triangle corner names its edge
// in that list once at construction, so that a query reads them without a search.
struct Pseudonormals {
    // Per triangle, in triangle order: the unit normal of cross(b - a, c - a), or
    // zero when that cross product cannot be normalised (1 / length not a finite
    // positive number) or a vertex index is at or past the position count.
    std::vector<Vec3> face_normals;
    // Per vertex: the sum, in triangle order, of (corner angle) * (face normal) over
    // the corners at the vertex. Not normalised.
    std::vector<Vec3> vertex_normals;
    // Every undirected edge of the valid triangles as (smaller index << 32) | larger
    // index, ascending and without repeats.
    std::vector<std::uint64_t> edge_keys;
    // Per entry of `edge_keys`: the sum, in triangle order, of the face normals of the
    // triangles that have the edge. Not normalised: opposite faces cancel to zero.
    std::vector<Vec3> edge_sums;
    // Per triangle: for corner k, the position in `edge_keys` of the edge from corner
    // k to corner k + 1 (mod 3); NO_EDGE for every corner of an invalid triangle.
    std::vector<std::array<std::uint32_t, 3>> edge_slots;

    // One sequential pass over the triangles in order (one acos per corner), after
    // one sort of the edge list; triangles with an out-of-range vertex index add
    // nothing. Any mesh, empty included; never fails.
    [[nodiscard]] static Pseudonormals build(const core_geometry::mesh::Mesh& mesh);

    // The summed normal of the undirected edge (i, j), indices in either order, or
    // `fallback` when no valid triangle has that edge. A binary search; allocates
    // nothing.
    [[nodiscard]] Vec3 edge_normal(std::uint32_t i, std::uint32_t j, Vec3 fallback) const;

    // Whether `p` lies inside, given its closest surface point `closest` (face index
    // and point q) on `mesh`, which should be the mesh the record was built from.
    // With d = p - q the normal n of q's feature is chosen as follows, and the answer
    // is n . d < 0 (zero and NaN read outside, so d = 0 is outside):
    // - a face index, or a vertex index of that face, out of range: outside;
    // - nf is the face normal (zero for a face past `face_normals`);
    // - a thin triangle (sine of the angle at a at most 0.1, degenerate ones
    //   included): nf when |nf . d| >= 0.9999 |d|; else the vertex normal of the
    //   nearest corner when q lies within 0.0001 longest edges of it; else the edge
    //   normal of the nearest edge;
    // - a regular triangle, by q's barycentric weights: the vertex normal of a corner
    //   whose weight exceeds 0.9999, else the edge normal of the edge opposite a weight
    //   below 0.0001, else nf.
    // The thin rules take c, else b, else a only when strictly nearer than the
    // corners before them (and (c, a), else (b, c), else (a, b) likewise); the
    // weights are tested a, b, c for corners, then a, b, c for the opposite edges.
    // A vertex or edge the record lacks gives nf. A face the record has reads its
    // edges from the slots resolved at construction; a few dot products, no
    // allocation, no hashing.
    [[nodiscard]] bool is_inside(const core_geometry::mesh::Mesh& mesh, Vec3 p,
                                 const core_geometry::closest::ClosestPoint& closest) const;

    friend bool operator==(const Pseudonormals&, const Pseudonormals&) = default;
};

// The inside test of one build: pseudonormals or the winding-number tree.
struct Signer {
    std::variant<Pseudonormals, core_geometry::winding::Winding> test;

    // The test that `mode` chooses for `mesh` (see SignMode); Auto diagnoses the mesh
    // once. The winding tree is built on the worker pool of the calling thread, the
    // same whatever its thread count. Never fails.
    [[nodiscard]] static Signer build(const core_geometry::mesh::Mesh& mesh, SignMode mode);

    // Whether `p` lies inside `mesh` (the mesh the signer was built from).
    // Pseudonormals: as Pseudonormals::is_inside with `closest`, the closest surface
    // point of p. Winding: the winding number at p is strictly greater than 0.5
    // (`closest` is not read). Allocates nothing under Pseudonormals; the winding walk
    // allocates only for very deep trees (core_geometry::winding::Winding::at).
    [[nodiscard]] bool is_inside(const core_geometry::mesh::Mesh& mesh, Vec3 p,
                                 const core_geometry::closest::ClosestPoint& closest) const;

    // True when the signer answers by winding numbers.
    [[nodiscard]] bool uses_winding() const { return std::holds_alternative<core_geometry::winding::Winding>(test); }

    friend bool operator==(const Signer&, const Signer&) = default;
};

}  // namespace core_volume::sign
