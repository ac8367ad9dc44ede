#pragma once
// Whether a model turned onto a down direction fits the build volume, and the turn
// about Z that makes it fit.

#include <array>
#include <optional>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"

namespace core_plate::fit {

using core_geometry::math::Vec3;

// The model's extreme vertices in 256 spread directions: a small point set whose hull
// stands in for the model's when it is turned.
struct Envelope {
    std::vector<Vec3> points;           // sorted by x, y, z (total order), no repeats
    float margin = 0.0F;                // mm: 1 % of half the bounding box's diagonal
    std::array<float, 3> plate_mm{};    // build width (X), depth (Y) and height

    // Nothing when the mesh has no vertices. Every vertex counts, whether or not a
    // triangle names it. The extreme points are found in parallel (blocks of vertices
    // joined in order, so the result does not depend on the number of threads).
    [[nodiscard]] static std::optional<Envelope> build(const core_geometry::mesh::Mesh& mesh,
                                                       std::array<float, 3> plate_mm);
};

// The 256 spread directions (and the sphere of the orientation search with its own
// count): z = 1 - (2i + 1)/n, ρ = sqrt(max(1 - z², 0)), φ = 2.3999631 i, all in f32;
// the direction (ρ cos φ, ρ sin φ, z). An n of 0 counts as 1.
[[nodiscard]] Vec3 fibonacci(std::size_t i, std::size_t n);

struct Fitted {
    bool fits = true;
    float turn = 0.0F;  // radians about Z

    friend bool operator==(const Fitted&, const Fitted&) = default;
};

// No envelope: fits, no turn. Otherwise the envelope turned by the shortest rotation
// taking d onto (0, 0, -1) must be no taller than the build height less 2 margins and
// the lift, and its footprint must fit (after some turn about Z) the plate less the
// margin on every side, and 2 mm more when lifted.
[[nodiscard]] Fitted turn_to_fit(const std::optional<Envelope>& envelope, Vec3 d, float lift);

}  // namespace core_plate::fit
