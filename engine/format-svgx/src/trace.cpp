#include "format_svgx/trace.hpp"

#include <algorithm>
#include <cstddef>
#include <span>

namespace format_svgx::trace {

using core_raster::runs::LayerRuns;

namespace {

// Columns a to b − 1 of one row lit.
struct Span {
    std::uint32_t row = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
};

// The lit intervals of every row, row by row and left to right in each row, in one
// list: a lit run is cut at row ends, and a run that follows a lit run in the same
// row lengthens its interval.
std::vector<Span> lit_spans(const LayerRuns& layer) {
    std::vector<Span> spans;
    const std::uint64_t width = layer.width;
    const std::uint64_t total = width * layer.height;
    std::uint64_t p = 0;
    for (const auto& run : layer.runs) {
        const std::uint64_t start = p;
        p += run.length;
        if (run.grey < LIT_GREY || start >= total) continue;
        const std::uint64_t end = std::min(p, total);
        for (std::uint64_t q = start; q < end;) {
            const auto row = static_cast<std::uint32_t>(q / width);
            const std::uint64_t row_end = (q / width + 1) * width;
            const std::uint64_t stop = std::min(end, row_end);
            const auto a = static_cast<std::uint32_t>(q - (row_end - width));
            const auto b = static_cast<std::uint32_t>(stop - (row_end - width));
            if (!spans.empty() && spans.back().row == row && spans.back().b == a) {
                spans.back().b = b;
            } else {
                spans.push_back(Span{row, a, b});
            }
            q = stop;
        }
    }
    return spans;
}

// Calls emit(u, v) for every maximal part [u, v) of the intervals of `row` that no
// interval of `other` covers, in increasing x. Both lists are sorted and disjoint.
template <class Emit>
void uncovered(std::span<const Span> row, std::span<const Span> other, Emit&& emit) {
    std::size_t j = 0;
    for (const Span& s : row) {
        while (j < other.size() && other[j].b <= s.a) ++j;
        std::uint32_t u = s.a;
        for (std::size_t k = j; k < other.size() && other[k].a < s.b; ++k) {
            if (other[k].a > u) emit(u, other[k].a);
            u = std::max(u, other[k].b);
            if (u >= s.b) break;
        }
        if (u < s.b) emit(u, s.b);
    }
}

constexpr std::uint64_t key_of(Corner c) { return (std::uint64_t{c.y} << 32) | c.x; }

// Three corners on one vertical or one horizontal line.
constexpr bool in_line(Corner a, Corner b, Corner c) {
    return (a.x == b.x && b.x == c.x) || (a.y == b.y && b.y == c.y);
}

}  // namespace

std::vector<Segment> segments_of(const LayerRuns& layer) {
    const std::vector<Span> spans = lit_spans(layer);
    std::vector<Segment> segments;
    const std::span<const Span> all(spans);

    // Row groups: [begin, end) of the spans of one row.
    std::size_t previous_begin = 0;
    std::size_t previous_end = 0;
    for (std::size_t begin = 0; begin < spans.size();) {
        const std::uint32_t y = spans[begin].row;
        std::size_t end = begin;
        while (end < spans.size() && spans[end].row == y) ++end;
        std::size_t next_end = end;
        while (next_end < spans.size() && spans[next_end].row == spans[end].row) ++next_end;

        const auto row = all.subspan(begin, end - begin);
        std::span<const Span> above;
        if (previous_end > previous_begin && y > 0 && spans[previous_begin].row == y - 1) {
            above = all.subspan(previous_begin, previous_end - previous_begin);
        }
        std::span<const Span> below;
        if (next_end > end && spans[end].row == y + 1) below = all.subspan(end, next_end - end);

        uncovered(row, above, [&](std::uint32_t u, std::uint32_t v) { segments.push_back({{u, y}, {v, y}}); });
        for (const Span& s : row) {
            segments.push_back({{s.b, y}, {s.b, y + 1}});
            segments.push_back({{s.a, y + 1}, {s.a, y}});
        }
        uncovered(row, below, [&](std::uint32_t u, std::uint32_t v) { segments.push_back({{v, y + 1}, {u, y + 1}}); });

        previous_begin = begin;
        previous_end = end;
        begin = end;
    }
    return segments;
}

std::vector<Polyline> stitch(std::vector<Segment> segments) {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& l, const Segment& r) { return key_of(l.start) < key_of(r.start); });
    const std::size_t n = segments.size();
    std::vector<std::uint8_t> used(n, 0);

    // The first unused segment that starts at `at`, or n.
    const auto next_from = [&](Corner at) {
        const std::uint64_t key = key_of(at);
        auto it = std::lower_bound(segments.begin(), segments.end(), key,
                                   [](const Segment& s, std::uint64_t k) { return key_of(s.start) < k; });
        auto i = static_cast<std::size_t>(it - segments.begin());
        while (i < n && segments[i].start == at && used[i] != 0) ++i;
        return i < n && segments[i].start == at ? i : n;
    };

    std::vector<Polyline> polylines;
    for (std::size_t first = 0; first < n; ++first) {
        if (used[first] != 0) continue;
        used[first] = 1;
        Polyline line{segments[first].start};
        Corner current = segments[first].end;
        for (;;) {
            if (line.size() >= 2 && in_line(line[line.size() - 2], line.back(), current)) line.pop_back();
            line.push_back(current);
            const std::size_t i = next_from(current);
            if (i == n) break;  // an open end: not reached by a complete outline
            used[i] = 1;
            if (segments[i].end == line.front()) break;
            current = segments[i].end;
        }
        if (line.size() >= 3 && in_line(line[line.size() - 2], line.back(), line.front())) line.pop_back();
        if (line.size() > 3) polylines.push_back(std::move(line));
    }
    return polylines;
}

Outlines trace(const LayerRuns& layer) { return Outlines{layer.width, layer.height, stitch(segments_of(layer))}; }

}  // namespace format_svgx::trace
