#pragma once
// Surfaces of revolution: a list of rings along an axis, optionally closed by apex
// points, swept around the axis into a closed triangle surface. Every round piece of
// a support (heads, struts, trunks, flares, pads, braces) is drawn by `sweep`.

#include <cstdint>
#include <optional>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"

namespace core_supports::mesher::tube {

using core_geometry::math::Vec3;

// One ring: its offset along the tube's axis from the origin, and its radius (mm).
struct Ring {
    float offset = 0.0F;
    float radius = 0.0F;

    friend bool operator==(const Ring&, const Ring&) = default;
};

struct Tube {
    std::vector<Ring> rings;   // in order of increasing offset
    std::optional<Vec3> start;  // apex closing the first ring; a flat disc when absent
    std::optional<Vec3> end;    // apex closing the last ring; a flat disc when absent
    std::uint32_t sides = 3;    // vertices per ring
    Vec3 origin;
    Vec3 axis{0.0F, 0.0F, -1.0F};  // unit

    friend bool operator==(const Tube&, const Tube&) = default;
};

// Pushes a ring by the one rule every ring list follows: its offset is raised to the
// last ring's when smaller (offsets never decrease), and the ring is dropped when both
// its offset and its radius lie within 0.0001 of the last ring's.
void push(std::vector<Ring>& rings, Ring ring);

// Appends the tube's closed surface: the start point (or the first ring's centre),
// `sides` vertices per ring (ring k, vertex j at angle j 2π / sides in the frame
// u = (1, 0, 0) when |axis.z| > 0.999, else (axis.y, -axis.x, 0) normalised, and
// v = u x axis), then the end point (or the last ring's centre): 2 + n sides vertices
// and 2 n sides triangles for n rings. A tube without rings, or with one ring and no
// start point, adds nothing. `sides` is used as given (callers clamp it).
void sweep(core_geometry::mesh::Mesh& mesh, const Tube& tube);

}  // namespace core_supports::mesher::tube
