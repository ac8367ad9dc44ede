/*
 * Finds the points where a mesh has nothing lower beside it, as seeds for regions that start on
 * their own when building upward. One pass over the triangles records each vertex's lowest
 * neighbour, which sorts vertices into strict low points, flat ones and the rest. Flat vertices
 * are then joined along edges by union-find, and each joined group narrow enough gives the centre
 * of its box. The result lists strict low points in vertex order first, then the group centres.
 */
#include "core_engine/trial/islands/births.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace core_engine::trial::islands::births {

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// Root of `v`, halving the path: every visited entry takes its grandparent as parent.
std::uint32_t root_of(std::vector<std::uint32_t>& parent, std::uint32_t v) {
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

struct Group {
    Vec3 low;
    Vec3 high;
};

// Comparisons with NaN are false, so a NaN coordinate leaves the box as it was, but a NaN in the
// vertex that opened the box stays there for good.
void widen(Group& g, const Vec3& p) {
    for (int k = 0; k < 3; ++k) {
        if (p[k] < g.low[k]) g.low[k] = p[k];
        if (p[k] > g.high[k]) g.high[k] = p[k];
    }
}

}  // namespace

std::vector<Vec3> candidates(const Mesh& mesh) {
    const auto& pos = mesh.positions;
    const std::size_t n = pos.size();
    std::vector<Vec3> points;
    if (n == 0) return points;

    // The height of the lowest neighbour of every vertex. A corner naming no vertex
    // stands at +∞ and lowers nothing; a NaN height lowers nothing either.
    std::vector<float> low(n, std::numeric_limits<float>::infinity());
    const auto lower = [&](std::uint32_t v, std::uint32_t u) {
        if (v >= n || u >= n) return;
        const float z = pos[u].z;
        if (z < low[v]) low[v] = z;
    };
    for (const auto& t : mesh.triangles) {
        lower(t[0], t[1]);
        lower(t[0], t[2]);
        lower(t[1], t[2]);
        lower(t[1], t[0]);
        lower(t[2], t[0]);
        lower(t[2], t[1]);
    }

    std::vector<std::uint8_t> flat(n, 0);
    for (std::size_t v = 0; v < n; ++v) {
        const float z = pos[v].z;
        // A vertex that no triangle uses keeps +∞ as its lowest neighbour, so any finite height
        // passes here and the vertex becomes a point of its own.
        if (low[v] - HEIGHT_MARGIN_MM > z) {
            points.push_back(pos[v]);
        } else if (std::isfinite(low[v]) && std::fabs(z - low[v]) <= HEIGHT_MARGIN_MM) {
            flat[v] = 1;
        }
    }

    // Flat vertices joined along the triangles' edges.
    std::vector<std::uint32_t> parent(n);
    bool any_flat = false;
    for (std::size_t v = 0; v < n; ++v) {
        parent[v] = static_cast<std::uint32_t>(v);
        any_flat = any_flat || flat[v] != 0;
    }
    if (!any_flat) return points;
    const auto join = [&](std::uint32_t u, std::uint32_t w) {
        if (u >= n || w >= n || flat[u] == 0 || flat[w] == 0) return;
        const std::uint32_t ru = root_of(parent, u);
        const std::uint32_t rw = root_of(parent, w);
        // Roots are linked without ranking; the path halving in root_of is what keeps the chains
        // short.
        if (ru != rw) parent[ru] = rw;
    };
    for (const auto& t : mesh.triangles) {
        join(t[0], t[1]);
        join(t[1], t[2]);
        join(t[2], t[0]);
    }

    // Group boxes, the groups in the order their root is first met.
    std::vector<std::uint32_t> group_of(n, NONE);
    std::vector<Group> groups;
    for (std::size_t v = 0; v < n; ++v) {
        if (flat[v] == 0) continue;
        const std::uint32_t r = root_of(parent, static_cast<std::uint32_t>(v));
        // The group index is stored under the root alone, so every member must look up its root
        // before reading it.
        if (group_of[r] == NONE) {
            group_of[r] = static_cast<std::uint32_t>(groups.size());
            groups.push_back(Group{pos[v], pos[v]});
        } else {
            widen(groups[group_of[r]], pos[v]);
        }
    }

    for (const auto& g : groups) {
        const float dx = g.high.x - g.low.x;
        const float dy = g.high.y - g.low.y;
        float extent = 0.0F;
        // A NaN span on one axis leaves the other to decide; with both NaN there is no width to
        // judge and the group is dropped.
        if (std::isnan(dx) && std::isnan(dy)) continue;
        if (std::isnan(dx)) {
            extent = dy;
        } else if (std::isnan(dy)) {
            extent = dx;
        } else {
            extent = dx > dy ? dx : dy;
        }
        // A group exactly as wide as the limit is dropped too. Only x and y count, so a group that
        // climbs in small steps is judged by its footprint.
        if (!(extent < FLAT_EXTENT_MM)) continue;
        points.push_back(Vec3{(g.low.x + g.high.x) / 2.0F, (g.low.y + g.high.y) / 2.0F, (g.low.z + g.high.z) / 2.0F});
    }
    return points;
}

}  // namespace core_engine::trial::islands::births
