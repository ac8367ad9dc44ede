#pragma once
// The box blur of a layer, computed on change points rather than pixels.
//
// out(x, y) = floor((S + floor(d / 2)) / d) with d = (2r + 1)² and S the sum of the
// input greys in columns x − r … x + r and rows y − r … y + r, pixels outside the
// panel counting as 0. Only rows within r of a lit row are computed; each row is
// held as the columns where its value changes, so the cost follows the layer's
// outline and the blur radius, not the panel's area.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core_raster/runs.hpp"

namespace core_raster::blur {

// Where a row's value changes: from `column` on (to the next point or the row's
// end) the row holds `value` (a grey, or a window sum after the horizontal pass).
struct Point {
    std::uint32_t column = 0;
    std::uint32_t value = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// The change-point lists of a band of consecutive rows. A row's list starts at
// column 0 and adds a point only where the value changes; an all-zero row has an
// empty list.
class Rows {
public:
    // The rows first_row … end_row − 1 of a layer (clamped to its height).
    [[nodiscard]] static Rows of(const runs::LayerRuns& layer, std::uint32_t first_row, std::uint32_t end_row);

    // The horizontal window sums over columns x − radius … x + radius of every row.
    [[nodiscard]] Rows window_sums(std::uint32_t width, std::uint32_t radius) const;

    [[nodiscard]] std::uint32_t first_row() const { return first_row_; }
    [[nodiscard]] std::uint32_t end_row() const {
        return first_row_ + static_cast<std::uint32_t>(starts_.size() - 1);
    }
    // The list of row `row` (absolute); empty outside the band.
    [[nodiscard]] std::span<const Point> row(std::uint32_t row) const;

private:
    std::uint32_t first_row_ = 0;
    std::vector<Point> points_;
    // Row i of the band holds points_[starts_[i] .. starts_[i + 1]).
    std::vector<std::size_t> starts_{0};
};

// The blurred layer, normalised; an exact copy for radius 0, a layer without a lit
// run, or a layer of zero width or height.
[[nodiscard]] runs::LayerRuns blurred(const runs::LayerRuns& layer, std::uint8_t radius);

}  // namespace core_raster::blur
