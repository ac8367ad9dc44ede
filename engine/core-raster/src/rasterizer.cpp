/*
 * Turns a layer's contours into grey runs for a pixel panel. Settings are checked first; then each
 * plane is scaled to pixels, cut into edges and swept row by row, and the planes are joined by
 * taking the brighter pixel. With blur on, the planes are drawn with raw greys, the joined result
 * is blurred, and only then are the grey floor and levels applied. The planes of one call share a
 * scratch object, which each plane refills before using it.
 */
#include "core_raster/rasterizer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core_raster/scanline.hpp"

namespace core_raster::rasterizer {

using runs::LayerRuns;
using runs::RunBuilder;
using scanline::Change;
using scanline::Edge;
using scanline::Point;
using scanline::Sweep;

namespace {

// Buffers one call reuses across its sub-planes and rows; sized by the layer's
// points, edges and rows of interest, never by the panel.
struct Scratch {
    std::vector<Point> ring;
    std::vector<Edge> edges;
    std::vector<Change> coverage;
    // Borrows `edges`, so that vector must stay unchanged from the sweep's reset until the last
    // row is done.
    Sweep sweep;
};

// A row bound clamped to 0 … height: floor or ceil of v, NaN giving 0.
std::uint32_t row_bound(double v, std::uint32_t height) {
    // The tests come before the cast because converting NaN or an out-of-range value to an integer
    // is undefined. Written as a negated comparison, this one catches NaN too.
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(height)) return height;
    return static_cast<std::uint32_t>(v);
}

Rastered plane(std::span<const Contour> contours, const RasterSettings& s, Scratch& scratch) {
    const auto width = static_cast<float>(s.width_px);
    const auto height = static_cast<float>(s.height_px);
    // Two mirrors together are a half turn and keep the direction of the contours; only a single
    // mirror reverses it.
    const bool reverse = s.mirror_x != s.mirror_y;

    float outside = 0.0F;
    float y_lo = std::numeric_limits<float>::infinity();
    float y_hi = -std::numeric_limits<float>::infinity();
    scratch.edges.clear();
    for (const Contour& contour : contours) {
        scratch.ring.clear();
        for (const auto& p : contour.points) {
            const float cx = p.x / s.pitch_x_mm;
            const float cy = p.y / s.pitch_y_mm;
            const Point q{s.mirror_x ? width - cx : cx, s.mirror_y ? height - cy : cy};
            // Keeps the largest overshoot past any one panel side, in pixels: on a panel 100 wide,
            // x = 103.5 gives 3.5. It is measured per axis, not diagonally, and NaN fails the
            // comparison and leaves it alone.
            for (const float v : {-q.x, q.x - width, -q.y, q.y - height}) {
                if (v > outside) outside = v;
            }
            if (q.y < y_lo) y_lo = q.y;
            if (q.y > y_hi) y_hi = q.y;
            scratch.ring.push_back(q);
        }
        // One mirror alone turns the contour over; reversing it keeps its fill.
        if (reverse) std::reverse(scratch.ring.begin(), scratch.ring.end());
        scanline::append_edges(scratch.ring, scratch.edges);
    }

    RunBuilder builder(runs::panel_pixels(s.width_px, s.height_px));
    // No comparable point leaves y_lo above y_hi and no row to walk.
    if (!scratch.edges.empty()) {
        // The sweep admits edges with a single forward index, so they must be in order before the
        // reset.
        scanline::sort_edges(scratch.edges);
        const std::uint32_t first_row = row_bound(std::floor(static_cast<double>(y_lo)), s.height_px);
        const std::uint32_t end_row = row_bound(std::ceil(static_cast<double>(y_hi)), s.height_px);
        // Four runs per row is only a size hint. The inner `min` stops the unsigned difference
        // from wrapping when the first row lies past the end row.
        builder.reserve(std::size_t{end_row - std::min(first_row, end_row)} * 4 + 1);
        scratch.sweep.reset(scratch.edges);
        for (std::uint32_t row = first_row; row < end_row; ++row) {
            if (s.hard_edges) {
                // Hard edges sample each row at the height of its pixel centres, so row 7 is
                // tested at y = 7.5.
                const auto crossings = scratch.sweep.spans_at(static_cast<float>(row) + 0.5F);
                scanline::centre_coverage(crossings, s.width_px, scratch.coverage);
            } else {
                const auto active = scratch.sweep.band(row);
                scanline::band_coverage(scratch.edges, active, row, s.width_px, scratch.coverage);
            }
            scanline::emit_row(scratch.coverage, s.width_px, std::uint64_t{row} * s.width_px, s.grey_floor,
                               s.grey_levels, builder);
        }
    }
    // Fills everything after the last run with grey 0, which for a plane without edges is the
    // whole panel.
    builder.pad_to_end();
    return Rastered{LayerRuns{builder.take(), s.width_px, s.height_px}, outside};
}

}  // namespace

std::expected<void, RasterError> check(const RasterSettings& s) {
    if (s.width_px == 0 || s.height_px == 0) return std::unexpected(RasterError::zero_resolution(s.width_px, s.height_px));
    // The pixel count must fit in 32 bits: 65535 × 65537 is the largest accepted count, while
    // 65536 × 65536 is one too many.
    if (std::uint64_t{s.width_px} * s.height_px > 0xFFFF'FFFFull) {
        return std::unexpected(RasterError::panel_too_large(s.width_px, s.height_px));
    }
    if (s.pitch_x_mm <= 0.0F || s.pitch_y_mm <= 0.0F) {
        // The smaller pitch is reported, as it is sure to be one that failed: for 0.05 and −1 the
        // error carries −1.
        return std::unexpected(RasterError::non_positive_pixel_pitch(std::fmin(s.pitch_x_mm, s.pitch_y_mm)));
    }
    return {};
}

// Draws a single plane without checking the settings and without blur, so the settings must
// already satisfy `check`.
Rastered one_plane(std::span<const Contour> contours, const RasterSettings& settings) {
    Scratch scratch;
    return plane(contours, settings, scratch);
}

std::expected<Rastered, RasterError> ScanlineRasterizer::rasterize(const Layer& layer,
                                                                   const RasterSettings& settings) const {
    if (auto ok = check(settings); !ok) return std::unexpected(ok.error());

    const bool blur = !settings.hard_edges && settings.blur_px > 0;
    RasterSettings per_plane = settings;
    // A floor or coarse steps applied now would distort the averages the blur takes, so both are
    // switched off for the planes.
    if (blur) {
        // Raw greys: levels and floor come after the blur.
        per_plane.grey_floor = 0;
        per_plane.grey_levels = 0;
    }

    Scratch scratch;
    Rastered out = plane(layer.contours, per_plane, scratch);
    for (const auto& contours : layer.extra_planes) {
        Rastered sub = plane(contours, per_plane, scratch);
        // Planes are filled apart and joined by brightness, so windings in one plane cannot cancel
        // those in another. Where greys 100 and 180 overlap, the result is 180.
        out.runs = out.runs.brightest_of(sub.runs);
        if (sub.outside_px > out.outside_px) out.outside_px = sub.outside_px;
    }
    if (!blur) return out;

    const LayerRuns blurred = out.runs.blurred(settings.blur_px);
    // A blurred pixel has one of 256 greys, so the final mapping is worked out once per grey. Grey
    // 5 is a coverage of about 0.0196 and becomes 0; grey 250 is about 0.9804 and becomes 255.
    std::array<std::uint8_t, 256> grey{};
    for (std::size_t g = 0; g < grey.size(); ++g) {
        const float c = std::min(static_cast<float>(g) / 255.0F, 1.0F);
        grey[g] = scanline::grey_of(c, settings.grey_floor, settings.grey_levels);
    }
    RunBuilder builder(runs::panel_pixels(settings.width_px, settings.height_px));
    builder.reserve(blurred.runs.size());
    // Only greys change here; the lengths are copied, so every pixel keeps its place.
    for (const runs::Run& run : blurred.runs) builder.push(run.length, grey[run.grey]);
    builder.pad_to_end();
    out.runs = LayerRuns{builder.take(), settings.width_px, settings.height_px};
    return out;
}

}  // namespace core_raster::rasterizer
