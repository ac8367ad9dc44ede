#pragma once
// The orbit camera of the 3D stage: a target orbited at a distance, looked at from a
// yaw and pitch, and the one view-projection matrix every consumer of screen-to-world
// geometry asks it for (plate painting, picking, the tool overlays). World frame:
// millimetres, Z up, the plate's corner at the origin.
//
// Also the animated turn that the view cube starts and the orbit, pan and zoom rules
// the stage applies from pointer gestures. Plain values; UI thread.

#include <array>
#include <cstddef>
#include <numbers>
#include <optional>

#include "core_geometry/math.hpp"

namespace quorvel_app::camera {

using core_geometry::math::Mat4;
using core_geometry::math::Vec3;

struct OrbitCamera {
    // What the camera turns around (mm): the centre of the default 150 × 80 plate.
    Vec3 target{75.0F, 40.0F, 0.0F};
    // Azimuth of the eye around +Z; −π/2 puts the eye on the −Y side (front view).
    float yaw = -1.5707964F;
    // Elevation of the eye above the XY plane.
    float pitch = 0.45F;
    // Eye-to-target distance: the home view of a 150 × 80 × 165 build volume (mm).
    float distance = 304.18079F;
    // Vertical field of view (radians).
    float fov = 0.8F;
    bool orthographic = false;

    friend bool operator==(const OrbitCamera&, const OrbitCamera&) = default;

    // target + distance × (cos pitch · cos yaw, cos pitch · sin yaw, sin pitch).
    [[nodiscard]] Vec3 eye() const;
    // Projection × view, column-vector convention, clip depth 0 (near) to 1 (far), for
    // the aspect ratio width / height (a NaN or a value below 0.001 counts as 0.001).
    [[nodiscard]] Mat4 view_projection(float aspect) const;
};

// M × (p, 1), all four rows: the clip coordinates of a point under a view-projection
// (or the homogeneous point an inverse one gives back).
[[nodiscard]] constexpr std::array<float, 4> clip_of(const Mat4& m, Vec3 p) {
    std::array<float, 4> out{};
    for (std::size_t r = 0; r < 4; ++r) {
        out[r] = m.cols[0][r] * p.x + m.cols[1][r] * p.y + m.cols[2][r] * p.z + m.cols[3][r];
    }
    return out;
}

// The home camera of a build volume (width, depth, height in mm): the whole volume
// from the front and above, keeping `orthographic`.
[[nodiscard]] OrbitCamera home(float width, float depth, float height, bool orthographic);

// A running turn of the camera towards a goal (0.35 s, smoothstepped, yaw the shorter
// way round).
struct CameraTurn {
    double start = 0;  // input time (seconds) it began
    double duration = 0.35;
    OrbitCamera from;
    OrbitCamera to;
};

// A turn from `from` to `to` starting at `now`.
[[nodiscard]] CameraTurn turn_to(const OrbitCamera& from, const OrbitCamera& to, double now);

// One turn step at input time `now`: moves `camera` along `turn`; clears `turn` once it
// reaches its goal. Answers true while the turn goes on (the caller asks for a
// repaint). Nothing, false, without a turn.
bool step_turn(std::optional<CameraTurn>& turn, OrbitCamera& camera, double now);

// Orbit by the pointer delta (points): yaw −= 0.009 dx; pitch += 0.009 dy, kept within
// ±(π/2 − 0.01).
void orbit(OrbitCamera& camera, float dx, float dy);
// Pan by the pointer delta (points) over a stage `height` points high, so that the
// plate follows the pointer. Nothing when the height is not above 0.
void pan(OrbitCamera& camera, float height, float dx, float dy);
// Zoom by a vertical scroll of `scroll` points (positive up); `invert` is the
// preference "Scroll down to zoom in". The distance never drops below 1 mm.
void zoom(OrbitCamera& camera, float scroll, bool invert);

}  // namespace quorvel_app::camera
