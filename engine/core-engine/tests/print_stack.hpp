#pragma once
// A print measured as the writing road measures it, for tests that judge whole
// models: the mesh sliced in uniform layers from the plate, every layer rasterised
// (anti-aliased) on a square panel from the origin and cured, then pushed in order
// into the layer stack's measures.

#include <tbb/parallel_for.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core_analysis/layer.hpp"
#include "core_analysis/stack.hpp"
#include "core_geometry/mesh.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_slicer/engine.hpp"

namespace engine_test {

struct PrintGrid {
    float layer_mm = 0.05F;
    float pixel_mm = 0.05F;
    float panel_mm = 50.0F;
};

// The stack measures of the print of `mesh` (kept islands, everything judged from
// the first layer on).
inline core_analysis::stack::Measured measured_print(const core_geometry::mesh::Mesh& mesh, const PrintGrid& grid) {
    core_analysis::stack::Measured measured;
    auto sliced = core_slicer::engine::PlaneSliceEngine{}.slice(mesh, {grid.layer_mm, 1});
    if (!sliced) return measured;
    const auto& layers = sliced->layers;
    core_raster::rasterizer::RasterSettings raster;
    raster.pitch_x_mm = grid.pixel_mm;
    raster.pitch_y_mm = grid.pixel_mm;
    raster.width_px = static_cast<std::uint32_t>(grid.panel_mm / grid.pixel_mm);
    raster.height_px = raster.width_px;
    std::vector<core_analysis::layer::Cured> cured(layers.size());
    tbb::parallel_for(std::size_t{0}, layers.size(), [&](std::size_t k) {
        const auto runs = core_raster::rasterizer::ScanlineRasterizer{}.rasterize(layers[k], raster);
        if (runs) cured[k] = core_analysis::layer::cure(runs->runs, grid.pixel_mm, grid.pixel_mm);
    });
    for (auto& layer : cured) (void)measured.push(std::move(layer), grid.layer_mm);
    return measured;
}

// One line per risk: its title, layer, place and the values it carries.
inline std::string listed(const std::vector<core_analysis::stack::Risk>& risks) {
    std::string out;
    for (const auto& r : risks) {
        out += std::string(core_analysis::stack::title(r.kind)) + " at layer " + std::to_string(r.layer) + " (" +
               std::to_string(r.x_mm) + ", " + std::to_string(r.y_mm) + "): area " + std::to_string(r.area_mm2) +
               " mm^2, stress " + std::to_string(r.stress_mpa) + " MPa, lever " + std::to_string(r.lever_mm) +
               " mm\n";
    }
    return out;
}

}  // namespace engine_test
