#pragma once
// The column of view buttons in the stage's bottom-right corner, top to bottom: frame
// the view, the plate grid, see-through models and the orthographic view. Square icon
// buttons 2 points apart; the three switches show their state as selected. Nothing is
// kept: the flags live in the view state. UI thread.

#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::panels::view_column {

inline constexpr const char* FRAME_ICON = "\uE1D8";
inline constexpr const char* GRID_ICON = "\uE296";
inline constexpr const char* SEE_THROUGH_ICON = "\uE18C";
inline constexpr const char* ORTHOGRAPHIC_ICON = "\uEBE6";

// The four buttons at the layout cursor. Frame: the camera frames the shown plate's
// models at once (no turn). Grid and see-through: toggle their flags. Orthographic:
// stops a running turn where it is, then toggles the camera's projection.
void view_tools(scene::Scene& scene, const state::Plate& plate, state::View& view);

// `view_tools` over the window's document and view.
void ui(Window& window);

}  // namespace quorvel_app::panels::view_column
