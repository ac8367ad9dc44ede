/*
 * Runs the 3D stage for one frame: ui() fits the aim rectangle and reads the input, and run()
 * turns that into gestures, tool actions, camera moves and finally the painting. The order in
 * run() matters: a paint stroke or a held support takes the drag before the camera sees it, and
 * the camera moves before clicks are picked and the plate is drawn. What must last between frames,
 * such as the press, its travel and the stroke's last dab, lives in the view's gesture and in the
 * tools. empty_state() is separate and offers to open a file.
 */
#include "quorvel_app/panels/stage.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_supports/model.hpp"
#include "quorvel_app/app/open.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/measure.hpp"
#include "quorvel_app/panels/viewport_panel.hpp"
#include "quorvel_app/panels/viewport_panel/hollow.hpp"
#include "quorvel_app/panels/viewport_panel/overlays.hpp"
#include "quorvel_app/panels/viewport_panel/picking.hpp"
#include "quorvel_app/panels/viewport_panel/supports.hpp"
#include "quorvel_app/pick.hpp"
#include "quorvel_app/render/mask_textures.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::stage {

namespace {

using core_geometry::math::Vec3;
using viewport_panel::StagePointer;
using Mode = state::StageGesture::Mode;
using workspace::Tool;

pick::Rect rect_of(const ImRect& r) { return viewport_panel::picking::rect_of(r); }
pick::Point point_of(const std::array<float, 2>& p) { return pick::Point{p[0], p[1]}; }

float length(std::array<float, 2> v) { return std::hypot(v[0], v[1]); }

// The model the surface hit belongs to, on the shown plate.
scene::SceneObject* hit_model(scene::Scene& scene, const std::optional<pick::SurfaceHit>& hit) {
    // Null when nothing was hit, and also when the id finds no model, so callers test one pointer
    // for both.
    return hit ? scene.find(hit->model) : nullptr;
}

// The anchor moves with the selection so that it does not stay on a model no longer selected.
void select_only(scene::Scene& scene, scene::ObjectId id) {
    scene.selection = {id};
    scene.anchor = id;
}

bool selected(const scene::Scene& scene, scene::ObjectId id) {
    return std::ranges::find(scene.selection, id) != scene.selection.end();
}

// ---- Paint strokes.

// The face adjacency of `mesh` for a flood, cached on the tool by mesh identity.
const core_geometry::topology::Adjacency& flood_adjacency(supports::SupportTool& tool,
                                                          const core_geometry::mesh::SharedMesh& mesh) {
    // One adjacency is kept at a time, so flooding two meshes in turn rebuilds it at each change.
    // The returned reference holds until a call with another mesh replaces it.
    const std::uint64_t serial = identity::of(mesh);
    if (!tool.flood_adjacency || tool.flood_adjacency_mesh != serial) {
        tool.flood_adjacency =
            std::make_shared<const core_geometry::topology::Adjacency>(core_geometry::topology::Adjacency::of(*mesh));
        tool.flood_adjacency_mesh = serial;
    }
    return *tool.flood_adjacency;
}

// One dab of the brush at the surface hit; true when a region changed.
bool dab(supports::SupportTool& tool, scene::SceneObject& model, const pick::RayHit& hit, bool alt, bool command) {
    // Both the mesh and its search tree are needed, since the brush looks up faces through the
    // tree.
    if (!model.mesh || !model.bvh) return false;
    auto& regions = model.supports;
    // With the command key the change spreads from the hit face over neighbours within the flood
    // angle; otherwise it covers what lies within the brush radius of the hit point. Either way it
    // tells whether anything changed.
    const auto change = [&](core_supports::region::Region& region, bool value) {
        if (command) {
            const auto& adjacency = flood_adjacency(tool, model.mesh);
            return region.flood(*model.mesh, adjacency, static_cast<std::uint32_t>(hit.face), value,
                                tool.flood_angle_deg)
                       .changed > 0;
        }
        return region.brush(*model.mesh, *model.bvh, model.transform, hit.point, value, tool.brush_radius_mm);
    };
    bool changed = false;
    switch (tool.paint_mode) {
        // Alt reverses the mode: Fill then clears painted faces, and Block below clears blocked
        // ones.
        case supports::PaintMode::Fill: changed = change(regions.painted, !alt); break;
        case supports::PaintMode::Block: changed = change(regions.blocked, !alt); break;
        case supports::PaintMode::Erase: {
            // Both calls are made before the results are joined. Written as one `||` expression, a
            // change in the painted region would skip the blocked one.
            const bool a = change(regions.painted, false);
            const bool b = change(regions.blocked, false);
            changed = a || b;
            break;
        }
        // Placing is done by click() on release, not by dabs.
        case supports::PaintMode::Place: break;
    }
    // The supports regrow from the new regions.
    if (changed) regions.built.reset();
    return changed;
}

// The Paint tool's stroke for this frame; true when it dabbed.
bool paint_stroke(Window& w, const ImRect& rect, const Input& in, const StagePointer& p, bool focus) {
    auto& tool = w.tools.supports;
    // Any of these ends the stroke, and only a new press starts another: a pointer that leaves the
    // stage and returns with the button still down paints nothing.
    if (!p.position || p.shift || !p.primary_down || !p.hovered || focus) {
        tool.carrying = false;
        tool.last_dab.reset();
        return false;
    }
    scene::Scene& scene = w.doc.scene;
    const pick::Rect r = rect_of(rect);
    if (p.pressed) {
        // The press decides for the whole stroke. Begun on empty space it is not a stroke, so
        // false is returned and the drag is left to orbit the camera.
        tool.carrying = pick::pick_surface(scene, w.view.camera, r, point_of(*p.position)).has_value();
        tool.last_dab.reset();
    }
    if (!tool.carrying) return false;

    const std::array<float, 2> to = *p.position;
    // Each point is picked anew, so a stroke follows the surface, may cross from one model to
    // another, and skips points that meet nothing.
    for (const auto& q : dab_points(tool.last_dab, to)) {
        const auto hit = pick::pick_surface(scene, w.view.camera, r, point_of(q));
        if (scene::SceneObject* model = hit_model(scene, hit)) dab(tool, *model, hit->hit, in.alt, in.command);
    }
    tool.last_dab = to;
    // Patches are refreshed once after all the frame's dabs, not after each, and for every model
    // on the plate, since the stroke may have touched several.
    for (auto& model : scene.objects) {
        if (!scene.on_plate(model) || !model.mesh) continue;
        core_supports::model::refresh_patches(model.supports, *model.mesh, model.transform);
    }
    // True for as long as the stroke is carried, even in a frame whose points all missed;
    // otherwise the camera would begin to orbit in the gaps between models.
    return true;
}

// ---- Support carries.

// Whether the picked part is a tip: a node that carries a contact, in a frozen tree
// of a model that still exists.
bool is_tip(const scene::Scene& scene, const supports::PickedPart& part) {
    // A picked part holds indices, which can outlast a change to the model's supports, so the tree
    // and the node are both checked against the current sizes.
    if (part.part.kind != core_supports::pick::Part::Kind::Node) return false;
    const scene::SceneObject* model = scene.find(part.model);
    if (model == nullptr || part.frozen >= model->supports.frozen.size()) return false;
    const auto& tree = model->supports.frozen[part.frozen];
    return part.part.node < tree.nodes.size() && tree.nodes[part.part.node].point.has_value();
}

void support_carry(Window& w, const ImRect& rect, const Input& in, const StagePointer& p, bool focus) {
    // The raw input's button and position are used, not the hover state, so a support once held
    // keeps following the pointer outside the stage.
    auto& tool = w.tools.supports;
    if (!in.primary_down) {
        tool.carrying = false;
        tool.carry_anchor.reset();
        return;
    }
    if (!in.position) return;
    scene::Scene& scene = w.doc.scene;
    const pick::Rect r = rect_of(rect);
    const pick::Point pointer = point_of(*in.position);
    // The press only takes hold. Returning here means that nothing moves until a later frame.
    if (p.pressed) {
        tool.carrying = p.hovered && !focus &&
                        viewport_panel::supports::take_hold(scene, tool, w.view.camera, r, pointer,
                                                            {.additive = p.shift, .removing = in.alt});
        return;
    }
    if (!tool.carrying) return;
    // A single tip is carried by its own routine, with the pointer itself; every other selection
    // moves as a whole through the camera plane below.
    if (tool.picked.size() == 1 && is_tip(scene, tool.picked.front()) && tool.carry_anchor) {
        if (viewport_panel::supports::carry_tip(scene, tool, w.view.camera, r, tool.picked.front(), pointer)) {
            viewport_panel::supports::rebuild_held(scene, tool);
        }
        return;
    }
    if (!tool.carry_anchor) return;
    // The pointer is projected on the plane through the anchor that faces the camera, which turns
    // its position on the screen into a shift in space.
    const auto target = viewport_panel::picking::on_camera_plane(w.view.camera, r, *tool.carry_anchor, pointer);
    if (!target) return;
    const auto applied = viewport_panel::supports::carry_as_far_as_allowed(scene, tool, *target - *tool.carry_anchor);
    if (!applied) return;
    *tool.carry_anchor = *tool.carry_anchor + *applied;
    // The anchor has moved by what was applied, not by what was asked. If 5 mm is asked and 3
    // allowed, the next frame still asks for the other 2, so the support stays matched to the
    // pointer after being held back.
    viewport_panel::supports::rebuild_held(scene, tool);
}

// ---- Clicks.

// Whether the 4 x 4 placement matrix has an inverse the measuring can use.
std::optional<core_geometry::math::Mat4> inverse_of(const core_geometry::math::Mat4& m) {
    // The negated comparison also catches a NaN determinant. A matrix flattened on one axis has
    // determinant 0 and is refused here.
    if (!(std::fabs(core_geometry::math::determinant(m)) >= 1e-12F)) return std::nullopt;
    auto inverse = core_geometry::math::inverse(m);
    for (const auto& column : inverse.cols) {
        for (const float v : column) {
            // A tiny determinant that passed can still overflow in the division, so each element
            // is checked.
            if (!std::isfinite(v)) return std::nullopt;
        }
    }
    return inverse;
}

// A measuring point pick: snapped to a corner or an edge within r, then 4r, of the
// hit (r spanning 14 points there), else the surface point itself.
void measure_point(Window& w, const ImRect& rect, scene::SceneObject& model, const pick::RayHit& hit,
                   pick::Point pointer, bool free) {
    auto& tool = w.tools.measure;
    // A free pick overrides the tool's snap setting for this one point; click() passes Alt for it.
    const std::uint8_t snap = free ? measure::SNAP_FREE : tool.snap;
    if (snap != measure::SNAP_FREE && model.mesh && model.bvh) {
        const measure::Placed placed = measure::Placed::of(model);
        if (const auto inverse = inverse_of(placed.matrix)) {
            // The search tree is in the mesh's own space, so the hit goes back through the inverse
            // placement before the nearest face is looked up.
            const Vec3 local = core_geometry::math::transform_point(*inverse, hit.point);
            if (const auto nearest = model.bvh->closest(*model.mesh, local)) {
                const auto adjacency = tool.adjacency_for(model.mesh);
                const float r = viewport_panel::picking::reach_at(w.view.camera, rect_of(rect), hit.point, pointer,
                                                                   14.0F);
                // The small radius is tried first, so a close feature wins over one that only the
                // wide search would reach.
                for (const float radius : {r, 4.0F * r}) {
                    const auto caught = placed.caught(*adjacency, static_cast<std::uint32_t>(nearest->face), hit.point,
                                                      radius, snap == measure::SNAP_EDGE);
                    if (caught) {
                        tool.take_point(caught->point, caught->kind);
                        return;
                    }
                }
            }
        }
    }
    // Reached when snapping is off or any step above found nothing, so each call yields a point.
    tool.take_point(hit.point, measure::CAUGHT_SURFACE);
}

void select_click(scene::Scene& scene, const std::optional<pick::SurfaceHit>& hit, bool toggle) {
    if (toggle) {
        // A toggling click that misses changes nothing, while a plain click that misses clears the
        // selection.
        if (!hit) return;
        const auto at = std::ranges::find(scene.selection, hit->model);
        if (at != scene.selection.end()) {
            scene.selection.erase(at);
        } else {
            // Added at the end, so the last entry is the newest; the name of a sliced file is
            // taken from it.
            scene.selection.push_back(hit->model);
        }
        // The anchor moves to the clicked model even when the click took it out of the selection.
        scene.anchor = hit->model;
        return;
    }
    if (hit) {
        select_only(scene, hit->model);
    } else {
        scene.selection.clear();
        scene.anchor.reset();
    }
}

void lay_on_face(Window& w, scene::SceneObject& model, const pick::RayHit& hit) {
    auto& orient = w.tools.orient;
    orient.point_at(model, static_cast<std::uint32_t>(hit.face));
    // The normal of the picked face is preferred and turned into world space; the hit's own normal
    // stands in when no face was picked.
    std::optional<Vec3> normal;
    if (orient.picked) normal = model.world_normal(orient.picked->normal);
    if (!normal) normal = hit.normal;
    // If the model cannot be laid down, picking stays on and the selection is untouched, so the
    // user can try another face.
    if (model.lay_face_down(*normal)) {
        select_only(w.doc.scene, model.id);
        orient.stop_picking();
    }
}

void click(Window& w, const ImRect& rect, const Input& in) {
    scene::Scene& scene = w.doc.scene;
    // The position is read unchecked: the caller must have made sure there is one, as run() does.
    const pick::Point pointer = point_of(*in.position);
    const auto hit = pick::pick_surface(scene, w.view.camera, rect_of(rect), pointer);
    const bool toggle = in.shift || in.command;

    // With another tool active and something selected, the first click on an unselected model only
    // selects it; the next one uses the tool. With nothing selected, the tool acts at once.
    if (w.tool != Tool::Select && hit && !scene.selection.empty() && !selected(scene, hit->model)) {
        select_only(scene, hit->model);
        return;
    }
    scene::SceneObject* model = hit_model(scene, hit);
    switch (w.tool) {
        case Tool::Select:
            // While a face is being picked, a miss does nothing, so the selection is not lost by
            // clicking beside the model.
            if (w.tools.orient.picking) {
                if (model != nullptr) lay_on_face(w, *model, hit->hit);
                return;
            }
            select_click(scene, hit, toggle);
            return;
        case Tool::Measure:
            if (model == nullptr) return;
            if (w.tools.measure.planes) {
                const auto adjacency = w.tools.measure.adjacency_for(model->mesh);
                if (!adjacency) return;
                if (auto plane = measure::Plane::of(*model, *adjacency, static_cast<std::uint32_t>(hit->hit.face))) {
                    w.tools.measure.take_plane(std::move(*plane));
                }
            } else {
                measure_point(w, rect, *model, hit->hit, pointer, in.alt);
            }
            return;
        case Tool::Hollow:
            if (model == nullptr) return;
            // Alt removes the blocker at the hit point and leaves the selection alone; only adding
            // selects the model.
            if (in.alt) {
                model->hollow.remove_blocker(hit->hit.point, model->transform);
                return;
            }
            select_only(scene, model->id);
            model->hollow.add_blocker(hit->hit.point, model->transform, w.tools.hollow.options.blocker_mm);
            return;
        case Tool::Drain:
            if (model == nullptr) return;
            if (in.alt) {
                // A change of drains makes an earlier trap check out of date, so the mark is
                // lowered here and when a drain is added.
                w.tools.trap_checked = false;
                model->hollow.remove_drain(hit->hit.point, model->transform);
                return;
            }
            select_only(scene, model->id);
            if (w.tools.channel_mode) {
                model->hollow.add_channel_point(hit->hit.point, hit->hit.normal, model->transform);
            } else if (model->mesh && model->bvh) {
                w.tools.trap_checked = false;
                // Drain settings stored on the model itself go before the tool's general ones.
                const auto& settings = model->own.drain ? *model->own.drain : w.tools.drain;
                model->hollow.add_drain(*model->mesh, *model->bvh, hit->hit.point, hit->hit.normal, settings,
                                        model->transform);
            }
            return;
        case Tool::Paint:
            // The other paint modes work during the drag in paint_stroke(), so their click has
            // nothing left to do.
            if (w.tools.supports.paint_mode != supports::PaintMode::Place) return;
            if (in.alt) {
                viewport_panel::supports::remove_support_under_cursor(scene, w.tools.supports, w.view.camera,
                                                                      rect_of(rect), pointer);
            } else {
                viewport_panel::supports::place_support_under_cursor(scene, w.tools.supports, w.view.camera,
                                                                     rect_of(rect), pointer);
            }
            return;
        // Picking and carrying supports happen in support_carry() from the press on, not on
        // release.
        case Tool::Supports: return;
        default: select_click(scene, hit, toggle); return;
    }
}

// Whether this frame's primary release ends a double click: the count the input
// carried, else a second release within the toolkit's double-click time and distance.
bool double_click(state::StageGesture& g, const Input& in) {
    if (!in.primary_released || !in.position) return false;
    // A count above 0 settles it alone: 2 is a double click, 1 or 3 is not. read_input() sets no
    // count, so its input goes through the timing below.
    if (in.release_count > 0) return in.release_count == 2;
    // Without a toolkit context the fixed limits of 0.30 seconds and 6 points are used.
    const ImGuiIO* io = ImGui::GetCurrentContext() != nullptr ? &ImGui::GetIO() : nullptr;
    const double time_limit = io != nullptr ? io->MouseDoubleClickTime : 0.30;
    const float distance_limit = io != nullptr ? io->MouseDoubleClickMaxDist : 6.0F;
    const bool twice = g.release_time && in.time - *g.release_time <= time_limit &&
                       length({(*in.position)[0] - g.release_at[0], (*in.position)[1] - g.release_at[1]}) <=
                           distance_limit;
    if (twice) {
        // Forgetting the release keeps a triple click from counting as two doubles: with releases
        // at 0.0, 0.2 and 0.4, the second ends a double click and the third starts afresh.
        g.release_time.reset();
    } else {
        g.release_time = in.time;
        g.release_at = *in.position;
    }
    return twice;
}

// Each colour channel of a packed premultiplied colour scaled by `f`, rounded.
render::vertex::Packed dimmed(render::vertex::Packed colour, float f) {
    // Alpha is scaled like the colours, which a premultiplied colour needs to fade evenly. At 0.5
    // a channel of 200 becomes 100. `f` must lie between 0 and 1, or a channel could spill into
    // the next.
    render::vertex::Packed out = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) {
        const auto v = static_cast<float>((colour >> shift) & 0xFFU);
        out |= static_cast<render::vertex::Packed>(std::lround(v * f)) << shift;
    }
    return out;
}

}  // namespace

Input read_input(const ImGuiWindow* stage) {
    const ImGuiIO& io = ImGui::GetIO();
    Input in;
    // ImGui marks a missing pointer with an invalid position. `position` and `delta` then keep
    // their defaults, so nothing is picked and nothing moves.
    if (ImGui::IsMousePosValid(&io.MousePos)) {
        in.position = std::array<float, 2>{io.MousePos.x, io.MousePos.y};
        in.delta = {io.MouseDelta.x, io.MouseDelta.y};
    }
    in.scroll = io.MouseWheel * POINTS_PER_NOTCH;
    // A press of any of the three buttons counts; which ones are down is read separately below.
    in.pressed = io.MouseClicked[0] || io.MouseClicked[1] || io.MouseClicked[2];
    in.primary_down = io.MouseDown[0];
    in.secondary_down = io.MouseDown[1];
    in.middle_down = io.MouseDown[2];
    in.primary_released = io.MouseReleased[0];
    in.shift = io.KeyShift;
    in.alt = io.KeyAlt;
    in.command = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
    // Having no hovered window and no modal pop-up still counts as the stage on top; whether the
    // pointer is inside the stage is tested in pointer_of().
    const ImGuiWindow* top = GImGui->HoveredWindow;
    // Under a modal pop-up the toolkit hovers no window at all: the stage is covered.
    in.stage_on_top = (top == nullptr && ImGui::GetTopMostPopupModal() == nullptr) || top == stage;
    in.time = ImGui::GetTime();
    return in;
}

// A blocked stage gets an all-default pointer: no position, no buttons, no hover. The buttons are
// otherwise passed on even without hover, so a drag can go on past the edge.
StagePointer pointer_of(const Input& in, const ImRect& rect, bool blocked) {
    if (blocked) return {};
    StagePointer p;
    p.position = in.position;
    p.delta = in.delta;
    p.scroll = in.scroll;
    p.hovered = in.position && (*in.position)[0] >= rect.Min.x && (*in.position)[0] <= rect.Max.x &&
                (*in.position)[1] >= rect.Min.y && (*in.position)[1] <= rect.Max.y && in.stage_on_top;
    p.pressed = in.pressed;
    p.primary_down = in.primary_down;
    p.other_down = in.secondary_down || in.middle_down;
    p.shift = in.shift;
    return p;
}

bool advance_gesture(state::StageGesture& g, const StagePointer& p, bool secondary_down, bool middle_down,
                     bool gizmo_focus) {
    // Distance is summed frame by frame along the path, so moving out and back to the start still
    // uses up the click's allowance.
    const float moved = length(p.delta);
    bool clicked = false;
    if (!p.primary_down && !p.other_down) {
        // The candidate is read before it is cleared, which makes the click known only in the
        // frame of release. In later idle frames it is already false.
        clicked = g.click_candidate;
        g.mode = Mode::None;
        g.click_candidate = false;
        g.travelled = 0.0F;
    } else if (g.mode != Mode::None) {
        g.travelled += moved;
    } else if (p.pressed && p.hovered && !gizmo_focus) {
        // A plain primary press orbits; Shift or another button pans. A press that starts off the
        // stage or on a gizmo sets no mode, and dragging onto the stage later does not start one.
        g.mode = !secondary_down && !middle_down && !p.shift ? Mode::Orbit : Mode::Pan;
        // Shift+click toggles the model in the selection: a Shift press pans only once
        // it travels further than a click may.
        g.click_candidate = p.primary_down;
        g.travelled = moved;
    }
    if (g.travelled > CLICK_TRAVEL) g.click_candidate = false;
    return clicked;
}

std::vector<std::array<float, 2>> dab_points(std::optional<std::array<float, 2>> from, std::array<float, 2> to) {
    // Without an earlier dab the start is the end, the span is 0, and the result is the single
    // point `to`.
    const std::array<float, 2> start = from.value_or(to);
    const std::array<float, 2> span{to[0] - start[0], to[1] - start[1]};
    // A pointer that jumped absurdly far still dabs a bounded number of times.
    const float steps = std::ceil(length(span) / DAB_SPACING);
    // A span of 3.2 spacings rounds up to 4 steps: points at a quarter, a half and three quarters,
    // then `to`. The start is left out, as the last frame dabbed it. The minimum is taken before
    // the cast, since a float beyond int's range has no defined conversion; an infinite or NaN
    // length gives one step.
    const int n = std::isfinite(steps) ? std::clamp(static_cast<int>(std::min(steps, 100000.0F)), 1, 100000) : 1;
    std::vector<std::array<float, 2>> points;
    points.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        points.push_back({start[0] + span[0] * t, start[1] + span[1] * t});
    }
    // The end is added as given, not computed, so the next stroke segment starts from exactly this
    // point.
    points.push_back(to);
    return points;
}

std::optional<render::callback::Ghost> hover_ghost(Window& w, const ImRect& rect, const Input& in,
                                                   const StagePointer& p) {
    // The ghost shows what a click would add, so it is hidden while a button is down and while Alt
    // is held, which removes instead.
    if (in.primary_down || in.secondary_down || in.middle_down || in.alt || !p.hovered || !p.position) {
        return std::nullopt;
    }
    const bool paint_place = w.tool == Tool::Paint && w.tools.supports.paint_mode == supports::PaintMode::Place;
    if (w.tool != Tool::Hollow && w.tool != Tool::Drain && !paint_place) return std::nullopt;
    const scene::Scene& scene = w.doc.scene;
    const auto hit = pick::pick_surface(scene, w.view.camera, rect_of(rect), point_of(*p.position));
    if (!hit) return std::nullopt;
    // The same rule as in click(): on an unselected model the click would only select, so no ghost
    // promises more.
    if (!scene.selection.empty() && !selected(scene, hit->model)) return std::nullopt;
    std::optional<render::callback::Ghost> ghost;
    if (paint_place) {
        ghost = viewport_panel::supports::support_ghost(scene, w.tools.supports, hit->model, hit->hit);
    } else {
        namespace hollow = viewport_panel::hollow;
        if (w.tool == Tool::Hollow) {
            ghost = hollow::blocker_ghost(w, hit->model, hit->hit);
        } else if (w.tools.channel_mode) {
            ghost = hollow::channel_point_ghost(w, hit->model, hit->hit);
        } else {
            ghost = hollow::drain_ghost(w, hit->model, hit->hit);
        }
    }
    // The visit reaches the colour of whichever ghost kind was made.
    if (ghost) std::visit([](auto& g) { g.colour = dimmed(g.colour, GHOST_DIM); }, *ghost);
    return ghost;
}

// A focused gizmo owns the press: no gesture, paint stroke or support hold starts while this is
// true.
bool gizmo_focus(const state::View& view) { return view.rotate_gizmo.focused() || view.move_gizmo.focused(); }

// For a stage without cards, where the camera looks into the whole area.
void run(Window& w, const ImRect& rect, const Input& raw) { run(w, rect, rect, raw); }

void run(Window& w, const ImRect& rect, const ImRect& aimed, const Input& raw) {
    state::View& view = w.view;
    // The camera looks into `aim`; the pointer is the stage's anywhere over `rect`.
    const bool aim_has_area = aimed.GetWidth() > 0.0F && aimed.GetHeight() > 0.0F;
    const ImRect aim = aim_has_area ? aimed : rect;
    // While the shortcuts sheet or the find palette is open the stage takes no input.
    const bool blocked = view.shortcuts_open || view.find_open;
    // When blocked, the input is emptied but keeps its time, so a running camera turn goes on. The
    // buttons then read as released, which ends any gesture, stroke or carry in progress.
    Input in = raw;
    if (blocked) {
        in = Input{};
        in.time = raw.time;
    }
    const StagePointer p = pointer_of(in, rect, blocked);
    const bool focus = gizmo_focus(view);
    const bool clicked = advance_gesture(view.gesture, p, in.secondary_down, in.middle_down, focus);

    bool painted = false;
    bool held = false;
    // The tools go before the camera, because their results decide below whether the drag may move
    // it.
    if (w.tool == Tool::Paint && w.tools.supports.paint_mode != supports::PaintMode::Place) {
        painted = paint_stroke(w, aim, in, p, focus);
    } else if (w.tool == Tool::Supports) {
        support_carry(w, aim, in, p, focus);
        // Read after the call, so the frame that takes hold of a support already keeps the camera
        // still.
        held = w.tools.supports.carrying;
    }

    // The camera: a running turn steps; a scroll zooms and stops the turn; a drag
    // orbits or pans (and stops the turn) unless a support is held or the stroke painted.
    if (camera::step_turn(view.turn, view.camera, in.time)) ui::Kit::current().repaint_after(0);
    // Scrolling counts only over the stage; a drag, by contrast, may continue outside it.
    const bool zooming = p.hovered && (p.scroll != 0.0F || std::isnan(p.scroll));
    if (zooming) view.turn.reset();
    const Mode mode = held ? Mode::None : view.gesture.mode;
    // Orbiting starts with the first movement, even while the press may still be a click. Panning
    // waits for the click to be ruled out, which for the other buttons is so from the start.
    if (mode == Mode::Orbit && !painted) {
        camera::orbit(view.camera, p.delta[0], p.delta[1]);
        // A turn left running would go on stepping the camera in the next frame and fight the
        // user's drag.
        view.turn.reset();
        view.framing_unsettled = false;
    } else if (mode == Mode::Pan && !view.gesture.click_candidate) {
        // A Shift press pans once it can no longer be a click.
        camera::pan(view.camera, aim.GetHeight(), p.delta[0], p.delta[1]);
        view.turn.reset();
        view.framing_unsettled = false;
    }
    if (zooming) {
        camera::zoom(view.camera, p.scroll, w.machine.general.invert_zoom);
        view.framing_unsettled = false;
    }

    // The position is tested because a stage blocked in mid-press ends the gesture as a click, yet
    // its emptied input has no position to click at.
    if (clicked && in.position) click(w, aim, in);
    // Off the stage the release is not even recorded, so it cannot become the first half of a
    // double click. Both releases have also acted as single clicks by now.
    if (p.hovered && double_click(view.gesture, in)) {
        viewport_panel::frame_view(w.doc.scene, w.doc.plate, view);
    }

    // Only the drawing is skipped for an empty area; the gestures above have already been brought
    // up to date.
    if (!(rect.GetWidth() > 0.0F && rect.GetHeight() > 0.0F)) return;
    // Picked with the camera as moved in this frame, so the ghost sits on the surface as it is
    // about to be drawn.
    const auto ghost = hover_ghost(w, aim, in, p);
    const viewport_panel::Stage stage{.tool = w.tool,
                                      .scene = w.doc.scene,
                                      .plate = w.doc.plate,
                                      .view = view,
                                      .tools = w.tools,
                                      .relief = w.tools.relief,
                                      .machine = w.machine,
                                      .layers = w.layers,
                                      .aim = viewport_panel::ScreenRect{aim.Min.x, aim.Min.y, aim.Max.x, aim.Max.y}};
    ImDrawList& list = *ImGui::GetWindowDrawList();
    // The plate fills the whole area, while the overlays are placed in the aimed part and drawn
    // after it, so they lie on top.
    viewport_panel::paint_plate(list, stage, rect, ghost);
    viewport_panel::draw_tool_overlays(list, w, aim, p);
}

void ui(Window& window, const ImRect& stage) {
    // The stage is the child area the frame opened for it; the plate fills all of it,
    // and the camera is aimed into the part of it between the cards.
    ImGuiWindow* area = ImGui::GetCurrentWindow();
    const ImRect rect = area->Rect();
    ImRect aim = stage;
    // Clipping keeps the aim inside the child area; if the two do not overlap, no area is left and
    // the whole of it is used.
    aim.ClipWithFull(rect);
    if (!(aim.GetWidth() > 0.0F && aim.GetHeight() > 0.0F)) aim = rect;
    // This takes the aim as origin and size, unlike the stage in run(), which takes two corners.
    viewport_panel::stage_drawn(window.doc.scene, window.doc.plate, window.view,
                                {aim.Min.x, aim.Min.y, aim.GetWidth(), aim.GetHeight()});
    // A reset layer preview frees the mask view's textures even while it is hidden.
    render::mask_textures::shared().follow(window.machine.preview.generation);
    // The whole area, sensing hover only: the gestures read the pointer themselves.
    ImGui::ItemSize(rect.GetSize());
    // The child window itself is passed, since a pointer over any other window must not count as
    // being on the stage.
    run(window, rect, aim, read_input(area));
}

void empty_state(Window& w) {
    using ui::theme::palette;
    constexpr float WIDTH = 250.0F;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Drawing on the list does not move the layout cursor, so the height is tracked by hand until
    // the button is placed.
    float y = at.y;

    // The glyph is 32 high and drawn about its centre, hence 16 down; the next line then leaves 8
    // of space under it.
    ui::widgets::button::glyph_centred(list, ImVec2(at.x + WIDTH / 2, y + 16), "\uEC7C", 32, palette.text_weak);
    y += 32 + 8;

    // Each wrapped row is centred by itself: one 150 wide starts (250 - 150) / 2 = 50 from the
    // left. A row takes 1.35 times its text size, so 13 gives 17.55.
    const auto centred_rows = [&](std::string_view text, float size, ui::theme::Colour colour) {
        ImFont* font = ui::widgets::button::proportional(size);
        for (const std::string& row : ui::paint::wrap(text, WIDTH, 3, font, size)) {
            const float width = ui::paint::text_width(row, font, size);
            ui::paint::text(list, ImVec2(at.x + (WIDTH - width) / 2, y), colour, row, font, size);
            y += size * 1.35F;
        }
        // Text on a draw list is no widget, so the label is recorded separately, once and
        // unwrapped.
        ui::access::record(ui::access::Node{.role = ui::access::Role::Label, .label = std::string(text)});
    };
    centred_rows("No model on the plate", 13.0F, palette.text);
    centred_rows("Open a model or a project, or drop one into the window.", 12.5F, palette.text_soft);
    y += 14;

    // The layout cursor catches up here, because the button is a real item placed at that
    // position.
    ImGui::SetCursorScreenPos(ImVec2(at.x, y));
    const auto open = ui::widgets::button::filled_button("\uE256", "Open...", ImVec2(WIDTH, 40),
                                                         ui::widgets::button::inline_colours(true, true));
    // Without services, an environment or file dialogs the click does nothing. A pick without a
    // result opens nothing either.
    if (open.clicked && w.services != nullptr && w.environment != nullptr && w.environment->dialogs) {
        if (auto chosen = files::pick(*w.environment->dialogs, w.machine.status, files::wanted::ModelOrProject{})) {
            app::open_by_what_it_is(*w.services, *w.environment, w.parts(), std::move(*chosen));
        }
    }
}

}  // namespace quorvel_app::panels::stage
