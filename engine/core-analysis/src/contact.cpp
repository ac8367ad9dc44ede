/*
 * Finds where the lit spans of one layer lie over those of the layer below and sums each overlap
 * into one record per pair of pieces: its pixel count and the first and second moments of the
 * pixel centres, in pixel units. The search fills a buffer held by Finder, and contacts copies it
 * out for one-off use. A piece that gets no record is unsupported; islands flags those that are
 * large enough, and island_runs paints them back into a run-coded layer. Both span lists must be
 * in (row, column) order.
 */
#include "core_analysis/contact.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace core_analysis::contact {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// The result views contacts_, so the next call on the same Finder overwrites it.
std::span<const Contact> Finder::find(std::span<const layer::Span> spans, const layer::Cured& below) {
    contacts_.clear();
    last_.assign(below.pieces.size(), NONE);
    const std::span<const layer::Span> under = below.spans;

    // One walk over both span lists in (row, column) order.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < spans.size() && j < under.size()) {
        const layer::Span& a = spans[i];
        const layer::Span& b = under[j];
        if (a.row == b.row) {
            const std::uint32_t start = std::max(a.x_start, b.x_start);
            const std::uint32_t end = std::min(a.x_end, b.x_end);
            if (start < end) {
                const std::uint32_t n = end - start;
                std::uint32_t& last = last_[b.piece];
                // last_ knows just the latest contact of each lower piece. Upper pieces met in the
                // order 0, 1, 0 over one lower piece therefore leave three entries, and the merge
                // after the sort joins the two of piece 0.
                if (last == NONE || contacts_[last].piece != a.piece) {
                    last = static_cast<std::uint32_t>(contacts_.size());
                    contacts_.push_back(Contact{.piece = a.piece, .below = b.piece});
                }
                Contact& c = contacts_[last];
                const double x = (static_cast<double>(start) + end) / 2 * n;  // sum of the centres
                const double y = a.row + 0.5;
                // The squared centres: n m² for their mean m plus (n³ − n) / 12 about it.
                const double m = (static_cast<double>(start) + end) / 2;
                // For columns 2 to 4, n is 3 and m is 3.5: 3 × 12.25 + 24 / 12 = 38.75, which
                // equals 2.5² + 3.5² + 4.5².
                const double xx = static_cast<double>(n) * m * m + (static_cast<double>(n) * n * n - n) / 12.0;
                c.pixels += n;
                c.sum_x += x;
                c.sum_y += y * n;
                c.sum_xx += xx;
                c.sum_yy += y * y * n;
                c.sum_xy += x * y;
                // The span that ends first moves on, because the longer one may still overlap the
                // next span of the other list.
                if (b.x_end >= a.x_end) {
                    ++i;
                } else {
                    ++j;
                }
            } else if (a.x_end <= b.x_start) {
                ++i;
            } else {
                ++j;
            }
        } else if (a.row < b.row) {
            ++i;
        } else {
            ++j;
        }
    }

    // One entry per pair. Sums of half-pixel multiples (and of their products,
    // multiples of a quarter) add exactly, so the order in which equal pairs meet
    // does not change them.
    std::sort(contacts_.begin(), contacts_.end(), [](const Contact& x, const Contact& y) {
        return x.piece != y.piece ? x.piece < y.piece : x.below < y.below;
    });
    std::size_t kept = 0;
    for (std::size_t k = 0; k < contacts_.size(); ++k) {
        if (kept > 0 && contacts_[kept - 1].piece == contacts_[k].piece &&
            contacts_[kept - 1].below == contacts_[k].below) {
            Contact& c = contacts_[kept - 1];
            c.pixels += contacts_[k].pixels;
            c.sum_x += contacts_[k].sum_x;
            c.sum_y += contacts_[k].sum_y;
            c.sum_xx += contacts_[k].sum_xx;
            c.sum_yy += contacts_[k].sum_yy;
            c.sum_xy += contacts_[k].sum_xy;
        } else {
            contacts_[kept++] = contacts_[k];
        }
    }
    contacts_.resize(kept);
    return contacts_;
}

std::vector<Contact> contacts(std::span<const layer::Span> spans, const layer::Cured& below) {
    Finder finder;
    // The copy in the return is needed because found points into finder, which dies with this
    // function.
    const std::span<const Contact> found = finder.find(spans, below);
    return {found.begin(), found.end()};
}

std::vector<bool> islands(const layer::Cured& cured, const layer::Cured& below) {
    std::vector<bool> touched(cured.pieces.size(), false);
    for (const Contact& c : contacts(cured.spans, below)) touched[c.piece] = true;
    std::vector<bool> out(cured.pieces.size(), false);
    for (std::size_t p = 0; p < cured.pieces.size(); ++p) {
        // An unsupported piece smaller than MIN_ISLAND_MM2 is not flagged.
        out[p] = !touched[p] && cured.pieces[p].area_mm2 >= MIN_ISLAND_MM2;
    }
    return out;
}

core_raster::runs::LayerRuns island_runs(const core_raster::runs::LayerRuns& runs,
                                         const core_raster::runs::LayerRuns& below, float pitch_x_mm,
                                         float pitch_y_mm) {
    const layer::Cured upper = layer::cure(runs, pitch_x_mm, pitch_y_mm);
    const layer::Cured lower = layer::cure(below, pitch_x_mm, pitch_y_mm);
    const std::vector<bool> flags = islands(upper, lower);
    core_raster::runs::RunBuilder out(core_raster::runs::panel_pixels(runs.width, runs.height));
    const std::uint64_t width = runs.width;
    for (const layer::Span& s : upper.spans) {
        if (!flags[s.piece]) continue;
        const std::uint64_t start = s.row * width + s.x_start;
        // Spans ascend, so once one starts past the limit all later ones do too.
        if (start > out.limit()) break;
        out.pad_to(static_cast<std::uint32_t>(start));
        out.push(s.x_end - s.x_start, 255);
    }
    out.pad_to_end();
    return {out.take(), runs.width, runs.height};
}

}  // namespace core_analysis::contact
