/*
 * Finds the dark regions that lit pixels enclose within a layer and follows them upwards to add up
 * the volume they hold as cups. Holes::of cuts each row into the gaps between its spans, joins
 * touching gaps by union-find and drops those connected to the dark outside. track then lays the
 * holes of a layer over the spans and holes below, marks the leaking ones open and adds the others
 * to a cup. It must run layer by layer from the bottom, since it reads the open, linked and cup
 * values that the call before left in the lower holes.
 */
#include "core_analysis/cups.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core_analysis/layer.hpp"
#include "union_find.hpp"

namespace core_analysis::cups {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// The spans and gaps of one row that has lit pixels.
struct RowIndex {
    std::uint32_t row = 0;
    // Half-open index range into the gap list; both ends are equal when the row has no gap.
    std::uint32_t gap_begin = 0;
    std::uint32_t gap_end = 0;
    std::uint32_t lit_start = 0;  // start of the row's first span
    std::uint32_t lit_end = 0;    // end of its last span
};

using detail::find;
using detail::unite;

// The ranges are half-open, so [2, 4) and [4, 6) do not overlap and gaps that meet just at a
// corner stay separate.
bool overlap(std::uint32_t a0, std::uint32_t a1, std::uint32_t b0, std::uint32_t b1) {
    return std::max(a0, b0) < std::min(a1, b1);
}

}  // namespace

Holes Holes::of(std::span<const layer::Span> spans, std::uint32_t height) {
    Holes out;
    if (spans.size() < 2) return out;

    // Gaps between neighbouring spans of a row, and the rows that have spans.
    std::vector<Gap> gaps;
    std::vector<RowIndex> rows;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const layer::Span& s = spans[i];
        if (rows.empty() || rows.back().row != s.row) {
            const auto g = static_cast<std::uint32_t>(gaps.size());
            rows.push_back(RowIndex{s.row, g, g, s.x_start, s.x_end});
        } else {
            const layer::Span& left = spans[i - 1];
            if (left.x_end < s.x_start) gaps.push_back(Gap{s.row, left.x_end, s.x_start, 0});
            rows.back().gap_end = static_cast<std::uint32_t>(gaps.size());
            rows.back().lit_end = std::max(rows.back().lit_end, s.x_end);
        }
    }
    if (gaps.empty()) return out;

    // Union-find over the gaps plus one node for the dark resin outside every hole.
    const auto outside = static_cast<std::uint32_t>(gaps.size());
    std::vector<std::uint32_t> parent(gaps.size() + 1);
    for (std::uint32_t i = 0; i <= outside; ++i) parent[i] = i;

    // A gap reaches outside through a neighbouring row that does not exist, has no
    // lit pixel, or whose lit extent does not cover the gap's columns.
    const auto exists = [&](std::uint64_t row) { return row < height; };
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const RowIndex& r = rows[k];
        if (r.gap_begin == r.gap_end) continue;
        // rows lists lit rows alone, so its previous entry may lie several rows away; the row
        // numbers must differ by exactly one.
        const RowIndex* above =
            (k > 0 && r.row > 0 && rows[k - 1].row == r.row - 1 && exists(r.row - 1)) ? &rows[k - 1] : nullptr;
        // The sum is taken in 64 bits so that the largest row number does not wrap to 0.
        const RowIndex* below = (k + 1 < rows.size() && rows[k + 1].row == std::uint64_t{r.row} + 1 &&
                                 exists(std::uint64_t{r.row} + 1))
                                    ? &rows[k + 1]
                                    : nullptr;
        for (std::uint32_t g = r.gap_begin; g < r.gap_end; ++g) {
            for (const RowIndex* n : {above, below}) {
                // Beyond a row's first and last lit pixel it is dark up to the edge of the panel.
                // A gap [3, 6) next to a row lit from 4 to 10 reaches that dark at column 3 and so
                // belongs to the outside.
                if (n == nullptr || gaps[g].x_start < n->lit_start || gaps[g].x_end > n->lit_end) {
                    unite(parent, g, outside);
                    break;
                }
            }
        }
        // Overlapping gaps of neighbouring rows are one region; comparing each row
        // with the row above covers the rows below too.
        if (above != nullptr) {
            std::uint32_t i = above->gap_begin;
            std::uint32_t j = r.gap_begin;
            while (i < above->gap_end && j < r.gap_end) {
                if (overlap(gaps[i].x_start, gaps[i].x_end, gaps[j].x_start, gaps[j].x_end)) unite(parent, i, j);
                if (gaps[i].x_end < gaps[j].x_end) {
                    ++i;
                } else {
                    ++j;
                }
            }
        }
    }

    // Holes numbered by their first gap; gaps that reach outside are dropped.
    const std::uint32_t outside_root = find(parent, outside);
    // The outside node needs no slot: its set is skipped first, and the root of any other set is
    // itself a gap index.
    std::vector<std::uint32_t> hole_of_root(gaps.size(), NONE);
    for (std::uint32_t g = 0; g < outside; ++g) {
        const std::uint32_t root = find(parent, g);
        if (root == outside_root) continue;
        if (hole_of_root[root] == NONE) {
            hole_of_root[root] = static_cast<std::uint32_t>(out.holes.size());
            out.holes.emplace_back();
        }
        Gap gap = gaps[g];
        gap.hole = hole_of_root[root];
        Hole& hole = out.holes[gap.hole];
        const std::uint32_t w = gap.x_end - gap.x_start;
        hole.pixels += w;
        // Sum of the pixel centres: a gap [3, 6) gives 4.5 × 3 = 13.5, the same as 3.5 + 4.5 +
        // 5.5.
        hole.sum_x += (static_cast<double>(gap.x_start) + gap.x_end) / 2 * w;
        hole.sum_y += (gap.row + 0.5) * w;
        out.gaps.push_back(gap);
    }
    return out;
}

void track(Holes& holes, const Below* below, double pitch_x_mm, double pitch_y_mm, float thickness_mm,
           std::uint64_t layer, std::vector<Cup>& cups) {
    if (below != nullptr) {
        const std::span<const layer::Span> spans = below->spans;
        const std::vector<Gap>& below_gaps = below->holes->gaps;
        const std::vector<Hole>& below_holes = below->holes->holes;
        std::size_t si = 0;  // first span below that may overlap the current gap
        std::size_t gi = 0;  // first gap below that may overlap the current gap
        for (const Gap& gap : holes.gaps) {
            // True for an entry that ends before the current gap begins. Gaps ascend, so such an
            // entry cannot matter to a later gap either, and si and gi never step back; a wide
            // span that also reaches the next gap is kept.
            const auto before = [&](std::uint32_t row, std::uint32_t x_end) {
                return row < gap.row || (row == gap.row && x_end <= gap.x_start);
            };
            while (si < spans.size() && before(spans[si].row, spans[si].x_end)) ++si;
            while (gi < below_gaps.size() && before(below_gaps[gi].row, below_gaps[gi].x_end)) ++gi;

            // Counts the columns of the gap that rest on lit pixels or on an enclosed hole below.
            // For a gap [10, 20) over a span [8, 14) and a hole's gap [14, 18) it is 4 + 4 = 8;
            // the other 2 columns lie over outside dark, so the hole is open.
            std::uint64_t covered = 0;
            for (std::size_t i = si; i < spans.size() && spans[i].row == gap.row && spans[i].x_start < gap.x_end;
                 ++i) {
                covered += std::min(spans[i].x_end, gap.x_end) - std::max(spans[i].x_start, gap.x_start);
            }
            bool open_below = false;
            const Hole* linked_below = nullptr;
            for (std::size_t i = gi;
                 i < below_gaps.size() && below_gaps[i].row == gap.row && below_gaps[i].x_start < gap.x_end; ++i) {
                const Gap& g = below_gaps[i];
                covered += std::min(g.x_end, gap.x_end) - std::max(g.x_start, gap.x_start);
                const Hole& h = below_holes[g.hole];
                // Openness passes upwards: a hole over an open one is open as well.
                open_below = open_below || h.open;
                if (linked_below == nullptr && h.linked != 0) linked_below = &h;
            }

            Hole& hole = holes.holes[gap.hole];
            if (covered < gap.x_end - gap.x_start || open_below) hole.open = true;
            // The first of the hole's gaps that lies over a linked hole decides which cup it
            // continues; later gaps do not change it.
            if (hole.linked == 0 && linked_below != nullptr) {
                hole.linked = 1;
                hole.cup = linked_below->cup;
            }
        }
    }

    for (Hole& hole : holes.holes) {
        // An open hole adds no volume, but a cup it was linked to keeps what it has gathered so
        // far.
        if (hole.open) continue;
        const double pixels = static_cast<double>(hole.pixels);
        const auto area = static_cast<float>(pixels * pitch_x_mm * pitch_y_mm);
        const auto cx = static_cast<float>(hole.sum_x / pixels * pitch_x_mm);
        const auto cy = static_cast<float>(hole.sum_y / pixels * pitch_y_mm);
        if (hole.linked == 0) {
            hole.linked = 1;
            hole.cup = static_cast<std::uint32_t>(cups.size());
            cups.push_back(Cup{layer, cx, cy, 0, 0});
        }
        Cup& cup = cups[hole.cup];
        cup.volume_mm3 += area * thickness_mm;
        // A cup reports the layer and centre of its largest cross-section. The strict comparison
        // keeps the lowest layer among equal ones.
        if (area > cup.area_mm2) {
            cup.layer = layer;
            cup.area_mm2 = area;
            cup.centroid_x_mm = cx;
            cup.centroid_y_mm = cy;
        }
    }
}

}  // namespace core_analysis::cups
