#pragma once
// Support trees: the grown form of one or more columns, a list of nodes joined
// towards one root that stands on a landing.
//
// Trees come back from project files as they were stored, and stored indices are
// not checked when read: every operation that follows `root` or `parent` first asks
// `well_formed` and skips a tree that fails it.

#include <cstdint>
#include <optional>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/math.hpp"
#include "core_supports/column.hpp"

namespace core_supports::tree {

using core_geometry::math::Vec3;

// One node: its world position, the strut radius there, the next node towards the
// landing (none for the root), and the index of the support point whose contact this
// node is (tips only; the index names the point list the tree was grown from).
struct TreeNode {
    Vec3 position;
    float radius_mm = 0.0F;
    std::optional<std::uint32_t> parent;
    std::optional<std::uint32_t> point;

    friend bool operator==(const TreeNode&, const TreeNode&) = default;
};

struct SupportTree {
    std::vector<TreeNode> nodes;
    std::uint32_t root = 0;  // the node that stands on the landing
    column::Landing landing;
    std::uint16_t group = 0;

    friend bool operator==(const SupportTree&, const SupportTree&) = default;
};

// True when `nodes` is not empty, `root` and every `parent` lie below the node count,
// the root has no parent, and every node's parent chain reaches the root (a loop does
// not). Walks no chain longer than the node count; O(nodes).
[[nodiscard]] bool well_formed(const SupportTree& tree);

// The stored forms. TreeNode: {"position", "radius_mm", "parent", "point"}, the last
// two integers or null (missing reads as null, always written). SupportTree:
// {"nodes", "root", "landing", "group"}, all required. Keys are written in that
// order; readers take the array form too, skip unknown keys, refuse a repeated key
// and any number that is not a finite 32-bit float. Indices are kept as stored.
void write_json(core_base::json::Writer& writer, const TreeNode& node);
void write_json(core_base::json::Writer& writer, const SupportTree& tree);

}  // namespace core_supports::tree

template <>
struct core_base::record::Read<core_supports::tree::TreeNode> {
    static Result<core_supports::tree::TreeNode> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_supports::tree::SupportTree> {
    static Result<core_supports::tree::SupportTree> read(const Value& v, Ctx& ctx);
};
