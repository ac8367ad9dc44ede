// The orbit camera's matrices, the home view, the animated turn and the gesture rules.

#include "quorvel_app/camera.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel_app::camera {

using core_geometry::math::cross;
using core_geometry::math::dot;

namespace {

constexpr float PITCH_LIMIT = 1.5607964F;  // π/2 − 0.01: the view never flips over the pole
// Radians for each point of travel: a drag of 200 points turns the view by 1.8, about 103 degrees.
constexpr float ORBIT_PER_POINT = 0.009F;
constexpr float ZOOM_PER_POINT = 0.0015F;
// sin(0.4): half of the home view's field of view.
constexpr float SIN_HALF_HOME_FOV = 0.38941834F;

// The unit vector along v, or zero when 1 / |v| is not a finite positive number.
Vec3 normalised_or_zero(Vec3 v) {
    // A zero vector gives an infinite inverse, an overflowing dot gives 0 and a NaN stays NaN; the
    // next line turns all three into the zero vector.
    const float inverse = 1.0F / std::sqrt(dot(v, v));
    if (!std::isfinite(inverse) || inverse <= 0.0F) return {0.0F, 0.0F, 0.0F};
    return v * inverse;
}

// Storage is by column, so out.cols is indexed column first while a(r, k) takes the row first. The
// product applies b before a.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 out;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float sum = 0.0F;
            for (int k = 0; k < 4; ++k) sum += a(r, k) * b(k, c);
            out.cols[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)] = sum;
        }
    }
    return out;
}

Mat4 from_columns(std::array<float, 4> c0, std::array<float, 4> c1, std::array<float, 4> c2, std::array<float, 4> c3) {
    Mat4 m;
    m.cols = {c0, c1, c2, c3};
    return m;
}

}  // namespace

Vec3 OrbitCamera::eye() const {
    const float cp = std::cos(pitch);
    return target + Vec3{cp * std::cos(yaw), cp * std::sin(yaw), std::sin(pitch)} * distance;
}

Mat4 OrbitCamera::view_projection(float aspect) const {
    const Vec3 from = eye();
    const Vec3 f = normalised_or_zero(target - from);
    // Looking straight along Z would make this cross product zero, and s and u with it. The pitch
    // limit in orbit keeps the view off that direction.
    const Vec3 s = normalised_or_zero(cross(f, Vec3{0.0F, 0.0F, 1.0F}));
    const Vec3 u = cross(s, f);
    // Rows s, u, −f; translation (−s·eye, −u·eye, f·eye).
    const Mat4 view = from_columns({s.x, u.x, -f.x, 0.0F}, {s.y, u.y, -f.y, 0.0F}, {s.z, u.z, -f.z, 0.0F},
                                   {-dot(s, from), -dot(u, from), dot(f, from), 1.0F});
    // std::max would hand a NaN first argument straight back, so NaN is tested apart. The floor
    // keeps the divisions by a and by half_width finite.
    const float a = std::isnan(aspect) ? 0.001F : std::max(aspect, 0.001F);
    Mat4 projection;
    if (!orthographic) {
        // Both planes scale with the distance, so depth range follows the zoom: at distance 100
        // they lie at 1 and 2000. The 0.1 floor takes over below distance 10.
        const float near = std::max(0.01F * distance, 0.1F);
        const float far = 20.0F * distance;
        const float h = std::cos(fov / 2.0F) / std::sin(fov / 2.0F);
        const float w = h / a;
        // Depth runs from 0 at the near plane to 1 at the far plane, and w becomes the distance in
        // front of the eye.
        projection = from_columns({w, 0, 0, 0}, {0, h, 0, 0}, {0, 0, far / (near - far), -1.0F},
                                  {0, 0, near * far / (near - far), 0});
    } else {
        // This is the half height the perspective view has at the target's depth, so switching
        // projection keeps the target's size on the screen.
        const float half_height = distance * std::tan(fov / 2.0F);
        const float half_width = a * half_height;
        // A negative near plane keeps geometry behind the eye visible, which a parallel view can
        // show. Depth still runs from 0 to 1.
        const float near = -10.0F * distance;
        const float far = 20.0F * distance;
        projection = from_columns({1.0F / half_width, 0, 0, 0}, {0, 1.0F / half_height, 0, 0},
                                  {0, 0, 1.0F / (near - far), 0}, {0, 0, near / (near - far), 1.0F});
    }
    return multiply(projection, view);
}

OrbitCamera home(float width, float depth, float height, bool orthographic) {
    OrbitCamera camera;
    camera.target = {width / 2.0F, depth / 2.0F, 0.0F};
    camera.yaw = -1.5707964F;
    camera.pitch = 0.45F;
    camera.fov = 0.8F;
    // A sphere round the target with half the box diagonal as radius just fits the vertical field
    // of view. For 120 × 70 × 150 the radius is about 102.2 and the distance about 262.5.
    // SIN_HALF_HOME_FOV must change together with fov above.
    camera.distance = 0.5F * std::sqrt(width * width + depth * depth + height * height) / SIN_HALF_HOME_FOV;
    camera.orthographic = orthographic;
    return camera;
}

CameraTurn turn_to(const OrbitCamera& from, const OrbitCamera& to, double now) {
    return CameraTurn{.start = now, .duration = 0.35, .from = from, .to = to};
}

// Returns true while the turn still has steps to come. The last step also writes the camera, then
// clears the turn and returns false.
bool step_turn(std::optional<CameraTurn>& turn, OrbitCamera& camera, double now) {
    if (!turn) return false;
    const CameraTurn& t = *turn;
    // The lower bound on the duration avoids dividing by zero, and a time before the start counts
    // as progress 0.
    const double progress = std::clamp((now - t.start) / std::max(t.duration, 1e-6), 0.0, 1.0);
    // Smoothstep easing, slow at both ends: progress 0.25 gives 0.15625 and 0.5 gives 0.5.
    const auto e = static_cast<float>(std::clamp((3.0 - 2.0 * progress) * progress * progress, 0.0, 1.0));
    constexpr float TAU = 6.2831855F;
    constexpr float PI = 3.1415927F;
    // Takes the shorter way round. From yaw 3.0 to −3.0 the difference −6 becomes about 0.283, so
    // the turn ends near 3.283, the same direction as −3.0 but a whole turn apart in value.
    float d = std::fmod(t.to.yaw - t.from.yaw, TAU);
    if (d < 0.0F) d += TAU;
    if (d > PI) d -= TAU;
    const auto lerp = [e](float a, float b) { return a + e * (b - a); };
    camera.target = t.from.target * (1.0F - e) + t.to.target * e;
    camera.yaw = t.from.yaw + e * d;
    camera.pitch = lerp(t.from.pitch, t.to.pitch);
    camera.distance = lerp(t.from.distance, t.to.distance);
    camera.fov = lerp(t.from.fov, t.to.fov);
    // The projection cannot be blended, so it switches on the first step.
    camera.orthographic = t.to.orthographic;
    if (progress >= 0.99999997) {
        turn.reset();
        return false;
    }
    return true;
}

void orbit(OrbitCamera& camera, float dx, float dy) {
    camera.yaw -= ORBIT_PER_POINT * dx;
    camera.pitch = std::clamp(camera.pitch + ORBIT_PER_POINT * dy, -PITCH_LIMIT, PITCH_LIMIT);
}

void pan(OrbitCamera& camera, float height, float dx, float dy) {
    if (!(height > 0.0F)) return;
    // World units per point at the target's depth: distance 100, fov 0.8 and height 800 give about
    // 0.106.
    const float k = 2.0F * camera.distance * std::tan(camera.fov / 2.0F) / height;
    const Vec3 f = normalised_or_zero(camera.target - camera.eye());
    const Vec3 right = normalised_or_zero(cross(f, Vec3{0.0F, 0.0F, 1.0F}));
    const Vec3 up = cross(right, f);
    // The target moves against the horizontal drag, so the scene follows the pointer.
    camera.target = camera.target + (up * dy - right * dx) * k;
}

void zoom(OrbitCamera& camera, float scroll, bool invert) {
    if (scroll == 0.0F) return;
    const float v = invert ? scroll : -scroll;
    // The exponential makes equal and opposite scrolls cancel, except where the floor of 1 cuts
    // in. A scroll of 100, not inverted, multiplies the distance by about 0.86.
    camera.distance = std::max(camera.distance * std::exp(ZOOM_PER_POINT * v), 1.0F);
}

}  // namespace quorvel_app::camera
