#pragma once
// A small plate for the folding and writing tests, with layers that differ from one
// another: a 16 mm cube with a 6 mm through hole, a pyramid that narrows upwards, a
// block floating above the plate (an island), and a bar that reaches past the panel's
// right edge in the lowest layers. 2 mm tall at 0.05 mm: 40 layers, cut 16 at a time,
// on a 64 x 48 px panel of 0.5 mm pixels.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core_analysis/stack.hpp"
#include "core_format/job.hpp"
#include "core_geometry/mesh.hpp"
#include "core_pipeline/fold.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_raster/runs.hpp"
#include "core_slicer/contour.hpp"
#include "core_slicer/solid.hpp"
#include "core_slicer/windows.hpp"
#include "slicer_meshes.hpp"

namespace write_testing {

using core_geometry::mesh::Mesh;
using core_raster::rasterizer::RasterSettings;
using core_raster::runs::LayerRuns;
using core_slicer::contour::Point;

inline constexpr std::uint32_t WIDTH = 64;
inline constexpr std::uint32_t HEIGHT = 48;
inline constexpr float PITCH = 0.5F;

using slicer_test::prism;
using slicer_test::rect;

// A square pyramid over (x0, y0)-(x1, y1) at z = 0 with its apex at height h.
inline Mesh pyramid(float x0, float y0, float x1, float y1, float h) {
    Mesh m;
    m.positions = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {(x0 + x1) / 2, (y0 + y1) / 2, h}};
    m.triangles = {{0, 2, 1}, {0, 3, 2}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    return m;
}

inline Mesh plate_mesh() {
    Mesh m = prism(rect(4, 4, 20, 20), 0.0F, 2.0F, rect(9, 9, 15, 15));
    m.append(pyramid(23, 5, 30, 12, 1.9F));
    m.append(prism(rect(23.3F, 15.2F, 27.1F, 19.6F), 1.0F, 1.5F));
    m.append(prism(rect(29.0F, 20.0F, 34.0F, 22.0F), 0.0F, 0.4F));
    return m;
}

inline RasterSettings raster(bool hard_edges) {
    RasterSettings r;
    r.pitch_x_mm = PITCH;
    r.pitch_y_mm = PITCH;
    r.width_px = WIDTH;
    r.height_px = HEIGHT;
    r.hard_edges = hard_edges;
    return r;
}

// The plate, its plan and a job that matches them; the resin offsets the contours
// (a wider bottom pair on the first 3 layers) and the measures take islands out.
struct Plate {
    core_slicer::solid::Solid solid;
    core_slicer::windows::Windows windows;
    RasterSettings raster;
    core_format::job::PrintJob job;
    core_analysis::stack::Measured measured;

    explicit Plate(bool hard_edges = false, std::size_t window = 16)
        : solid(plate_mesh()), raster(write_testing::raster(hard_edges)) {
        windows = *core_slicer::windows::Windows::under(solid.mesh, 0.05F, 2, window,
                                                        std::numeric_limits<float>::quiet_NaN());
        auto& p = job.printer;
        p.name = "Halot One CL-60";
        p.machine_name.reset();
        p.display = {.width_px = WIDTH, .height_px = HEIGHT, .width_mm = 32.0F, .height_mm = 24.0F, .grey_floor = 0};
        p.build_volume = {.x = 32.0F, .y = 24.0F, .z = 100.0F};
        p.mirror_x = false;
        auto& m = job.material;
        m.name = "Test Resin";
        m.bottom_layers = 3;
        m.compensation.tolerance_on = true;
        m.compensation.bottom_tolerance_on = true;
        m.compensation.outer_offset_mm = 0.25F;
        m.compensation.hole_offset_mm = 0.5F;
        m.compensation.bottom_outer_offset_mm = 0.75F;
        m.compensation.bottom_hole_offset_mm = 0.0F;
        job.set_plan(windows.plan);
        job.set_raster(raster);
        job.created_s = 1'700'000'000;
        measured = core_analysis::stack::Measured{.from_layer = 3, .remove_islands = true, .hanging_passes = 1};
    }

    [[nodiscard]] core_pipeline::fold::Tolerance tolerance() const {
        return core_pipeline::fold::Tolerance::of(job.material);
    }
    [[nodiscard]] std::size_t layer_count() const { return windows.layer_count(); }
};

// What the writing road must produce, worked out one group at a time with the public
// pieces: cut each window, fold its groups, erase the islands.
struct Expected {
    std::vector<LayerRuns> layers;
    std::vector<float> clips;
    core_analysis::stack::Measured measured;
};

inline Expected expected_of(const Plate& plate, std::size_t group) {
    Expected e;
    e.measured = plate.measured;
    const auto tolerance = plate.tolerance();
    const std::size_t n = plate.layer_count();
    for (std::size_t from = 0; from < n; from += plate.windows.window) {
        const std::size_t to = std::min(from + plate.windows.window, n);
        auto cut = plate.windows.cut(plate.solid, from, to);
        for (std::size_t g = 0; g < cut->layers.size(); g += group) {
            const std::size_t count = std::min(group, cut->layers.size() - g);
            auto folded = core_pipeline::fold::fold_group(std::span(cut->layers).subspan(g, count), plate.raster,
                                                          plate.windows, tolerance, e.measured);
            for (const auto& f : *folded) {
                e.layers.push_back(f.written());
                e.clips.push_back(f.clip_px);
            }
        }
    }
    return e;
}

// The grey of pixel (x, y) of a layer.
inline std::uint8_t grey_at(const LayerRuns& layer, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t at = std::uint64_t{y} * layer.width + x;
    std::uint64_t pos = 0;
    for (const auto& r : layer.runs) {
        if (at < pos + r.length) return r.grey;
        pos += r.length;
    }
    return 0;
}

}  // namespace write_testing
