/*
 * Turns a picked face into a flat plane, or into a nearby corner or edge point, both in world
 * space. Plane::of and Placed::caught walk the mesh through an adjacency handed in by the caller,
 * and Measure::adjacency_for builds one and keeps it for the last mesh asked about. Measure holds
 * up to two planes and two points; a third pick of either sort starts a new pair. Triangle corners
 * are checked against the position list before they are read.
 */
#include "quorvel_app/measure.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core_geometry/closest.hpp"
#include "core_geometry/hash.hpp"
#include "core_geometry/triangle.hpp"
#include "core_supports/region.hpp"
#include "quorvel_app/identity.hpp"

namespace quorvel_app::measure {

namespace {

using core_geometry::math::cross;
using core_geometry::math::dot;
using core_geometry::math::length;
using core_geometry::math::transform_point;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;

// Whether every corner of `t` names a position of `mesh`.
bool in_range(const Mesh& mesh, const Triangle& t) {
    const std::size_t n = mesh.positions.size();
    return t[0] < n && t[1] < n && t[2] < n;
}

// The face's unit normal in model space; zero for a face without a usable area.
Vec3 unit_normal(const Mesh& mesh, const Triangle& t) {
    const Vec3 a = mesh.positions[t[0]];
    const Vec3 b = mesh.positions[t[1]];
    const Vec3 c = mesh.positions[t[2]];
    const Vec3 n = cross(b - a, c - a);
    const float len = length(n);
    // The negated test also turns away a NaN length; isfinite catches an overflow.
    if (!(len > 0.0F) || !std::isfinite(len)) return Vec3{};
    return n / len;
}

bool holds(const Triangle& t, std::uint32_t v) { return t[0] == v || t[1] == v || t[2] == v; }

}  // namespace

std::optional<Plane> Plane::of(const scene::SceneObject& model, const core_geometry::topology::Adjacency& adjacency,
                               std::uint32_t face) {
    if (!model.mesh) return std::nullopt;
    const Mesh& mesh = *model.mesh;
    core_supports::region::Region region;
    region.flood(mesh, adjacency, face, true, PLANE_ANGLE_DEG);
    std::vector<std::uint32_t> faces = region.faces();
    if (faces.empty()) return std::nullopt;

    // Corners are moved to world space before the cross product, so a model's uneven scale is
    // already in the areas and the normal.
    const Mat4 matrix = model.transform.to_matrix();
    float area = 0.0F;
    Vec3 weighted{};
    Vec3 normal{};
    for (const std::uint32_t f : faces) {
        if (f >= mesh.triangles.size()) continue;
        const Triangle& t = mesh.triangles[f];
        if (!in_range(mesh, t)) continue;
        const Vec3 a = transform_point(matrix, mesh.positions[t[0]]);
        const Vec3 b = transform_point(matrix, mesh.positions[t[1]]);
        const Vec3 c = transform_point(matrix, mesh.positions[t[2]]);
        const Vec3 n = cross(b - a, c - a);
        const Vec3 centroid = (a + b + c) / 3.0F;
        // Twice the triangle's area. The factor cancels in weighted / area: doubled areas 1 and 3
        // with centroids at x = 0 and x = 4 give (0 + 12) / 4 = 3.
        const float doubled = length(n);
        area += doubled;
        weighted = weighted + centroid * doubled;
        normal = normal + n;
    }
    if (!(area > PLANE_MIN_AREA)) return std::nullopt;
    const float len = length(normal);
    // Normals that cancel out give a length of zero and an infinite reciprocal, so no plane is
    // made; a NaN fails here too.
    if (!std::isnormal(1.0F / len)) return std::nullopt;
    return Plane{
        .faces = std::move(faces),
        .object = model.id,
        .mesh = model.mesh,
        .point = weighted / area,
        .normal = normal / len,
    };
}

Placed Placed::of(const scene::SceneObject& model) {
    return Placed{.matrix = model.transform.to_matrix(), .mesh = model.mesh};
}

std::optional<Caught> Placed::caught(const core_geometry::topology::Adjacency& adjacency, std::uint32_t face,
                                     Vec3 hit, float radius, bool edges) const {
    if (!mesh || std::isnan(radius) || std::isnan(hit.x) || std::isnan(hit.y) || std::isnan(hit.z)) {
        return std::nullopt;
    }
    const Mesh& m = *mesh;
    if (face >= m.triangles.size()) return std::nullopt;

    const auto world = [&](std::uint32_t v) { return transform_point(matrix, m.positions[v]); };

    // The faces near the pick, depth first from it.
    std::vector<std::uint32_t> collected;
    core_geometry::hash::FastSet<std::uint32_t> visited;
    std::vector<std::uint32_t> stack{face};
    while (!stack.empty() && collected.size() < CAUGHT_FACES_MAX) {
        const std::uint32_t f = stack.back();
        stack.pop_back();
        // A face can wait on the stack more than once, pushed by different neighbours; only its
        // first visit counts.
        if (!visited.insert(f).second) continue;
        if (f >= m.triangles.size()) continue;
        const Triangle& t = m.triangles[f];
        if (!in_range(m, t)) continue;
        const core_geometry::triangle::Triangle placed{world(t[0]), world(t[1]), world(t[2])};
        const Vec3 nearest = core_geometry::closest::point_triangle(hit, placed);
        // A face out of reach is not walked past, so only faces joined to the pick through others
        // within the radius are considered.
        if (!(length(nearest - hit) <= radius)) continue;
        collected.push_back(f);
        const auto next = adjacency.neighbours(f);
        // Pushed last to first, so the first neighbour is walked first.
        for (auto it = next.rbegin(); it != next.rend(); ++it) {
            if (!visited.contains(*it)) stack.push_back(*it);
        }
    }

    std::optional<Caught> best;
    float best_distance = 0.0F;
    const auto offer = [&](Vec3 point) {
        const float distance = length(point - hit);
        if (!(distance <= radius)) return;
        // On a tie the earlier offer stays.
        if (best && !(distance < best_distance)) return;
        best = Caught{.point = point, .kind = edges ? CAUGHT_EDGE : CAUGHT_CORNER};
        best_distance = distance;
    };

    for (const std::uint32_t f : collected) {
        const Triangle& t = m.triangles[f];
        const Vec3 own = unit_normal(m, t);
        const auto next = adjacency.neighbours(f);
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t va = t[static_cast<std::size_t>(k)];
            const std::uint32_t vb = t[static_cast<std::size_t>((k + 1) % 3)];
            // A side without a neighbour across it stays a feature, as on an open border.
            // Otherwise the first neighbour holding both corners decides, by how far the two
            // normals turn apart.
            bool feature = true;
            for (const std::uint32_t g : next) {
                if (g >= m.triangles.size()) continue;
                const Triangle& other = m.triangles[g];
                if (!holds(other, va) || !holds(other, vb)) continue;
                feature = !in_range(m, other) || dot(own, unit_normal(m, other)) < FEATURE_COS;
                break;
            }
            if (!feature) continue;
            const Vec3 a = world(va);
            const Vec3 b = world(vb);
            if (!edges) {
                offer(a);
                offer(b);
                continue;
            }
            const Vec3 d = b - a;
            const float dd = dot(d, d);
            // Avoids dividing by the square of a nearly zero length; one end stands for the whole
            // side.
            if (dd <= SHORT_SIDE_SQUARED) {
                offer(a);
            } else {
                // Nearest point on the side. From a = (0, 0, 0) to b = (10, 0, 0) with the hit at
                // (4, 1, 0), s = 40 / 100 = 0.4 gives (4, 0, 0); a hit at x = 12 is clamped to b.
                const float s = std::clamp(dot(hit - a, d) / dd, 0.0F, 1.0F);
                offer(a + d * s);
            }
        }
    }
    return best;
}

void Measure::clear() {
    first_plane.reset();
    second_plane.reset();
    first_point.reset();
    second_point.reset();
    last_snap = CAUGHT_NONE;
}

void Measure::take_plane(Plane plane) {
    if (!first_plane || second_plane) {
        first_plane = std::move(plane);
        second_plane.reset();
    } else {
        second_plane = std::move(plane);
    }
}

void Measure::take_point(Vec3 point, std::uint8_t kind) {
    if (!first_point || second_point) {
        first_point = point;
        second_point.reset();
    } else {
        second_point = point;
    }
    // The kind describes the latest point; take_plane leaves it alone.
    last_snap = kind;
}

// The cache is keyed by the mesh's serial, so a replaced mesh gets a fresh adjacency. Callers
// share ownership, so one they still hold outlives its replacement here.
SharedAdjacency Measure::adjacency_for(const core_geometry::mesh::SharedMesh& mesh) {
    if (!mesh) return nullptr;
    const std::uint64_t serial = identity::of(mesh);
    if (adjacency && adjacency_mesh == serial) return adjacency;
    using core_geometry::topology::Adjacency;
    adjacency = std::make_shared<const Adjacency>(Adjacency::of(*mesh));
    adjacency_mesh = serial;
    return adjacency;
}

}  // namespace quorvel_app::measure
