#pragma once
// Lines of text the printer card's drawings share: one row of text at the layout
// cursor, and a plain label recorded for the side tree. UI thread, inside a kit frame.

#include <cfloat>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels::printer_card::lines {

// Records a plain label over `rect` (screen points).
inline void record_label(std::string_view label, const ImRect& rect) {
    ui::access::record(ui::access::Node{.id = 0,
                                        .role = ui::access::Role::Label,
                                        .label = std::string(label),
                                        .x = rect.Min.x,
                                        .y = rect.Min.y,
                                        .width = rect.GetWidth(),
                                        .height = rect.GetHeight()});
}

// One row of `text` in `family` at `size` at the layout cursor, recorded as a label
// named `label`.
inline void text_row(std::string_view text, std::string_view label, const ui::fonts::Family& family, float size,
                     ui::theme::Colour colour) {
    ImFont* font = ui::fonts::get(family, size);
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(extent);
    ImGui::GetWindowDrawList()->AddText(font, size, at, ui::paint::to_imgui(colour), text.data(),
                                        text.data() + text.size());
    record_label(label, ImRect(at, ImVec2(at.x + extent.x, at.y + extent.y)));
}

}  // namespace quorvel_app::panels::printer_card::lines
