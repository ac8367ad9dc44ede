#include "core_supports/trapped.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "core_base/number.hpp"
#include "core_raster/rasterizer.hpp"

namespace core_supports::trapped {

namespace {

using core_analysis::cups::Gap;
using core_analysis::cups::Hole;
using core_analysis::cups::Holes;
using core_analysis::layer::Span;
using core_slicer::contour::Contour;
using core_slicer::contour::Point;
using core_slicer::layer::Layer;

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// The rasteriser refuses a panel past 32 bits of pixels.
constexpr std::uint64_t PANEL_PIXELS = 0xFFFF'FFFFull;

// Rows rasterised as one panel at most. Each band copies the rings that reach into
// it, so taller bands copy less; shorter ones give the pool more to share.
constexpr std::uint64_t BAND_ROWS = 256;

// The cells one ring of one plane may light: half-open row and column ranges,
// clipped to the grid, widened by one cell on each side for rounding.
struct Reach {
    std::uint32_t plane = 0;  // 0 the main plane, k the extra plane k − 1
    std::uint32_t ring = 0;
    std::uint64_t row_begin = 0;
    std::uint64_t row_end = 0;
    std::uint64_t column_begin = 0;
    std::uint64_t column_end = 0;
};

// Rings whose column ranges overlap, directly or through others. A ring lights
// nothing outside its own box, so two clusters never share a cell and each can be
// rasterised alone.
struct Cluster {
    std::size_t first = 0;  // into the sorted reaches
    std::size_t last = 0;
    std::uint64_t column_begin = 0;
    std::uint64_t column_end = 0;
};

// One panel: the rows row_begin … row_end − 1 of a cluster's columns.
struct Band {
    std::size_t cluster = 0;
    std::uint64_t row_begin = 0;
    std::uint64_t row_end = 0;
};

const std::vector<Contour>& plane_of(const Layer& layer, std::uint32_t plane) {
    return plane == 0 ? layer.contours : layer.extra_planes[plane - 1];
}

// v clamped to 0 … limit and truncated; NaN gives 0.
std::uint64_t clamp_cell(double v, std::uint64_t limit) {
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(limit)) return limit;
    return static_cast<std::uint64_t>(v);
}

// The lit cells of one band as spans of grid cells, row-major.
std::vector<Span> rasterise_band(const Layer& layer, std::span<const Reach> members, const Cluster& cluster,
                                 const Band& band, std::int32_t x0, std::int32_t y0, float cell_mm) {
    // The band's rings moved so that the panel's corner is the corner of its first
    // cell; the rasteriser's panel has no origin of its own.
    const double c = cell_mm;
    const double origin_x = (static_cast<double>(x0) + static_cast<double>(cluster.column_begin)) * c;
    const double origin_y = (static_cast<double>(y0) + static_cast<double>(band.row_begin)) * c;
    Layer panel;
    std::vector<std::uint32_t> slot(layer.extra_planes.size() + 1, NONE);
    for (const Reach& r : members) {
        if (r.row_end <= band.row_begin || r.row_begin >= band.row_end) continue;
        std::vector<Contour>* target = &panel.contours;
        if (r.plane != 0) {
            if (slot[r.plane] == NONE) {
                slot[r.plane] = static_cast<std::uint32_t>(panel.extra_planes.size());
                panel.extra_planes.emplace_back();
            }
            target = &panel.extra_planes[slot[r.plane]];
        }
        const Contour& source = plane_of(layer, r.plane)[r.ring];
        Contour& moved = target->emplace_back();
        moved.hole = source.hole;
        moved.points.reserve(source.points.size());
        for (const Point& p : source.points) {
            moved.points.push_back(Point{static_cast<float>(static_cast<double>(p.x) - origin_x),
                                         static_cast<float>(static_cast<double>(p.y) - origin_y)});
        }
    }
    if (panel.contours.empty() && panel.extra_planes.empty()) return {};

    const auto columns = static_cast<std::uint32_t>(cluster.column_end - cluster.column_begin);
    core_raster::rasterizer::RasterSettings settings;
    settings.pitch_x_mm = cell_mm;
    settings.pitch_y_mm = cell_mm;
    settings.width_px = columns;
    settings.height_px = static_cast<std::uint32_t>(band.row_end - band.row_begin);
    settings.hard_edges = true;
    const auto rastered = core_raster::rasterizer::ScanlineRasterizer{}.rasterize(panel, settings);
    // The panel is at least one cell each way, within 32 bits of pixels, with a finite
    // positive pitch: the rasteriser's checks pass.
    if (!rastered) return {};

    // Lit runs into row spans; a run may carry on from one row into the next.
    std::vector<Span> spans;
    std::uint64_t pos = 0;
    for (const core_raster::runs::Run& run : rastered->runs.runs) {
        const std::uint64_t end = pos + run.length;
        if (run.grey == 0) {
            pos = end;
            continue;
        }
        while (pos < end) {
            const std::uint64_t row = pos / columns;
            const std::uint64_t row_start = row * columns;
            const std::uint64_t stop = std::min(end, row_start + columns);
            const auto grid_row = static_cast<std::uint32_t>(band.row_begin + row);
            const auto a = static_cast<std::uint32_t>(cluster.column_begin + (pos - row_start));
            const auto b = static_cast<std::uint32_t>(cluster.column_begin + (stop - row_start));
            if (!spans.empty() && spans.back().row == grid_row && spans.back().x_end == a) {
                spans.back().x_end = b;
            } else {
                spans.push_back(Span{grid_row, a, b, 0});
            }
            pos = stop;
        }
    }
    return spans;
}

std::uint32_t find(std::vector<std::uint32_t>& parent, std::uint32_t i) {
    std::uint32_t root = i;
    while (parent[root] != root) root = parent[root];
    while (parent[i] != root) i = std::exchange(parent[i], root);
    return root;
}

// Cells × cell area × layer height, in double precision until the end.
float volume_of(std::uint64_t cells, float cell_mm, float layer_height_mm) {
    const double c = cell_mm;
    return static_cast<float>(static_cast<double>(cells) * c * c * layer_height_mm);
}

// Whether the solid spans (row-major) cover every cell of the gap. `at` walks the
// spans forward over gaps taken in row-major order.
bool covered(std::span<const Span> spans, const Gap& gap, std::size_t& at) {
    while (at < spans.size() &&
           (spans[at].row < gap.row || (spans[at].row == gap.row && spans[at].x_end <= gap.x_start))) {
        ++at;
    }
    std::uint32_t reached = gap.x_start;
    for (std::size_t k = at; k < spans.size() && spans[k].row == gap.row && spans[k].x_start <= reached; ++k) {
        reached = std::max(reached, spans[k].x_end);
        if (reached >= gap.x_end) return true;
    }
    return false;
}

void unite(std::vector<std::uint32_t>& parent, std::uint32_t i, std::uint32_t j) {
    const std::uint32_t a = find(parent, i);
    const std::uint32_t b = find(parent, j);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
}

}  // namespace

TrapScan::TrapScan(std::int32_t x0, std::int32_t y0, float cell_mm, std::uint32_t width, std::uint32_t height,
                   float layer_height_mm)
    : x0_(x0), y0_(y0), cell_mm_(cell_mm), width_(width), height_(height), layer_height_mm_(layer_height_mm) {}

TrapScan TrapScan::around(Vec3 min, Vec3 max, float layer_height_mm) {
    using core_base::number::saturate;
    const auto axis = [](float lo, float hi, std::int32_t& origin, std::uint32_t& cells) {
        const float first = std::floor(lo / GRID_CELL_MM);
        const float last = std::ceil(hi / GRID_CELL_MM);
        const auto margin = static_cast<float>(GRID_MARGIN_CELLS);
        origin = saturate<std::int32_t>(first - margin);
        const std::int32_t n = saturate<std::int32_t>(last - first + 2.0F * margin);
        cells = n > 0 ? static_cast<std::uint32_t>(n) : 0U;
    };
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    axis(min.x, max.x, x0, width);
    axis(min.y, max.y, y0, height);
    return TrapScan(x0, y0, GRID_CELL_MM, width, height, layer_height_mm);
}

std::vector<Span> TrapScan::solid_spans(const Layer& layer) const {
    if (width_ == 0 || height_ == 0 || !(cell_mm_ > 0.0F) || !std::isfinite(cell_mm_)) return {};
    const double c = cell_mm_;

    // Where each ring may light cells; rings wholly off the grid light none.
    std::vector<Reach> reaches;
    const std::size_t planes = layer.extra_planes.size() + 1;
    for (std::size_t p = 0; p < planes; ++p) {
        const std::vector<Contour>& rings = plane_of(layer, static_cast<std::uint32_t>(p));
        for (std::size_t k = 0; k < rings.size(); ++k) {
            float x_lo = std::numeric_limits<float>::infinity();
            float x_hi = -x_lo;
            float y_lo = x_lo;
            float y_hi = -x_lo;
            for (const Point& q : rings[k].points) {
                if (q.x < x_lo) x_lo = q.x;
                if (q.x > x_hi) x_hi = q.x;
                if (q.y < y_lo) y_lo = q.y;
                if (q.y > y_hi) y_hi = q.y;
            }
            if (!(x_lo <= x_hi) || !(y_lo <= y_hi)) continue;
            Reach r;
            r.plane = static_cast<std::uint32_t>(p);
            r.ring = static_cast<std::uint32_t>(k);
            r.column_begin = clamp_cell(std::floor(x_lo / c - x0_) - 1.0, width_);
            r.column_end = clamp_cell(std::ceil(x_hi / c - x0_) + 1.0, width_);
            r.row_begin = clamp_cell(std::floor(y_lo / c - y0_) - 1.0, height_);
            r.row_end = clamp_cell(std::ceil(y_hi / c - y0_) + 1.0, height_);
            if (r.column_begin < r.column_end && r.row_begin < r.row_end) reaches.push_back(r);
        }
    }
    if (reaches.empty()) return {};

    // Clusters of overlapping column ranges, left to right.
    std::sort(reaches.begin(), reaches.end(), [](const Reach& a, const Reach& b) {
        return std::tie(a.column_begin, a.column_end, a.plane, a.ring) <
               std::tie(b.column_begin, b.column_end, b.plane, b.ring);
    });
    std::vector<Cluster> clusters;
    for (std::size_t i = 0; i < reaches.size(); ++i) {
        const Reach& r = reaches[i];
        if (clusters.empty() || r.column_begin >= clusters.back().column_end) {
            clusters.push_back(Cluster{i, i + 1, r.column_begin, r.column_end});
        } else {
            clusters.back().last = i + 1;
            clusters.back().column_end = std::max(clusters.back().column_end, r.column_end);
        }
    }

    // Bands over the rows each cluster's rings cover, never over the rows between.
    std::vector<Band> bands;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        const Cluster& cl = clusters[k];
        rows.clear();
        for (std::size_t i = cl.first; i < cl.last; ++i) rows.emplace_back(reaches[i].row_begin, reaches[i].row_end);
        std::sort(rows.begin(), rows.end());
        const std::uint64_t columns = cl.column_end - cl.column_begin;
        const std::uint64_t tall = std::max<std::uint64_t>(1, std::min(BAND_ROWS, PANEL_PIXELS / columns));
        std::size_t i = 0;
        while (i < rows.size()) {
            const std::uint64_t begin = rows[i].first;
            std::uint64_t end = rows[i].second;
            for (++i; i < rows.size() && rows[i].first <= end; ++i) end = std::max(end, rows[i].second);
            for (std::uint64_t b = begin; b < end; b += std::min(tall, end - b)) {
                bands.push_back(Band{k, b, b + std::min(tall, end - b)});
            }
        }
    }

    std::vector<std::vector<Span>> parts(bands.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bands.size(), 1), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const Cluster& cl = clusters[bands[i].cluster];
            const std::span<const Reach> members(reaches.data() + cl.first, cl.last - cl.first);
            parts[i] = rasterise_band(layer, members, cl, bands[i], x0_, y0_, cell_mm_);
        }
    });

    std::size_t total = 0;
    for (const auto& part : parts) total += part.size();
    std::vector<Span> spans;
    spans.reserve(total);
    for (const auto& part : parts) spans.insert(spans.end(), part.begin(), part.end());
    // Each cluster's bands come in row order and the clusters left to right, so
    // ordering by row alone makes the list row-major.
    if (clusters.size() > 1) {
        std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.row < b.row; });
    }
    return spans;
}

bool TrapScan::kept(const Body& body) const {
    return volume_of(body.cells, cell_mm_, layer_height_mm_) >= MIN_VOLUME_MM3;
}

Trapped TrapScan::record(const Body& body) const {
    const double c = cell_mm_;
    const double x = x0_;
    const double y = y0_;
    const float half = layer_height_mm_ * 0.5F;
    Trapped t;
    t.volume_mm3 = volume_of(body.cells, cell_mm_, layer_height_mm_);
    t.lowest = Vec3{static_cast<float>((x + body.low_column + 0.5) * c), static_cast<float>((y + body.low_row + 0.5) * c),
                    body.low_z};
    t.box_min = Vec3{static_cast<float>((x + body.column_min) * c), static_cast<float>((y + body.row_min) * c),
                     body.low_z - half};
    t.box_max = Vec3{static_cast<float>((x + body.column_max + 1.0) * c),
                     static_cast<float>((y + body.row_max + 1.0) * c), body.top_z + half};
    return t;
}

void TrapScan::push(const Layer& layer) {
    std::vector<Span> spans = solid_spans(layer);
    Holes holes = Holes::of(spans, height_);
    const std::uint64_t index = layers_++;

    // Which holes are sealed from below.
    if (index == 0) {
        // The plate seals the first layer only when that layer starts on it.
        if (!(layer.z <= layer_height_mm_)) {
            for (Hole& h : holes.holes) h.open = true;
        }
    } else if (!holes.holes.empty()) {
        const core_analysis::cups::Below below{below_spans_, &below_holes_};
        std::vector<core_analysis::cups::Cup> cups;
        core_analysis::cups::track(holes, &below, cell_mm_, cell_mm_, layer_height_mm_, index, cups);
        // The cups are not kept: the bodies below are this scan's own. Unlinked holes
        // make the next layer's tracking start from an empty cup list again.
        for (Hole& h : holes.holes) h.linked = 0;
    }

    // The bodies below that each sealed hole lies over, united.
    std::vector<std::uint32_t> parent(bodies_.size());
    for (std::uint32_t i = 0; i < parent.size(); ++i) parent[i] = i;
    std::vector<std::uint32_t> first(holes.holes.size(), NONE);
    const std::vector<Gap>& under = below_holes_.gaps;
    std::size_t u = 0;
    for (const Gap& g : holes.gaps) {
        while (u < under.size() && (under[u].row < g.row || (under[u].row == g.row && under[u].x_end <= g.x_start))) {
            ++u;
        }
        if (holes.holes[g.hole].open) continue;
        for (std::size_t j = u; j < under.size() && under[j].row == g.row && under[j].x_start < g.x_end; ++j) {
            if (below_holes_.holes[under[j].hole].open) continue;
            const std::uint32_t b = below_body_[under[j].hole];
            if (first[g.hole] == NONE) {
                first[g.hole] = b;
            } else {
                unite(parent, first[g.hole], b);
            }
        }
    }

    // This layer's bodies: one per group of bodies below that its sealed holes join,
    // and a new one for each sealed hole over no body.
    std::vector<Body> next;
    std::vector<std::uint32_t> next_of_root(bodies_.size(), NONE);
    std::vector<std::uint32_t> body_of(holes.holes.size(), NONE);
    for (std::uint32_t h = 0; h < holes.holes.size(); ++h) {
        if (holes.holes[h].open) continue;
        std::uint32_t* slot = nullptr;
        if (first[h] != NONE) slot = &next_of_root[find(parent, first[h])];
        if (slot != nullptr && *slot != NONE) {
            body_of[h] = *slot;
            continue;
        }
        body_of[h] = static_cast<std::uint32_t>(next.size());
        if (slot != nullptr) *slot = body_of[h];
        next.emplace_back();
    }

    // Grow each joined body by the bodies below it; those joined by no sealed hole end.
    const auto add = [](Body& to, const Body& from) {
        if (from.cells == 0) return;
        if (to.cells == 0) {
            to = from;
            return;
        }
        to.cells += from.cells;
        if (std::tie(from.low_layer, from.low_row, from.low_column) <
            std::tie(to.low_layer, to.low_row, to.low_column)) {
            to.low_layer = from.low_layer;
            to.low_row = from.low_row;
            to.low_column = from.low_column;
            to.low_z = from.low_z;
        }
        to.row_min = std::min(to.row_min, from.row_min);
        to.row_max = std::max(to.row_max, from.row_max);
        to.column_min = std::min(to.column_min, from.column_min);
        to.column_max = std::max(to.column_max, from.column_max);
    };
    std::vector<std::uint32_t> ended;
    std::vector<std::uint32_t> plate_floor(next.size(), NONE);  // NONE: took in no body below
    for (std::uint32_t b = 0; b < bodies_.size(); ++b) {
        const std::uint32_t target = next_of_root[find(parent, b)];
        if (target == NONE) {
            ended.push_back(b);
        } else {
            add(next[target], bodies_[b]);
            // The plate floors a body alone while every body it takes in began on it.
            plate_floor[target] = plate_floor[target] == NONE ? std::uint32_t{bodies_[b].on_plate}
                                                              : plate_floor[target] & std::uint32_t{bodies_[b].on_plate};
        }
    }
    // A body that the plate alone floors and that this layer leaves open while the
    // print goes on beside it (between the pillars standing on a raft) drains as the
    // plate rises: it is no pocket. One this layer closes over stays one, and so
    // does one the print ends over.
    std::vector<bool> drains(bodies_.size(), false);
    if (!spans.empty()) {
        for (const std::uint32_t b : ended) drains[b] = bodies_[b].on_plate;
    }
    if (std::ranges::any_of(ended, [&](std::uint32_t b) { return drains[b]; })) {
        std::vector<bool> opened(bodies_.size(), false);
        std::size_t at = 0;
        for (const Gap& g : under) {
            if (below_holes_.holes[g.hole].open) continue;
            const std::uint32_t b = below_body_[g.hole];
            if (!drains[b] || opened[b]) continue;
            opened[b] = !covered(spans, g, at);
        }
        for (const std::uint32_t b : ended) drains[b] = drains[b] && opened[b];
    }
    for (const Gap& g : holes.gaps) {
        if (body_of[g.hole] == NONE) continue;
        Body cells;
        cells.cells = g.x_end - g.x_start;
        cells.low_layer = index;
        cells.low_row = g.row;
        cells.low_column = g.x_start;
        cells.low_z = layer.z;
        cells.row_min = g.row;
        cells.row_max = g.row;
        cells.column_min = g.x_start;
        cells.column_max = g.x_end - 1;
        add(next[body_of[g.hole]], cells);
    }
    for (std::size_t b = 0; b < next.size(); ++b) {
        next[b].top_z = layer.z;
        // A body that starts here stands on the plate only in the plate's own layer.
        next[b].on_plate = plate_floor[b] == NONE ? index == 0 : plate_floor[b] != 0;
    }

    // Pockets: the ones that ended here join the ended ones; the open ones follow.
    // Pockets that end together come by their lowest cell, row then column.
    const auto by_low_cell = [](std::vector<const Body*>& list) {
        std::sort(list.begin(), list.end(), [](const Body* a, const Body* b) {
            return std::tie(a->low_row, a->low_column, a->low_layer) < std::tie(b->low_row, b->low_column, b->low_layer);
        });
    };
    std::vector<const Body*> list;
    for (const std::uint32_t b : ended) {
        if (kept(bodies_[b]) && !drains[b]) list.push_back(&bodies_[b]);
    }
    by_low_cell(list);
    pockets_.resize(ended_);
    for (const Body* b : list) pockets_.push_back(record(*b));
    ended_ = pockets_.size();
    list.clear();
    for (const Body& b : next) {
        if (kept(b)) list.push_back(&b);
    }
    by_low_cell(list);
    for (const Body* b : list) pockets_.push_back(record(*b));

    bodies_ = std::move(next);
    below_spans_ = std::move(spans);
    below_holes_ = std::move(holes);
    below_body_ = std::move(body_of);
}

}  // namespace core_supports::trapped
