#pragma once
// Tracing a layer's lit pixels into closed outlines whose corners lie on pixel
// corners: the encoded layer of the SVGX kind.
//
// A pixel is lit when its grey is 128 or more. Outer outlines turn clockwise on a
// screen with y downwards (their shoelace sum Σ x_k·y_(k+1) − y_k·x_(k+1) is
// positive), holes the other way. Work and memory grow with the number of boundary
// edges, not with the panel's area.

#include <cstdint>
#include <vector>

#include "core_raster/runs.hpp"

namespace format_svgx::trace {

// A pixel corner: x from 0 to the width (rightwards), y from 0 to the height (downwards).
struct Corner {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    friend constexpr bool operator==(const Corner&, const Corner&) = default;
};

// A closed outline: the last corner joins the first, which is not repeated.
using Polyline = std::vector<Corner>;

// One directed pixel-edge line of an outline, horizontal or vertical.
struct Segment {
    Corner start;
    Corner end;
    friend constexpr bool operator==(const Segment&, const Segment&) = default;
};

// A layer as the SVGX sink takes it: the panel size and the closed outlines.
struct Outlines {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Polyline> polylines;
    friend bool operator==(const Outlines&, const Outlines&) = default;
};

// The lowest grey of a lit pixel.
inline constexpr std::uint8_t LIT_GREY = 128;

// The boundary segments of the lit pixels in emission order: rows from the top; in a
// row first the uncovered parts of the tops (left to right), then the right side
// (downwards) and left side (upwards) of every lit interval, then the uncovered
// parts of the bottoms (right to left). Horizontal parts are merged per interval.
[[nodiscard]] std::vector<Segment> segments_of(const core_raster::runs::LayerRuns& layer);

// Joins segments into closed polylines: the segments are ordered by start corner
// (y, then x, keeping emission order among equal starts), then walked from each
// unused one, at every corner taking the first unused segment that starts there.
// Straight runs of segments collapse into one edge; polylines of 3 points or fewer
// are dropped. Polylines come in the order of their starting segments.
[[nodiscard]] std::vector<Polyline> stitch(std::vector<Segment> segments);

// The outlines of a layer: `stitch(segments_of(layer))` with the panel size.
[[nodiscard]] Outlines trace(const core_raster::runs::LayerRuns& layer);

}  // namespace format_svgx::trace
