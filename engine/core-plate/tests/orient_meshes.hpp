#pragma once
// Small closed meshes for the orientation tests: a cube, boxes and slabs, a tube (a
// thick-walled pipe), a box with a closed cavity and a tessellated sphere. Every one is
// wound counter-clockwise seen from outside the solid (so the walls of a cavity face
// into the cavity) and shares its vertices between faces; `unwelded` turns any of them
// into a triangle soup with every corner its own vertex, as an STL file gives it.

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <utility>

#include "core_geometry/mesh.hpp"
#include "plate_meshes.hpp"

namespace core_plate_test {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_geometry::mesh::Triangle;

// An axis-aligned box from lo to hi, 12 triangles, faces wound outward.
inline Mesh box(Vec3 lo, Vec3 hi) { return plate_test::box(lo.x, lo.y, lo.z, hi.x, hi.y, hi.z); }

// A cube of the given edge from the origin to (edge, edge, edge).
inline Mesh cube(float edge) { return box({0.0F, 0.0F, 0.0F}, {edge, edge, edge}); }

// A flat plate `width` (X) by `depth` (Y), `thickness` (Z) thick, from the origin.
inline Mesh slab(float width, float depth, float thickness) {
    return box({0.0F, 0.0F, 0.0F}, {width, depth, thickness});
}

// The same faces, wound the other way (normals flipped).
inline Mesh inverted(Mesh m) {
    for (Triangle& t : m.triangles) std::swap(t[1], t[2]);
    return m;
}

// A box from the origin to `outer` with a closed cavity inset by `wall` on every side;
// the cavity's walls face into the cavity. 24 triangles, 16 vertices.
inline Mesh hollow_box(Vec3 outer, float wall) {
    Mesh m = box({0.0F, 0.0F, 0.0F}, outer);
    m.append(inverted(box({wall, wall, wall}, {outer.x - wall, outer.y - wall, outer.z - wall})));
    return m;
}

// A pipe along Z from z = 0 to `height`, centred on the Z axis, between radii `inner`
// and `outer`, with flat annular ends; `segments` (at least 3) corners per ring.
// Vertices per corner j: outer bottom 4j, outer top 4j + 1, inner bottom 4j + 2,
// inner top 4j + 3.
inline Mesh tube(float outer, float inner, float height, std::uint32_t segments) {
    if (segments < 3) segments = 3;
    Mesh m;
    for (std::uint32_t j = 0; j < segments; ++j) {
        const double phi = 2.0 * std::numbers::pi * j / segments;
        const auto c = static_cast<float>(std::cos(phi));
        const auto s = static_cast<float>(std::sin(phi));
        m.positions.push_back({outer * c, outer * s, 0.0F});
        m.positions.push_back({outer * c, outer * s, height});
        m.positions.push_back({inner * c, inner * s, 0.0F});
        m.positions.push_back({inner * c, inner * s, height});
    }
    for (std::uint32_t j = 0; j < segments; ++j) {
        const std::uint32_t a = 4 * j;
        const std::uint32_t b = 4 * ((j + 1) % segments);
        const std::uint32_t ob0 = a, ot0 = a + 1, ib0 = a + 2, it0 = a + 3;
        const std::uint32_t ob1 = b, ot1 = b + 1, ib1 = b + 2, it1 = b + 3;
        m.triangles.push_back({ot0, ob0, ob1});  // outer wall, facing away from the axis
        m.triangles.push_back({ot0, ob1, ot1});
        m.triangles.push_back({it0, ib1, ib0});  // inner wall, facing the axis
        m.triangles.push_back({it0, it1, ib1});
        m.triangles.push_back({ot0, ot1, it1});  // top ring, facing +Z
        m.triangles.push_back({ot0, it1, it0});
        m.triangles.push_back({ob0, ib1, ob1});  // bottom ring, facing -Z
        m.triangles.push_back({ob0, ib0, ib1});
    }
    return m;
}

// A sphere of the given radius about `centre`: poles on the Z axis, `rings` bands of
// latitude (at least 2) and `segments` corners per ring (at least 3);
// 2 * segments * (rings - 1) triangles.
inline Mesh sphere(float radius, std::uint32_t rings, std::uint32_t segments, Vec3 centre = {}) {
    if (rings < 2) rings = 2;
    if (segments < 3) segments = 3;
    Mesh m;
    m.positions.push_back(centre + Vec3{0.0F, 0.0F, radius});
    for (std::uint32_t i = 1; i < rings; ++i) {
        const double theta = std::numbers::pi * i / rings;
        for (std::uint32_t j = 0; j < segments; ++j) {
            const double phi = 2.0 * std::numbers::pi * j / segments;
            m.positions.push_back(centre + Vec3{static_cast<float>(radius * std::sin(theta) * std::cos(phi)),
                                                static_cast<float>(radius * std::sin(theta) * std::sin(phi)),
                                                static_cast<float>(radius * std::cos(theta))});
        }
    }
    const auto south = static_cast<std::uint32_t>(m.positions.size());
    m.positions.push_back(centre + Vec3{0.0F, 0.0F, -radius});
    const auto at = [segments](std::uint32_t ring, std::uint32_t j) { return 1 + (ring - 1) * segments + j % segments; };
    for (std::uint32_t j = 0; j < segments; ++j) m.triangles.push_back({0, at(1, j), at(1, j + 1)});
    for (std::uint32_t i = 1; i + 1 < rings; ++i) {
        for (std::uint32_t j = 0; j < segments; ++j) {
            m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    for (std::uint32_t j = 0; j < segments; ++j) m.triangles.push_back({south, at(rings - 1, j + 1), at(rings - 1, j)});
    return m;
}

// Every triangle with its own three vertices, in triangle order (as an STL file gives
// the mesh); triangles naming a vertex outside the list are kept as they are.
inline Mesh unwelded(const Mesh& m) {
    Mesh out;
    const auto n = m.positions.size();
    for (const Triangle& t : m.triangles) {
        if (t[0] >= n || t[1] >= n || t[2] >= n) {
            out.triangles.push_back(t);
            continue;
        }
        const auto base = static_cast<std::uint32_t>(out.positions.size());
        for (std::uint32_t k : t) out.positions.push_back(m.positions[k]);
        out.triangles.push_back({base, base + 1, base + 2});
    }
    return out;
}

// Every position moved by `offset`.
inline Mesh moved(Mesh m, Vec3 offset) {
    for (Vec3& p : m.positions) p = p + offset;
    return m;
}

// The mesh as the shared, read-only record the plate code takes.
inline SharedMesh shared(Mesh m) { return std::make_shared<const Mesh>(std::move(m)); }

// Six times the enclosed volume (positive for a closed mesh wound outward), in double.
inline double six_volume(const Mesh& m) {
    double sum = 0.0;
    for (const Triangle& t : m.triangles) {
        const Vec3 a = m.positions[t[0]], b = m.positions[t[1]], c = m.positions[t[2]];
        sum += static_cast<double>(a.x) * (static_cast<double>(b.y) * c.z - static_cast<double>(b.z) * c.y) -
               static_cast<double>(a.y) * (static_cast<double>(b.x) * c.z - static_cast<double>(b.z) * c.x) +
               static_cast<double>(a.z) * (static_cast<double>(b.x) * c.y - static_cast<double>(b.y) * c.x);
    }
    return sum;
}

}  // namespace core_plate_test
