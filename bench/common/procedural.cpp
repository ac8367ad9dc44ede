#include "procedural.hpp"

#include <cmath>

#include "bench_util.hpp"

namespace bench {

using core_geometry::mesh::Mesh;
using core_geometry::mesh::Vec3;

Mesh displaced_torus(std::uint32_t around, std::uint32_t tube) {
    constexpr double major = 35.0, minor = 15.0, centre_z = 50.0;
    Mesh m;
    m.positions.reserve(static_cast<std::size_t>(around) * tube);
    for (std::uint32_t i = 0; i < around; ++i) {
        const double u = 2.0 * M_PI * i / around;
        for (std::uint32_t j = 0; j < tube; ++j) {
            const double v = 2.0 * M_PI * j / tube;
            const double r = minor * (1.0 + 0.04 * std::sin(7.0 * u) * std::sin(5.0 * v));
            const double ring = major + r * std::cos(v);
            m.positions.push_back(Vec3{static_cast<float>(ring * std::cos(u)), static_cast<float>(r * std::sin(v)),
                                       static_cast<float>(centre_z + ring * std::sin(u))});
        }
    }
    m.triangles.reserve(static_cast<std::size_t>(around) * tube * 2);
    for (std::uint32_t i = 0; i < around; ++i) {
        const std::uint32_t i1 = (i + 1) % around;
        for (std::uint32_t j = 0; j < tube; ++j) {
            const std::uint32_t j1 = (j + 1) % tube;
            const std::uint32_t a = i * tube + j, b = i1 * tube + j, c = i1 * tube + j1, d = i * tube + j1;
            // Outward: the u direction turns about y, the v direction runs round the tube.
            m.triangles.push_back({a, c, b});
            m.triangles.push_back({a, d, c});
        }
    }
    return m;
}

Mesh torus_of(std::uint32_t triangles) {
    // around : tube = 4 : 1 keeps the triangles near-square.
    const auto tube = static_cast<std::uint32_t>(std::sqrt(triangles / 8.0));
    return displaced_torus(4 * tube, tube);
}

Mesh torus_centred_on(std::uint32_t triangles, float width_mm, float height_mm) {
    Mesh mesh = torus_of(triangles);
    const float dx = width_mm / 2.0F;
    const float dy = height_mm / 2.0F;
    for (auto& p : mesh.positions) {
        p.x += dx;
        p.y += dy;
    }
    return mesh;
}

Mesh soup(const Mesh& mesh) {
    Mesh s;
    s.positions.reserve(mesh.triangles.size() * 3);
    s.triangles.reserve(mesh.triangles.size());
    std::uint32_t n = 0;
    for (const auto& t : mesh.triangles) {
        for (std::uint32_t k : t) s.positions.push_back(mesh.positions[k]);
        s.triangles.push_back({n, n + 1, n + 2});
        n += 3;
    }
    return s;
}

const TorusModel& two_million_torus() {
    static const TorusModel m = [] {
        TorusModel out;
        out.mesh = torus_of(2'000'000);
        out.bvh = core_geometry::bvh::Bvh::build(out.mesh);
        out.area_mm2 = surface_area(out.mesh);
        return out;
    }();
    return m;
}

}  // namespace bench
