#pragma once
// The layer encoding of CXDLP version 3: a layer is a list of vertical line
// segments, each a run of pixels of one column sharing one non-zero grey, stored as
// one 48-bit big-endian number:
//
//   bits 47–35  first row y0 (13 bits)
//   bits 34–22  last row y1, inclusive (13 bits)
//   bits 21–8   column x (14 bits)
//   bits 7–0    grey
//
// Segments are written column by column from the left, each column from the top.
// The field widths bound the panel at 16384 columns and 8192 rows.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core_format/error.hpp"
#include "core_raster/runs.hpp"

namespace format_creality::v3::lines {

using core_format::error::FormatError;

inline constexpr std::uint32_t MAX_WIDTH = 16384;
inline constexpr std::uint32_t MAX_HEIGHT = 8192;
inline constexpr std::size_t SEGMENT_SIZE = 6;

struct Segment {
    std::uint32_t y0 = 0;
    std::uint32_t y1 = 0;  // inclusive
    std::uint32_t x = 0;
    std::uint8_t grey = 0;

    friend bool operator==(const Segment&, const Segment&) = default;
};

// The six bytes of a segment (each field cut to its width).
[[nodiscard]] std::array<std::uint8_t, SEGMENT_SIZE> pack(const Segment& s);
// The segment in six bytes.
[[nodiscard]] Segment unpack(std::span<const std::uint8_t, SEGMENT_SIZE> bytes);

struct EncodedLayer {
    // The segments, 6 bytes each, column by column and top to bottom.
    std::vector<std::uint8_t> bytes;
    // Lit pixels: the rows the segments cover, added up.
    std::uint64_t lit_px = 0;
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::uint32_t segments = 0;

    // The segments of one layer. Missing pixels read as 0 and runs past the panel
    // are cut, as in the layer's grey mask. A panel wider than 16384 or taller than
    // 8192 pixels fails with `Encoding` ("a layer").
    //
    // The runs are walked once, row by row, keeping one open segment per column; a
    // segment closes when its column changes grey, and the closed segments are then
    // put in column order (within a column they close from the top down).
    [[nodiscard]] static std::expected<EncodedLayer, FormatError> encode(const core_raster::runs::LayerRuns& layer);

    friend bool operator==(const EncodedLayer&, const EncodedLayer&) = default;
};

// The runs, row-major, of a width × height layer drawn from segment bytes: a byte
// length that is not a multiple of 6 fails with `MalformedRun` at the incomplete
// record; a segment with y1 < y0, x ≥ width or y1 ≥ height fails at its own offset.
// Where segments overlap the later one wins; pixels no segment covers are 0. Equal
// neighbouring pixels form one run, across row ends too.
//
// Memory stays within one row of the panel and the segment list: overlaps are
// resolved per column, then the rows are swept with the column changes as events.
[[nodiscard]] std::expected<std::vector<core_raster::runs::Run>, FormatError> decode(std::span<const std::uint8_t> bytes,
                                                                                     std::uint32_t width,
                                                                                     std::uint32_t height);

}  // namespace format_creality::v3::lines
