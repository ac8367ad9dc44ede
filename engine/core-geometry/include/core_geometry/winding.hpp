#pragma once
// Inside-outside test for meshes that need not be closed or clean: the generalised
// winding number, the sum of the signed solid angles of all faces seen from a point,
// divided by 4 pi. It is 1 inside and 0 outside a closed surface whose faces turn
// counter-clockwise seen from outside, and takes values in between near holes and
// overlaps; callers count a point as inside when it is strictly greater than 0.5.
//
// A tree of face groups makes the query fast: faces near the point are summed
// exactly, a group farther than twice its radius counts as one dipole term.
// The tree is immutable after its build and may be queried from any number of
// threads at once.

#include <cstdint>
#include <span>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"

namespace core_geometry::winding {

using math::Vec3;

// One node of the tree. The nodes are kept in one list in depth-first pre-order: an
// inner node's first child is the next node and `index` names its second child; a
// leaf's `index` and `count` name a run of the face list.
struct Node {
    // Area-weighted mean of the face centroids beneath the node (plain mean when
    // their total area is not positive).
    Vec3 centre;
    // Largest distance from `centre` to a face centroid plus that face's radius:
    // every corner beneath lies within it.
    float radius = 0.0F;
    // Sum of the area vectors of the faces beneath the node.
    Vec3 area;
    // Inner node: position of the second child. Leaf: position of its first face.
    std::uint32_t index = 0;
    // 0 for an inner node, else the number of faces of the leaf.
    std::uint32_t count = 0;

    // Field by field, floats numerically.
    friend bool operator==(const Node&, const Node&) = default;
};

// What the build keeps of one face while it arranges the tree.
struct Item {
    std::uint32_t face = 0;
    // (V0 + V1 + V2) / 3.
    Vec3 centroid;
    // Largest distance from `centroid` to a corner.
    float radius = 0.0F;
    // 1/2 (V1 - V0) x (V2 - V0): the face normal scaled by the face area.
    Vec3 area;
    // Length of `area`: the face area.
    float weight = 0.0F;

    friend bool operator==(const Item&, const Item&) = default;
};

// The item of every face whose three vertex indices are below the position count,
// in face order; other faces are skipped.
[[nodiscard]] std::vector<Item> make_items(const mesh::Mesh& mesh);

// Builds the subtree over `items` (whose first item sits at position `start` of the
// final face list) at `depth`, appending its nodes to `nodes` in pre-order and
// rearranging `items` into leaf order. Returns the position of the subtree's root.
// Leaves hold at most 8 items, except at depth 64 or where all centroids coincide
// along the widest axis. Runs on the calling thread only.
std::uint32_t split(std::vector<Node>& nodes, std::span<Item> items, std::uint32_t start, std::uint32_t depth);

struct Winding {
    // Depth-first pre-order; node 0 is the root when the list is not empty.
    std::vector<Node> nodes;
    // Face indices in leaf order; each leaf owns one contiguous run.
    std::vector<std::uint32_t> faces;

    // Never fails; faces with a vertex index at or past the position count are left
    // out, and a mesh without a valid face gives a tree with no nodes. Large subtrees
    // are built in parallel in the calling thread's oneTBB arena; the tree is the same
    // whatever the thread count.
    [[nodiscard]] static Winding build(const mesh::Mesh& mesh);

    // The winding number of the mesh around `point`. `mesh` must be the mesh the tree
    // was built from; faces of a leaf that it does not have, or whose indices are out
    // of range, are skipped. An empty tree gives 0. Allocates nothing unless more than
    // 64 nodes are pending at once.
    [[nodiscard]] float at(const mesh::Mesh& mesh, Vec3 point) const;

    friend bool operator==(const Winding&, const Winding&) = default;
};

}  // namespace core_geometry::winding
