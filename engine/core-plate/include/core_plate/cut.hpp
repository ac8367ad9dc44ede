#pragma once
// Cross-sections of a candidate orientation: the part turned onto the candidate's down
// direction is cut at a modest number of heights and reduced to three numbers, the
// largest cross-section, the largest peel force of one layer and the largest suction
// cup found walking the layers upward.

#include <cstdint>
#include <expected>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_plate/error.hpp"

namespace core_plate::cut {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using error::PlateError;

// The model to orient. `mesh` is required; `shell` and `extra` are absent when null.
struct OrientPart {
    SharedMesh mesh;          // the model with its placement applied
    std::vector<Vec3> vents;  // vent points, turned and scaled with the model, not moved
    SharedMesh shell;         // the hollowed shell, cut in place of the mesh
    SharedMesh extra;         // drain bodies (wound inward), removed from the sections
};

struct Measures {
    float peak_area = 0.0F;  // mm², the largest covered area of one cut layer
    float peak_pull = 0.0F;  // N, the largest peel force of one cut layer
    float cup_area = 0.0F;   // mm², the largest counted suction cup; 0 for none

    friend bool operator==(const Measures&, const Measures&) = default;
};

// At most this many heights come from the one-per-millimetre rule of hollowed parts.
inline constexpr std::uint64_t SHELL_HEIGHTS_CAP = 128;
// At most this many heights per merged drain band.
inline constexpr std::uint64_t VENT_HEIGHTS_CAP = 16;

// The base heights: the middles of n equal bands between zmin and zmax, n the count
// (raised to ceil(zmax - zmin), capped by that rule at 128, when the part is hollowed),
// at least 1.
[[nodiscard]] std::vector<float> base_heights(float zmin, float zmax, std::uint64_t count, bool shell);

// Two heights per millimetre (at most 16) across each merged band of the turned drain
// bodies' triangles, only those strictly between zmin and zmax; triangles naming a
// vertex outside the list give no band.
[[nodiscard]] std::vector<float> vent_heights(const Mesh& extra_turned, float zmin, float zmax);

// Cuts the part (its shell when present, less its drain bodies) turned onto the
// direction and measures it. `seated`: its lowest layer rests on the plate, so a hole
// there is a cup. `cup_min_mm2`: the smallest cup that counts. A part flatter than
// 2^-23 mm gives three zeros. Changes nothing it is given; the layers' pieces are
// merged in parallel.
[[nodiscard]] std::expected<Measures, PlateError> cut(const OrientPart& part, Vec3 direction,
                                                      std::uint64_t height_count, bool seated, float cup_min_mm2);

}  // namespace core_plate::cut
