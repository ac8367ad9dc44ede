#pragma once
// The Select tool's placement sections: the Global/Local axes choice, the Move,
// Rotation, Scale, Place and Mirror blocks, and the Selection block shown while nothing
// is picked; with the placement arithmetic behind them as plain functions.
//
// Every edit keeps the model's centre of mass where it stands: after the rotation, scale
// or stretch changed, the translation becomes P − L·c (P the centre of mass's world
// position before the change, L the new linear part, c the centre of mass in model
// coordinates). "On the plate" means: add −min z of the model's world box to its
// translation. A model without world bounds (an empty mesh) is never centred, put on
// the plate nor has its support raise reset; what changes only its placement still
// applies.
//
// No edit here stores a non-finite placement: a request whose result is NaN or infinite
// changes nothing (the undo recorder would otherwise see a change every frame).
//
// The drawing functions run on the UI thread inside a frame, at the toolkit's layout
// cursor, and write the scene straight away; the frame loop records the undo step.
// They keep no state of their own but two entries of the kit's per-widget memory: the
// model-space extents of the last mesh the Scale block sized (by mesh identity, so a
// large mesh is walked once, not every frame) and the body's two switches ("Keep the
// proportions", absent = on; "Keep the original", absent = off). A lookup by id that
// finds nothing changes nothing and draws nothing but the headings.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_plate/policy.hpp"
#include "quorvel_app/job/orient.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::panels::inspector::position {

using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using Volume = std::array<float, 3>;  // build volume, mm: width, depth, height

// ---- Texts and glyphs.

inline constexpr const char* RESET_GLYPH = "\uE038";
inline constexpr std::string_view MOVE_RESET = "Back to the middle of the plate";
inline constexpr std::string_view ROTATION_RESET = "Back to the way the model was imported";
inline constexpr std::string_view SCALE_RESET = "Back to the size the model was imported at";
inline constexpr std::string_view KEEP_PROPORTIONS = "Keep the proportions";
inline constexpr std::string_view KEEP_ORIGINAL = "Keep the original";
inline constexpr std::string_view LAY_ON_FACE = "Lay on face";
inline constexpr std::string_view CLICK_A_FACE = "Click a face";
inline constexpr std::string_view AUTO_ORIENT = "Auto-orient";

// ---- Geometry (points).

inline constexpr float LABEL_WIDTH = 46;      // the axis label column
inline constexpr float ROW_HEIGHT = 32;
inline constexpr float TURN_BUTTON_WIDTH = 48;
inline constexpr float TURN_DEGREES = 45;
inline constexpr float CAPTION_HEIGHT = 28;
// The smallest scale factor, relative to the model's own size, a request may leave.
inline constexpr float MIN_RATIO = 0.001F;
// The gap between a mirrored copy and the model it copies, along +X (mm).
inline constexpr float COPY_GAP_MM = 5;
// The own lift's range (mm).
inline constexpr float LIFT_MAX_MM = 100;

// ---- Rotation angles.

// The Euler angles of `q` in degrees for R = Rx(x)·Ry(y)·Rz(z): a turn about X, then
// about the turned Y, then about the twice-turned Z. At the gimbal lock (|R02| within
// 1e-6 of 1) z is 0 and the remaining turn is all in x. Worked in double precision;
// `q` is normalised first (a zero or non-finite quaternion reads as no turn).
[[nodiscard]] Vec3 euler_degrees(Quat q);
// The angles as shown: each rounded to 0.01 (halves away from zero), −0 as 0.
[[nodiscard]] Vec3 shown_degrees(Quat q);
// The unit quaternion of Rx(x)·Ry(y)·Rz(z), angles in degrees.
[[nodiscard]] Quat from_euler_degrees(Vec3 degrees);

// ---- Placement edits of one model.

// The world position of the model's centre of mass.
[[nodiscard]] Vec3 centre_world(const scene::SceneObject& model);
// translation = p − L·c: the centre of mass at `p` under the present linear part.
void keep_centre(scene::SceneObject& model, Vec3 p);
// Adds −min z of the world box to the translation; false (nothing done) without bounds.
bool put_on_plate(scene::SceneObject& model);

// "Back to the middle of the plate": the box centre over the plate centre, the lowest
// point on the plate; raise and own lift unchanged. False without bounds.
bool move_reset(scene::SceneObject& model, const Volume& volume);
// "Back to the way the model was imported": no turn, the centre of mass kept, then on
// the plate with support raise 0 (both only with bounds).
void rotation_reset(scene::SceneObject& model);
// "Back to the size the model was imported at": every scale factor ±1 with its sign
// (NaN stays NaN), no stretch, the centre of mass kept, then on the plate with support
// raise 0 (both only with bounds).
void scale_reset(scene::SceneObject& model);

// The rotation becomes exactly the one of the three angles (turned by new·old⁻¹),
// the centre of mass kept. Not put on the plate.
void set_angles(scene::SceneObject& model, Vec3 degrees);
// Turns by `degrees` about axis 0..2: the world's axis with Global, the model's own
// (old·q·old⁻¹) with Local; the centre of mass kept.
void turn_about(scene::SceneObject& model, int axis, float degrees, state::Axes axes);

// ---- Scale.

// The extents of the mesh's model-space box; zero for an empty mesh. Walks every
// position: callers cache it (`model_extent_cached`).
[[nodiscard]] Vec3 model_extent(const core_geometry::mesh::Mesh& mesh);

// Per axis: the ratio (length of L applied to the model's unit axis) and the size
// (the world box extent with Global and bounds; else the model-space extent × ratio).
struct Sizes {
    std::array<float, 3> size{};
    std::array<float, 3> ratio{};
};
[[nodiscard]] Sizes sizes_of(const scene::SceneObject& model, state::Axes axes, Vec3 extent);

// One resize asked for by the Scale rows: multiply along `axis` by `factor`.
struct ScaleRequest {
    int axis = 0;
    float factor = 1;
};
// The request of an edited row: from the size when it changed and the old size was
// above 0 (new / old), else from the ratio when it changed and the old ratio was above
// 0 ((percent / 100) / old ratio); none otherwise.
[[nodiscard]] std::optional<ScaleRequest> scale_request(int axis, float old_size, float new_size, bool size_changed,
                                                        float old_ratio, float new_percent, bool ratio_changed);
// Applies a request: with `keep_proportions` every factor × max(f, 0.001 / max(min
// ratio, 0.001)); without it the one axis (Local: its scale factor; Global: a stretch
// along the world axis) × max(f, 0.001 / max(ratio(axis), 0.001)). A NaN bound leaves
// f as it is. The centre of mass kept; not put on the plate. False, nothing changed,
// when the result would not be finite.
bool apply_scale(scene::SceneObject& model, const ScaleRequest& request, const Sizes& sizes, bool keep_proportions,
                 state::Axes axes);

// ---- Mirror.

// Mirrors every picked model (the ids as they are on entry) across axis 0..2. With
// `keep_original`: copies each one that has bounds 5 mm beside it along +X, picks the
// copies and mirrors those, leaving the originals; else mirrors the picked models
// (`Scene::mirror`). The ids of the copies made (empty without `keep_original`).
std::vector<scene::ObjectId> mirror_picked(scene::Scene& scene, int axis, bool keep_original);

// ---- Place.

// "On the plate": with bounds, onto the plate with support raise 0; always clears the
// own lift.
void on_the_plate(scene::SceneObject& model);
// "Centre": the box centre over the plate centre, the height kept. False without bounds.
bool centre_on_plate(scene::SceneObject& model, const Volume& volume);
// "Scale to fit": scaled by k = min of volume / extent over the three axes (extents at
// least 2^-23), each factor sign(s)·max(|s|·k, 0.001) (NaN stays), the centre of mass
// kept; then centred and put on the plate. Raise and own lift unchanged. False without
// bounds or when the result would not be finite.
bool scale_to_fit(scene::SceneObject& model, const Volume& volume);
// The lift row's value: min z − support raise; none without bounds.
[[nodiscard]] std::optional<float> lift_of(const scene::SceneObject& model);
// The lift row's edit to `mm` (already in 0..100): with bounds, up by mm − lift_of;
// then the own lift `mm` when above 0, else none.
void set_lift(scene::SceneObject& model, float mm);

// ---- Drawing.

// The axis label column (46 by 32): the letter "X", "Y" or "Z" in its axis colour and
// `unit` beside it in the weak text colour.
void label_column(int axis, std::string_view unit);
// A caption cell `width` by 28: `text` and its unit in (169, 167, 163).
void caption(std::string_view text, std::string_view unit, float width);

// The Global/Local segmented control, full width, 32 high.
void axes(state::Axes& axes);
// Move block content: the centre of mass's world position, rows X, Y, Z.
void position(scene::Scene& scene, scene::ObjectId id);
// Rotation block content: the three angles, each with −45° and +45° buttons.
void rotation(scene::Scene& scene, scene::ObjectId id, state::Axes axes);
// Scale block content: the header with the proportions toggle, then size and ratio
// per axis.
void scale(scene::Scene& scene, scene::ObjectId id, bool& keep_proportions, state::Axes axes);
// Mirror block content: "Across X/Y/Z" and the "Keep the original" switch.
void mirror(scene::Scene& scene, bool& keep_original);

// The lift row for the model `id` among `models`; nothing when it is missing or has no
// bounds. Also drawn by the Supports tool.
void lift(std::span<scene::SceneObject> models, scene::ObjectId id);
// The orientation row: "Auto-orient" and the goal picker with its menu. True when
// "Auto-orient" was clicked.
bool preset_row(std::optional<core_plate::policy::OrientGoal>& goal);
// Place block content. `search` is the orientation search a started job runs.
void place(Window& window, scene::ObjectId id, const job::orient::Search& search = job::orient::engine_search);

}  // namespace quorvel_app::panels::inspector::position

namespace quorvel_app::panels::inspector::select {

// The Selection block's content while nothing is picked: how picking works, and
// "Select all", which picks every model of the shown plate (hidden ones too).
void nothing_picked(scene::Scene& scene);

// The heading aside of the Selection block: the number of models on the shown plate,
// hidden ones included.
[[nodiscard]] std::size_t on_plate_count(const scene::Scene& scene);

}  // namespace quorvel_app::panels::inspector::select
