#include "core_volume/sign.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "core_geometry/validate.hpp"
#include "measure.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace core_volume::sign {
namespace {

using core_geometry::math::cross;
using core_geometry::math::dot;
using core_geometry::math::length;
using core_geometry::mesh::Mesh;

std::uint64_t edge_key(std::uint32_t i, std::uint32_t j) {
    const std::uint32_t lo = std::min(i, j);
    const std::uint32_t hi = std::max(i, j);
    return (static_cast<std::uint64_t>(lo) << 32U) | hi;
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

// One corner's use of an undirected edge, as seen from the edge's smaller index: the
// larger index and the corner that starts the use (3 * triangle + k). Ordered by
// (hi, use), so that the uses of one edge stand together in triangle order.
template <class Corner>
struct EdgeUse {
    std::uint32_t hi = 0;
    Corner use = 0;

    friend bool operator<(const EdgeUse& x, const EdgeUse& y) {
        return x.hi < y.hi || (x.hi == y.hi && x.use < y.use);
    }
};

// Vertices per task of the per-vertex passes.
constexpr std::size_t VERTEX_GRAIN = 4096;
// Triangles per task of the per-triangle passes.
constexpr std::size_t FACE_GRAIN = 8192;

// Asks the kernel to back a large buffer with huge pages: the record and its scratch
// lists run to hundreds of megabytes for millions of triangles, and faulting them in
// page by page costs more than the sums. A hint only; nothing changes if it is refused.
void advise_huge(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21U;
    if (bytes < 2 * HUGE_PAGE) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(HUGE_PAGE - 1);
    if (end > begin) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the page range of the buffer above
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

// v.assign(n, value) into storage advised as above before it is first touched.
template <class T>
void assign_large(std::vector<T>& v, std::size_t n, const T& value) {
    v.reserve(n);
    advise_huge(v.data(), n * sizeof(T));
    v.assign(n, value);
}

// Sorts [begin, end): insertion for the usual handful, std::sort for a vertex of very
// many triangles. The items are unique, so the order is the same either way.
template <class T>
void sort_small(T* begin, T* end) {
    if (end - begin > 24) {
        std::sort(begin, end);
        return;
    }
    for (T* i = begin + (begin == end ? 0 : 1); i < end; ++i) {
        const T v = *i;
        T* j = i;
        for (; j > begin && v < *(j - 1); --j) *j = *(j - 1);
        *j = v;
    }
}

// Turns per-bucket counts (shifted by one) into bucket starts.
template <class Corner>
void running_sum(std::vector<Corner>& starts) {
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
}

constexpr std::uint8_t VALID = 1;
constexpr std::uint8_t DEGENERATE = 2;

// Pseudonormals::build, and with it whether some edge is unbalanced in the sense of
// core_geometry::validate::diagnose (nullopt when the mesh has a triangle with an
// index out of range: diagnose counts its uses, the record leaves them out).
//
// The triangles' normals are computed in parallel; the corners are grouped per vertex
// by a counting sort and each group sorted into triangle order. Every undirected edge
// is met at its smaller index, whose corners hold all its uses: a use that leaves the
// vertex (the corner itself) or one that arrives at it (the corner before). Each sum
// is then added per vertex and per edge in triangle order, the order of the one
// sequential pass the record describes, on one thread.
template <class Corner>
std::pair<Pseudonormals, std::optional<bool>> build_grouped(const Mesh& mesh) {
    Pseudonormals out;
    const std::size_t faces = mesh.triangles.size();
    const std::size_t vertices = mesh.positions.size();
    const auto& triangles = mesh.triangles;
    const auto& positions = mesh.positions;
    assign_large(out.face_normals, faces, Vec3{});
    assign_large(out.vertex_normals, vertices, Vec3{});
    assign_large(out.edge_slots, faces, std::array<std::uint32_t, 3>{NO_EDGE, NO_EDGE, NO_EDGE});

    // Per triangle: its normal, whether it is valid and whether diagnose reads it as
    // degenerate; per vertex: its corners counted (shifted by one).
    std::vector<std::uint8_t> flags;
    assign_large(flags, faces, std::uint8_t{0});
    std::vector<Corner> corner_starts;
    assign_large(corner_starts, vertices + 1, Corner{0});
    std::atomic<bool> any_invalid{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces, FACE_GRAIN), [&](const tbb::blocked_range<std::size_t>& r) {
        bool invalid = false;
        for (std::size_t f = r.begin(); f != r.end(); ++f) {
            const auto& t = triangles[f];
            if (!measure::valid(mesh, t)) {
                invalid = true;
                continue;
            }
            const Vec3 a = positions[t[0]];
            const Vec3 c = cross(positions[t[1]] - a, positions[t[2]] - a);
            out.face_normals[f] = measure::unit_or_zero(c);
            const bool degenerate = t[0] == t[1] || t[1] == t[2] || t[0] == t[2] || dot(c, c) == 0.0F;
            flags[f] = degenerate ? (VALID | DEGENERATE) : VALID;
            for (const std::uint32_t v : t) {
                std::atomic_ref<Corner>(corner_starts[v + 1]).fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (invalid) any_invalid.store(true, std::memory_order_relaxed);
    });
    running_sum(corner_starts);

    // Scatter: the places inside a group depend on the scheduling until each group is
    // sorted below.
    std::vector<Corner> corners;
    assign_large(corners, static_cast<std::size_t>(corner_starts[vertices]), Corner{0});
    {
        std::vector<Corner> next(corner_starts.begin(), corner_starts.end() - 1);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces, FACE_GRAIN), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t f = r.begin(); f != r.end(); ++f) {
                if ((flags[f] & VALID) == 0) continue;
                for (std::uint32_t k = 0; k < 3; ++k) {
                    const Corner at =
                        std::atomic_ref<Corner>(next[triangles[f][k]]).fetch_add(1, std::memory_order_relaxed);
                    corners[at] = static_cast<Corner>(f * 3 + k);
                }
            }
        });
    }

    // The uses of the edges whose smaller index is v, sorted: from each corner at v,
    // the use it starts when it leads to an index at or above v, and the use of the
    // corner before when that comes from an index above v (a use from v to v is met
    // once, where it starts).
    const auto edge_uses_at = [&](std::size_t v, std::vector<EdgeUse<Corner>>& list) {
        list.clear();
        for (Corner i = corner_starts[v]; i != corner_starts[v + 1]; ++i) {
            const Corner c = corners[i];
            const Corner f = c / 3;
            const Corner k = c % 3;
            const auto& t = triangles[f];
            const std::uint32_t to = t[(k + 1) % 3];
            const std::uint32_t from = t[(k + 2) % 3];
            if (to >= v) list.push_back({to, c});
            if (from > v) list.push_back({from, static_cast<Corner>(f * 3 + (k + 2) % 3)});
        }
        sort_small(list.data(), list.data() + list.size());
    };

    // Per vertex: its corners sorted into triangle order and summed into its normal;
    // the edges at their smaller index counted.
    std::vector<Corner> edge_starts;
    assign_large(edge_starts, vertices + 1, Corner{0});
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vertices, VERTEX_GRAIN), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<EdgeUse<Corner>> list;
        for (std::size_t v = r.begin(); v != r.end(); ++v) {
            sort_small(corners.data() + corner_starts[v], corners.data() + corner_starts[v + 1]);
            Vec3 sum{};
            for (Corner i = corner_starts[v]; i != corner_starts[v + 1]; ++i) {
                const Corner f = corners[i] / 3;
                const Corner k = corners[i] % 3;
                const auto& t = triangles[f];
                const Vec3 p = positions[t[k]];
                const Vec3 u = measure::unit_or_zero(positions[t[(k + 1) % 3]] - p);
                const Vec3 w = measure::unit_or_zero(positions[t[(k + 2) % 3]] - p);
                const float angle = std::acos(std::clamp(dot(u, w), -1.0F, 1.0F));
                sum = sum + out.face_normals[f] * angle;
            }
            out.vertex_normals[v] = sum;

            edge_uses_at(v, list);
            Corner distinct = 0;
            for (std::size_t u = 0; u < list.size(); ++u) {
                distinct += (u == 0 || list[u].hi != list[u - 1].hi) ? 1 : 0;
            }
            edge_starts[v + 1] = distinct;
        }
    });
    running_sum(edge_starts);
    const auto edges = static_cast<std::size_t>(edge_starts[vertices]);
    assign_large(out.edge_keys, edges, std::uint64_t{0});
    assign_large(out.edge_sums, edges, Vec3{});

    // Per edge: its key, its slot in every corner that starts a use of it, its sum in
    // triangle order and its balance of forward and backward uses, where uses of
    // degenerate triangles make up the difference and what they leave over must pair
    // off (as diagnose counts).
    std::atomic<bool> unbalanced{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vertices, VERTEX_GRAIN), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<EdgeUse<Corner>> list;
        bool any = false;
        for (std::size_t v = r.begin(); v != r.end(); ++v) {
            edge_uses_at(v, list);
            Corner slot = edge_starts[v];
            for (std::size_t u = 0; u < list.size(); ++slot) {
                const std::uint32_t hi = list[u].hi;
                out.edge_keys[slot] = (static_cast<std::uint64_t>(v) << 32U) | hi;
                Vec3 sum{};
                std::size_t deg = 0;
                std::size_t fwd = 0;
                std::size_t back = 0;
                for (; u < list.size() && list[u].hi == hi; ++u) {
                    const Corner f = list[u].use / 3;
                    const Corner k = list[u].use % 3;
                    out.edge_slots[f][k] = static_cast<std::uint32_t>(slot);
                    sum = sum + out.face_normals[f];
                    if ((flags[f] & DEGENERATE) != 0) ++deg;
                    else if (triangles[f][k] < triangles[f][(k + 1) % 3]) ++fwd;
                    else ++back;
                }
                out.edge_sums[slot] = sum;
                const std::size_t m = fwd > back ? fwd - back : back - fwd;
                any = any || deg < m || (deg - m) % 2 == 1;
            }
        }
        if (any) unbalanced.store(true, std::memory_order_relaxed);
    });

    std::optional<bool> verdict;
    if (!any_invalid.load()) verdict = unbalanced.load();
    return {std::move(out), verdict};
}

// Whether some triangle names a vertex at or past the position count.
bool has_index_out_of_range(const Mesh& mesh) {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, mesh.triangles.size(), FACE_GRAIN), false,
        [&](const tbb::blocked_range<std::size_t>& r, bool found) {
            for (std::size_t f = r.begin(); f != r.end() && !found; ++f) {
                found = !measure::valid(mesh, mesh.triangles[f]);
            }
            return found;
        },
        [](bool a, bool b) { return a || b; });
}

std::pair<Pseudonormals, std::optional<bool>> build_with_verdict(const Mesh& mesh) {
    // Corners are numbered 3 * triangle + k: in 32 bits while they fit.
    if (mesh.triangles.size() <= std::numeric_limits<std::uint32_t>::max() / 3) {
        return build_grouped<std::uint32_t>(mesh);
    }
    return build_grouped<std::uint64_t>(mesh);
}

}  // namespace

Pseudonormals Pseudonormals::build(const Mesh& mesh) { return build_with_verdict(mesh).first; }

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
    if (!measure::valid(mesh, t)) {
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
    switch (mode) {
        case SignMode::Auto: {
            // The record's grouped edge uses give diagnose's unbalanced-edge verdict on
            // the way; only a mesh with an index out of range needs diagnose itself.
            if (has_index_out_of_range(mesh)) {
                if (core_geometry::validate::diagnose(mesh).unbalanced_edges == 0) {
                    return Signer{Pseudonormals::build(mesh)};
                }
                break;
            }
            auto [normals, unbalanced] = build_with_verdict(mesh);
            if (unbalanced.has_value() && !*unbalanced) {
                return Signer{std::move(normals)};
            }
            break;
        }
        case SignMode::Pseudonormals:
            return Signer{Pseudonormals::build(mesh)};
        default:
            break;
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
