#include "quorvel_app/panels/modal.hpp"

#include <algorithm>
#include <string>

#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels::modal {

namespace {

using ui::paint::to_imgui;
using ui::theme::palette;

constexpr ui::theme::Colour BACKDROP{0, 0, 0, 100};

constexpr ImGuiWindowFlags AREA_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus;

// What `begin` leaves for `end`, one sheet at a time (sheets never nest).
struct Open {
    ImDrawListSplitter splitter;
    bool backdrop_clicked = false;
    int style_vars = 0;
};
Open& open() {
    static Open o;
    return o;
}

std::string backdrop_id(std::string_view id) { return "##backdrop_" + std::string(id); }

}  // namespace

ImRect screen() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    return ImRect(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y));
}

namespace detail {

void begin(const Sheet& sheet) {
    Open& o = open();
    const ImRect all = screen();

    // The backdrop: a bare window over everything drawn so far, which takes the pointer.
    ImGui::SetNextWindowPos(all.Min);
    ImGui::SetNextWindowSize(all.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
    ImGui::Begin(backdrop_id(sheet.id).c_str(), nullptr, AREA_FLAGS | ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar(3);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::GetWindowDrawList()->AddRectFilled(all.Min, all.Max, to_imgui(BACKDROP));
    o.backdrop_clicked = ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    ImGui::End();

    // The sheet, centred.
    ImGui::SetNextWindowPos(all.GetCenter(), ImGuiCond_Always, ImVec2(0.5F, 0.5F));
    ImGuiWindowFlags flags = (AREA_FLAGS & ~ImGuiWindowFlags_NoNav) | ImGuiWindowFlags_NoScrollbar;
    if (sheet.size) {
        ImGui::SetNextWindowSize(ImVec2(std::max(sheet.size->x, 0.0F), std::max(sheet.size->y, 0.0F)));
    } else {
        flags |= ImGuiWindowFlags_AlwaysAutoResize;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(sheet.margin, sheet.margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, sheet.rounding);
    ImGui::Begin(std::string(sheet.id).c_str(), nullptr, flags);
    ImGui::PopStyleVar(4);
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImGui::BringWindowToDisplayFront(w);
    // What a user can reach while the sheet is up: its own widgets and pop-ups.
    ui::access::note_modal();
    // The topmost sheet holds the keyboard, unless one of its own windows has it.
    if (sheet.topmost && !ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) ImGui::FocusWindow(w);
    o.splitter.Split(w->DrawList, 2);
    o.splitter.SetCurrentChannel(w->DrawList, 1);
}

bool end(const Sheet& sheet) {
    Open& o = open();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImDrawList* list = w->DrawList;
    const ImRect rect = w->Rect();
    o.splitter.SetCurrentChannel(list, 0);
    const ImRect all = screen();
    list->PushClipRect(all.Min, all.Max, false);
    ui::paint::shadow(list, rect, sheet.rounding, ui::paint::window_shadow());
    list->AddRectFilled(rect.Min, rect.Max, to_imgui(palette.base), sheet.rounding);
    list->AddRect(ImVec2(rect.Min.x + 0.5F, rect.Min.y + 0.5F), ImVec2(rect.Max.x - 0.5F, rect.Max.y - 0.5F),
                  to_imgui(palette.border), sheet.rounding, 0, 1.0F);
    list->PopClipRect();
    o.splitter.Merge(list);
    ImGui::End();

    // The sheet went to the front as it began; a pop-up opened from inside it (a menu,
    // a picker's list) goes in front of it again, or it would be drawn underneath.
    const ImGuiContext& g = *GImGui;
    for (const ImGuiPopupData& popup : g.OpenPopupStack) {
        if (popup.Window != nullptr) ImGui::BringWindowToDisplayFront(popup.Window);
    }
    // The toolkit closes an open pop-up on Escape before the sheet is drawn: that
    // Escape was the pop-up's, so a sheet that had a pop-up open last frame keeps it.
    const ImGuiID popups_key = ImHashStr("##sheet_popups");
    const int popups_before = w->StateStorage.GetInt(popups_key, 0);
    w->StateStorage.SetInt(popups_key, g.OpenPopupStack.Size);
    const bool escape = sheet.topmost && g.OpenPopupStack.Size == 0 && popups_before == 0 &&
                        ImGui::IsKeyPressedMap(ImGuiKey_Escape, false);
    return o.backdrop_clicked || escape;
}

}  // namespace detail

}  // namespace quorvel_app::panels::modal
