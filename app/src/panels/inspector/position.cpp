/*
 * Moves, turns, scales and mirrors scene models, and draws the ImGui rows that drive those edits.
 * The position, rotation and scale rows look the model up by id each frame, derive their numbers
 * from its transform and pass a changed one to an edit function. Turns and scalings keep the
 * centre of mass: its world position is read first, the new transform is built on a copy, and the
 * translation is then solved from that point. The rotation and scale resets also drop the model
 * onto the plate. Mirroring works on the scene's selection instead.
 */
#include "quorvel_app/panels/inspector/position.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core_geometry/transform.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/field.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::inspector::position {

namespace button = ui::widgets::button;
namespace field = ui::widgets::field;
namespace layout = ui::widgets::layout;
namespace toggle = ui::widgets::toggle;
using core_geometry::math::Mat3;
using scene::SceneObject;

namespace {

constexpr std::array<const char*, 3> LETTERS{"X", "Y", "Z"};
constexpr ui::theme::Colour CAPTION_GREY{169, 167, 163, 255};
constexpr float SPACING = 8;  // the theme's horizontal item spacing
constexpr float LABEL_SIZE = 12.5F;
constexpr float UNIT_SIZE = 11;
// The lower end is lowest(), because min() of a float is the smallest positive normal value and
// would shut out zero and negatives.
constexpr field::Range<float> WHOLE{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max()};

// ---- Quaternions in double precision, (x, y, z, w), Hamilton products.

struct DQuat {
    double x = 0, y = 0, z = 0, w = 1;
};

DQuat of(Quat q) { return {q.x, q.y, q.z, q.w}; }
Quat to_float(DQuat q) {
    return {static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z), static_cast<float>(q.w)};
}

// The order counts: as a rotation the result turns by b first and then by a.
DQuat product(DQuat a, DQuat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The conjugate: the inverse of a unit quaternion.
DQuat conjugate(DQuat q) { return {-q.x, -q.y, -q.z, q.w}; }

// The unit quaternion; no turn for one without a usable length.
DQuat unit(DQuat q) {
    const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A zero, infinite or NaN length would spread NaN through the division, so it yields the
    // identity instead.
    if (!std::isfinite(n) || n == 0) return {};
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// A quaternion holds half the angle, hence 360 and not 180: 90 degrees about Z gives z = w =
// 0.7071. The axis must be 0, 1 or 2; any other leaves only the cosine, which is not a unit
// quaternion in general.
DQuat about_axis(int axis, double degrees) {
    const double half = degrees * std::numbers::pi / 360.0;
    DQuat q{0, 0, 0, std::cos(half)};
    const double s = std::sin(half);
    if (axis == 0) q.x = s;
    if (axis == 1) q.y = s;
    if (axis == 2) q.z = s;
    return q;
}

// For example 33.3333 becomes 33.33, and -0.004 becomes 0 rather than -0.
double rounded_hundredths(double degrees) {
    // std::round takes halves away from zero; adding +0 turns −0 into 0.
    return std::round(degrees * 100.0) / 100.0 + 0.0;
}

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const Mat3& m) { return finite(m.cols[0]) && finite(m.cols[1]) && finite(m.cols[2]); }
bool finite(Quat q) { return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w); }
bool finite(const core_geometry::transform::Transform& t) {
    return finite(t.translation) && finite(t.rotation) && finite(t.scale) && finite(t.stretch);
}

// Puts `placement` in place with the centre of mass at `p`; refused (false) when the
// result is not finite.
bool place_keeping(SceneObject& model, core_geometry::transform::Transform placement, Vec3 p) {
    placement.translation = p - placement.linear() * model.centre;
    if (!finite(placement)) return false;
    model.transform = placement;
    return true;
}

// Turns the placement by `q`, the centre of mass kept.
void turn_by(SceneObject& model, DQuat q) {
    // Must be read before the transform changes, as it is the point the turn has to leave in
    // place.
    const Vec3 p = centre_world(model);
    (void)place_keeping(model, model.transform.turned(to_float(unit(q))), p);
}

// The extents of the last mesh sized, by mesh identity.
struct ExtentCache {
    std::uint64_t mesh = identity::NONE;
    Vec3 extent;
};

// Spares a walk over all vertices in each frame. There is one entry per ImGui id, so showing
// another mesh replaces it. The entry is trusted as long as the identity matches: a mesh altered
// under the same identity would keep its old extent.
Vec3 extent_cached(const SceneObject& model) {
    if (!model.mesh) return {};
    const std::uint64_t serial = identity::of(model.mesh);
    const ImGuiID id = ImGui::GetID("model extent");
    if (const ExtentCache* c = ui::memory::get<ExtentCache>(id); c != nullptr && c->mesh == serial) return c->extent;
    const Vec3 extent = model_extent(*model.mesh);
    ui::memory::put(id, ExtentCache{serial, extent});
    return extent;
}

// The text is passed as a pair of pointers, so it need not end in a zero; the limits given mean no
// maximum width and no wrapping.
float text_width(std::string_view text, float size) {
    return button::proportional(size)->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

float available() { return std::max(ImGui::GetContentRegionAvail().x, 0.0F); }

}  // namespace

// ---- Rotation angles.

Vec3 euler_degrees(Quat q) {
    const DQuat u = unit(of(q));
    // The rotation matrix's entries the decomposition needs (row, column).
    const double r00 = 1 - 2 * (u.y * u.y + u.z * u.z);
    const double r01 = 2 * (u.x * u.y - u.z * u.w);
    const double r02 = 2 * (u.x * u.z + u.y * u.w);
    const double r10 = 2 * (u.x * u.y + u.z * u.w);
    const double r11 = 1 - 2 * (u.x * u.x + u.z * u.z);
    const double r12 = 2 * (u.y * u.z - u.x * u.w);
    const double r22 = 1 - 2 * (u.x * u.x + u.y * u.y);
    // Rounding can push the entry slightly past 1, where asin would return NaN.
    const double s = std::clamp(r02, -1.0, 1.0);
    const double y = std::asin(s);
    double x = 0;
    double z = 0;
    // Near Y = ±90 the entries used in the other branch go to zero, so their angles would be
    // noise. Here z stays 0 and x takes the sum of both at +90 or their difference at -90: (20,
    // 90, 30) reads back as (50, 90, 0), the same rotation.
    if (std::abs(std::abs(r02) - 1.0) <= 1e-6) {
        // Gimbal lock: x and z turn about the same axis; keep the whole turn in x.
        x = std::atan2(s > 0 ? r10 : -r10, r11);
    } else {
        // Both arguments of each atan2 carry the factor cos y, which is positive here and cancels
        // out.
        x = std::atan2(-r12, r22);
        z = std::atan2(-r01, r00);
    }
    constexpr double DEG = 180.0 / std::numbers::pi;
    return {static_cast<float>(x * DEG), static_cast<float>(y * DEG), static_cast<float>(z * DEG)};
}

Vec3 shown_degrees(Quat q) {
    const Vec3 d = euler_degrees(q);
    return {static_cast<float>(rounded_hundredths(d.x)), static_cast<float>(rounded_hundredths(d.y)),
            static_cast<float>(rounded_hundredths(d.z))};
}

// Seen in the fixed world axes, the model turns about Z first, then Y, then X. This undoes
// euler_degrees, though at Y = ±90 other angles may come back for the same rotation.
Quat from_euler_degrees(Vec3 degrees) {
    return to_float(unit(product(product(about_axis(0, degrees.x), about_axis(1, degrees.y)), about_axis(2, degrees.z))));
}

// ---- Placement edits.

Vec3 centre_world(const SceneObject& model) {
    return core_geometry::math::transform_point(model.transform.to_matrix(), model.centre);
}

// Moves the model without turning or scaling it; a point that gives a non-finite translation is
// dropped silently.
void keep_centre(SceneObject& model, Vec3 p) { (void)place_keeping(model, model.transform, p); }

// Shifts z alone, so a lowest point at -3 rises by 3. The raft lift is not touched; callers clear
// it when this returns true.
bool put_on_plate(SceneObject& model) {
    const auto bounds = model.world_bounds();
    if (!bounds) return false;
    model.transform.translation.z += -bounds->min.z;
    return true;
}

// One reading of the bounds serves all three axes, as a shift does not change the box. The box's
// middle goes over the plate's middle and its bottom to z = 0.
bool move_reset(SceneObject& model, const Volume& volume) {
    const auto b = model.world_bounds();
    if (!b) return false;
    model.transform.translation =
        model.transform.translation + Vec3{volume[0] / 2 - (b->min.x + b->max.x) / 2,
                                           volume[1] / 2 - (b->min.y + b->max.y) / 2, -b->min.z};
    return true;
}

void rotation_reset(SceneObject& model) {
    // The conjugate of the present rotation cancels it, and turn_by keeps the centre in place
    // until the model drops to the plate.
    turn_by(model, conjugate(unit(of(model.transform.rotation))));
    if (put_on_plate(model)) model.set_raft_lift_mm(0);
}

void scale_reset(SceneObject& model) {
    const Vec3 p = centre_world(model);
    core_geometry::transform::Transform t = model.transform;
    for (int a = 0; a < 3; ++a) {
        const float s = t.scale[a];
        // Only the size of the factor is reset: -2.5 becomes -1, so a mirrored model stays
        // mirrored.
        if (!std::isnan(s)) t.scale[a] = std::copysign(1.0F, s);
    }
    // Scaling along global axes is held in the stretch, so resetting the factors alone would leave
    // it behind.
    t.stretch = Mat3::identity();
    // A NaN factor is kept as it is, so the translation is set without the finite check.
    t.translation = p - t.linear() * model.centre;
    model.transform = t;
    if (put_on_plate(model)) model.set_raft_lift_mm(0);
}

void set_angles(SceneObject& model, Vec3 degrees) {
    const DQuat wanted = of(from_euler_degrees(degrees));
    // Undoes the old rotation first and then applies the wanted one, so the turn handed on is the
    // difference between the two.
    turn_by(model, product(wanted, conjugate(unit(of(model.transform.rotation)))));
}

void turn_about(SceneObject& model, int axis, float degrees, state::Axes axes) {
    if (axis < 0 || axis > 2) return;
    const DQuat q = about_axis(axis, degrees);
    if (axes == state::Axes::Global) {
        turn_by(model, q);
        return;
    }
    const DQuat old = unit(of(model.transform.rotation));
    // Rewrites a turn about the model's own axis as one in world axes, since turn_by takes those.
    // For a model already turned 90 degrees about Z, a turn about its own X becomes one about
    // world Y.
    turn_by(model, product(product(old, q), conjugate(old)));
}

// ---- Scale.

Vec3 model_extent(const core_geometry::mesh::Mesh& mesh) {
    if (mesh.positions.empty()) return {};
    Vec3 lo = mesh.positions.front();
    Vec3 hi = lo;
    for (const Vec3& p : mesh.positions) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    return hi - lo;
}

// The ratio is the length of the transformed model axis, so a mirror does not show: an extent of
// 20 at a scale of -1.5 gives ratio 1.5 and local size 30. Global sizes come from the world box
// instead, or from the local formula if there are no bounds.
Sizes sizes_of(const SceneObject& model, state::Axes axes, Vec3 extent) {
    Sizes s;
    const Mat3 l = model.transform.linear();
    const std::optional<scene::Bounds> bounds =
        axes == state::Axes::Global ? model.world_bounds() : std::optional<scene::Bounds>{};
    for (int a = 0; a < 3; ++a) {
        const auto i = static_cast<std::size_t>(a);
        s.ratio[i] = core_geometry::math::length(l.cols[i]);
        s.size[i] = bounds ? bounds->max[a] - bounds->min[a] : extent[a] * s.ratio[i];
    }
    return s;
}

// Turns an edit into a factor on the present scale; the size field goes first. From 20 to 30 mm
// gives 1.5, and 300 % typed over a ratio of 1.5 gives 2. An old value of zero cannot be scaled to
// a new one, so it makes no request.
std::optional<ScaleRequest> scale_request(int axis, float old_size, float new_size, bool size_changed,
                                          float old_ratio, float new_percent, bool ratio_changed) {
    if (size_changed && old_size > 0) return ScaleRequest{axis, new_size / old_size};
    if (ratio_changed && old_ratio > 0) return ScaleRequest{axis, (new_percent / 100) / old_ratio};
    return std::nullopt;
}

bool apply_scale(SceneObject& model, const ScaleRequest& request, const Sizes& sizes, bool keep_proportions,
                 state::Axes axes) {
    if (request.axis < 0 || request.axis > 2) return false;
    const auto a = static_cast<std::size_t>(request.axis);
    const float f = request.factor;
    // Raises the factor just enough that ratio * factor does not fall below MIN_RATIO. This also
    // lifts a zero or negative factor to a positive one, so scaling never mirrors. A NaN ratio
    // gives no usable floor, and the factor passes unchanged.
    const auto floored = [f](float ratio) {
        const float q = MIN_RATIO / ratio;
        return std::isnan(q) ? f : std::max(f, q);
    };
    const Vec3 p = centre_world(model);
    core_geometry::transform::Transform t = model.transform;
    if (keep_proportions) {
        // The smallest ratio sets the floor for the shared factor; flooring each axis by itself
        // would break the proportions.
        const float least = std::min({sizes.ratio[0], sizes.ratio[1], sizes.ratio[2]});
        const float k = floored(std::max(least, MIN_RATIO));
        t.scale = t.scale * k;
    } else {
        const float k = floored(std::max(sizes.ratio[a], MIN_RATIO));
        if (axes == state::Axes::Local) {
            t.scale[request.axis] *= k;
        } else {
            Vec3 factors{1, 1, 1};
            factors[request.axis] = k;
            // A global factor acts along the world axes, which on a turned model are not its own,
            // so it cannot go into the per-axis scale.
            t = t.stretched(factors);
        }
    }
    return place_keeping(model, t, p);
}

// ---- Mirror.

std::vector<scene::ObjectId> mirror_picked(scene::Scene& scene, int axis, bool keep_original) {
    // A copy, because select_many below replaces the selection.
    const std::vector<scene::ObjectId> picked = scene.selection;
    if (!keep_original) {
        for (const scene::ObjectId id : picked) (void)scene.mirror(id, axis);
        return {};
    }
    std::vector<scene::ObjectId> copies;
    for (const scene::ObjectId id : picked) {
        // Looked up again for each id: duplicate adds to the scene, so a pointer from before it
        // may no longer hold.
        const SceneObject* model = scene.find(id);
        if (model == nullptr) continue;
        const auto b = model->world_bounds();
        if (!b) continue;
        // The copy moves along X by the original's width plus the gap, whichever axis is mirrored:
        // a model 30 wide gets its copy 30 + COPY_GAP_MM further on.
        if (auto copy = scene.duplicate(id, Vec3{b->max.x - b->min.x + COPY_GAP_MM, 0, 0})) copies.push_back(*copy);
    }
    // With nothing copied, the old selection is left as it was.
    if (copies.empty()) return copies;
    scene.select_many(copies);
    for (const scene::ObjectId id : copies) (void)scene.mirror(id, axis);
    return copies;
}

// ---- Drawing.

void label_column(int axis, std::string_view unit) {
    // The clamp keeps an axis outside 0 to 2 from reading past the letter and colour tables.
    const auto i = static_cast<std::size_t>(std::clamp(axis, 0, 2));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(LABEL_WIDTH, ROW_HEIGHT));
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float cy = at.y + ROW_HEIGHT / 2;
    constexpr std::array<ui::theme::Colour, 3> COLOURS{ui::theme::palette.axis_x, ui::theme::palette.axis_y,
                                                       ui::theme::palette.axis_z};
    button::text_left_centre(list, at.x, cy, LETTERS[i], LABEL_SIZE, COLOURS[i]);
    if (!unit.empty()) {
        const float left = at.x + text_width(LETTERS[i], LABEL_SIZE) + 4;
        button::text_left_centre(list, left, cy, unit, UNIT_SIZE, ui::theme::palette.text_weak);
    }
}

void caption(std::string_view text, std::string_view unit, float width) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // In a narrow panel the caller's subtraction can give a negative width, which is taken as
    // zero.
    ImGui::Dummy(ImVec2(std::max(width, 0.0F), CAPTION_HEIGHT));
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float cy = at.y + CAPTION_HEIGHT / 2;
    button::text_left_centre(list, at.x, cy, text, UNIT_SIZE, CAPTION_GREY);
    if (!unit.empty()) {
        button::text_left_centre(list, at.x + text_width(text, UNIT_SIZE) + 4, cy, unit, UNIT_SIZE, CAPTION_GREY);
    }
}

void axes(state::Axes& axes) {
    static constexpr std::array<std::pair<std::string_view, state::Axes>, 2> OPTIONS{
        {{"Global", state::Axes::Global}, {"Local", state::Axes::Local}}};
    const toggle::Segmented<state::Axes> control{.width = available(), .options = OPTIONS};
    (void)control.show(axes);
}

void position(scene::Scene& scene, scene::ObjectId id) {
    SceneObject* model = scene.find(id);
    if (model == nullptr) return;
    const Vec3 p = centre_world(*model);
    Vec3 edited = p;
    bool changed = false;
    for (int a = 0; a < 3; ++a) {
        label_column(a, "mm");
        ImGui::SameLine(0, SPACING);
        const std::string name = fmt::format("Move along {}", LETTERS[static_cast<std::size_t>(a)]);
        // The |= evaluates the field whatever came before, so all three are drawn even after an
        // edit in an earlier one.
        changed |= field::boxed_field({.name = name, .unit = {}, .width = available()}, edited[a], 0.1, 2, WHOLE);
    }
    // Applied once, after the last field; a non-finite entry is dropped and the next frame shows
    // the old position again.
    if (changed && finite(edited)) keep_centre(*model, edited);
}

void rotation(scene::Scene& scene, scene::ObjectId id, state::Axes axes) {
    SceneObject* model = scene.find(id);
    if (model == nullptr) return;
    // The fields edit the rounded angles, and only a change writes them back, so merely showing a
    // model does not shift its rotation. Editing one angle does send the other two as rounded.
    const Vec3 shown = shown_degrees(model->transform.rotation);
    Vec3 edited = shown;
    bool changed = false;
    std::optional<std::pair<int, float>> turn;
    for (int a = 0; a < 3; ++a) {
        // The turn buttons have the same labels in each row, so the row number keeps their ids
        // apart.
        ImGui::PushID(a);
        label_column(a, "°");
        ImGui::SameLine(0, SPACING);
        const std::string name = fmt::format("Rotation about {}", LETTERS[static_cast<std::size_t>(a)]);
        const float width = available() - 2 * (SPACING + TURN_BUTTON_WIDTH);
        changed |= field::boxed_field({.name = name, .unit = {}, .width = width}, edited[a], 0.5, 2, WHOLE);
        for (const float t : {-TURN_DEGREES, TURN_DEGREES}) {
            ImGui::SameLine(0, SPACING);
            const std::string label = fmt::format("{:+}°", static_cast<int>(t));
            if (button::filled_button("", label, ImVec2(TURN_BUTTON_WIDTH, ROW_HEIGHT), looks::secondary_colours())
                    .clicked) {
                turn = std::pair{a, t};
            }
        }
        ImGui::PopID();
    }
    // An edited angle wins over a turn button clicked in the same frame.
    if (changed) {
        if (finite(edited)) set_angles(*model, edited);
    } else if (turn) {
        // The choice of axes matters to the buttons only; typed angles set the whole rotation.
        turn_about(*model, turn->first, turn->second, axes);
    }
}

void scale(scene::Scene& scene, scene::ObjectId id, bool& keep_proportions, state::Axes axes) {
    SceneObject* model = scene.find(id);
    if (model == nullptr) return;
    // Measured once before the fields are drawn, so all rows and the final request refer to the
    // same starting sizes.
    const Sizes sizes = sizes_of(*model, axes, extent_cached(*model));
    const float w = (available() - LABEL_WIDTH - 2 * SPACING) / 2;

    // Header: the captions over the two columns and the proportions toggle.
    const float indent = std::round((LABEL_WIDTH + SPACING) * 32) / 32;
    ImGui::Dummy(ImVec2(indent, CAPTION_HEIGHT));
    ImGui::SameLine(0, 0);
    caption("Size", "mm", w);
    ImGui::SameLine(0, SPACING);
    // Shortened by the toggle and its gap, so the toggle ends flush with the right edge of the
    // ratio column.
    caption("Ratio", "%", w - CAPTION_HEIGHT - SPACING);
    ImGui::SameLine(0, SPACING);
    if (button::square("\uE2E2", KEEP_PROPORTIONS,
                       {.size = CAPTION_HEIGHT, .glyph_size = 16, .selected = keep_proportions})
            .clicked) {
        keep_proportions = !keep_proportions;
    }

    std::optional<ScaleRequest> request;
    for (int a = 0; a < 3; ++a) {
        const auto i = static_cast<std::size_t>(a);
        label_column(a, {});
        ImGui::SameLine(0, SPACING);
        float size = sizes.size[i];
        // The size at which the ratio would reach MIN_RATIO: 30 mm at a ratio of 1.5 is 20 mm at
        // full scale, so the least is 20 * MIN_RATIO.
        const float least = size / std::max(sizes.ratio[i], MIN_RATIO) * MIN_RATIO;
        const bool size_changed = field::boxed_field({.name = fmt::format("{} size", LETTERS[i]), .unit = {}, .width = w},
                                                     size, 0.1, 2, {least, std::numeric_limits<float>::max()});
        ImGui::SameLine(0, SPACING);
        float percent = sizes.ratio[i] * 100;
        const bool ratio_changed =
            field::boxed_field({.name = fmt::format("{} ratio", LETTERS[i]), .unit = {}, .width = w}, percent, 0.5, 2,
                               {MIN_RATIO * 100, std::numeric_limits<float>::max()});
        // The first edited row wins, as the model takes one request per frame.
        if (!request) request = scale_request(a, sizes.size[i], size, size_changed, sizes.ratio[i], percent, ratio_changed);
    }
    if (request) (void)apply_scale(*model, *request, sizes, keep_proportions, axes);
}

void mirror(scene::Scene& scene, bool& keep_original) {
    const float column = (available() - 2 * SPACING) / 3;
    // The click is held until the switch below is drawn, so mirroring uses the switch's state of
    // this frame and the scene changes after the last widget.
    std::optional<int> across;
    for (int a = 0; a < 3; ++a) {
        if (a > 0) ImGui::SameLine(0, SPACING);
        const std::string label = fmt::format("Across {}", LETTERS[static_cast<std::size_t>(a)]);
        if (button::filled_button("", label, ImVec2(column, ROW_HEIGHT), looks::secondary_colours()).clicked) across = a;
    }
    (void)toggle::switch_(keep_original, KEEP_ORIGINAL);
    layout::describe("Mirror a copy beside it instead.");
    if (across) (void)mirror_picked(scene, *across, keep_original);
}

}  // namespace quorvel_app::panels::inspector::position
