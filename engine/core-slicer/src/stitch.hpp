#pragma once
// Cutting the triangles of one plane into segments and stitching the segments into
// closed, oriented contours. Internal to the slicer.

#include <cstdint>
#include <span>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_slicer/contour.hpp"

namespace core_slicer::stitch {

using contour::Contour;
using contour::Point;

// An edge of the mesh: its two vertex indices, the smaller in the high half.
using EdgeKey = std::uint64_t;

// The cut of one triangle by one plane, running from `from` on `from_edge` (whose
// start lies above the plane) to `to` on `to_edge`; material lies to its left.
struct Segment {
    EdgeKey from_edge = 0;
    EdgeKey to_edge = 0;
    Point from;
    Point to;
};

// One plane's contours in the order they were finished, with its counts.
struct Stitched {
    std::vector<Contour> contours;
    std::uint64_t gaps_closed = 0;
    std::uint64_t empty_contours = 0;
    std::uint64_t branching_segments = 0;
};

// Reusable working memory for cutting planes one after the other; one per thread.
// Nothing carries over from one plane to the next but allocated room.
class Stitcher {
public:
    // Cuts the listed triangles (ascending mesh indices; out-of-range ones skipped) at
    // height z and stitches the segments.
    Stitched slice_plane(const core_geometry::mesh::Mesh& mesh, std::span<const std::uint32_t> triangles, float z);

    // Stitches segments given in production order.
    Stitched stitch(std::span<const Segment> segments);

private:
    void index(std::span<const Segment> segments, Stitched& out);
    void take_contour(std::span<const Segment> segments, EdgeKey start_key, std::uint32_t start_head, Stitched& out);
    [[nodiscard]] std::uint32_t find(EdgeKey key) const;

    std::vector<Segment> segments_;
    // Per segment: the next segment starting on the same edge, the head of the chain of
    // its `from_edge` and of its `to_edge` (NONE when no segment starts there), taken.
    std::vector<std::uint32_t> next_same_;
    std::vector<std::uint32_t> from_head_;
    std::vector<std::uint32_t> to_head_;
    std::vector<std::uint8_t> used_;
    // Per head segment: the last segment of its chain, chain length, arrivals.
    std::vector<std::uint32_t> tail_;
    std::vector<std::uint32_t> chain_length_;
    std::vector<std::uint32_t> arrivals_;
    // Heads in the order their keys first appeared, and the open-chain starts.
    std::vector<std::uint32_t> heads_;
    std::vector<std::uint32_t> starts_;
    // Open-addressing index from edge key to head segment.
    std::vector<EdgeKey> slot_keys_;
    std::vector<std::uint32_t> slot_heads_;
    unsigned shift_ = 64;
    std::vector<Point> points_;
};

}  // namespace core_slicer::stitch
