#pragma once
// Island births: where a candidate orientation would cure resin over nothing, counted
// at the printer's real pixel size and layer height without ever slicing or
// rasterising a whole plate.
//
// The count runs in three stages. The model mesh alone names the points where an
// island can begin (`births::candidates`). Around each such point the run's solid is
// sliced and cured only in a small patch of panel pixels, over the layer under the
// point and a quarter of a millimetre of layers above it, and every island that shows
// without contact to the layer under it is a birth (`Probe::near`). The births left
// after thinning are tested again against the whole solid, sliced only at the heights
// they need, with every contour in their patch (`Probe::confirmed`).
//
// To find the triangles near a point quickly, the solid's triangles are first filed
// into 1 × 1 × 0.25 mm cells, but only into the cells some probe looks at (`Cells`,
// `Filed`). The mask of those cells is bounded by the panel: a point whose patch lies
// wholly off the panel is never probed, so a stray vertex far away cannot make it grow.
//
// Filing, probing and confirming run on the worker pool of the calling thread; each
// keeps its results in input order, so counts never depend on the number of threads
// (only which error wins when several tasks fail). Nothing is kept between calls.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core_analysis/layer.hpp"
#include "core_engine/error.hpp"
#include "core_engine/run.hpp"
#include "core_geometry/hash.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_pipeline/fold.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_slicer/contour.hpp"
#include "core_slicer/layer.hpp"
#include "core_slicer/solid.hpp"

namespace core_engine::trial::islands {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;

// Height of the layers probed above a point's own layer, mm.
inline constexpr float PROBE_REACH_MM = 0.25F;
// Least first-layer spacing in the reach quotient (the f32 epsilon).
inline constexpr float LEAST_SPACING_MM = 1.1920929e-7F;
// Half side of a probe's square, and of the square a contour must stay inside.
inline constexpr float HALF_SIDE_MM = 1.5F;
// Pixels around the probe square in a patch, and around a patch when clipping.
inline constexpr std::int64_t MARGIN_PX = 4;
// Sub-pixel units per panel pixel in birth positions.
inline constexpr std::int64_t SUBPIXELS = 64;
// Greatest difference, in sub-pixel units, at which two births are one place.
inline constexpr std::int64_t SAME_PLACE = 63;

// One island birth. Births order by `layer`, then `x`, `y`, `column`, `row`.
struct Born {
    // Layer of the run's plan in which the island first shows (at least 1).
    std::uint64_t layer = 0;
    // The island's centroid on the panel, in 1/64 pixel, rounded half away from zero.
    std::int64_t x = 0;
    std::int64_t y = 0;
    // Panel column and row of the origin of the patch the island was found in.
    std::int64_t column = 0;
    std::int64_t row = 0;

    friend auto operator<=>(const Born&, const Born&) = default;
};

// A filing cell: ⌊x⌋, ⌊y⌋ and ⌊4·z⌋ as saturating 32-bit integers (NaN gives 0).
using Cell = std::array<std::int32_t, 3>;

[[nodiscard]] Cell cell_of(float x, float y, float z);

// Every cell from `low` to `high` (both included), x slowest and z fastest; nothing
// when a low bound exceeds its high bound.
[[nodiscard]] std::vector<Cell> cells_between(const Cell& low, const Cell& high);

// A small rectangle of panel pixels in which layers are rasterised and cured.
struct Patch {
    // Panel column and row of its origin corner.
    std::int64_t column = 0;
    std::int64_t row = 0;
    // The run's settings with the patch's width and height.
    core_raster::rasterizer::RasterSettings raster{};

    // The patch of a point (mm): r = ⌈1.5 / pitch⌉ per axis (saturating, NaN 0), origin
    // ⌊coordinate / pitch⌋ − r − 4, side 2·r + 9 pixels (saturating to 32 bits).
    [[nodiscard]] static Patch of(const core_raster::rasterizer::RasterSettings& panel, float x, float y);
    // The patch with the given origin and the side a point's patch has.
    [[nodiscard]] static Patch at(const core_raster::rasterizer::RasterSettings& panel, std::int64_t column,
                                  std::int64_t row);

    // False when the patch lies wholly off the panel: column + width ≤ 0, column ≥ the
    // panel's width, or the same for rows (widths as the patch computes them, 64-bit).
    [[nodiscard]] bool meets(const core_raster::rasterizer::RasterSettings& panel) const;
};

// The layers a point can be probed over: from `base` (the last layer whose slicing
// height is at most the point's height) to `last`, both included.
struct Range {
    std::uint64_t base = 0;
    std::uint64_t last = 0;

    friend bool operator==(const Range&, const Range&) = default;
};

// The box a probe looks into: the point's 3 mm square, from h[base] to h[last].
struct Box {
    Vec3 low;
    Vec3 high;

    friend bool operator==(const Box&, const Box&) = default;
};

// The wanted filing cells: a bit mask over a box of cells. Cell (x, y, z) of the box
// is bit k = ((z − z₀)·ny + (y − y₀))·nx + (x − x₀): bit k mod 64 of word ⌊k / 64⌋.
struct Cells {
    std::vector<std::uint64_t> bits;
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
    std::uint64_t nz = 0;
    Cell low{};   // x₀, y₀, z₀
    Cell high{};  // x₁, y₁, z₁

    // The mask covering the given probe boxes: per axis from the least to the greatest
    // cell of their corners, with the cells of every box set. No bit is set (and the
    // box is the single cell 0) when no box is given.
    [[nodiscard]] static Cells of(std::span<const Box> boxes);

    [[nodiscard]] bool inside(const Cell& cell) const;
    // Bit number of a cell inside the box.
    [[nodiscard]] std::uint64_t bit(const Cell& cell) const;
    // Inside the box and set (false for a mask without bits).
    [[nodiscard]] bool wanted(const Cell& cell) const;

    friend bool operator==(const Cells&, const Cells&) = default;
};

// The triangles of a mesh filed by wanted cell, each list ascending. The lists lie one
// after another in `triangles`, in the order of the wanted cells' bit numbers; a wanted
// cell's place among them is its rank among the set bits of the mask.
struct Filed {
    Cells wanted;
    // Set bits of `wanted` before each of its words.
    std::vector<std::uint64_t> ranks;
    // Where the list of each wanted cell starts in `triangles`, by rank, and the end of
    // the last one; empty when no cell is wanted.
    std::vector<std::uint64_t> starts;
    std::vector<std::uint32_t> triangles;

    // Files every triangle (one naming a missing vertex is skipped) into the wanted
    // cells of its bounding cell range, walking only the part of that range inside the
    // mask's box. Parallel over the triangles; the result does not depend on
    // scheduling.
    [[nodiscard]] static Filed of(const Mesh& mesh, Cells wanted);

    // The list of a cell; empty when it is not wanted or nothing is filed there.
    [[nodiscard]] std::span<const std::uint32_t> at(const Cell& cell) const;

    friend bool operator==(const Filed&, const Filed&) = default;
};

// Buffers one probing task reuses from point to point: gathered triangles, the
// renumbering, the local mesh and the clipped contours. Never shared between tasks.
struct Scratch {
    std::vector<std::uint32_t> gathered;
    core_geometry::hash::FastMap<std::uint32_t, std::uint32_t> renumbered;
    Mesh local;
    core_slicer::layer::Layer clipped;
    std::vector<core_slicer::contour::Point> pass;
    std::vector<core_analysis::layer::Cured> cured;
};

// The fixed context of one count, built once from a run and shared read-only.
struct Probe {
    core_raster::rasterizer::RasterSettings raster{};
    // Slicing heights of the run's plan, ascending; h[k] is that of layer k.
    std::vector<float> heights;
    // Layers probed above a point's own layer: ⌈0.25 / max(h₁ − h₀, ε)⌉ in f32 (NaN
    // difference takes ε), as an unsigned count; 0 with fewer than two heights.
    std::uint64_t span = 0;
    core_pipeline::fold::Tolerance tolerance{};

    // The probe of a run: its raster settings, its plan's slicing heights and the
    // tolerance of the resin in its job. Never fails.
    [[nodiscard]] static Probe of(const run::Run& run);

    // The layer index of a height: how many slicing heights are at most z (0 for NaN).
    [[nodiscard]] std::uint64_t layer_of(float z) const;
    // The probe range of a point at height z: none when its layer index i is 0 or
    // min(n − 1, i + span) < i; else base = i − 1 and last = min(n − 1, i + span).
    [[nodiscard]] std::optional<Range> range(float z) const;
    // The probe box of a point with a probe range; none without one.
    [[nodiscard]] std::optional<Box> box(const Vec3& point) const;
    // A point is probed when it has a probe range and its patch meets the panel.
    [[nodiscard]] bool probed(const Vec3& point) const;

    // The births found around one point, in layer order and island order within a
    // layer: the filed triangles that reach the probe box, sliced at the heights of the
    // probe range, each layer's contours that stay within 1.5 mm of the point cured in
    // the point's patch, and every island of a layer that touches nothing cured in the
    // layer under it. None when the point has no probe range, when its patch lies
    // wholly off the panel or when no triangle reaches the box. `mesh` is the mesh
    // `filed` indexes (the run's solid's main mesh). `scratch` keeps the buffers from
    // call to call (the gathered triangles and the local mesh stay in it). Fails with
    // `Plan` when slicing the local mesh fails and with `Panel` when rasterising the
    // patch fails.
    [[nodiscard]] std::expected<std::vector<Born>, error::EngineError> near(const Vec3& point, const Filed& filed,
                                                                           const Mesh& mesh) const;
    [[nodiscard]] std::expected<std::vector<Born>, error::EngineError> near(const Vec3& point, const Filed& filed,
                                                                           const Mesh& mesh, Scratch& scratch) const;

    // One layer's contours moved to the patch's origin, clipped to the patch grown by
    // 4 pixels, offset by the tolerance of layer `index`, rasterised in the patch and
    // cured. Fails with `Panel` when the patch cannot be rasterised.
    [[nodiscard]] std::expected<core_analysis::layer::Cured, error::EngineError> cured(
        std::span<const core_slicer::contour::Contour> contours, const Patch& patch, std::uint64_t index) const;
    [[nodiscard]] std::expected<core_analysis::layer::Cured, error::EngineError> cured(
        std::span<const core_slicer::contour::Contour> contours, const Patch& patch, std::uint64_t index,
        Scratch& scratch) const;

    // How many of the births (sorted and thinned) the whole solid confirms: the solid
    // is sliced once at every layer a birth needs (its own and the one under it), and a
    // birth counts when, with every contour in its patch, an unsupported island of its
    // layer lies within 63 units of it in x and y. 0 for no births. Parallel over the
    // births. Fails with `Plan` when slicing the solid fails, `Panel` when a patch
    // cannot be rasterised.
    [[nodiscard]] std::expected<std::uint64_t, error::EngineError> confirmed(
        std::span<const Born> births, const core_slicer::solid::Solid& solid) const;
};

// Contours moved by minus `origin` and clipped to [−margin, size + margin] in x, then
// y (Sutherland–Hodgman, boundary inside); those left with fewer than 3 points are
// dropped, the others keep their hole flag.
void clip_into(std::span<const core_slicer::contour::Contour> contours, core_slicer::contour::Point origin,
               core_slicer::contour::Point size, core_slicer::contour::Point margin,
               std::vector<core_slicer::contour::Contour>& out, std::vector<core_slicer::contour::Point>& pass);

// The stages of `islands_born`, callable one by one.

// Birth points thinned to the first of each (⌊2x⌋, ⌊2y⌋, layer index) key, in order.
[[nodiscard]] std::vector<Vec3> thinned(const Probe& probe, std::span<const Vec3> points);

// The mask of the probe boxes of the probed points (none probed: an empty mask) with
// the mesh filed into it; an empty map when no point is probed.
[[nodiscard]] Filed filed_for(const Probe& probe, std::span<const Vec3> points, const Mesh& mesh);

// Every point probed in parallel, the births joined in point order; the first error
// recorded wins.
[[nodiscard]] std::expected<std::vector<Born>, error::EngineError> probed(const Probe& probe,
                                                                         std::span<const Vec3> points,
                                                                         const Filed& filed, const Mesh& mesh);

// Births off the panel dropped, the rest sorted and thinned to one per place and layer
// (a birth within 63 units in x and y of the last kept one of its layer goes).
[[nodiscard]] std::vector<Born> settled(const Probe& probe, std::vector<Born> births);

// The number of confirmed island births of a candidate: the run built from its trial
// plate at the printer's real resolution and its model mesh as placed there. Fails
// with `Plan` when slicing fails and `Panel` when a patch cannot be rasterised.
[[nodiscard]] std::expected<std::uint64_t, error::EngineError> islands_born(const run::Run& run,
                                                                          const core_geometry::mesh::Mesh& mesh);

}  // namespace core_engine::trial::islands
