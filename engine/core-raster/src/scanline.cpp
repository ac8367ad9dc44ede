/*
 * Fills polygons one pixel row at a time. Sides become edges sorted by their smaller y, and a
 * sweep admits and drops them as the rows advance. The live edges of a row become coverage
 * changes, either through `spans_at` and `centre_coverage` for hard edges or through `band` and
 * `band_coverage` for anti-aliasing. Both ways end in `emit_row`, which sums the changes from left
 * to right into runs and empties the list for the next row.
 */
#include "core_raster/scanline.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace core_raster::scanline {

namespace {

// A float's whole value as u32: NaN and negatives give 0, values past the range
// the largest u32.
std::uint32_t saturate_u32(float v) {
    if (!(v > 0.0F)) return 0;
    if (v >= 4294967296.0F) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// ceil(v) and floor(v) as u32, saturating like `saturate_u32`; exact without a
// library call because every float of 2^23 or more is already whole.
std::uint32_t ceil_u32(float v) {
    if (!(v > 0.0F)) return 0;
    if (v >= 4294967296.0F) return std::numeric_limits<std::uint32_t>::max();
    const auto t = static_cast<std::uint32_t>(v);
    // Truncation drops the fraction, so a smaller whole part means one more is needed: 2.25 gives
    // 2, then 3.
    return static_cast<float>(t) < v ? t + 1U : t;
}

std::uint32_t floor_u32(float v) { return saturate_u32(v); }

// v clamped to 0 … hi, NaN giving 0.
float clamp_to(float v, float hi) {
    if (!(v > 0.0F)) return 0.0F;
    return v > hi ? hi : v;
}

}  // namespace

void append_edges(std::span<const Point> ring, std::vector<Edge>& edges) {
    const std::size_t n = ring.size();
    for (std::size_t i = 1; i <= n; ++i) {
        const Point& from = ring[i - 1];
        // The modulo joins the last point to the first. An empty ring never enters the loop, and a
        // single point meets itself and is skipped as level.
        const Point& to = ring[i % n];
        const bool down = from.y > to.y;
        if (!down && !(from.y < to.y)) continue;  // equal or not comparable
        const Point& low = down ? to : from;
        const Point& high = down ? from : to;
        edges.push_back(Edge{
            .y_min = low.y,
            .y_max = high.y,
            .x_at_y_min = low.x,
            .slope = (high.x - low.x) / (high.y - low.y),
            .winding = down ? 1 : -1,
        });
    }
}

void sort_edges(std::vector<Edge>& edges) {
    // Sort (key, index) words, then place the edges: cheaper than moving whole edges
    // around during the sort.
    std::vector<std::uint64_t> order(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        // Flipping the top bit turns the signed order of the key into the unsigned order in which
        // the words are compared.
        const auto key = static_cast<std::uint32_t>(total_order_key(edges[i].y_min)) ^ 0x8000'0000U;
        // The height sits in the upper half and decides first; equal heights come out by index.
        // The index must fit in the lower 32 bits.
        order[i] = (std::uint64_t{key} << 32) | i;
    }
    std::sort(order.begin(), order.end());
    std::vector<Edge> sorted;
    sorted.reserve(edges.size());
    for (const std::uint64_t o : order) sorted.push_back(edges[o & 0xFFFF'FFFFU]);
    edges = std::move(sorted);
}

std::vector<Edge> edges_of(std::span<const std::vector<Point>> rings) {
    std::vector<Edge> edges;
    for (const auto& ring : rings) append_edges(ring, edges);
    sort_edges(edges);
    return edges;
}

void Sweep::reset(std::span<const Edge> sorted) {
    edges_ = sorted;
    next_ = 0;
    active_.clear();
    crossings_.clear();
}

// An edge includes its smaller y and excludes its larger one, so where two sides continue through
// a shared point exactly on the line, only one of them counts. Admitting comes before dropping, so
// an edge lying wholly between two sample lines enters and leaves in the same call. The returned
// span views a member buffer and holds until the next call.
std::span<const Crossing> Sweep::spans_at(float yc) {
    while (next_ < edges_.size() && edges_[next_].y_min <= yc) active_.push_back(static_cast<std::uint32_t>(next_++));
    std::erase_if(active_, [&](std::uint32_t i) { return edges_[i].y_max <= yc; });
    crossings_.clear();
    for (const std::uint32_t i : active_) {
        const Edge& e = edges_[i];
        // x is worked out from the endpoint each time instead of being stepped from row to row, so
        // rounding errors do not build up.
        crossings_.push_back(Crossing{std::fma(yc - e.y_min, e.slope, e.x_at_y_min), e.winding});
    }
    std::sort(crossings_.begin(), crossings_.end(),
              [](const Crossing& a, const Crossing& b) { return total_order_key(a.x) < total_order_key(b.x); });
    return crossings_;
}

// The indices come back in order of admission, not by x; that is enough because `emit_row` sorts
// the changes by column.
std::span<const std::uint32_t> Sweep::band(std::uint32_t row) {
    const auto top = static_cast<float>(row);
    const auto bottom = static_cast<float>(row + 1U);
    while (next_ < edges_.size() && edges_[next_].y_min < bottom) active_.push_back(static_cast<std::uint32_t>(next_++));
    std::erase_if(active_, [&](std::uint32_t i) { return edges_[i].y_max <= top; });
    return active_;
}

void centre_coverage(std::span<const Crossing> crossings, std::uint32_t width, std::vector<Change>& coverage) {
    std::int64_t sum = 0;
    float start = 0.0F;
    for (const Crossing& c : crossings) {
        const std::int64_t before = sum;
        sum += c.winding;
        // A span opens when the sum rises above 0 and closes when it falls back. Overlapping
        // outlines run 0, 1, 2, 1, 0 and give one span; a hole runs 0, 1, 0, 1, 0 and gives two.
        if (before <= 0 && sum > 0) {
            start = c.x;
        } else if (before > 0 && sum <= 0) {
            // Pixels whose centres lie in [start, c.x).
            const std::uint32_t first = ceil_u32(start - 0.5F);
            // Column i has its centre at i + 0.5, hence the shift by a half. A span from 2.3 to
            // 5.5 gives first 2 and end 5, so columns 2 to 4 are lit and the centre at exactly 5.5
            // is not.
            const std::uint32_t end = std::min(ceil_u32(c.x - 0.5F), width);
            if (end > first) {
                coverage.push_back(Change{first, 1.0F});
                if (end < width) coverage.push_back(Change{end, -1.0F});
            }
        }
    }
}

// Each edge adds the area to its right within the band, signed by its winding, so beyond the far
// side of a shape the opposite edges cancel. Edges are handled independently, and sides that meet
// inside the band each add their own part of its height.
void band_coverage(std::span<const Edge> edges, std::span<const std::uint32_t> active, std::uint32_t row,
                   std::uint32_t width, std::vector<Change>& coverage) {
    const auto band_top = static_cast<float>(row);
    const auto band_bottom = static_cast<float>(row + 1U);
    const auto w = static_cast<float>(width);
    const auto add = [&](std::uint32_t column, float change) {
        // A change of exactly 0 alters no sum; changes at the row's end or beyond light nothing.
        if (column < width && change != 0.0F) coverage.push_back(Change{column, change});
    };
    for (const std::uint32_t index : active) {
        const Edge& e = edges[index];
        const float top = std::max(band_top, e.y_min);
        const float bottom = std::min(band_bottom, e.y_max);
        if (!(bottom - top > 0.0F)) continue;
        // An edge left of the panel is pulled to x = 0 and still covers the row from its first
        // column. One past the right end lands on column `width`, where `add` drops it.
        const float x_top = clamp_to(std::fma(top - e.y_min, e.slope, e.x_at_y_min), w);
        const float x_bottom = clamp_to(std::fma(bottom - e.y_min, e.slope, e.x_at_y_min), w);
        const float h = (bottom - top) * static_cast<float>(e.winding);
        const float xl = std::min(x_top, x_bottom);
        const float xr = std::max(x_top, x_bottom);
        const std::uint32_t i0 = floor_u32(xl);
        const std::uint32_t i1 = ceil_u32(xr);

        // A full-height upright edge at x = 2.25 with winding +1 has m = 0.25: it adds 0.75 at
        // column 2 and 0.25 at column 3, so the running sum is 0.75 and then 1.
        if (i1 <= i0 + 1U) {
            // Within one column: the trapezoid's share left and right of the mean x.
            const float m = (x_top + x_bottom) * 0.5F - static_cast<float>(i0);
            add(i0, h * (1.0F - m));
            add(i0 + 1U, h * m);
            continue;
        }
        // The edge crosses several columns. `k` is the share of its height spent per column, and
        // `first` and `last` are the small triangles cut off in the end columns. From x = 0.5 to
        // 1.5 both are 0.125, and the changes are 0.125, 0.75 and 0.125.
        const float d = xr - xl;
        const float k = 1.0F / d;
        const float f = xl - static_cast<float>(i0);
        const float first_gap = 1.0F - f;
        const float first = k * 0.5F * (first_gap * first_gap);
        const float last_gap = xr - static_cast<float>(i1 - 1U);
        const float last = k * 0.5F * (last_gap * last_gap);
        if (i1 == i0 + 2U) {
            add(i0, h * first);
            add(i0 + 1U, h * (1.0F - first - last));
        } else {
            // `c` is the coverage of the second column, taken at its middle; each further whole
            // column adds `k`. From x = 0.5 to 3.5 the running sums are about 0.042, 0.333, 0.667,
            // 0.958 and 1.
            const float c = (1.5F - f) * k;
            add(i0, h * first);
            add(i0 + 1U, h * (c - first));
            const float step = h * k;
            const std::uint32_t middle_end = std::min(i1 - 1U, width);
            for (std::uint32_t j = i0 + 2U; j < middle_end; ++j) coverage.push_back(Change{j, step});
            add(i1 - 1U, h * (1.0F - (c + k * static_cast<float>(i1 - i0 - 3U)) - last));
        }
        // Completes the edge's total to `h`, so all columns further right see its full height.
        add(i1, h * last);
    }
}

void emit_row(std::vector<Change>& coverage, std::uint32_t width, std::uint64_t row_start, std::uint8_t floor,
              std::uint8_t levels, runs::RunBuilder& builder) {
    // Changes arrive edge by edge, so columns are out of order and may repeat; the loop below adds
    // up equal columns before it emits a grey.
    std::sort(coverage.begin(), coverage.end(), [](const Change& a, const Change& b) { return a.column < b.column; });
    float sum = 0.0F;
    const std::size_t n = coverage.size();
    // Positions count from the panel's first pixel, so rows must be emitted from top to bottom.
    if (n > 0 && coverage[0].column < width) builder.pad_to(row_start + coverage[0].column);
    for (std::size_t i = 0; i < n;) {
        const std::uint32_t column = coverage[i].column;
        if (column >= width) break;
        while (i < n && coverage[i].column == column) sum += coverage[i++].coverage;
        const std::uint32_t next = i < n ? std::min(coverage[i].column, width) : width;
        // The sum may fall below 0 or rise above 1 where outlines are reversed or overlap;
        // `grey_of` clamps it.
        builder.push(next - column, grey_of(sum, floor, levels));
    }
    coverage.clear();
}

}  // namespace core_raster::scanline
