#pragma once
// The support tool's state: the support profile being edited, the plate's named
// support groups, the fill and brush settings and the plate's raft, with the rules
// that keep groups, profiles and the models' own profiles consistent, how the
// profiles of one model are resolved, and two per-model tasks (supports under the
// islands of the layer check, contact points filling painted faces).
//
// Groups. Every contact point of a model carries a group number: the index of its
// group in `groups`. The list is never empty; the last group is never removed. Each
// group stores a support profile; a model may override a group's profile with one of
// its own (`scene::OwnSettings::supports`, by group number) and may set its own raft
// (`scene::OwnSettings::raft`).
//
// The active group. `active` names it; `profile` is the live (edited) version of its
// profile, and the stored copy in `groups[active]` is brought up to date only when
// the active group changes or groups are removed. So everything that needs the
// active group's profile reads `profile`, never the stored copy (`table`,
// `built_for`, `fill`). Picking a profile never changes supports that exist: it
// re-targets a group without supports or opens a new group.
//
// Rafts resolve in one order everywhere: the model's own raft, else the plate's
// (`raft`), else the first group's.
//
// The tool lives on the UI thread and is changed only there. Nothing here keeps
// global state; the island search and the fill read the scene and never change it.
// Group numbers out of range are ignored, never an error: an `active` past the list
// (a damaged saved state) names no group, so no stored copy is written through it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/topology.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/pick.hpp"
#include "core_supports/project.hpp"
#include "core_supports/region.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_app/job/place.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::supports {

using core_geometry::math::Vec3;
using printer_profiles::support::Raft;
using printer_profiles::support::SupportProfile;

// The name of the group a new tool starts with.
inline constexpr std::string_view DEFAULT_GROUP = "Default";
// The name of the group the layer check makes for supports under islands; the tool
// never renames it nor replaces its profile when a profile is picked.
inline constexpr std::string_view ISLANDS_GROUP = "Islands";

// One named support group of the plate.
struct SupportGroup {
    std::string name;
    SupportProfile profile;
    // Hidden in the paint section's group list; false for every group made here.
    bool hidden = false;

    friend bool operator==(const SupportGroup&, const SupportGroup&) = default;
};

// A support the island check asks for: the model and the world point (plate
// millimetres) where the support should touch it.
struct IslandSupport {
    scene::ObjectId id = 0;
    Vec3 point;

    friend bool operator==(const IslandSupport&, const IslandSupport&) = default;
};

// New contact points for one model, world coordinates, in the order the fill gave.
struct Filled {
    scene::ObjectId id = 0;
    std::vector<Vec3> points;

    friend bool operator==(const Filled&, const Filled&) = default;
};

// One model's "Fill painted areas" work, copied out of the scene so that it can run
// without it: the shared mesh, the placement, the regions, the existing contact
// points in world space, the spacings and the overhang limit of the profile the
// model's active group is built with.
struct FillTask {
    scene::ObjectId id = 0;
    core_geometry::mesh::SharedMesh mesh;
    core_geometry::transform::Transform placement;
    core_supports::region::Region painted;
    core_supports::region::Region blocked;
    std::vector<Vec3> existing;
    core_supports::project::ProjectSettings spacings;
    float max_overhang_deg = 0.0F;

    // Builds the blocked-face hierarchy (none when no face is blocked) and the face
    // adjacency of the mesh, then fills the painted faces
    // (`core_supports::project::project`). Runs on the calling thread; the same task
    // gives the same points. A null mesh gives no points.
    [[nodiscard]] Filled run() const;
};

// One part of a frozen (hand-edited) tree taken hold of: the part, the model and the
// index of the tree among the model's frozen trees. Equal when all three are equal
// (a trunk's or foot's node number is always 0).
struct PickedPart {
    core_supports::pick::Part part;
    scene::ObjectId model = 0;
    std::uint32_t frozen = 0;

    friend bool operator==(const PickedPart&, const PickedPart&) = default;
};

// The Paint tool's brush modes.
enum class PaintMode : std::uint8_t { Place, Fill, Block, Erase };

// A group drop waiting for the user's confirmation: the group and the supports it
// holds, counted when the drop was asked for.
struct PendingDrop {
    std::uint16_t group = 0;
    std::size_t supports = 0;

    friend bool operator==(const PendingDrop&, const PendingDrop&) = default;
};

struct SupportTool {
    // The working copy of the active group's profile, edited by the inspector.
    SupportProfile profile = SupportProfile::medium();
    // The plate's support groups; a group's number is its index here. Never empty.
    std::vector<SupportGroup> groups{
        SupportGroup{.name = std::string(DEFAULT_GROUP), .profile = SupportProfile::medium(), .hidden = false}};
    // A profile just saved in the catalogue, waiting for `adopt_saved`.
    std::optional<SupportProfile> saved;
    // A profile just picked in the profile picker, waiting for `take_up_chosen`.
    std::optional<SupportProfile> chosen;
    // Spacings of "Fill painted areas".
    core_supports::project::ProjectSettings fill{.infill_spacing_mm = 3.0F, .border_spacing_mm = 2.0F};
    // The plate's raft.
    std::optional<Raft> raft = SupportProfile::medium().raft;
    // Radius of the paint brush, mm.
    float brush_radius_mm = 2.0F;
    // Surface-angle limit of the flood fill, degrees.
    float flood_angle_deg = 30.0F;
    // The number of the active group.
    std::uint16_t active = 0;
    // The support parts taken hold of by hand, in the order picked (frozen trees).
    std::vector<PickedPart> picked;
    // Where, on the camera plane, the carry of the picked parts last stood (world).
    std::optional<Vec3> carry_anchor;
    // A carry begun by a press is under way (also a paint stroke); cleared whenever
    // the primary button is not down.
    bool carrying = false;
    // Where on the screen (points) the running brush stroke last dabbed.
    std::optional<std::array<float, 2>> last_dab;
    // The face adjacency a Ctrl flood of the brush walks, kept for the mesh (by
    // identity serial) it was built for, so a stroke does not rebuild it every dab.
    std::shared_ptr<const core_geometry::topology::Adjacency> flood_adjacency;
    std::uint64_t flood_adjacency_mesh = 0;
    // The Paint tool's brush: placing and removing supports by click happen in Place.
    PaintMode paint_mode = PaintMode::Place;
    // The drop the Paint tool's confirmation asks about; none at start, never saved.
    std::optional<PendingDrop> dropping;
    // The running support job; none until one starts, and again once the frame loop
    // has taken its outcome. Replacing or dropping it cancels the job.
    std::optional<job::place::SupportJob> job;

    // The support profiles by group number: one per group, the active group's entry a
    // copy of `profile`, the others copies of the stored profiles.
    [[nodiscard]] std::vector<SupportProfile> table() const;

    // The one profile the model's supports of the active group are built with: its
    // own profile for the active group when it has one, else `profile`; the raft is
    // its own raft, else `raft`, else the first group's (as `table` gives it).
    [[nodiscard]] SupportProfile built_for(const scene::SceneObject& model) const;

    // Makes `group` active: the stored profile of the active group becomes `profile`,
    // then `profile` becomes a copy of the new group's stored profile. Nothing when
    // `group` is already active or not below the group count.
    void choose_group(std::uint16_t group);

    // Removes `group`: the active group's stored profile is brought up to date (when
    // another group goes), later groups move down by one, and in every model the
    // group's supports go (`ModelSupports::drop_group`) and its own profiles are
    // renumbered the same way (the removed group's dropped, higher ones down by one).
    // Then group 0 is active and `profile` a copy of its stored profile. Returns the
    // supports removed over all models. Nothing, 0, with one group left or when
    // `group` is not below the group count.
    std::size_t remove_group(std::uint16_t group, std::span<scene::SceneObject> models);

    // Keeps `picked` for the active group on every selected model, in selection
    // order: a model whose group profile it equals (`profile`, field by field) loses
    // its own profile for the active group; any other gets a copy of it as its own.
    void keep_on_picked(const SupportProfile& picked, scene::Scene& scene);

    // Takes `chosen` (nothing when none) and puts the picked profile c to use:
    //  1. c has `profile`'s name: `profile` becomes c and the selected models lose
    //     their own profile for the active group;
    //  2. else a group in `table` has c's name: the first such is chosen
    //     (`choose_group`) and c is dropped;
    //  3. else, when the scene has no models or the active group holds no supports
    //     (its points plus the tips of its frozen trees, over every model) and is not
    //     "Islands": the group takes c's name when it is named "Default" or after
    //     `profile`, every model loses its own profile for it, and its stored profile
    //     and `profile` become c;
    //  4. else the active group stores `profile`, and a new group named after c with
    //     profile c is appended and made active, `profile` becoming c. When the list
    //     already holds 65536 groups (the numbers are 16-bit) nothing changes.
    void take_up_chosen(scene::Scene& scene);

    // Takes `saved` (nothing when none), s: `profile` becomes s when it has s's name,
    // every group whose stored profile has s's name stores s, and then every model
    // loses each own profile whose group number is not below the table's length or
    // that equals the table's entry for its group.
    void adopt_saved(std::span<scene::SceneObject> models);

    // Turns the island points of the layer check (world points) into supports. For
    // each point p, in order, a ray from (p.x, p.y, p.z - step) straight up (+Z) is
    // cast against every visible model of the shown plate with a mesh and hierarchy
    // (`ray::raycast_placed`); the nearest hit wins, the earlier model on a tie. A hit
    // at most 2 x `step` from the ray's start yields (its model, the hit point); a
    // point with no such hit yields nothing. `step` is the thickest layer step of the
    // measured stack, mm; a NaN step yields nothing.
    [[nodiscard]] std::vector<IslandSupport> support_islands(std::span<const Vec3> islands, float step,
                                                             const scene::Scene& scene) const;
};

// The table for one model: each of the model's own group profiles whose group
// number is below the table's length replaces the table's entry (own profiles of
// groups that no longer exist are ignored); then every entry's raft becomes the
// model's own raft, else `plate_raft`, else the raft of the table's first entry. An
// empty table stays empty.
[[nodiscard]] std::vector<SupportProfile> with_own(std::vector<SupportProfile> table,
                                                   const scene::SceneObject& model,
                                                   const std::optional<Raft>& plate_raft);

// "Fill painted areas": one task per model that passes the scene's three filters
// (on the shown plate, visible, a target: the selected models, or all when none is
// selected), in scene order, and has at least one painted face of its mesh. Each
// task carries the tool's `fill` spacings and the `max_overhang_deg` of
// `tool.built_for(model)`. Reads the scene only.
[[nodiscard]] std::vector<FillTask> fill(const SupportTool& tool, const scene::Scene& scene);

}  // namespace quorvel_app::supports
