#pragma once
// The layer mask view's arithmetic, apart from the toolkit and GL: which panel the
// layer is drawn on, how the panel is fitted into the view, zoomed and panned, which
// part of it is visible and which full-resolution window is cut around that part, the
// header line, and the risk rings' places and colours.
//
// Points are GUI points (y down); mask pixels count from the panel's top-left pixel
// as the picture shows it. Every function is pure and total: a NaN, an infinity or a
// zero size gives a defined answer (the unfitted inner area, zoom 1, an empty
// visible part), never a division by zero.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core_analysis/stack.hpp"
#include "core_raster/rasterizer.hpp"
#include "quorvel_app/preview.hpp"

namespace quorvel_app::slicing {
struct Slicing;
}

namespace quorvel_app::preview::picture {

// A rectangle of mask pixels: columns left to right (exclusive), rows top to bottom
// (exclusive).
struct PixelRect {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;

    [[nodiscard]] std::uint32_t width() const { return right > left ? right - left : 0; }
    [[nodiscard]] std::uint32_t height() const { return bottom > top ? bottom - top : 0; }
    [[nodiscard]] bool contains(const PixelRect& o) const {
        return o.left >= left && o.top >= top && o.right <= right && o.bottom <= bottom;
    }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

}  // namespace quorvel_app::preview::picture

namespace quorvel_app::preview::mask {

using picture::PixelRect;

// Neither texture is larger than this on a side.
inline constexpr std::uint32_t TEXTURE_LIMIT = 2048;
// The highest zoom shows one mask pixel as this many points.
inline constexpr float POINTS_PER_PIXEL_AT_MOST = 48.0F;
// Messages and the header are drawn this far in from the view's corner; the panel
// this far inside every edge.
inline constexpr float INSET = 18.0F;

inline constexpr std::string_view PICK_A_MACHINE = "Pick a machine to know the panel to draw the layers on.";
inline constexpr std::string_view NO_STACK = "No stack to show yet.";
inline constexpr std::string_view CANNOT_DRAW = "cannot draw the layer";
inline constexpr std::string_view CANNOT_DRAW_IN_FULL = "cannot draw the layer in full";

// An axis-aligned rectangle in points.
struct Box {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;

    [[nodiscard]] float width() const { return x1 - x0; }
    [[nodiscard]] float height() const { return y1 - y0; }
    friend bool operator==(const Box&, const Box&) = default;
};

// The panel the view draws on: an opened file's own (`file_panel`) when it has one,
// else the chosen printer's (`panel_of`); none when neither is known.
[[nodiscard]] std::optional<core_raster::rasterizer::RasterSettings> raster_for(const Preview& preview,
                                                                               const slicing::Slicing& slicing);

// The inner area: `area` shrunk by INSET on every side, a side below 0 counting as 0
// (the area then collapses onto its centre line).
[[nodiscard]] Box inner_of(const Box& area);

// The panel fitted into the inner area: its aspect a = (pitch x × width px) / (pitch
// y × height px); when a is a finite positive normal number the largest rectangle of
// that aspect inside the inner area, centred in it; otherwise the inner area itself.
struct Fit {
    Box box;
    // Points per mask pixel at zoom 1, per axis (0 for a pixel count of 0).
    float kx = 0;
    float ky = 0;

    [[nodiscard]] std::array<float, 2> centre() const { return {(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2}; }
};
[[nodiscard]] Fit fit(const Box& inner, const core_raster::rasterizer::RasterSettings& panel);

// The highest zoom: max(1, 48 × width px / fit width); 1 when that is not finite.
[[nodiscard]] float zoom_limit(const Fit& fit, std::uint32_t width_px);

// The pan a drag by `delta` points leaves: from `pan` (none: the mask centre, pixel
// count / 2), minus delta / (zoom × k) per axis, each axis clamped to 0 … pixel count.
[[nodiscard]] std::array<float, 2> dragged(const std::optional<std::array<float, 2>>& pan,
                                           std::array<float, 2> delta, float zoom, const Fit& fit,
                                           std::uint32_t width_px, std::uint32_t height_px);

// A zoom by `factor` about the pointer: the new zoom, clamp(zoom × factor, 1,
// zoom_limit), and the pan that keeps the mask point under the pointer there (clamped
// as in `dragged`). A factor of 1 (or not finite and positive) changes nothing and
// keeps the pan as it was (none stays none).
struct Zoomed {
    float zoom = 1;
    std::optional<std::array<float, 2>> pan;
};
[[nodiscard]] Zoomed zoomed(const std::optional<std::array<float, 2>>& pan, float zoom, float factor,
                            std::array<float, 2> pointer, const Fit& fit, std::uint32_t width_px,
                            std::uint32_t height_px);

// The scroll factor of `scroll_points` of vertical scroll: exp(0.004 × points).
[[nodiscard]] float scroll_factor(float scroll_points);

// The zoomed image rectangle: top-left at fit centre − pan × zoom × k, size pixel
// count × zoom × k.
[[nodiscard]] Box image_of(const Fit& fit, const std::optional<std::array<float, 2>>& pan, float zoom,
                           std::uint32_t width_px, std::uint32_t height_px);

// The part of the mask visible inside `inner`: floor and ceil of the clipped edges as
// mask pixels, clamped to the panel. Empty (0 wide or high) when nothing shows or the
// image has no size.
[[nodiscard]] PixelRect visible_of(const Box& inner, const Box& image, std::uint32_t width_px,
                                   std::uint32_t height_px);

// Whether the visible part gets a full-resolution detail: both sides 1 to 2048 pixels.
[[nodiscard]] bool wants_detail(const PixelRect& visible);

// The detail window cut around the visible part: each axis grown on both sides by
// min(size / 2, (2048 − size) / 2) (integer halves), clamped to the panel; never
// larger than 2048 on a side.
[[nodiscard]] PixelRect grown(const PixelRect& visible, std::uint32_t width_px, std::uint32_t height_px);

// Where a pixel rectangle lands over the image rectangle.
[[nodiscard]] Box placed(const PixelRect& rect, const Box& image, std::uint32_t width_px, std::uint32_t height_px);

// The header line: "Layer mask   1 : {scale}   {hint}", the scale 1 when the detail
// was drawn, else max(1, ⌈width / 2048⌉, ⌈height / 2048⌉); the hint "x{zoom:.1}
// double-click to fit" above zoom 1, else "scroll to zoom, drag to move".
[[nodiscard]] std::string header(bool detail_drawn, std::uint32_t width_px, std::uint32_t height_px, float zoom);

// A risk ring's centre: image min + position (mm on the panel) / panel size (mm) ×
// image size. `turned_over` (the live stack, drawn with row 0 at the plate's largest
// y while the measurement counts y from the plate's 0) measures y from the far edge.
[[nodiscard]] std::array<float, 2> ring_centre(const Box& image, float x_mm, float y_mm, float panel_w_mm,
                                               float panel_h_mm, bool turned_over);

// A ring's colour, RGB: red (239, 91, 75) for islands and parts left hanging (the first
// two kinds), amber (232, 176, 67) for every other risk.
[[nodiscard]] std::array<std::uint8_t, 3> ring_colour(core_analysis::stack::Kind kind);

// The ring's fill: each channel × 0.18 to the nearest integer, alpha 46 (premultiplied).
[[nodiscard]] std::array<std::uint8_t, 4> ring_fill(std::array<std::uint8_t, 3> colour);

}  // namespace quorvel_app::preview::mask
