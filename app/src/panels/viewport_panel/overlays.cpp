// The current tool's marks over the 3D stage.

#include "quorvel_app/panels/viewport_panel/overlays.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include <string>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core_geometry/bvh.hpp"
#include "core_geometry/ray.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/tree.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/orient.hpp"
#include "quorvel_app/pick.hpp"
#include "quorvel_app/panels/inspector/supports.hpp"

namespace quorvel_app::panels::viewport_panel {

namespace overlays {

namespace {

using core_geometry::math::dot;
using core_geometry::math::length;
using core_geometry::math::transform_point;
using Kind = core_supports::pick::Part::Kind;

// Share of the box's side that each corner bracket runs along; a side of 20 gives an arm of 3.
constexpr float BRACKET_SHARE = 0.15F;
// Each arm is cut into this many pieces so that a model in front can hide part of an arm. Every
// piece costs its own ray test.
constexpr std::size_t BRACKET_SEGMENTS = 6;
constexpr float BRACKET_WIDTH = 1.5F;
constexpr float LINE_WIDTH = 2.0F;
constexpr float END_DOT = 4.0F;
constexpr float LEG_WIDTH = 1.5F;
constexpr float LEG_DASH = 6.0F;
constexpr float LEG_GAP = 3.6F;
// Legs of a measurement no longer than this are left out, as their label would read about 0.00.
constexpr float LEG_MIN_MM = 0.005F;
// Planes within this angle count as parallel and are measured by their perpendicular gap.
constexpr float PARALLEL_DEG = 1.0F;
constexpr float DEGREES = 57.29578F;
constexpr float CUT_SHARE = 0.15F;
constexpr float CUT_MARGIN_MIN = 3.0F;
constexpr float PART_DOT = 5.0F;
constexpr float PART_LINE = 3.0F;

ImVec2 middle(ImVec2 a, ImVec2 b) { return ImVec2{(a.x + b.x) * 0.5F, (a.y + b.y) * 0.5F}; }

// A zero vector divides to NaN, which the finite check turns into the zero vector. `hidden` relies
// on that value to spot a direction it cannot use.
Vec3 unit_or_zero(Vec3 v) {
    const Vec3 u = v / std::sqrt(dot(v, v));
    if (!std::isfinite(u.x) || !std::isfinite(u.y) || !std::isfinite(u.z)) return {0.0F, 0.0F, 0.0F};
    return u;
}

// The padding is the total for both sides: text 30 wide with `pad_x` of 10 gets a box 40 wide, 5
// on each side. The box is drawn before the text, which would otherwise be covered.
void boxed_label(Painter& painter, std::string_view text, Colour colour, ImVec2 anchor, float size, float pad_x,
                 float pad_y) {
    const ImVec2 extent = painter.text_size(size, text);
    const float w = extent.x + pad_x;
    const float h = extent.y + pad_y;
    const ImRect box{ImVec2{anchor.x - w * 0.5F, anchor.y - h * 0.5F}, ImVec2{anchor.x + w * 0.5F, anchor.y + h * 0.5F}};
    painter.rounded_rect(box, 6.0F, colours::LABEL_BOX);
    painter.text(ImVec2{anchor.x - extent.x * 0.5F, anchor.y - extent.y * 0.5F}, size, colour, text);
}

// The node positions of a tree part (one point for a node or the foot, two for a
// strut or the trunk), through `matrix`; none when an index is missing.
std::optional<std::vector<Vec3>> part_points(const core_supports::tree::SupportTree& tree,
                                             const core_supports::pick::Part& part, const Mat4& matrix) {
    const auto position_of = [&](std::uint32_t i) -> std::optional<Vec3> {
        if (i >= tree.nodes.size()) return std::nullopt;
        return transform_point(matrix, tree.nodes[i].position);
    };
    switch (part.kind) {
        case Kind::Node: {
            const auto p = position_of(part.node);
            if (!p) return std::nullopt;
            return std::vector<Vec3>{Vec3{*p}};
        }
        case Kind::Strut: {
            const auto p = position_of(part.node);
            // A strut runs from its node up to the node's parent, so a node without one has no
            // strut. `p` is tested first because it proves that the index is in range before the
            // node is read again.
            if (!p || !tree.nodes[part.node].parent) return std::nullopt;
            const auto q = position_of(*tree.nodes[part.node].parent);
            if (!q) return std::nullopt;
            return std::vector<Vec3>{Vec3{*p}, Vec3{*q}};
        }
        // The trunk joins the root node to the base of the landing, which is a point of its own
        // and not a node.
        case Kind::Trunk: {
            const auto p = position_of(tree.root);
            if (!p) return std::nullopt;
            return std::vector<Vec3>{*p, transform_point(matrix, tree.landing.base)};
        }
        case Kind::Foot: return std::vector<Vec3>{transform_point(matrix, tree.landing.base)};
    }
    // Reached only when `kind` holds none of the listed values.
    return std::nullopt;
}

// Expects one or two points, as `part_points` gives; an empty list would be read out of bounds. A
// line with one end that cannot be projected is left out whole and not clipped.
void draw_part(Painter& painter, const std::vector<Vec3>& points, Colour colour, const Projector& project) {
    if (points.size() == 1) {
        if (const auto p = project(points[0])) painter.dot(*p, PART_DOT, colour);
        return;
    }
    const auto a = project(points[0]);
    const auto b = project(points[1]);
    if (a && b) painter.line(*a, *b, PART_LINE, colour);
}

// The line between two world points with a dot at each end and a tag at its screen
// middle, all in the accent; nothing unless both ends are in front.
void measured_line(Painter& painter, Vec3 from, Vec3 to, std::string_view text, const Projector& project,
                   bool dots) {
    const auto a = project(from);
    const auto b = project(to);
    if (!a || !b) return;
    painter.line(*a, *b, LINE_WIDTH, colours::ACCENT);
    // Callers that have already drawn dots at the ends pass false.
    if (dots) {
        painter.dot(*a, END_DOT, colours::ACCENT);
        painter.dot(*b, END_DOT, colours::ACCENT);
    }
    tag(painter, text, colours::ACCENT, middle(*a, *b));
}

// The stored faces are indices into one particular mesh. Once the model holds another mesh they
// could name other triangles, so the same mesh object is required and not just an equal one.
bool plane_holds(const measure::Plane& plane, const scene::Scene& scene) {
    const scene::SceneObject* model = scene.find(plane.object);
    return model != nullptr && model->mesh && model->mesh == plane.mesh;
}

}  // namespace

// Maps clip space to window pixels, with y flipped because it grows downwards on screen. In a
// rectangle from (0, 0) to (800, 600), a point at 0.5, 0.5 after the division lands at (600, 150).
// Points outside the rectangle are still returned; clipping is left to the painter.
std::optional<ImVec2> Projector::operator()(Vec3 p) const {
    const auto c = camera::clip_of(view_projection, p);
    // Points at or behind the eye have no positive w and would come out mirrored. The negated form
    // also turns away NaN.
    if (!(c[3] > 0.0F)) return std::nullopt;
    const float width = rect.GetWidth();
    const float height = rect.GetHeight();
    const ImVec2 out{rect.Min.x + (c[0] / c[3] * 0.5F + 0.5F) * width, rect.Min.y + (0.5F - c[1] / c[3] * 0.5F) * height};
    if (!painter::finite(out)) return std::nullopt;
    return out;
}

// The height must not be zero; `draw_tool_overlays` checks the rectangle before it calls this.
Projector projector(const camera::OrbitCamera& camera, const ImRect& rect) {
    return Projector{.view_projection = camera.view_projection(rect.GetWidth() / rect.GetHeight()), .rect = rect};
}

// Casts a ray from the viewer towards `q` and reports whether a visible model of the current plate
// is struck clearly before it. Each call walks the scene's models, so callers project first and
// limit how many points they ask about.
bool hidden(const scene::Scene& scene, const camera::OrbitCamera& camera, Vec3 q) {
    Vec3 start = camera.eye();
    // Orthographic sight lines are parallel, so the ray cannot start at the eye. It starts
    // straight behind `q` against the view direction, ten camera distances back, to lie in front
    // of what could cover it.
    if (camera.orthographic) {
        const Vec3 n = unit_or_zero(camera.eye() - camera.target);
        start = q + n * (camera.distance * 10.0F);
    }
    const Vec3 towards = q - start;
    const float far = length(towards);
    const Vec3 direction = unit_or_zero(towards);
    // `q` lies at the start, or the numbers are not finite: there is no ray to cast, and the point
    // counts as in view.
    if (direction == Vec3{0.0F, 0.0F, 0.0F}) return false;
    // The slack keeps the surface that `q` lies on from hiding it through rounding. At a distance
    // of 100 only hits nearer than 99.899 count.
    const float limit = 0.999F * far - 0.001F;
    const core_geometry::ray::Ray ray{.origin = start, .direction = direction};
    for (const scene::SceneObject& model : scene.objects) {
        if (model.plate != scene.current || !model.visible || !model.mesh || !model.bvh) continue;
        const auto hit = core_geometry::ray::raycast_placed(*model.mesh, *model.bvh, model.transform, ray);
        if (hit && hit->distance < limit) return true;
    }
    return false;
}

// Tints the given faces of one model. A face with a bad index, or with a corner that cannot be
// projected, is dropped whole, and the rest go to the painter as one list of triangles in the
// order of `faces`.
void wash(Painter& painter, const Projector& project, const scene::SceneObject& model,
          std::span<const std::uint32_t> faces) {
    if (!model.mesh) return;
    const auto& mesh = *model.mesh;
    // One matrix from model space to clip space: a wash projects up to 600,000 corners.
    const Mat4 matrix = model.transform.to_matrix();
    Projector placed{.view_projection = {}, .rect = project.rect};
    // This is view_projection * matrix with columns outermost: entry (r, j) sums over k the
    // projection's column k, row r, times the model's column j, row k. The order matters, as the
    // model's placement must act first.
    for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t r = 0; r < 4; ++r) {
            float sum = 0.0F;
            for (std::size_t k = 0; k < 4; ++k) sum += project.view_projection.cols[k][r] * matrix.cols[j][k];
            placed.view_projection.cols[j][r] = sum;
        }
    }
    // Faces are projected in parallel into their own slots, then the ones wholly in
    // front of the camera are packed together in order.
    // The buffers stay from frame to frame (the UI thread's own), so a wash shown for
    // many frames does not allocate and fault in megabytes each time.
    const std::size_t count = std::min(faces.size(), WASH_FACES_MAX);
    // Because these buffers are shared by successive calls on this thread, nothing may keep a
    // reference to their contents past the next wash. Their capacity stays at the largest wash
    // shown so far.
    static thread_local std::vector<painter::Corner> corner_buffer;
    // One byte per face lets two workers set neighbouring flags without a data race, which the
    // packed bits of `std::vector<bool>` would not.
    static thread_local std::vector<std::uint8_t> kept_buffer;
    // Plain references, so the worker threads below write into this thread's buffers.
    std::vector<painter::Corner>& corners = corner_buffer;
    std::vector<std::uint8_t>& kept = kept_buffer;
    // Resizing leaves corners of an earlier wash in place. They do no harm, since only slots whose
    // flag is set in this call are drawn.
    corners.resize(count * 3);
    // Must clear every flag: a face skipped for a bad index never writes its own, and an old 1
    // would draw stale corners.
    kept.assign(count, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const std::uint32_t face = faces[i];
            if (face >= mesh.triangles.size()) continue;
            const auto& t = mesh.triangles[face];
            bool in_front = true;
            // Stops at the first corner that fails, so a face's slots may be half written; its
            // flag of 0 keeps them from being used.
            for (std::size_t k = 0; k < 3 && in_front; ++k) {
                const std::uint32_t v = t[k];
                // A vertex index past the end is treated like a corner behind the camera.
                const auto p = v < mesh.positions.size() ? placed(mesh.positions[v]) : std::nullopt;
                if (p) {
                    corners[i * 3 + k] = painter::Corner{*p, colours::WASH};
                } else {
                    in_front = false;
                }
            }
            kept[i] = in_front ? 1 : 0;
        }
    });
    std::size_t out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (kept[i] == 0) continue;
        // `out` never passes `i`, so corners move only to earlier slots that have already been
        // read. With flags 1, 0, 1 the third face's corners move from slots 6 to 8 into 3 to 5,
        // and the list ends with 6 corners.
        if (out != i) std::copy_n(corners.begin() + static_cast<std::ptrdiff_t>(i * 3), 3,
                                  corners.begin() + static_cast<std::ptrdiff_t>(out * 3));
        ++out;
    }
    corners.resize(out * 3);
    if (!corners.empty()) painter.triangles(corners);
}

void tag(Painter& painter, std::string_view text, Colour colour, ImVec2 anchor) {
    boxed_label(painter, text, colour, anchor, 11.5F, 10.0F, 6.0F);
}

void dimension_label(Painter& painter, std::string_view text, Colour colour, ImVec2 anchor) {
    boxed_label(painter, text, colour, anchor, 11.0F, 8.0F, 4.0F);
}

// Draws brackets at the corners of each selected model's world box and its three sizes along the
// edges. The work grows quickly: up to 8 corners * 3 axes * 6 pieces = 144 sight tests per model,
// plus three for the labels, each a walk over the scene.
void selection_marks(Painter& painter, const scene::Scene& scene, const camera::OrbitCamera& camera,
                     const Projector& project) {
    for (const scene::ObjectId id : scene.selection) {
        const scene::SceneObject* model = scene.find(id);
        if (model == nullptr) continue;
        const auto bounds = model->world_bounds();
        if (!bounds) continue;
        const Vec3 lo = bounds->min;
        const Vec3 hi = bounds->max;
        const Vec3 size = hi - lo;
        for (int corner = 0; corner < 8; ++corner) {
            // The bits of `corner` choose the high side for x, y and z in turn: corner 5 (binary
            // 101) is high x, low y, high z.
            const Vec3 c{(corner & 1) != 0 ? hi.x : lo.x, (corner & 2) != 0 ? hi.y : lo.y, (corner & 4) != 0 ? hi.z : lo.z};
            for (int axis = 0; axis < 3; ++axis) {
                const float arm = BRACKET_SHARE * size[axis];
                // A box that is flat along this axis has no arm to draw.
                if (!(arm > 0.0F)) continue;
                // Arms point into the box. From a high corner at 20 with an arm of 3 the line runs
                // to 17, and from a low corner at 0 to 3.
                const float sign = (corner & (1 << axis)) != 0 ? -1.0F : 1.0F;
                for (std::size_t s = 0; s < BRACKET_SEGMENTS; ++s) {
                    const float f0 = static_cast<float>(s) / static_cast<float>(BRACKET_SEGMENTS);
                    const float f1 = static_cast<float>(s + 1) / static_cast<float>(BRACKET_SEGMENTS);
                    Vec3 p0 = c;
                    Vec3 p1 = c;
                    Vec3 mid = c;
                    p0[axis] += sign * arm * f0;
                    p1[axis] += sign * arm * f1;
                    mid[axis] += sign * arm * (f0 + f1) * 0.5F;
                    const auto a = project(p0);
                    const auto b = project(p1);
                    // The sight test comes last because it is the costly one. It is made at the
                    // middle of the piece, so a piece is shown or dropped whole.
                    if (!a || !b || hidden(scene, camera, mid)) continue;
                    painter.line(*a, *b, BRACKET_WIDTH, colours::BRACKET);
                }
            }
        }
        const Vec3 centre = (lo + hi) * 0.5F;
        // The labels sit at the middle of three box edges: x along the low y edge and y along the
        // high x edge, both at the bottom, and z up the edge at low x and low y.
        const std::array<Vec3, 3> at{Vec3{centre.x, lo.y, lo.z}, Vec3{hi.x, centre.y, lo.z}, Vec3{lo.x, lo.y, centre.z}};
        for (int axis = 0; axis < 3; ++axis) {
            const auto p = project(at[static_cast<std::size_t>(axis)]);
            if (!p || hidden(scene, camera, at[static_cast<std::size_t>(axis)])) continue;
            dimension_label(painter, fmt::format("{:.2f}", size[axis]), colours::AXES[static_cast<std::size_t>(axis)], *p);
        }
    }
}

// Works in one of two modes. With `planes` set it washes the picked planes and measures between
// them, and returns before the points are looked at; otherwise it marks the points, then the
// optional legs, then the straight line.
void measure_marks(Painter& painter, const measure::Measure& measure, const scene::Scene& scene,
                   const Projector& project) {
    if (measure.planes) {
        for (const auto* plane : {&measure.first_plane, &measure.second_plane}) {
            // The optional is tested before it is dereferenced. `plane_holds` also proves that the
            // model can be found, which the next line relies on when it dereferences `find`.
            if (!*plane || !plane_holds(**plane, scene)) continue;
            wash(painter, project, *scene.find((*plane)->object), (*plane)->faces);
        }
        if (!measure.first_plane || !measure.second_plane) return;
        const Vec3 p = measure.first_plane->point;
        const Vec3 a = measure.first_plane->normal;
        const Vec3 q = measure.second_plane->point;
        const Vec3 b = measure.second_plane->normal;
        // The absolute value makes planes that face each other count as parallel, like those
        // facing the same way. Rounding can bring the dot product of unit normals just above 1,
        // where acos gives NaN, hence the limit.
        const float angle = std::acos(std::min(std::fabs(dot(a, b)), 1.0F)) * DEGREES;
        // Signed distance of the second point from the first plane, along that plane's normal.
        const float along = dot(a, q - p);
        if (angle <= PARALLEL_DEG) {
            // Steps back along the normal to the foot of the perpendicular on the first plane.
            // With the normal (0, 0, 1), the first point at z 2 and the second at z 12, `along` is
            // 10, the line ends at z 2 and the label reads 10.00 mm.
            measured_line(painter, q, q - a * along, fmt::format("{:.2f} mm", std::fabs(along)), project, true);
        } else {
            // Planes at an angle have no single gap, so the label gives the angle and the distance
            // between the two picked points.
            measured_line(painter, q, p, fmt::format("{:.1f}°  {:.2f} mm", angle, length(q - p)), project, true);
        }
        return;
    }
    // Each point gets its dot as soon as it is set, before there is a second one to measure to.
    for (const auto* point : {&measure.first_point, &measure.second_point}) {
        if (!*point) continue;
        if (const auto s = project(**point)) painter.dot(*s, END_DOT, colours::ACCENT);
    }
    if (!measure.first_point || !measure.second_point) return;
    const Vec3 p1 = *measure.first_point;
    const Vec3 p2 = *measure.second_point;
    // The legs form a path from the first point to the second, along x, then y, then z. From (0,
    // 0, 0) to (3, 0, 4) there is a leg of 3.00 and one of 4.00, the y leg is left out, and the
    // straight line reads 5.00 mm.
    if (measure.show_deltas) {
        Vec3 from = p1;
        for (int axis = 0; axis < 3; ++axis) {
            Vec3 to = from;
            to[axis] = p2[axis];
            const float change = p2[axis] - p1[axis];
            const auto a = project(from);
            const auto b = project(to);
            if (std::fabs(change) > LEG_MIN_MM && a && b) {
                const Colour colour = colours::AXES[static_cast<std::size_t>(axis)];
                painter.dashed(*a, *b, LEG_DASH, LEG_GAP, LEG_WIDTH, colour);
                // The change keeps its sign here, so the label shows the direction from the first
                // point to the second.
                tag(painter, fmt::format("{:.2f}", change), colour, middle(*a, *b));
            }
            // Moves on even when the leg was not drawn, or the next leg would start from the wrong
            // place.
            from = to;
        }
    }
    measured_line(painter, p1, p2, fmt::format("{:.2f} mm", length(p2 - p1)), project, false);
}

// A box whose longest side is 100 gets a margin of 15; one of 10 would get 1.5 and is raised to 3.
float cut_margin(const scene::Bounds& bounds) {
    const Vec3 size = bounds.max - bounds.min;
    return std::max(CUT_SHARE * std::max({size.x, size.y, size.z}), CUT_MARGIN_MIN);
}

// Gives the rectangle of the cutting plane in world space: fixed along the cut axis and reaching
// past the model's box by the margin along the other two. None when the model has no bounds.
std::optional<std::array<Vec3, 4>> cut_corners(const core_engine::project::CutState& cut,
                                               const scene::SceneObject& model) {
    const auto bounds = model.world_bounds();
    if (!bounds) return std::nullopt;
    const float margin = cut_margin(*bounds);
    const int axis = static_cast<int>(cut.axis);
    // `u` and `v` become the two axes other than the cut's: y and z for x, x and z for y, x and y
    // for z. This needs the axis values to number x, y and z as 0, 1 and 2.
    const int u = axis == 0 ? 1 : 0;
    const int v = axis == 2 ? 1 : 2;
    const Vec3 pivot = transform_point(model.transform.to_matrix(), model.centre);
    // A cut across z is given as a height in the world. One across x or y is given from the
    // model's centre, so it follows the model when it is moved.
    const float at = axis == 2 ? cut.height_mm : cut.height_mm + pivot[axis];
    const float u0 = bounds->min[u] - margin;
    const float u1 = bounds->max[u] + margin;
    const float v0 = bounds->min[v] - margin;
    const float v1 = bounds->max[v] + margin;
    std::array<Vec3, 4> corners{};
    // The corners go round the rectangle, so joining them in order and closing the line does not
    // cross it.
    const std::array<std::pair<float, float>, 4> spans{{{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}}};
    for (std::size_t i = 0; i < 4; ++i) {
        Vec3 p;
        p[axis] = at;
        p[u] = spans[i].first;
        p[v] = spans[i].second;
        corners[i] = p;
    }
    return corners;
}

// Strokes nothing itself; it returns the window positions for the caller to draw. One corner that
// cannot be projected drops the outline, since a rectangle with three corners would mislead.
std::optional<std::array<ImVec2, 4>> draw_cut_plane(const core_engine::project::CutState& cut,
                                                    const scene::SceneObject& model, const Projector& project) {
    const auto corners = cut_corners(cut, model);
    if (!corners) return std::nullopt;
    std::array<ImVec2, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto p = project((*corners)[i]);
        if (!p) return std::nullopt;
        out[i] = *p;
    }
    return out;
}

void picked_parts(Painter& painter, const scene::Scene& scene, const supports::SupportTool& tool,
                  const Projector& project) {
    for (const supports::PickedPart& picked : tool.picked) {
        const scene::SceneObject* model = scene.find(picked.model);
        // The pick is an index kept from an earlier frame, so both the model and its frozen tree
        // may be gone.
        if (model == nullptr || picked.frozen >= model->supports.frozen.size()) continue;
        // Frozen trees are stored in the model's coordinates and need its matrix, while
        // `hovered_part` takes the nodes of built trees as they are.
        const auto points = part_points(model->supports.frozen[picked.frozen], picked.part, model->transform.to_matrix());
        if (points) draw_part(painter, *points, colours::PICKED_PART, project);
    }
}

void unplaced_marks(Painter& painter, const scene::Scene& scene, const camera::OrbitCamera& camera,
                    const Projector& project) {
    std::size_t tested = 0;
    for (const scene::SceneObject& model : scene.objects) {
        if (!scene.on_plate(model) || !scene::Scene::printable(model)) continue;
        for (const Vec3& p : inspector::supports::unplaced(model)) {
            const auto at = project(p);
            if (!at) continue;
            // Sight tests stop after a fixed number of projected marks, which bounds the cost of a
            // frame. Later marks are drawn as if in plain view. The count runs across the models
            // together, not per model.
            const bool behind = tested < UNPLACED_TESTED_MAX && hidden(scene, camera, p);
            ++tested;
            if (behind) {
                // A ring: the mark seen through what stands in front of it.
                painter.dot(*at, UNPLACED_RING_WIDTH, colours::UNPLACED_HIDDEN);
                painter.dot(*at, UNPLACED_HOLE, colours::UNPLACED_RING);
                continue;
            }
            // The wider dot goes down first and the smaller one on top, which leaves its edge
            // showing as a ring.
            painter.dot(*at, UNPLACED_RING_WIDTH, colours::UNPLACED_RING);
            painter.dot(*at, UNPLACED_DOT, colours::UNPLACED);
        }
    }
}

void hovered_part(Painter& painter, const scene::Scene& scene, const picking::Grab& grab, const Projector& project) {
    const scene::SceneObject* model = scene.find(grab.model);
    // The grab names its tree by index, which is checked against the trees built now before it is
    // used.
    if (model == nullptr || !model->supports.built || grab.tree >= model->supports.built->trees.size()) return;
    // The identity matrix is passed because the nodes of built trees are already in world
    // coordinates.
    const auto points = part_points(model->supports.built->trees[grab.tree], grab.part, Mat4::identity());
    if (points) draw_part(painter, *points, colours::HOVERED_PART, project);
}

// Makes two unit vectors at right angles to the unit vector `n` and to each other, without a
// square root. Taking the sign of n.z keeps s + n.z at least 1 in size: for (0, 0, -1) it is -2,
// where a fixed +1 would divide by zero. For (0, 0, 1) the result is the x and y axes.
std::pair<Vec3, Vec3> tangents(Vec3 n) {
    const float s = std::signbit(n.z) ? -1.0F : 1.0F;
    const float a = -1.0F / (s + n.z);
    const float b = n.x * n.y * a;
    return {Vec3{1.0F + s * n.x * n.x * a, s * b, -s * n.x}, Vec3{b, s + n.y * n.y * a, -n.y}};
}

// Lays a circle in the plane through `at` that is perpendicular to `normal`, so the ring tilts
// with the surface. The normal must be of unit length, or the tangents are skewed and the radius
// is wrong.
std::optional<std::vector<ImVec2>> brush_ring(Vec3 at, Vec3 normal, float radius, const Projector& project) {
    const auto [t1, t2] = tangents(normal);
    std::vector<ImVec2> ring;
    ring.reserve(RING_POINTS);
    for (std::size_t k = 0; k < RING_POINTS; ++k) {
        // The angles stop one step short of a full turn, so the first point is not repeated; the
        // caller draws the line as closed.
        const float theta = static_cast<float>(k) * 2.0F * std::numbers::pi_v<float> / static_cast<float>(RING_POINTS);
        const auto p = project(at + (t1 * std::cos(theta) + t2 * std::sin(theta)) * radius);
        // One point that cannot be projected drops the whole ring, not just a part of it.
        if (!p) return std::nullopt;
        ring.push_back(*p);
    }
    return ring;
}

// Lists the selected models that still exist. Both lists grow together, so index i means the same
// model in each, which `apply` depends on. The position is that of the model's centre in the
// world, not its translation, so the gizmo turns a model about its centre.
Targets targets_of(const scene::Scene& scene) {
    Targets out;
    for (const scene::ObjectId id : scene.selection) {
        const scene::SceneObject* model = scene.find(id);
        if (model == nullptr) continue;
        const auto& t = model->transform;
        out.ids.push_back(id);
        out.targets.push_back(gizmo::Target{.rotation = gizmo::of(t.rotation),
                                            .position = gizmo::of(transform_point(t.to_matrix(), model->centre)),
                                            .scale = gizmo::of(t.scale)});
    }
    return out;
}

void apply(scene::Scene& scene, std::span<const scene::ObjectId> ids, std::span<const gizmo::Target> results) {
    // Stops at the shorter list, so a mismatch in length leaves the remaining models as they are.
    for (std::size_t i = 0; i < ids.size() && i < results.size(); ++i) {
        scene::SceneObject* model = scene.find(ids[i]);
        if (model == nullptr) continue;
        auto& placement = model->transform;
        // The turn still missing from the model's present rotation to the wanted one: delta *
        // present = wanted. Applying the same result twice therefore turns the model only once.
        const gizmo::DQuat delta = gizmo::normalised(results[i].rotation) * gizmo::inverse(gizmo::of(placement.rotation));
        placement = placement.turned(gizmo::to_float(delta));
        // Must be read after the turn, as the translation below depends on the new rotation.
        const core_geometry::math::Mat3 linear = placement.linear();
        const gizmo::DVec3 pivot = gizmo::of(model->centre);
        gizmo::DVec3 turned_pivot;
        for (int r = 0; r < 3; ++r) {
            double sum = 0.0;
            for (int c = 0; c < 3; ++c) sum += double{linear(r, c)} * (c == 0 ? pivot.x : (c == 1 ? pivot.y : pivot.z));
            (r == 0 ? turned_pivot.x : (r == 1 ? turned_pivot.y : turned_pivot.z)) = sum;
        }
        // Puts the centre at the wanted position by taking away where the turned linear part
        // carries it. With the centre at (10, 0, 0), a turn of 90 degrees about z takes it to (0,
        // 10, 0); for a wanted (50, 50, 0) the translation becomes (50, 40, 0).
        placement.translation = gizmo::to_float(results[i].position - turned_pivot);
    }
}

std::pair<gizmo::Config, gizmo::Config> gizmo_configs(const state::View& view, const ImRect& rect,
                                                      std::optional<gizmo::DQuat> primary) {
    const float aspect = rect.GetWidth() / rect.GetHeight();
    const pick::Rect r = picking::rect_of(rect);
    gizmo::Config rotation = gizmo::show(view.camera, aspect, r, view.snapping, gizmo::ROTATION_MODES, 52.0F);
    gizmo::Config translation = gizmo::show(view.camera, aspect, r, view.snapping, gizmo::TRANSLATION_MODES, 100.0F);
    // Both gizmos take the same frame, so their axes agree. With no primary target the frames stay
    // as `show` set them, even with local axes chosen.
    if (view.axes == state::Axes::Local && primary) {
        rotation.frame = gizmo::frame_of(*primary);
        translation.frame = rotation.frame;
    }
    return {rotation, translation};
}

}  // namespace overlays

namespace {

using overlays::Projector;

constexpr float CUT_WIDTH = 1.0F;
constexpr float RING_WIDTH = 1.5F;

bool primary_or_other_down(const StagePointer& pointer) { return pointer.primary_down || pointer.other_down; }

// Draws the selection's marks, then the face picking of the orient tool, then updates and draws
// the gizmos. A drag writes to the scene here, in the middle of drawing, so the marks drawn first
// still show the placement before this frame's change.
void select_tool(painter::Painter& painter, Window& window, const ImRect& rect, const StagePointer& pointer,
                 const gizmo::Input& input, const Projector& project) {
    scene::Scene& scene = window.doc.scene;
    const camera::OrbitCamera& camera = window.view.camera;
    overlays::selection_marks(painter, scene, camera, project);

    orient::OrientTool& orient = window.tools.orient;
    if (orient.picking) {
        // The pick is renewed only while the pointer is over the stage. When it leaves, the last
        // pick stays and goes on being shown.
        if (pointer.hovered && pointer.position) {
            const pick::Point at{(*pointer.position)[0], (*pointer.position)[1]};
            const auto hit = pick::pick_surface(scene, camera, picking::rect_of(rect), at);
            const scene::SceneObject* model = hit ? scene.find(hit->model) : nullptr;
            // The face index is narrowed to 32 bits on the next line, so a larger one is treated
            // as a miss.
            if (model != nullptr && hit->hit.face <= UINT32_MAX) {
                orient.point_at(*model, static_cast<std::uint32_t>(hit->hit.face));
            } else {
                orient.picked.reset();
            }
        }
        if (orient.picked) {
            const scene::SceneObject* model = scene.find(orient.picked->id);
            // The picked faces belong to the mesh they were found on, so they are shown only while
            // the model still has that mesh.
            if (model != nullptr && model->mesh && identity::of(model->mesh) == orient.picked->mesh) {
                overlays::wash(painter, project, *model, orient.picked->faces);
            }
        }
    }

    state::View& view = window.view;
    // While the gizmos are not shown, both are reset in every frame, so none of their state from
    // before is left when they return.
    if (!gizmo_shown(window.tool, scene, view, window.tools)) {
        view.rotate_gizmo.reset();
        view.move_gizmo.reset();
        return;
    }
    overlays::Targets targets = overlays::targets_of(scene);
    // Local axes follow the primary model: the last of the selection in the scene.
    const std::optional<gizmo::DQuat> primary =
        targets.targets.empty() ? std::nullopt : std::optional(targets.targets.back().rotation);
    const auto [turning, moving] = overlays::gizmo_configs(view, rect, primary);
    // The turning gizmo is asked first and wins; while either holds a drag the other
    // sees no pointer.
    const auto turned = view.rotate_gizmo.update(turning, targets.targets, view.move_gizmo.held() ? input.blocked() : input);
    // Must follow the other update, as it asks whether the turning gizmo has the pointer after
    // this frame's input.
    const auto moved = view.move_gizmo.update(moving, targets.targets, view.rotate_gizmo.focused() ? input.blocked() : input);
    const auto& result = turned ? turned : moved;
    // The result holds one target per model at the press; a selection that changed
    // since is not written over.
    if (result && result->targets.size() == targets.ids.size()) {
        overlays::apply(scene, targets.ids, result->targets);
        // The targets are read back from the scene so that the gizmos are drawn where the models
        // stand now.
        targets = overlays::targets_of(scene);
    }
    // The turning gizmo is drawn last and so lies on top, in line with its being asked first for
    // the pointer.
    view.move_gizmo.draw(painter, moving, targets.targets);
    view.rotate_gizmo.draw(painter, turning, targets.targets);
}

// Shows the brush as a ring on the surface under the pointer, coloured by what it would do. There
// is no ring when placing, off the stage or over no model.
void paint_tool(painter::Painter& painter, Window& window, const ImRect& rect, const StagePointer& pointer,
                const Projector& project) {
    using quorvel_app::supports::PaintMode;
    const auto& tool = window.tools.supports;
    overlays::Colour colour;
    switch (tool.paint_mode) {
        case PaintMode::Place: return;
        case PaintMode::Fill: colour = overlays::colours::ACCENT; break;
        case PaintMode::Block: colour = overlays::colours::WARNING_RED; break;
        case PaintMode::Erase: colour = overlays::colours::STONE; break;
    }
    if (!pointer.position) return;
    const pick::Point at{(*pointer.position)[0], (*pointer.position)[1]};
    // The position is tested against the rectangle itself and not through `hovered`; its edges
    // count as inside.
    if (!(at.x >= rect.Min.x && at.x <= rect.Max.x && at.y >= rect.Min.y && at.y <= rect.Max.y)) return;
    const auto hit = pick::pick_surface(window.doc.scene, window.view.camera, picking::rect_of(rect), at);
    if (!hit) return;
    const auto ring = overlays::brush_ring(hit->hit.point, hit->hit.normal, tool.brush_radius_mm, project);
    if (ring) painter.polyline(*ring, true, RING_WIDTH, colour);
}

}  // namespace

bool gizmo_shown(workspace::Tool tool, const scene::Scene& scene, const state::View& view,
                 const state::Tools& tools) {
    if (tool != workspace::Tool::Select || view.shortcuts_open || view.find_open || tools.orient.picking) return false;
    // A selection may hold ids whose models are gone; at least one must still be found for the
    // gizmo to have something to act on.
    return std::any_of(scene.selection.begin(), scene.selection.end(),
                       [&](scene::ObjectId id) { return scene.find(id) != nullptr; });
}

bool gizmo_shown(const state::Parts& parts) { return gizmo_shown(parts.tool, parts.doc.scene, parts.view, parts.tools); }

// The overload the others lead to. The painter and the gizmo input come from the caller, so it
// depends on neither a draw list nor the toolkit's present state.
void draw_tool_overlays(painter::Painter& painter, Window& window, const ImRect& rect, const StagePointer& pointer,
                        const gizmo::Input& input) {
    // The projection and the gizmo settings divide by the height, so an empty or NaN rectangle
    // must end here.
    if (!(rect.GetWidth() > 0.0F) || !(rect.GetHeight() > 0.0F)) return;
    const Projector project = overlays::projector(window.view.camera, rect);
    scene::Scene& scene = window.doc.scene;
    // Changing the tool in the middle of a drag must not leave a gizmo holding it, so both are
    // reset while another tool is in use.
    if (window.tool != workspace::Tool::Select) {
        window.view.rotate_gizmo.reset();
        window.view.move_gizmo.reset();
    }
    switch (window.tool) {
        case workspace::Tool::Select: select_tool(painter, window, rect, pointer, input, project); break;
        case workspace::Tool::Measure: overlays::measure_marks(painter, window.tools.measure, scene, project); break;
        case workspace::Tool::Cut: {
            if (scene.selection.empty()) break;
            // With several models selected, the plane is shown for the last one only.
            const scene::SceneObject* model = scene.find(scene.selection.back());
            if (model == nullptr) break;
            if (const auto corners = overlays::draw_cut_plane(window.tools.cut.state, *model, project)) {
                painter.polyline(*corners, true, CUT_WIDTH, overlays::colours::CUT_PLANE);
            }
            break;
        }
        case workspace::Tool::Supports: {
            overlays::unplaced_marks(painter, scene, window.view.camera, project);
            overlays::picked_parts(painter, scene, window.tools.supports, project);
            // The hover mark is left out while a button is down, which also spares the search
            // under the pointer during a drag.
            if (pointer.hovered && pointer.position && !primary_or_other_down(pointer)) {
                const ImVec2 at{(*pointer.position)[0], (*pointer.position)[1]};
                if (const auto grab = picking::grab_under_cursor(window, rect, at)) {
                    overlays::hovered_part(painter, scene, *grab, project);
                }
            }
            break;
        }
        case workspace::Tool::Paint: paint_tool(painter, window, rect, pointer, project); break;
        default: break;
    }
}

void draw_tool_overlays(painter::Painter& painter, Window& window, const ImRect& rect, const StagePointer& pointer) {
    // Takes the gizmo input from the toolkit at the time of the call, so this must run inside the
    // frame being drawn.
    draw_tool_overlays(painter, window, rect, pointer, gizmo::Input::from_toolkit(pointer.hovered));
}

void draw_tool_overlays(ImDrawList& list, Window& window, const ImRect& rect, const StagePointer& pointer) {
    // The painter holds the list only for this call, so the list need not outlive it.
    painter::DrawListPainter painter(list, rect);
    draw_tool_overlays(painter, window, rect, pointer);
}

}  // namespace quorvel_app::panels::viewport_panel
