/*
 * Casts a world-space ray against a placed mesh without moving the mesh or rebuilding its tree.
 * The ray goes into mesh space through the inverse placement, the tree finds the hit there, and
 * the point and normal are carried back to world space.
 */
#include "core_geometry/ray.hpp"

#include <cmath>

#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/transform.hpp"

namespace core_geometry::ray {

namespace {

using math::Mat4;
using math::Vec3;

// M * (v, 0): the linear part alone.
inline Vec3 transform_vector(const Mat4& m, Vec3 v) { return m.col3(0) * v.x + m.col3(1) * v.y + m.col3(2) * v.z; }

// v scaled to unit length, or zero when the reciprocal of its length is not a
// finite positive number.
inline Vec3 normalize_or_zero(Vec3 v) {
    // Length 0 gives an infinite reciprocal and infinite length gives 0; the test below rejects
    // both.
    const float rcp = 1.0F / math::length(v);
    if (std::isfinite(rcp) && rcp > 0.0F) return v * rcp;
    return Vec3{};
}

}  // namespace

std::optional<PlacedHit> raycast_placed(const mesh::Mesh& mesh, const bvh::Bvh& tree,
                                        const transform::Transform& placement, const Ray& world) {
    const Mat4 m = placement.to_matrix();
    // A placement that flattens the mesh has no usable inverse, so it counts as a miss.
    if (std::fabs(math::determinant(m)) < 1e-12F) return std::nullopt;
    const Mat4 n = math::inverse(m);

    const Vec3 local_origin = math::transform_point(n, world.origin);
    // Rescaling to unit length makes t a mesh-space length, which is not the world distance when
    // the placement scales.
    const Vec3 local_direction = normalize_or_zero(transform_vector(n, world.direction));
    const auto hit = tree.raycast(mesh, Ray{local_origin, local_direction});
    if (!hit) return std::nullopt;
    const auto [face, t] = *hit;

    const Vec3 local_point = local_origin + local_direction * t;
    const Vec3 point = math::transform_point(m, local_point);

    Vec3 normal{};
    // A face or vertex index out of range leaves the normal zero, but the hit is still reported.
    if (face < mesh.triangles.size()) {
        const mesh::Triangle& tri = mesh.triangles[face];
        const std::size_t count = mesh.positions.size();
        if (tri[0] < count && tri[1] < count && tri[2] < count) {
            const Vec3 v0 = mesh.positions[tri[0]];
            const Vec3 local = math::cross(mesh.positions[tri[1]] - v0, mesh.positions[tri[2]] - v0);
            // The transpose of M^-1: component k is local · (column k of M^-1).
            const Vec3 mapped{math::dot(local, n.col3(0)), math::dot(local, n.col3(1)), math::dot(local, n.col3(2))};
            normal = normalize_or_zero(mapped);
        }
    }

    // Measured again in world space: at scale 2 a local t of 6 becomes 12. This equals the
    // distance only if world.direction has unit length.
    const float distance = math::dot(world.direction, point - world.origin);
    return PlacedHit{face, point, normal, distance};
}

}  // namespace core_geometry::ray
