#include "quorvel_app/ui/widgets/help.hpp"

#include <algorithm>
#include <cfloat>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::ui::widgets::help {

namespace {

using theme::palette;

// The pop-up's id, derived from the mark's.
ImGuiID popup_id(ImGuiID mark) { return ImHashStr("##help_popup", 0, mark); }

// Where the pop-up goes: under the mark with left edges aligned, or above it when there
// is no room below, moved left when it would leave the display on the right. Its size
// is the one it had last frame (unknown in its first, hidden frame).
ImVec2 popup_position(ImGuiID popup, const ImRect& mark) {
    constexpr float gap = 4;
    ImVec2 size(0, 0);
    char name[20];
    ImFormatString(name, IM_ARRAYSIZE(name), "##Popup_%08x", popup);
    if (const ImGuiWindow* window = ImGui::FindWindowByName(name)) size = window->Size;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImVec2 pos(mark.Min.x, mark.Max.y + gap);
    if (pos.y + size.y > display.y && mark.Min.y - gap - size.y >= 0) pos.y = mark.Min.y - gap - size.y;
    if (pos.x + size.x > display.x) pos.x = std::max(display.x - size.x, 0.0F);
    return pos;
}

// The content of tooltip and pop-up: one wrapped label per text, each 280 wide, one
// under the other with the style's vertical item spacing.
void content(std::span<const std::string_view> texts) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImFont* font = fonts::get(fonts::Family::proportional(), TEXT_SIZE);
    const ImU32 colour = paint::to_imgui(palette.text_soft);
    for (const std::string_view text : texts) {
        const char* begin = text.data();
        const char* end = begin + text.size();
        const ImVec2 measured = font->CalcTextSizeA(TEXT_SIZE, FLT_MAX, CONTENT_WIDTH, begin, end);
        const ImVec2 pos = window->DC.CursorPos;
        const ImRect rect(pos, ImVec2(pos.x + CONTENT_WIDTH, pos.y + measured.y));
        ImGui::ItemSize(rect.GetSize());
        if (!ImGui::ItemAdd(rect, 0)) continue;
        if (!text.empty()) {
            window->DrawList->AddText(font, TEXT_SIZE, pos, colour, begin, end, CONTENT_WIDTH);
        }
        access::record(access::Node{.id = 0,
                                    .role = access::Role::Label,
                                    .label = std::string(text),
                                    .x = rect.Min.x,
                                    .y = rect.Min.y,
                                    .width = rect.GetWidth(),
                                    .height = rect.GetHeight()});
    }
}

}  // namespace

std::string accessible_label(std::span<const std::string_view> texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += texts[i];
    }
    return joined;
}

bool pinned(ImGuiID mark) {
    return ImGui::IsPopupOpen(popup_id(mark), ImGuiPopupFlags_AnyPopupLevel);
}

void help_mark(std::span<const std::string_view> texts) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const ImGuiID id = window->GetID("##help_mark");
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect rect(pos, ImVec2(pos.x + SIZE, pos.y + SIZE));
    ImGui::ItemSize(rect.GetSize());
    const bool keyboard = focus::control(id, rect);
    const bool visible = ImGui::IsItemVisible();
    const bool enabled = (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) == 0;
    bool hovered = false;
    bool held = false;
    const bool clicked = (visible && ImGui::ButtonBehavior(rect, id, &hovered, &held)) || keyboard;
    const bool focused = focus::has(id);

    access::record(access::Node{.id = id,
                                .role = access::Role::Button,
                                .label = accessible_label(texts),
                                .selected = false,
                                .enabled = enabled,
                                .focused = focused,
                                .x = rect.Min.x,
                                .y = rect.Min.y,
                                .width = rect.GetWidth(),
                                .height = rect.GetHeight()});

    if (visible) {
        ImDrawList* list = window->DrawList;
        const ImU32 colour = paint::to_imgui(hovered ? palette.text_soft : palette.text_weak);
        const ImVec2 centre = rect.GetCenter();
        list->AddCircle(centre, RING_RADIUS, colour, 0, 1.0F);
        ImFont* font = fonts::get(fonts::Family::medium(), GLYPH_SIZE);
        const ImVec2 glyph = font->CalcTextSizeA(GLYPH_SIZE, FLT_MAX, 0, "?");
        list->AddText(font, GLYPH_SIZE, ImVec2(centre.x - glyph.x * 0.5F, centre.y - glyph.y * 0.5F), colour, "?");
        if (focused) {
            list->AddRect(rect.Min, rect.Max, paint::to_imgui(palette.accent), SIZE * 0.5F, 0, 1.5F);
        }
    }

    // The pop-up: a click toggles it. A pointer click on the mark while it is open never
    // gets here (the open pop-up keeps the mark from being hovered, and the press closes
    // the pop-up as a click outside it), so this toggle serves the keyboard.
    const ImGuiID popup = popup_id(id);
    ImGuiContext& g = *GImGui;
    const bool was_open = ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None);
    if (clicked) {
        if (was_open) {
            ImGui::ClosePopupToLevel(g.BeginPopupStack.Size, true);
        } else {
            ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
        }
    }
    bool open = false;
    if (ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)) {
        ImGui::SetNextWindowPos(popup_position(popup, rect), ImGuiCond_Always);
        const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
        if (ImGui::BeginPopupEx(popup, flags)) {
            open = true;
            if (ImGui::IsKeyPressedMap(ImGuiKey_Escape, false)) {
                ImGui::CloseCurrentPopup();
            } else {
                content(texts);
            }
            ImGui::EndPopup();
        }
    }

    // The tooltip, only while the pop-up is closed.
    if (open) {
        tooltip::reset(id);
    } else {
        tooltip::delayed(id, hovered, [&] { content(texts); });
    }
}

void help_mark(std::span<const std::string> texts) {
    std::vector<std::string_view> views(texts.begin(), texts.end());
    help_mark(std::span<const std::string_view>(views));
}

void help_mark(std::string_view text) { help_mark(std::span<const std::string_view>(&text, 1)); }

}  // namespace quorvel_app::ui::widgets::help
