#pragma once
// Filling painted areas: contact points on the faces a user painted ("supports
// wanted here"), spread over each painted area at an infill spacing and along its
// rim at a border spacing, leaving out what existing contacts already hold.
//
// Regions count faces of the model's own mesh; every point here, given or returned,
// is a world position (the placement applied). The fill runs on the calling thread
// alone (the support tool calls it within the frame of a click), starts no task and
// keeps no state between calls; its result depends only on its arguments, in a fixed
// order.

#include <optional>
#include <span>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/topology.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/region.hpp"

namespace core_supports::project {

using core_geometry::math::Vec3;

// The smallest spacing that places points, in mm; a spacing below it places none of
// its kind.
inline constexpr float MIN_SPACING_MM = 0.05F;

// How densely the fill places points, in mm. A spacing that is absent, not a finite
// number or below MIN_SPACING_MM places no point of its kind; with neither usable the
// fill places nothing. A value made by default holds neither: the support tool starts
// with 3.0 and 2.0, both set, and keeps the user's choice in its project state.
struct ProjectSettings {
    std::optional<float> infill_spacing_mm;  // between points inside a painted area
    std::optional<float> border_spacing_mm;  // between points along an area's rim

    friend bool operator==(const ProjectSettings&, const ProjectSettings&) = default;
};

// The contact points that fill the painted faces of a placed model, world space.
//
// The faces filled are those marked in `painted` that exist in `mesh`, name three
// vertices inside it, lie wholly at finite world positions and are not blocked
// (`blocked->face`); every such face counts, whatever its slope, and
// `max_overhang_deg` chooses nothing (it is taken for the callers' sake and ignored).
// Region bits past the mesh's face count and triangles naming a vertex out of range
// are skipped. An area is a set of filled faces joined through `adjacency` (which
// must be `Adjacency::of(mesh)`; neighbour indices outside the mesh are ignored).
//
// Candidates, in this order:
//  - Border: a rim is a chain of the filled faces' edges that no other filled face
//    shares (edges towards unpainted or blocked faces, and open edges), walked from
//    face to face through shared vertices. A closed rim of length L gets
//    n = max(1, round(L / border)) points evenly spaced L / n apart along it,
//    starting at a vertex; an open one n + 1 with one at each end.
//  - Infill: each filled face with area is laid across the world axis (z, then y,
//    then x on a tie) its normal lies closest to, and takes the points of the world
//    grid (i + 1/2) * infill, (j + 1/2) * infill over the other two axes that fall
//    inside it or on its edges, lifted onto its plane. All faces share the grid, so
//    an area's points keep the spacing from face to face. An area that catches no
//    grid point (smaller than a grid cell) gets one at the centroid of its largest
//    face instead.
// Every candidate lies on a filled face (within 0.001 mm, rounding aside). A
// candidate within 0.001 mm of a blocked face is dropped; then, in order, so is one
// that lies within half the smaller usable spacing (distance at most that) of an
// existing point or of a candidate kept before it. So no returned point crowds an
// existing one or another returned one, and filling again with the result added to
// `existing` returns nothing. Points of `existing` that are not finite are ignored.
//
// Returns the kept candidates in the order above; empty when nothing is painted or
// no spacing is usable. At most 4,194,304 candidates and grid rows are considered in
// all: a model scaled by mistake (or painted at 0.05 mm over a whole plate) stops
// there rather than stalling the frame. Never fails.
[[nodiscard]] std::vector<Vec3> project(const core_geometry::transform::Transform& placement,
                                        const region::Region& painted,
                                        const core_geometry::topology::Adjacency& adjacency,
                                        const core_geometry::mesh::Mesh& mesh, const ProjectSettings& settings,
                                        std::span<const Vec3> existing, float max_overhang_deg,
                                        const region::Blocked* blocked);

// The stored form (the fill settings of a project's supports):
// {"infill_spacing_mm": f32 or null, "border_spacing_mm": f32 or null}, keys written
// in that order, none (and a spacing that is not finite) written as null. Readers
// take a missing key as none, skip unknown keys, refuse a repeated key (the document
// road keeps its last value) and any number that is not a finite 32-bit float, and
// take the array form [infill, border] of exactly two values.
void write_json(core_base::json::Writer& writer, const ProjectSettings& settings);

}  // namespace core_supports::project

template <>
struct core_base::record::Read<core_supports::project::ProjectSettings> {
    static Result<core_supports::project::ProjectSettings> read(const Value& v, Ctx& ctx);
};
