#include "core_plate/arrange.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace core_plate::arrange {

namespace {

// floor(v) or ceil(v) as a cell count; negative and NaN counts are none, and counts
// too large for any plate saturate.
std::size_t cells(float v) {
    if (!(v > 0.0F)) return 0;
    constexpr float LIMIT = 4.0e18F;
    if (!(v < LIMIT)) return static_cast<std::size_t>(LIMIT);
    return static_cast<std::size_t>(v);
}

}  // namespace

Arranged arrange(std::span<const mask::Footprint> footprints, const Spacing& spacing, float width_mm,
                 float depth_mm) {
    Arranged out;
    const float c = spacing.cell_mm >= MIN_CELL_MM ? spacing.cell_mm : MIN_CELL_MM;
    const std::size_t columns = cells(std::floor(width_mm / c));
    const std::size_t rows = cells(std::floor(depth_mm / c));
    const std::size_t m = cells(std::ceil(spacing.margin_mm / c));
    const std::size_t g = cells(std::ceil(spacing.gap_mm / c));

    std::vector<std::size_t> order(footprints.size());
    std::iota(order.begin(), order.end(), std::size_t{0});

    // The margin leaves no room at all.
    if (!(2 * m < columns && 2 * m < rows)) {
        out.unplaced = std::move(order);
        return out;
    }
    const std::size_t usable_w = columns - 2 * m;
    const std::size_t usable_h = rows - 2 * m;

    // The usable area with a border of g cells, so that a part's grown mask can reach
    // past the usable edge without leaving the plate mask.
    mask::Mask plate = mask::Mask::clear(usable_w + 2 * g, usable_h + 2 * g);

    // Largest first; equal sizes keep their input order.
    std::vector<std::size_t> counts(footprints.size());
    for (std::size_t i = 0; i < footprints.size(); ++i) counts[i] = footprints[i].mask.count();
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });

    struct Spot {
        std::size_t part;
        std::size_t x;
        std::size_t y;
    };
    std::vector<Spot> spots;
    for (const std::size_t index : order) {
        const mask::Mask& fp = footprints[index].mask;
        const std::size_t w = fp.width;
        const std::size_t h = fp.height;
        if (w > usable_w || h > usable_h) {
            out.unplaced.push_back(index);
            continue;
        }
        bool found = false;
        for (std::size_t y = 0; y <= usable_h - h && !found; ++y) {
            for (std::size_t x = 0; x <= usable_w - w; ++x) {
                if (fp.hits(plate, x + g, y + g)) continue;
                // The grown mask puts the part's own cells at (x + g, y + g) and the
                // gap around them.
                fp.grown(g).paint(plate, x, y);
                spots.push_back({index, x, y});
                found = true;
                break;
            }
        }
        if (!found) out.unplaced.push_back(index);
    }

    // Centre the packed block in the usable area, in whole cells rounded down.
    std::size_t right = 0;
    std::size_t bottom = 0;
    for (const Spot& s : spots) {
        right = std::max(right, s.x + footprints[s.part].mask.width);
        bottom = std::max(bottom, s.y + footprints[s.part].mask.height);
    }
    const std::size_t sx = usable_w >= right ? (usable_w - right) / 2 : 0;
    const std::size_t sy = usable_h >= bottom ? (usable_h - bottom) / 2 : 0;

    out.placed.reserve(spots.size());
    for (const Spot& s : spots) {
        const auto& origin = footprints[s.part].origin;
        out.placed.push_back(Placed{
            .part = s.part,
            .offset = {static_cast<float>(s.x + m + sx) * c - origin[0], static_cast<float>(s.y + m + sy) * c - origin[1]},
        });
    }
    std::sort(out.placed.begin(), out.placed.end(), [](const Placed& a, const Placed& b) { return a.part < b.part; });
    std::sort(out.unplaced.begin(), out.unplaced.end());
    return out;
}

}  // namespace core_plate::arrange
