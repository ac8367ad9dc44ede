// The transform gizmo: handle layout, hit test, drag maths and drawing.

#include "quorvel_app/gizmo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <imgui.h>

#include "quorvel_app/panels/viewport_panel/painter.hpp"

namespace quorvel_app::gizmo {

namespace {

using panels::viewport_panel::painter::Painter;
using core_geometry::math::Mat4;

constexpr double PI = std::numbers::pi;
// The view ring stands this much outside the axis rings.
constexpr float VIEW_RING_FACTOR = 1.15F;
// Arrows start this far out from C, leaving the centre disc free.
constexpr float ARROW_START_POINTS = 2.0F * DISC_POINTS;
// Samples along an arrow, so that a part behind the camera drops out alone.
constexpr std::size_t ARROW_STEPS = 8;
// The arrow head, points.
constexpr float HEAD_LENGTH = 12.0F;
constexpr float HEAD_HALF_WIDTH = 5.0F;
// An arrow shorter on the screen than this share of its length is seen end-on.
constexpr double END_ON_SHARE = 0.1;
// A ray within this of parallel to a ring's plane meets it edge-on.
constexpr double EDGE_ON = 0.001;
// How far the pointer must travel from where a handle was pressed, button held, before
// the press becomes a drag, points (the stage's own click travel): a press and release
// closer together is a click and moves nothing, however many frames lie between them.
constexpr double DRAG_START_POINTS = 4.0;

struct DRay {
    DVec3 origin;
    DVec3 direction;
};

std::optional<DRay> ray_of(const Config& config, Point pointer) {
    const auto ray = pick::pick_ray(config.camera, config.rect, pointer);
    if (!ray) return std::nullopt;
    const DVec3 direction = unit_or_zero(of(ray->direction));
    if (direction == DVec3{}) return std::nullopt;
    return DRay{of(ray->origin), direction};
}

// Where `vp` shows `p` in `rect`; none behind the camera (w not above 0) or when not
// finite.
std::optional<std::array<double, 2>> project(const Mat4& vp, const Rect& rect, DVec3 p) {
    std::array<double, 4> c{};
    for (std::size_t r = 0; r < 4; ++r) {
        c[r] = double{vp.cols[0][r]} * p.x + double{vp.cols[1][r]} * p.y + double{vp.cols[2][r]} * p.z +
               double{vp.cols[3][r]};
    }
    if (!(c[3] > 0.0)) return std::nullopt;
    const double width = double{rect.max.x} - rect.min.x;
    const double height = double{rect.max.y} - rect.min.y;
    const double x = rect.min.x + (c[0] / c[3] * 0.5 + 0.5) * width;
    const double y = rect.min.y + (0.5 - c[1] / c[3] * 0.5) * height;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return std::array<double, 2>{x, y};
}

Point point_of(std::array<double, 2> p) { return Point{static_cast<float>(p[0]), static_cast<float>(p[1])}; }

// The unit vector from `at` towards the eye; with an orthographic camera the
// direction from the target to the eye.
DVec3 towards_eye(const camera::OrbitCamera& camera, DVec3 at) {
    const DVec3 eye = of(camera.eye());
    if (camera.orthographic) return unit_or_zero(eye - of(camera.target));
    return unit_or_zero(eye - at);
}

// The camera's right vector.
DVec3 camera_right(const camera::OrbitCamera& camera) {
    const DVec3 f = unit_or_zero(of(camera.target) - of(camera.eye()));
    const DVec3 s = unit_or_zero(cross(f, DVec3{0, 0, 1}));
    return s == DVec3{} ? DVec3{1, 0, 0} : s;
}

// Some unit vector perpendicular to the unit `a`.
DVec3 perpendicular(DVec3 a) {
    const DVec3 other = std::fabs(a.x) < 0.9 ? DVec3{1, 0, 0} : DVec3{0, 1, 0};
    return unit_or_zero(cross(a, other));
}

double distance_to_segment(Point p, Point a, Point b) {
    const double dx = double{b.x} - a.x;
    const double dy = double{b.y} - a.y;
    const double px = double{p.x} - a.x;
    const double py = double{p.y} - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0.0 ? (px * dx + py * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - t * dx, py - t * dy);
}

double distance_to(const Shown& shown, Point p) {
    double best = std::numeric_limits<double>::infinity();
    if (shown.points.size() == 1) {
        if (!shown.points[0]) return best;
        const double d = std::hypot(double{p.x} - shown.points[0]->x, double{p.y} - shown.points[0]->y);
        return std::max(0.0, d - DISC_POINTS);
    }
    const std::size_t n = shown.points.size();
    const std::size_t segments = shown.closed ? n : (n == 0 ? 0 : n - 1);
    for (std::size_t i = 0; i < segments; ++i) {
        const auto& a = shown.points[i];
        const auto& b = shown.points[(i + 1) % n];
        if (a && b) best = std::min(best, distance_to_segment(p, *a, *b));
    }
    return best;
}

// The parameter s of the point C + s·a of the line nearest the ray; none when the ray
// runs (nearly) parallel to the line.
std::optional<double> along_line(const DRay& ray, DVec3 c, DVec3 a) {
    const DVec3 w = c - ray.origin;
    const double b = dot(a, ray.direction);
    const double denom = 1.0 - b * b;
    if (!(denom > 1e-9)) return std::nullopt;
    const double d = dot(a, w);
    const double e = dot(ray.direction, w);
    return (b * e - d) / denom;
}

// Where the ray meets the plane through `at` with unit normal `n`; none when it runs
// within `EDGE_ON` of parallel to the plane.
std::optional<DVec3> on_plane(const DRay& ray, DVec3 at, DVec3 n) {
    const double denom = dot(ray.direction, n);
    if (!(std::fabs(denom) >= EDGE_ON)) return std::nullopt;
    const double t = dot(at - ray.origin, n) / denom;
    const DVec3 hit = ray.origin + ray.direction * t;
    if (!std::isfinite(hit.x) || !std::isfinite(hit.y) || !std::isfinite(hit.z)) return std::nullopt;
    return hit;
}

// The plane through `at` facing the camera: its normal from `at` towards the eye
// (the view direction reversed for an orthographic camera).
std::optional<DVec3> on_camera_plane(const Config& config, const DRay& ray, DVec3 at) {
    const DVec3 m = towards_eye(config.camera, at);
    if (m == DVec3{}) return std::nullopt;
    return on_plane(ray, at, m);
}

// The angle of `p` about `c` on the screen, counter-clockwise as seen (Y down).
double screen_angle(Point p, Point c) { return std::atan2(-(double{p.y} - c.y), double{p.x} - c.x); }

double snapped(double value, double step, bool snapping) {
    if (!snapping || !(step > 0.0)) return value;
    return std::round(value / step) * step;
}

// `raw` moved by whole turns to lie nearest `previous`.
double unwrapped(double raw, double previous) {
    const double turns = std::round((previous - raw) / (2.0 * PI));
    return raw + turns * 2.0 * PI;
}

ui::theme::Colour theme_colour(Colour c) { return ui::theme::Colour{c.r, c.g, c.b, c.a}; }

}  // namespace

// ---- Vectors and rotations.

double length(DVec3 a) { return std::sqrt(dot(a, a)); }

DVec3 unit_or_zero(DVec3 a) {
    const double inv = 1.0 / length(a);
    if (!std::isfinite(inv) || !(inv > 0.0)) return {};
    const DVec3 u = a * inv;
    if (!std::isfinite(u.x) || !std::isfinite(u.y) || !std::isfinite(u.z)) return {};
    return u;
}

DQuat operator*(DQuat a, DQuat b) {
    return DQuat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                 a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

DQuat about(DVec3 axis, double angle) {
    const double s = std::sin(angle * 0.5);
    return DQuat{axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5)};
}

DQuat normalised(DQuat q) {
    const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!std::isfinite(n) || !(n > 0.0)) return DQuat{};
    return DQuat{q.x / n, q.y / n, q.z / n, q.w / n};
}

DQuat inverse(DQuat q) {
    const double n2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (!std::isfinite(n2) || !(n2 > 0.0)) return DQuat{};
    return DQuat{-q.x / n2, -q.y / n2, -q.z / n2, q.w / n2};
}

DVec3 rotate(DQuat q, DVec3 v) {
    // v + 2w (u × v) + 2 u × (u × v), u the vector part.
    const DVec3 u{q.x, q.y, q.z};
    const DVec3 t = cross(u, v) * 2.0;
    return v + t * q.w + cross(u, t);
}

// ---- Configuration.

Config show(const camera::OrbitCamera& camera, float aspect, Rect rect, bool snapping, Modes modes, float size) {
    Config config;
    config.camera = camera;
    config.aspect = std::isnan(aspect) ? 0.001F : std::max(aspect, 0.001F);
    config.rect = rect;
    config.snapping = snapping;
    config.modes = modes;
    config.size = size;
    return config;
}

std::array<DVec3, 3> frame_of(DQuat rotation) {
    const DQuat q = normalised(rotation);
    return {rotate(q, DVec3{1, 0, 0}), rotate(q, DVec3{0, 1, 0}), rotate(q, DVec3{0, 0, 1})};
}

// ---- Layout and hit test.

std::optional<Layout> layout(const Config& config, std::span<const Target> targets) {
    if (targets.empty()) return std::nullopt;
    const Rect& rect = config.rect;
    if (!(rect.max.x - rect.min.x > 0.0F) || !(rect.max.y - rect.min.y > 0.0F)) return std::nullopt;
    DVec3 sum;
    for (const Target& t : targets) sum = sum + t.position;
    const DVec3 c = sum * (1.0 / static_cast<double>(targets.size()));
    const Mat4 vp = config.camera.view_projection(config.aspect);
    const auto centre = project(vp, rect, c);
    if (!centre) return std::nullopt;
    // Millimetres per point at C's depth: one millimetre to the camera's right of C
    // stays at C's depth.
    const auto right = project(vp, rect, c + camera_right(config.camera));
    if (!right) return std::nullopt;
    const double points_per_mm = std::hypot((*right)[0] - (*centre)[0], (*right)[1] - (*centre)[1]);
    const double mm_per_point = 1.0 / points_per_mm;
    if (!std::isfinite(mm_per_point) || !(mm_per_point > 0.0)) return std::nullopt;

    Layout out{.centre = c,
               .centre_on_screen = point_of(*centre),
               .mm_per_point = mm_per_point,
               .frame = config.frame,
               .handles = {}};
    const auto shown_at = [&](DVec3 p) -> std::optional<Point> {
        const auto s = project(vp, rect, p);
        if (!s) return std::nullopt;
        return point_of(*s);
    };
    const double reach = double{config.size} * mm_per_point;
    for (std::uint8_t i = 0; i < 3; ++i) {
        const DVec3 a = unit_or_zero(config.frame[i]);
        if (a == DVec3{}) continue;
        if ((config.modes & (ROTATE_X << i)) != 0) {
            Shown ring{.handle = {Handle::Kind::Ring, i}, .points = {}, .closed = true};
            const DVec3 u = perpendicular(a);
            const DVec3 v = cross(a, u);
            for (std::size_t k = 0; k < RING_POINTS; ++k) {
                const double theta = 2.0 * PI * static_cast<double>(k) / static_cast<double>(RING_POINTS);
                ring.points.push_back(shown_at(c + (u * std::cos(theta) + v * std::sin(theta)) * reach));
            }
            out.handles.push_back(std::move(ring));
        }
        if ((config.modes & (TRANSLATE_X << i)) != 0) {
            Shown arrow{.handle = {Handle::Kind::Arrow, i}, .points = {}, .closed = false};
            const double start = double{ARROW_START_POINTS} * mm_per_point;
            for (std::size_t k = 0; k <= ARROW_STEPS; ++k) {
                const double t = start + (reach - start) * static_cast<double>(k) / static_cast<double>(ARROW_STEPS);
                arrow.points.push_back(shown_at(c + a * t));
            }
            // An arrow seen (nearly) end-on is neither drawn nor hit: it would sit on
            // the centre disc and take its presses.
            const auto& first = arrow.points.front();
            const auto& last = arrow.points.back();
            if (first && last &&
                std::hypot(double{last->x} - first->x, double{last->y} - first->y) <
                    END_ON_SHARE * (double{config.size} - ARROW_START_POINTS)) {
                continue;
            }
            out.handles.push_back(std::move(arrow));
        }
    }
    if ((config.modes & ROTATE_VIEW) != 0) {
        Shown ring{.handle = {Handle::Kind::Ring, 3}, .points = {}, .closed = true};
        const double radius = double{config.size} * VIEW_RING_FACTOR;
        for (std::size_t k = 0; k < RING_POINTS; ++k) {
            const double theta = 2.0 * PI * static_cast<double>(k) / static_cast<double>(RING_POINTS);
            ring.points.push_back(point_of({(*centre)[0] + radius * std::cos(theta), (*centre)[1] - radius * std::sin(theta)}));
        }
        out.handles.push_back(std::move(ring));
    }
    if ((config.modes & TRANSLATE_VIEW) != 0) {
        out.handles.push_back(Shown{.handle = {Handle::Kind::Arrow, 3}, .points = {point_of(*centre)}, .closed = false});
    }
    return out;
}

std::optional<Handle> hit_test(const Layout& layout, Point pointer) {
    if (!std::isfinite(pointer.x) || !std::isfinite(pointer.y)) return std::nullopt;
    std::optional<Handle> best;
    double nearest = HIT_POINTS;
    for (const Shown& shown : layout.handles) {
        const double d = distance_to(shown, pointer);
        if (d <= nearest && (!best || d < nearest)) {
            best = shown.handle;
            nearest = d;
        }
    }
    return best;
}

// ---- Drags.

std::optional<Press> press(const Config& config, const Layout& layout, Handle handle, Point pointer,
                           std::span<const Target> targets) {
    Press out{.handle = handle,
              .pointer = pointer,
              .centre = layout.centre,
              .centre_on_screen = layout.centre_on_screen,
              .frame = layout.frame,
              .targets = {targets.begin(), targets.end()}};
    const auto ray = ray_of(config, pointer);
    if (handle.kind == Handle::Kind::Arrow) {
        if (!ray) return std::nullopt;
        if (handle.axis < 3) {
            const auto s = along_line(*ray, layout.centre, unit_or_zero(layout.frame[handle.axis]));
            if (!s) return std::nullopt;
            out.along = *s;
        } else {
            out.met = on_camera_plane(config, *ray, layout.centre);
            if (!out.met) return std::nullopt;
        }
    } else if (handle.axis < 3 && ray) {
        out.met = on_plane(*ray, layout.centre, unit_or_zero(layout.frame[handle.axis]));
    }
    return out;
}

std::optional<Dragged> drag(const Config& config, Press& pressed, Point pointer) {
    const auto ray = ray_of(config, pointer);
    const DVec3 c = pressed.centre;
    Dragged out;
    if (pressed.handle.kind == Handle::Kind::Arrow) {
        if (!ray) return std::nullopt;
        DVec3 displacement;
        if (pressed.handle.axis < 3) {
            const DVec3 a = unit_or_zero(pressed.frame[pressed.handle.axis]);
            const auto s = along_line(*ray, c, a);
            if (!s) return std::nullopt;
            displacement = a * snapped(*s - pressed.along, config.snap_distance, config.snapping);
        } else {
            const auto met = on_camera_plane(config, *ray, c);
            if (!met || !pressed.met) return std::nullopt;
            displacement = *met - *pressed.met;
            if (config.snapping) {
                // Each component in the plane, along the plane's right and up.
                const DVec3 m = towards_eye(config.camera, c);
                const DVec3 s = camera_right(config.camera);
                const DVec3 e1 = unit_or_zero(s - m * dot(m, s));
                const DVec3 e2 = cross(m, e1);
                displacement = e1 * snapped(dot(displacement, e1), config.snap_distance, true) +
                               e2 * snapped(dot(displacement, e2), config.snap_distance, true);
            }
        }
        out.displacement = displacement;
        for (const Target& t : pressed.targets) {
            out.targets.push_back(Target{.rotation = t.rotation, .position = t.position + displacement, .scale = t.scale});
        }
        return out;
    }

    // A turn.
    const DVec3 m = towards_eye(config.camera, c);
    DVec3 axis;
    double raw = 0.0;
    const double screen =
        screen_angle(pointer, pressed.centre_on_screen) - screen_angle(pressed.pointer, pressed.centre_on_screen);
    if (pressed.handle.axis < 3) {
        axis = unit_or_zero(pressed.frame[pressed.handle.axis]);
        const std::optional<DVec3> now = ray ? on_plane(*ray, c, axis) : std::nullopt;
        if (pressed.met && now) {
            const DVec3 v0 = *pressed.met - c;
            const DVec3 v1 = *now - c;
            raw = std::atan2(dot(axis, cross(v0, v1)), dot(v0, v1));
        } else {
            // Edge-on: the turn follows the pointer round C on the screen, signed by
            // whether the axis points towards the viewer.
            raw = screen * (dot(axis, m) < 0.0 ? -1.0 : 1.0);
        }
    } else {
        axis = m;
        raw = screen;
    }
    if (axis == DVec3{} || !std::isfinite(raw)) return std::nullopt;
    const double angle = unwrapped(raw, pressed.last_angle);
    pressed.last_angle = angle;
    const double turn = snapped(angle, config.snap_angle, config.snapping);
    const DQuat q = about(axis, turn);
    out.axis = axis;
    out.angle = turn;
    for (const Target& t : pressed.targets) {
        out.targets.push_back(
            Target{.rotation = q * t.rotation, .position = c + rotate(q, t.position - c), .scale = t.scale});
    }
    return out;
}

// ---- The persistent gizmo.

Input Input::from_toolkit(bool hovered) {
    Input input;
    if (ImGui::GetCurrentContext() == nullptr) return input;
    if (ImGui::IsMousePosValid()) {
        const ImVec2 p = ImGui::GetIO().MousePos;
        input.pointer = Point{p.x, p.y};
    }
    input.hovered = hovered;
    input.pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    input.down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    return input;
}

std::optional<Dragged> TransformGizmo::update(const Config& config, std::span<const Target> targets,
                                              const Input& input) {
    if (held_) {
        if (!input.down) {
            reset();
            return std::nullopt;
        }
        if (!input.pointer) return std::nullopt;
        // Measured from the press, never from the last frame: a pointer that stays
        // put across any number of frames, or jitters within the distance, is no drag.
        if (!moved_ && std::hypot(input.pointer->x - held_->pointer.x, input.pointer->y - held_->pointer.y) <=
                           DRAG_START_POINTS) {
            return std::nullopt;
        }
        auto dragged = drag(config, *held_, *input.pointer);
        if (!dragged) return std::nullopt;
        // A press that has not moved anything yet reports nothing, so a click on a
        // handle leaves the models untouched.
        if (!moved_ && dragged->displacement == DVec3{} && dragged->angle == 0.0) return std::nullopt;
        moved_ = true;
        return dragged;
    }
    hovered_.reset();
    if (!input.pointer || !input.hovered) return std::nullopt;
    // A button held since before this frame belongs to a drag that began elsewhere.
    if (input.down && !input.pressed) return std::nullopt;
    const auto shown = layout(config, targets);
    if (!shown) return std::nullopt;
    hovered_ = hit_test(*shown, *input.pointer);
    if (input.pressed && hovered_) {
        held_ = press(config, *shown, *hovered_, *input.pointer, targets);
        moved_ = false;
    }
    return std::nullopt;
}

void TransformGizmo::reset() {
    held_.reset();
    hovered_.reset();
    moved_ = false;
}

void TransformGizmo::draw(Painter& painter, const Config& config, std::span<const Target> targets) const {
    const auto shown = layout(config, targets);
    if (!shown) return;
    const std::optional<Handle> lit = held_ ? std::optional<Handle>(held_->handle) : hovered_;
    for (const Shown& s : shown->handles) {
        const Colour base = s.handle.axis < 3 ? config.axis_colours[s.handle.axis] : config.view_colour;
        const ui::theme::Colour colour = theme_colour(lit == s.handle ? config.highlight : base);
        if (s.points.size() == 1) {
            if (s.points[0]) painter.dot(ImVec2{s.points[0]->x, s.points[0]->y}, 2.0F * DISC_POINTS, colour);
            continue;
        }
        // Runs of points in front of the camera; a closed ring wholly in front is one
        // closed path.
        const bool whole = std::all_of(s.points.begin(), s.points.end(), [](const auto& p) { return p.has_value(); });
        if (whole && s.closed) {
            std::vector<ImVec2> path;
            for (const auto& p : s.points) path.emplace_back(p->x, p->y);
            painter.polyline(path, true, config.stroke, colour);
            continue;
        }
        std::vector<ImVec2> run;
        const std::size_t n = s.points.size();
        const std::size_t count = s.closed ? n + 1 : n;
        for (std::size_t k = 0; k < count; ++k) {
            const auto& p = s.points[k % n];
            if (p) {
                run.emplace_back(p->x, p->y);
                continue;
            }
            if (run.size() >= 2) painter.polyline(run, false, config.stroke, colour);
            run.clear();
        }
        if (run.size() >= 2) painter.polyline(run, false, config.stroke, colour);
        // The arrow head, when the arrow's tip is in front.
        if (s.handle.kind == Handle::Kind::Arrow && n >= 2 && s.points[n - 1] && s.points[n - 2]) {
            const Point tip = *s.points[n - 1];
            const Point before = *s.points[n - 2];
            const double dx = double{tip.x} - before.x;
            const double dy = double{tip.y} - before.y;
            const double len = std::hypot(dx, dy);
            if (len > 0.0) {
                const double ux = dx / len;
                const double uy = dy / len;
                const ImVec2 back{static_cast<float>(tip.x - ux * HEAD_LENGTH), static_cast<float>(tip.y - uy * HEAD_LENGTH)};
                const std::array<panels::viewport_panel::painter::Corner, 3> head{{
                    {ImVec2{static_cast<float>(tip.x + ux * HEAD_LENGTH * 0.5), static_cast<float>(tip.y + uy * HEAD_LENGTH * 0.5)}, colour},
                    {ImVec2{static_cast<float>(back.x - uy * HEAD_HALF_WIDTH), static_cast<float>(back.y + ux * HEAD_HALF_WIDTH)}, colour},
                    {ImVec2{static_cast<float>(back.x + uy * HEAD_HALF_WIDTH), static_cast<float>(back.y - ux * HEAD_HALF_WIDTH)}, colour},
                }};
                painter.triangles(head);
            }
        }
    }
}

}  // namespace quorvel_app::gizmo
