#pragma once
// The per-model support state: what the user did to one model's supports (its
// contact points by support group, the painted and blocked faces, the trees taken
// out of automatic growth) and the last support build made from it (the trees in
// plate coordinates with one mesh per support group).
//
// Coordinates. Contact points, frozen trees and regions are in the model's own
// coordinates (those of its source mesh), so they follow the model when it moves;
// the build, its meshes and the patch meshes are in plate millimetres for the
// placement they were made with. A tree is taken between the two through the
// placement's matrix M or its inverse: node positions and the landing's base as
// points, the landing's `pad_offset` (a horizontal offset) through the upper-left
// 2 x 2 block of M's linear part and back through that block's inverse (kept as it
// is when the block cannot be inverted), so that a pad pushed aside stays beside the
// model after a turn about z. Radii, parents, point indices, root and group are kept.
// A placement "cannot be inverted" when |det M| < 1e-12 (`core_geometry::math`).
//
// Invariants a caller relies on:
//  - Every edit of the points or of the frozen trees drops the build, so that the
//    next `refresh` grows the supports again; reading never changes the state.
//  - The state is a plain value: copying it copies every list; meshes are immutable
//    and shared between the copies. Equality compares meshes by their contents, so
//    two states made the same way compare equal.
//  - Stored trees are not trusted: an operation that would follow a tree's `root` or
//    `parent` skips a tree that fails `tree::well_formed`, no walk along parents runs
//    longer than the node count, and a node's `point` index is used only when it lies
//    within the current point list (frozen trees keep the indices of the list they
//    were grown from).
//  - Nothing here keeps global state. `refresh` and `stand` run their parallel steps
//    in the caller's TBB arena; their results do not depend on its thread count.
//    Distinct states may be worked on by different threads at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/column.hpp"
#include "core_supports/pick.hpp"
#include "core_supports/region.hpp"
#include "core_supports/tree.hpp"
#include "printer_profiles/support.hpp"

namespace core_supports::model {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_geometry::transform::Transform;
using printer_profiles::support::SupportProfile;

// The last support build of a model, all in plate coordinates for `placement`.
struct Built {
    // The trees grown from the contact points, then the frozen trees in the order of
    // the frozen list; so built tree i >= `grown_count` is frozen tree i - `grown_count`.
    // Trees that are not well formed keep their places (and draw nothing).
    std::vector<tree::SupportTree> trees;
    std::size_t grown_count = 0;
    // One mesh per support group position (the profile list's length), never null; a
    // group's mesh may have no triangles. It holds the group's trees and braces and,
    // in group 0, the raft.
    std::vector<SharedMesh> meshes;
    // What the build was made from: copies of the regions, the placement and the
    // profiles by group.
    region::Region painted;
    region::Region blocked;
    Transform placement;
    std::vector<SupportProfile> profiles;

    // Member by member; meshes by their contents.
    friend bool operator==(const Built& a, const Built& b);
};

// The support state of one model; a value-initialised record is the empty state
// that a new or reshaped model gets.
struct ModelSupports {
    // Contact points, model coordinates, each in its support group.
    std::vector<column::SupportPoint> points;
    // Faces painted for supports and faces no support may touch (the user's regions 0
    // and 1), as faces of the model's source mesh.
    region::Region painted;
    region::Region blocked;
    // Trees taken out of automatic growth (picked and reshaped by hand, or restored),
    // model coordinates. The callers' "grown supports" of a model are this list.
    std::vector<tree::SupportTree> frozen;
    // The last build; none until the supports are built, and again after any edit. A
    // build is made whole and never changed afterwards, so copies of the state (the
    // desktop's undo steps) share it instead of copying its trees and regions.
    std::shared_ptr<const Built> built;
    // The part of the model's height above the plate that belongs to its raft, mm.
    float raft_lift_mm = 0.0F;
    // The identity in a fresh or restored state; the placement of the last build
    // once one was made.
    Transform placement;
    // The painted and blocked faces as meshes in plate millimetres, for drawing; null
    // when not made or when the region marks no face of the mesh.
    SharedMesh painted_patch;
    SharedMesh blocked_patch;

    // Member by member; meshes by their contents (null equals only null).
    friend bool operator==(const ModelSupports& a, const ModelSupports& b);
};

// Appends the world point `world` (plate millimetres) as a contact point of `group`,
// taken into model coordinates through the inverse of `placement`'s matrix, and
// drops the build. A placement that cannot be inverted adds nothing and changes
// nothing.
void add(ModelSupports& state, Vec3 world, const Transform& placement, std::uint16_t group);

// Removes contact point `index` and drops the build; an index past the list
// changes nothing.
void remove(ModelSupports& state, std::size_t index);

// The contact points taken through `placement`'s matrix into world coordinates, in
// list order, each keeping its group.
[[nodiscard]] std::vector<column::SupportPoint> contacts(const ModelSupports& state, const Transform& placement);

// Removes every contact point and every frozen tree, and drops the build.
void clear(ModelSupports& state);

// Removes the contact points and frozen trees of `group`, and drops the build.
void clear_group(ModelSupports& state, std::uint16_t group);

// Unmarks every face of region `which` (0 painted, 1 blocked) and drops both patch
// meshes and the build. Nothing changes when that region marks no face (read from
// its words, not its stored count) or when `which` is neither 0 nor 1. The word
// count is kept.
void clear_paint(ModelSupports& state, int which);

// Removes the contact points and frozen trees of `group` and lowers by one the group
// of every point and frozen tree above it; drops the build when anything changed.
// Returns the supports removed, counted as `support_count` counts (before minus
// after).
std::size_t drop_group(ModelSupports& state, std::uint16_t group);

// Takes hold of built tree `index`, for editing by hand:
//  - a frozen tree of the build (`grown_count` <= index, and index - `grown_count`
//    within the frozen list): returns that frozen index and changes nothing;
//  - a grown tree (a build present, index below `grown_count`, the tree well formed,
//    `placement` invertible): the contact points that its nodes carry leave the point
//    list (each index within the list once, highest first), the tree joins the
//    frozen list in model coordinates (through the inverse of `placement`), the build
//    is dropped and the new frozen index is returned;
//  - anything else: none, and nothing changes.
std::optional<std::size_t> freeze(ModelSupports& state, std::size_t index, const Transform& placement);

// Releases frozen tree `index`: it leaves the list (later ones move down) and each of
// its nodes that carries a contact point, in node order, becomes a contact point at
// the node's position in the tree's group; the build is dropped. A tree that is not
// well formed is released the same way (only its nodes are read). Nothing happens
// when the index is out of range or `placement` cannot be inverted.
void thaw(ModelSupports& state, std::size_t index, const Transform& placement);

// Cuts parts off frozen tree `index`. `Node(i)` and `Strut(i)` name node i (a strut
// runs from node i to its parent); an i past the tree's nodes is ignored. Each named
// node goes with its whole subtree, then every node left with no tip (a node that
// carries a point) in its subtree goes too, and the rest is renumbered breadth-first
// from the root (root 0, children in ascending node order); the tree keeps its
// landing and group and the call answers true. When `Trunk` or `Foot` is named, when
// no tip would remain, or when the tree is not well formed, the whole tree leaves the
// list (later ones move down) and the call answers false. The build is dropped in
// every case that reaches a tree. Removed tips' points do not return to the point
// list. An index past the frozen list: false, nothing changes.
bool remove_parts(ModelSupports& state, std::size_t index, std::span<const pick::Part> parts);

// Brings the build up to date for the model `mesh` (its source mesh, model
// coordinates) with its hierarchy `bvh` (built from `mesh`), placed by `placement`,
// with the support profiles by group. Shared handles, because the build's placed
// model keeps them.
//
// Returns at once when a build exists that was made for an equal placement, equal
// profiles and equal painted and blocked regions (edits of points and frozen trees
// drop the build, so they need no comparing). Otherwise: rebuilds the patch meshes,
// grows trees from the contact points (`column::columns`, then `branch::grow`,
// keeping off the blocked faces), appends the frozen trees taken into plate
// coordinates, meshes them group by group (`mesher::mesh_groups`) and stores the
// new build, setting the state's placement. An empty profile list makes no build:
// any build is dropped and the points, regions and patches stay. A null `mesh` or
// `bvh` changes nothing.
void refresh(ModelSupports& state, const SharedMesh& mesh, const std::shared_ptr<const core_geometry::bvh::Bvh>& bvh,
             const Transform& placement, std::span<const SupportProfile> profiles);

// Rebuilds `painted_patch` and `blocked_patch` from the regions: the marked faces of
// `mesh` placed by `placement` (a mirroring placement keeps them facing outward),
// only the vertices they use, faces in ascending order. Region bits past the mesh's
// faces, and faces that name a vertex out of range, are left out; a patch with no
// face is null.
void refresh_patches(ModelSupports& state, const Mesh& mesh, const Transform& placement);

// Stands stored trees on the model without growing anything: the restoring of a
// saved project. `grown` are the build's grown trees in model coordinates as
// `grown` gave them. Rebuilds the patch meshes; with an empty profile list nothing
// more. Otherwise takes `grown` and then the frozen trees into plate coordinates,
// meshes them group by group against the model with its blocked faces, and records
// the build (grown count = `grown.size()`) in place of any previous one, setting the
// state's placement. Each tree that is not well formed is kept in its place, draws
// nothing, and logs one warning (target `core_supports::model`) naming its list
// ("grown" or "frozen") and index. A null `mesh` or `bvh` changes nothing.
void stand(ModelSupports& state, std::span<const tree::SupportTree> grown, const SharedMesh& mesh,
           const std::shared_ptr<const core_geometry::bvh::Bvh>& bvh, const Transform& placement,
           std::span<const SupportProfile> profiles);

// The build's grown trees (without the frozen ones) taken into model coordinates
// through the inverse of `placement`: what a project stores so that it can `stand`
// them again. Empty without a build or when `placement` cannot be inverted.
[[nodiscard]] std::vector<tree::SupportTree> grown(const ModelSupports& state, const Transform& placement);

// Counting. A support counts by its tips (nodes that carry a contact point); a
// contact point not grown yet counts as one. So a model's supports are its points
// plus the tips of its frozen trees; the build is not counted, since its grown
// trees come from those points and its frozen trees are the frozen list. Trees are
// counted whether or not they are well formed (only their nodes are read).
[[nodiscard]] std::size_t support_count(const ModelSupports& state);
// The same for one group: its points plus the tips of its frozen trees.
[[nodiscard]] std::size_t support_count(const ModelSupports& state, std::uint16_t group);
// The supports that stand: the tips of every well-formed tree of the build, 0
// without one. Below `support_count` when some point found nowhere to stand.
[[nodiscard]] std::size_t standing_count(const ModelSupports& state);

}  // namespace core_supports::model
