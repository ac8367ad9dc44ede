#pragma once
// Closed round solids for tests that print whole models: a sphere, a cone, a
// cylinder and a torus, each a surface of revolution about a vertical axis, wound
// outward.

#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// A sphere of radius r centred over (cx, cy) as OpenSCAD's `sphere(r, $fn = fragments)`
// exports it to ASCII STL, its lowest point (the bottom cap) at height z0. OpenSCAD
// makes (fragments + 1) / 2 rings, ring i at polar angle 180° (i + 0.5) / rings, each
// of `fragments` points starting at angle 0, so there is no pole: a small flat
// polygon closes each end. Coordinates keep the six significant digits of the file.
inline core_geometry::mesh::Mesh openscad_sphere(float cx, float cy, float z0, double r, std::uint32_t fragments) {
    const auto written = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return std::strtof(text, nullptr);
    };
    const std::uint32_t rings = (fragments + 1) / 2;
    core_geometry::mesh::Mesh m;
    const float bottom = written(-r * std::cos(std::numbers::pi * (rings - 0.5) / rings));
    for (std::uint32_t i = 0; i < rings; ++i) {
        const double phi = std::numbers::pi * (i + 0.5) / rings;
        const double ring = r * std::sin(phi);
        const float z = written(r * std::cos(phi));
        for (std::uint32_t j = 0; j < fragments; ++j) {
            const double a = 2.0 * std::numbers::pi * j / fragments;
            m.positions.push_back({cx + written(ring * std::cos(a)), cy + written(ring * std::sin(a)), z0 + z - bottom});
        }
    }
    const auto at = [&](std::uint32_t i, std::uint32_t j) { return i * fragments + j % fragments; };
    // Ring 0 is the top: its cap faces up, the bottom cap down; both fans from their
    // first point.
    for (std::uint32_t j = 1; j + 1 < fragments; ++j) {
        m.triangles.push_back({at(0, 0), at(0, j), at(0, j + 1)});
        m.triangles.push_back({at(rings - 1, 0), at(rings - 1, j + 1), at(rings - 1, j)});
    }
    for (std::uint32_t i = 0; i + 1 < rings; ++i) {
        for (std::uint32_t j = 0; j < fragments; ++j) {
            m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return m;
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
