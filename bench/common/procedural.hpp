#pragma once
// Procedural test plates for the benchmarks: closed, finely tessellated meshes of a
// known size, and the unwelded triangle soup a binary STL of them would give.

#include <cstdint>

#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"

namespace bench {

// A torus standing on the plate with its axis along y: outer size 100 x 30 x 100 mm
// (before displacement), lowest point at z = 0, centred on x = y = 0. Its tube surface
// is displaced by a gentle ripple so that no two rows of triangles are alike.
// Gives 2 * around * tube triangles, welded and outward-facing.
core_geometry::mesh::Mesh displaced_torus(std::uint32_t around, std::uint32_t tube);

// About `triangles` triangles of the torus above.
core_geometry::mesh::Mesh torus_of(std::uint32_t triangles);

// The same, moved from x = y = 0 to the middle of a panel of `width_mm` x `height_mm`.
core_geometry::mesh::Mesh torus_centred_on(std::uint32_t triangles, float width_mm, float height_mm);

// `columns` x `rows` copies of `torus_of(triangles)` scaled by `scale`, each centred in
// its cell of a panel of `width_mm` x `height_mm`, in one mesh.
core_geometry::mesh::Mesh tori_grid(std::uint32_t triangles, std::uint32_t columns, std::uint32_t rows, float scale,
                                    float width_mm, float height_mm);

// Three positions of its own for every face, as an STL file gives them.
core_geometry::mesh::Mesh soup(const core_geometry::mesh::Mesh& mesh);

// The 2-million-triangle torus (`torus_of(2'000'000)`) with its hierarchy and its
// surface area in mm², made once per process on first use, outside any timing.
struct TorusModel {
    core_geometry::mesh::Mesh mesh;
    core_geometry::bvh::Bvh bvh;
    double area_mm2 = 0.0;
};
const TorusModel& two_million_torus();

// A plate for the island-birth count: a slab 2 mm thick over the panel of
// `width_mm` x `height_mm` (4 mm in from every edge), its top and bottom cut into a fine
// grid, and above it a grid of small cones `spacing_mm` apart hanging point down, each
// tip 4.98 mm above the slab (at z = 6.98, 0.045 mm under a layer middle at 0.05 mm
// layers from the plate, so that the first section over it is a real island), 1 mm
// tall and 1.5 mm in top radius, closed by a fan without a centre vertex. About
// `triangles` triangles in all, closed and outward-facing; the slab gives no birth
// point and every cone exactly one, its tip.
struct ConeGrid {
    core_geometry::mesh::Mesh mesh;
    std::uint32_t tips = 0;
};
ConeGrid hanging_cone_grid(float width_mm, float height_mm, std::uint32_t triangles, float spacing_mm);

}  // namespace bench
