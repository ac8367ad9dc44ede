// Framing the camera on the shown plate.

#include "quorvel_app/panels/viewport_panel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorvel_app::panels::viewport_panel {

namespace {

// The least radius framed around points: a lone point shows with what stands near it.
constexpr float POINTS_RADIUS_MM = 5.0F;

}  // namespace

// Projects as if the camera filled `aim`, then moves that picture to where `aim` lies inside
// `drawn`. With `drawn` 0 to 1000 across and `aim` 0 to 600, sx is 0.6 and tx is -0.4, so clip x
// of -1 stays at -1 (pixel 0) and clip x of 1 becomes 0.2 (pixel 600).
camera::Mat4 aimed_view_projection(const camera::OrbitCamera& camera, const ScreenRect& drawn, const ScreenRect& aim) {
    const float dw = drawn[2] - drawn[0];
    const float dh = drawn[3] - drawn[1];
    const float aw = aim[2] - aim[0];
    const float ah = aim[3] - aim[1];
    // The comparisons are negated so that a NaN size takes this exit as well as a zero or negative
    // one.
    if (!(dw > 0.0F) || !(dh > 0.0F) || !(aw > 0.0F) || !(ah > 0.0F)) return camera.view_projection(dw / dh);
    // Clip space of `aim` carried into clip space of `drawn`: a scale and a shift of x
    // and y, the shift taken times w so that it holds after the division by w.
    const float sx = aw / dw;
    const float sy = ah / dh;
    const float tx = ((aim[0] + aim[2]) - (drawn[0] + drawn[2])) / dw;
    // The terms are swapped against those of tx because window y grows downwards and clip y
    // upwards.
    const float ty = ((drawn[1] + drawn[3]) - (aim[1] + aim[3])) / dh;
    const camera::Mat4 m = camera.view_projection(aw / ah);
    camera::Mat4 out = m;
    // Only the x and y rows change. Depth and w keep the camera's values, so the depth order and
    // the perspective division are untouched.
    for (std::size_t c = 0; c < 4; ++c) {
        out.cols[c][0] = sx * m.cols[c][0] + tx * m.cols[c][3];
        out.cols[c][1] = sy * m.cols[c][1] + ty * m.cols[c][3];
    }
    return out;
}

// A sphere touches the edge of the view when the distance is radius / sin(half angle), and the
// narrower direction decides. For radius 10, a fov of 60 degrees in radians and aspect 0.5, `up`
// is 20 and `across` about 36.06, so 36.06 is returned. The result is finite and at least 1.
float framing_distance(float radius, float fov, float aspect) {
    const float a = std::isfinite(aspect) && aspect > 0.0F ? aspect : 1.0F;
    const float up = radius / std::sin(fov / 2.0F);
    const float across = radius / std::sin(std::atan(a * std::tan(fov / 2.0F)));
    const float d = std::isfinite(across) ? std::max(up, across) : up;
    return std::isfinite(d) ? std::max(d, 1.0F) : 1.0F;
}

void frame_view(const scene::Scene& scene, const state::Plate& plate, camera::OrbitCamera& camera, float aspect) {
    if (const auto bounds = scene.world_bounds()) {
        const auto& lo = bounds->min;
        const auto& hi = bounds->max;
        const float dx = hi.x - lo.x;
        const float dy = hi.y - lo.y;
        const float dz = hi.z - lo.z;
        const float radius = std::max(0.5F * std::sqrt(dx * dx + dy * dy + dz * dz), 1.0F);
        // Only the target and the distance are written, so the user keeps the direction they look
        // from. The home view below replaces the whole camera but carries the orthographic choice
        // over.
        camera.target = {(lo.x + hi.x) * 0.5F, (lo.y + hi.y) * 0.5F, (lo.z + hi.z) * 0.5F};
        camera.distance = framing_distance(radius, camera.fov, aspect);
        return;
    }
    camera = camera::home(plate.volume_mm[0], plate.volume_mm[1], plate.volume_mm[2], camera.orthographic);
}

namespace {

// The stage as last drawn (the part of the window between the cards), width over height.
float stage_aspect(const state::View& view) {
    // Elements 2 and 3 are taken as width and height here, while `ScreenRect` above holds far
    // edges.
    if (const auto& r = view.stage_rect; r && (*r)[2] > 0.0F && (*r)[3] > 0.0F) return (*r)[2] / (*r)[3];
    return 1.0F;
}

}  // namespace

void frame_view(const scene::Scene& scene, const state::Plate& plate, state::View& view) {
    view.turn.reset();
    frame_view(scene, plate, view.camera, stage_aspect(view));
    // The stage may still change shape after this call. The flag lets `stage_drawn` frame again
    // until two draws in a row give the same rectangle.
    view.framing_unsettled = true;
}

void stage_drawn(const scene::Scene& scene, const state::Plate& plate, state::View& view,
                 const std::array<float, 4>& drawn) {
    // Must be compared before the new rectangle is stored. A first draw, with no rectangle yet,
    // counts as reshaped.
    const bool reshaped = view.stage_rect != drawn;
    view.stage_rect = drawn;
    if (!view.framing_unsettled) return;
    if (!reshaped) {
        view.framing_unsettled = false;
        return;
    }
    view.turn.reset();
    frame_view(scene, plate, view.camera, stage_aspect(view));
}

void frame_points(std::span<const core_geometry::math::Vec3> points, state::View& view) {
    if (points.empty()) return;
    core_geometry::math::Vec3 lo = points.front();
    core_geometry::math::Vec3 hi = points.front();
    for (const auto& p : points) {
        // One point that is not finite abandons the framing. Nothing in `view` has been written
        // yet, so the view stays as it was.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const core_geometry::math::Vec3 size = hi - lo;
    const float radius = std::max(0.5F * core_geometry::math::length(size), POINTS_RADIUS_MM);
    view.turn.reset();
    // Without this a pending `stage_drawn` would put the framing of the whole scene over this one.
    view.framing_unsettled = false;
    view.camera.target = (lo + hi) * 0.5F;
    view.camera.distance = framing_distance(radius, view.camera.fov, stage_aspect(view));
}

}  // namespace quorvel_app::panels::viewport_panel
