/*
 * Turns a run-coded layer into connected pieces of lit pixels with their area, centroid, radius of
 * gyration and pull, and can blank given stretches of such a layer. cure cuts the runs into
 * stretches of one row, joins those that share a column with the next row, adds up their moments
 * per piece and lets measure derive the figures; the resulting spans also feed the search for
 * holes. erase rewrites the runs with the stretches set to grey 0. Any grey above 0 counts as lit
 * when pieces are joined, while its value weights the moments.
 */
#include "core_analysis/layer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core_analysis/pull.hpp"
#include "union_find.hpp"

namespace core_analysis::layer {

namespace {

using core_raster::runs::LayerRuns;
using core_raster::runs::RunBuilder;

// Grey-weighted area moments in millimetre units.
struct Moments {
    // Integrals about the panel's origin, so that those of separate stretches can simply be added;
    // measure moves them to the centroid.
    double a = 0;
    double sx = 0;
    double sy = 0;
    double sxx = 0;
    double syy = 0;

    void add(const Moments& o) {
        a += o.a;
        sx += o.sx;
        sy += o.sy;
        sxx += o.sxx;
        syy += o.syy;
    }
};

// A stretch of one row, contiguous lit pixels of any greys, with its moments.
struct Raw {
    std::uint32_t row = 0;
    // Half-open columns [a, b) of the row.
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    Moments m;
};

// grey / 255 for every grey, so that the run loop does not divide for it.
constexpr std::array<double, 256> WEIGHTS = [] {
    std::array<double, 256> w{};
    for (int g = 0; g < 256; ++g) w[g] = g / 255.0;
    return w;
}();

// The terms of one row band [y0, y1) that every rectangle in it shares.
struct Band {
    double dy = 0;    // y1 − y0
    double dy2 = 0;   // y1² − y0²
    double dy3 = 0;   // y1³ − y0³
};

Band band(std::uint32_t row, double pitch_y) {
    const double y0 = row * pitch_y;
    const double y1 = (row + 1.0) * pitch_y;
    return {y1 - y0, y1 * y1 - y0 * y0, y1 * y1 * y1 - y0 * y0 * y0};
}

// Adds the moments of the rectangle [x0, x1) × band at weight w.
void add_rect(Moments& m, double w, double x0, double x1, const Band& y) {
    const double dx = x1 - x0;
    m.a += w * dx * y.dy;
    // Integrals of x and x² over the rectangle. From x0 = 1 to x1 = 3 at unit height and weight
    // the area is 2, sx is (9 − 1) / 2 = 4 and sxx is (27 − 1) / 3 ≈ 8.67.
    m.sx += w * y.dy * (x1 * x1 - x0 * x0) / 2;
    m.sy += w * dx * y.dy2 / 2;
    m.sxx += w * y.dy * (x1 * x1 * x1 - x0 * x0 * x0) / 3;
    m.syy += w * dx * y.dy3 / 3;
}

using detail::find;
using detail::unite;

Piece measure(const Moments& m) {
    Piece p;
    const double a = m.a;
    // Written as a negation so that a NaN area also returns the default piece.
    if (!(a > 0)) return p;
    // Parallel axis theorem: the polar moment about the centroid is the one about the origin less
    // a × distance². With area 2, sx 4 and sxx 8.67 the x part is 8.67 − 16 / 2 ≈ 0.67. The clamp
    // stops rounding from handing a negative value to the square root.
    const double j = std::max(m.sxx + m.syy - (m.sx * m.sx + m.sy * m.sy) / a, 0.0);
    p.centroid_x_mm = static_cast<float>(m.sx / a);
    p.centroid_y_mm = static_cast<float>(m.sy / a);
    p.area_mm2 = static_cast<float>(a);
    p.gyration_mm = static_cast<float>(std::sqrt(j / a));
    p.pull = static_cast<float>(pull::of(a, j));
    return p;
}

}  // namespace

Cured cure(const LayerRuns& runs, float pitch_x_mm, float pitch_y_mm) {
    Cured out;
    out.pitch_x_mm = pitch_x_mm;
    out.pitch_y_mm = pitch_y_mm;
    out.width = runs.width;
    out.height = runs.height;
    const std::uint64_t width = runs.width;
    // A zero width must leave here, because the row is found below by dividing by it.
    if (runs.runs.empty() || width == 0) {
        out.holes = cups::Holes::of({}, runs.height);
        return out;
    }
    const std::uint64_t panel = width * std::uint64_t{runs.height};
    const double px = pitch_x_mm;
    const double py = pitch_y_mm;

    // 1. Row stretches with their moments, in pixel order. The row is followed
    // from run to run; only a run that leaves its row costs a division.
    std::vector<Raw> raws;
    raws.reserve(runs.runs.size() / 2 + 1);
    Raw current;
    bool open = false;
    std::uint32_t row = 0;
    std::uint64_t row_start = 0;
    std::uint64_t row_end = width;
    Band y = band(0, py);
    std::uint64_t pos = 0;
    for (const auto& run : runs.runs) {
        if (pos >= panel) break;
        // Runs longer than the panel are cut at its end, so no row beyond the height appears.
        const std::uint64_t end = std::min(pos + run.length, panel);
        if (run.grey == 0) {
            pos = end;
            continue;
        }
        const double w = WEIGHTS[run.grey];
        while (pos < end) {
            // Dark runs advance pos without touching the row values, so this may jump several rows
            // at once. With width 10 and pos 34 the row becomes 3 and its range [30, 40).
            if (pos >= row_end) {
                row = static_cast<std::uint32_t>(pos / width);
                row_start = std::uint64_t{row} * width;
                row_end = row_start + width;
                y = band(row, py);
            }
            const std::uint64_t piece_end = std::min(end, row_end);
            const auto a = static_cast<std::uint32_t>(pos - row_start);
            const auto b = static_cast<std::uint32_t>(piece_end - row_start);
            // Lit runs of different greys that touch within a row extend one stretch. A run that
            // crosses the end of a row is split there and starts a new stretch at column 0.
            if (!open || current.row != row || current.b != a) {
                if (open) raws.push_back(current);
                current = Raw{row, a, b, {}};
                open = true;
            } else {
                current.b = b;
            }
            add_rect(current.m, w, a * px, b * px, y);
            pos = piece_end;
        }
    }
    if (open) raws.push_back(current);

    // 2. Pieces: stretches of neighbouring rows that share a column are joined.
    const auto n = static_cast<std::uint32_t>(raws.size());
    std::vector<std::uint32_t> parent(n);
    for (std::uint32_t i = 0; i < n; ++i) parent[i] = i;
    std::uint32_t above_begin = 0;
    std::uint32_t above_end = 0;
    for (std::uint32_t begin = 0; begin < n;) {
        const std::uint32_t this_row = raws[begin].row;
        std::uint32_t end = begin + 1;
        while (end < n && raws[end].row == this_row) ++end;
        // An empty row in between breaks the connection, so the previous group counts just when it
        // is the row directly above.
        if (above_end > above_begin && this_row > 0 && raws[above_begin].row == this_row - 1) {
            std::uint32_t i = above_begin;
            std::uint32_t j = begin;
            while (i < above_end && j < end) {
                // Sharing a column is required: [2, 5) above [5, 8) meets at a corner and is not
                // joined.
                if (std::max(raws[i].a, raws[j].a) < std::min(raws[i].b, raws[j].b)) unite(parent, i, j);
                if (raws[i].b < raws[j].b) {
                    ++i;
                } else {
                    ++j;
                }
            }
        }
        above_begin = begin;
        above_end = end;
        begin = end;
    }

    // 3. Number the pieces by their first stretch and add up their moments.
    std::vector<std::uint32_t> piece_of(n);
    std::vector<Moments> moments;
    out.spans.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t root = find(parent, i);
        // This numbering needs the root of a set to be its lowest index; otherwise piece_of[root]
        // would be read before it is set.
        if (root == i) {
            piece_of[i] = static_cast<std::uint32_t>(moments.size());
            moments.emplace_back();
        } else {
            piece_of[i] = piece_of[root];
        }
        moments[piece_of[i]].add(raws[i].m);
        out.spans.push_back(Span{raws[i].row, raws[i].a, raws[i].b, piece_of[i]});
    }

    out.holes = cups::Holes::of(out.spans, runs.height);
    out.pieces.reserve(moments.size());
    for (const auto& m : moments) out.pieces.push_back(measure(m));
    return out;
}

// The stretches must come in pixel order, since k moves forward only.
LayerRuns erase(const LayerRuns& runs, std::span<const Stretch> stretches) {
    const std::uint32_t panel = core_raster::runs::panel_pixels(runs.width, runs.height);
    const std::uint64_t width = runs.width;
    RunBuilder out(panel);
    // Each end of a stretch can split a run once, hence two more runs per stretch.
    out.reserve(runs.runs.size() + 2 * stretches.size() + 1);
    std::size_t k = 0;
    // The current stretch as a pixel range.
    std::uint64_t dark_start = 0;
    std::uint64_t dark_end = 0;
    const auto load = [&] {
        if (k < stretches.size()) {
            const std::uint64_t row_start = stretches[k].row * width;
            dark_start = row_start + stretches[k].x_start;
            dark_end = row_start + stretches[k].x_end;
        }
    };
    load();
    std::uint64_t pos = 0;
    for (const auto& run : runs.runs) {
        if (pos >= panel) break;
        const std::uint64_t end = pos + run.length;
        while (pos < end) {
            while (k < stretches.size() && dark_end <= pos) {
                ++k;
                load();
            }
            std::uint64_t next = end;
            std::uint8_t grey = run.grey;
            // Cuts the run at the next edge of a stretch. A run of 10 pixels at grey 200 with the
            // stretch [4, 6) is pushed as 4 of 200, 2 of 0 and 4 of 200.
            if (k < stretches.size()) {
                if (dark_start <= pos) {
                    next = std::min(end, dark_end);
                    grey = 0;
                } else {
                    next = std::min(end, dark_start);
                }
            }
            // The length is capped at the panel before it is narrowed to 32 bits.
            out.push(static_cast<std::uint32_t>(std::min<std::uint64_t>(next - pos, panel)), grey);
            pos = next;
        }
    }
    out.pad_to_end();
    return LayerRuns{out.take(), runs.width, runs.height};
}

}  // namespace core_analysis::layer
