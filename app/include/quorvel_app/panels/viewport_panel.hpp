#pragma once
// The 3D viewport of the shown plate: aiming the orbit camera at what the plate holds
// (pure maths over the scene, the plate record and the camera), and plate painting,
// which turns the scene, the current tool and the view state into the frame's one
// `render::callback::ViewportCallback` and hands it to the toolkit.
//
// Plate painting runs on the UI thread inside the stage's paint. It uploads nothing
// and records no GPU command: it decides what is drawn, in which colour, with which
// shared mesh and in which order. Its record holds one more reference to every mesh,
// mapping and atlas it names until the GPU side drops it after the frame's paint. It
// keeps no state of its own between frames; what it changes belongs to others: the
// view's level-of-detail state and the relief tool's laid-mapping cache.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorvel_app/camera.hpp"
#include "quorvel_app/relief.hpp"
#include "quorvel_app/render/callback.hpp"
#include "quorvel_app/render/label.hpp"
#include "quorvel_app/render/vertex.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/workspace.hpp"

struct ImDrawList;
struct ImRect;

namespace quorvel_app::panels::viewport_panel {

// A screen rectangle in points: min x, min y, max x, max y (Y grows downward).
using ScreenRect = std::array<float, 4>;

// The view-projection of a picture that fills the screen rectangle `drawn` while the
// camera is aimed into its part `aim`: the target projects to the centre of `aim`, the
// field of view spans the height of `aim` and the aspect is that of `aim`, and clip
// space covers `drawn`, so the picture goes on past `aim` to the edges of `drawn`.
// Depth is `OrbitCamera::view_projection`'s. With `aim` equal to `drawn` it is
// `view_projection` of that aspect. Either rectangle without a width or height above
// 0 (NaN included) leaves the aim out: `view_projection` of `drawn`'s aspect.
[[nodiscard]] camera::Mat4 aimed_view_projection(const camera::OrbitCamera& camera, const ScreenRect& drawn,
                                                 const ScreenRect& aim);

// The eye-to-target distance that shows a sphere of `radius` mm whole, both across
// and up, in a view of field of view `fov` and aspect `aspect` (width / height): the
// larger of radius / sin(fov / 2) and radius / sin of half the horizontal field of
// view. An aspect that is NaN or not above 0 counts as 1; the result is at least 1.
[[nodiscard]] float framing_distance(float radius, float fov, float aspect);

// With the world bounds of the visible models of the shown plate: the target at the
// bounds' centre and the distance that shows the sphere round them whole in a view of
// `aspect` (`framing_distance` of r = max(half the diagonal, 1): at least
// max(r / sin(fov / 2), 1), more when the view is narrower than it is high); yaw,
// pitch, field of view and projection stay. Without bounds: the home view of the
// build volume (target at the plate's centre, yaw -pi/2, pitch 0.45, field of view
// 0.8, the whole volume in view); the projection stays.
void frame_view(const scene::Scene& scene, const state::Plate& plate, camera::OrbitCamera& camera,
                float aspect = 1.0F);
// The same for the view's camera, framed into the stage as last drawn (`stage_rect`:
// the part of the window between the cards, which the camera is aimed into; aspect 1
// before the stage is drawn); framing also ends a running turn, so the framed view is
// the one that stays.
void frame_view(const scene::Scene& scene, const state::Plate& plate, state::View& view);
// Records the stage as drawn this frame (points: x, y, width, height). A view framed
// since the stage last kept its shape is framed again for a stage of a new shape, so
// that what was framed while the layout was still changing (a model that lands as the
// working layout first appears) ends framed for the stage it is shown in.
void stage_drawn(const scene::Scene& scene, const state::Plate& plate, state::View& view,
                 const std::array<float, 4>& drawn);
// Frames world points (plate millimetres) as `frame_view` frames bounds: the target at
// the centre of their box, the distance max(r / sin(fov / 2), 1) with r = max(half
// the box's diagonal, 5), so that a single point is seen with what is around it; the
// running turn ends. No points, or a point that is not finite, change nothing.
void frame_points(std::span<const core_geometry::math::Vec3> points, state::View& view);

// ---- Plate painting.

// The colours of plate painting (premultiplied, as stored); the line and cap colours
// are `render::grid`'s.
namespace colours {
using render::vertex::pack;
using render::vertex::Packed;
inline constexpr Packed SELECTED = pack(245, 181, 74, 255);
inline constexpr Packed DEFECT = pack(217, 107, 97, 255);
inline constexpr Packed MODEL = pack(127, 166, 182, 255);
inline constexpr Packed MARKERS = pack(106, 84, 168, 204);
inline constexpr Packed PAINTED = pack(89, 184, 148, 255);
inline constexpr Packed BLOCKED = pack(167, 100, 214, 255);
inline constexpr Packed TRAPPED = pack(81, 10, 26, 89);
// Support group meshes by group position modulo 6.
inline constexpr std::array<Packed, 6> GROUPS{pack(201, 194, 182, 255), pack(63, 158, 140, 255),
                                              pack(140, 108, 196, 255), pack(111, 154, 69, 255),
                                              pack(184, 98, 154, 255),  pack(63, 134, 196, 255)};
inline constexpr Packed LABEL = pack(150, 155, 166, 200);
// Exposure band tints by band position modulo 6.
inline constexpr std::array<Packed, 6> BANDS{pack(79, 142, 201, 255),  pack(122, 168, 92, 255),
                                             pack(201, 127, 209, 255), pack(224, 163, 58, 255),
                                             pack(79, 201, 187, 255),  pack(209, 88, 76, 255)};
inline constexpr Packed BACKDROP = pack(12, 14, 17, 255);
}  // namespace colours

// Capacities of the frame record.
inline constexpr std::size_t MAX_POCKETS = 32;
inline constexpr std::size_t MAX_BANDS = 8;

// What plate painting reads, and the two parts of the state it updates.
struct Stage {
    workspace::Tool tool = workspace::Tool::Select;
    const scene::Scene& scene;
    // The chosen printer's build volume.
    const state::Plate& plate;
    // Camera, switches and section state; its level-of-detail state (`lods`, `budget`)
    // is stepped once a painted frame.
    state::View& view;
    const state::Tools& tools;
    // The relief tool (the one of `tools`): its laid-mapping cache is updated while the
    // Relief tool is current.
    relief::ReliefTool& relief;
    // Print settings, exposure bands and the layer preview.
    const state::Machine& machine;
    // The layer is shown beside the model ("Model and layer side by side").
    bool layers = false;
    // The part of the painted rectangle the camera is aimed into: the stage between
    // the cards (screen points: min x, min y, max x, max y). None: all of it.
    std::optional<ScreenRect> aim{};
};

// What the toolkit tells one frame.
struct Moment {
    double t = 0.0;   // the toolkit's input time (s)
    double dt = 0.0;  // the previous frame's interval (s)
    float pixels_per_point = 1.0F;
    // The style alpha the stage is drawn with (1 unless faded).
    float fade = 1.0F;
    // The front word once laid out; none: no label this frame.
    const render::label::Word* word = nullptr;
};

// An axis letter to paint: "X", "Y" or "Z" centred on `at` (screen points).
struct Letter {
    char text = 'X';
    std::array<float, 2> at{};
    render::vertex::Packed colour = 0;
};

// One frame of plate painting before it reaches the draw list.
struct Painted {
    std::shared_ptr<render::callback::ViewportCallback> record;
    // The letters that are shown, in X, Y, Z order.
    std::vector<Letter> letters;
    // Repaint requests of the level-of-detail step: at once, and after this many
    // seconds.
    bool repaint = false;
    std::optional<double> repaint_after;
};

// Builds the frame's record over `rect` (screen points) with the optional ghost of
// what a click would add, in the order: relief mappings (Relief tool), overhang value
// (Supports and Paint tools), section heights (the top cut 0.001 mm lower, the bottom
// 0.001 mm higher), the level-of-detail step (no levels under a cut), the Cut tool's
// plane, the models of the shown plate, trapped resin, the ghost, the front word, the
// plate lines and section outlines, the camera and caps, the exposure bands, the eye;
// then the axis letters that are in view and not behind or inside a visible model.
// The camera is aimed into the stage's `aim` when it has one (its centre and height;
// the picture still covers `rect`). Needs no toolkit context.
[[nodiscard]] Painted plate_frame(const Stage& stage, const ImRect& rect,
                                  const std::optional<render::callback::Ghost>& ghost, const Moment& moment);

// One frame of the plate into the stage's draw list: the backdrop over `rect`, the
// paint callback carrying `plate_frame`'s record (registered for the frame's
// prepare), the shown axis letters in "plex-sans-semibold" at 11 points, and the
// level-of-detail repaint requests handed to the kit's frame. Reads the toolkit's
// clock, the screen's pixels per point and the style alpha; lays the front word out
// on first use. Inside a toolkit frame.
void paint_plate(ImDrawList& list, const Stage& stage, const ImRect& rect,
                 const std::optional<render::callback::Ghost>& ghost);

}  // namespace quorvel_app::panels::viewport_panel
