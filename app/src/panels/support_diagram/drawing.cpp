#include "quorvel_app/panels/support_diagram/drawing.hpp"

namespace quorvel_app::panels::support_diagram {

namespace {
void band() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    ImGui::Dummy(ImVec2(width, 196));
    (void)at;
}
}  // namespace

void regular(const SupportProfile&, Part) { band(); }
void regular(viewport_panel::painter::Painter&, const ImRect&, const SupportProfile&, Part) {}
void small_pillar(const SupportProfile&) { band(); }
void small_pillar(viewport_panel::painter::Painter&, const ImRect&, const SupportProfile&) {}

}  // namespace quorvel_app::panels::support_diagram
