#pragma once
// Procedural models for the support tests: boxes, slabs, tilted planes and a
// faceted sphere, each wrapped as a placed model with its hierarchy.

#include <cmath>
#include <memory>
#include <numbers>
#include <utility>

#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/column.hpp"
#include "core_supports/region.hpp"
#include "core_supports/tree.hpp"

namespace supports_test {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;

// An axis-aligned box from (x0, y0, z0) to (x1, y1, z1), faces wound outward.
// Faces 0-1 bottom, 2-3 top, 4-5 front (y0), 6-7 right (x1), 8-9 back (y1), 10-11 left (x0).
inline Mesh box(float x0, float y0, float z0, float x1, float y1, float z1) {
    Mesh m;
    m.positions = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                   {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    m.triangles = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                   {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    return m;
}

// Both meshes in one.
inline Mesh join(Mesh a, const Mesh& b) {
    a.append(b);
    return a;
}

// One square quad of half-size `half` centred on `centre`, facing along `normal`
// (unit): two triangles wound counter-clockwise seen from the side the normal points to.
inline Mesh quad(Vec3 centre, Vec3 normal, float half) {
    using core_geometry::math::cross;
    using core_geometry::math::length;
    Vec3 a = std::abs(normal.z) > 0.9F ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
    Vec3 u = cross(a, normal);
    u = u / length(u);
    Vec3 v = cross(normal, u);
    Mesh m;
    m.positions = {centre - u * half - v * half, centre + u * half - v * half, centre + u * half + v * half,
                   centre - u * half + v * half};
    m.triangles = {{0, 1, 2}, {0, 2, 3}};
    return m;
}

// A UV sphere of `rings` latitude bands and `segments` longitude steps, wound outward.
inline Mesh sphere(Vec3 centre, float radius, int rings, int segments) {
    Mesh m;
    m.positions.push_back(centre + Vec3{0, 0, radius});
    for (int i = 1; i < rings; ++i) {
        const double th = std::numbers::pi * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double ph = 2 * std::numbers::pi * j / segments;
            m.positions.push_back(centre + Vec3{static_cast<float>(radius * std::sin(th) * std::cos(ph)),
                                                static_cast<float>(radius * std::sin(th) * std::sin(ph)),
                                                static_cast<float>(radius * std::cos(th))});
        }
    }
    m.positions.push_back(centre - Vec3{0, 0, radius});
    const auto ring = [segments](int i, int j) {
        return static_cast<std::uint32_t>(1 + (i - 1) * segments + (j % segments));
    };
    const auto bottom = static_cast<std::uint32_t>(m.positions.size() - 1);
    for (int j = 0; j < segments; ++j) m.triangles.push_back({0, ring(1, j), ring(1, j + 1)});
    for (int i = 1; i + 1 < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            m.triangles.push_back({ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
            m.triangles.push_back({ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
        }
    }
    for (int j = 0; j < segments; ++j) m.triangles.push_back({bottom, ring(rings - 1, j + 1), ring(rings - 1, j)});
    return m;
}

// The mesh as a placed model with its hierarchy.
inline core_supports::column::PlacedModel placed(Mesh mesh, core_geometry::transform::Transform placement = {},
                                                 const core_supports::region::Region* blocked = nullptr) {
    auto shared = std::make_shared<const Mesh>(std::move(mesh));
    core_supports::column::PlacedModel model;
    model.placement = placement;
    model.mesh = shared;
    model.bvh = std::make_shared<const core_geometry::bvh::Bvh>(core_geometry::bvh::Bvh::build(*shared));
    if (blocked != nullptr) model.blocked = core_supports::region::Blocked::shared(*shared, *blocked, placement);
    return model;
}

}  // namespace supports_test

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace supports_test {

// The volume a mesh encloses, summed over origin tetrahedra in double precision:
// positive for a closed surface wound outward.
inline double enclosed_volume(const Mesh& m) {
    double sum = 0.0;
    for (const auto& t : m.triangles) {
        const Vec3 a = m.positions[t[0]];
        const Vec3 b = m.positions[t[1]];
        const Vec3 c = m.positions[t[2]];
        sum += (double{a.x} * (double{b.y} * c.z - double{b.z} * c.y) +
                double{a.y} * (double{b.z} * c.x - double{b.x} * c.z) +
                double{a.z} * (double{b.x} * c.y - double{b.y} * c.x)) /
               6.0;
    }
    return sum;
}

// True when every directed edge of the mesh occurs exactly once and its reverse
// exactly once too: a closed surface wound one way throughout.
inline bool edges_paired(const Mesh& m) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (const auto& t : m.triangles) {
        for (int k = 0; k < 3; ++k) ++uses[{t[k], t[(k + 1) % 3]}];
    }
    for (const auto& [edge, n] : uses) {
        const auto back = uses.find({edge.second, edge.first});
        if (n != 1 || back == uses.end() || back->second != 1) return false;
    }
    return true;
}

// The mesh split into its pieces (triangles joined through shared vertices), in the
// order of their first vertex; each piece keeps its vertices in their order.
inline std::vector<Mesh> pieces_of(const Mesh& m) {
    std::vector<std::uint32_t> up(m.positions.size());
    for (std::uint32_t i = 0; i < up.size(); ++i) up[i] = i;
    const auto find = [&up](std::uint32_t i) {
        while (up[i] != i) i = up[i] = up[up[i]];
        return i;
    };
    for (const auto& t : m.triangles) {
        for (int k = 1; k < 3; ++k) {
            const std::uint32_t a = find(t[0]);
            const std::uint32_t b = find(t[k]);
            if (a != b) up[std::max(a, b)] = std::min(a, b);
        }
    }
    std::map<std::uint32_t, std::size_t> slot;  // root vertex -> piece
    std::vector<Mesh> out;
    std::vector<std::uint32_t> local(m.positions.size(), 0);
    std::vector<bool> used(m.positions.size(), false);
    for (const auto& t : m.triangles) {
        for (const std::uint32_t v : t) used[v] = true;
    }
    for (std::uint32_t v = 0; v < m.positions.size(); ++v) {
        if (!used[v]) continue;
        const auto [it, fresh] = slot.try_emplace(find(v), out.size());
        if (fresh) out.emplace_back();
        Mesh& piece = out[it->second];
        local[v] = static_cast<std::uint32_t>(piece.positions.size());
        piece.positions.push_back(m.positions[v]);
    }
    for (const auto& t : m.triangles) {
        out[slot.at(find(t[0]))].triangles.push_back({local[t[0]], local[t[1]], local[t[2]]});
    }
    return out;
}

// The area of a regular polygon of `sides` corners on a circle of `radius`.
inline double polygon_area(int sides, double radius) {
    return 0.5 * sides * radius * radius * std::sin(2.0 * std::numbers::pi / sides);
}

// A vertical trunk whose root stands at `root_z` over the plate at (x, y), with one
// contact 2 above the root (node 1, carrying point 0).
inline core_supports::tree::SupportTree plate_trunk(float x, float y, float root_z, std::uint16_t group = 0) {
    using core_supports::tree::TreeNode;
    core_supports::tree::SupportTree t;
    t.nodes = {TreeNode{.position = {x, y, root_z}, .radius_mm = 0.5F, .parent = std::nullopt, .point = std::nullopt},
               TreeNode{.position = {x, y, root_z + 2.0F}, .radius_mm = 0.5F, .parent = 0U, .point = 0U}};
    t.root = 0;
    t.landing.base = {x, y, 0.0F};
    t.group = group;
    return t;
}

// The same trunk standing on the model at height z.
inline core_supports::tree::SupportTree model_trunk(float x, float y, float z, float root_z) {
    core_supports::tree::SupportTree t = plate_trunk(x, y, root_z);
    t.landing.base = {x, y, z};
    t.landing.on_model = true;
    return t;
}

}  // namespace supports_test

namespace supports_test {

// A closed frustum around the vertical axis through (x, y): radius r0 at z0, r1 at
// z1 (both above 0), `segments` sides, wound outward. Vertices: the bottom centre,
// the top centre, the bottom ring, the top ring (rings from angle 0, counter-clockwise).
inline Mesh frustum(float x, float y, float z0, float r0, float z1, float r1, int segments) {
    Mesh m;
    m.positions.push_back({x, y, z0});
    m.positions.push_back({x, y, z1});
    for (const auto& [z, r] : {std::pair{z0, r0}, std::pair{z1, r1}}) {
        for (int j = 0; j < segments; ++j) {
            const double a = 2.0 * std::numbers::pi * j / segments;
            m.positions.push_back({x + static_cast<float>(r * std::cos(a)), y + static_cast<float>(r * std::sin(a)), z});
        }
    }
    const auto n = static_cast<std::uint32_t>(segments);
    for (std::uint32_t j = 0; j < n; ++j) {
        const std::uint32_t b0 = 2 + j;
        const std::uint32_t b1 = 2 + (j + 1) % n;
        const std::uint32_t t0 = b0 + n;
        const std::uint32_t t1 = b1 + n;
        m.triangles.push_back({0, b1, b0});
        m.triangles.push_back({1, t0, t1});
        m.triangles.push_back({b0, b1, t1});
        m.triangles.push_back({b0, t1, t0});
    }
    return m;
}

}  // namespace supports_test
