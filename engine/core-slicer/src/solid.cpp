/*
 * Slices and measures a solid made of a base mesh and repeated meshes, where a repeated mesh
 * stands at its own position and again at each of its xy offsets. It is cut once per call, and the
 * finished contours are copied and shifted, which works because the offsets leave z alone and the
 * same planes fit every copy. Base contours come first in a layer, then those of the repeated
 * meshes in list order. The first failed cut ends the slicing with its error.
 */
#include "core_slicer/solid.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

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
        // Repeated cuts are merged by layer index, so without base triangles the layers must still
        // exist, one per plane with its height set.
        result.layers.resize(planes.size());
        for (std::size_t i = 0; i < planes.size(); ++i) result.layers[i].z = planes[i];
    }

    for (const Repeated& r : repeated) {
        if (r.mesh.triangles.empty()) continue;
        auto cut = engine.slice_at(r.mesh, planes);
        if (!cut) return std::unexpected(cut.error());
        // The mesh at its own position counts as a copy: with 3 offsets there are 4, and 2 closed
        // gaps in the cut count as 8.
        const std::uint64_t copies = r.offsets.size() + 1;
        result.gaps_closed += copies * cut->gaps_closed;
        result.empty_contours += copies * cut->empty_contours;
        result.branching_segments += copies * cut->branching_segments;

        // Each result layer is written by one work item only.
        const std::size_t layers = std::min(result.layers.size(), cut->layers.size());
        // Only the layers run in parallel; the repeated meshes are merged one after the other, so
        // the order of contours does not depend on the threads.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, layers), [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                std::vector<Contour>& into = result.layers[i].contours;
                const std::vector<Contour>& from = cut->layers[i].contours;
                into.reserve(into.size() + from.size() * copies);
                into.insert(into.end(), from.begin(), from.end());
                for (const auto& [dx, dy] : r.offsets) {
                    for (const Contour& c : from) {
                        // The source contour is copied because later offsets read it again. A
                        // shift keeps the winding, so the hole flag carries over.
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
    // Each repeated mesh goes in once, at its own position; its offsets are left out.
    for (const Repeated& r : repeated) all.append(r.mesh);
    return DistinctMesh::own(std::move(all));
}

namespace {

// The box of a mesh's vertices, or none without a vertex.
std::optional<Aabb> box_of(const Mesh& mesh) {
    if (mesh.positions.empty()) return std::nullopt;
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The box starts inside out so that the first vertex sets it, and fmin and fmax pass over NaN
    // coordinates.
    Aabb box{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (const Vec3& p : mesh.positions) {
        box.min = {std::fmin(box.min.x, p.x), std::fmin(box.min.y, p.y), std::fmin(box.min.z, p.z)};
        box.max = {std::fmax(box.max.x, p.x), std::fmax(box.max.y, p.y), std::fmax(box.max.z, p.z)};
    }
    return box;
}

void grow(std::optional<Aabb>& into, const Aabb& box) {
    if (!into) {
        into = box;
        return;
    }
    into->min = {std::fmin(into->min.x, box.min.x), std::fmin(into->min.y, box.min.y),
                 std::fmin(into->min.z, box.min.z)};
    into->max = {std::fmax(into->max.x, box.max.x), std::fmax(into->max.y, box.max.y),
                 std::fmax(into->max.z, box.max.z)};
}

}  // namespace

std::optional<Aabb> Solid::aabb() const {
    std::optional<Aabb> out = box_of(mesh);
    for (const Repeated& r : repeated) {
        const std::optional<Aabb> own = box_of(r.mesh);
        if (!own) continue;
        grow(out, *own);
        // Shifting the box stands in for shifting every vertex: a box from x 0 to 10 with an
        // offset of 20 adds 20 to 30, for 0 to 30 in all.
        for (const auto& [dx, dy] : r.offsets) {
            grow(out, Aabb{{own->min.x + dx, own->min.y + dy, own->min.z},
                           {own->max.x + dx, own->max.y + dy, own->max.z}});
        }
    }
    return out;
}

}  // namespace core_slicer::solid
