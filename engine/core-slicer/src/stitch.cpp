#include "stitch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core_geometry/hash.hpp"

namespace core_slicer::stitch {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

EdgeKey edge_key(std::uint32_t a, std::uint32_t b) {
    return a < b ? (static_cast<EdgeKey>(a) << 32U) | b : (static_cast<EdgeKey>(b) << 32U) | a;
}

// Where the plane meets an edge, always computed from the lower-index vertex towards
// the higher one, so that the two triangles of a shared edge give identical points.
Point crossing(const core_geometry::mesh::Mesh& mesh, std::uint32_t i, std::uint32_t j, float z) {
    const auto& pa = mesh.positions[std::min(i, j)];
    const auto& pb = mesh.positions[std::max(i, j)];
    const float d = pa.z - z;
    const float t = d / (d - (pb.z - z));
    return Point{(pb.x - pa.x) * t + pa.x, (pb.y - pa.y) * t + pa.y};
}

// Orders floats totally: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1U);
}

// How far segment e turns left from the direction of segment d, in radians.
float turn(const Segment& d_seg, const Segment& e_seg) {
    const float dx = d_seg.to.x - d_seg.from.x;
    const float dy = d_seg.to.y - d_seg.from.y;
    const float ex = e_seg.to.x - e_seg.from.x;
    const float ey = e_seg.to.y - e_seg.from.y;
    return std::atan2(dx * ey - dy * ex, ey * dy + ex * dx);
}

}  // namespace

Stitched Stitcher::slice_plane(const core_geometry::mesh::Mesh& mesh, std::span<const std::uint32_t> triangles,
                               float z) {
    segments_.clear();
    const auto& positions = mesh.positions;
    for (std::uint32_t t : triangles) {
        if (t >= mesh.triangles.size()) continue;
        const auto& tri = mesh.triangles[t];
        if (tri[0] >= positions.size() || tri[1] >= positions.size() || tri[2] >= positions.size()) continue;
        // A vertex exactly on the plane counts as below it.
        const bool above[3] = {z < positions[tri[0]].z, z < positions[tri[1]].z, z < positions[tri[2]].z};
        if (above[0] == above[1] && above[1] == above[2]) continue;
        Segment s;
        for (int e = 0; e < 3; ++e) {
            const int f = e == 2 ? 0 : e + 1;
            if (above[e] == above[f]) continue;
            if (above[e]) {
                s.from_edge = edge_key(tri[e], tri[f]);
                s.from = crossing(mesh, tri[e], tri[f], z);
            } else {
                s.to_edge = edge_key(tri[e], tri[f]);
                s.to = crossing(mesh, tri[e], tri[f], z);
            }
        }
        segments_.push_back(s);
    }
    return stitch(segments_);
}

std::uint32_t Stitcher::find(EdgeKey key) const {
    const std::size_t mask = slot_keys_.size() - 1;
    for (std::size_t i = core_geometry::hash::hash_one(key) >> shift_;; i = (i + 1) & mask) {
        if (slot_heads_[i] == NONE) return NONE;
        if (slot_keys_[i] == key) return slot_heads_[i];
    }
}

void Stitcher::index(std::span<const Segment> segments, Stitched& out) {
    const std::size_t n = segments.size();
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    shift_ = 64U - static_cast<unsigned>(std::countr_zero(capacity));
    slot_keys_.assign(capacity, 0);
    slot_heads_.assign(capacity, NONE);
    const std::size_t mask = capacity - 1;

    next_same_.assign(n, NONE);
    from_head_.assign(n, NONE);
    to_head_.assign(n, NONE);
    used_.assign(n, 0);
    tail_.assign(n, NONE);
    chain_length_.assign(n, 0);
    arrivals_.assign(n, 0);
    heads_.clear();

    // Chains of segments by the edge they start on, in segment order; a second segment
    // on the same edge is a branch.
    for (std::uint32_t s = 0; s < n; ++s) {
        const EdgeKey key = segments[s].from_edge;
        std::size_t i = core_geometry::hash::hash_one(key) >> shift_;
        while (slot_heads_[i] != NONE && slot_keys_[i] != key) i = (i + 1) & mask;
        if (slot_heads_[i] == NONE) {
            slot_keys_[i] = key;
            slot_heads_[i] = s;
            heads_.push_back(s);
            tail_[s] = s;
            chain_length_[s] = 1;
            from_head_[s] = s;
        } else {
            const std::uint32_t h = slot_heads_[i];
            next_same_[tail_[h]] = s;
            tail_[h] = s;
            ++chain_length_[h];
            from_head_[s] = h;
            ++out.branching_segments;
        }
    }
    for (std::uint32_t s = 0; s < n; ++s) {
        const std::uint32_t h = find(segments[s].to_edge);
        to_head_[s] = h;
        if (h != NONE) ++arrivals_[h];
    }
}

Stitched Stitcher::stitch(std::span<const Segment> segments) {
    Stitched out;
    if (segments.empty()) return out;
    index(segments, out);

    // Chains of an open surface start where more segments leave an edge than arrive;
    // walking them first keeps them from being entered in their middle.
    starts_.clear();
    for (std::uint32_t h : heads_) {
        if (chain_length_[h] > arrivals_[h]) starts_.insert(starts_.end(), chain_length_[h] - arrivals_[h], h);
    }
    for (std::uint32_t h : starts_) take_contour(segments, segments[h].from_edge, h, out);
    for (std::uint32_t s = 0; s < segments.size(); ++s) {
        if (used_[s] == 0) take_contour(segments, segments[s].from_edge, from_head_[s], out);
    }
    return out;
}

void Stitcher::take_contour(std::span<const Segment> segments, EdgeKey start_key, std::uint32_t start_head,
                            Stitched& out) {
    points_.clear();
    std::uint32_t head = start_head;
    std::uint32_t last = NONE;
    bool closed = false;
    while (head != NONE) {
        std::uint32_t pick = NONE;
        std::uint32_t untaken = 0;
        for (std::uint32_t c = head; c != NONE; c = next_same_[c]) {
            if (used_[c] != 0) continue;
            if (pick == NONE) pick = c;
            ++untaken;
        }
        if (untaken == 0) break;
        if (untaken > 1 && last != NONE) {
            // At a branch, follow the segment that turns furthest left; the later one
            // on equal turns.
            std::int32_t best = std::numeric_limits<std::int32_t>::min();
            for (std::uint32_t c = head; c != NONE; c = next_same_[c]) {
                if (used_[c] != 0) continue;
                const std::int32_t k = total_order_key(turn(segments[last], segments[c]));
                if (k >= best) {
                    best = k;
                    pick = c;
                }
            }
        }
        used_[pick] = 1;
        points_.push_back(segments[pick].from);
        last = pick;
        if (segments[pick].to_edge == start_key) {
            closed = true;
            break;
        }
        head = to_head_[pick];
    }
    if (!closed) {
        // A dead end: the chain is closed over the gap by joining its ends.
        if (last != NONE) points_.push_back(segments[last].to);
        ++out.gaps_closed;
    }
    if (points_.size() < 3) {
        ++out.empty_contours;
        return;
    }
    const float area = contour::doubled_signed_area(points_);
    if (!(area > 0.0F) && !(area < 0.0F)) {
        ++out.empty_contours;
        return;
    }
    out.contours.push_back(Contour{std::vector<Point>(points_.begin(), points_.end()), area < 0.0F});
}

}  // namespace core_slicer::stitch
