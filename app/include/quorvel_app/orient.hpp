#pragma once
// The orientation tool's state: the running orientation search, the poses the last
// search found for each model with the pose each now stands in, the request those
// poses answer, the search options, and the flat face region picked for "Lay on face".
//
// The requester builds a request (`job::orient::orient_tasks` and the options), asks
// `found_for`; when it answers true it calls `step`, which turns every kept model to
// its next good pose without a new search; otherwise it empties `found`, stops
// picking, starts the job, and keeps the request in `asked`. The frame loop applies the
// outcome with `stand` and keeps the turns at cursor 0.
//
// Lives on the UI thread and is changed only there. Mesh identities are the
// never-reused serials of `quorvel_app::identity::of`; the face adjacency of the last
// mesh picked on is cached here by that serial. Nothing here keeps global state.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/topology.hpp"
#include "core_plate/orient.hpp"
#include "quorvel_app/job/orient.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::orient {

using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_plate::orient::OrientOptions;
using job::orient::Cost;
using job::orient::OrientJob;
using job::orient::Pose;
using job::orient::Turn;

// The text of a request over no model.
inline constexpr std::string_view NOTHING_TO_ORIENT = "nothing visible on the plate to orient";
// The text of a step that stood nothing.
inline constexpr std::string_view NO_OTHER_POSE =
    "No other good pose: change the preset, the supports or the lift to search again";

// One kept result: a model's turn and `at`, the index of the pose it stands in now
// (0 after a search).
struct Found {
    Turn turn;
    std::size_t at = 0;
};

// The picked flat region.
struct Picked {
    // Face indices, ascending.
    std::vector<std::uint32_t> faces;
    scene::ObjectId id = 0;
    // The identity serial of the mesh it was picked on.
    std::uint64_t mesh = 0;
    // The region's unit normal in model space (area-weighted).
    Vec3 normal;

    friend bool operator==(const Picked&, const Picked&) = default;
};

// The face adjacency of one mesh, keyed by the mesh's identity serial.
struct CachedAdjacency {
    std::uint64_t mesh = 0;
    std::shared_ptr<const core_geometry::topology::Adjacency> adjacency;
};

// The search options a new tool starts with: a pull limit of 30 N, no tilt limit, no
// build volume, 200 sphere directions, 8 shortlisted, 24 cut heights, a 45° overhang,
// 4 mm contacts, a 5 mm lift, 25 mm² suction cups, down (0, 0, -1), both flags off
// and the balanced goal.
[[nodiscard]] OrientOptions default_options();

struct OrientTool {
    // The running search.
    std::optional<OrientJob> job;
    // The kept result of the last search, one per model.
    std::vector<Found> found;
    // The picked flat region.
    std::optional<Picked> picked;
    // The request `found` answers; set when a search starts, dropped when it fails.
    std::optional<job::orient::Asked> asked;
    // The options requests are built from.
    OrientOptions options = default_options();
    // The face adjacency of the last mesh picked on.
    std::optional<CachedAdjacency> adjacency;
    // Face picking ("Lay on face") is on.
    bool picking = false;

    // Moves every kept turn with two or more poses to its next pose (the last wraps
    // to the first), whether or not its model is still there, and stands the model
    // with that id (searched among `models`) on it with `stand`. With exactly one kept
    // turn: `costed` with "Pose {} of {}"; with several: "Stood 1 model its next good
    // way" or "Stood {} models their next good way". When nothing was stood (or no
    // turn has a second pose): `NO_OTHER_POSE`.
    status::Status step(std::span<scene::SceneObject> models, float width, float depth);

    // Whether `request` is already answered by `asked` and `found`: equal options
    // (ordered equality: NaN never matches), equal profiles, and pairwise equal tasks
    // (id, the three meshes by identity, vents, size, support profile, lift);
    // and, when there are tasks, every task's model still stands in its kept pose
    // (the pose's down direction within 1e-4 of the task's in X, Y and Z).
    [[nodiscard]] bool found_for(const job::orient::Asked& request) const;

    // Picks the flat region (faces within 1° of `face`'s normal, joined by edges)
    // around face `face` of `model`'s mesh. Nothing changes when the picked region is
    // on this model and mesh and holds the face already. The adjacency is built only
    // for a mesh other than the cached one. A region without area clears `picked`.
    void point_at(const scene::SceneObject& model, std::uint32_t face);

    // Face picking off: `picking` false, nothing picked, no adjacency.
    void stop_picking();

    // "Auto-orient": builds the request over the shown plate's targets (only `only`
    // when given) from `options` (`job::orient::asked_options` with `printer`; the
    // profiles when both `printer` and `material` are given). No task: the failed
    // status "nothing visible on the plate to orient", nothing started. A request
    // `found_for` answers: `step` and its status. Otherwise `found` is emptied,
    // picking stops, the job starts with `search`, the request is kept in `asked`,
    // and nothing is returned (the outcome reports).
    std::optional<status::Status> auto_orient(
        scene::Scene& scene, const supports::SupportTool& supports,
        const printer_profiles::printer::PrinterProfile* printer,
        const printer_profiles::material::MaterialProfile* material, float width, float depth,
        std::optional<scene::ObjectId> only = std::nullopt,
        job::orient::Search search = job::orient::engine_search);
};

// Turns `model` to `rotation` (its scale and stretch turning with it) keeping its
// bounds' centre in X and Y, slides it onto the plate of `width` x `depth` mm, seats
// its lowest point on Z = 0 (raft lift 0) and raises it by `lift_mm` when the pose is
// not `on_plate`. A model without vertices is only turned and lifted. Returns whether
// it turned by more than 0.5 degrees.
bool stand(scene::SceneObject& model, bool on_plate, Quat rotation, float lift_mm, float width, float depth);

// A pose's status: `title` alone without a cost; else the title with "{:.2} ml of
// supports", "{:.1} N of pull" and "{:.1} mm tall", each with its trend against
// `before` judged on the shown texts (equal texts: no trend).
[[nodiscard]] status::Status costed(std::string title, const std::optional<Cost>& now,
                                    const std::optional<Cost>& before);

// The down direction of a pose: the inverse of `rotation` applied to (0, 0, -1).
[[nodiscard]] Vec3 down_of(Quat rotation);

}  // namespace quorvel_app::orient
