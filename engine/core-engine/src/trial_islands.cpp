/*
 * Counts pieces of cured layers that `contact::islands` flags against the layer below them, near
 * candidate points on a mesh. Work goes from coarse to exact: points are thinned, the triangles
 * around them are filed by grid cell, and each point gets a small local slice whose flagged pieces
 * become `Born` records. `settled` drops records off the panel and merges near-duplicates, and
 * `confirmed` repeats the test on the whole solid, only at the layers the records name. Both
 * rounds use the same patch and the same position rounding, so that their pieces can be matched.
 * The per-point and per-birth tasks borrow their `Scratch` buffers from a pool.
 */
#include "core_engine/trial/islands.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "core_analysis/contact.hpp"
#include "core_base/number.hpp"
#include "core_base/pool.hpp"
#include "core_engine/trial/islands/births.hpp"
#include "core_slicer/engine.hpp"

namespace core_engine::trial::islands {

namespace {

using core_base::number::ceil_to;
using core_base::number::floor_to;
using core_base::number::round_to;
using core_raster::rasterizer::RasterSettings;
using core_slicer::contour::Contour;
using core_slicer::contour::Point;
using error::EngineError;

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Overflow needs both operands to have the same sign, so the sign of `b` alone tells which end was
// passed: upward for a positive `b`, downward for a negative one.
std::int64_t add_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? I64_MAX : I64_MIN;
    return r;
}

// Here the ends swap: taking away a negative `b` can only overflow upward, and a positive one only
// downward.
std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? I64_MAX : I64_MIN;
    return r;
}

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return U64_MAX;
    return r;
}

// Used to size the cell mask in `Cells::of`, where a wrapped product would give a bit array too
// small for the grid.
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return U64_MAX;
    return r;
}

// Whether |a − b| ≤ limit, without overflow.
bool within(std::int64_t a, std::int64_t b, std::int64_t limit) {
    // The unsigned difference holds gaps a signed one can't: I64_MAX and −1 are 2^63 apart. The
    // cast of `limit` makes a negative limit huge, so it must be zero or more.
    const std::uint64_t d = a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                   : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    return d <= static_cast<std::uint64_t>(limit);
}

// ⌈1.5 / pitch⌉: the pixels of a probe's half side.
std::int64_t radius_px(float pitch) { return ceil_to<std::int64_t>(HALF_SIDE_MM / pitch); }

// 2·r + 9: a patch's side in pixels.
std::int64_t side_px(float pitch) {
    // At a pitch of 0.5 mm the radius is 3 and the side 2·3 + 9 = 15. The odd pixel is the one
    // that holds the probed point, with the radius and the margin on either side of it.
    const std::int64_t r = radius_px(pitch);
    return add_sat(add_sat(r, r), 2 * MARGIN_PX + 1);
}

std::uint32_t to_u32(std::int64_t v) {
    // Pins to the 32-bit range instead of wrapping, so −1 becomes 0 and not the largest width.
    if (v < 0) return 0;
    if (v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(v);
}

std::uint32_t to_u32(std::uint64_t v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
}

// A birth's position on the panel: round(64 · (c / pitch + origin)), c in mm from the
// patch origin.
std::int64_t placed(float c, float pitch, std::int64_t origin) {
    // With c = 1.0, pitch 0.5 and origin 10 this gives 64 · (2 + 10) = 768. `near` and `confirmed`
    // both come through here with the same patch origin; computing the position another way in one
    // of them would shift births against the pieces they are matched to.
    const float q = c / pitch;
    const float s = q + static_cast<float>(origin);
    return round_to<std::int64_t>(static_cast<float>(SUBPIXELS) * s);
}

// The least and greatest corner of a triangle, when all its corners exist.
struct Bounds {
    Vec3 low;
    Vec3 high;
};

bool bounds_of(const Mesh& mesh, const core_geometry::mesh::Triangle& t, Bounds& b) {
    const std::size_t n = mesh.positions.size();
    // A corner index past the vertices rejects the whole triangle before `b` is written; callers
    // then skip it.
    if (t[0] >= n || t[1] >= n || t[2] >= n) return false;
    const Vec3& p = mesh.positions[t[0]];
    const Vec3& q = mesh.positions[t[1]];
    const Vec3& r = mesh.positions[t[2]];
    for (int k = 0; k < 3; ++k) {
        // `std::min` and `std::max` return their first argument when a comparison with NaN is
        // false. A NaN in the first corner therefore stays in the bounds, while one in the second
        // or third drops out.
        b.low[k] = std::min(std::min(p[k], q[k]), r[k]);
        b.high[k] = std::max(std::max(p[k], q[k]), r[k]);
    }
    return true;
}

// Clips one contour, moved by minus `origin`, to [−margin, size + margin] in x, then
// y. The result lands in `out.points`; false when fewer than 3 points are left.
bool clip_one(const Contour& c, Point origin, Point size, Point margin, Contour& out, std::vector<Point>& pass) {
    std::vector<Point>& a = out.points;
    a.clear();
    a.reserve(c.points.size());
    // Points move into the patch's frame before any clipping. `clipped_away` makes the same
    // subtraction on the box, which is what lets its answer stand for these points.
    for (const Point& p : c.points) a.push_back(Point{p.x - origin.x, p.y - origin.y});

    const float x_low = -margin.x;
    const float x_high = size.x + margin.x;
    const float y_low = -margin.y;
    const float y_high = size.y + margin.y;
    // One pass cuts the polygon by one half-plane: a point inside is kept, and each edge whose
    // ends lie on different sides adds its crossing point. For the bound x = 0 and the edge (−1,
    // 0) to (3, 4), t = 1 / 4 and the crossing is (0, 1).
    const auto run_pass = [&](auto inside, auto coordinate, float bound) {
        pass.clear();
        const std::size_t n = a.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Point p = a[i];
            // The last point is joined to the first, so the contour is treated as closed without a
            // repeated end point.
            const Point q = a[i + 1 == n ? 0 : i + 1];
            const bool in_p = inside(p);
            if (in_p) pass.push_back(p);
            if (in_p != inside(q)) {
                // The ends lie on different sides of the bound, so their coordinates differ and
                // the divisor isn't zero.
                const float t = (bound - coordinate(p)) / (coordinate(q) - coordinate(p));
                pass.push_back(Point{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
            }
        }
        // The output becomes the next pass's input, and `a` still names `out.points`, so the final
        // result lands there. Both vectors keep their capacity for later contours.
        std::swap(a, pass);
    };
    const auto x_of = [](Point p) { return p.x; };
    const auto y_of = [](Point p) { return p.y; };
    // The x passes must stay ahead of the y passes: `clipped_away` relies on this order to rule
    // out contours by their box. A NaN coordinate fails these comparisons and counts as outside.
    run_pass([&](Point p) { return p.x >= x_low; }, x_of, x_low);
    run_pass([&](Point p) { return p.x <= x_high; }, x_of, x_high);
    run_pass([&](Point p) { return p.y >= y_low; }, y_of, y_low);
    run_pass([&](Point p) { return p.y <= y_high; }, y_of, y_high);
    out.hole = c.hole;
    return a.size() >= 3;
}

// The frame a patch clips in: its origin, size and margin in mm.
struct Frame {
    Point origin;
    Point size;
    Point margin;
};

// At pitch 0.5 mm, a patch at column 10 that is 15 pixels wide has its origin at 5 mm, a size of
// 7.5 mm and a margin of 2 mm. The column and row may be negative, for a patch that hangs off the
// panel's low edges.
Frame frame_of(const Patch& patch) {
    const float px = patch.raster.pitch_x_mm;
    const float py = patch.raster.pitch_y_mm;
    return Frame{
        Point{static_cast<float>(patch.column) * px, static_cast<float>(patch.row) * py},
        Point{static_cast<float>(patch.raster.width_px) * px, static_cast<float>(patch.raster.height_px) * py},
        Point{static_cast<float>(MARGIN_PX) * px, static_cast<float>(MARGIN_PX) * py},
    };
}

// Adds the clip of `c` to `out` (reusing the contours already there past `used`).
void clip_add(const Contour& c, const Frame& f, std::vector<Contour>& out, std::size_t& used,
              std::vector<Point>& pass) {
    // `used` moves on only when the clip survives, so a rejected contour leaves its slot to be
    // overwritten by the next one. The caller must cut `out` down to `used` at the end, or
    // leftovers would count as contours.
    if (used == out.size()) out.emplace_back();
    if (clip_one(c, f.origin, f.size, f.margin, out[used], pass)) ++used;
}

// The clipped layer offset by the tolerance, rasterised in the patch and cured.
std::expected<core_analysis::layer::Cured, EngineError> cure_clipped(const Probe& probe,
                                                                     const core_slicer::layer::Layer& clipped,
                                                                     const Patch& patch, std::uint64_t index) {
    // `index` is the layer's place in the run's heights, not its place in a list of sliced layers;
    // callers that slice a subset must translate it first.
    const auto applied = probe.tolerance.applied(clipped, to_u32(index));
    auto rastered = core_raster::rasterizer::ScanlineRasterizer{}.rasterize(applied.get(), patch.raster);
    if (!rastered) return std::unexpected(EngineError::Panel{std::move(rastered).error()});
    return core_analysis::layer::cure(rastered->runs, patch.raster.pitch_x_mm, patch.raster.pitch_y_mm);
}

// Scratch buffers handed from task to task. A task holds its own for its whole run, so
// nested parallel loops that let a thread pick up another task never share one.
class ScratchPool {
public:
    // Gives the buffers back in its destructor, so an early return on an error also returns them.
    // It refers to the pool, which must therefore outlive it. It can't be copied or moved; `take`
    // works because a returned temporary is built directly in the caller's variable.
    class Lease {
    public:
        Lease(ScratchPool& pool, std::unique_ptr<Scratch> s) : pool_(pool), scratch_(std::move(s)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { pool_.give(std::move(scratch_)); }
        Scratch& operator*() { return *scratch_; }

    private:
        ScratchPool& pool_;
        std::unique_ptr<Scratch> scratch_;
    };

    // Reuses the buffers returned last, or makes new ones when none are free, so the pool grows to
    // the greatest number of leases held at once. Contents are left over from the former holder:
    // whoever takes them must clear what they fill.
    Lease take() {
        const std::scoped_lock guard(lock_);
        if (free_.empty()) return Lease(*this, std::make_unique<Scratch>());
        auto s = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(s));
    }

private:
    void give(std::unique_ptr<Scratch> s) {
        const std::scoped_lock guard(lock_);
        free_.push_back(std::move(s));
    }

    // Guards `free_`, which tasks on different threads take from and give back to.
    std::mutex lock_;
    std::vector<std::unique_ptr<Scratch>> free_;
};

// A contour's box, or none when a coordinate is NaN (such a contour is clipped as it
// is).
struct ContourBox {
    Point low;
    Point high;
    bool exact = false;
};

ContourBox box_of(const Contour& c) {
    // The box starts inside out, so a contour without points keeps a low of +∞ and a high of −∞.
    // `clipped_away` then reports it as gone, which agrees with a clip of fewer than 3 points.
    ContourBox b{Point{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()},
                 Point{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}, true};
    for (const Point& p : c.points) {
        if (std::isnan(p.x) || std::isnan(p.y)) {
            b.exact = false;
            return b;
        }
        b.low.x = std::min(b.low.x, p.x);
        b.low.y = std::min(b.low.y, p.y);
        b.high.x = std::max(b.high.x, p.x);
        b.high.y = std::max(b.high.y, p.y);
    }
    return b;
}

// True when the clip of a contour with this box is surely empty. Moving by a constant
// keeps the order of f32 values, so the box moved is the box of the moved points.
// Beyond an x edge every point is outside the first or second pass before any crossing
// point is made: the clip is empty. The y passes see crossing points interpolated by
// the x passes, which rounding could place a hair off their ends, so a contour is
// passed over in y only when it lies a further pixel beyond the edge.
bool clipped_away(const ContourBox& b, const Frame& f, float pitch_y) {
    if (!b.exact) return false;
    // With a margin of 2 mm and a patch origin at x = 7, a contour ending at x = 4.5 gives −2.5 <
    // −2 and is skipped; one ending at x = 5 touches the edge and is clipped in full.
    if (b.high.x - f.origin.x < -f.margin.x || b.low.x - f.origin.x > f.size.x + f.margin.x) return true;
    const float reach = f.margin.y + pitch_y;
    return b.high.y - f.origin.y < -reach || b.low.y - f.origin.y > f.size.y + reach;
}

// True when the cell range of a triangle's bounds surely misses the box of the mask,
// decided on the coordinates themselves: ⌊h⌋ < c exactly when h < c, and ⌊l⌋ > c
// exactly when l ≥ c + 1, for a whole c inside the 32-bit range, saturation included.
// A NaN coordinate decides nothing here; the cells decide then.
bool outside(const Bounds& b, const Cells& wanted) {
    constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    // For c = 3, h = 2.9 lies below and h = 3.0 doesn't. The least value of c is left out because
    // a floor that saturates puts everything lower into that very cell.
    const auto below = [](double h, std::int32_t c) { return c > least && h < static_cast<double>(c); };
    // For c = 3, l = 4.0 lies above but l = 3.99 still floors into cell 3. The sum is made in
    // double, where c + 1 is exact for each 32-bit c.
    const auto above = [](double l, std::int32_t c) { return c < most && l >= static_cast<double>(c) + 1.0; };
    // The factor of 4 is applied in float, as in `cell_of`, so both decide on the same rounded
    // value.
    const float low_z = 4.0F * b.low.z;
    const float high_z = 4.0F * b.high.z;
    return below(b.high.x, wanted.low[0]) || below(b.high.y, wanted.low[1]) || below(high_z, wanted.low[2]) ||
           above(b.low.x, wanted.high[0]) || above(b.low.y, wanted.high[1]) || above(low_z, wanted.high[2]);
}

}  // namespace

// Cells are 1 mm wide in x and y and a quarter of that in z: (−0.2, 3.7, 1.3) falls in (−1, 3, 5).
// Flooring, unlike truncation, keeps the cells around zero the same size as the others.
Cell cell_of(float x, float y, float z) {
    return Cell{floor_to<std::int32_t>(x), floor_to<std::int32_t>(y), floor_to<std::int32_t>(4.0F * z)};
}

// Both corners are included, and the cells come in order of x, then y, then z. A low corner past
// the high one on one axis gives an empty list.
std::vector<Cell> cells_between(const Cell& low, const Cell& high) {
    std::vector<Cell> cells;
    if (low[0] > high[0] || low[1] > high[1] || low[2] > high[2]) return cells;
    // The counters are 64-bit so that the loops can end when a high corner is the greatest 32-bit
    // value; a 32-bit counter would overflow on its last step. The other cell loops here do the
    // same.
    for (std::int64_t x = low[0]; x <= high[0]; ++x) {
        for (std::int64_t y = low[1]; y <= high[1]; ++y) {
            for (std::int64_t z = low[2]; z <= high[2]; ++z) {
                cells.push_back(
                    Cell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)});
            }
        }
    }
    return cells;
}

// Copies the panel's settings and replaces only the size, so a patch pixel is a panel pixel
// shifted by `column` and `row`.
Patch Patch::at(const RasterSettings& panel, std::int64_t column, std::int64_t row) {
    Patch p{column, row, panel};
    p.raster.width_px = to_u32(side_px(panel.pitch_x_mm));
    p.raster.height_px = to_u32(side_px(panel.pitch_y_mm));
    return p;
}

// Centres the patch on the pixel that holds the point. At pitch 0.5 mm, x = 10.2 lies in pixel 20,
// so the column is 20 − 3 − 4 = 13; the 15 pixels from 13 to 27 have 20 in the middle.
Patch Patch::of(const RasterSettings& panel, float x, float y) {
    const std::int64_t column =
        sub_sat(sub_sat(floor_to<std::int64_t>(x / panel.pitch_x_mm), radius_px(panel.pitch_x_mm)), MARGIN_PX);
    const std::int64_t row =
        sub_sat(sub_sat(floor_to<std::int64_t>(y / panel.pitch_y_mm), radius_px(panel.pitch_y_mm)), MARGIN_PX);
    return at(panel, column, row);
}

// Tests whether two half-open pixel ranges overlap on both axes. With a side of 15, column −15
// ends at 0 and misses the panel, while −14 still covers its first pixel.
bool Patch::meets(const RasterSettings& panel) const {
    if (add_sat(column, side_px(raster.pitch_x_mm)) <= 0) return false;
    if (column >= static_cast<std::int64_t>(panel.width_px)) return false;
    if (add_sat(row, side_px(raster.pitch_y_mm)) <= 0) return false;
    if (row >= static_cast<std::int64_t>(panel.height_px)) return false;
    return true;
}

// Marks each cell that a box touches in a bit mask over the grid spanning all the boxes. Memory
// follows the span of that grid, not the number of marked cells, so a few boxes far apart are
// costly.
Cells Cells::of(std::span<const Box> boxes) {
    Cells c;
    if (boxes.empty()) {
        // Without boxes the mask is one clear bit, so `wanted` answers false for whatever cell it
        // is asked about.
        c.nx = c.ny = c.nz = 1;
        c.bits.assign(1, 0);
        return c;
    }
    std::vector<std::pair<Cell, Cell>> ranges;
    ranges.reserve(boxes.size());
    c.low = cell_of(boxes[0].low.x, boxes[0].low.y, boxes[0].low.z);
    c.high = c.low;
    for (const Box& b : boxes) {
        const Cell lo = cell_of(b.low.x, b.low.y, b.low.z);
        const Cell hi = cell_of(b.high.x, b.high.y, b.high.z);
        ranges.emplace_back(lo, hi);
        for (std::size_t k = 0; k < 3; ++k) {
            // Both ends of each range widen the grid in both directions, so an inverted box can't
            // leave the grid's low corner above its high one.
            c.low[k] = std::min({c.low[k], lo[k], hi[k]});
            c.high[k] = std::max({c.high[k], lo[k], hi[k]});
        }
    }
    // Counts both ends, so cells 2 to 5 give 4. The subtraction is 64-bit because the full 32-bit
    // range holds 2^32 cells.
    const auto extent = [](std::int32_t lo, std::int32_t hi) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - static_cast<std::int64_t>(lo) + 1);
    };
    c.nx = extent(c.low[0], c.high[0]);
    c.ny = extent(c.low[1], c.high[1]);
    c.nz = extent(c.low[2], c.high[2]);
    const std::uint64_t n = mul_sat(mul_sat(c.nx, c.ny), c.nz);
    // Rounds up to whole words: 130 cells need 3. A product that saturated asks for 2^58 words
    // here, rather than a small wrapped size that the writes below would run past.
    c.bits.assign(static_cast<std::size_t>(n / 64 + (n % 64 != 0 ? 1 : 0)), 0);
    for (const auto& [lo, hi] : ranges) {
        for (std::int64_t x = lo[0]; x <= hi[0]; ++x) {
            for (std::int64_t y = lo[1]; y <= hi[1]; ++y) {
                for (std::int64_t z = lo[2]; z <= hi[2]; ++z) {
                    const std::uint64_t k = c.bit(
                        Cell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)});
                    c.bits[static_cast<std::size_t>(k / 64)] |= std::uint64_t{1} << (k % 64);
                }
            }
        }
    }
    return c;
}

bool Cells::inside(const Cell& cell) const {
    for (std::size_t k = 0; k < 3; ++k) {
        if (cell[k] < low[k] || cell[k] > high[k]) return false;
    }
    return true;
}

// Numbers the cells with x changing fastest, then y, then z. With nx = 4, ny = 3 and offsets (2,
// 1, 1), the bit is (1·3 + 1)·4 + 2 = 18. The cell must be inside the grid: a negative offset
// would wrap to a huge value.
std::uint64_t Cells::bit(const Cell& cell) const {
    const auto off = [](std::int32_t v, std::int32_t lo) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(v) - static_cast<std::int64_t>(lo));
    };
    return (off(cell[2], low[2]) * ny + off(cell[1], low[1])) * nx + off(cell[0], low[0]);
}

bool Cells::wanted(const Cell& cell) const {
    // Must come before `bit`, which has no meaning for a cell outside the grid.
    if (!inside(cell)) return false;
    const std::uint64_t k = bit(cell);
    if (k / 64 >= bits.size()) return false;
    return ((bits[static_cast<std::size_t>(k / 64)] >> (k % 64)) & 1U) != 0;
}

namespace {

// The rank of a wanted cell among the set bits of the mask; none for a cell that is
// not wanted.
std::optional<std::uint64_t> rank_of(const Cells& wanted, const std::vector<std::uint64_t>& ranks, const Cell& cell) {
    if (!wanted.inside(cell)) return std::nullopt;
    const std::uint64_t k = wanted.bit(cell);
    const auto w = static_cast<std::size_t>(k / 64);
    if (w >= wanted.bits.size() || w >= ranks.size()) return std::nullopt;
    const std::uint64_t word = wanted.bits[w];
    const unsigned b = static_cast<unsigned>(k % 64);
    if (((word >> b) & 1U) == 0) return std::nullopt;
    // Keeps the bits below `b`: for word 10110 and b = 4 this leaves 0110, so two wanted cells
    // come earlier in the word. Bit 0 is handled apart because shifting a 64-bit value by 64 is
    // undefined.
    const std::uint64_t before = b == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - b));
    return ranks[w] + static_cast<std::uint64_t>(std::popcount(before));
}

}  // namespace

// Builds one packed list of triangle indices, grouped by wanted cell. A cell's rank among the set
// bits picks its slot, and `starts` gives where that slot begins, so cells that aren't wanted take
// no slot. A triangle is listed in each wanted cell its bounding box covers, whether or not its
// surface passes through it.
Filed Filed::of(const Mesh& mesh, Cells wanted) {
    Filed filed;
    filed.wanted = std::move(wanted);
    // Refers to the member because the parameter has just been moved from.
    const Cells& mask = filed.wanted;
    filed.ranks.resize(mask.bits.size());
    std::uint64_t slots = 0;
    for (std::size_t w = 0; w < mask.bits.size(); ++w) {
        // Holds the number of set bits in all earlier words; `rank_of` adds the count within the
        // word. The table must be complete before the parallel loop, which only reads it.
        filed.ranks[w] = slots;
        slots += static_cast<std::uint64_t>(std::popcount(mask.bits[w]));
    }
    // Leaves `starts` empty, which `at` takes to mean that nothing is filed.
    if (slots == 0) return filed;

    // Fixed chunks, each emitting (rank, triangle) in triangle order, then joined in
    // chunk order: the lists never depend on how the chunks were scheduled.
    constexpr std::size_t CHUNK = 4096;
    const std::size_t count = mesh.triangles.size();
    // Rounds up, so 5000 triangles make 2 chunks, the second ending at 5000 and not at 8192.
    const std::size_t chunks = (count + CHUNK - 1) / CHUNK;
    std::vector<std::vector<std::pair<std::uint64_t, std::uint32_t>>> emitted(chunks);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            // Each chunk writes only to its own list, so no lock is needed.
            auto& out = emitted[c];
            const std::size_t end = std::min(count, (c + 1) * CHUNK);
            for (std::size_t t = c * CHUNK; t < end; ++t) {
                Bounds b;
                if (!bounds_of(mesh, mesh.triangles[t], b)) continue;
                if (outside(b, mask)) continue;
                const Cell lo = cell_of(b.low.x, b.low.y, b.low.z);
                const Cell hi = cell_of(b.high.x, b.high.y, b.high.z);
                Cell from{};
                Cell to{};
                bool misses = false;
                for (std::size_t k = 0; k < 3; ++k) {
                    // Cutting the range to the mask's box keeps a large triangle from walking
                    // cells that can't be wanted.
                    from[k] = std::max(lo[k], mask.low[k]);
                    to[k] = std::min(hi[k], mask.high[k]);
                    misses = misses || from[k] > to[k];
                }
                if (misses) continue;
                for (std::int64_t x = from[0]; x <= to[0]; ++x) {
                    for (std::int64_t y = from[1]; y <= to[1]; ++y) {
                        for (std::int64_t z = from[2]; z <= to[2]; ++z) {
                            const Cell cell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                            static_cast<std::int32_t>(z)};
                            if (const auto rank = rank_of(mask, filed.ranks, cell)) {
                                out.emplace_back(*rank, static_cast<std::uint32_t>(t));
                            }
                        }
                    }
                }
            }
        }
    });

    filed.starts.assign(static_cast<std::size_t>(slots) + 1, 0);
    for (const auto& chunk : emitted) {
        // Counts go one place to the right so that the running sum turns them into start offsets.
        // Cells with 2, 0 and 3 triangles give 0, 2, 0, 3 and then 0, 2, 2, 5; the last entry is
        // the total.
        for (const auto& [rank, t] : chunk) ++filed.starts[static_cast<std::size_t>(rank) + 1];
    }
    for (std::size_t i = 1; i < filed.starts.size(); ++i) filed.starts[i] += filed.starts[i - 1];
    filed.triangles.resize(static_cast<std::size_t>(filed.starts.back()));
    // A separate write position for each slot, so that `starts` stays intact while the lists fill.
    // The total at the end has no slot and is left out.
    std::vector<std::uint64_t> next(filed.starts.begin(), filed.starts.end() - 1);
    for (const auto& chunk : emitted) {
        // Reading the chunks in order leaves the triangles of each cell in ascending index order.
        for (const auto& [rank, t] : chunk) filed.triangles[static_cast<std::size_t>(next[rank]++)] = t;
    }
    return filed;
}

// An unwanted cell and a wanted cell without triangles both give an empty span. The span points
// into `triangles`, so it is valid only while this object lives unchanged.
std::span<const std::uint32_t> Filed::at(const Cell& cell) const {
    if (starts.empty()) return {};
    const auto rank = rank_of(wanted, ranks, cell);
    if (!rank) return {};
    const auto from = static_cast<std::size_t>(starts[static_cast<std::size_t>(*rank)]);
    const auto to = static_cast<std::size_t>(starts[static_cast<std::size_t>(*rank) + 1]);
    return std::span<const std::uint32_t>(triangles).subspan(from, to - from);
}

Probe Probe::of(const run::Run& run) {
    Probe p;
    p.raster = run.raster;
    p.heights = run.windows.middles;
    if (p.heights.size() >= 2) {
        // The gap between the first two heights stands for the spacing of all layers when the
        // reach is turned into a number of layers. With fewer than two heights, `span` keeps its
        // initial value.
        const float d = p.heights[1] - p.heights[0];
        const float spacing = d > LEAST_SPACING_MM ? d : LEAST_SPACING_MM;  // NaN takes the floor
        p.span = core_base::number::count_of(std::ceil(PROBE_REACH_MM / spacing));
    }
    p.tolerance = core_pipeline::fold::Tolerance::of(run.job.material);
    return p;
}

// Gives the index of the first height strictly above z, which needs `heights` in ascending order.
// For heights 0.25, 0.75 and 1.25, z = 0.75 gives 2, and a z above them all gives 3, the number of
// heights.
std::uint64_t Probe::layer_of(float z) const {
    // NaN compares false with everything and would otherwise land past the last height; layer 0 is
    // refused by `range`.
    if (std::isnan(z)) return 0;
    return static_cast<std::uint64_t>(std::upper_bound(heights.begin(), heights.end(), z) - heights.begin());
}

// Runs from the layer just below the first plane above z up to `span` layers past that plane, cut
// at the last height. With 10 heights and span 3, i = 4 gives 3 to 7 and i = 8 gives 7 to 9. A
// point below the first height has no layer under it, so there is no range.
std::optional<Range> Probe::range(float z) const {
    const std::uint64_t i = layer_of(z);
    if (i < 1 || heights.empty()) return std::nullopt;
    const std::uint64_t last = std::min<std::uint64_t>(heights.size() - 1, add_sat(i, span));
    // Happens when z is at or above the last height: i then equals the number of heights, and no
    // plane lies above the point.
    if (last < i) return std::nullopt;
    return Range{i - 1, last};
}

// These corners decide which cells get filed, and `near` derives its cells from the same
// expressions. If the two drifted apart, `near` would ask for cells that were not filed and miss
// their triangles without an error.
std::optional<Box> Probe::box(const Vec3& point) const {
    const auto r = range(point.z);
    if (!r) return std::nullopt;
    return Box{
        Vec3{point.x - HALF_SIDE_MM, point.y - HALF_SIDE_MM, heights[static_cast<std::size_t>(r->base)]},
        Vec3{point.x + HALF_SIDE_MM, point.y + HALF_SIDE_MM, heights[static_cast<std::size_t>(r->last)]},
    };
}

// Makes the same two tests that `near` starts with, so `filed_for` spends no cells on a point that
// can give no births.
bool Probe::probed(const Vec3& point) const {
    return range(point.z).has_value() && Patch::of(raster, point.x, point.y).meets(raster);
}

std::expected<std::vector<Born>, EngineError> Probe::near(const Vec3& point, const Filed& filed,
                                                          const Mesh& mesh) const {
    Scratch scratch;
    return near(point, filed, mesh, scratch);
}

std::expected<std::vector<Born>, EngineError> Probe::near(const Vec3& point, const Filed& filed, const Mesh& mesh,
                                                          Scratch& scratch) const {
    std::vector<Born> births;
    // A point without a range, or whose patch misses the panel, is not an error: the result is
    // simply an empty list.
    const auto r = range(point.z);
    if (!r) return births;
    const Patch patch = Patch::of(raster, point.x, point.y);
    if (!patch.meets(raster)) return births;

    const float x0 = point.x - HALF_SIDE_MM;
    const float x1 = point.x + HALF_SIDE_MM;
    const float y0 = point.y - HALF_SIDE_MM;
    const float y1 = point.y + HALF_SIDE_MM;
    const float z0 = heights[static_cast<std::size_t>(r->base)];
    const float z1 = heights[static_cast<std::size_t>(r->last)];
    const Cell lo = cell_of(x0, y0, z0);
    const Cell hi = cell_of(x1, y1, z1);

    // Each triangle is taken in one cell only: the first cell of its range inside the
    // probe's cells.
    auto& gathered = scratch.gathered;
    gathered.clear();
    for (std::int64_t cx = lo[0]; cx <= hi[0]; ++cx) {
        for (std::int64_t cy = lo[1]; cy <= hi[1]; ++cy) {
            for (std::int64_t cz = lo[2]; cz <= hi[2]; ++cz) {
                const Cell cell{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy),
                                static_cast<std::int32_t>(cz)};
                for (const std::uint32_t t : filed.at(cell)) {
                    if (t >= mesh.triangles.size()) continue;
                    Bounds b;
                    if (!bounds_of(mesh, mesh.triangles[t], b)) continue;
                    const Cell first = cell_of(b.low.x, b.low.y, b.low.z);
                    // A triangle whose cells start at x = 2, seen by a probe whose cells start at
                    // 4, is taken only at x = 4, since max(2, 4) = 4. The same holds for y and z,
                    // so no set of visited triangles is needed.
                    if (std::max(first[0], lo[0]) != cell[0] || std::max(first[1], lo[1]) != cell[1] ||
                        std::max(first[2], lo[2]) != cell[2]) {
                        continue;
                    }
                    // Cells are coarser than the probe, so a triangle can share a cell without
                    // reaching the probe's box; this drops it.
                    if (b.high.z < z0 || b.high.x < x0 || b.high.y < y0 || b.low.z > z1 || b.low.x > x1 ||
                        b.low.y > y1) {
                        continue;
                    }
                    gathered.push_back(t);
                }
            }
        }
    }
    if (gathered.empty()) return births;

    // The local mesh: vertices renumbered in order of first use.
    auto& local = scratch.local;
    local.positions.clear();
    local.triangles.clear();
    scratch.renumbered.clear();
    for (const std::uint32_t t : gathered) {
        core_geometry::mesh::Triangle out{};
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t v = mesh.triangles[t][k];
            const auto [it, fresh] =
                scratch.renumbered.try_emplace(v, static_cast<std::uint32_t>(local.positions.size()));
            if (fresh) local.positions.push_back(mesh.positions[v]);
            out[k] = it->second;
        }
        local.triangles.push_back(out);
    }

    const std::span<const float> planes(heights.data() + r->base, static_cast<std::size_t>(r->last - r->base + 1));
    auto sliced = core_slicer::engine::PlaneSliceEngine{}.slice_at(local, planes);
    if (!sliced) return std::unexpected(EngineError::Plan{std::move(sliced).error()});

    auto& cured_layers = scratch.cured;
    // Old results may still sit in these slots; each is overwritten in the loop below before it is
    // read.
    cured_layers.resize(sliced->layers.size());
    for (std::size_t k = 0; k < sliced->layers.size(); ++k) {
        auto& contours = sliced->layers[k].contours;
        // The local mesh has only the triangles near the point, so a contour that reaches the
        // sides of the square may be cut short. One point on or past a side drops the whole
        // contour, and the negated test drops NaN too. Losing a contour in the lower layer can
        // make the piece above it look unsupported, which is why births are later confirmed on the
        // whole solid.
        std::erase_if(contours, [&](const Contour& c) {
            for (const Point& p : c.points) {
                if (!(std::fabs(p.x - point.x) < HALF_SIDE_MM && std::fabs(p.y - point.y) < HALF_SIDE_MM)) {
                    return true;
                }
            }
            return false;
        });
        auto c = cured(contours, patch, r->base + k, scratch);
        if (!c) return std::unexpected(std::move(c).error());
        cured_layers[k] = std::move(*c);
    }

    const float px = raster.pitch_x_mm;
    const float py = raster.pitch_y_mm;
    // Compares each layer with the one below it, so the lowest layer serves only as support and
    // has no births of its own. Adding 1 to `k`, instead of taking 1 from the size, keeps an empty
    // list from wrapping.
    for (std::size_t k = 0; k + 1 < sliced->layers.size(); ++k) {
        const auto& upper = cured_layers[k + 1];
        const std::vector<bool> flags = core_analysis::contact::islands(upper, cured_layers[k]);
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (!flags[i]) continue;
            const auto& piece = upper.pieces[i];
            // Layer `k + 1` of the slice is layer `base + 1 + k` of the run: with base 3, the
            // first possible birth is in layer 4. The patch's column and row go along so that
            // `confirmed` can rebuild the same patch.
            births.push_back(Born{
                r->base + 1 + k,
                placed(piece.centroid_x_mm, px, patch.column),
                placed(piece.centroid_y_mm, py, patch.row),
                patch.column,
                patch.row,
            });
        }
    }
    return births;
}

void clip_into(std::span<const Contour> contours, Point origin, Point size, Point margin, std::vector<Contour>& out,
               std::vector<Point>& pass) {
    const Frame f{origin, size, margin};
    std::size_t used = 0;
    for (const Contour& c : contours) clip_add(c, f, out, used, pass);
    // Cuts off contours left from an earlier use of `out`, as well as a last slot whose clip was
    // rejected.
    out.resize(used);
}

std::expected<core_analysis::layer::Cured, EngineError> Probe::cured(std::span<const Contour> contours,
                                                                     const Patch& patch, std::uint64_t index) const {
    Scratch scratch;
    return cured(contours, patch, index, scratch);
}

std::expected<core_analysis::layer::Cured, EngineError> Probe::cured(std::span<const Contour> contours,
                                                                     const Patch& patch, std::uint64_t index,
                                                                     Scratch& scratch) const {
    const Frame f = frame_of(patch);
    clip_into(contours, f.origin, f.size, f.margin, scratch.clipped.contours, scratch.pass);
    // The layer object is reused between calls, so fields other than the contours are reset too.
    scratch.clipped.extra_planes.clear();
    scratch.clipped.z = 0.0F;
    return cure_clipped(*this, scratch.clipped, patch, index);
}

// Slices the whole solid once at the layers the births need, then cures each birth's patch again
// at its layer and the one below. A birth counts when a flagged piece lies close to its recorded
// position. Unlike in `near`, contours that reach beyond the patch are clipped and kept, so
// support coming in from outside is seen.
std::expected<std::uint64_t, EngineError> Probe::confirmed(std::span<const Born> births,
                                                           const core_slicer::solid::Solid& solid) const {
    if (births.empty()) return 0;

    // The layers the births need, each once, ascending; a layer past the plan is left
    // out (its births then find no layer and are not confirmed).
    std::vector<std::uint64_t> wanted;
    wanted.reserve(2 * births.size());
    for (const Born& b : births) {
        if (b.layer >= 1) wanted.push_back(b.layer - 1);
        wanted.push_back(b.layer);
    }
    // Sorting lets `find` use a binary search. Entry i here, in `planes` and in the sliced layers
    // all mean the same layer, so the order must not change after this.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::erase_if(wanted, [&](std::uint64_t l) { return l >= heights.size(); });
    std::vector<float> planes;
    planes.reserve(wanted.size());
    for (const std::uint64_t l : wanted) planes.push_back(heights[static_cast<std::size_t>(l)]);

    auto sliced = solid.slice_at(planes);
    if (!sliced) return std::unexpected(EngineError::Plan{std::move(sliced).error()});
    const auto& layers = sliced->layers;

    // The box of every contour, so that a patch clips only the contours that reach it.
    std::vector<std::vector<ContourBox>> boxes(layers.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, layers.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t l = r.begin(); l != r.end(); ++l) {
            boxes[l].reserve(layers[l].contours.size());
            for (const Contour& c : layers[l].contours) boxes[l].push_back(box_of(c));
        }
    });
    const auto find = [&](std::uint64_t layer) -> std::optional<std::size_t> {
        const auto it = std::lower_bound(wanted.begin(), wanted.end(), layer);
        if (it == wanted.end() || *it != layer) return std::nullopt;
        return static_cast<std::size_t>(it - wanted.begin());
    };

    ScratchPool pool;
    // Does the work of `Probe::cured` but first passes over contours whose box shows an empty
    // clip. Those would have added nothing, so the cured layer comes out the same.
    const auto cure_at = [&](std::size_t l, const Patch& patch, const Frame& f,
                             Scratch& s) -> std::expected<core_analysis::layer::Cured, EngineError> {
        std::size_t used = 0;
        auto& out = s.clipped.contours;
        for (std::size_t i = 0; i < layers[l].contours.size(); ++i) {
            if (clipped_away(boxes[l][i], f, patch.raster.pitch_y_mm)) continue;
            clip_add(layers[l].contours[i], f, out, used, s.pass);
        }
        out.resize(used);
        s.clipped.extra_planes.clear();
        s.clipped.z = 0.0F;
        // `l` is a place in the sliced subset; `wanted[l]` turns it back into the run's layer
        // index.
        return cure_clipped(*this, s.clipped, patch, wanted[l]);
    };

    const float px = raster.pitch_x_mm;
    const float py = raster.pitch_y_mm;
    // Each birth gives its own 0 or 1, summed after the loop, so tasks share no counter.
    auto verdicts = core_base::pool::first_error(
        births.size(), [&](std::size_t i) -> std::expected<std::uint8_t, EngineError> {
            const Born& b = births[i];
            if (b.layer < 1) return 0;
            const auto lower = find(b.layer - 1);
            const auto upper = find(b.layer);
            if (!lower || !upper) return 0;
            auto lease = pool.take();
            Scratch& s = *lease;
            // Uses the birth's stored origin rather than one computed from its position, so that
            // pixels and centroids line up with those of the first probe.
            const Patch patch = Patch::at(raster, b.column, b.row);
            const Frame f = frame_of(patch);
            auto below = cure_at(*lower, patch, f, s);
            if (!below) return std::unexpected(std::move(below).error());
            // The lower layer's result is already held in `below`, so the same scratch buffers can
            // be filled again here.
            auto above = cure_at(*upper, patch, f, s);
            if (!above) return std::unexpected(std::move(above).error());
            const std::vector<bool> flags = core_analysis::contact::islands(*above, *below);
            for (std::size_t k = 0; k < flags.size(); ++k) {
                if (!flags[k]) continue;
                const auto& piece = above->pieces[k];
                if (within(placed(piece.centroid_x_mm, px, b.column), b.x, SAME_PLACE) &&
                    within(placed(piece.centroid_y_mm, py, b.row), b.y, SAME_PLACE)) {
                    return 1;
                }
            }
            return 0;
        });
    if (!verdicts) return std::unexpected(std::move(verdicts).error());
    std::uint64_t count = 0;
    for (const std::uint8_t v : *verdicts) count += v;
    return count;
}

// Keeps the first point of each half-unit square in each layer, in input order. Points at (1.1,
// 2.3) and (1.4, 2.45) both have the key (2, 4) and merge if they share a layer; x = 1.6 has the
// key 3 and stays apart.
std::vector<Vec3> thinned(const Probe& probe, std::span<const Vec3> points) {
    core_geometry::hash::FastSet<std::tuple<std::int32_t, std::int32_t, std::uint64_t>> seen;
    seen.reserve(points.size());
    std::vector<Vec3> kept;
    for (const Vec3& p : points) {
        const auto key = std::make_tuple(floor_to<std::int32_t>(2.0F * p.x), floor_to<std::int32_t>(2.0F * p.y),
                                         probe.layer_of(p.z));
        if (seen.insert(key).second) kept.push_back(p);
    }
    return kept;
}

Filed filed_for(const Probe& probe, std::span<const Vec3> points, const Mesh& mesh) {
    std::vector<Box> boxes;
    for (const Vec3& p : points) {
        if (!probe.probed(p)) continue;
        if (const auto b = probe.box(p)) boxes.push_back(*b);
    }
    // A default `Filed` has no starts, so each lookup in it returns an empty span.
    if (boxes.empty()) return Filed{};
    return Filed::of(mesh, Cells::of(boxes));
}

// `filed` must have been built from this same `mesh` and these points: its entries are indices
// into the mesh, and only the cells around those points are filed. Births are joined in point
// order, whichever task ends first.
std::expected<std::vector<Born>, EngineError> probed(const Probe& probe, std::span<const Vec3> points,
                                                     const Filed& filed, const Mesh& mesh) {
    ScratchPool pool;
    auto found = core_base::pool::first_error(points.size(), [&](std::size_t i) {
        auto lease = pool.take();
        return probe.near(points[i], filed, mesh, *lease);
    });
    if (!found) return std::unexpected(std::move(found).error());
    std::vector<Born> births;
    for (auto& list : *found) births.insert(births.end(), list.begin(), list.end());
    return births;
}

std::vector<Born> settled(const Probe& probe, std::vector<Born> births) {
    // Panel limits in the same 1/64 pixel units as the births. A patch may hang over the panel's
    // edge, so a piece found in it can lie outside; a position equal to the width is already
    // outside.
    const std::int64_t width = static_cast<std::int64_t>(probe.raster.width_px) * SUBPIXELS;
    const std::int64_t height = static_cast<std::int64_t>(probe.raster.height_px) * SUBPIXELS;
    std::erase_if(births, [&](const Born& b) { return !(b.x >= 0 && b.x < width && b.y >= 0 && b.y < height); });
    std::sort(births.begin(), births.end());
    std::vector<Born> kept;
    for (const Born& b : births) {
        if (!kept.empty()) {
            const Born& last = kept.back();
            // The comparison is with the last birth kept, not the last one seen, so a chain
            // doesn't collapse into one. With equal y and x at 0, S and 2S, where S is
            // `SAME_PLACE`, the second merges into the first and the third is kept.
            if (b.layer == last.layer && within(b.x, last.x, SAME_PLACE) && within(b.y, last.y, SAME_PLACE)) continue;
        }
        kept.push_back(b);
    }
    return kept;
}

// Candidate points come from `mesh`, while the triangles that are filed, probed and sliced come
// from the run's solid. Thinning must come before filing, so that the filed cells and the probes
// cover the same points.
std::expected<std::uint64_t, EngineError> islands_born(const run::Run& run, const Mesh& mesh) {
    const Probe probe = Probe::of(run);
    const std::vector<Vec3> points = thinned(probe, births::candidates(mesh));
    const Filed filed = filed_for(probe, points, run.solid.mesh);
    auto found = probed(probe, points, filed, run.solid.mesh);
    if (!found) return std::unexpected(std::move(found).error());
    const std::vector<Born> kept = settled(probe, std::move(*found));
    // With nothing left to confirm, the whole solid isn't sliced at all.
    if (kept.empty()) return 0;
    return probe.confirmed(kept, run.solid);
}

}  // namespace core_engine::trial::islands
