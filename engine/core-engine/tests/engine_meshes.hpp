#pragma once
// Meshes and measures for the engine tests.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "plate_meshes.hpp"

namespace engine_test {

using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;

using plate_test::box;

// The same surface wound the other way round: faces pointing inward.
inline Mesh inverted(Mesh m) {
    for (auto& t : m.triangles) std::swap(t[1], t[2]);
    return m;
}

inline SharedMesh shared(Mesh m) { return std::make_shared<const Mesh>(std::move(m)); }

// The signed volume enclosed, positive for outward faces (divergence theorem, in
// double precision).
inline double volume(const Mesh& m) {
    double v = 0.0;
    for (const auto& t : m.triangles) {
        const auto& a = m.positions[t[0]];
        const auto& b = m.positions[t[1]];
        const auto& c = m.positions[t[2]];
        const double cx = static_cast<double>(b.y) * c.z - static_cast<double>(b.z) * c.y;
        const double cy = static_cast<double>(b.z) * c.x - static_cast<double>(b.x) * c.z;
        const double cz = static_cast<double>(b.x) * c.y - static_cast<double>(b.y) * c.x;
        v += (a.x * cx + a.y * cy + a.z * cz) / 6.0;
    }
    return v;
}

// Every directed edge is matched by one in the opposite direction: closed and
// consistently wound.
inline bool closed(const Mesh& m) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> balance;
    for (const auto& t : m.triangles) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[static_cast<std::size_t>(k)];
            const std::uint32_t b = t[static_cast<std::size_t>((k + 1) % 3)];
            if (a < b) {
                ++balance[{a, b}];
            } else {
                --balance[{b, a}];
            }
        }
    }
    for (const auto& [edge, n] : balance) {
        if (n != 0) return false;
    }
    return true;
}

struct Bounds {
    core_geometry::math::Vec3 lo;
    core_geometry::math::Vec3 hi;
};

inline Bounds bounds(const Mesh& m) {
    Bounds b{m.positions.at(0), m.positions.at(0)};
    for (const auto& p : m.positions) {
        for (int k = 0; k < 3; ++k) {
            b.lo[k] = std::min(b.lo[k], p[k]);
            b.hi[k] = std::max(b.hi[k], p[k]);
        }
    }
    return b;
}

}  // namespace engine_test
