#pragma once
// The trapped-resin scan: follows a sliced stack from the bottom up on a grid of
// square cells and reports every pocket of liquid resin that has no way out through
// the layers below it: closed cavities, and cups sealed on the plate side or by the
// part beneath them, whether or not they open upwards. Each such pocket pulls on
// every peel and holds resin that cures inside the print.
//
// Per layer:
//  - A cell is solid when the scanline rasteriser, with hard edges, puts its centre
//    inside the layer: inside the main plane's contours or those of any extra plane.
//  - The layer's holes are its areas of cells that are not solid, joined across cell
//    sides, that do not reach the grid's outer cells (`core_analysis::cups::Holes::of`).
//  - A hole is open when one of its cells lies over a cell of the layer below that is
//    neither solid nor in a hole, or over a cell of an open hole: resin there reaches
//    the vat (the sealing rule of the raster report's suction cups,
//    `core_analysis::cups::track`). The first layer's holes are sealed by the plate
//    when the layer's height is at most one layer height above z = 0, and all open
//    when slicing started higher.
//  - A sealed hole joins every body of sealed holes whose cells it lies over, or
//    starts a new body; open holes join none. So a cavity that splits and joins
//    again is one body. A body ends when no sealed hole of the next layer lies over
//    it, or with the last layer pushed; it becomes a pocket when it holds 5 mm³ or
//    more, except a body that the plate alone floors (it began in the first layer
//    and took in no body that began higher) and that ends where the next layer,
//    which still holds solid cells, leaves some of it uncovered: open to the side
//    while the print goes on, like the space inside a ring of support pads between
//    the pillars above them, it drains as the plate rises.
//
// Invariants a caller can rely on:
//  - Memory follows the previous layer's spans and holes plus one running total per
//    open body, never the stack, and never the grid's width or height: a layer's
//    cells are kept as spans of the rows that hold any, and only the rows and columns
//    that its contours cover are rasterised, in bands small enough for one panel. A
//    grid of 2^31 − 1 cells a side costs what the covered area costs.
//  - Results depend only on the layers pushed and the grid, never on the number of
//    threads: the bands are cut from the layer's geometry alone and rasterised on
//    the caller's TBB arena, and everything after them runs in a fixed order.
//  - Nothing here fails or throws; contours that lie wholly off the grid are
//    ignored, and a grid without cells (width or height 0, a cell size that is not
//    a finite positive number) reports no pocket.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core_analysis/cups.hpp"
#include "core_analysis/layer.hpp"
#include "core_geometry/math.hpp"
#include "core_slicer/layer.hpp"

namespace core_supports::trapped {

using core_geometry::math::Vec3;

// One pocket of resin that cannot drain, in world millimetres.
struct Trapped {
    // Its cells × cell area × the scan's layer height.
    float volume_mm3 = 0.0F;
    // The centre of its first cell (row, then column) in its lowest layer, at that
    // layer's height: a point inside the pocket's floor, where a drain hole is aimed.
    Vec3 lowest;
    // Encloses every cell of it; z runs from half a layer height below its lowest
    // layer's height to half a layer height above its highest layer's height.
    Vec3 box_min;
    Vec3 box_max;

    friend bool operator==(const Trapped&, const Trapped&) = default;
};

// The name the drilling tool uses for the same record.
using Pocket = Trapped;

// Pockets smaller than this are not reported (mm³).
inline constexpr float MIN_VOLUME_MM3 = 5.0F;

// The grid both callers use: 0.1 mm cells and 4 cells of margin around the bounds.
inline constexpr float GRID_CELL_MM = 0.1F;
inline constexpr std::int32_t GRID_MARGIN_CELLS = 4;

// A scan of one stack, fed bottom first. Make a fresh one per run or model.
class TrapScan {
public:
    // A grid whose cell (i, j) covers x from (x0 + i)·c to (x0 + i + 1)·c and y from
    // (y0 + j)·c to (y0 + j + 1)·c, with c = `cell_mm`, for i below `width` and j
    // below `height`. `layer_height_mm` is the height of one layer in the volume
    // formula and the box, and the reach of the plate's seal.
    TrapScan(std::int32_t x0, std::int32_t y0, float cell_mm, std::uint32_t width, std::uint32_t height,
             float layer_height_mm);

    // The callers' grid around the box from `min` to `max` (mm): 0.1 mm cells,
    // x0 = floor(min.x / 0.1) − 4 and width = ceil(max.x / 0.1) − floor(min.x / 0.1)
    // + 8, likewise in y, worked out in f32 and each converted to a signed 32-bit
    // integer with saturation (the largest from 2^31 on, NaN 0). A width or height
    // that comes out below 1 gives a grid without cells.
    [[nodiscard]] static TrapScan around(Vec3 min, Vec3 max, float layer_height_mm);

    // Takes the next layer up. Its contours are in world millimetres; `z` is its
    // height (the first layer's tells whether the plate lies beneath). Rasterises the
    // covered bands in parallel on the caller's arena, then labels and seals the
    // holes on this thread. Its cost follows the layer's points, covered rows and spans.
    void push(const core_slicer::layer::Layer& layer);

    // The pockets found so far: those that ended in the order they ended (pockets
    // ending at the same layer by their lowest cell, row then column), followed by
    // the bodies still open as if the last layer pushed were the last. Read after the
    // last layer it is the scan's result; a body still open moves into its place
    // among the ended ones when a later push ends it, so nothing is counted twice
    // (or leaves the list, when it ends by draining to the side).
    // The span lives until the next `push`.
    [[nodiscard]] std::span<const Trapped> pockets() const { return pockets_; }

    // Layers pushed so far.
    [[nodiscard]] std::uint64_t layers() const { return layers_; }

    // The grid as made.
    [[nodiscard]] std::int32_t x0() const { return x0_; }
    [[nodiscard]] std::int32_t y0() const { return y0_; }
    [[nodiscard]] float cell_mm() const { return cell_mm_; }
    [[nodiscard]] std::uint32_t width() const { return width_; }
    [[nodiscard]] std::uint32_t height() const { return height_; }

private:
    // A body of sealed holes while it grows; cells are grid cells, layers counted
    // from the first push.
    struct Body {
        std::uint64_t cells = 0;
        std::uint64_t low_layer = 0;  // its lowest layer and first cell there
        std::uint32_t low_row = 0;
        std::uint32_t low_column = 0;
        float low_z = 0.0F;  // the lowest layer's height
        float top_z = 0.0F;  // the highest layer's height
        bool on_plate = false;  // began in the first layer, sealed by the plate, and took in no other body
        std::uint32_t row_min = 0;
        std::uint32_t row_max = 0;  // inclusive
        std::uint32_t column_min = 0;
        std::uint32_t column_max = 0;  // inclusive
    };

    // The layer's solid cells as row spans of grid cells, row-major.
    [[nodiscard]] std::vector<core_analysis::layer::Span> solid_spans(const core_slicer::layer::Layer& layer) const;
    [[nodiscard]] Trapped record(const Body& body) const;
    [[nodiscard]] bool kept(const Body& body) const;

    std::int32_t x0_ = 0;
    std::int32_t y0_ = 0;
    float cell_mm_ = 0.0F;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    float layer_height_mm_ = 0.0F;

    std::uint64_t layers_ = 0;
    // The previous layer: its spans, its holes with their open flags, and the body
    // of each of its sealed holes.
    std::vector<core_analysis::layer::Span> below_spans_;
    core_analysis::cups::Holes below_holes_;
    std::vector<std::uint32_t> below_body_;
    // The bodies still open, indexed by `below_body_`.
    std::vector<Body> bodies_;
    // The ended pockets (the first `ended_`), then the open bodies as pockets.
    std::vector<Trapped> pockets_;
    std::size_t ended_ = 0;
};

}  // namespace core_supports::trapped
