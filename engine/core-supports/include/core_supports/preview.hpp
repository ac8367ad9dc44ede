#pragma once
// The support a click would create: while supports are placed by hand, the viewport
// shows a ghost of the support under the pointer, and a click adds a contact point
// only where that support can stand. Both answers come from growing one support by
// exactly the rules of automatic supports: its column (`column::neck_of`, then
// `column::landing_within` with one carried contact, radius `middle.diameter_mm` / 2
// and 45 degrees) and `branch::grow` over that single column.
//
// Everything is in world millimetres with z up and the plate at z = 0. These run on
// every drawn frame while the pointer hovers: they grow exactly one column and mesh
// one tree, cache nothing between calls, run on the calling thread and only read the
// model and the profiles.

#include <cstdint>
#include <optional>
#include <span>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_supports/column.hpp"
#include "core_supports/tree.hpp"
#include "printer_profiles/support.hpp"

namespace core_supports::preview {

using core_geometry::math::Vec3;
using printer_profiles::support::SupportProfile;

// One support grown alone: its column (point index 0) and the tree that stands on
// it, if any.
struct Alone {
    column::Column column;
    std::optional<tree::SupportTree> tree;

    friend bool operator==(const Alone&, const Alone&) = default;
};

// The ghost: its triangle mesh (world, wound outward) and whether the support can
// stand.
struct Ghost {
    core_geometry::mesh::Mesh mesh;
    bool stands = false;

    friend bool operator==(const Ghost&, const Ghost&) = default;
};

// Grows the support of the world point `contact` in support group `group`.
//
// The profile is `profiles[group]`, or the first profile when the group lies past
// the list. The column is (point 0, contact, its neck, the landing under the neck,
// group); it is grown with `branch::grow` and the full profile list, and the tree
// returned is the first grown tree that carries a contact (a node with `point`
// set); the others are dropped. No such tree, or an empty profile list: no tree (and
// with no profile the column is the contact itself, without a landing). Never fails.
[[nodiscard]] Alone alone(const column::PlacedModel& model, Vec3 contact, std::uint16_t group,
                          std::span<const SupportProfile> profiles);

// The ghost of the same support. With a tree (`alone`), that tree meshed by
// `mesher::mesh_tree` with its group's profile (the first for a group past the
// list), `stands` true. Without one, only the contact head and neck: the strut
// (`mesher::strut`, no wall-depth limit, not a small pillar) from the contact (point
// 0, radius `middle.diameter_mm` / 2) to the neck's end (same radius), swept by
// `mesher::tube::sweep`, `stands` false; a neck of no length draws nothing. An empty
// profile list gives an empty mesh and `stands` false.
[[nodiscard]] Ghost preview(const column::PlacedModel& model, Vec3 contact, std::uint16_t group,
                            std::span<const SupportProfile> profiles);

}  // namespace core_supports::preview
