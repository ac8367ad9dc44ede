#pragma once
// The cut tool: its state, and the two actions of its foot, cutting a model in two by
// an axis-aligned plane and splitting a model into its separate shells.
//
// Everything here runs on the UI thread, changes the scene in place and finishes at
// once; the undo step is the frame loop's, taken from the changed scene. A failure
// leaves the scene exactly as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_engine/project_settings.hpp"
#include "core_geometry/clip.hpp"
#include "core_geometry/mesh.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::cut {

// Alignment pins on the lower half and matching sockets in the upper half.
struct Pins {
    std::uint64_t count = 2;
    float diameter_mm = 4.0F;
    float length_mm = 5.0F;

    friend bool operator==(const Pins&, const Pins&) = default;
};

// How far a pin reaches into the lower half below its cut face, mm.
inline constexpr float PIN_ROOT_MM = 0.1F;
// A socket's clearance around its pin on each side, and how much deeper it is, mm.
inline constexpr float SOCKET_CLEARANCE_MM = 0.2F;
inline constexpr float SOCKET_EXTRA_DEPTH_MM = 0.2F;

// The cut tool's state. `state` is what the tool settings keep (preferences, projects,
// undo steps); the rest lives only as long as the application state.
struct CutTool {
    core_engine::project::CutState state{
        .axis = core_engine::project::Axis::Z, .height_mm = 10.0F, .keep = core_engine::project::Keep::Both};
    // The model `state.height_mm` was last set up for.
    std::optional<scene::ObjectId> target;
    // Lay each kept half on the face the cut left.
    bool lay_flat = false;
    // None: no pins.
    std::optional<Pins> pins;

    friend bool operator==(const CutTool&, const CutTool&) = default;
};

// The plane value a model starts with for `axis`: for Z the middle of its world bounds
// in Z (without bounds, the world Z of its centre of mass); for X or Y 0, the plane
// through the centre of mass.
[[nodiscard]] float reset_value(const scene::SceneObject& model, core_engine::project::Axis axis);

// The world plane of the cut: normal +X, +Y or +Z; for Z at height `height_mm` above
// the plate, for X or Y at the model's centre of mass (through its placement) plus
// `height_mm`.
[[nodiscard]] core_geometry::clip::Plane plane_of(const scene::SceneObject& model,
                                                  const core_engine::project::CutState& state);

// Cuts the last picked model (the last selection entry) by the tool's plane and puts
// the kept halves in its place, each as a model of its own in world coordinates:
// "{} (lower)" and "{} (upper)" for Keep Both, else the one half under the model's own
// name. The mesh cut is the hollowed shell when the model has been hollowed; the new
// models keep none of its supports or hollow state. With Keep Both and pins asked
// for, the pins stand on the lower half and their sockets are drilled as drain holes
// into the upper half. With `lay_flat`, each half is laid on its cut face, except a
// lower half that carries pins. Returns the status line's text: a message on success;
// a failure when no model has the picked id or the plane leaves one side empty, and
// then the scene is unchanged.
[[nodiscard]] status::Status cut(scene::Scene& scene, const CutTool& tool);

// Splits the last picked model into its separate shells, one model per part named
// "{} (part {})", numbered from 1 in the order `group_shells` gives. The mesh split is
// the hollowed shell when the model has been hollowed. Returns the status line's text:
// a failure when no model has the picked id, the message "{} is one piece" (nothing
// changed) when there is a single part.
[[nodiscard]] status::Status split(scene::Scene& scene);

// The connected parts of `mesh` (`split::split`), with every inside-out part (negative
// enclosed volume: a cavity wall) joined to the smallest outward part (positive volume)
// whose winding number at the cavity's first vertex exceeds 0.5. A cavity that no part
// holds stays a part of its own. Parts keep the order of `split::split`, a cavity
// appended to its holder's mesh. Deterministic; runs on the calling thread's arena.
[[nodiscard]] std::vector<core_geometry::mesh::Mesh> group_shells(const core_geometry::mesh::Mesh& mesh);

// The enclosed volume of a mesh, positive for a closed shell whose faces turn outward
// (mm³, summed in double precision).
[[nodiscard]] double signed_volume(const core_geometry::mesh::Mesh& mesh);

// The model a cut part became, and whether its mesh was mended first.
struct Placed {
    scene::ObjectId id = 0;
    bool mended = false;

    friend bool operator==(const Placed&, const Placed&) = default;
};

// Inserts `mesh` (plate coordinates) as a new model named `name` with the identity
// placement: on the shown plate, visible, as the only selection. When `diagnose`
// finds degenerate faces, duplicate faces or boundary edges, the mesh is first mended
// (`job::repair::mend`: holes filled, duplicates removed, faces turned outward) and
// diagnosed again. The model's import summary holds the last diagnostics, nothing
// merged or removed, and an orientation that says orientable with nothing flipped or
// inverted. Never fails: a mesh mending cannot make sound goes in all the same, its
// defects in the summary.
Placed place(scene::Scene& scene, std::string name, core_geometry::mesh::Mesh mesh);

}  // namespace quorvel_app::cut
