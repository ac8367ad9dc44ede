// The raft under a support set: a slab with a raised rim (skates), a frame crossed by
// bars (grid), or a pad under every foot joined along a spanning tree (connected).

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "core_supports/column.hpp"
#include "core_supports/mesher.hpp"
#include "core_supports/raft.hpp"
#include "core_supports/tree.hpp"

namespace core_supports::mesher {

namespace {

using raft::Foot;
using raft::Point;
using raft::Polygon;
using RaftStyle = printer_profiles::support::RaftStyle;

// Half the number of bars a grid lays in one direction is capped, so that a margin
// nothing validates (up to infinity) cannot make the work unbounded: 4,096 each way
// of the centre line covers a raft some 24 m across.
constexpr std::int32_t MAX_HALF_BARS = 4096;
// Bars of the grid: 1 mm wide, 3 mm apart.
constexpr float BAR_PITCH = 3.0F;
constexpr float BAR_HALF_WIDTH = 0.5F;
constexpr float RIM = 1.0F;

// A key whose signed order is the IEEE total order of the float.
std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

Point centroid(const Polygon& polygon) {
    float sx = 0.0F;
    float sy = 0.0F;
    for (const Point& p : polygon) {
        sx += p[0];
        sy += p[1];
    }
    const auto n = static_cast<float>(polygon.size());
    return {sx / n, sy / n};
}

// Rings of polygon-sized vertex lists joined edge by edge: `first` is the index of
// ring 0's first vertex, each ring `n` long.
struct Rings {
    std::uint32_t first = 0;
    std::uint32_t n = 0;
    [[nodiscard]] std::uint32_t at(std::uint32_t ring, std::uint32_t i) const { return first + ring * n + i; }
};

void push_ring(Mesh& mesh, const Polygon& ring, float z) {
    for (const Point& p : ring) mesh.positions.push_back({p[0], p[1], z});
}

// A slab 2 T high at its rim: the floor drawn in by c, a rim 1 mm wide at its crest
// whose faces lean outward at the slope angle, and the slab's top inside the rim.
void skates(Mesh& raft, const Polygon& outline, float c, float thickness) {
    const auto n = static_cast<std::uint32_t>(outline.size());
    const float out = thickness * c / std::max(thickness, 0.0001F);
    const float crest = 2.0F * thickness;
    const Rings r{static_cast<std::uint32_t>(raft.positions.size()), n};
    push_ring(raft, raft::mitred(outline, -c), 0.0F);
    push_ring(raft, raft::mitred(outline, out), crest);
    push_ring(raft, raft::mitred(outline, out - RIM), crest);
    push_ring(raft, raft::mitred(outline, -RIM), thickness);
    const Point centre = centroid(outline);
    const auto cb = static_cast<std::uint32_t>(raft.positions.size());
    raft.positions.push_back({centre[0], centre[1], 0.0F});
    const std::uint32_t ct = cb + 1;
    raft.positions.push_back({centre[0], centre[1], thickness});
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t j = (i + 1) % n;
        raft.triangles.push_back({cb, r.at(0, j), r.at(0, i)});
        raft.triangles.push_back({ct, r.at(3, i), r.at(3, j)});
        raft.triangles.push_back({r.at(0, i), r.at(0, j), r.at(1, j)});
        raft.triangles.push_back({r.at(0, i), r.at(1, j), r.at(1, i)});
        raft.triangles.push_back({r.at(1, i), r.at(1, j), r.at(2, j)});
        raft.triangles.push_back({r.at(1, i), r.at(2, j), r.at(2, i)});
        raft.triangles.push_back({r.at(3, i), r.at(2, j), r.at(3, j)});
        raft.triangles.push_back({r.at(3, i), r.at(2, i), r.at(2, j)});
    }
}

// The frame of a grid raft: a closed band with a sloped outer wall, a top 1 + c
// wide, a vertical inner wall and a floor 1 mm wide.
void frame(Mesh& raft, const Polygon& outline, const Polygon& inner, float c, float thickness) {
    const auto n = static_cast<std::uint32_t>(outline.size());
    const Rings r{static_cast<std::uint32_t>(raft.positions.size()), n};
    push_ring(raft, raft::mitred(outline, -c), 0.0F);
    push_ring(raft, outline, thickness);
    push_ring(raft, inner, thickness);
    push_ring(raft, inner, 0.0F);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t j = (i + 1) % n;
        raft.triangles.push_back({r.at(0, i), r.at(0, j), r.at(1, j)});
        raft.triangles.push_back({r.at(0, i), r.at(1, j), r.at(1, i)});
        raft.triangles.push_back({r.at(1, i), r.at(1, j), r.at(2, j)});
        raft.triangles.push_back({r.at(1, i), r.at(2, j), r.at(2, i)});
        raft.triangles.push_back({r.at(3, i), r.at(2, j), r.at(3, j)});
        raft.triangles.push_back({r.at(3, i), r.at(2, i), r.at(2, j)});
        raft.triangles.push_back({r.at(0, i), r.at(3, j), r.at(0, j)});
        raft.triangles.push_back({r.at(0, i), r.at(3, i), r.at(3, j)});
    }
}

// The direction of the longest edge (edge k from vertex k - 1 to vertex k, the later
// edge on ties), or (1, 0) when it cannot be normalised.
Point longest_direction(const Polygon& polygon) {
    const std::size_t n = polygon.size();
    float best = -1.0F;
    Point edge{0.0F, 0.0F};
    for (std::size_t k = 0; k < n; ++k) {
        const Point& a = polygon[(k + n - 1) % n];
        const Point& b = polygon[k];
        const float ex = b[0] - a[0];
        const float ey = b[1] - a[1];
        const float len = std::sqrt(ex * ex + ey * ey);
        if (!total_less(len, best)) {
            best = len;
            edge = {ex, ey};
        }
    }
    const float inv = 1.0F / best;
    if (!(std::isfinite(inv) && inv > 0.0F)) return {1.0F, 0.0F};
    return {edge[0] * inv, edge[1] * inv};
}

// The bars of one direction across the frame's inner outline, each a slab T thick.
void bars(Mesh& raft, const Polygon& inner, Point dir, float thickness) {
    const Point n{-dir[1], dir[0]};
    float least = std::numeric_limits<float>::infinity();
    float greatest = -std::numeric_limits<float>::infinity();
    for (const Point& q : inner) {
        const float s = n[0] * q[0] + n[1] * q[1];
        least = std::min(least, s);
        greatest = std::max(greatest, s);
    }
    const float centre = (least + greatest) / 2.0F;
    const float extent = std::ceil((greatest - least) / BAR_PITCH);
    std::int32_t k = 0;
    if (extent >= static_cast<float>(MAX_HALF_BARS)) {
        k = MAX_HALF_BARS;
    } else if (extent > 0.0F) {
        k = static_cast<std::int32_t>(extent);
    }
    for (std::int32_t i = -k; i <= k; ++i) {
        const float mid = centre + BAR_PITCH * static_cast<float>(i);
        const float lo = mid - BAR_HALF_WIDTH;
        const float hi = mid + BAR_HALF_WIDTH;
        const auto a = raft::span(inner, dir, lo);
        const auto b = raft::span(inner, dir, hi);
        if (!a || !b) continue;
        const float from = std::max(a->first, b->first) - 1.0F;
        const float to = std::min(a->second, b->second) + 1.0F;
        if (!(to > from)) continue;
        const Polygon bar{{lo * n[0] + from * dir[0], lo * n[1] + from * dir[1]},
                          {lo * n[0] + to * dir[0], lo * n[1] + to * dir[1]},
                          {hi * n[0] + to * dir[0], hi * n[1] + to * dir[1]},
                          {hi * n[0] + from * dir[0], hi * n[1] + from * dir[1]}};
        raft::slab(raft, bar, 0.0F, thickness);
    }
}

void grid(Mesh& raft, const Polygon& outline, float c, float thickness) {
    const Polygon inner = raft::mitred(outline, -(1.0F + c));
    frame(raft, outline, inner, c, thickness);
    const Point u = longest_direction(outline);
    bars(raft, inner, u, thickness);
    bars(raft, inner, {-u[1], u[0]}, thickness);
}

// A pad under every foot, joined by bars along the minimum spanning tree of the feet
// (Prim's method from foot 0), the bars as wide as the narrower foot.
void connected(Mesh& raft, const std::vector<Foot>& feet, float margin, float c, float thickness) {
    for (const Foot& f : feet) raft::slab(raft, raft::circle(f[0], f[1], f[2] + margin), c, thickness);

    const std::size_t n = feet.size();
    const auto squared = [&](std::size_t a, std::size_t b) {
        const float dx = feet[b][0] - feet[a][0];
        const float dy = feet[b][1] - feet[a][1];
        return dx * dx + dy * dy;
    };
    std::vector<bool> joined(n, false);
    std::vector<float> nearest(n, std::numeric_limits<float>::infinity());
    std::vector<std::size_t> through(n, 0);
    std::vector<std::array<std::size_t, 2>> edges;
    edges.reserve(n == 0 ? 0 : n - 1);
    std::size_t last = 0;
    joined[0] = true;
    for (std::size_t step = 1; step < n; ++step) {
        // Only a strictly nearer foot takes over, so the first joined foot to reach
        // the smallest distance stays the one an edge runs from.
        for (std::size_t j = 0; j < n; ++j) {
            if (joined[j]) continue;
            const float d = squared(last, j);
            if (step == 1 || total_less(d, nearest[j])) {
                nearest[j] = d;
                through[j] = last;
            }
        }
        std::size_t next = n;
        for (std::size_t j = 0; j < n; ++j) {
            if (joined[j]) continue;
            if (next == n || total_less(nearest[j], nearest[next])) next = j;
        }
        joined[next] = true;
        edges.push_back({through[next], next});
        last = next;
    }

    for (const auto& [ia, ib] : edges) {
        const Foot& a = feet[ia];
        const Foot& b = feet[ib];
        const float w = std::min(a[2], b[2]);
        const float dx = b[0] - a[0];
        const float dy = b[1] - a[1];
        const float inv = 1.0F / std::sqrt(dx * dx + dy * dy);
        Point nl{0.0F, 0.0F};
        if (std::isfinite(inv) && inv > 0.0F) nl = {-dy * inv, dx * inv};
        const Polygon bar{{a[0] - w * nl[0], a[1] - w * nl[1]},
                          {b[0] - w * nl[0], b[1] - w * nl[1]},
                          {b[0] + w * nl[0], b[1] + w * nl[1]},
                          {a[0] + w * nl[0], a[1] + w * nl[1]}};
        raft::slab(raft, bar, c, thickness);
    }
}

}  // namespace

void mesh_raft(Mesh& mesh, std::span<const tree::SupportTree> trees, const column::PlacedModel& model,
               std::span<const SupportProfile> profiles) {
    if (profiles.empty()) return;
    const printer_profiles::support::Raft& settings = profiles[0].raft;
    if (!settings.enabled) return;

    std::vector<Foot> feet;
    for (const tree::SupportTree& tree : trees) {
        if (tree.landing.on_model || !tree::well_formed(tree)) continue;
        const SupportProfile& profile = column::profile_of(profiles, tree.group);
        float radius = profile.bottom.platform_diameter_mm / 2.0F;
        if (profile.raft.enabled) {
            const bool small = Style::of(tree, profile.small_pillar.enabled, profile.small_pillar.max_length_mm);
            radius = std::max(profile.bottom.lower_diameter_mm / 2.0F, trunk_base_mm(tree, profile, small));
        }
        feet.push_back({tree.landing.base.x, tree.landing.base.y, radius});
    }
    if (feet.empty()) return;

    // A NaN slope counts as none.
    const float slope = settings.slope_deg > 0.0F ? std::min(settings.slope_deg, 75.0F) : 0.0F;
    const float thickness = settings.thickness_mm;
    const float c = thickness * std::tan(slope * (std::numbers::pi_v<float> / 180.0F));
    const float margin = settings.margin_mm > 0.0F ? settings.margin_mm : 0.0F;

    Mesh raft;
    switch (settings.style) {
        case RaftStyle::Skates: {
            const Polygon outline = raft::outline(feet, settings.margin_mm, 1.0F + c, settings.shape, model);
            if (outline.size() < 3 || raft::inradius(outline) < 2.0F * (1.0F + c)) {
                raft::slab(raft, outline, c, thickness);
            } else {
                skates(raft, outline, c, thickness);
            }
            break;
        }
        case RaftStyle::Grid: {
            const Polygon outline = raft::outline(feet, settings.margin_mm, 1.0F + c, settings.shape, model);
            if (outline.size() < 3 || raft::inradius(outline) < 2.0F * (1.0F + c) + 2.0F) {
                raft::slab(raft, outline, c, thickness);
            } else {
                grid(raft, outline, c, thickness);
            }
            break;
        }
        case RaftStyle::Connected:
            connected(raft, feet, margin, c, thickness);
            break;
    }
    if (!raft.triangles.empty()) mesh.append(raft);
}

}  // namespace core_supports::mesher
