/*
 * Draws one undecorated ImGui window near the top of the main viewport, lets ring::popup fill it
 * with rows, and stores the row picked as the network's open sheet. The styles are pushed before
 * Begin and popped after End, so they reach this window alone.
 */
#include "printers_page.hpp"

#include <imgui.h>

#include <optional>
#include <string>

#include "quorvel_app/panels/printer_card/ring.hpp"

namespace shot::printers_page {

namespace ring = quorvel_app::panels::printer_card::ring;

void show(quorvel_app::network::Network& network) {
    // Under the title bar's middle, where the printer button sits.
    constexpr float TITLE_BAR = 44;
    constexpr float PADDING = 8;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // An auto-sized window has no known width before its first layout, so it is worked out here
    // for centring. With rows of 300 the width is 316, and a 1000-wide viewport puts the left edge
    // at 342.
    const float width = ring::ROW_WIDTH + 2 * PADDING;
    ImGui::SetNextWindowPos(
        ImVec2(viewport->Pos.x + (viewport->Size.x - width) / 2, viewport->Pos.y + TITLE_BAR + 4));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(PADDING, PADDING));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ring::ROW_GAP));
    constexpr ImGuiWindowFlags FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::GetStyleColorVec4(ImGuiCol_PopupBg));
    if (ImGui::Begin("##printers-page", nullptr, FLAGS)) {
        std::optional<std::string> answer;
        ring::popup(network, answer);
        // Written on a pick alone, so frames without one leave an open sheet as it is.
        if (answer) network.sheet = std::move(*answer);
    }
    // ImGui requires End even when Begin returns false.
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
}

}  // namespace shot::printers_page
