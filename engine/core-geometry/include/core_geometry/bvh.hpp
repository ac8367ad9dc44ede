#pragma once
// A bounding-volume hierarchy over the faces of one mesh: a binary tree of
// axis-aligned boxes kept as one flat node list in depth-first pre-order, answering
// ray casts, closest surface points and radius queries.
//
// A tree keeps no reference to its mesh: each query that reads triangles takes the
// mesh, and it must be the mesh the tree was built from. Faces with a vertex index
// at or beyond the position count never enter a tree, and every query checks the
// face and vertex indices against the mesh it is given before reading, so a smaller
// mesh is skipped over rather than read out of bounds.
//
// A tree is immutable once built and shared read-only (std::shared_ptr<const Bvh>);
// any number of threads may query it at once. Queries allocate nothing: they walk
// the tree with a fixed stack of 65 entries, enough because no node lies deeper
// than 64.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core_geometry/closest.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/ray.hpp"

namespace core_geometry::bvh {

// The deepest a node may lie (the root has depth 0).
inline constexpr std::uint32_t MAX_DEPTH = 64;

// Slices of at least this many items build their two halves as a fork-and-join
// pair on the worker pool; smaller ones are built sequentially.
inline constexpr std::size_t PARALLEL_ITEMS = 0x4000;

// 32 bytes: two nodes per cache line.
struct Node {
    math::Vec3 min;  // low corner of the box
    math::Vec3 max;  // high corner of the box
    // Inner node: position in `nodes` of the second child (the first child is the
    // next node). Leaf: position in `faces` of its first face.
    std::uint32_t index = 0;
    // 0 for an inner node, else the number of faces of the leaf.
    std::uint32_t count = 0;

    [[nodiscard]] constexpr bool is_leaf() const { return count != 0; }

    // Field by field, floats numerically.
    friend constexpr bool operator==(const Node&, const Node&) = default;
};

// One face during the build.
struct Item {
    math::Vec3 min;  // the face's box
    math::Vec3 max;
    std::uint32_t face = 0;
    math::Vec3 centre;  // (min + max) * 0.5: the middle of the box, not the centroid

    friend constexpr bool operator==(const Item&, const Item&) = default;
};

struct Bvh {
    // Depth-first pre-order; node 0 is the root when the list is not empty.
    std::vector<Node> nodes;
    // Face indices in leaf order; each leaf owns one contiguous run.
    std::vector<std::uint32_t> faces;

    // The tree over every face of `mesh` whose three vertex indices are below the
    // position count; no nodes when there is none. Runs on the worker pool of the
    // calling thread; the result does not depend on its thread count.
    [[nodiscard]] static Bvh build(const mesh::Mesh& mesh);

    // The face met at the smallest t >= 0 (the hit point is origin + t * direction)
    // by Moller-Trumbore on each face, both facing directions hit, faces within 1e-9
    // of parallel to the ray skipped. Among hits at exactly the same t the face
    // reached first wins: first child before second, run order within a leaf.
    [[nodiscard]] std::optional<std::pair<std::size_t, float>> raycast(const mesh::Mesh& mesh,
                                                                       const ray::Ray& ray) const;

    // The surface point nearest to `point`. Among exactly equal distances the face
    // reached first wins (nearer child box first, the first child on equal bounds).
    [[nodiscard]] std::optional<closest::ClosestPoint> closest(const mesh::Mesh& mesh, math::Vec3 point) const;
    // `closest` for a caller that already knows a face at squared distance `squared`
    // (or less) from the point: the walk starts with that bound, so it skips what
    // cannot be nearer, and gives exactly what `closest` gives (a face at the bound
    // itself included). A NaN bound walks unbounded.
    [[nodiscard]] std::optional<closest::ClosestPoint> closest_within(const mesh::Mesh& mesh, math::Vec3 point,
                                                                      float squared) const;
    // The same walk and tie rule over only the faces for which `keep(face)` is true
    // (face = position in the mesh's `triangles`); none when it accepts no face.
    [[nodiscard]] std::optional<closest::ClosestPoint> closest(const mesh::Mesh& mesh, math::Vec3 point,
                                                               const std::function<bool(std::size_t)>& keep) const;

    // Clears `out`, then appends the whole run of faces of every leaf whose box comes
    // within `radius` of `point` (a box at exactly the radius included; a negative
    // radius acts as its absolute value). A superset of the faces within the radius:
    // callers test the faces themselves. Only `out` may allocate.
    void faces_within(math::Vec3 point, float radius, std::vector<std::uint32_t>& out) const;

    friend bool operator==(const Bvh&, const Bvh&) = default;
};

// The steps of the build, public so that callers with their own item lists (and
// tests) can run them. Each rearranges the items of its slice in place; `start` is
// the slice's position within the whole item list, so leaf `index` values are
// absolute positions in the final `faces`.

// The node list of the subtree over `items` at `depth`. Slices of PARALLEL_ITEMS or
// more build their halves at the same time on the worker pool; the list equals what
// `split` makes sequentially for the same items.
[[nodiscard]] std::vector<Node> subtree(std::span<Item> items, std::uint32_t start, std::uint32_t depth);

// Appends the subtree over `items` at `depth` to `nodes`, sequentially, and returns
// the position of its root.
std::uint32_t split(std::vector<Node>& nodes, std::span<Item> items, std::uint32_t start, std::uint32_t depth);

// Whether and where to split a slice: none for 4 or fewer items, at MAX_DEPTH, or
// when the box of the centres is flat along its longest axis (x, then y, then z on
// ties). Otherwise the items are rearranged by a selection on the centre coordinate
// along that axis (IEEE total order) around mid = n / 2, which is returned.
[[nodiscard]] std::optional<std::size_t> halve(std::span<Item> items, std::uint32_t depth);

}  // namespace core_geometry::bvh
