#include "core_slicer/solid.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "core_slicer/engine.hpp"

namespace core_slicer::solid {

using contour::Contour;

std::expected<Sliced, SliceError> Solid::slice_at(std::span<const float> planes) const {
    const engine::PlaneSliceEngine engine;
    Sliced result;
    if (!mesh.triangles.empty()) {
        auto base = engine.slice_at(mesh, planes);
        if (!base) return std::unexpected(base.error());
        result = std::move(*base);
    } else {
        result.layers.resize(planes.size());
        for (std::size_t i = 0; i < planes.size(); ++i) result.layers[i].z = planes[i];
    }

    for (const Repeated& r : repeated) {
        if (r.mesh.triangles.empty()) continue;
        auto cut = engine.slice_at(r.mesh, planes);
        if (!cut) return std::unexpected(cut.error());
        const std::uint64_t copies = r.offsets.size() + 1;
        result.gaps_closed += copies * cut->gaps_closed;
        result.empty_contours += copies * cut->empty_contours;
        result.branching_segments += copies * cut->branching_segments;

        // Each result layer is written by one work item only.
        const std::size_t layers = std::min(result.layers.size(), cut->layers.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, layers), [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                std::vector<Contour>& into = result.layers[i].contours;
                const std::vector<Contour>& from = cut->layers[i].contours;
                into.reserve(into.size() + from.size() * copies);
                into.insert(into.end(), from.begin(), from.end());
                for (const auto& [dx, dy] : r.offsets) {
                    for (const Contour& c : from) {
                        Contour moved{c.points, c.hole};
                        for (auto& p : moved.points) {
                            p.x = p.x + dx;
                            p.y = p.y + dy;
                        }
                        into.push_back(std::move(moved));
                    }
                }
            }
        });
    }
    return result;
}

DistinctMesh Solid::distinct() const {
    if (repeated.empty()) return DistinctMesh::borrow(mesh);
    Mesh all = mesh;
    for (const Repeated& r : repeated) all.append(r.mesh);
    return DistinctMesh::own(std::move(all));
}

}  // namespace core_slicer::solid
