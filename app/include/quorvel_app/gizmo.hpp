#pragma once
// The transform gizmo drawn over the 3D stage: handles that move and turn the
// selected models with the pointer.
//
// Two kinds of gizmo, chosen by the handles (modes) it is configured with:
//  - turning: rings about the X, Y and Z axes, `size` points in radius, and a ring
//    about the view axis a little larger, drawn in screen space;
//  - moving: arrows along X, Y and Z, `size` points long, and a disc at the centre
//    that moves in the plane facing the camera.
// The handles stand at C, the mean of the targets' positions; the axis directions are
// the configured frame (the world's axes, or the primary model's own).
//
// Hit test, in screen space: the handle whose drawn shape (an arrow's segment, a ring
// as a 64-point projected polyline, the centre disc) passes within 6 points of the
// pointer, the nearest first. Parts of a handle behind the camera are neither drawn
// nor hit, nor is an arrow seen nearly end-on (shorter on the screen than a tenth of
// its length), which would cover the centre disc. A press on a handle focuses it; focus holds for the whole drag, also off
// the handle, and ends on release. A drag that began elsewhere never focuses a
// handle.
//
// Drags are computed each frame from the state at the press, never accumulated, so
// snapping and rounding cannot drift:
//  - an arrow: the closest point of the pick ray to the line through C along the
//    axis; the distance d along the axis from where the press met it;
//  - the centre disc: the pick ray met with the plane through C facing the camera;
//    the displacement from where the press met it;
//  - an axis ring: the pick ray met with the plane through C perpendicular to the
//    axis (edge-on, within 0.001, the screen angle about C instead); the signed
//    angle about the axis between the press direction and the current one from C;
//  - the view ring: the screen angle about C, about the direction from C to the eye.
// Snapping rounds d (or each in-plane component) to the snap distance and angles to
// the snap angle. Results: a move adds the displacement to every target's position;
// a turn by q gives every target rotation q·r and position C + q·(p − C), so one
// target turns about its own pivot and several turn together about their mean.
//
// The maths is in double precision. `layout`, `hit_test`, `press` and `drag` are
// pure functions of their inputs (tests call them with scripted pointers);
// `TransformGizmo::update` reads the toolkit's pointer only through the `Input`
// its caller builds (`Input::from_toolkit`). UI thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/transform.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/pick.hpp"

namespace quorvel_app::panels::viewport_panel::painter {
class Painter;
}

namespace quorvel_app::gizmo {

using pick::Point;
using pick::Rect;

// ---- Double-precision vectors and rotations.

struct DVec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    friend constexpr bool operator==(const DVec3&, const DVec3&) = default;
};
constexpr DVec3 operator+(DVec3 a, DVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr DVec3 operator-(DVec3 a, DVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr DVec3 operator*(DVec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr DVec3 operator*(double s, DVec3 a) { return {a.x * s, a.y * s, a.z * s}; }
constexpr double dot(DVec3 a, DVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr DVec3 cross(DVec3 a, DVec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
[[nodiscard]] double length(DVec3 a);
// a / |a|, or zero when that is not finite.
[[nodiscard]] DVec3 unit_or_zero(DVec3 a);
[[nodiscard]] constexpr DVec3 of(core_geometry::math::Vec3 v) { return {v.x, v.y, v.z}; }
[[nodiscard]] constexpr core_geometry::math::Vec3 to_float(DVec3 v) {
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// A rotation quaternion (x, y, z, w).
struct DQuat {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;
    friend constexpr bool operator==(const DQuat&, const DQuat&) = default;
};
// The Hamilton product: `a * b` turns by b, then by a.
[[nodiscard]] DQuat operator*(DQuat a, DQuat b);
// The turn by `angle` radians about the unit `axis` (right-handed).
[[nodiscard]] DQuat about(DVec3 axis, double angle);
// q / |q|; the identity when q has no usable length.
[[nodiscard]] DQuat normalised(DQuat q);
// The inverse of q (its conjugate over |q|²); the identity when q has no length.
[[nodiscard]] DQuat inverse(DQuat q);
// v turned by q (q taken as unit).
[[nodiscard]] DVec3 rotate(DQuat q, DVec3 v);
[[nodiscard]] constexpr DQuat of(core_geometry::math::Quat q) { return {q.x, q.y, q.z, q.w}; }
[[nodiscard]] constexpr core_geometry::math::Quat to_float(DQuat q) {
    return {static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z), static_cast<float>(q.w)};
}

// ---- Configuration.

// The handles a gizmo offers (bits of `Modes`).
enum Mode : std::uint8_t {
    ROTATE_X = 1U << 0U,
    ROTATE_Y = 1U << 1U,
    ROTATE_Z = 1U << 2U,
    ROTATE_VIEW = 1U << 3U,
    TRANSLATE_X = 1U << 4U,
    TRANSLATE_Y = 1U << 5U,
    TRANSLATE_Z = 1U << 6U,
    TRANSLATE_VIEW = 1U << 7U,
};
using Modes = std::uint8_t;
inline constexpr Modes ROTATION_MODES = ROTATE_X | ROTATE_Y | ROTATE_Z | ROTATE_VIEW;
inline constexpr Modes TRANSLATION_MODES = TRANSLATE_X | TRANSLATE_Y | TRANSLATE_Z | TRANSLATE_VIEW;

// One handle: the axis (0 X, 1 Y, 2 Z, 3 the view) of a ring or an arrow.
struct Handle {
    enum class Kind : std::uint8_t { Ring, Arrow };
    Kind kind = Kind::Arrow;
    std::uint8_t axis = 0;
    friend constexpr bool operator==(const Handle&, const Handle&) = default;
};

// An 8-bit RGBA colour, premultiplied (all the gizmo's are opaque).
struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend constexpr bool operator==(const Colour&, const Colour&) = default;
};

struct Config {
    camera::OrbitCamera camera{};
    // Width / height of the stage, at least 0.001 (a NaN counts as 0.001).
    float aspect = 1.0F;
    Rect rect{};
    bool snapping = false;
    Modes modes = 0;
    // Ring radius or arrow length, points.
    float size = 100.0F;
    double snap_angle = 0.09817477042468103;  // pi / 32
    double snap_distance = 0.1;               // mm
    double snap_scale = 0.1;
    // The axis directions the handles follow (unit, world space): X, Y, Z.
    std::array<DVec3, 3> frame{DVec3{1, 0, 0}, DVec3{0, 1, 0}, DVec3{0, 0, 1}};
    std::array<Colour, 3> axis_colours{Colour{255, 79, 79, 255}, Colour{95, 224, 95, 255},
                                       Colour{79, 163, 255, 255}};
    Colour view_colour{239, 235, 229, 255};
    Colour highlight{255, 224, 102, 255};
    float stroke = 3.5F;
};

// A gizmo's configuration over the stage rectangle: the camera (and its projection
// for `aspect`, clamped to at least 0.001), the snapping flag, the handles, the size;
// snap steps pi/32, 0.1 mm and 0.1; the fixed colours and stroke; world axes.
[[nodiscard]] Config show(const camera::OrbitCamera& camera, float aspect, Rect rect, bool snapping, Modes modes,
                          float size);

// The frame of a turned model's own axes: the columns of its rotation's matrix.
[[nodiscard]] std::array<DVec3, 3> frame_of(DQuat rotation);

// What the gizmo moves and turns: a model's rotation, its pivot's world position and
// its scale.
struct Target {
    DQuat rotation{};
    DVec3 position{};
    DVec3 scale{1.0, 1.0, 1.0};
    friend constexpr bool operator==(const Target&, const Target&) = default;
};

// ---- Layout and hit test.

// The tolerance of the hit test, points.
inline constexpr float HIT_POINTS = 6.0F;
// Points of a projected ring.
inline constexpr std::size_t RING_POINTS = 64;
// The radius of the centre disc, points.
inline constexpr float DISC_POINTS = 7.0F;

// One handle as drawn: its screen polyline, a point absent where the world point
// behind it is behind the camera (a segment is drawn and hit only between two
// present points); for the centre disc its one centre point.
struct Shown {
    Handle handle{};
    std::vector<std::optional<Point>> points{};
    bool closed = false;
};

// Where the handles stand this frame.
struct Layout {
    DVec3 centre{};            // C
    Point centre_on_screen{};  // C projected
    double mm_per_point = 0.0;
    std::array<DVec3, 3> frame{};
    std::vector<Shown> handles{};  // in hit order: X, Y, Z, then the view handle
};

// The layout for the targets; none without a target, when C is behind the camera or
// not finite, or when the stage has no area.
[[nodiscard]] std::optional<Layout> layout(const Config& config, std::span<const Target> targets);

// The handle whose shape passes within `HIT_POINTS` of `pointer`, the nearest first
// (of equal distances, the earlier in hit order); none when none does.
[[nodiscard]] std::optional<Handle> hit_test(const Layout& layout, Point pointer);

// ---- Drags.

// The state at the press that a drag is computed from.
struct Press {
    Handle handle{};
    Point pointer{};
    DVec3 centre{};
    Point centre_on_screen{};
    std::array<DVec3, 3> frame{};
    std::vector<Target> targets{};
    // Arrow: the press's parameter along the axis. Disc: where the press met the
    // camera plane. Ring: the press's direction from C in the ring's plane, when the
    // ray met it.
    double along = 0.0;
    std::optional<DVec3> met{};
    // The angle of the last drag frame, to follow a turn past half a revolution.
    double last_angle = 0.0;
};

// The press on `handle` at `pointer`; none when the press meets nothing the drag
// could start from (an arrow's line parallel to the ray, no camera plane).
[[nodiscard]] std::optional<Press> press(const Config& config, const Layout& layout, Handle handle, Point pointer,
                                         std::span<const Target> targets);

// What a drag gives for the pointer at `pointer`: the targets as they would stand
// (moved or turned from their state at the press), and the move or turn itself.
struct Dragged {
    std::vector<Target> targets{};
    DVec3 displacement{};  // a move
    DVec3 axis{};          // a turn: its unit axis and angle (radians)
    double angle = 0.0;
};

// The drag of `pressed` to `pointer`; none when the pointer meets nothing this frame
// (the targets then stay where the last frame put them). Updates `last_angle`.
[[nodiscard]] std::optional<Dragged> drag(const Config& config, Press& pressed, Point pointer);

// ---- The persistent gizmo.

// The pointer as a gizmo sees it this frame.
struct Input {
    std::optional<Point> pointer{};
    // Over the stage and not under a window above it.
    bool hovered = false;
    // The primary button went down this frame; is down.
    bool pressed = false;
    bool down = false;

    // The toolkit's pointer and primary button (ImGui IO), with the stage's hover.
    [[nodiscard]] static Input from_toolkit(bool hovered);
    // The same input with the pointer hidden: no hover, no press, the button kept.
    [[nodiscard]] Input blocked() const { return Input{std::nullopt, false, false, down}; }
};

class TransformGizmo {
public:
    // One frame: follows a held drag (its result, once the pointer has moved the
    // targets), or finds the handle under the pointer and starts a drag when the
    // primary button went down on it. A release ends the drag. Without a pointer or
    // over another window nothing is hovered.
    std::optional<Dragged> update(const Config& config, std::span<const Target> targets, const Input& input);

    // Draws the handles for `targets` (the hovered or held one in the highlight).
    void draw(panels::viewport_panel::painter::Painter& painter, const Config& config,
              std::span<const Target> targets) const;

    // A handle is under the pointer or held, as of the last update: a press there
    // belongs to the gizmo, not to the stage's gestures.
    [[nodiscard]] bool focused() const { return held_.has_value() || hovered_.has_value(); }
    [[nodiscard]] bool held() const { return held_.has_value(); }
    [[nodiscard]] std::optional<Handle> hovered() const { return hovered_; }
    // Drops hover and any drag (the gizmo is not shown).
    void reset();

private:
    std::optional<Press> held_;
    std::optional<Handle> hovered_;
    // The held drag has given a result.
    bool moved_ = false;
};

}  // namespace quorvel_app::gizmo
