/*
 * Drops the shells of a mesh that lie inside the solid the whole mesh describes. A cheap
 * connectivity test returns early for a single shell; otherwise the mesh is split, and each part
 * is probed just off its surface against the winding number of the entire mesh. Parts are judged
 * independently, so their order does not affect which are kept.
 */
#include "core_volume/shells.hpp"

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "core_geometry/split.hpp"
#include "core_geometry/winding.hpp"
#include "measure.hpp"

namespace core_volume::shells {

namespace {

using core_geometry::math::cross;
using core_geometry::math::dot;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;

// Whether the valid triangles all join the part of the first one.
bool one_shell(const Mesh& mesh) {
    // Union-find over vertex indices, with path halving in root. Triangles connect only through
    // shared indices, so coincident vertices with different indices stay apart.
    std::vector<std::uint32_t> parent(mesh.positions.size());
    std::iota(parent.begin(), parent.end(), std::uint32_t{0});
    const auto root = [&parent](std::uint32_t v) {
        while (parent[v] != v) {
            parent[v] = parent[parent[v]];
            v = parent[v];
        }
        return v;
    };
    const auto join = [&](std::uint32_t a, std::uint32_t b) {
        a = root(a);
        b = root(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    };
    const core_geometry::mesh::Triangle* first = nullptr;
    for (const auto& t : mesh.triangles) {
        // An index out of range would read past parent, so invalid triangles are left out of both
        // passes.
        if (!measure::valid(mesh, t)) continue;
        if (first == nullptr) first = &t;
        join(t[0], t[1]);
        join(t[1], t[2]);
    }
    if (first == nullptr) return true;
    const std::uint32_t home = root((*first)[0]);
    for (const auto& t : mesh.triangles) {
        if (measure::valid(mesh, t) && root(t[0]) != home) return false;
    }
    return true;
}

// Whether most of the shell's probed triangles lie inside the whole mesh.
bool nested(const Mesh& shell, const Mesh& whole, const core_geometry::winding::Winding& winding) {
    if (shell.positions.empty()) return false;
    Vec3 lo = shell.positions.front();
    Vec3 hi = lo;
    for (const Vec3& p : shell.positions) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    // The probe offset scales with the shell's box diagonal: 100 units across gives 0.1.
    const float eps = 0.001F * core_geometry::math::length(hi - lo);
    const std::size_t n = shell.triangles.size();
    // Spreads the probes over the shell: 1000 triangles give a stride of 15 and 67 probes, while
    // fewer than 128 are all tried.
    const std::size_t every = std::max<std::size_t>(1, n / 64);
    std::size_t probed = 0;
    std::size_t inside = 0;
    for (std::size_t i = 0; i < n; i += every) {
        const auto& t = shell.triangles[i];
        if (!measure::valid(shell, t)) continue;
        const Vec3 a = shell.positions[t[0]];
        const Vec3 b = shell.positions[t[1]];
        const Vec3 c = shell.positions[t[2]];
        const std::optional<Vec3> normal = measure::unit(cross(b - a, c - a));
        if (!normal) continue;
        // The step along the normal leaves the shell's own surface. A shell wound outward within
        // another still reads about 1 there, but a cavity wound inward reads about 1 - 1 = 0 and
        // is kept.
        const Vec3 probe = (a + b + c) / 3.0F + *normal * eps;
        ++probed;
        if (winding.at(whole, probe) > 0.5F) ++inside;
    }
    // A tie counts as not nested, as does a shell with no usable triangle.
    return probed > 0 && inside * 2 > probed;
}

}  // namespace

// Returns nullopt when there is nothing to change: one shell, none nested, or all nested, where
// dropping them would leave an empty mesh.
std::optional<Mesh> outer_shells(const Mesh& mesh) {
    if (one_shell(mesh)) return std::nullopt;
    const std::vector<Mesh> parts = core_geometry::split::split(mesh);
    const auto winding = core_geometry::winding::Winding::build(mesh);
    Mesh kept;
    std::size_t dropped = 0;
    for (const Mesh& part : parts) {
        if (nested(part, mesh, winding)) {
            ++dropped;
            continue;
        }
        kept.append(part);
    }
    if (dropped == 0 || dropped == parts.size()) return std::nullopt;
    return kept;
}

}  // namespace core_volume::shells
