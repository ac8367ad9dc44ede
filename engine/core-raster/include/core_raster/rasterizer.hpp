#pragma once
// The rasteriser: one sliced layer (contours in millimetres, one list per sub-plane)
// into the panel's pixels as runs.
//
// Contours are in panel coordinates: the origin is the corner of pixel (0, 0), x
// along columns, y along rows. Contours turning counter-clockwise (positive signed
// area with y up) add coverage, clockwise ones remove it; the `hole` flag is not
// read. With anti-aliasing a pixel's coverage is the exact area of it the polygons
// cover; with hard edges a pixel is lit when its centre is inside.

#include <cstdint>
#include <expected>
#include <span>

#include "core_raster/error.hpp"
#include "core_raster/rastered.hpp"
#include "core_slicer/contour.hpp"
#include "core_slicer/layer.hpp"

namespace core_raster::rasterizer {

using core_slicer::contour::Contour;
using core_slicer::layer::Layer;
using error::RasterError;
using rastered::Rastered;

// How the layers of a job are rasterised; built once per job and shared read-only.
struct RasterSettings {
    float pitch_x_mm = 0.0F;  // width of one pixel
    float pitch_y_mm = 0.0F;  // height of one pixel
    std::uint32_t width_px = 0;   // panel columns
    std::uint32_t height_px = 0;  // panel rows
    // Dimmest grey written: a partly covered pixel whose grey comes out below it is 0.
    std::uint8_t grey_floor = 0;
    // Grey steps for partly covered pixels, white included; 0 keeps all 255.
    std::uint8_t grey_levels = 0;
    // Box blur radius in pixels, applied before levels and floor; 0 = none.
    std::uint8_t blur_px = 0;
    // Column = width_px − x / pitch instead of x / pitch.
    bool mirror_x = false;
    // Row = height_px − y / pitch instead of y / pitch.
    bool mirror_y = false;
    // A pixel is fully lit when its centre is inside, else dark; no anti-aliasing, no blur.
    bool hard_edges = false;

    friend bool operator==(const RasterSettings&, const RasterSettings&) = default;
};

// The checks `rasterize` makes before any work, in this order: ZeroResolution,
// PanelTooLarge (width × height past 32 bits), NonPositivePixelPitch (with the
// smaller pitch, a NaN one passed over).
[[nodiscard]] std::expected<void, RasterError> check(const RasterSettings& settings);

class Rasterizer {
public:
    virtual ~Rasterizer() = default;
    [[nodiscard]] virtual std::expected<Rastered, RasterError> rasterize(const Layer& layer,
                                                                         const RasterSettings& settings) const = 0;
};

// The scanline fill. It holds no state: one value serves every thread.
class ScanlineRasterizer final : public Rasterizer {
public:
    // Rasterises every sub-plane of the layer (`contours`, then each of
    // `extra_planes`), keeps the brightest value any gave each pixel, then blurs and
    // maps greys when the settings ask for a blur. Fails only on the settings.
    [[nodiscard]] std::expected<Rastered, RasterError> rasterize(const Layer& layer,
                                                                 const RasterSettings& settings) const override;
};

// One sub-plane alone, with the settings' floor and levels and without blur.
// Callers pass settings that pass `check`.
[[nodiscard]] Rastered one_plane(std::span<const Contour> contours, const RasterSettings& settings);

}  // namespace core_raster::rasterizer
