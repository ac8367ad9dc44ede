#pragma once
// Cured layers: a rasterised layer's lit pixels grouped into 4-connected pieces with
// their area, centroid, pull and radius of gyration, plus the dark regions they
// enclose.
//
// `cure` is a pure function of its arguments and runs for many layers at once on the
// worker pool; the stack measures take the cured layers one at a time in layer
// order. Everything works on runs and row stretches; no pixel array is made.

#include <cstdint>
#include <span>
#include <vector>

#include "core_analysis/cups.hpp"
#include "core_raster/runs.hpp"

namespace core_analysis::layer {

// Consecutive lit pixels of one row that belong to one piece.
struct Span {
    std::uint32_t row = 0;
    std::uint32_t x_start = 0;  // first column
    std::uint32_t x_end = 0;    // column after the last
    std::uint32_t piece = 0;    // index into `Cured::pieces`

    friend bool operator==(const Span&, const Span&) = default;
};

// The measures of one 4-connected lit region. Every pixel counts its grey / 255 of
// one pixel's area.
struct Piece {
    float centroid_x_mm = 0;  // from the panel's column-0 edge
    float centroid_y_mm = 0;  // from the panel's row-0 edge
    float area_mm2 = 0;
    float pull = 0;         // newtons, `pull::of`
    float gyration_mm = 0;  // radius of gyration about the centroid, √(J / A)

    friend bool operator==(const Piece&, const Piece&) = default;
};

struct Cured {
    std::vector<Span> spans;    // every lit pixel, row by row, left to right
    std::vector<Piece> pieces;  // in order of first appearance (row-major)
    cups::Holes holes;
    float pitch_x_mm = 0;
    float pitch_y_mm = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const Cured&, const Cured&) = default;
};

// A pixel range of one row to darken.
struct Stretch {
    std::uint32_t row = 0;
    std::uint32_t x_start = 0;
    std::uint32_t x_end = 0;  // exclusive

    friend bool operator==(const Stretch&, const Stretch&) = default;
};

// What the stack measures keep of every pushed layer; removed islands not counted.
struct LayerMeasure {
    float area_mm2 = 0;  // sum of the piece areas
    float pull = 0;      // sum of the piece pulls, newtons
    std::uint32_t pieces = 0;

    friend bool operator==(const LayerMeasure&, const LayerMeasure&) = default;
};

// Measures a layer. Neighbouring lit runs of different greys form one stretch; two
// stretches of neighbouring rows join one piece when they share at least one
// column (touching at a corner does not join). Moments are summed in double
// precision in pixel order and turned into the f32 measures at the end. Runs that
// are not normalised (zero lengths, equal neighbours, a total off the panel size)
// are read as the pixels they cover; pixels beyond the panel are ignored.
[[nodiscard]] Cured cure(const core_raster::runs::LayerRuns& runs, float pitch_x_mm, float pitch_y_mm);

// A copy of the runs with the given stretches dark. `stretches` are in ascending
// pixel order and do not overlap. The result is normalised: merged neighbours,
// capped at the panel size and padded with grey 0.
[[nodiscard]] core_raster::runs::LayerRuns erase(const core_raster::runs::LayerRuns& runs,
                                                 std::span<const Stretch> stretches);

}  // namespace core_analysis::layer
