#pragma once
// Texture relief: a model's surface moved outward by a height given at each surface
// point (a picture's brightness times a depth), through its distance field. This
// header holds the relief's inputs and the value rule that lowers the model's field
// near the surface by the height at the nearest surface point; `csg::assemble` turns
// the rule into the relief's field.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_volume/lattice.hpp"
#include "core_volume/sdf.hpp"

namespace core_volume::relief {

// The height (brightness, normally 0 to 1) at `point`, a point of face `face` (its
// position in the mesh's triangles); none leaves the point where it is. Called
// concurrently from worker threads: it must only read shared data.
using Displacement = std::function<std::optional<float>(std::size_t face, core_geometry::math::Vec3 point)>;

// What a caller asks of a relief; a plain record.
struct ReliefSettings {
    // Memory budget of the field build, in bytes; 0 means no limit.
    std::uint64_t budget_bytes = 0;
    // The depth in mm by which height 1 moves the surface outward; negative sinks it in.
    float amplitude_mm = 0.0F;
    // 0 to 1 (clamped where used): a finer lattice when larger.
    float precision = 0.0F;

    friend bool operator==(const ReliefSettings&, const ReliefSettings&) = default;
};

// The relief rule over the model's field `field` (built from `mesh`, with `bvh` the
// tree over the same mesh): at lattice point p, B = field.value(p); when |B| >=
// field.far (band edge or absent tile) the value is B, untouched and without any
// query; else the surface point nearest to p * voxel_mm is looked up and, when there
// is one and the displacement answers a height h there, the value is B - h *
// amplitude_mm, otherwise B (also when the
// displacement is empty). Its zero level lies h * amplitude_mm farther out along
// the direction to the nearest surface point; its result belongs in a band of
// field.far - |amplitude_mm|. Holds references only: everything it reads must
// outlive it. Safe to call from many threads at once.
struct Rule {
    const sdf::Sdf& field;
    const core_geometry::mesh::Mesh& mesh;
    const core_geometry::bvh::Bvh& bvh;
    const Displacement& displacement;
    float amplitude_mm = 0.0F;

    [[nodiscard]] float operator()(sdf::Lattice p) const;
};

}  // namespace core_volume::relief
