#pragma once
// Small meshes and mesh measures shared by the volume engine's tests.

#include <cstdint>
#include <map>
#include <utility>

#include "core_geometry/mesh.hpp"

namespace volume_test {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;

// The box [lo, hi]: vertex x + 2y + 4z at the corner taking hi on the set bits,
// twelve triangles wound outward.
inline Mesh box(Vec3 lo, Vec3 hi) {
    Mesh m;
    for (std::uint32_t v = 0; v < 8; ++v) {
        m.positions.push_back({(v & 1U) != 0 ? hi.x : lo.x, (v & 2U) != 0 ? hi.y : lo.y, (v & 4U) != 0 ? hi.z : lo.z});
    }
    m.triangles = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                   {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return m;
}

// The cube [0, size]^3.
inline Mesh cube(float size) { return box({0, 0, 0}, {size, size, size}); }

// The signed volume of faces [first, last) by the divergence theorem, in doubles.
inline double signed_volume(const Mesh& m, std::size_t first = 0, std::size_t last = SIZE_MAX) {
    double v = 0.0;
    for (std::size_t i = first; i < last && i < m.triangles.size(); ++i) {
        const auto& t = m.triangles[i];
        const Vec3 a = m.positions[t[0]];
        const Vec3 b = m.positions[t[1]];
        const Vec3 c = m.positions[t[2]];
        const double bc_x = static_cast<double>(b.y) * c.z - static_cast<double>(b.z) * c.y;
        const double bc_y = static_cast<double>(b.z) * c.x - static_cast<double>(b.x) * c.z;
        const double bc_z = static_cast<double>(b.x) * c.y - static_cast<double>(b.y) * c.x;
        v += (a.x * bc_x + a.y * bc_y + a.z * bc_z) / 6.0;
    }
    return v;
}

// Every directed edge used once and met once by its reverse: closed and
// consistently wound.
inline bool closed_and_consistent(const Mesh& m) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    for (const auto& t : m.triangles) {
        for (int k = 0; k < 3; ++k) ++edges[{t[k], t[(k + 1) % 3]}];
    }
    for (const auto& [e, count] : edges) {
        if (count != 1) return false;
        const auto back = edges.find({e.second, e.first});
        if (back == edges.end() || back->second != 1) return false;
    }
    return true;
}

}  // namespace volume_test
