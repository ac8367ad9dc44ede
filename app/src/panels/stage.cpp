#include "quorvel_app/panels/stage.hpp"

#include <array>
#include <optional>

#include "quorvel_app/panels/viewport_panel.hpp"

namespace quorvel_app::panels::stage {

void ui(Window& window) {
    // The stage is the child area the frame opened for it; the plate fills all of it.
    const ImGuiWindow* area = ImGui::GetCurrentWindow();
    const ImRect rect = area->Rect();
    window.view.stage_rect = std::array<float, 4>{rect.Min.x, rect.Min.y, rect.GetWidth(), rect.GetHeight()};
    if (!(rect.GetWidth() > 0.0F && rect.GetHeight() > 0.0F)) return;
    const viewport_panel::Stage stage{.tool = window.tool,
                                      .scene = window.doc.scene,
                                      .plate = window.doc.plate,
                                      .view = window.view,
                                      .tools = window.tools,
                                      .relief = window.tools.relief,
                                      .machine = window.machine,
                                      .layers = window.layers};
    viewport_panel::paint_plate(*ImGui::GetWindowDrawList(), stage, rect, std::nullopt);
}

void mask(Window& /*window*/, const ImRect& /*fill*/, const ImRect& /*visible*/) {}

void empty_state(Window& /*window*/) {}

}  // namespace quorvel_app::panels::stage
