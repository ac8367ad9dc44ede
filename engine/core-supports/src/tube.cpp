#include "core_supports/mesher/tube.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace core_supports::mesher::tube {

namespace {

using core_geometry::math::cross;
using core_geometry::math::length;

// Two rings closer than this in both offset and radius are one ring.
constexpr float SAME_RING_MM = 0.0001F;
// 2π in 32-bit floats.
constexpr float TWO_PI = 6.2831855F;

}  // namespace

void push(std::vector<Ring>& rings, Ring ring) {
    if (!rings.empty()) {
        const Ring& last = rings.back();
        if (ring.offset < last.offset) ring.offset = last.offset;
        if (std::abs(ring.offset - last.offset) < SAME_RING_MM && std::abs(ring.radius - last.radius) < SAME_RING_MM) {
            return;
        }
    }
    rings.push_back(ring);
}

void sweep(core_geometry::mesh::Mesh& mesh, const Tube& tube) {
    const std::size_t count = tube.rings.size();
    if (count == 0 || (count == 1 && !tube.start) || tube.sides == 0) return;

    const Vec3 axis = tube.axis;
    Vec3 u{1.0F, 0.0F, 0.0F};
    if (!(std::abs(axis.z) > 0.999F)) {
        // The axis crossed with +z; not zero here unless the axis itself is not a unit
        // vector, in which case the frame is as degenerate as the axis.
        const Vec3 w{axis.y, -axis.x, 0.0F};
        u = w / length(w);
    }
    const Vec3 v = cross(u, axis);

    const std::uint32_t sides = tube.sides;
    const auto first = static_cast<std::uint32_t>(mesh.positions.size());

    // Unit directions around the axis, computed once for every ring.
    std::vector<Vec3> around;
    around.reserve(sides);
    for (std::uint32_t j = 0; j < sides; ++j) {
        const float theta = static_cast<float>(j) * TWO_PI / static_cast<float>(sides);
        around.push_back(u * std::cos(theta) + v * std::sin(theta));
    }

    // Written in place into storage grown once per tube (geometrically, so that a
    // mesh of many tubes is not copied once per tube).
    const std::size_t vertex_count = 2 + count * sides;
    const std::size_t triangle_count = 2 * count * sides;
    mesh.positions.resize(mesh.positions.size() + vertex_count);
    mesh.triangles.resize(mesh.triangles.size() + triangle_count);
    Vec3* p = mesh.positions.data() + first;
    *p++ = tube.start ? *tube.start : tube.origin + axis * tube.rings.front().offset;
    for (const Ring& ring : tube.rings) {
        const Vec3 centre = tube.origin + axis * ring.offset;
        for (const Vec3& dir : around) *p++ = centre + dir * ring.radius;
    }
    *p = tube.end ? *tube.end : tube.origin + axis * tube.rings.back().offset;

    const std::uint32_t s = first;
    const auto e = static_cast<std::uint32_t>(first + vertex_count - 1);
    // Vertex j (taken modulo the side count) of ring k.
    const auto at = [first, sides](std::size_t k, std::uint32_t j) {
        return first + 1 + static_cast<std::uint32_t>(k) * sides + j % sides;
    };
    core_geometry::mesh::Triangle* t = mesh.triangles.data() + (mesh.triangles.size() - triangle_count);
    for (std::uint32_t j = 0; j < sides; ++j) *t++ = {s, at(0, j), at(0, j + 1)};
    for (std::size_t k = 0; k + 1 < count; ++k) {
        for (std::uint32_t j = 0; j < sides; ++j) {
            *t++ = {at(k, j), at(k + 1, j), at(k, j + 1)};
            *t++ = {at(k, j + 1), at(k + 1, j), at(k + 1, j + 1)};
        }
    }
    for (std::uint32_t j = 0; j < sides; ++j) *t++ = {e, at(count - 1, j + 1), at(count - 1, j)};
}

}  // namespace core_supports::mesher::tube
