/*
 * Cuts a mesh at a list of heights into one layer per height. The uniform entry refuses unusable
 * input, derives the layer middles and passes them to the plane entry, which bins the triangles
 * once, cuts the planes in parallel and gathers the results serially.
 */
#include "core_slicer/engine.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "bins.hpp"
#include "core_base/log.hpp"
#include "core_base/number.hpp"
#include "core_slicer/plan.hpp"
#include "stitch.hpp"
#include "uniform.hpp"

namespace core_slicer::engine {

std::expected<Sliced, SliceError> PlaneSliceEngine::slice(const Mesh& mesh, const SliceSettings& settings) const {
    const float h = settings.layer_height_mm;
    if (h <= 0.0F) return std::unexpected(SliceError::non_positive_layer_height(h));
    if (mesh.positions.empty() || mesh.triangles.empty()) return std::unexpected(SliceError::empty_mesh());
    const auto range = uniform::z_range(mesh);
    const float top = range.highest;
    if (top <= 0.0F) return std::unexpected(SliceError::under_the_plate(top));
    // Layers start at the mesh's own lowest point, but never under the plate: z from -1 to 3 is
    // layered over 0 to 3, z from 2 to 5 over 2 to 5.
    const float bottom = std::max(range.lowest, 0.0F);
    const std::uint64_t n = plan::uniform_layer_count(h, bottom, top);
    // Checked before the list of middles is built, since that list grows with n.
    if (n > error::MAX_LAYERS) return std::unexpected(SliceError::too_many_layers(h, n));
    const std::vector<float> planes = uniform::middles(h, bottom, top, n);
    return slice_at(mesh, planes);
}

std::expected<Sliced, SliceError> PlaneSliceEngine::slice_at(const Mesh& mesh, std::span<const float> planes) const {
    // Comes before the mesh test, so an empty plane list succeeds even for an empty mesh.
    if (planes.empty()) return Sliced{};
    if (mesh.triangles.empty()) return std::unexpected(SliceError::empty_mesh());

    const bins::Bins bins = bins::Bins::build(mesh, planes);

    // Every plane is cut and stitched on its own; the results are gathered in plane
    // order afterwards, so nothing depends on how the planes were shared out.
    std::vector<stitch::Stitched> per_plane(planes.size());
    // One stitcher per thread, reused from plane to plane; nothing left in it may affect the next
    // plane.
    tbb::enumerable_thread_specific<stitch::Stitcher> stitchers;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, planes.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        stitch::Stitcher& stitcher = stitchers.local();
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            // Each index is written by one task alone, so no lock is needed.
            per_plane[i] = stitcher.slice_plane(mesh, bins.of_plane(planes[i]), planes[i]);
        }
    });

    const auto log = core_base::log::logger("core_slicer::engine");
    const bool trace = log->should_log(core_base::log::Level::trace);
    Sliced out;
    out.layers.resize(planes.size());
    for (std::size_t i = 0; i < planes.size(); ++i) {
        stitch::Stitched& p = per_plane[i];
        out.layers[i].contours = std::move(p.contours);
        out.layers[i].z = planes[i];
        out.gaps_closed += p.gaps_closed;
        out.empty_contours += p.empty_contours;
        out.branching_segments += p.branching_segments;
        if (trace) log->trace("layer sliced z={}", core_base::number::text(planes[i]));
    }
    return out;
}

}  // namespace core_slicer::engine
