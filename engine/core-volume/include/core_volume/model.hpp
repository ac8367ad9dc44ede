#pragma once
// The hollow state of one model in the scene: what the user put on it for hollowing
// and drainage (blockers, drain holes, drain channels, the channel being drawn), the
// hollow last built from it, and the meshes derived from those that the viewport and
// the printer need (drilled drain bodies, marker balls).
//
// Everything a `ModelHollow` holds is in model space (the mesh's own coordinates,
// millimetres), so it follows the model when it is moved, turned or scaled. Editing
// operations take world-space picks with the model's placement and bring them into
// model space through the inverse of the placement's 4x4 matrix
// (`Transform::to_matrix`); when that matrix has no usable inverse
// (|determinant| < 1e-12, or a determinant that is not a number) a pick operation
// gives none or false and changes nothing. Sizes the user gives in plate millimetres
// (blocker size, hole diameter and depth, channel diameter) are divided by the
// placement's smallest scale s (`smallest_scale` of `Transform::linear`).
//
// A built shell's wall thickness and `voxel_mm` are plate millimetres (lengths of the
// placed model it was hollowed as); holes, blockers and channels are model
// millimetres. Where the two meet (piercing holes through the wall, the solid sleeve
// kept around a channel) the plate lengths are divided by the smallest scale of the
// model's unturned matrix, so that on a scaled model a pierced hole still reaches the
// cavity and a sleeve still keeps the wall's thickness. At scale 1 nothing changes.
//
// Optional shared meshes (`markers`, `bodies`) are `SharedMesh` values that are null
// when there is nothing; the meshes they point to are immutable once made, and every
// re-derivation replaces the pointer instead of changing the mesh, so the renderer
// and jobs may keep the old one. A `ModelHollow` is edited on one thread only (the
// scene's); nothing here starts threads or keeps global state.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/hollow.hpp"
#include "printer_profiles/settings.hpp"

namespace core_volume::model {

using core_geometry::math::Mat3;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_geometry::transform::Transform;

// Diameter and depth of a hole in plate millimetres, and its taper (inner radius over
// opening radius): the drain tool's settings.
using DrainSettings = printer_profiles::settings::DrainState;

// Radius of the marker ball drawn at each pick of the channel being drawn, mm.
inline constexpr float PICK_MARKER_RADIUS_MM = 0.6F;
// Vertices and triangles of one marker ball.
inline constexpr std::size_t MARKER_VERTICES = 86;
inline constexpr std::size_t MARKER_TRIANGLES = 168;

// The hollow last built for a model: the request it was built from and the readings
// of the carving. Copying shares the mesh.
struct Shell {
    hollow::HollowParams params;  // thickness and voxel below are plate millimetres
    SharedMesh mesh;              // the hollowed model, model space
    // The faces of `mesh` that form the cavity's surface: first, one past the last.
    std::pair<std::size_t, std::size_t> cavity_faces{0, 0};
    float cavity_mm3 = 0.0F;
    float voxel_mm = 0.0F;
    bool coarsened = false;
    // The placement's unturned linear map when the hollow was built
    // (`Transform::unturned`).
    Mat3 unturned = Mat3::identity();
};

// A sphere of 86 vertices and 168 triangles wound outward: the poles on the z axis,
// 7 rings of 12 vertices at polar steps of 22.5 degrees, the first vertex of each
// ring on +x. A marker for blockers, picks and ghosts.
[[nodiscard]] Mesh ball(Vec3 centre, float radius);

// Appends `other` to `into` as `drain::append` does (indices raised by the former
// position count of `into`).
void append(Mesh& into, const Mesh& other);

// The per-model hollow state. A plain record: every list starts empty, `built` none
// and the shared meshes null. The derived fields (`pierced`, `bodies`, `markers`) are
// kept current by the editing operations; after setting or clearing `built` the owner
// calls `recut`.
struct ModelHollow {
    std::vector<hollow::Blocker> blockers;      // kept solid, in the order added
    std::vector<drain::DrainHole> drains;       // holes as placed, in the order added
    std::vector<drain::Channel> channels;       // finished drain channels
    std::vector<drain::ChannelPick> drawing;    // the channel being drawn (unit outward normals)
    std::vector<drain::DrainHole> pierced;      // `drains` deepened through the built wall
    std::optional<Shell> built;                 // the hollow last built
    SharedMesh markers;  // a ball per blocker, then per pick of `drawing`; null when none
    // The drain bodies of `pierced` and `channels` (`drain::drill`); null when there
    // are none or when drilling failed. A failed drilling is never hidden: it shows
    // as `bodies` null while `drains` or `channels` is not empty, and
    // `drain::drill(pierced, channels)` then gives the error (`BadDrain`,
    // `BadChannel` with the index).
    SharedMesh bodies;

    // ---- Picks (pure; do not touch the state) ----

    // A ball blocker at the world point taken into model space, of radius
    // size_mm / s. None when the placement does not invert.
    [[nodiscard]] static std::optional<hollow::Blocker> blocker_at(Vec3 world_point, const Transform& placement,
                                                                   float size_mm);

    // The hole a click on the surface would place: `at` = the hit point in model
    // space, `axis` = the world normal taken back as a direction by the inverse
    // placement, negated (into the model) and normalised, diameter and depth divided
    // by s, the taper as given, the lift from `drain::lift_for` on `mesh` (the
    // model's own mesh with `bvh`, its tree). None when the placement does not invert
    // or the normal has no direction.
    [[nodiscard]] static std::optional<drain::DrainHole> drain_at(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh,
                                                                  Vec3 world_hit, Vec3 world_normal,
                                                                  const DrainSettings& settings,
                                                                  const Transform& placement);

    // A channel pick: the point in model space and the normal taken back as a
    // surface normal (the transpose of the linear map applied, normalised), the
    // normal (0, 0, 0) when it has no direction. None when the placement does not
    // invert.
    [[nodiscard]] static std::optional<drain::ChannelPick> channel_point_at(Vec3 world_point, Vec3 world_normal,
                                                                           const Transform& placement);

    // ---- Edits ----

    // Appends `blocker_at` and re-derives the markers; false (nothing changed) when
    // the placement does not invert.
    bool add_blocker(Vec3 world_point, const Transform& placement, float size_mm);

    // Removes the first blocker whose capsule holds the point (its surface included)
    // and re-derives the markers; false when none does or the placement does not
    // invert.
    bool remove_blocker(Vec3 world_point, const Transform& placement);

    // Appends `drain_at` when there is one and re-derives with `recut`.
    bool add_drain(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh, Vec3 world_hit, Vec3 world_normal,
                   const DrainSettings& settings, const Transform& placement);

    // Removes the first hole that holds the point: within its radius of its axis,
    // from one radius outside `at` to its depth (the stored axis need not be of unit
    // length); then `recut`. False when none does or the placement does not invert.
    bool remove_drain(Vec3 world_point, const Transform& placement);

    // Drills into a pocket at `model_point` (model space): a hole at the nearest
    // surface point (`drain::hole_at`) of diameter diameter_mm / s, deep enough to
    // reach the point and one diameter beyond. False (nothing changed) when the mesh
    // has no surface to drill from; else appends it, `recut`, true.
    bool drill_into(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh, Vec3 model_point,
                    const Transform& placement, float diameter_mm, float taper);

    // Appends `channel_point_at` to `drawing` and re-derives the markers; false when
    // the placement does not invert.
    bool add_channel_point(Vec3 world_point, Vec3 world_normal, const Transform& placement);

    // Turns `drawing` into a channel of diameter diameter_mm / s
    // (`drain::channel_under`), empties `drawing` in any case, and `recut`. True when
    // a channel was made (it needs two picks whose normals have a direction).
    bool finish_channel(const Transform& placement, float diameter_mm);

    // Empties `channels` and `drawing`; `recut`.
    void clear_channels();

    // ---- Derivations ----

    // Re-derives `pierced` and `bodies`, then `markers`. An unusable hole or channel
    // (drilling fails) leaves `bodies` null; see `bodies`.
    void recut();

    // Re-derives `markers`.
    void remesh_markers();

    // The holes as drilled: without `built` unchanged; with it each depth becomes the
    // larger of the depth and lift + (thickness + 2 * voxel) / s (s the smallest
    // scale of the shell's `unturned`; the depth stays when that is not a number),
    // so a hole reaches through the wall into the cavity.
    [[nodiscard]] std::vector<drain::DrainHole> pierce(std::span<const drain::DrainHole> holes) const;

    // The hollowing request of this model: `settings` with its blockers replaced by
    // this model's blockers followed by the sleeves of its channels
    // (`hollow::sleeves`, thickness / s, s the smallest scale of `unturned`, the
    // model placement's unturned matrix).
    [[nodiscard]] hollow::HollowParams asking(const hollow::HollowParams& settings, const Mat3& unturned) const;

    // The request to build again with the built settings when blockers or channels
    // changed since: none without `built` or when `asking` gives the built request.
    [[nodiscard]] std::optional<hollow::HollowParams> rebuild() const;

    // Whether the built hollow is out of date: false without `built`; true when an
    // entry of the placement's unturned matrix differs from the shell's by more than
    // 1e-5 times the largest of 1 and the shell's entries (moving or turning never
    // counts; scaling or stretching does), or when `asking(settings)` differs from
    // the built request.
    [[nodiscard]] bool is_stale(const hollow::HollowParams& settings, const Transform& placement) const;
};

}  // namespace core_volume::model
