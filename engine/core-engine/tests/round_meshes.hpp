#pragma once
// Closed round solids for tests that print whole models: a sphere, a cone, a
// cylinder and a torus, each a surface of revolution about a vertical axis, wound
// outward.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

#include "core_geometry/mesh.hpp"

namespace engine_test {

// The surface of revolution about the vertical axis through (cx, cy): `profile`
// gives (radius, z) at t in [0, 1] over `rings` steps of `segments` each; a closed
// (`periodic`) profile wraps round, an open one is closed with a flat cap at each
// end (of no area where its radius is 0).
template <class Profile>
core_geometry::mesh::Mesh revolved(float cx, float cy, std::uint32_t rings, std::uint32_t segments, Profile profile,
                                   bool periodic) {
    core_geometry::mesh::Mesh m;
    const std::uint32_t rows = periodic ? rings : rings + 1;
    for (std::uint32_t i = 0; i < rows; ++i) {
        const auto [r, z] = profile(static_cast<float>(i) / static_cast<float>(rings));
        for (std::uint32_t j = 0; j < segments; ++j) {
            const float a = 2.0F * std::numbers::pi_v<float> * static_cast<float>(j) / static_cast<float>(segments);
            m.positions.push_back({cx + r * std::cos(a), cy + r * std::sin(a), z});
        }
    }
    const auto at = [&](std::uint32_t i, std::uint32_t j) { return (i % rows) * segments + j % segments; };
    for (std::uint32_t i = 0; i < rings; ++i) {
        if (!periodic && i + 1 >= rows) break;
        for (std::uint32_t j = 0; j < segments; ++j) {
            m.triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
            m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
        }
    }
    if (!periodic) {
        const auto centre = [&](std::uint32_t i) {
            m.positions.push_back({cx, cy, m.positions[at(i, 0)].z});
            return static_cast<std::uint32_t>(m.positions.size() - 1);
        };
        const std::uint32_t bottom = centre(0);
        const std::uint32_t top = centre(rows - 1);
        for (std::uint32_t j = 0; j < segments; ++j) {
            m.triangles.push_back({bottom, at(0, j + 1), at(0, j)});
            m.triangles.push_back({top, at(rows - 1, j), at(rows - 1, j + 1)});
        }
    }
    return m;
}

// A sphere of radius r whose lowest point is at height z0.
inline core_geometry::mesh::Mesh sphere(float cx, float cy, float z0, float r) {
    return revolved(cx, cy, 64, 96, [&](float t) {
        const float phi = std::numbers::pi_v<float> * t;
        return std::pair{r * std::sin(phi), z0 + r - r * std::cos(phi)};
    }, false);
}

// A cone standing on its base of radius r, `height` tall.
inline core_geometry::mesh::Mesh cone(float cx, float cy, float r, float height) {
    return revolved(cx, cy, 1, 96, [&](float t) { return std::pair{r * (1.0F - t), height * t}; }, false);
}

// A cylinder of radius r standing on the plate, `height` tall.
inline core_geometry::mesh::Mesh cylinder(float cx, float cy, float r, float height) {
    return revolved(cx, cy, 1, 96, [&](float t) { return std::pair{r, height * t}; }, false);
}

// A torus lying on the plate: `major` from its axis to the middle of a tube of
// radius `minor`.
inline core_geometry::mesh::Mesh torus(float cx, float cy, float major, float minor) {
    return revolved(cx, cy, 48, 96, [&](float t) {
        const float a = 2.0F * std::numbers::pi_v<float> * t;
        return std::pair{major - minor * std::cos(a), minor - minor * std::sin(a)};
    }, true);
}

}  // namespace engine_test
