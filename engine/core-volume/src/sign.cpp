#include "core_volume/sign.hpp"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core_geometry/validate.hpp"

namespace core_volume::sign {
namespace {

using core_geometry::math::cross;
using core_geometry::math::dot;
using core_geometry::math::length;
using core_geometry::mesh::Mesh;

// v * (1 / |v|), or zero when that inverse is not a finite positive number.
Vec3 unit_or_zero(Vec3 v) {
    const float inverse = 1.0F / std::sqrt(dot(v, v));
    if (!(std::isfinite(inverse) && inverse > 0.0F)) {
        return {};
    }
    return v * inverse;
}

std::uint64_t edge_key(std::uint32_t i, std::uint32_t j) {
    const std::uint32_t lo = std::min(i, j);
    const std::uint32_t hi = std::max(i, j);
    return (static_cast<std::uint64_t>(lo) << 32U) | hi;
}

bool is_valid(const Mesh& mesh, const core_geometry::mesh::Triangle& t) {
    const std::size_t n = mesh.positions.size();
    return t[0] < n && t[1] < n && t[2] < n;
}

// Distance from q to the segment (p0, p1), the projection parameter clamped to
// 0..1; a zero-length segment projects to p0.
float segment_distance(Vec3 q, Vec3 p0, Vec3 p1) {
    const Vec3 e = p1 - p0;
    const float ee = dot(e, e);
    float t = 0.0F;
    if (ee > 0.0F) {
        t = std::clamp(dot(q - p0, e) / ee, 0.0F, 1.0F);
    }
    return length(q - (p0 + e * t));
}

struct EdgeUse {
    std::uint64_t key = 0;
    std::uint64_t use = 0;  // 3 * triangle + corner

    friend bool operator<(const EdgeUse& x, const EdgeUse& y) {
        return x.key < y.key || (x.key == y.key && x.use < y.use);
    }
};

}  // namespace

Pseudonormals Pseudonormals::build(const Mesh& mesh) {
    Pseudonormals out;
    const std::size_t faces = mesh.triangles.size();
    out.face_normals.assign(faces, Vec3{});
    out.vertex_normals.assign(mesh.positions.size(), Vec3{});
    out.edge_slots.assign(faces, {NO_EDGE, NO_EDGE, NO_EDGE});

    // Resolve every corner's edge to a slot of the sorted edge list. The uses are
    // unique, so the sorted order is total and independent of the thread count.
    std::vector<EdgeUse> uses;
    uses.reserve(faces * 3);
    for (std::size_t f = 0; f < faces; ++f) {
        const auto& t = mesh.triangles[f];
        if (!is_valid(mesh, t)) {
            continue;
        }
        for (std::uint32_t k = 0; k < 3; ++k) {
            uses.push_back({edge_key(t[k], t[(k + 1) % 3]), static_cast<std::uint64_t>(f) * 3 + k});
        }
    }
    tbb::parallel_sort(uses.begin(), uses.end());
    for (std::size_t u = 0; u < uses.size(); ++u) {
        if (u == 0 || uses[u].key != uses[u - 1].key) {
            out.edge_keys.push_back(uses[u].key);
        }
        const auto slot = static_cast<std::uint32_t>(out.edge_keys.size() - 1);
        out.edge_slots[uses[u].use / 3][uses[u].use % 3] = slot;
    }
    uses = {};
    out.edge_sums.assign(out.edge_keys.size(), Vec3{});

    // The one pass in triangle order: every sum grows in the order the triangles
    // list it, so near-zero sums keep their signs.
    for (std::size_t f = 0; f < faces; ++f) {
        const auto& t = mesh.triangles[f];
        if (!is_valid(mesh, t)) {
            continue;
        }
        const std::array<Vec3, 3> p{mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]};
        const Vec3 n = unit_or_zero(cross(p[1] - p[0], p[2] - p[0]));
        out.face_normals[f] = n;
        for (std::size_t k = 0; k < 3; ++k) {
            const Vec3 u = unit_or_zero(p[(k + 1) % 3] - p[k]);
            const Vec3 w = unit_or_zero(p[(k + 2) % 3] - p[k]);
            const float angle = std::acos(std::clamp(dot(u, w), -1.0F, 1.0F));
            out.vertex_normals[t[k]] = out.vertex_normals[t[k]] + n * angle;
            const std::uint32_t slot = out.edge_slots[f][k];
            out.edge_sums[slot] = out.edge_sums[slot] + n;
        }
    }
    return out;
}

Vec3 Pseudonormals::edge_normal(std::uint32_t i, std::uint32_t j, Vec3 fallback) const {
    const std::uint64_t key = edge_key(i, j);
    const auto it = std::lower_bound(edge_keys.begin(), edge_keys.end(), key);
    if (it == edge_keys.end() || *it != key) {
        return fallback;
    }
    return edge_sums[static_cast<std::size_t>(it - edge_keys.begin())];
}

bool Pseudonormals::is_inside(const Mesh& mesh, Vec3 p, const core_geometry::closest::ClosestPoint& closest) const {
    const std::size_t f = closest.face;
    if (f >= mesh.triangles.size()) {
        return false;
    }
    const auto& t = mesh.triangles[f];
    if (!is_valid(mesh, t)) {
        return false;
    }
    const Vec3 q = closest.point;
    const Vec3 d = p - q;
    const Vec3 nf = f < face_normals.size() ? face_normals[f] : Vec3{};
    const Vec3 a = mesh.positions[t[0]];
    const Vec3 b = mesh.positions[t[1]];
    const Vec3 c = mesh.positions[t[2]];

    // Corner k's vertex normal, or nf for a vertex the record lacks.
    const auto vertex = [&](std::size_t k) {
        return t[k] < vertex_normals.size() ? vertex_normals[t[k]] : nf;
    };
    // The edge from corner k to corner k + 1: the slot resolved at construction when
    // it still names this pair, else a search (a mesh other than the record's).
    const auto edge = [&](std::size_t k) {
        const std::uint32_t i = t[k];
        const std::uint32_t j = t[(k + 1) % 3];
        if (f < edge_slots.size()) {
            const std::uint32_t slot = edge_slots[f][k];
            if (slot < edge_keys.size() && edge_keys[slot] == edge_key(i, j)) {
                return edge_sums[slot];
            }
        }
        return edge_normal(i, j, nf);
    };

    const Vec3 e1 = b - a;
    const Vec3 e2 = c - a;
    const float l1 = dot(e1, e1);
    const float l2 = dot(e2, e2);
    const float e12 = dot(e1, e2);
    const float area = l1 * l2 - e12 * e12;

    Vec3 n = nf;
    if (area <= 0.01F * (l1 * l2)) {
        // Thin or degenerate: barycentric weights are unreliable.
        if (std::fabs(dot(nf, d)) >= 0.9999F * length(d)) {
            n = nf;
        } else {
            const float da = length(q - a);
            const float db = length(q - b);
            const float dc = length(q - c);
            const float longest = std::max(std::max(length(e1), length(c - b)), length(a - c));
            if (std::min(std::min(da, db), dc) <= 0.0001F * longest) {
                n = (dc < da && dc < db) ? vertex(2) : (db < da ? vertex(1) : vertex(0));
            } else {
                const float sab = segment_distance(q, a, b);
                const float sbc = segment_distance(q, b, c);
                const float sca = segment_distance(q, c, a);
                n = (sca < sab && sca < sbc) ? edge(2) : (sbc < sab ? edge(1) : edge(0));
            }
        }
    } else {
        const Vec3 v = q - a;
        const float d20 = dot(v, e1);
        const float d21 = dot(v, e2);
        const float wb = (l2 * d20 - e12 * d21) / area;
        const float wc = (l1 * d21 - e12 * d20) / area;
        const float wa = 1.0F - wb - wc;
        if (wa > 0.9999F) {
            n = vertex(0);
        } else if (wb > 0.9999F) {
            n = vertex(1);
        } else if (wc > 0.9999F) {
            n = vertex(2);
        } else if (wa < 0.0001F) {
            n = edge(1);
        } else if (wb < 0.0001F) {
            n = edge(2);
        } else if (wc < 0.0001F) {
            n = edge(0);
        }
    }
    return dot(n, d) < 0.0F;
}

Signer Signer::build(const Mesh& mesh, SignMode mode) {
    bool pseudonormals = false;
    switch (mode) {
        case SignMode::Auto:
            pseudonormals = core_geometry::validate::diagnose(mesh).unbalanced_edges == 0;
            break;
        case SignMode::Pseudonormals:
            pseudonormals = true;
            break;
        default:
            break;
    }
    if (pseudonormals) {
        return Signer{Pseudonormals::build(mesh)};
    }
    return Signer{core_geometry::winding::Winding::build(mesh)};
}

bool Signer::is_inside(const Mesh& mesh, Vec3 p, const core_geometry::closest::ClosestPoint& closest) const {
    if (const auto* normals = std::get_if<Pseudonormals>(&test)) {
        return normals->is_inside(mesh, p, closest);
    }
    const auto* tree = std::get_if<core_geometry::winding::Winding>(&test);
    return tree != nullptr && tree->at(mesh, p) > 0.5F;
}

}  // namespace core_volume::sign
