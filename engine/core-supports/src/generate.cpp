#include "core_supports/generate.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "core_analysis/pull.hpp"
#include "core_analysis/stack.hpp"
#include "core_geometry/hash.hpp"
#include "core_raster/rasterizer.hpp"

namespace core_supports::generate {

namespace {

using core_slicer::contour::Contour;
using core_slicer::layer::Layer;
using printer_profiles::support::SupportProfile;

// The cell edge as the rasteriser's pitch, widened exactly.
constexpr double CELL = static_cast<double>(CELL_MM);
// Cell indices stay well inside 64 bits, so sums and neighbours never overflow.
constexpr double INDEX_LIMIT = 4.0e18;
// The lattice covers cells -REACH ... REACH - 1 on both axes: within about 105 m of
// the origin a 32-bit coordinate still resolves a cell to better than a tenth of it.
constexpr std::int64_t REACH = std::int64_t{1} << 20;
// The most pixels one panel holds, well inside what the rasteriser's check takes.
constexpr std::int64_t MAX_PANEL = std::int64_t{1} << 31;
// The largest spacing taken: one contact then holds more than any printer's plate.
constexpr float MAX_SPACING_MM = 1.0e4F;

// floor(v) and ceil(v), saturated to +-INDEX_LIMIT, NaN giving 0.
std::int64_t floor_index(double v) {
    const double f = std::floor(v);
    if (std::isnan(f)) return 0;
    if (f <= -INDEX_LIMIT) return static_cast<std::int64_t>(-INDEX_LIMIT);
    if (f >= INDEX_LIMIT) return static_cast<std::int64_t>(INDEX_LIMIT);
    return static_cast<std::int64_t>(f);
}

std::int64_t ceil_index(double v) {
    const double f = std::ceil(v);
    if (std::isnan(f)) return 0;
    if (f <= -INDEX_LIMIT) return static_cast<std::int64_t>(-INDEX_LIMIT);
    if (f >= INDEX_LIMIT) return static_cast<std::int64_t>(INDEX_LIMIT);
    return static_cast<std::int64_t>(f);
}

// The world coordinate of the centre of cell `index` along one axis.
double centre_of(std::int64_t index) { return (static_cast<double>(index) + 0.5) * CELL; }

// ---------------------------------------------------------------------------------
// Cells as runs of rows.

// Cells [begin, end) of one row of the lattice; cell (i, j) covers x from i c to
// (i + 1) c and y from j c to (j + 1) c.
struct Span {
    std::int64_t row = 0;
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

bool span_before(const Span& a, const Span& b) { return a.row != b.row ? a.row < b.row : a.begin < b.begin; }

// Sorts by row and column and merges spans that overlap or touch.
void normalise(std::vector<Span>& spans) {
    std::sort(spans.begin(), spans.end(), span_before);
    std::size_t out = 0;
    for (const Span& s : spans) {
        if (out > 0 && spans[out - 1].row == s.row && s.begin <= spans[out - 1].end) {
            spans[out - 1].end = std::max(spans[out - 1].end, s.end);
        } else {
            spans[out++] = s;
        }
    }
    spans.resize(out);
}

// Whether any cell of row `row` in columns [begin, end) lies in the sorted, merged
// spans.
bool meets(std::span<const Span> spans, std::int64_t row, std::int64_t begin, std::int64_t end) {
    const auto it = std::upper_bound(spans.begin(), spans.end(), Span{row, end - 1, end - 1},
                                     [](const Span& a, const Span& b) { return span_before(a, b); });
    if (it == spans.begin()) return false;
    const Span& s = *(it - 1);
    return s.row == row && s.end > begin;
}

// ---------------------------------------------------------------------------------
// The edges of one layer's cut, for exact distances from cell centres.

struct Segment {
    double ax, ay, bx, by;
};

double segment_distance2(const Segment& s, double x, double y) {
    const double dx = s.bx - s.ax;
    const double dy = s.by - s.ay;
    const double px = x - s.ax;
    const double py = y - s.ay;
    const double len2 = dx * dx + dy * dy;
    double t = 0.0;
    if (len2 > 0.0) t = std::clamp((px * dx + py * dy) / len2, 0.0, 1.0);
    const double ex = px - t * dx;
    const double ey = py - t * dy;
    return ex * ex + ey * ey;
}

// A binary tree of boxes over segments, flat in depth-first pre-order like the
// triangle hierarchy: it answers whether any segment comes within a distance of a
// point without walking them all.
class SegmentTree {
public:
    void build(std::span<const Segment> segments) {
        segments_.assign(segments.begin(), segments.end());
        nodes_.clear();
        if (segments_.empty()) return;
        std::vector<std::uint32_t> order(segments_.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
        keys_x_.resize(segments_.size());
        keys_y_.resize(segments_.size());
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            const Segment& s = segments_[i];
            x0 = std::min(x0, s.ax);
            y0 = std::min(y0, s.ay);
            x1 = std::max(x1, s.ax);
            y1 = std::max(y1, s.ay);
            keys_x_[i] = s.ax + s.bx;
            keys_y_[i] = s.ay + s.by;
        }
        split(order, 0, order.size(), 0, x1 - x0 >= y1 - y0);
        keys_x_ = {};
        keys_y_ = {};
        std::vector<Segment> sorted;
        sorted.reserve(order.size());
        for (const std::uint32_t i : order) sorted.push_back(segments_[i]);
        segments_ = std::move(sorted);
    }

    // Whether a segment lies within squared distance `r2` of (x, y).
    [[nodiscard]] bool any_within(double x, double y, double r2) const {
        if (nodes_.empty()) return false;
        std::array<std::uint32_t, 72> stack{};
        std::size_t top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const Node& n = nodes_[stack[--top]];
            const double dx = std::max({n.x0 - x, 0.0, x - n.x1});
            const double dy = std::max({n.y0 - y, 0.0, y - n.y1});
            if (dx * dx + dy * dy > r2) continue;
            if (n.count > 0) {
                for (std::uint32_t i = n.index; i < n.index + n.count; ++i) {
                    if (segment_distance2(segments_[i], x, y) <= r2) return true;
                }
                continue;
            }
            const auto self = static_cast<std::uint32_t>(&n - nodes_.data());
            stack[top++] = n.index;
            stack[top++] = self + 1;
        }
        return false;
    }

private:
    struct Node {
        double x0, y0, x1, y1;
        // Inner node: position of the second child (the first is the next node).
        // Leaf: position of its first segment.
        std::uint32_t index = 0;
        std::uint32_t count = 0;  // 0 for an inner node
    };

    static constexpr std::size_t LEAF = 4;

    // Builds the subtree over order[lo, hi) at `depth` and returns its box. Halves
    // split at the middle of the order of segment middles, along x and y in turn
    // (starting with the wider side of the whole cut), ties by index, so the depth
    // stays near log2 of the count; boxes are joined from the children upwards.
    void split(std::vector<std::uint32_t>& order, std::size_t lo, std::size_t hi, std::uint32_t depth, bool along_x) {
        const std::size_t at = nodes_.size();
        nodes_.push_back(Node{});
        if (hi - lo <= LEAF || depth >= 32) {
            Node& leaf = nodes_[at];
            leaf.x0 = leaf.y0 = std::numeric_limits<double>::infinity();
            leaf.x1 = leaf.y1 = -std::numeric_limits<double>::infinity();
            for (std::size_t i = lo; i < hi; ++i) {
                const Segment& s = segments_[order[i]];
                leaf.x0 = std::min({leaf.x0, s.ax, s.bx});
                leaf.y0 = std::min({leaf.y0, s.ay, s.by});
                leaf.x1 = std::max({leaf.x1, s.ax, s.bx});
                leaf.y1 = std::max({leaf.y1, s.ay, s.by});
            }
            leaf.index = static_cast<std::uint32_t>(lo);
            leaf.count = static_cast<std::uint32_t>(hi - lo);
            return;
        }
        const std::vector<double>& keys = along_x ? keys_x_ : keys_y_;
        const std::size_t mid = lo + (hi - lo) / 2;
        std::nth_element(
            order.begin() + static_cast<std::ptrdiff_t>(lo), order.begin() + static_cast<std::ptrdiff_t>(mid),
            order.begin() + static_cast<std::ptrdiff_t>(hi),
            [&](std::uint32_t a, std::uint32_t b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
        split(order, lo, mid, depth + 1, !along_x);
        const auto second = static_cast<std::uint32_t>(nodes_.size());
        split(order, mid, hi, depth + 1, !along_x);
        const Node& a = nodes_[at + 1];
        const Node& b = nodes_[second];
        Node joined{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1), second, 0};
        nodes_[at] = joined;
    }

    std::vector<Node> nodes_;
    std::vector<Segment> segments_;
    // Twice the middles of the segments, by input index, while building.
    std::vector<double> keys_x_;
    std::vector<double> keys_y_;
};

// ---------------------------------------------------------------------------------
// Rasterising one layer.

// One layer as the search sees it: its solid cells and the edges of its cut.
struct Mask {
    std::vector<Span> cells;
    std::vector<Segment> edges;
};

bool finite_contour(const Contour& c) {
    if (c.points.size() < 3) return false;
    for (const auto& p : c.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return true;
}

// A contour of the layer with its sub-plane and the rows and columns of cells whose
// centres it may cover: rows [r0, r1), columns [c0, c1).
struct Outline {
    const Contour* contour;
    std::uint32_t plane;
    std::int64_t r0, r1, c0, c1;
};

// Rasterises the outlines of one cluster into panels of at most MAX_PANEL pixels and
// appends their lit cells.
void rasterise_cluster(std::span<const Outline> outlines, std::int64_t r0, std::int64_t r1, std::int64_t c0,
                       std::int64_t c1, std::vector<Span>& out) {
    const std::int64_t width = c1 - c0;
    const std::int64_t rows_per_panel = std::max<std::int64_t>(1, MAX_PANEL / width);
    const double ox = static_cast<double>(c0) * CELL;
    const core_raster::rasterizer::ScanlineRasterizer rasterizer;
    for (std::int64_t ra = r0; ra < r1; ra += rows_per_panel) {
        const std::int64_t rb = std::min(r1, ra + rows_per_panel);
        const double oy = static_cast<double>(ra) * CELL;
        // Each sub-plane keeps its own list; the rasteriser unites them.
        std::vector<std::uint32_t> planes;
        for (const Outline& p : outlines) {
            if (p.r1 <= ra || p.r0 >= rb) continue;
            if (std::find(planes.begin(), planes.end(), p.plane) == planes.end()) planes.push_back(p.plane);
        }
        if (planes.empty()) continue;
        std::sort(planes.begin(), planes.end());
        Layer panel;
        panel.extra_planes.resize(planes.size() - 1);
        for (const Outline& p : outlines) {
            if (p.r1 <= ra || p.r0 >= rb) continue;
            const auto slot =
                static_cast<std::size_t>(std::find(planes.begin(), planes.end(), p.plane) - planes.begin());
            auto& list = slot == 0 ? panel.contours : panel.extra_planes[slot - 1];
            Contour moved;
            moved.hole = p.contour->hole;
            moved.points.reserve(p.contour->points.size());
            for (const auto& q : p.contour->points) {
                moved.points.push_back({static_cast<float>(static_cast<double>(q.x) - ox),
                                        static_cast<float>(static_cast<double>(q.y) - oy)});
            }
            list.push_back(std::move(moved));
        }
        const core_raster::rasterizer::RasterSettings settings{
            .pitch_x_mm = CELL_MM,
            .pitch_y_mm = CELL_MM,
            .width_px = static_cast<std::uint32_t>(width),
            .height_px = static_cast<std::uint32_t>(rb - ra),
            .hard_edges = true,
        };
        auto rastered = rasterizer.rasterize(panel, settings);
        if (!rastered) continue;  // unreachable: the panel passes the checks by construction
        std::uint64_t pos = 0;
        const auto w = static_cast<std::uint64_t>(width);
        for (const auto& run : rastered->runs.runs) {
            std::uint64_t at = pos;
            const std::uint64_t end = pos + run.length;
            pos = end;
            if (run.grey == 0) continue;
            // A lit run may go on from the end of one row into the next.
            while (at < end) {
                const std::uint64_t row = at / w;
                const std::uint64_t col = at % w;
                const std::uint64_t stop = std::min(end, (row + 1) * w);
                out.push_back(Span{ra + static_cast<std::int64_t>(row), c0 + static_cast<std::int64_t>(col),
                                   c0 + static_cast<std::int64_t>(col + (stop - at))});
                at = stop;
            }
        }
    }
}

// The layer's solid cells (any sub-plane) and its edges. Only the rows its contours
// cover are rasterised, contours far apart in panels of their own, so that a stray
// shard far off costs what its own area costs.
Mask rasterise(const Layer& layer) {
    Mask mask;
    std::vector<Outline> outlines;
    std::vector<Segment>& segments = mask.edges;
    const auto take = [&](const std::vector<Contour>& contours, std::uint32_t plane) {
        for (const Contour& c : contours) {
            if (!finite_contour(c)) continue;
            double x0 = c.points[0].x, y0 = c.points[0].y, x1 = x0, y1 = y0;
            const std::size_t n = c.points.size();
            for (std::size_t i = 0; i < n; ++i) {
                const auto& a = c.points[i];
                const auto& b = c.points[(i + 1) % n];
                x0 = std::min<double>(x0, a.x);
                y0 = std::min<double>(y0, a.y);
                x1 = std::max<double>(x1, a.x);
                y1 = std::max<double>(y1, a.y);
                segments.push_back(Segment{a.x, a.y, b.x, b.y});
            }
            const Outline outline{&c,
                                  plane,
                                  std::max(floor_index(y0 / CELL), -REACH),
                                  std::min(floor_index(y1 / CELL) + 1, REACH),
                                  std::max(floor_index(x0 / CELL), -REACH),
                                  std::min(floor_index(x1 / CELL) + 1, REACH)};
            if (outline.r0 < outline.r1 && outline.c0 < outline.c1) outlines.push_back(outline);
        }
    };
    take(layer.contours, 0);
    for (std::size_t p = 0; p < layer.extra_planes.size(); ++p)
        take(layer.extra_planes[p], static_cast<std::uint32_t>(p + 1));
    if (outlines.empty()) return mask;

    // Bands of rows that overlap, then within each band clusters of columns that
    // overlap: every cluster is a rectangle no other cluster's contours reach into.
    std::stable_sort(outlines.begin(), outlines.end(), [](const Outline& a, const Outline& b) { return a.r0 < b.r0; });
    std::size_t i = 0;
    while (i < outlines.size()) {
        std::size_t j = i + 1;
        std::int64_t band_end = outlines[i].r1;
        while (j < outlines.size() && outlines[j].r0 < band_end) band_end = std::max(band_end, outlines[j++].r1);
        std::stable_sort(outlines.begin() + static_cast<std::ptrdiff_t>(i),
                         outlines.begin() + static_cast<std::ptrdiff_t>(j),
                         [](const Outline& a, const Outline& b) { return a.c0 < b.c0; });
        std::size_t a = i;
        while (a < j) {
            std::size_t b = a + 1;
            std::int64_t c1 = outlines[a].c1;
            std::int64_t r0 = outlines[a].r0;
            std::int64_t r1 = outlines[a].r1;
            while (b < j && outlines[b].c0 < c1) {
                c1 = std::max(c1, outlines[b].c1);
                r0 = std::min(r0, outlines[b].r0);
                r1 = std::max(r1, outlines[b].r1);
                ++b;
            }
            rasterise_cluster(std::span<const Outline>(outlines.data() + a, b - a), r0, r1, outlines[a].c0, c1,
                              mask.cells);
            a = b;
        }
        i = j;
    }
    normalise(mask.cells);
    return mask;
}

// ---------------------------------------------------------------------------------
// Comparing a layer with the one below.

// What one layer leaves unsupported: the cells that need holding, and its islands
// (each a run of `island_cells`, sorted, ending at the matching `island_ends`), in
// the order of their first cell.
struct Found {
    std::vector<Span> need;
    std::vector<Span> island_cells;
    std::vector<std::size_t> island_ends;
};

std::uint32_t find_root(std::vector<std::uint32_t>& up, std::uint32_t i) {
    while (up[i] != i) i = up[i] = up[up[i]];
    return i;
}

// Compares layer k (`here`) with layer k - 1 (`below`, null for none). `r2` is the
// squared reach h tan a within which the layer below holds a cell.
Found analyse(const Mask* below, const Mask& here, double r2) {
    Found found;
    const std::vector<Span>& cells = here.cells;
    const std::size_t n = cells.size();
    if (n == 0) return found;

    // Regions of the layer: spans joined across sides and corners.
    std::vector<std::uint32_t> up(n);
    for (std::uint32_t i = 0; i < n; ++i) up[i] = i;
    const auto unite = [&](std::uint32_t a, std::uint32_t b) {
        a = find_root(up, a);
        b = find_root(up, b);
        if (a != b) up[std::max(a, b)] = std::min(a, b);
    };
    std::size_t prev_begin = 0;
    std::size_t prev_end = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j < n && cells[j].row == cells[i].row) ++j;
        if (prev_end > prev_begin && cells[prev_begin].row == cells[i].row - 1) {
            std::size_t p = prev_begin;
            for (std::size_t q = i; q < j; ++q) {
                while (p < prev_end && cells[p].end < cells[q].begin) ++p;
                for (std::size_t t = p; t < prev_end && cells[t].begin <= cells[q].end; ++t) {
                    unite(static_cast<std::uint32_t>(q), static_cast<std::uint32_t>(t));
                }
            }
        }
        prev_begin = i;
        prev_end = j;
        i = j;
    }

    // Which regions rest on the layer below (a cell on or beside one of its solid
    // cells, corners included: at this lattice a thin slanted wall may light no
    // common cell in two layers), and the cells that are new in this one.
    std::vector<char> grounded(n, 0);
    std::vector<Span> fresh;
    const std::vector<Span> none;
    const std::vector<Span>& under = below != nullptr ? below->cells : none;
    std::size_t b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Span& a = cells[i];
        while (b < under.size() && (under[b].row < a.row || (under[b].row == a.row && under[b].end <= a.begin))) ++b;
        std::int64_t x = a.begin;
        for (std::size_t t = b; t < under.size() && under[t].row == a.row && under[t].begin < a.end; ++t) {
            if (under[t].begin > x) fresh.push_back(Span{a.row, x, under[t].begin});
            x = std::max(x, under[t].end);
        }
        if (x < a.end) fresh.push_back(Span{a.row, x, a.end});
        const std::uint32_t root = find_root(up, static_cast<std::uint32_t>(i));
        if (grounded[root] == 0) {
            for (std::int64_t dr = -1; dr <= 1; ++dr) {
                if (meets(under, a.row + dr, a.begin - 1, a.end + 1)) grounded[root] = 1;
            }
        }
    }

    // New cells farther than the reach from the cut below need holding.
    const bool bare = below == nullptr || below->edges.empty();
    SegmentTree tree;
    if (!bare && !fresh.empty()) tree.build(below->edges);
    for (const Span& f : fresh) {
        if (bare) {
            found.need.push_back(f);
            continue;
        }
        const double y = centre_of(f.row);
        std::int64_t start = f.end;
        for (std::int64_t col = f.begin; col < f.end; ++col) {
            const bool held = tree.any_within(centre_of(col), y, r2);
            if (!held && start == f.end) start = col;
            if (held && start != f.end) {
                found.need.push_back(Span{f.row, start, col});
                start = f.end;
            }
        }
        if (start != f.end) found.need.push_back(Span{f.row, start, f.end});
    }

    // Islands: regions that rest on nothing, numbered by their first span.
    std::vector<std::uint32_t> island_of(n, std::numeric_limits<std::uint32_t>::max());
    std::vector<std::size_t> counts;
    std::vector<std::uint32_t> span_island(n, std::numeric_limits<std::uint32_t>::max());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t root = find_root(up, static_cast<std::uint32_t>(i));
        if (grounded[root] != 0) continue;
        if (island_of[root] == std::numeric_limits<std::uint32_t>::max()) {
            island_of[root] = static_cast<std::uint32_t>(counts.size());
            counts.push_back(0);
        }
        span_island[i] = island_of[root];
        ++counts[island_of[root]];
    }
    if (counts.empty()) return found;
    std::vector<std::size_t> next(counts.size());
    std::size_t total = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        next[k] = total;
        total += counts[k];
        found.island_ends.push_back(total);
    }
    found.island_cells.resize(total);
    for (std::size_t i = 0; i < n; ++i) {
        if (span_island[i] != std::numeric_limits<std::uint32_t>::max())
            found.island_cells[next[span_island[i]]++] = cells[i];
    }
    return found;
}

// ---------------------------------------------------------------------------------
// Placing contacts.

// Every contact so far (placed ones first), bucketed in cubes for neighbour queries.
class Contacts {
public:
    explicit Contacts(double bucket) : bucket_(bucket) {}

    // The reach of the contact added last.
    [[nodiscard]] double last_reach() const { return reaches_.back(); }

    // Adds a contact that holds the surface within `reach` of it (negated for a
    // contact that starts holding a region alone; see `Placer::sample`).
    void add(Vec3 p, double reach) {
        const auto index = static_cast<std::uint32_t>(points_.size());
        points_.push_back(p);
        reaches_.push_back(reach);
        buckets_[key(p.x, p.y, p.z)].push_back(index);
    }

    // Calls f with every contact inside the box (and maybe a few outside it) and its
    // reach, in no particular order: callers only ask whether one exists or gather
    // and sort.
    template <class F>
    void each_in(double x0, double y0, double z0, double x1, double y1, double z1, F&& f) const {
        if (points_.empty()) return;
        const auto lo = key(x0, y0, z0);
        const auto hi = key(x1, y1, z1);
        // A box that spans more buckets than there are contacts walks the contacts.
        double span = 1.0;
        for (std::size_t a = 0; a < 3; ++a) span *= static_cast<double>(hi[a] - lo[a]) + 1.0;
        if (span > static_cast<double>(points_.size())) {
            for (std::size_t n = 0; n < points_.size(); ++n) {
                const Vec3& p = points_[n];
                if (p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1 && p.z >= z0 && p.z <= z1) f(p, reaches_[n]);
            }
            return;
        }
        for (std::int64_t i = lo[0]; i <= hi[0]; ++i) {
            for (std::int64_t j = lo[1]; j <= hi[1]; ++j) {
                for (std::int64_t k = lo[2]; k <= hi[2]; ++k) {
                    const auto it = buckets_.find({i, j, k});
                    if (it == buckets_.end()) continue;
                    for (const std::uint32_t p : it->second) f(points_[p], reaches_[p]);
                }
            }
        }
    }

private:
    using Key = std::array<std::int64_t, 3>;

    [[nodiscard]] Key key(double x, double y, double z) const {
        return {floor_index(x / bucket_), floor_index(y / bucket_), floor_index(z / bucket_)};
    }

    double bucket_;
    std::vector<Vec3> points_;
    std::vector<double> reaches_;
    core_geometry::hash::FastMap<Key, std::vector<std::uint32_t>> buckets_;
};

bool finite_point(Vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Whether a coordinate lies in the lattice's cells.
bool inside_reach(float v) {
    const std::int64_t i = floor_index(static_cast<double>(v) / CELL);
    return i >= -REACH && i < REACH;
}

double distance2(Vec3 a, Vec3 b) {
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    const double dz = static_cast<double>(a.z) - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The serial half of the search: walks the layers in order and places contacts.
class Placer {
public:
    Placer(std::span<const Layer> layers, std::span<const Vec3> placed, float s, float h, float alone,
           const region::Blocked* blocked)
        : layers_(layers),
          s_(s),
          h_(h),
          rho_(std::max(static_cast<double>(s) - CELL * std::numbers::sqrt2 * 0.5, static_cast<double>(s) * 0.5)),
          alone_(std::min(static_cast<double>(alone), rho_)),
          blocked_(blocked),
          contacts_(static_cast<double>(s)),
          lone_(static_cast<double>(s)) {
        for (const Vec3& p : placed) {
            if (finite_point(p)) contacts_.add(p, rho_);
        }
    }

    // Whether layer k lies within one layer height of the plate: the lowest surface
    // that can first appear in it (the band's bottom for layer 0, the plane below
    // otherwise) is no higher than h.
    [[nodiscard]] bool on_plate(std::size_t k) const {
        const float lowest = k == 0 ? layers_[0].z - 0.5F * h_ : layers_[k - 1].z;
        return !(lowest > h_ + h_ * 1.0e-3F);
    }

    void place(std::size_t k, std::span<const Vec3> low, const Found& found) {
        if (on_plate(k)) return;
        zc_ = k == 0 ? layers_[0].z - h_ : layers_[k - 1].z;
        for (const Vec3& p : low) low_point(p);
        std::size_t start = 0;
        for (const std::size_t end : found.island_ends) {
            island(std::span<const Span>(found.island_cells.data() + start, end - start));
            start = end;
        }
        for (const Span& span : found.need) sample(span);
    }

    [[nodiscard]] std::vector<Vec3> take() { return std::move(out_); }

private:
    [[nodiscard]] Vec3 cell_point(std::int64_t row, std::int64_t col) const {
        return {static_cast<float>(centre_of(col)), static_cast<float>(centre_of(row)), zc_};
    }

    // Whether a contact at p would lie on a blocked face or within h of one.
    [[nodiscard]] bool near_blocked(Vec3 p) const {
        if (blocked_ == nullptr) return false;
        const auto hit = blocked_->bvh().closest(blocked_->world(), p);
        return hit && !(hit->distance > h_);
    }

    // A contact that starts holding a region alone (a low point, an island): the
    // region grows around it layer by layer, so it holds only what one tip carries.
    void add_alone(Vec3 p) {
        contacts_.add(p, -alone_);
        lone_.add(p, alone_);
        out_.push_back(p);
    }

    // A contact over an overhang. Near a lone contact, below this layer, the region
    // it holds is still growing round that tip: the contact holds no farther than it
    // lies from the tip (never less than what one tip carries), so the contacts
    // close in rings of doubling radius until the usual spacing is reached.
    void add(Vec3 p) {
        double reach = rho_;
        const double r = rho_;
        lone_.each_in(p.x - r, p.y - r, p.z - r, p.x + r, p.y + r, static_cast<double>(p.z) - 0.5 * h_,
                      [&](Vec3 q, double) { reach = std::min(reach, std::max(std::sqrt(distance2(p, q)), alone_)); });
        contacts_.add(p, reach);
        out_.push_back(p);
    }

    [[nodiscard]] bool any_within(Vec3 p, double r) const {
        bool found = false;
        const double r2 = r * r;
        contacts_.each_in(p.x - r, p.y - r, p.z - r, p.x + r, p.y + r, p.z + r, [&](Vec3 q, double) {
            if (!found && distance2(p, q) <= r2) found = true;
        });
        return found;
    }

    // A low point gets its contact straight under it at the plane below, unless a
    // contact lies within s / 2 of it or of that spot, or it rests on the plate.
    void low_point(Vec3 p) {
        if (!(p.z > h_ + h_ * 1.0e-3F)) return;
        if (!inside_reach(p.x) || !inside_reach(p.y)) return;
        const Vec3 at{p.x, p.y, std::min(zc_, p.z)};
        const double half = 0.5 * static_cast<double>(s_);
        if (any_within(p, half) || any_within(at, half)) return;
        if (near_blocked(at)) return;
        add_alone(at);
    }

    // An island is held by a contact on one of its cells (or next to one) near this
    // layer's height; otherwise it gets one at its cell nearest its middle that is
    // clear of blocked faces.
    void island(std::span<const Span> spans) {
        std::int64_t row0 = spans.front().row;
        std::int64_t row1 = spans.back().row;
        std::int64_t col0 = spans.front().begin;
        std::int64_t col1 = spans.front().end;
        double count = 0.0;
        double sum_row = 0.0;
        double sum_col = 0.0;
        for (const Span& s : spans) {
            col0 = std::min(col0, s.begin);
            col1 = std::max(col1, s.end);
            const auto len = static_cast<double>(s.end - s.begin);
            count += len;
            sum_row += static_cast<double>(s.row) * len;
            sum_col += (static_cast<double>(s.begin) + static_cast<double>(s.end - 1)) * 0.5 * len;
        }
        bool held = false;
        contacts_.each_in(static_cast<double>(col0 - 1) * CELL, static_cast<double>(row0 - 1) * CELL,
                          static_cast<double>(zc_) - h_, static_cast<double>(col1 + 1) * CELL,
                          static_cast<double>(row1 + 2) * CELL, static_cast<double>(zc_) + 2.0 * h_, [&](Vec3 q, double) {
                              if (held) return;
                              const std::int64_t qc = floor_index(q.x / CELL);
                              const std::int64_t qr = floor_index(q.y / CELL);
                              for (std::int64_t dr = -1; dr <= 1 && !held; ++dr) {
                                  held = meets(spans, qr + dr, qc - 1, qc + 2);
                              }
                          });
        if (held) return;

        const double mr = sum_row / count;
        const double mc = sum_col / count;
        struct Candidate {
            double d2;
            std::int64_t row, col;
        };
        const auto better = [](const Candidate& a, const Candidate& b) {
            if (a.d2 != b.d2) return a.d2 < b.d2;
            return a.row != b.row ? a.row < b.row : a.col < b.col;
        };
        const auto candidate = [&](std::int64_t row, std::int64_t col) {
            const double dr = static_cast<double>(row) - mr;
            const double dc = static_cast<double>(col) - mc;
            return Candidate{dr * dr + dc * dc, row, col};
        };
        std::optional<Candidate> best;
        for (const Span& s : spans) {
            const std::int64_t col = std::clamp(ceil_index(mc - 0.5), s.begin, s.end - 1);
            const Candidate c = candidate(s.row, col);
            if (!best || better(c, *best)) best = c;
        }
        const Vec3 first = cell_point(best->row, best->col);
        if (!near_blocked(first)) {
            add_alone(first);
            return;
        }
        // Near a blocked face: the other cells, nearest the middle first.
        std::vector<Candidate> all;
        for (const Span& s : spans) {
            for (std::int64_t col = s.begin; col < s.end; ++col) all.push_back(candidate(s.row, col));
        }
        std::sort(all.begin(), all.end(), better);
        for (const Candidate& c : all) {
            const Vec3 p = cell_point(c.row, c.col);
            if (!near_blocked(p)) {
                add_alone(p);
                return;
            }
        }
    }

    // Walks one run of cells that need holding, lowest column first, and puts a
    // contact on every cell that no contact holds yet (within rho, in 3D).
    void sample(const Span& span) {
        const double y = centre_of(span.row);
        const auto z = static_cast<double>(zc_);
        intervals_.clear();
        const auto cover = [&](Vec3 q, double reach) {
            // A lone contact (stored with its reach negated) holds its own layer as
            // far as any contact does, the layers above only as far as its tip alone.
            if (reach < 0.0) reach = z > static_cast<double>(q.z) + 0.5 * h_ ? -reach : rho_;
            const double dy = y - q.y;
            const double dz = z - q.z;
            const double e = reach * reach - dy * dy - dz * dz;
            if (e < 0.0) return;
            const double w = std::sqrt(e);
            const std::int64_t lo = ceil_index((q.x - w) / CELL - 0.5);
            const std::int64_t hi = floor_index((q.x + w) / CELL - 0.5);
            if (hi >= span.begin && lo < span.end && lo <= hi) intervals_.emplace_back(lo, hi);
        };
        contacts_.each_in(static_cast<double>(span.begin) * CELL - rho_, y - rho_, z - rho_,
                          static_cast<double>(span.end) * CELL + rho_, y + rho_, z + rho_, cover);
        std::sort(intervals_.begin(), intervals_.end());
        std::size_t next = 0;
        std::int64_t covered = span.begin - 1;  // every column up to here is held
        std::int64_t col = span.begin;
        while (col < span.end) {
            while (next < intervals_.size() && intervals_[next].first <= col) {
                covered = std::max(covered, intervals_[next++].second);
            }
            if (covered >= col) {
                col = covered + 1;
                continue;
            }
            const Vec3 p = cell_point(span.row, col);
            if (near_blocked(p)) {
                ++col;
                continue;
            }
            add(p);
            const std::size_t before = intervals_.size();
            cover(p, last_reach());
            if (intervals_.size() > before) {
                covered = std::max(covered, intervals_.back().second);
                intervals_.pop_back();
            }
            covered = std::max(covered, col);
        }
    }

    [[nodiscard]] double last_reach() const { return contacts_.last_reach(); }

    std::span<const Layer> layers_;
    float s_;
    float h_;
    double rho_;
    double alone_;  // what one tip holds alone, at most rho
    const region::Blocked* blocked_;
    Contacts contacts_;
    Contacts lone_;  // the contacts that started holding a region alone
    std::vector<Vec3> out_;
    float zc_ = 0.0F;
    std::vector<std::pair<std::int64_t, std::int64_t>> intervals_;
};

}  // namespace

float spacing_of(const SupportProfile& profile) {
    const float spacing = std::isfinite(profile.contact_spacing_mm) && profile.contact_spacing_mm > 0.0F
                              ? profile.contact_spacing_mm
                              : 4.0F;
    const float density = std::isfinite(profile.density) && profile.density > 0.0F ? profile.density : 1.0F;
    const float s = spacing / std::sqrt(density);
    if (!(s >= 0.05F)) return 0.05F;
    return std::min(s, MAX_SPACING_MM);
}

float alone_reach_of(const SupportProfile& profile) {
    const float d = profile.tip.contact_diameter_mm;
    const double tip = std::isfinite(d) && d > 0.0F ? static_cast<double>(d) / 2.0 : 0.2;
    const double area = std::numbers::pi * tip * tip;
    const double modulus = std::numbers::pi * tip * tip * tip / 4.0;
    const double limit = ALONE_SHARE * core_analysis::stack::WEAK_NECK_MPA;
    // The stress the layer check finds in the tip under a round cap of radius r
    // centred on it: lever half the cap's gyration r / √2, pull of the disc.
    const auto stress = [&](double r) {
        const double pull = core_analysis::pull::of_disc(2.0 * r);
        return 0.5 * (r / std::numbers::sqrt2) * pull / modulus + pull / area;
    };
    double lo = 0.0;
    double hi = static_cast<double>(MAX_SPACING_MM);
    if (stress(hi) < limit) return MAX_SPACING_MM;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (stress(mid) < limit ? lo : hi) = mid;
    }
    return std::max(static_cast<float>(lo), CELL_MM);
}

float lone_reach_of(const SupportProfile& profile) {
    const float d = profile.tip.contact_diameter_mm;
    if (std::isfinite(d) && d > 0.0F && d <= LONE_TIP_MM) return alone_reach_of(profile);
    SupportProfile narrowed = profile;
    narrowed.tip.contact_diameter_mm = LONE_TIP_MM;
    return alone_reach_of(narrowed);
}

float overhang_of(const SupportProfile& profile) {
    const float a = profile.max_overhang_deg;
    return a > 0.0F && a <= 90.0F ? a : 45.0F;
}

std::vector<Vec3> generate_supports(std::span<const Layer> layers, const SupportProfile& profile,
                                    std::span<const Vec3> placed, std::span<const Vec3> low, float layer_height_mm,
                                    const region::Blocked* blocked, const std::function<bool(std::size_t)>& hook) {
    const std::size_t count = layers.size();
    if (count == 0) return {};

    float h = layer_height_mm;
    if (!(std::isfinite(h) && h > 0.0F)) {
        const float step = count >= 2 ? layers[1].z - layers[0].z : 0.0F;
        h = std::isfinite(step) && step > 0.0F ? step : 0.05F;
    }
    const float s = spacing_of(profile);
    const float angle = overhang_of(profile);
    double r2 = std::numeric_limits<double>::infinity();
    if (angle < 90.0F) {
        const double reach = static_cast<double>(h) * std::tan(static_cast<double>(angle) * std::numbers::pi / 180.0);
        r2 = reach * reach;
    }

    // Each low point belongs to the first layer whose plane is at or above it.
    std::vector<std::pair<std::size_t, std::size_t>> lows;
    for (std::size_t i = 0; i < low.size(); ++i) {
        const Vec3 p = low[i];
        if (!finite_point(p)) continue;
        const auto it = std::partition_point(layers.begin(), layers.end(), [&](const Layer& l) { return l.z < p.z; });
        const auto k = static_cast<std::size_t>(it - layers.begin());
        if (k < count) lows.emplace_back(k, i);
    }
    std::sort(lows.begin(), lows.end());

    Placer placer(layers, placed, s, h, lone_reach_of(profile), blocked);
    const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    const std::size_t batch = std::clamp<std::size_t>(threads * 2, 4, 64);
    std::optional<Mask> previous;
    std::vector<Mask> masks;
    std::vector<Found> found;
    std::vector<Vec3> at_layer;
    std::size_t next_low = 0;
    for (std::size_t k0 = 0; k0 < count; k0 += batch) {
        const std::size_t n = std::min(batch, count - k0);
        masks.assign(n, Mask{});
        found.assign(n, Found{});
        tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { masks[i] = rasterise(layers[k0 + i]); });
        tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
            if (placer.on_plate(k0 + i)) return;
            const Mask* below = i > 0 ? &masks[i - 1] : (previous ? &*previous : nullptr);
            found[i] = analyse(below, masks[i], r2);
        });
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = k0 + i;
            if (hook && !hook(k)) return placer.take();
            at_layer.clear();
            while (next_low < lows.size() && lows[next_low].first == k)
                at_layer.push_back(low[lows[next_low++].second]);
            placer.place(k, at_layer, found[i]);
        }
        previous = std::move(masks[n - 1]);
    }
    return placer.take();
}

}  // namespace core_supports::generate
