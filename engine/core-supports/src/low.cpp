#include "core_supports/low.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core_geometry/topology.hpp"

namespace core_supports::low {

namespace {

using core_geometry::math::Vec3;

constexpr std::size_t PLACE_GRAIN = 16384;
constexpr std::uint32_t NO_GROUP = std::numeric_limits<std::uint32_t>::max();

struct Box {
    Vec3 lo;
    Vec3 hi;
};

// Component-wise least and greatest, a NaN never replacing a number.
Vec3 least(Vec3 a, Vec3 b) { return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)}; }
Vec3 greatest(Vec3 a, Vec3 b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)}; }

// The vertices as placed; an identity placement keeps them bit for bit.
std::vector<Vec3> place(const core_geometry::mesh::Mesh& mesh, const core_geometry::transform::Transform& placement) {
    const core_geometry::math::Mat4 m = placement.to_matrix();
    if (m == core_geometry::math::Mat4::identity()) return mesh.positions;
    std::vector<Vec3> out(mesh.positions.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), PLACE_GRAIN),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              out[i] = core_geometry::math::transform_point(m, mesh.positions[i]);
                          }
                      });
    return out;
}

}  // namespace

std::vector<Vec3> low_points(const core_geometry::mesh::Mesh& mesh,
                             const core_geometry::transform::Transform& placement) {
    // Triangle corners are 32-bit, so vertices past that range are never named.
    const std::size_t count =
        std::min<std::size_t>(mesh.positions.size(), std::numeric_limits<std::uint32_t>::max());
    if (count == 0 || mesh.triangles.empty()) return {};
    const std::vector<Vec3> at = place(mesh, placement);

    const auto usable = [count](const core_geometry::mesh::Triangle& t) {
        return t[0] < count && t[1] < count && t[2] < count;
    };

    // The height of each vertex's lowest neighbour; +inf while it has none. A NaN
    // height never lowers it.
    std::vector<float> low(count, std::numeric_limits<float>::infinity());
    std::vector<bool> named(count, false);
    for (const core_geometry::mesh::Triangle& t : mesh.triangles) {
        if (!usable(t)) continue;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = t[static_cast<std::size_t>(k)];
            named[v] = true;
            for (int o = 1; o < 3; ++o) {
                const float z = at[t[static_cast<std::size_t>((k + o) % 3)]].z;
                if (z < low[v]) low[v] = z;
            }
        }
    }

    std::vector<Vec3> out;
    std::vector<bool> flat(count, false);
    bool any_flat = false;
    for (std::size_t v = 0; v < count; ++v) {
        if (!named[v]) continue;
        const float z = at[v].z;
        if (low[v] - LEVEL_MARGIN_MM > z) {
            out.push_back(at[v]);
        } else if (std::isfinite(low[v]) && std::fabs(z - low[v]) <= LEVEL_MARGIN_MM) {
            flat[v] = true;
            any_flat = true;
        }
    }

    if (!any_flat) return out;

    // Flat vertices joined by edges form groups.
    core_geometry::topology::Components groups(static_cast<std::uint32_t>(count));
    for (const core_geometry::mesh::Triangle& t : mesh.triangles) {
        if (!usable(t)) continue;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t u = t[static_cast<std::size_t>(k)];
            const std::uint32_t w = t[static_cast<std::size_t>((k + 1) % 3)];
            if (flat[u] && flat[w]) groups.unite(w, u);
        }
    }

    // A group is no bottom when one of its vertices neighbours a vertex that is not
    // flat yet lies no higher than the margin above it: that neighbour has a lower
    // one of its own, so the level patch leads further down (the inside of a divided
    // top face, whose rim drops down the sides).
    std::vector<bool> drains(count, false);
    for (const core_geometry::mesh::Triangle& t : mesh.triangles) {
        if (!usable(t)) continue;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t u = t[static_cast<std::size_t>(k)];
            if (!flat[u]) continue;
            for (int o = 1; o < 3; ++o) {
                const std::uint32_t w = t[static_cast<std::size_t>((k + o) % 3)];
                if (!flat[w] && at[w].z <= at[u].z + LEVEL_MARGIN_MM) drains[groups.find(u)] = true;
            }
        }
    }

    // Boxes, one per group in the order of its first vertex.
    std::vector<std::uint32_t> slot(count, NO_GROUP);
    std::vector<Box> boxes;
    std::vector<bool> bottom;
    for (std::size_t v = 0; v < count; ++v) {
        if (!flat[v]) continue;
        const std::uint32_t root = groups.find(static_cast<std::uint32_t>(v));
        if (slot[root] == NO_GROUP) {
            slot[root] = static_cast<std::uint32_t>(boxes.size());
            boxes.push_back({at[v], at[v]});
            bottom.push_back(!drains[root]);
            continue;
        }
        Box& box = boxes[slot[root]];
        box.lo = least(box.lo, at[v]);
        box.hi = greatest(box.hi, at[v]);
    }
    for (std::size_t g = 0; g < boxes.size(); ++g) {
        if (!bottom[g]) continue;
        const Box& box = boxes[g];
        const float extent = std::fmax(box.hi.x - box.lo.x, box.hi.y - box.lo.y);
        if (!(extent < FLAT_EXTENT_MM)) continue;
        // Halves first, so that a box near the float range's end keeps a finite centre.
        out.push_back({box.lo.x * 0.5F + box.hi.x * 0.5F, box.lo.y * 0.5F + box.hi.y * 0.5F,
                       box.lo.z * 0.5F + box.hi.z * 0.5F});
    }
    return out;
}

}  // namespace core_supports::low
