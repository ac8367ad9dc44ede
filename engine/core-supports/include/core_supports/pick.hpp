#pragma once
// Picking supports under the pointer: which part of which built tree a world ray
// grabs, and which contact point a click on a support names.
//
// Trees are in plate coordinates (the build's trees). A tree that is not well formed
// is never named. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core_geometry/ray.hpp"
#include "core_supports/tree.hpp"
#include "printer_profiles/support.hpp"

namespace core_supports::pick {

// A part of one tree, in this order of kinds:
//  Node:  node `node` (a tip when it carries a contact point, a joint otherwise);
//  Strut: node `node` to its parent;
//  Trunk: the root down to the foot;
//  Foot:  the landing point (the pad on the plate).
struct Part {
    enum class Kind : std::uint8_t { Node, Strut, Trunk, Foot };
    Kind kind = Kind::Node;
    std::uint32_t node = 0;  // Node and Strut only; 0 otherwise

    [[nodiscard]] static constexpr Part node_at(std::uint32_t i) { return {Kind::Node, i}; }
    [[nodiscard]] static constexpr Part strut_at(std::uint32_t i) { return {Kind::Strut, i}; }
    [[nodiscard]] static constexpr Part trunk() { return {Kind::Trunk, 0}; }
    [[nodiscard]] static constexpr Part foot() { return {Kind::Foot, 0}; }

    friend constexpr bool operator==(const Part&, const Part&) = default;
};

// What a ray grabbed: the part, the index of its tree, and the distance along the
// ray (world millimetres for a unit direction).
struct Grab {
    Part part;
    std::uint32_t tree = 0;
    float distance = 0.0F;

    friend constexpr bool operator==(const Grab&, const Grab&) = default;
};

// The part visibly under the pointer. Each tree's parts are solids, sized by the
// node radii and the tree's group profile (the first profile for a group past the
// list), each grown by `slack_mm` (NaN or negative: 0):
//  Node:  a ball of the node's radius, a tip's at least the contact radius
//         (`tip.contact_diameter_mm` / 2);
//  Strut: a capsule from the node to its parent with the node's radius;
//  Trunk: a flat-ended cylinder from the root to the trunk's bottom (the landing's
//         base, sunk by the sink depth on the model, raised to the top of the pad or
//         raft on the plate, as is on another support) with the radius the trunk has
//         at its landing (`mesher::trunk_base_mm`); none shorter than 0.0001;
//  Foot:  for a tree off the model only, an upright disc of the pad's radius
//         (`bottom.platform_diameter_mm` / 2) centred on the base moved by
//         `pad_offset`, from the base up to the top of the pad or raft.
// The ray enters each solid at some distance (0 when its origin lies inside). The
// tree whose solids it enters first wins (the earlier tree on equal distances);
// within it the first solid entered, nodes before struts before the trunk before the
// foot on equal distances, each kind in node order. A strut or trunk gives way to a
// node it ends when the ray enters that node's ball no farther than the ball's grown
// radius behind it (the nearer such node; the lower index on equal distances), so a
// pointer on a tip or joint grabs the node. The distance returned is that of the
// part returned, in lengths of `ray.direction`. None when the ray misses every solid,
// when its direction has no finite non-zero length, or when `profiles` is empty. A
// tree that is not well formed is skipped; nothing is read out of bounds.
[[nodiscard]] std::optional<Grab> grab_along(std::span<const tree::SupportTree> trees,
                                             const core_geometry::ray::Ray& ray,
                                             std::span<const printer_profiles::support::SupportProfile> profiles,
                                             float slack_mm);

// The contact point a click on a support names: through `grab_along`, the point the
// grabbed node carries, for a strut the point of its node or else of its parent, and
// otherwise the single point its tree carries (none when the tree carries several
// different points or none). Only an index below `point_count` (the current point
// list) is returned: a stale index gives none.
[[nodiscard]] std::optional<std::uint32_t> support_under(
    std::span<const tree::SupportTree> trees, const core_geometry::ray::Ray& ray,
    std::span<const printer_profiles::support::SupportProfile> profiles, float slack_mm, std::size_t point_count);

}  // namespace core_supports::pick
