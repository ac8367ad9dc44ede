#pragma once
// The 3D stage of the central area, the 2D layer-mask view beside or instead of it, and the
// message over an empty stage.
//
// The stage reads the pointer straight from the toolkit rather than through widget
// responses, so that orbiting, painting and carrying supports live beside the
// transform gizmos drawn over it: a press on a gizmo handle starts no stage gesture.
// Models are moved and turned only with those gizmos; the stage itself has no drag that
// moves a model. Everything runs on the UI thread inside the frame, and every edit is
// applied to the scene at once and shown in the same frame.

#include <array>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/viewport_panel/pointer.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/render/callback.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::panels::stage {

// Points one wheel notch scrolls (the event queue counts notches).
inline constexpr float POINTS_PER_NOTCH = 50.0F;
// The farthest a press may travel (points) and still end as a click.
inline constexpr float CLICK_TRAVEL = 4.0F;
// One brush dab per this many points of pointer travel.
inline constexpr float DAB_SPACING = 4.0F;
// A hover ghost is drawn at this share of its colour.
inline constexpr float GHOST_DIM = 0.6F;

// The toolkit's pointer input of one frame, as the stage needs it.
struct Input {
    std::optional<std::array<float, 2>> position{};
    std::array<float, 2> delta{0.0F, 0.0F};
    float scroll = 0.0F;  // points, up positive
    bool pressed = false;  // a press of any button arrived this frame
    bool primary_down = false;
    bool secondary_down = false;
    bool middle_down = false;
    bool primary_released = false;
    // The click count the input carried with the primary release (0: none).
    int release_count = 0;
    bool shift = false;
    bool alt = false;
    bool command = false;  // Ctrl (the command key on Apple keyboards)
    // No window, popup or overlay lies above the stage at the pointer.
    bool stage_on_top = true;
    double time = 0.0;  // input time (s)
};

// The input of this frame from the toolkit; `stage` is the stage's own window.
[[nodiscard]] Input read_input(const ImGuiWindow* stage);

// The pointer summary of a frame: hovered when the position lies in `rect` (edges
// included) and the stage is on top there. All zero while the stage reads no input.
[[nodiscard]] viewport_panel::StagePointer pointer_of(const Input& input, const ImRect& rect, bool blocked);

// One step of the gesture state: answers the frame's click (a primary press, Shift
// held or not, that began over the stage, travelled at most `CLICK_TRAVEL` points and
// has just seen every button up). A press with Shift or another button pans; a Shift
// press pans only once it can no longer be a click.
bool advance_gesture(state::StageGesture& gesture, const viewport_panel::StagePointer& pointer, bool secondary_down,
                     bool middle_down, bool gizmo_focus);

// The screen points a brush stroke dabs on its way from the last dab (none: the
// pointer itself) to the pointer: evenly spaced, one per `DAB_SPACING` points of
// travel and at least one, the last at the pointer.
[[nodiscard]] std::vector<std::array<float, 2>> dab_points(std::optional<std::array<float, 2>> from,
                                                           std::array<float, 2> to);

// The hover ghost of what a click of the current tool would add under the pointer
// (Hollow: a blocker; Drain: a channel point or a drain hole; Paint with the Place
// brush: a support), dimmed to `GHOST_DIM`. None while a button or Alt is held, when
// the pointer is off the stage or over no model, or over a model outside a non-empty
// selection.
[[nodiscard]] std::optional<render::callback::Ghost> hover_ghost(Window& window, const ImRect& rect,
                                                                 const Input& input,
                                                                 const viewport_panel::StagePointer& pointer);

// Whether either transform gizmo holds a handle in focus.
[[nodiscard]] bool gizmo_focus(const state::View& view);

// One frame of the stage over `rect` with the given input: the input gate, the
// gesture, the tool drags, the camera, the click, the double click, then the plate
// painting with the hover ghost and the tool overlays. The camera is aimed into
// `aim` (its centre and height; every pick, overlay, pan and the picture use it),
// while the pointer belongs to the stage anywhere over `rect` and the picture covers
// all of `rect`; an `aim` without area counts as `rect`. The stage's own entry calls
// it with the toolkit's input; tests call it with scripted input.
void run(Window& window, const ImRect& rect, const ImRect& aim, const Input& input);

// The same with the camera aimed at the whole of `rect`.
void run(Window& window, const ImRect& rect, const Input& input);

// The 3D viewport of the shown plate over the whole child area the frame opened over
// the central area (or its left part in the split view), with the current tool's
// pointer input, and the camera aimed into `stage`, the part of the window between
// the cards (clipped to the child area; all of the area when nothing is left). Keeps
// that aimed rectangle as the view's `stage_rect`. Paints nothing when the area is
// empty.
void ui(Window& window, const ImRect& stage);

// The layer mask of the current layer in `fill`, of which `visible` is the part not
// under the cards.
void mask(Window& window, const ImRect& fill, const ImRect& visible);

// The body of the card the frame shows over an empty stage: the icon, "No model on the
// plate", the hint, and "Open..." which asks for a model or a project and opens what
// is chosen by what it is.
void empty_state(Window& window);

}  // namespace quorvel_app::panels::stage
