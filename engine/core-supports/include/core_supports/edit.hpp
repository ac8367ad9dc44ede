#pragma once
// Hand edits of a support tree that the user has taken hold of: dragging a tip over
// the model, and carrying chosen parts (tips, joints, struts, the trunk, the foot)
// by a displacement. An edit answers the reshaped tree, or none when the reshaped
// support would break a rule that grown supports keep; the caller then leaves the
// tree as it was (or tries a smaller move).
//
// Coordinates. The trees edited here are the model's held trees, kept in the model's
// own coordinates (the coordinates of `model.mesh`), and the result is in the same
// coordinates; the pointer's target and the displacement are world millimetres (z
// up, plate at z = 0), like every ray cast through the placement. A tree is taken
// into the world through the placement's matrix (node positions and the landing's
// base; `pad_offset` through the upper-left 2 x 2 block of the linear part), edited
// and checked there, and only what moved is taken back through the inverse: nodes
// and landings that did not move keep their stored values bit for bit, radii,
// parents, contact indices, the root and the group never change.
//
// Rules kept by every edit, with c = `clearance_mm`:
//  - a tip stays on the model: a tip's new place is the model's surface point
//    nearest to where it was asked to go (the asked point itself when it lies within
//    0.001 of the surface), and that face must not be blocked (`region::Blocked`);
//  - every strut that moved, from node i to its parent, descends (the parent lies no
//    more than 0.0001 above node i) and keeps out of the model: `clear::clear` with
//    radius `radius_mm` of node i + c at both ends, leaving out the first
//    `radius_mm` + c of its length when node i is a tip, whose head touches the model
//    by design;
//  - a trunk that moved descends from the root to its bottom and keeps out of the
//    model: radius root `radius_mm` + c at the root and `mesher::trunk_base_mm` + c at
//    the bottom; its bottom is the top of the pad or raft for a tree on the plate, the
//    joint for a tree on another support, and for a tree on the model the base less
//    the trunk's radius + c + 0.001 (the part near the model is where it stands);
//  - a joint that moved (a node without a contact) stays at least 0.2 above the
//    floor (`column::floor_of`).
//
// Refused outright: a tree that is not well formed (`tree::well_formed`), a model
// without mesh or hierarchy, a placement whose matrix cannot be inverted
// (|determinant| below 1e-12), and a non-finite target or displacement. Pure: only
// reads the tree, the model and the profile; any thread.

#include <cstdint>
#include <optional>
#include <span>

#include "core_geometry/math.hpp"
#include "core_supports/column.hpp"
#include "core_supports/pick.hpp"
#include "core_supports/tree.hpp"
#include "printer_profiles/support.hpp"

namespace core_supports::edit {

using core_geometry::math::Vec3;
using printer_profiles::support::SupportProfile;

// The tree with tip `node` moved to the world point `target`, its neck worked out
// again as for a new support, the rest of the tree kept. None when `node` lies past
// the nodes or carries no contact.
//
// The tip goes onto the model (see above; refused on a blocked face). Its parent is
// the tip's own neck when it carries no contact and the tip is its only child: the
// neck's end moves to `column::neck_of` of the new contact. When that neck is the
// root, the tree must stand again under it: `column::landing_within` (one carried
// contact, the tip's radius, 45 degrees) gives the new landing, and no landing
// refuses the move; a tree on another support keeps its landing and its trunk must
// stay clear. When the neck hangs from a joint, its strut to that joint must descend
// and stay clear. A parent shared with other branches stays where it is and only the
// tip's strut changes. A tip that is the root (a short pillar standing on the model
// by itself) needs the model below it again: a ray straight down from 0.001 below
// the new contact must meet the model above the plate (z > 0) on an upward face
// (normal z > 0) that is not blocked, at a distance from 0.2 to 6 inclusive; the hit
// is its new landing (on the model, no pad offset). The tip's own strut must descend
// and stay clear, its head left out.
[[nodiscard]] std::optional<tree::SupportTree> tip_carried(const tree::SupportTree& tree, std::uint32_t node,
                                                           Vec3 target, const column::PlacedModel& model,
                                                           const SupportProfile& profile);

// The tree with the named parts moved by the world vector `displacement`; nothing
// else moves. `Node(i)` moves node i, `Strut(i)` node i and its parent (a strut of
// the root names nothing), `Trunk` the root and the foot, `Foot` the foot; a node
// index past the nodes is ignored, as are repeats.
//
// A tip moves and is then put back onto the model (see above). A foot on the plate
// moves only across the plate (its base keeps its z, 0 for a plate landing) and its
// pad, kept at its `pad_offset`, must clear the model as `column::landing_within`
// tests it: the upright cylinder from the pad's top (`bottom.platform_thickness_mm`)
// down to 0.001, radius `bottom.platform_diameter_mm` / 2 + c. A foot on the model
// moves across and sits down again where a ray straight down from 0.001 below the
// root (moved or not) meets the model above the plate on a face no steeper than 45
// degrees that is not blocked; none found refuses the move. A foot on another
// support cannot move: naming it (or the trunk) refuses the move. Every strut and
// trunk with a moved end follows the rules above. With nothing to move, the tree
// comes back as it was.
[[nodiscard]] std::optional<tree::SupportTree> carried(const tree::SupportTree& tree, std::span<const pick::Part> parts,
                                                       Vec3 displacement, const column::PlacedModel& model,
                                                       const SupportProfile& profile);

}  // namespace core_supports::edit
