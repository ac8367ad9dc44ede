#pragma once
// The current tool's marks over the 3D stage, drawn after the plate is painted with
// the 2D painter, clipped to the stage rectangle:
//  - Select: corner brackets and size labels of every selected model, the "Lay on
//    face" wash while the orient tool picks a face, and the transform gizmo (which
//    moves and turns the selected models);
//  - Measure: the picked planes' washes and their gap or angle, or the picked points,
//    their dX, dY, dZ legs and their distance;
//  - Cut: the outline of the cut plane over the last selected model;
//  - Supports: the contact points whose supports found no room to stand, the picked
//    support parts and the part under the pointer;
//  - Paint: the brush ring under the pointer (Fill, Block and Erase);
//  - every other tool: nothing.
//
// Screen projection, used by every mark: the camera's view-projection for the stage's
// aspect (width / height); a world point p gives c = VP·(p, 1) and is shown only when
// c.w > 0, at x = min.x + (c.x/c.w·0.5 + 0.5)·width, y = min.y + (0.5 − c.y/c.w·0.5)·
// height. A mark whose points are not all in front of the camera is left out, as each
// mark says. Marks that cannot be placed (a model that left the scene, a plane whose
// model's mesh changed, a missing build, tree or index) are simply not drawn; nothing
// is reported.
//
// Runs on the UI thread inside the frame and keeps no state of its own. The only
// writes: the transform gizmo's changes to the selected models' placements, the two
// gizmo instances of the view state, and the orient tool's previewed region.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core_engine/project_settings.hpp"
#include "core_geometry/math.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/gizmo.hpp"
#include "quorvel_app/measure.hpp"
#include "quorvel_app/panels/viewport_panel/painter.hpp"
#include "quorvel_app/panels/viewport_panel/picking.hpp"
#include "quorvel_app/panels/viewport_panel/pointer.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/supports.hpp"

namespace quorvel_app::panels::viewport_panel {

// Draws the current tool's marks over the stage rectangle `rect` with `painter`; in
// the Select tool also runs the transform gizmo with `input` and applies its result to
// the selected models (`overlays::apply`). `pointer` is the stage's summary of this
// frame's pointer.
void draw_tool_overlays(painter::Painter& painter, Window& window, const ImRect& rect, const StagePointer& pointer,
                        const gizmo::Input& input);
// The same with the toolkit's pointer for the gizmo (`gizmo::Input::from_toolkit`).
void draw_tool_overlays(painter::Painter& painter, Window& window, const ImRect& rect, const StagePointer& pointer);
// The same into a toolkit draw list (a `DrawListPainter` clipped to `rect`).
void draw_tool_overlays(ImDrawList& list, Window& window, const ImRect& rect, const StagePointer& pointer);

// Whether the transform gizmo is shown: the Select tool, neither the shortcuts sheet
// nor the find palette open, the orient tool not picking a face, and at least one
// selected model in the scene.
[[nodiscard]] bool gizmo_shown(workspace::Tool tool, const scene::Scene& scene, const state::View& view,
                               const state::Tools& tools);
[[nodiscard]] bool gizmo_shown(const state::Parts& parts);

namespace overlays {

using core_geometry::math::Mat4;
using core_geometry::math::Vec3;
using painter::Colour;
using painter::Painter;

// The colours of the marks (premultiplied).
namespace colours {
inline constexpr Colour ACCENT{242, 118, 58, 255};
inline constexpr Colour WARNING_RED{239, 91, 75, 255};
inline constexpr Colour STONE{169, 167, 163, 255};
inline constexpr Colour BRACKET{242, 242, 242, 255};
inline constexpr std::array<Colour, 3> AXES{Colour{224, 87, 79, 255}, Colour{95, 191, 98, 255},
                                            Colour{79, 156, 255, 255}};
inline constexpr Colour LABEL_BOX{22, 26, 31, 255};
inline constexpr Colour PICKED_PART{255, 177, 132, 255};
inline constexpr Colour HOVERED_PART{140, 97, 73, 140};
inline constexpr Colour WASH{217, 107, 51, 217};
inline constexpr Colour CUT_PLANE{145, 71, 35, 153};
// A contact point whose support found no room to stand, and the ring round it.
inline constexpr Colour UNPLACED{224, 72, 214, 255};
inline constexpr Colour UNPLACED_RING{16, 12, 20, 255};
inline constexpr Colour UNPLACED_HIDDEN{168, 54, 160, 191};
}  // namespace colours

// The mark of a contact point that found no room: its width, its dark ring's width,
// and the most marks tested for being hidden each frame (the rest are drawn as seen).
inline constexpr float UNPLACED_DOT = 9;
inline constexpr float UNPLACED_RING_WIDTH = 13;
inline constexpr float UNPLACED_HOLE = 7;
inline constexpr std::size_t UNPLACED_TESTED_MAX = 512;

// The most faces one wash draws.
inline constexpr std::size_t WASH_FACES_MAX = 200'000;
// The points of the brush ring.
inline constexpr std::size_t RING_POINTS = 48;

// The screen projection of one stage: the view-projection for the rectangle's aspect
// and the rectangle.
struct Projector {
    Mat4 view_projection{};
    ImRect rect{};

    // Where p is shown; none when it is not in front of the camera (c.w not above 0)
    // or the result is not finite.
    [[nodiscard]] std::optional<ImVec2> operator()(Vec3 p) const;
};

// The projector of `camera` over `rect` (aspect width / height, clamped as the camera
// clamps it).
[[nodiscard]] Projector projector(const camera::OrbitCamera& camera, const ImRect& rect);

// Whether the world point q is hidden behind a model: a ray from the camera's eye
// (orthographic: from q + n·distance·10, n the unit vector from the target to the
// eye) towards q meets a visible model of the shown plate nearer than 0.999·|q −
// start| − 0.001.
[[nodiscard]] bool hidden(const scene::Scene& scene, const camera::OrbitCamera& camera, Vec3 q);

// Washes faces of `model` (its mesh through its placement): the first
// `WASH_FACES_MAX` entries of `faces`, skipping indices past the mesh's triangles (or
// naming vertices past its positions); a triangle is added only when its three
// corners are in front of the camera. All in one mesh shape, in the wash colour.
void wash(Painter& painter, const Projector& project, const scene::SceneObject& model,
          std::span<const std::uint32_t> faces);

// A rounded label: `text` in the proportional font at 11.5 points, in a box the
// text's size plus 10 × 6 points, centred on `anchor`, corner radius 6, filled in the
// label-box colour; the text centred in it in `colour`.
void tag(Painter& painter, std::string_view text, Colour colour, ImVec2 anchor);
// The Select tool's size label: the same at 11 points in a box plus 8 × 4.
void dimension_label(Painter& painter, std::string_view text, Colour colour, ImVec2 anchor);

// The corner brackets and size labels of every selected model (selection order) that
// is in the scene and has world bounds. Each arm runs from a corner of the world box
// into the box along one axis for 15 % of the box's size on it and is drawn in six
// equal segments, each only when both its ends are in front of the camera and its
// midpoint is not `hidden` (width 1.5, bracket white). The labels read the sizes
// "{:.2f}" at (centre.x, min.y, min.z), (max.x, centre.y, min.z) and (min.x, min.y,
// centre.z), each when its point is in front and not hidden, in the axis colours.
void selection_marks(Painter& painter, const scene::Scene& scene, const camera::OrbitCamera& camera,
                     const Projector& project);

// The measure tool's marks. Planes mode: each plane whose model is in the scene with
// the mesh it was picked on is washed; with both planes, at an angle of at most 1° a
// line from the second plane's point to its foot on the first and "{:.2f} mm" of the
// gap, otherwise a line between the two points and "{:.1f}°  {:.2f} mm" of the angle
// and the distance (line 2.0 wide, dots 4 at its ends, the tag at its screen middle,
// all in the accent; only with both ends in front). Points mode: a dot per picked
// point in front; with both points and `show_deltas`, the X, Y then Z legs longer
// than 0.005 mm dashed 6/3.6 at 1.5 in the axis colours with a tag of the signed
// change "{:.2f}"; and the line between the points with "{:.2f} mm" of the distance.
void measure_marks(Painter& painter, const measure::Measure& measure, const scene::Scene& scene,
                   const Projector& project);

// The cut plane's margin around a box: 0.15 × its largest size, at least 3 mm.
[[nodiscard]] float cut_margin(const scene::Bounds& bounds);
// The cut plane's four world corners over `model`: the box's extent on the two axes
// spanning the plane grown by the margin on each side; along the cut axis at
// `height_mm`, measured from the pivot's world X or Y for the X and Y cuts and from
// the plate for Z. None without world bounds.
[[nodiscard]] std::optional<std::array<Vec3, 4>> cut_corners(const core_engine::project::CutState& cut,
                                                             const scene::SceneObject& model);
// Those corners on the screen, in order around the rectangle; none without bounds or
// when any corner is behind the camera.
[[nodiscard]] std::optional<std::array<ImVec2, 4>> draw_cut_plane(const core_engine::project::CutState& cut,
                                                                  const scene::SceneObject& model,
                                                                  const Projector& project);

// The support tool's picked parts (model-space positions of the frozen trees through
// the model's placement), in the picked colour: a node or the foot as a dot 5 wide, a
// strut (node to parent) or the trunk (root to foot) as a line 3 wide; each only with
// its points in front and its model, tree and nodes present.
void picked_parts(Painter& painter, const scene::Scene& scene, const supports::SupportTool& tool,
                  const Projector& project);
// The part `grab` names, from the model's built tree (world space), in the hovered
// colour; nothing without a build holding that tree.
void hovered_part(Painter& painter, const scene::Scene& scene, const picking::Grab& grab, const Projector& project);

// The contact points of the visible models of the shown plate that found no room to
// stand (`inspector::supports::unplaced`), each in front of the camera: a magenta dot
// 9 wide on a dark ring 13 wide, or, behind a model (`hidden`, for the first 512
// marks), a dim magenta ring 13 wide round a dark hole 7 wide.
void unplaced_marks(Painter& painter, const scene::Scene& scene, const camera::OrbitCamera& camera,
                    const Projector& project);

// Two unit tangents around the unit normal n (the branchless orthonormal basis of
// Duff et al.).
[[nodiscard]] std::pair<Vec3, Vec3> tangents(Vec3 n);
// The 48 points of a brush ring of radius `radius` about the surface point `at` with
// unit normal `normal`, on the screen; none when any is behind the camera.
[[nodiscard]] std::optional<std::vector<ImVec2>> brush_ring(Vec3 at, Vec3 normal, float radius,
                                                            const Projector& project);

// The gizmo's targets: every selected model found in the scene, in selection order:
// its rotation, its pivot through its placement and its scale.
struct Targets {
    std::vector<scene::ObjectId> ids{};
    std::vector<gizmo::Target> targets{};
};
[[nodiscard]] Targets targets_of(const scene::Scene& scene);

// Applies a gizmo result to the models `ids` name (same order as `results`): each is
// turned by the result's normalised rotation times the inverse of its rotation
// (`Transform::turned`), then translated so that its pivot lands on the result's
// position (translation := position − linear·pivot). Scale and stretch stay.
void apply(scene::Scene& scene, std::span<const scene::ObjectId> ids, std::span<const gizmo::Target> results);

// The two gizmo configurations over `rect` for the view's camera, snapping switch and
// axes choice: turning (rings about X, Y, Z and the view, 52 points) and moving
// (arrows along X, Y, Z and the view-plane disc, 100 points). With Local axes the
// handles follow the rotation of `primary` (the last selected model's).
[[nodiscard]] std::pair<gizmo::Config, gizmo::Config> gizmo_configs(const state::View& view, const ImRect& rect,
                                                                    std::optional<gizmo::DQuat> primary);

}  // namespace overlays

}  // namespace quorvel_app::panels::viewport_panel
