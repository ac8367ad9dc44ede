#pragma once
// The working parts of the scanline fill: polygon sides as edges in pixel units, the
// active-edge walk over the rows, the coverage changes of one row and their
// conversion into runs. The rasteriser puts them together; they are public so that
// each can be checked on its own.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "core_raster/runs.hpp"
#include "core_slicer/contour.hpp"

namespace core_raster::scanline {

// A point in pixel units: x along columns, y along rows.
using Point = core_slicer::contour::Point;

// One non-horizontal polygon side, in pixel units.
struct Edge {
    float y_min = 0.0F;
    float y_max = 0.0F;
    // x of the endpoint with the smaller y.
    float x_at_y_min = 0.0F;
    // Change of x per unit of y.
    float slope = 0.0F;
    // +1 when the side runs from larger y to smaller y, −1 otherwise.
    std::int32_t winding = 0;

    friend bool operator==(const Edge&, const Edge&) = default;
};

// Where an active edge crosses a row's sample line.
struct Crossing {
    float x = 0.0F;
    std::int32_t winding = 0;
};

// A change of coverage from `column` on; a row's coverage at a column is the sum of
// the changes at or left of it.
struct Change {
    std::uint32_t column = 0;
    float coverage = 0.0F;
};

// A key whose integer order is the total order of 32-bit floats (−NaN < −inf < … <
// −0 < +0 < … < +inf < +NaN).
[[nodiscard]] constexpr std::int32_t total_order_key(float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    // Negative floats order backwards as integers: flip all but the sign bit.
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Appends the sides of one closed ring (the last point joined to the first) whose
// two y values differ.
void append_edges(std::span<const Point> ring, std::vector<Edge>& edges);

// Sorts edges by `y_min` in the total order of floats (unstable).
void sort_edges(std::vector<Edge>& edges);

// The edges of the rings, sorted by `y_min`.
[[nodiscard]] std::vector<Edge> edges_of(std::span<const std::vector<Point>> rings);

// The active-edge state of a walk down the rows. The edges are borrowed and must be
// sorted by `y_min`; the sample heights must not decrease from call to call.
class Sweep {
public:
    Sweep() = default;
    explicit Sweep(std::span<const Edge> sorted) { reset(sorted); }

    // Starts a new walk over other edges, keeping the buffers.
    void reset(std::span<const Edge> sorted);

    // The crossings of the line y = yc by the edges with y_min ≤ yc < y_max, sorted
    // by x in the total order of floats.
    [[nodiscard]] std::span<const Crossing> spans_at(float yc);

    // The indices of the edges that may reach into the band row … row + 1: those with
    // y_min < row + 1 and y_max > row.
    [[nodiscard]] std::span<const std::uint32_t> band(std::uint32_t row);

    [[nodiscard]] std::span<const Edge> edges() const { return edges_; }

private:
    std::span<const Edge> edges_;
    std::size_t next_ = 0;
    std::vector<std::uint32_t> active_;
    std::vector<Crossing> crossings_;
};

// Hard edges: the pixels of a row whose centres lie where the winding sum of the
// sorted crossings is above 0 become changes of +1 and −1.
void centre_coverage(std::span<const Crossing> crossings, std::uint32_t width, std::vector<Change>& coverage);

// Anti-aliasing: the exact area each active edge's piece within the band row …
// row + 1 leaves to its right, as changes per column.
void band_coverage(std::span<const Edge> edges, std::span<const std::uint32_t> active, std::uint32_t row,
                   std::uint32_t width, std::vector<Change>& coverage);

// The grey of a coverage: 0 up to 0.02, 255 from 0.98, else one of `levels` steps
// (all 255 greys for 0); greys below `floor` become 0.
[[nodiscard]] inline std::uint8_t grey_of(float coverage, std::uint8_t floor, std::uint8_t levels) {
    const float c = coverage > 0.0F ? std::min(coverage, 1.0F) : 0.0F;
    if (c <= 0.02F) return 0;
    if (c >= 0.98F) return 255;
    // From here 0.02 < c < 0.98: products below are small positive numbers, so the
    // whole part by truncation and a comparison give ceil and round exactly.
    std::uint32_t grey = 0;
    if (levels > 0) {
        const std::uint32_t step = 256U / levels;
        const float t = c * static_cast<float>(levels);
        std::uint32_t n = static_cast<std::uint32_t>(t);
        if (static_cast<float>(n) < t) ++n;  // ceil
        n = n == 0 ? 1U : std::min<std::uint32_t>(n, levels);
        grey = std::min(n * step - 1U, 255U);
    } else {
        const float t = c * 255.0F;
        grey = static_cast<std::uint32_t>(t);
        if (t - static_cast<float>(grey) >= 0.5F) ++grey;  // halves away from zero
    }
    return grey < floor ? 0 : static_cast<std::uint8_t>(grey);
}

// Turns one row's coverage changes into runs appended to `builder` and empties the
// list, keeping its storage. Each stretch from one changed column to the next (or
// to the row's end) takes the grey of the running sum; the gap before the first
// stretch is filled with grey 0. `row_start` is the pixel number of the row's
// column 0. An empty list emits nothing.
void emit_row(std::vector<Change>& coverage, std::uint32_t width, std::uint64_t row_start, std::uint8_t floor,
              std::uint8_t levels, runs::RunBuilder& builder);

}  // namespace core_raster::scanline
