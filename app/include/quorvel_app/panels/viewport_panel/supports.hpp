#pragma once
// Editing supports by hand on the 3D stage: taking hold of a support part under the
// pointer, carrying the parts taken hold of, placing a support where the user clicks,
// removing the support under the pointer, regrowing what was edited, and the ghost
// of the support a click would place.
//
// Taking hold freezes a tree (`ModelSupports::freeze`): from then on it is one of
// the model's frozen trees, kept in model coordinates and no longer regrown from
// contact points, and the support tool's `picked` entries name it by its frozen
// index. Carrying edits frozen trees only, through the support engine's hand edits
// (`core_supports::edit`), which refuse a move that would break a rule grown
// supports keep; a refused move leaves the tree as it was. Every edit drops the
// model's build; `rebuild_held` grows it again in the same frame, otherwise the frame
// loop does in the next.
//
// Profiles are resolved per model as everywhere (`picking::model_profiles`); a model
// whose list is empty is left alone. A tree's profile is the one of its group, the
// first for a group past the list. The group new supports join is the tool's
// `active` group.
//
// Failures (no ray, nothing under the pointer, a missing model or tree, an empty
// profile list, a move that does not fit) end an operation with false or none and
// leave the scene as it was. UI thread only; nothing here keeps state of its own.

#include <cstdint>
#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "core_geometry/math.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/panels/viewport_panel/picking.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/pick.hpp"
#include "quorvel_app/render/callback.hpp"
#include "quorvel_app/render/vertex.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/supports.hpp"

namespace quorvel_app::panels::viewport_panel::supports {

using core_geometry::math::Vec3;
using pick::Point;
using pick::Rect;
using quorvel_app::supports::PickedPart;
using quorvel_app::supports::SupportTool;

// The colour support meshes and ghosts of support group `group` are drawn in, by the
// group number modulo 6 (opaque, so the same premultiplied).
[[nodiscard]] render::vertex::Packed group_colour(std::uint16_t group);
// The colour of the ghost of a support that cannot stand: (239, 91, 75, 255).
inline constexpr render::vertex::Packed CANNOT_STAND = render::vertex::pack(239, 91, 75, 255);

// How a press takes hold: `additive` (Shift) toggles the part in the picked list;
// `removing` (Alt) only takes an already picked part out of the list.
struct Hold {
    bool additive = false;
    bool removing = false;
};

// A press of the primary button in the Supports tool. Clears `carry_anchor`, then
// grabs the part under the pointer (`picking::grab_under_cursor`).
//  - Nothing grabbed: `picked` is emptied unless the press is additive or removing;
//    false.
//  - Removing (wins over additive): when the grabbed tree is a frozen tree and an
//    entry equal to the grabbed part is in `picked`, that entry leaves it; nothing is
//    frozen, the selection stays; false in every case.
//  - Otherwise the grabbed tree is frozen (false, nothing changed, when that fails),
//    the model becomes the only selection, and the entry (part, model, frozen index)
//    is toggled when additive (true, no anchor) or, when not additive, made the only
//    entry unless already picked, in which case every picked part stays picked (a
//    drag carries them all). A plain press then sets `carry_anchor` where the part
//    lies on the camera plane under the pointer (`on_camera_plane` of
//    `part_position`) and answers true.
// The answer is whether a carry may follow (the stage keeps it in `carrying`).
bool take_hold(scene::Scene& scene, SupportTool& tool, const camera::OrbitCamera& camera, Rect rect, Point pointer,
               Hold hold);

// The world position of a picked part: a node's position, a strut's midpoint (node
// and parent), the trunk's midpoint (root and foot) or the foot (the landing's base),
// taken from the model's frozen tree through the model's placement. None when the
// model, the tree, the node or (for a strut) its parent is missing.
[[nodiscard]] std::optional<Vec3> part_position(const scene::Scene& scene, const PickedPart& part);

// Drags the tip `part` (a `Node` carrying a contact) towards the pointer: onto the
// surface under the pointer when that is the part's own model
// (`core_supports::edit::tip_carried` with the hit point), else, or when that is
// refused, to where the pointer meets the camera plane through the part's present
// position. True when the frozen tree changed; then the model's build is dropped. Any
// other part kind, a missing model, tree or profile, or a refused move: false.
bool carry_tip(scene::Scene& scene, const SupportTool& tool, const camera::OrbitCamera& camera, Rect rect,
               const PickedPart& part, Point pointer);

// Moves the picked parts by the world vector `delta` as far as the support engine
// allows: the whole delta, else its horizontal part (dx, dy, 0), else its vertical
// part (0, 0, dz); a candidate of three zeros is skipped. For each candidate every
// picked frozen tree (distinct model and frozen index, by model id then index) is
// offered the move of its picked parts (`core_supports::edit::carried`); the trees
// that take it are replaced and their models' builds dropped. The first candidate at
// least one tree took is the answer; none when no tree took any (nothing moved).
std::optional<Vec3> carry_as_far_as_allowed(scene::Scene& scene, const SupportTool& tool, Vec3 delta);

// Regrows now (`ModelSupports::refresh`) the supports of every model named in
// `picked`, each once in the order of first appearance.
void rebuild_held(scene::Scene& scene, const SupportTool& tool);

// A click with the Place brush: the model under the pointer becomes the only
// selection, and a contact point of the active group is added at the hit point when
// a support can stand there (`core_supports::preview::alone` grows one). True when a
// point was added.
bool place_support_under_cursor(scene::Scene& scene, const SupportTool& tool, const camera::OrbitCamera& camera,
                                Rect rect, Point pointer);

// An Alt-click with the Place brush: removes the support under the pointer. A
// grabbed frozen tree leaves the frozen list, and the `picked` entries of that model
// whose frozen index is at or past it are dropped; a grabbed grown tree loses the
// contact point it grows from (`core_supports::pick::support_under`). True when
// something was removed.
bool remove_support_under_cursor(scene::Scene& scene, SupportTool& tool, const camera::OrbitCamera& camera, Rect rect,
                                 Point pointer);

// The ghost of the support a click at `hit` on model `model` would place in the
// active group (`core_supports::preview::preview`): its world mesh with the identity
// placement, in the group's colour when it can stand, else in `CANNOT_STAND`. None
// for a missing model or an empty profile list.
[[nodiscard]] std::optional<render::callback::Ghost> support_ghost(const scene::Scene& scene, const SupportTool& tool,
                                                                   scene::ObjectId model, const pick::RayHit& hit);

// The same operations over the window's scene, support tool and camera.
bool take_hold(Window& window, const ImRect& rect, ImVec2 pointer, Hold hold);
bool carry_tip(Window& window, const ImRect& rect, const PickedPart& part, ImVec2 pointer);
bool place_support_under_cursor(Window& window, const ImRect& rect, ImVec2 pointer);
bool remove_support_under_cursor(Window& window, const ImRect& rect, ImVec2 pointer);
[[nodiscard]] std::optional<render::callback::Ghost> support_ghost(const Window& window, scene::ObjectId model,
                                                                   const pick::RayHit& hit);

}  // namespace quorvel_app::panels::viewport_panel::supports
