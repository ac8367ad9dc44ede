#pragma once
// Small measures the volume engine's modules share: usable triangles and
// directions, a mesh's surface area, the first voxel a field is tried at, and the
// retries at coarser voxels when a build passes its memory budget.

#include <algorithm>
#include <cmath>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "core_geometry/mesh.hpp"
#include "core_volume/error.hpp"

namespace core_volume::measure {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;

// Whether the triangle's three vertex indices lie within the mesh.
inline bool valid(const Mesh& mesh, const core_geometry::mesh::Triangle& t) {
    const std::size_t n = mesh.positions.size();
    return t[0] < n && t[1] < n && t[2] < n;
}

// v * (1 / |v|), or none when that inverse is not a finite positive number (a zero,
// infinite or NaN vector).
inline std::optional<Vec3> unit(Vec3 v) {
    const float inverse = 1.0F / std::sqrt(core_geometry::math::dot(v, v));
    if (!(std::isfinite(inverse) && inverse > 0.0F)) return std::nullopt;
    return v * inverse;
}

inline Vec3 unit_or_zero(Vec3 v) { return unit(v).value_or(Vec3{}); }

// The summed area of the valid triangles, in doubles.
inline double surface_area(const Mesh& mesh) {
    double sum = 0.0;
    for (const auto& t : mesh.triangles) {
        if (!valid(mesh, t)) continue;
        const Vec3 a = mesh.positions[t[0]];
        const Vec3 n = core_geometry::math::cross(mesh.positions[t[1]] - a, mesh.positions[t[2]] - a);
        sum += 0.5 * static_cast<double>(core_geometry::math::length(n));
    }
    return sum;
}

// The first voxel to try: finer with precision (0.8 mm at 0, 0.05 mm at 1), at most
// `ceiling`, never finer than about 7 million voxels over the surface, within
// 0.05 .. 0.8 mm. A NaN precision leaves the ceiling alone.
inline float first_voxel(double area_mm2, float precision, float ceiling) {
    const auto area = static_cast<float>(area_mm2);
    const float base = std::isfinite(area) && area > 0.0F ? std::sqrt(area / 7'000'000.0F) : 0.05F;
    const float q = std::clamp(precision, 0.0F, 1.0F);  // NaN stays NaN
    const float fine = 0.8F * std::exp2(-4.0F * q);
    // fmin and fmax pass over a NaN operand; the clamp does not.
    const float v = std::fmax(std::fmin(fine, ceiling), base);
    return std::clamp(v, 0.05F, 0.8F);
}

// `attempt(voxel)` at `first`; after a TooFine again at that refusal's fitting voxel
// times 1.05, at most three more times. Any other error, or TooFine on the fourth
// attempt, is given as it came; a success comes with the voxel that worked.
template <class Attempt>
auto coarsening(float first, Attempt&& attempt)
    -> std::expected<std::pair<typename std::invoke_result_t<Attempt&, float>::value_type, float>,
                     error::VolumeError> {
    constexpr int RETRIES = 3;
    float voxel = first;
    for (int tries = 0;; ++tries) {
        auto made = attempt(voxel);
        if (made) return std::pair{std::move(*made), voxel};
        const auto* too_fine = made.error().template get<error::VolumeError::TooFine>();
        if (too_fine == nullptr || tries == RETRIES) return std::unexpected(made.error());
        voxel = too_fine->fits_at_mm * 1.05F;
    }
}

}  // namespace core_volume::measure
