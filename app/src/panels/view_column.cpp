// The view column's four square buttons.

#include "quorvel_app/panels/view_column.hpp"

#include <string>

#include "quorvel_app/panels/viewport_panel.hpp"
#include "quorvel_app/shortcuts.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::view_column {

namespace button = ui::widgets::button;

// These buttons write the same view fields as the View menu's entries, so either place shows what
// the other has set.
void view_tools(scene::Scene& scene, const state::Plate& plate, state::View& view) {
    // Only the vertical spacing is changed, to 2 between the stacked buttons; the horizontal one
    // is read back and kept.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
    const std::string frame_tip = shortcuts::tooltip(shortcuts::Action{.kind = shortcuts::Action::FrameView});
    if (button::square(FRAME_ICON, frame_tip, {}).clicked) viewport_panel::frame_view(scene, plate, view);
    if (button::square(GRID_ICON, "Plate grid", {.selected = view.plate_grid}).clicked) {
        view.plate_grid = !view.plate_grid;
    }
    if (button::square(SEE_THROUGH_ICON, "See through models", {.selected = view.see_through}).clicked) {
        view.see_through = !view.see_through;
    }
    if (button::square(ORTHOGRAPHIC_ICON, "Orthographic view", {.selected = view.camera.orthographic}).clicked) {
        // A glide still playing would impose its own projection over the new one, so it is dropped
        // first, as set_orthographic does for the menu.
        view.turn.reset();
        view.camera.orthographic = !view.camera.orthographic;
    }
    ImGui::PopStyleVar();
}

void ui(Window& window) { view_tools(window.doc.scene, window.doc.plate, window.view); }

}  // namespace quorvel_app::panels::view_column
