/*
 * Measures a triangle mesh: its bounds, surface area and signed volume, and whether solid pieces
 * may share space. MeshStats::of gives nothing for a mesh without positions. It uses aabb and
 * volume on the whole mesh, and again on each piece when it looks for overlaps. Triangles that
 * index past the positions are left out of both sums, so area and volume cover the same faces.
 */
#include "quorvel_cli/stats.hpp"

#include <cmath>
#include <vector>

#include "core_geometry/split.hpp"

namespace quorvel_cli::stats {
namespace {

using core_geometry::math::cross;
using core_geometry::math::dot;
using core_geometry::math::length;
using core_geometry::mesh::Mesh;

bool overlaps(const std::pair<Vec3, Vec3>& a, const std::pair<Vec3, Vec3>& b) {
    for (int i = 0; i < 3; ++i) {
        // One axis with a gap is enough to keep two boxes apart. Boxes that only touch count as
        // overlapping, as with 0 to 1 and 1 to 2.
        if (a.second[i] < b.first[i] || b.second[i] < a.first[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::pair<Vec3, Vec3>> aabb(const Mesh& mesh) {
    if (mesh.positions.empty()) return std::nullopt;
    Vec3 lo = mesh.positions.front();
    Vec3 hi = lo;
    for (const Vec3& p : mesh.positions) {
        for (int i = 0; i < 3; ++i) {
            // fmin and fmax return the other operand when one is NaN, so a NaN coordinate gives
            // way to the first number met on its axis.
            lo[i] = std::fmin(lo[i], p[i]);
            hi[i] = std::fmax(hi[i], p[i]);
        }
    }
    return std::pair{lo, hi};
}

// Adds up the signed tetrahedra between the origin and each triangle; the triple product is six
// times such a volume, hence the division at the end. Faces wound outward count up and faces wound
// inward count down, so cavities are subtracted. The result is independent of the mesh's place
// only if the surface is closed.
float volume(const Mesh& mesh) {
    const std::size_t n = mesh.positions.size();
    double sum = 0.0;
    for (const auto& t : mesh.triangles) {
        if (t[0] >= n || t[1] >= n || t[2] >= n) continue;
        const Vec3 a = mesh.positions[t[0]];
        const Vec3 b = mesh.positions[t[1]];
        const Vec3 c = mesh.positions[t[2]];
        const float term = dot(a, cross(b, c));
        // Summed in double because large terms of opposite sign cancel when the mesh lies far from
        // the origin.
        sum += static_cast<double>(term);
    }
    return static_cast<float>(sum) / 6.0F;
}

std::optional<MeshStats> MeshStats::of(const Mesh& mesh, bool diagnosed, std::uint64_t shells) {
    const auto bounds = aabb(mesh);
    if (!bounds) return std::nullopt;
    MeshStats s;
    s.vertices = mesh.positions.size();
    s.faces = mesh.triangles.size();
    s.min = bounds->first;
    s.max = bounds->second;

    const std::size_t n = mesh.positions.size();
    double area = 0.0;
    for (const auto& t : mesh.triangles) {
        if (t[0] >= n || t[1] >= n || t[2] >= n) continue;
        const Vec3 a = mesh.positions[t[0]];
        const Vec3 b = mesh.positions[t[1]];
        const Vec3 c = mesh.positions[t[2]];
        area += static_cast<double>(length(cross(b - a, c - a)) * 0.5F);
    }
    s.area_mm2 = static_cast<float>(area);
    s.volume_mm3 = volume(mesh);

    // Pieces pushed into one another add up their shared space twice; say so when the
    // bounds of two solid pieces meet.
    if (diagnosed && shells >= 2) {
        std::vector<std::pair<Vec3, Vec3>> solid;
        for (const Mesh& piece : core_geometry::split::split(mesh)) {
            // A piece with a negative volume is a cavity. Its box lies within that of the body
            // around it and would be taken for an overlap.
            if (!(volume(piece) > 0.0F)) continue;
            if (auto b = aabb(piece)) solid.push_back(*b);
        }
        // The break leaves only the inner loop, so the outer condition stops the search after the
        // first hit.
        for (std::size_t i = 0; i < solid.size() && !s.overlapping; ++i) {
            for (std::size_t j = i + 1; j < solid.size(); ++j) {
                // Only boxes are compared, so a hit means the pieces may overlap: a ball in the
                // hole of a ring counts too.
                if (overlaps(solid[i], solid[j])) {
                    s.overlapping = true;
                    break;
                }
            }
        }
    }
    return s;
}

}  // namespace quorvel_cli::stats
