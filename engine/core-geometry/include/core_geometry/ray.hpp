#pragma once
// Rays, and the ray cast against a placed model: the world ray is taken into the
// model's own coordinates through the inverse placement, cast against the model's
// hierarchy and the hit carried back to the world.

#include <cstddef>
#include <optional>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"

// Declared only, so that the hierarchy's header (which includes this one for `Ray`)
// stays light; callers of `raycast_placed` hold both already.
namespace core_geometry::bvh {
struct Bvh;
}
namespace core_geometry::transform {
struct Transform;
}

namespace core_geometry::ray {

// A ray from `origin` along `direction`; the direction is used as given (never
// normalised by the hierarchy), so distances along it count direction lengths.
struct Ray {
    math::Vec3 origin;
    math::Vec3 direction;

    friend constexpr bool operator==(const Ray&, const Ray&) = default;
};

struct PlacedHit {
    std::size_t face = 0;  // the face the local ray cast reported
    math::Vec3 point;      // world position of the hit
    math::Vec3 normal;     // world unit normal of the face, or all zero
    float distance = 0.0F;  // world direction · (point − world origin)

    friend constexpr bool operator==(const PlacedHit&, const PlacedHit&) = default;
};

// The first face of a placed model that a world ray meets. `mesh` and `tree` are in
// the model's own coordinates and the tree was built from the mesh; `world` should
// have a unit direction, so that `distance` measures world millimetres. None when
// the ray meets nothing or when the placement's matrix cannot be inverted
// (|determinant| below 1e-12).
[[nodiscard]] std::optional<PlacedHit> raycast_placed(const mesh::Mesh& mesh, const bvh::Bvh& tree,
                                                      const transform::Transform& placement, const Ray& world);

}  // namespace core_geometry::ray
