// The layer mask view's arithmetic.

#include "quorvel_app/preview/mask_view.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "quorvel_app/slicing.hpp"

namespace quorvel_app::preview::mask {

namespace {

// A NaN goes to the middle of the axis, because std::clamp compares and would hand it straight
// back. Any other value is held within 0 to count, so the view's centre can reach the panel's edge
// but not pass it.
float clamp_to(float v, std::uint32_t count) {
    if (std::isnan(v)) return static_cast<float>(count) / 2;
    return std::clamp(v, 0.0F, static_cast<float>(count));
}

// An empty pan stands for a centred view: a panel of 100 by 60 pixels gives {50, 30}. Pans are
// counted in panel pixels, not in screen points.
std::array<float, 2> centre_or(const std::optional<std::array<float, 2>>& pan, std::uint32_t w, std::uint32_t h) {
    return pan ? *pan : std::array<float, 2>{static_cast<float>(w) / 2, static_cast<float>(h) / 2};
}

// a / b, or 0 when that is not a finite number.
float over(float a, float b) {
    const float q = a / b;
    return std::isfinite(q) ? q : 0.0F;
}

// Rounds up by testing the remainder, as adding b - 1 first could wrap: 10 / 4 is 2 with a
// remainder, so 3. The divisor must not be zero.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

// An opened file's own panel wins over the current slicing settings. These answer when there is no
// source, when the source has no file, or when file_panel gets no panel out of the header.
std::optional<core_raster::rasterizer::RasterSettings> raster_for(const Preview& preview,
                                                                 const slicing::Slicing& slicing) {
    if (preview.source) {
        if (const auto* file = preview.source->file()) {
            if (auto own = file_panel(file->header)) return own;
        }
    }
    return panel_of(slicing);
}

Box inner_of(const Box& area) {
    Box out{area.x0 + INSET, area.y0 + INSET, area.x1 - INSET, area.y1 - INSET};
    // An area narrower than two insets would turn inside out, so it shrinks to zero width at its
    // middle. With an INSET of 8, an area from 0 to 10 would give 8 to 2 and becomes 5 to 5.
    if (!(out.x1 >= out.x0)) out.x0 = out.x1 = (area.x0 + area.x1) / 2;
    if (!(out.y1 >= out.y0)) out.y0 = out.y1 = (area.y0 + area.y1) / 2;
    return out;
}

// Finds the largest box with the panel's physical proportions, centred in the inner box. kx and ky
// are screen points per panel pixel at zoom 1, and they differ when the two pitches differ.
Fit fit(const Box& inner, const core_raster::rasterizer::RasterSettings& panel) {
    const float w_mm = panel.pitch_x_mm * static_cast<float>(panel.width_px);
    const float h_mm = panel.pitch_y_mm * static_cast<float>(panel.height_px);
    const float aspect = w_mm / h_mm;
    Fit out;
    out.box = inner;
    // A zero, NaN, infinite or subnormal ratio cannot shape a box, so the whole inner box is kept.
    // The scales below then still come out finite through over.
    if (std::isnormal(aspect) && aspect > 0) {
        float w = inner.width();
        float h = w / aspect;
        // Full width is tried first and height takes over when it does not fit: in 400 by 200 with
        // ratio 1.6 the height would be 250, so it becomes 200 and the width 320.
        if (h > inner.height()) {
            h = inner.height();
            w = h * aspect;
        }
        const float cx = (inner.x0 + inner.x1) / 2;
        const float cy = (inner.y0 + inner.y1) / 2;
        out.box = Box{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
    }
    out.kx = over(out.box.width(), static_cast<float>(panel.width_px));
    out.ky = over(out.box.height(), static_cast<float>(panel.height_px));
    return out;
}

// The zoom at which one panel pixel is POINTS_PER_PIXEL_AT_MOST points wide. It is at least 1,
// which keeps the bounds of the clamp in zoomed in order, also for a box of no width.
float zoom_limit(const Fit& fit, std::uint32_t width_px) {
    const float limit = POINTS_PER_PIXEL_AT_MOST * static_cast<float>(width_px) / fit.box.width();
    return std::isfinite(limit) ? std::max(1.0F, limit) : 1.0F;
}

std::array<float, 2> dragged(const std::optional<std::array<float, 2>>& pan, std::array<float, 2> delta, float zoom,
                             const Fit& fit, std::uint32_t width_px, std::uint32_t height_px) {
    auto c = centre_or(pan, width_px, height_px);
    // The pan is the panel pixel at the box's centre, so dragging right moves it left. At zoom 2
    // and kx 0.25 a pixel is half a point wide, and a drag of 10 points shifts the pan by 20
    // pixels.
    c[0] = clamp_to(c[0] - over(delta[0], zoom * fit.kx), width_px);
    c[1] = clamp_to(c[1] - over(delta[1], zoom * fit.ky), height_px);
    return c;
}

Zoomed zoomed(const std::optional<std::array<float, 2>>& pan, float zoom, float factor, std::array<float, 2> pointer,
              const Fit& fit, std::uint32_t width_px, std::uint32_t height_px) {
    // The pan goes back untouched here, so an empty one stays empty. Past this line the result
    // holds a definite pan.
    if (factor == 1.0F || !std::isfinite(factor) || !(factor > 0)) return {zoom, pan};
    const float next = std::clamp(zoom * factor, 1.0F, zoom_limit(fit, width_px));
    const auto c0 = centre_or(pan, width_px, height_px);
    const auto fc = fit.centre();
    const float dx = pointer[0] - fc[0];
    const float dy = pointer[1] - fc[1];
    // The panel pixel under the pointer at the old zoom; the new centre keeps it there. With kx
    // 0.5, centre 50 and the pointer 20 points to the right, going from zoom 1 to 2 gives pixel 90
    // and centre 70. Only the clamp at the panel's edge can let it slip.
    const float px = c0[0] + over(dx, zoom * fit.kx);
    const float py = c0[1] + over(dy, zoom * fit.ky);
    return {next, std::array<float, 2>{clamp_to(px - over(dx, next * fit.kx), width_px),
                                       clamp_to(py - over(dy, next * fit.ky), height_px)}};
}

// Being exponential, scrolling by s and back by s multiplies to 1 again. 100 points give about
// 1.49, and 0 gives exactly 1, which zoomed takes as no change.
float scroll_factor(float scroll_points) { return std::exp(0.004F * scroll_points); }

Box image_of(const Fit& fit, const std::optional<std::array<float, 2>>& pan, float zoom, std::uint32_t width_px,
             std::uint32_t height_px) {
    const auto c = centre_or(pan, width_px, height_px);
    const auto fc = fit.centre();
    // Puts the pan's pixel on the fit's centre. With that centre at 200, pan 50, zoom 2 and kx
    // 0.5, a panel of 100 pixels spans 150 to 250.
    const float x0 = fc[0] - c[0] * zoom * fit.kx;
    const float y0 = fc[1] - c[1] * zoom * fit.ky;
    return Box{x0, y0, x0 + static_cast<float>(width_px) * zoom * fit.kx,
               y0 + static_cast<float>(height_px) * zoom * fit.ky};
}

PixelRect visible_of(const Box& inner, const Box& image, std::uint32_t width_px, std::uint32_t height_px) {
    const float w = image.width();
    const float h = image.height();
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return {};
    // Low edges round down and high edges up, so partly visible pixels count. On an image 200
    // points wide with 100 pixels, 33 to 71 points is 16.5 to 35.5 and gives pixels 16 to 36.
    const auto edge = [](float lo, float size, std::uint32_t count, bool up) {
        const double v = static_cast<double>(lo) / size * count;
        const double r = up ? std::ceil(v) : std::floor(v);
        // Negative and NaN values must be caught before the cast, which is undefined for values
        // that do not fit the integer.
        if (!(r > 0)) return std::uint32_t{0};
        return r >= count ? count : static_cast<std::uint32_t>(r);
    };
    PixelRect out;
    // When the inner box misses the image, both edges of the axis land on the same end, 0 or the
    // pixel count, and the width comes out as zero.
    out.left = edge(std::max(inner.x0, image.x0) - image.x0, w, width_px, false);
    out.top = edge(std::max(inner.y0, image.y0) - image.y0, h, height_px, false);
    out.right = edge(std::min(inner.x1, image.x1) - image.x0, w, width_px, true);
    out.bottom = edge(std::min(inner.y1, image.y1) - image.y0, h, height_px, true);
    return out;
}

bool wants_detail(const PixelRect& visible) {
    const auto inside = [](std::uint32_t s) { return s >= 1 && s <= TEXTURE_LIMIT; };
    return inside(visible.width()) && inside(visible.height());
}

// Adds a margin round the visible pixels of up to half their size on each side, as far as
// TEXTURE_LIMIT leaves room. With room to spare, 200 to 300 becomes 150 to 350.
PixelRect grown(const PixelRect& visible, std::uint32_t width_px, std::uint32_t height_px) {
    const auto axis = [](std::uint32_t lo, std::uint32_t hi, std::uint32_t count, std::uint32_t& out_lo,
                         std::uint32_t& out_hi) {
        const std::uint32_t size = hi > lo ? hi - lo : 0;
        const std::uint32_t room = size < TEXTURE_LIMIT ? (TEXTURE_LIMIT - size) / 2 : 0;
        const std::uint32_t pad = std::min(size / 2, room);
        // The values are unsigned, so the low side is compared before subtracting, and the high
        // side is added in 64 bits so that it cannot wrap.
        out_lo = lo > pad ? lo - pad : 0;
        out_hi = std::min<std::uint64_t>(std::uint64_t{hi} + pad, count);
    };
    PixelRect out;
    axis(visible.left, visible.right, width_px, out.left, out.right);
    axis(visible.top, visible.bottom, height_px, out.top, out.bottom);
    return out;
}

// The way back from visible_of: a rectangle of panel pixels becomes the screen box it covers
// within the image.
Box placed(const PixelRect& rect, const Box& image, std::uint32_t width_px, std::uint32_t height_px) {
    const float sx = over(image.width(), static_cast<float>(width_px));
    const float sy = over(image.height(), static_cast<float>(height_px));
    return Box{image.x0 + static_cast<float>(rect.left) * sx, image.y0 + static_cast<float>(rect.top) * sy,
               image.x0 + static_cast<float>(rect.right) * sx, image.y0 + static_cast<float>(rect.bottom) * sy};
}

std::string header(bool detail_drawn, std::uint32_t width_px, std::uint32_t height_px, float zoom) {
    std::uint32_t scale = 1;
    if (!detail_drawn) {
        // The smallest whole reduction that brings both sides within TEXTURE_LIMIT: a side of 2.5
        // times the limit shows as 1 : 3. The 1U keeps a panel of zero pixels from showing 1 : 0.
        scale = std::max({1U, ceil_div(width_px, TEXTURE_LIMIT), ceil_div(height_px, TEXTURE_LIMIT)});
    }
    const std::string hint =
        zoom > 1.0F ? fmt::format("x{:.1f}   double-click to fit", zoom) : std::string("scroll to zoom, drag to move");
    return fmt::format("Layer mask   1 : {}   {}", scale, hint);
}

std::array<float, 2> ring_centre(const Box& image, float x_mm, float y_mm, float panel_w_mm, float panel_h_mm,
                                 bool turned_over) {
    // Turned over, y counts from the opposite edge: 10 mm on a panel 80 mm high becomes 70. A
    // panel side of zero puts the ring at the image's near edge.
    const float y = turned_over ? panel_h_mm - y_mm : y_mm;
    return {image.x0 + over(x_mm, panel_w_mm) * image.width(), image.y0 + over(y, panel_h_mm) * image.height()};
}

std::array<std::uint8_t, 3> ring_colour(core_analysis::stack::Kind kind) {
    using core_analysis::stack::Kind;
    if (kind == Kind::Island || kind == Kind::Hanging) return {239, 91, 75};
    return {232, 176, 67};
}

std::array<std::uint8_t, 4> ring_fill(std::array<std::uint8_t, 3> colour) {
    // v × 0.18 to the nearest integer, halves up, in exact integer steps.
    const auto f = [](std::uint8_t v) { return static_cast<std::uint8_t>((unsigned{v} * 18 + 50) / 100); };
    // 46 is 0.18 × 255 rounded, so colour and alpha are scaled alike, as premultiplied blending
    // expects: a channel of 239 becomes 43.
    return {f(colour[0]), f(colour[1]), f(colour[2]), 46};
}

}  // namespace quorvel_app::preview::mask
