#include "core_raster/blur.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "pieces.hpp"

namespace core_raster::blur {

using runs::LayerRuns;
using runs::Run;
using runs::RunBuilder;

std::span<const Point> Rows::row(std::uint32_t row) const {
    if (row < first_row_ || row >= end_row()) return {};
    const std::size_t i = row - first_row_;
    return std::span<const Point>(points_).subspan(starts_[i], starts_[i + 1] - starts_[i]);
}

Rows Rows::of(const LayerRuns& layer, std::uint32_t first_row, std::uint32_t end_row) {
    Rows rows;
    end_row = std::min(end_row, layer.height);
    first_row = std::min(first_row, end_row);
    rows.first_row_ = first_row;
    rows.starts_.assign(std::size_t{end_row - first_row} + 1, 0);

    // The row being filled, the column after its last lit piece and that piece's grey.
    std::uint32_t current = first_row;
    std::uint32_t lit_end = 0;
    std::uint32_t last = 0;
    const auto close_rows_before = [&](std::uint32_t row) {
        while (current < row) {
            if (last != 0 && lit_end < layer.width) rows.points_.push_back(Point{lit_end, 0});
            rows.starts_[current - first_row + 1] = rows.points_.size();
            ++current;
            last = 0;
            lit_end = 0;
        }
    };

    pieces::for_each_lit(layer, [&](std::uint32_t row, std::uint32_t column, std::uint32_t length,
                                    std::uint8_t grey) {
        if (row < first_row || row >= end_row) return;
        close_rows_before(row);
        // `last` is 0 only while the row has no point yet.
        if (last == 0) {
            if (column > 0) rows.points_.push_back(Point{0, 0});  // the row starts dark
        } else if (column != lit_end) {
            rows.points_.push_back(Point{lit_end, 0});  // a dark gap since the last piece
            last = 0;
        }
        if (grey != last) rows.points_.push_back(Point{column, grey});
        last = grey;
        lit_end = column + length;
    });
    close_rows_before(end_row);
    return rows;
}

namespace {

// Sum of a row's values over columns 0 … c − 1, for c rising from call to call.
class Prefix {
public:
    explicit Prefix(std::span<const Point> points) : points_(points) {}

    std::uint64_t at(std::uint32_t c) {
        while (i_ + 1 < points_.size() && points_[i_ + 1].column <= c) {
            sum_ += std::uint64_t{points_[i_].value} * (points_[i_ + 1].column - points_[i_].column);
            ++i_;
        }
        return sum_ + std::uint64_t{points_[i_].value} * (c - points_[i_].column);
    }

private:
    std::span<const Point> points_;
    std::size_t i_ = 0;
    std::uint64_t sum_ = 0;
};

// A change of the window total from `column` on.
struct Step {
    std::uint32_t column = 0;
    std::int64_t change = 0;
};

// out = total + the changes of `enter` − the changes of `leave` (both change-point
// lists from column 0), sorted by column, without entries whose change is 0.
void merge_changes(const std::vector<Step>& total, std::span<const Point> enter, std::span<const Point> leave,
                   std::vector<Step>& out) {
    out.clear();
    constexpr std::uint32_t kEnd = std::numeric_limits<std::uint32_t>::max();
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t k = 0;
    std::int64_t before_enter = 0;
    std::int64_t before_leave = 0;
    for (;;) {
        const std::uint32_t ci = i < total.size() ? total[i].column : kEnd;
        const std::uint32_t cj = j < enter.size() ? enter[j].column : kEnd;
        const std::uint32_t ck = k < leave.size() ? leave[k].column : kEnd;
        const std::uint32_t column = std::min({ci, cj, ck});
        if (column == kEnd) break;
        std::int64_t change = 0;
        if (ci == column) change += total[i++].change;
        if (cj == column) {
            change += std::int64_t{enter[j].value} - before_enter;
            before_enter = enter[j++].value;
        }
        if (ck == column) {
            change -= std::int64_t{leave[k].value} - before_leave;
            before_leave = leave[k++].value;
        }
        if (change != 0) out.push_back(Step{column, change});
    }
}

}  // namespace

Rows Rows::window_sums(std::uint32_t width, std::uint32_t radius) const {
    Rows out;
    out.first_row_ = first_row_;
    out.starts_.assign(starts_.size(), 0);
    out.points_.reserve(points_.size() * 4);

    for (std::size_t i = 0; i + 1 < starts_.size(); ++i) {
        const std::span<const Point> in = std::span<const Point>(points_).subspan(starts_[i], starts_[i + 1] - starts_[i]);
        if (!in.empty()) {
            Prefix low(in);
            Prefix high(in);
            // H(x) = P(min(x + r + 1, width)) − P(max(x − r, 0)).
            const auto sum_at = [&](std::uint32_t x) {
                const std::uint64_t hi = std::min<std::uint64_t>(std::uint64_t{x} + radius + 1, width);
                const std::uint32_t lo = x > radius ? x - radius : 0;
                const std::uint64_t sum = high.at(static_cast<std::uint32_t>(hi)) - low.at(lo);
                return static_cast<std::uint32_t>(sum);
            };
            bool any = false;
            std::uint32_t last = 0;
            const auto put = [&](std::uint32_t column, std::uint32_t value) {
                if (!any || value != last) out.points_.push_back(Point{column, value});
                any = true;
                last = value;
            };
            // Zones where the window straddles a change or a row end are formed pixel
            // by pixel; between them the window lies in one stretch and H is constant.
            std::uint32_t done = 0;  // columns below are written
            std::optional<std::pair<std::uint32_t, std::uint32_t>> zone;
            const auto flush = [&](std::uint32_t start, std::uint32_t end) {
                if (start > done) put(done, sum_at(done));
                for (std::uint32_t x = std::max(start, done); x < end; ++x) put(x, sum_at(x));
                done = std::max(done, end);
            };
            const auto add_zone = [&](std::uint64_t start, std::uint64_t end) {
                const auto s = static_cast<std::uint32_t>(std::min<std::uint64_t>(start, width));
                const auto e = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, width));
                if (e <= s) return;
                if (zone && s <= zone->second) {
                    zone->second = std::max(zone->second, e);
                } else {
                    if (zone) flush(zone->first, zone->second);
                    zone = {s, e};
                }
            };
            add_zone(0, radius);
            for (std::size_t k = 1; k < in.size(); ++k) {
                const std::uint64_t c = in[k].column;
                add_zone(c > radius ? c - radius : 0, c + radius);
            }
            add_zone(width > radius ? width - radius : 0, width);
            if (zone) flush(zone->first, zone->second);
            if (done < width) put(done, sum_at(done));
        }
        out.starts_[i + 1] = out.points_.size();
    }
    return out;
}

LayerRuns blurred(const LayerRuns& layer, std::uint8_t radius) {
    if (radius == 0 || layer.width == 0 || layer.height == 0) return layer;

    // The rows of the first and last lit pixels.
    const std::uint64_t width = layer.width;
    std::optional<std::uint64_t> first_lit;
    std::uint64_t last_lit = 0;
    std::uint64_t pos = 0;
    for (const Run& run : layer.runs) {
        if (run.grey != 0 && run.length != 0) {
            if (!first_lit) first_lit = pos / width;
            last_lit = (pos + run.length - 1) / width;
        }
        pos += run.length;
    }
    if (!first_lit) return layer;

    const std::uint64_t height = layer.height;
    const std::uint32_t r = radius;
    const std::uint64_t d = (std::uint64_t{2} * r + 1) * (std::uint64_t{2} * r + 1);
    RunBuilder out(runs::panel_pixels(layer.width, layer.height));
    if (*first_lit >= height) {
        out.pad_to_end();
        return LayerRuns{out.take(), layer.width, layer.height};
    }

    const auto lit_lo = static_cast<std::uint32_t>(*first_lit);
    const auto lit_end = static_cast<std::uint32_t>(std::min(last_lit + 1, height));
    const Rows sums = Rows::of(layer, lit_lo, lit_end).window_sums(layer.width, r);

    const auto out_lo = static_cast<std::uint32_t>(lit_lo > r ? lit_lo - r : 0);
    const auto out_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{lit_end} + r, height));

    // Vertical pass. Each row's window sums are a step function of the column, and the
    // window's total is their sum: kept as its changes (column, change), it moves from
    // one output row to the next by adding the changes of the row entering the window
    // and subtracting those of the row leaving it, in one merge of sorted lists.
    std::vector<Step> total;
    std::vector<Step> merged;
    const auto in_lit = [&](std::int64_t k) { return k >= lit_lo && k < lit_end; };
    const auto shift = [&](std::int64_t enter, std::int64_t leave) {
        const std::span<const Point> a = in_lit(enter) ? sums.row(static_cast<std::uint32_t>(enter)) : std::span<const Point>{};
        const std::span<const Point> b = in_lit(leave) ? sums.row(static_cast<std::uint32_t>(leave)) : std::span<const Point>{};
        if (a.empty() && b.empty()) return;
        merge_changes(total, a, b, merged);
        std::swap(total, merged);
    };
    for (std::int64_t k = lit_lo; k < std::int64_t{out_lo} + r; ++k) shift(k, -1);
    for (std::uint32_t y = out_lo; y < out_end; ++y) {
        shift(std::int64_t{y} + r, std::int64_t{y} - r - 1);
        if (total.empty()) continue;
        const std::uint64_t row_start = std::uint64_t{y} * width;
        out.pad_to(row_start + total.front().column);
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < total.size(); ++i) {
            sum += total[i].change;
            const std::uint32_t next = i + 1 < total.size() ? total[i + 1].column : layer.width;
            const auto grey = static_cast<std::uint8_t>((static_cast<std::uint64_t>(sum) + d / 2) / d);
            out.push(next - total[i].column, grey);
        }
    }
    out.pad_to_end();
    return LayerRuns{out.take(), layer.width, layer.height};
}

}  // namespace core_raster::blur
