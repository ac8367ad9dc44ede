#pragma once
// The measuring tool: two picks on the plate's models, read as the distance between
// two points or the angle and gap between two flat faces.
//
// `Measure` is the tool's state (one per application, UI thread only). The geometry
// behind a pick lives beside it: `Plane::of` grows a flat region from a clicked face
// into a measuring plane, and `Placed::caught` snaps a clicked point to the nearest
// corner or edge of the model. Both read their inputs only, allocate only for their
// result and a walk of the faces near the pick, and give the same answer for the
// same inputs on any thread.
//
// Faces are joined through a face adjacency of the model's mesh
// (`core_geometry::topology::Adjacency`). The tool keeps the adjacency of the last
// mesh picked on, keyed by the mesh's identity serial (`identity::of`), so picks on a
// large model build it once.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/topology.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::measure {

using core_geometry::math::Mat4;
using core_geometry::math::Vec3;
using SharedAdjacency = std::shared_ptr<const core_geometry::topology::Adjacency>;

// How point picks snap (`Measure::snap`).
inline constexpr std::uint8_t SNAP_CORNER = 0;
inline constexpr std::uint8_t SNAP_EDGE = 1;
inline constexpr std::uint8_t SNAP_FREE = 2;
// What the last point pick caught (`Measure::last_snap`): a corner, an edge, the
// clicked surface point, or nothing yet.
inline constexpr std::uint8_t CAUGHT_CORNER = 0;
inline constexpr std::uint8_t CAUGHT_EDGE = 1;
inline constexpr std::uint8_t CAUGHT_SURFACE = 2;
inline constexpr std::uint8_t CAUGHT_NONE = 255;

// Faces whose normal lies within this angle of the picked face's normal join its plane.
inline constexpr float PLANE_ANGLE_DEG = 3.0F;
// A plane needs a summed doubled area above this (the 32-bit float epsilon).
inline constexpr float PLANE_MIN_AREA = 1.19209e-7F;
// Two faces meet at a feature edge when the dot product of their unit normals is below
// this, the cosine of 20 degrees.
inline constexpr float FEATURE_COS = 0.939693F;
// The most faces one snap collects around the pick.
inline constexpr std::size_t CAUGHT_FACES_MAX = 20'000;
// A side whose squared length is at most this snaps to its first end.
inline constexpr float SHORT_SIDE_SQUARED = 1.19209e-7F;

// A measuring plane: a flat region of one model, in world space.
struct Plane {
    // The model's faces that form it, ascending.
    std::vector<std::uint32_t> faces;
    scene::ObjectId object = 0;
    // The mesh the face indices belong to.
    core_geometry::mesh::SharedMesh mesh;
    // The area-weighted centroid of the faces, world mm.
    Vec3 point;
    // Unit normal, world space.
    Vec3 normal;

    // The flat region around face `face` of `model`'s mesh: every face reached from it
    // through shared edges (`adjacency`, built over that mesh) whose normal lies within
    // 3 degrees of its normal (`core_supports::region::Region::flood`). Each face's
    // corners are taken to world space by the model's placement; the point is the
    // centroids weighted by |(b - a) x (c - a)|, the normal the normalised sum of those
    // cross products.
    //
    // None when the model has no mesh, the face is not below the face count, names a
    // vertex past the positions or has no area (the flood marks nothing), when the
    // summed |n| is not above `PLANE_MIN_AREA`, or when the summed normal's length has
    // no finite normal reciprocal.
    [[nodiscard]] static std::optional<Plane> of(const scene::SceneObject& model,
                                                 const core_geometry::topology::Adjacency& adjacency,
                                                 std::uint32_t face);
};

// A point a snap caught: where (world mm) and what, `CAUGHT_CORNER` or `CAUGHT_EDGE`.
struct Caught {
    Vec3 point;
    std::uint8_t kind = CAUGHT_CORNER;

    friend bool operator==(const Caught&, const Caught&) = default;
};

// A model as the snapping sees it.
struct Placed {
    // World from model (`Transform::to_matrix`).
    Mat4 matrix;
    core_geometry::mesh::SharedMesh mesh;

    // The model's placement matrix and mesh.
    [[nodiscard]] static Placed of(const scene::SceneObject& model);

    // The corner (`edges` false) or edge point (`edges` true) of a feature edge nearest
    // to `hit` (world mm) within `radius` (world mm, the distance included).
    //
    // The faces joined to `face` through `adjacency` are walked depth first from it,
    // each once; a face whose world-space triangle comes within the radius of the hit
    // (`core_geometry::closest::point_triangle`) is collected and its neighbours are
    // walked, a face farther away ends the walk there. At most `CAUGHT_FACES_MAX`
    // faces are collected. A side of a collected face is a feature edge when no
    // neighbouring face holds both its ends, when that neighbour names a vertex past
    // the positions, or when the two faces' unit normals (model space) have a dot
    // product below `FEATURE_COS`; a face with no area has a zero normal, so all its
    // sides are features. Candidates, in face and side order: both ends of each
    // feature edge (corners), or its point nearest to the hit (edges); the nearest
    // within the radius wins, a later one only when strictly nearer.
    //
    // None when nothing is within the radius, when the mesh is missing, the face is
    // not below the face count, or the radius or hit is NaN. Faces naming a vertex
    // past the positions are neither collected nor walked through.
    [[nodiscard]] std::optional<Caught> caught(const core_geometry::topology::Adjacency& adjacency,
                                               std::uint32_t face, Vec3 hit, float radius, bool edges) const;
};

struct Measure {
    // Picks in planes mode.
    std::optional<Plane> first_plane;
    std::optional<Plane> second_plane;
    // Picks in points mode, world mm.
    std::optional<Vec3> first_point;
    std::optional<Vec3> second_point;
    // Mode: false "Points", true "Planes".
    bool planes = false;
    // Draw dX, dY and dZ in the view.
    bool show_deltas = false;
    // Snapping of point picks: `SNAP_CORNER`, `SNAP_EDGE` or `SNAP_FREE`.
    std::uint8_t snap = SNAP_EDGE;
    // What the last point pick caught: `CAUGHT_CORNER`, `CAUGHT_EDGE`,
    // `CAUGHT_SURFACE` or `CAUGHT_NONE`.
    std::uint8_t last_snap = CAUGHT_NONE;

    // The face adjacency of the last mesh picked on and that mesh's identity serial.
    SharedAdjacency adjacency;
    std::uint64_t adjacency_mesh = 0;

    // Whether any plane or point slot holds a pick.
    [[nodiscard]] bool has_pick() const {
        return first_plane || second_plane || first_point || second_point;
    }

    // Empties both plane and both point slots and sets `last_snap` to `CAUGHT_NONE`;
    // the mode, `show_deltas`, `snap` and the cached adjacency stay.
    void clear();

    // Puts a plane pick in the first slot when it is empty or both are full (the
    // second then emptied), else in the second.
    void take_plane(Plane plane);
    // The same for a point pick, which also sets `last_snap` to `kind`.
    void take_point(Vec3 point, std::uint8_t kind);

    // The face adjacency of `mesh`: the cached one when it was built for this mesh
    // (by identity serial), else `Adjacency::of` the mesh, cached in place of the old
    // one. Null for a null mesh. UI thread.
    [[nodiscard]] SharedAdjacency adjacency_for(const core_geometry::mesh::SharedMesh& mesh);
};

}  // namespace quorvel_app::measure
