#pragma once
// Small closed meshes for the slicing tests, built by hand so that their cuts can be
// worked out on paper.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_slicer/contour.hpp"

namespace slicer_test {

using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_slicer::contour::Point;

// A straight prism over a counter-clockwise polygon from z0 to z1, outward-facing.
// With `hole` (counter-clockwise too, one point per outer point) the prism is a ring
// with a through hole; top and bottom are then made of quads between the two rings.
inline Mesh prism(const std::vector<Point>& outer, float z0, float z1, const std::vector<Point>& hole = {}) {
    Mesh m;
    const auto n = static_cast<std::uint32_t>(outer.size());
    for (const Point& p : outer) m.positions.push_back({p.x, p.y, z0});
    for (const Point& p : outer) m.positions.push_back({p.x, p.y, z1});
    auto ob = [](std::uint32_t i) { return i; };
    auto ot = [n](std::uint32_t i) { return n + i; };
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t j = (i + 1) % n;
        m.triangles.push_back({ob(i), ob(j), ot(j)});
        m.triangles.push_back({ob(i), ot(j), ot(i)});
    }
    if (hole.empty()) {
        for (std::uint32_t i = 1; i + 1 < n; ++i) {
            m.triangles.push_back({ot(0), ot(i), ot(i + 1)});
            m.triangles.push_back({ob(0), ob(i + 1), ob(i)});
        }
        return m;
    }
    for (const Point& p : hole) m.positions.push_back({p.x, p.y, z0});
    for (const Point& p : hole) m.positions.push_back({p.x, p.y, z1});
    auto ib = [n](std::uint32_t i) { return 2 * n + i; };
    auto it = [n](std::uint32_t i) { return 3 * n + i; };
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t j = (i + 1) % n;
        // The hole's wall faces into the hole.
        m.triangles.push_back({ib(j), ib(i), it(i)});
        m.triangles.push_back({ib(j), it(i), it(j)});
        m.triangles.push_back({ot(i), ot(j), it(j)});
        m.triangles.push_back({ot(i), it(j), it(i)});
        m.triangles.push_back({ob(i), ib(j), ob(j)});
        m.triangles.push_back({ob(i), ib(i), ib(j)});
    }
    return m;
}

inline std::vector<Point> rect(float x0, float y0, float x1, float y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

inline Mesh box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return prism(rect(x0, y0, x1, y1), z0, z1);
}

// A closed torus around the z axis: `around` steps round the axis, `tube` round the
// tube; outward-facing. Its cuts are rings with holes.
inline Mesh torus(std::uint32_t around, std::uint32_t tube, float major, float minor, float z_centre) {
    Mesh m;
    for (std::uint32_t i = 0; i < around; ++i) {
        const double u = 2.0 * std::numbers::pi * i / around;
        for (std::uint32_t j = 0; j < tube; ++j) {
            const double v = 2.0 * std::numbers::pi * j / tube + 0.1;
            const double r = major + minor * std::cos(v);
            m.positions.push_back({static_cast<float>(r * std::cos(u)), static_cast<float>(r * std::sin(u)),
                                   static_cast<float>(z_centre + minor * std::sin(v))});
        }
    }
    auto at = [&](std::uint32_t i, std::uint32_t j) { return (i % around) * tube + (j % tube); };
    for (std::uint32_t i = 0; i < around; ++i) {
        for (std::uint32_t j = 0; j < tube; ++j) {
            m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return m;
}

}  // namespace slicer_test
