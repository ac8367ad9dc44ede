#pragma once
// Alignment pins for the two parts of a plane cut: where to put them on the lower
// part's cut face (spread as far apart as the face allows, clear of its rim), and the
// closed mesh of one cylindrical pin.

#include <array>
#include <cstddef>
#include <vector>

#include "core_geometry/clip.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"

namespace core_geometry::pins {

using math::Vec3;
// A point in the plane's 2D coordinates.
using Point = std::array<float, 2>;

// The right-handed frame (u, v, d) of a unit direction d.
struct Basis {
    Vec3 u;
    Vec3 v;
};
[[nodiscard]] Basis basis(Vec3 d);

// The cut face of one part, flattened into the plane. A point P has the coordinates
// ((P - origin) . u_axis, (P - origin) . v_axis) and goes back to 3D as
// origin + u_axis * x + v_axis * y.
struct Cap {
    std::vector<std::array<Point, 3>> faces;  // the cap triangles
    std::vector<std::array<Point, 2>> rim;    // edges that one cap triangle uses, lower vertex first
    Vec3 origin;
    Vec3 u_axis;
    Vec3 v_axis;

    // The part's triangles that face along the normal with every corner within 0.001
    // of the plane (the cap of a lower part), in mesh order, and their rim in the
    // order the edges were first met. Faces naming a missing vertex are skipped.
    [[nodiscard]] static Cap of(const mesh::Mesh& part, const clip::Plane& plane);

    [[nodiscard]] Point to_plane(Vec3 p) const;
    [[nodiscard]] Vec3 to_space(const Point& p) const;
};

// Up to `wanted` pin centres on the lower part's cap, in the order chosen: candidates
// on a grid of 40 steps across the cap's larger extent that lie on a cap triangle
// and at least 1.5 radii from the rim; first the one farthest from their centroid,
// then each time the one farthest from the spots already chosen (the later candidate
// on ties). No cap, a cap smaller than a step, or none clear of the rim: no spots.
[[nodiscard]] std::vector<Vec3> pin_spots(const mesh::Mesh& lower, const clip::Plane& plane, std::size_t wanted,
                                          float radius);

// Vertex and face counts of every pin.
inline constexpr std::size_t PIN_VERTICES = 66;
inline constexpr std::size_t PIN_TRIANGLES = 128;

// A closed cylinder of 32 sides from `base` along `axis` (any length; normalised),
// faces wound outward: vertices 2i and 2i + 1 are the base and top of side line i
// (the first at base + u * radius), 64 and 65 the base and top centres. An axis of
// zero or non-finite length flattens the pin to a disc at the base.
[[nodiscard]] mesh::Mesh pin(Vec3 base, Vec3 axis, float radius, float length);

}  // namespace core_geometry::pins
