#pragma once
// Meshing support trees, their braces and the raft into closed triangle surfaces, in
// world millimetres with z up and the plate at z = 0.
//
// Each tree becomes a strut from every node to its parent (a contact head where a
// node touches the model, a rounded dome where branches meet), a trunk from the root
// down to its landing and, for a tree on the plate or the raft, a flare and a foot.
// Pieces overlap without being joined; each piece is closed and wound outward. A
// tree that is not well formed (`tree::well_formed`) draws nothing. Side counts taken
// from a profile's `facets` are clamped to 3 ... 1024, so that a profile read
// unchecked can neither divide by zero nor exhaust memory. Nothing here keeps state;
// callers may mesh different trees into different meshes on different threads.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_supports/column.hpp"
#include "core_supports/mesher/tube.hpp"
#include "core_supports/tree.hpp"
#include "printer_profiles/support.hpp"

namespace core_supports::mesher {

using core_geometry::mesh::Mesh;
using printer_profiles::support::SupportProfile;

// How a tree is drawn.
struct Style {
    // True when the tree is meshed as a small pillar: small pillars are `enabled`, the
    // landing is on the model and not on another support, exactly one node carries a
    // contact, and the sum of every node-to-parent distance plus the distance from the
    // root to the landing's base is at most `max_length_mm`. False for a tree that is
    // not well formed (`tree::well_formed`).
    [[nodiscard]] static bool of(const tree::SupportTree& tree, bool enabled, float max_length_mm);
};

// `facets` clamped to 3 ... 1024.
[[nodiscard]] std::uint32_t sides_of(const SupportProfile& profile);

// Pushes the rings of the node end of a strut or trunk onto `rings`: a joint dome
// (no contact), a small-pillar disc, a plane tip or a sphere tip. `radius` is the
// node's radius, `depth_limit` caps how deep a contact sinks, `length_limit` how long
// its cone is. Offsets grow from the node towards the ground.
void head(std::vector<tube::Ring>& rings, bool contact, const SupportProfile& profile, bool small, float radius,
          float depth_limit, float length_limit);

// The tube of the strut from node `node` to node `parent` of `nodes` (both indices
// must lie within `nodes`): the node's head, then a hemisphere of the strut's radius
// about the parent. Shorter than 0.0001: an empty tube that draws nothing.
[[nodiscard]] tube::Tube strut(std::span<const tree::TreeNode> nodes, std::uint32_t node, std::uint32_t parent,
                               const SupportProfile& profile, float depth_limit, bool small);

// The radius of the trunk where it meets its landing (thickened by the contacts it
// carries, at least a thirtieth of its length, at most the maximum trunk radius;
// the small radius with `small`). The tree must be well formed.
[[nodiscard]] float trunk_base_mm(const tree::SupportTree& tree, const SupportProfile& profile, bool small);

// The thickness of the placed model along a ray from `origin` along `direction`, or
// positive infinity.
[[nodiscard]] float wall_mm(const column::PlacedModel& model, core_geometry::math::Vec3 origin,
                            core_geometry::math::Vec3 direction);

// Appends one tree's surfaces to `mesh`, drawn with `profile`.
void mesh_tree(Mesh& mesh, const tree::SupportTree& tree, const SupportProfile& profile,
               const column::PlacedModel& model);

// Every tree (each with its group's profile), every brace and the raft in one mesh.
// An empty profile list gives an empty mesh.
[[nodiscard]] Mesh mesh_trees(std::span<const tree::SupportTree> trees, const column::PlacedModel& model,
                              std::span<const SupportProfile> profiles);

// One mesh per profile, in profile order: each tree and brace in its group's mesh
// (the first group's for a group past the list), the raft in the first group's. An
// empty profile list gives an empty list.
[[nodiscard]] std::vector<Mesh> mesh_groups(std::span<const tree::SupportTree> trees,
                                            const column::PlacedModel& model,
                                            std::span<const SupportProfile> profiles);

// Appends the raft under the trees that stand off the model, built by the first
// profile's raft settings; nothing when that raft is off or every tree stands on the
// model.
void mesh_raft(Mesh& mesh, std::span<const tree::SupportTree> trees, const column::PlacedModel& model,
               std::span<const SupportProfile> profiles);

}  // namespace core_supports::mesher
