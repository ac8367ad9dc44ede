// Painting face regions: the flood over faces that lean like the seed, and the
// brush dab over the faces near a world point.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "core_geometry/closest.hpp"
#include "core_geometry/triangle.hpp"
#include "core_supports/region.hpp"
#include "region_bits.hpp"

namespace core_supports::region {

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;

struct Dir {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

bool corners_exist(const Mesh& mesh, std::size_t face) {
    const std::size_t n = mesh.positions.size();
    const core_geometry::mesh::Triangle& t = mesh.triangles[face];
    return t[0] < n && t[1] < n && t[2] < n;
}

// The face's unit normal in double precision (the corners' order gives its side),
// or none when the face names a missing vertex, has no area or is not finite.
// Double precision keeps tiny faces from losing their normal to underflow.
std::optional<Dir> unit_normal(const Mesh& mesh, std::size_t face) {
    if (!corners_exist(mesh, face)) return std::nullopt;
    const core_geometry::mesh::Triangle& t = mesh.triangles[face];
    const Vec3 a = mesh.positions[t[0]];
    const Vec3 b = mesh.positions[t[1]];
    const Vec3 c = mesh.positions[t[2]];
    const Dir u{double{b.x} - a.x, double{b.y} - a.y, double{b.z} - a.z};
    const Dir v{double{c.x} - a.x, double{c.y} - a.y, double{c.z} - a.z};
    const Dir n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (!(len > 0.0) || !std::isfinite(len)) return std::nullopt;
    return Dir{n.x / len, n.y / len, n.z / len};
}

double dot(const Dir& a, const Dir& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

float max_abs(Vec3 p) { return std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); }

// The model-space point that the placement's linear part and translation take to
// `world`, solved in double precision; none when the linear part is singular or the
// answer is not finite.
std::optional<Vec3> model_point(const core_geometry::math::Mat3& linear, Vec3 translation, Vec3 world) {
    const Vec3 c0 = linear.cols[0];
    const Vec3 c1 = linear.cols[1];
    const Vec3 c2 = linear.cols[2];
    // Rows of the matrix whose columns are c0, c1, c2.
    const double m[3][3] = {{c0.x, c1.x, c2.x}, {c0.y, c1.y, c2.y}, {c0.z, c1.z, c2.z}};
    const double r[3] = {double{world.x} - translation.x, double{world.y} - translation.y,
                         double{world.z} - translation.z};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
    // Cramer's rule: each coordinate is the determinant with one column replaced.
    const auto solve = [&](int col) {
        double a[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) a[i][j] = j == col ? r[i] : m[i][j];
        }
        return (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0])) /
               det;
    };
    const Vec3 p{static_cast<float>(solve(0)), static_cast<float>(solve(1)), static_cast<float>(solve(2))};
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return std::nullopt;
    return p;
}

}  // namespace

Flooded Region::flood(const Mesh& mesh, const core_geometry::topology::Adjacency& adjacency, std::uint32_t seed,
                      bool value, float angle_deg) {
    const std::size_t faces = mesh.triangles.size();
    if (seed >= faces) return {};
    const std::optional<Dir> seed_normal = unit_normal(mesh, seed);
    if (!seed_normal) return {};
    const double limit = std::cos(static_cast<double>(angle_deg) * (std::numbers::pi / 180.0));

    Flooded out;
    std::vector<bool> seen(faces, false);
    std::vector<std::uint32_t> pending{seed};
    seen[seed] = true;
    while (!pending.empty()) {
        const std::uint32_t face = pending.back();
        pending.pop_back();
        ++out.written;
        if (bits::put(words, face, value)) ++out.changed;
        for (const std::uint32_t next : adjacency.neighbours(face)) {
            if (next >= faces || seen[next]) continue;
            // Whether a face passes depends on the seed alone, so a face that fails
            // once fails from every side and need not be tested again.
            seen[next] = true;
            const std::optional<Dir> n = unit_normal(mesh, next);
            if (n && dot(*n, *seed_normal) >= limit) pending.push_back(next);
        }
    }
    if (out.changed > 0) marked = bits::count(words);
    return out;
}

bool Region::brush(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh,
                   const core_geometry::transform::Transform& placement, Vec3 world, bool value, float radius_mm) {
    if (!(radius_mm >= 0.0F)) return false;
    if (!std::isfinite(world.x) || !std::isfinite(world.y) || !std::isfinite(world.z)) return false;

    const std::size_t faces = mesh.triangles.size();
    const core_geometry::math::Mat3 linear = placement.linear();
    const core_geometry::math::Mat4 matrix = placement.to_matrix();
    const bool mirrors = core_geometry::math::determinant(linear) < 0.0F;

    // Candidates: the hierarchy's faces around the model-space point, within the
    // radius as it shrinks at most under the placement, padded for the rounding of
    // the world corners and of the inverse; every face when the placement has no
    // inverse.
    std::vector<std::uint32_t> candidates;
    const std::optional<Vec3> local = model_point(linear, placement.translation, world);
    if (local) {
        const double scale = core_geometry::transform::smallest_scale(linear);
        const double reach = static_cast<double>(radius_mm) / scale * (1.0 + 1e-4) +
                             1e-4 * (1.0 + max_abs(*local)) + 1e-5 * (1.0 + max_abs(world)) / scale;
        bvh.faces_within(*local, static_cast<float>(reach), candidates);
    } else {
        candidates.resize(faces);
        for (std::size_t f = 0; f < faces; ++f) candidates[f] = static_cast<std::uint32_t>(f);
    }

    const float limit = radius_mm * radius_mm;
    bool changed = false;
    for (const std::uint32_t face : candidates) {
        if (face >= faces || !corners_exist(mesh, face)) continue;
        const core_geometry::mesh::Triangle& t = mesh.triangles[face];
        const Vec3 a = core_geometry::math::transform_point(matrix, mesh.positions[t[0]]);
        Vec3 b = core_geometry::math::transform_point(matrix, mesh.positions[t[1]]);
        Vec3 c = core_geometry::math::transform_point(matrix, mesh.positions[t[2]]);
        // Corner order as the placed mesh has it, so the distance is that of its face.
        if (mirrors) std::swap(b, c);
        const Vec3 near = core_geometry::closest::point_triangle(world, core_geometry::triangle::Triangle{a, b, c});
        if (!(core_geometry::math::length_squared(near - world) <= limit)) continue;
        changed = bits::put(words, face, value) || changed;
    }
    if (changed) marked = bits::count(words);
    return changed;
}

}  // namespace core_supports::region
