/*
 * Builds benchmark meshes from closed formulas, so equal arguments give the same geometry without
 * any input file. The torus functions all rest on one rippled torus, which is sized from a
 * triangle budget and then shifted, copied into a grid or kept with its hierarchy and area. The
 * cone plate is built separately, as a slab whose grid takes the triangles the cones leave over.
 * Positions are pushed in a fixed order and triangles find them by computed index, so the two must
 * change together.
 */
#include "procedural.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "bench_util.hpp"

namespace bench {

using core_geometry::mesh::Mesh;
using core_geometry::mesh::Vec3;

Mesh displaced_torus(std::uint32_t around, std::uint32_t tube) {
    // Without the ripple the torus reaches 35 + 15 = 50 mm from its centre, the height of that
    // centre, so it just touches z = 0.
    constexpr double major = 35.0, minor = 15.0, centre_z = 50.0;
    Mesh m;
    m.positions.reserve(static_cast<std::size_t>(around) * tube);
    for (std::uint32_t i = 0; i < around; ++i) {
        const double u = 2.0 * M_PI * i / around;
        for (std::uint32_t j = 0; j < tube; ++j) {
            const double v = 2.0 * M_PI * j / tube;
            // The tube radius varies between 14.4 and 15.6 mm at most. The factors 7 and 5 must
            // stay whole numbers, or the ripple would not meet itself where u and v wrap round.
            const double r = minor * (1.0 + 0.04 * std::sin(7.0 * u) * std::sin(5.0 * v));
            const double ring = major + r * std::cos(v);
            m.positions.push_back(Vec3{static_cast<float>(ring * std::cos(u)), static_cast<float>(r * std::sin(v)),
                                       static_cast<float>(centre_z + ring * std::sin(u))});
        }
    }
    m.triangles.reserve(static_cast<std::size_t>(around) * tube * 2);
    for (std::uint32_t i = 0; i < around; ++i) {
        // Wrapping to 0 joins the last ring to the first by shared vertices, so the seam is closed
        // without duplicates; `j1` does the same round the tube.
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

// A torus has 2 * 4t * t = 8t² triangles, hence the root of a eighth of the request. 2,000,000
// gives t = 500 exactly; 1,000 gives 11.18, cut to 11, and 968 triangles. Below 8 the mesh is
// empty.
Mesh torus_of(std::uint32_t triangles) {
    // around : tube = 4 : 1 keeps the triangles near-square.
    const auto tube = static_cast<std::uint32_t>(std::sqrt(triangles / 8.0));
    return displaced_torus(4 * tube, tube);
}

Mesh torus_centred_on(std::uint32_t triangles, float width_mm, float height_mm) {
    Mesh mesh = torus_of(triangles);
    const float dx = width_mm / 2.0F;
    const float dy = height_mm / 2.0F;
    // z is left alone, so the torus keeps its height over the plate.
    for (auto& p : mesh.positions) {
        p.x += dx;
        p.y += dy;
    }
    return mesh;
}

// Face order and winding are kept, and corners are copied, not shared: a torus with 1,000 vertices
// and 2,000 triangles becomes 6,000 positions.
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
    // The first call pays for the whole build, so make it before starting a timer; concurrent
    // first calls wait for that one build.
    static const TorusModel m = [] {
        TorusModel out;
        out.mesh = torus_of(2'000'000);
        out.bvh = core_geometry::bvh::Bvh::build(out.mesh);
        out.area_mm2 = surface_area(out.mesh);
        return out;
    }();
    return m;
}

// The cones are placed first, because their triangle count decides how fine the slab grid can be.
ConeGrid hanging_cone_grid(float width_mm, float height_mm, std::uint32_t triangles, float spacing_mm) {
    constexpr float border = 4.0F, slab_top = 2.0F, tip_z = 6.98F, cone_height = 1.0F, cone_radius = 1.5F;
    constexpr std::uint32_t segments = 48;
    const float x0 = border, x1 = width_mm - border, y0 = border, y1 = height_mm - border;

    ConeGrid out;
    Mesh& m = out.mesh;
    // The cones, in rows, the first half a spacing in from the slab's corner.
    std::vector<std::array<float, 2>> tips;
    // `spacing_mm` must be above 0 for the loops to end. The radius test keeps each whole cone top
    // over the slab: at width 100 and spacing 10, x runs 9, 19 up to 89.
    for (float y = y0 + spacing_mm / 2; y + cone_radius < y1; y += spacing_mm) {
        for (float x = x0 + spacing_mm / 2; x + cone_radius < x1; x += spacing_mm) tips.push_back({x, y});
    }
    out.tips = static_cast<std::uint32_t>(tips.size());
    // Each cone has 48 side and 46 fan triangles, 94 in all. If the cones use up the request, the
    // slab still gets one quad.
    const std::uint64_t cone_triangles = static_cast<std::uint64_t>(tips.size()) * (2 * segments - 2);

    // The slab's grid: quads as square as the slab allows, two triangles each on the top
    // and on the bottom.
    const double quads = std::max(1.0, (static_cast<double>(triangles) - static_cast<double>(cone_triangles)) / 4.0);
    const double aspect = static_cast<double>(x1 - x0) / static_cast<double>(y1 - y0);
    // From nx * ny = quads and nx / ny = aspect: 200 quads at aspect 2 give 20 by 10. The side
    // walls are not budgeted for.
    const auto nx = static_cast<std::uint32_t>(std::max(1.0, std::round(std::sqrt(quads * aspect))));
    const auto ny = static_cast<std::uint32_t>(std::max(1.0, std::round(quads / nx)));
    const std::uint32_t row = nx + 1;
    const std::uint32_t layer = row * (ny + 1);
    m.positions.reserve(2 * static_cast<std::size_t>(layer) + tips.size() * (segments + 1));
    // The top layer must come first, as `bottom` reaches its vertices by adding `layer`.
    for (const float z : {slab_top, 0.0F}) {
        for (std::uint32_t j = 0; j <= ny; ++j) {
            for (std::uint32_t i = 0; i <= nx; ++i) {
                m.positions.push_back(Vec3{x0 + (x1 - x0) * static_cast<float>(i) / static_cast<float>(nx),
                                           y0 + (y1 - y0) * static_cast<float>(j) / static_cast<float>(ny), z});
            }
        }
    }
    const auto top = [row](std::uint32_t i, std::uint32_t j) { return j * row + i; };
    const auto bottom = [row, layer](std::uint32_t i, std::uint32_t j) { return layer + j * row + i; };
    for (std::uint32_t j = 0; j < ny; ++j) {
        for (std::uint32_t i = 0; i < nx; ++i) {
            // Top faces run counter-clockwise seen from above, bottom faces the other way, so both
            // point out of the slab.
            m.triangles.push_back({top(i, j), top(i + 1, j), top(i + 1, j + 1)});
            m.triangles.push_back({top(i, j), top(i + 1, j + 1), top(i, j + 1)});
            m.triangles.push_back({bottom(i, j), bottom(i + 1, j + 1), bottom(i + 1, j)});
            m.triangles.push_back({bottom(i, j), bottom(i, j + 1), bottom(i + 1, j + 1)});
        }
    }
    // The sides: the boundary walked counter-clockwise seen from above.
    std::vector<std::array<std::uint32_t, 2>> loop;
    // Each run stops short of the next corner, so no corner repeats: 3 by 2 quads give 10 entries.
    // The walls reuse the grid's vertices, which keeps the slab closed.
    for (std::uint32_t i = 0; i < nx; ++i) loop.push_back({i, 0});
    for (std::uint32_t j = 0; j < ny; ++j) loop.push_back({nx, j});
    for (std::uint32_t i = nx; i > 0; --i) loop.push_back({i, ny});
    for (std::uint32_t j = ny; j > 0; --j) loop.push_back({0, j});
    for (std::size_t k = 0; k < loop.size(); ++k) {
        const auto [pi, pj] = loop[k];
        const auto [qi, qj] = loop[(k + 1) % loop.size()];
        m.triangles.push_back({bottom(pi, pj), bottom(qi, qj), top(qi, qj)});
        m.triangles.push_back({bottom(pi, pj), top(qi, qj), top(pi, pj)});
    }

    // The cones: tip, then the rim; sides outward, the top a fan from the first rim vertex.
    for (const auto& [cx, cy] : tips) {
        // Taken before the push, so it is the tip's own index, with the rim at the 48 after it.
        const auto tip = static_cast<std::uint32_t>(m.positions.size());
        m.positions.push_back(Vec3{cx, cy, tip_z});
        for (std::uint32_t s = 0; s < segments; ++s) {
            const double a = 2.0 * M_PI * s / segments;
            m.positions.push_back(Vec3{cx + cone_radius * static_cast<float>(std::cos(a)),
                                       cy + cone_radius * static_cast<float>(std::sin(a)), tip_z + cone_height});
        }
        // The wrap makes rim(48) the same vertex as rim(0), closing the last side.
        const auto rim = [tip](std::uint32_t s) { return tip + 1 + (s % segments); };
        for (std::uint32_t s = 0; s < segments; ++s) m.triangles.push_back({tip, rim(s + 1), rim(s)});
        for (std::uint32_t s = 1; s + 1 < segments; ++s) m.triangles.push_back({rim(0), rim(s), rim(s + 1)});
    }
    return out;
}

// The torus is generated once and copied per cell. Nothing checks that a copy, about 100 by 30 mm
// times `scale`, fits its cell; zero columns or rows give an empty mesh.
core_geometry::mesh::Mesh tori_grid(std::uint32_t triangles, std::uint32_t columns, std::uint32_t rows, float scale,
                                    float width_mm, float height_mm) {
    const core_geometry::mesh::Mesh torus = torus_of(triangles);
    const float cell_x = width_mm / static_cast<float>(columns);
    const float cell_y = height_mm / static_cast<float>(rows);
    core_geometry::mesh::Mesh out;
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t column = 0; column < columns; ++column) {
            core_geometry::mesh::Mesh one = torus;
            // Half a cell in: two columns on 100 mm stand at 25 and 75.
            const float x = (static_cast<float>(column) + 0.5F) * cell_x;
            const float y = (static_cast<float>(row) + 0.5F) * cell_y;
            for (auto& p : one.positions) p = {p.x * scale + x, p.y * scale + y, p.z * scale};
            out.append(one);
        }
    }
    return out;
}

}  // namespace bench
