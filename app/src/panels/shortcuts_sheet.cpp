/*
 * Draws the list of keyboard shortcuts as a modal sheet with two columns. While
 * view.shortcuts_open is set, step shows the sheet and has ui lay out head, scroll area and
 * footer; ui calls column for each side, which takes its lines from the shortcut tables and passes
 * them to row. The scroll area's height is worked out before its content is drawn, so
 * column_height repeats the arithmetic of column and row, and the two have to stay in step.
 */
#include "quorvel_app/panels/shortcuts_sheet.hpp"

#include <algorithm>
#include <string>

#include <imgui_internal.h>

#include "quorvel_app/panels/modal.hpp"
#include "quorvel_app/shortcuts.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::shortcuts_sheet {

namespace {

using ui::fonts::Family;
using ui::theme::palette;

constexpr std::string_view SHEET_ID = "##shortcuts_sheet";
constexpr float HEADING_SIZE = 11;
constexpr float HEADING_GAP = 4;
constexpr float GROUP_GAP = 14;
constexpr float LABEL_SIZE = 12.5F;
constexpr float CAP_TEXT_SIZE = 12;
constexpr float CAP_PADDING_Y = 6;  // added to the text height
constexpr float CAP_ROUNDING = 6;
constexpr float KEY_GAP = 3;
constexpr float OR_SIZE = 11;
constexpr float OR_GAP = 6;
constexpr float FOOTER_SIZE = 11;
constexpr float SCROLL_BAR = 6;  // the scroll area's bar, in the sheet's right margin

// Group numbers, used as indexes into HEADINGS and matched against the group of each shortcut and
// extra. A group listed in neither column is not shown.
constexpr std::array<std::uint8_t, 2> LEFT{0, 1};
constexpr std::array<std::uint8_t, 3> RIGHT{2, 3, 4};

void record_label(std::string_view text, const ImRect& r) {
    ui::access::record(ui::access::Node{.role = ui::access::Role::Label,
                                        .label = std::string(text),
                                        .x = r.Min.x,
                                        .y = r.Min.y,
                                        .width = r.GetWidth(),
                                        .height = r.GetHeight()});
}

// Draws one text with its top-left at `at` and records it; its rectangle.
ImRect label_at(ImDrawList* list, ImVec2 at, std::string_view text, float size, ui::theme::Colour colour) {
    ImFont* font = ui::fonts::get(Family::proportional(), size);
    const float w = ui::paint::text_width(text, font, size);
    ui::paint::text(list, at, colour, text, font, size);
    const ImRect r(at, ImVec2(at.x + w, at.y + size));
    record_label(text, r);
    return r;
}

// A full-width line 1 high in `border`.
void divider(float width) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, 1));
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + 1), ui::paint::to_imgui(palette.border));
}

// Exact only under zero item spacing, which column and ui push first.
void gap(float height) { ImGui::Dummy(ImVec2(0, height)); }

}  // namespace

// Shortcuts come first, in table order, then the extras of the same group, each as a line with a
// single chord. A group with neither gives an empty list.
std::vector<Line> lines(std::uint8_t group) {
    std::vector<Line> out;
    for (const shortcuts::Shortcut& s : shortcuts::SHORTCUTS) {
        if (s.group != group) continue;
        Line line{.label = s.name, .chords = {}};
        for (const shortcuts::Chord& c : s.chords()) line.chords.push_back(shortcuts::chord_keys(c));
        out.push_back(std::move(line));
    }
    for (const Extra& e : EXTRAS) {
        if (e.group == group) out.push_back(Line{.label = e.label, .chords = {Chord{e.keys}}});
    }
    return out;
}

// Adds up what column draws and must change with it. Two groups of 3 and 2 lines take 2 * (11 + 4)
// + 14 + 5 * ROW_HEIGHT, that is 44 plus the rows.
float column_height(std::span<const std::uint8_t> groups) {
    float h = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) h += GROUP_GAP;
        h += HEADING_SIZE + HEADING_GAP + ROW_HEIGHT * static_cast<float>(lines(groups[i]).size());
    }
    return h;
}

float scroll_height(float window_height) {
    // A window 700 high allows 500, or MIN_SCROLL_HEIGHT if that is more; when the taller column
    // needs less, the area shrinks to it.
    const float most = std::max(window_height - 200, MIN_SCROLL_HEIGHT);
    return std::min(most, std::max(column_height(LEFT), column_height(RIGHT)));
}

void row(std::string_view label, std::span<const Chord> chords) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(COLUMN_WIDTH, ROW_HEIGHT));
    if (window->SkipItems) return;
    const ImRect r(at, ImVec2(at.x + COLUMN_WIDTH, at.y + ROW_HEIGHT));
    ImDrawList* list = window->DrawList;
    const float middle = r.GetCenter().y;

    label_at(list, ImVec2(r.Min.x, middle - LABEL_SIZE / 2), label, LABEL_SIZE, palette.text);

    // From the right edge leftwards: the last chord first, within it the last key first.
    ImFont* cap_font = ui::fonts::get(Family::proportional(), CAP_TEXT_SIZE);
    ImFont* or_font = ui::fonts::get(Family::proportional(), OR_SIZE);
    float right = r.Max.x;
    // Testing before decrementing lets the unsigned index run down to 0 without wrapping, and an
    // empty list draws no keys.
    for (std::size_t c = chords.size(); c-- > 0;) {
        const Chord& chord = chords[c];
        for (std::size_t k = chord.size(); k-- > 0;) {
            const std::string_view name = chord[k];
            const float tw = ui::paint::text_width(name, cap_font, CAP_TEXT_SIZE);
            const float w = cap_width(tw);
            const float h = CAP_TEXT_SIZE + CAP_PADDING_Y;
            // A cap is 12 + 6 high and centred on the row. The variable right is the edge at which
            // the next piece to the left has to end.
            const ImRect cap(ImVec2(right - w, middle - h / 2), ImVec2(right, middle + h / 2));
            list->AddRectFilled(cap.Min, cap.Max, ui::paint::to_imgui(palette.raised), CAP_ROUNDING);
            // Half a point in, so the 1-wide border stays within the filled cap.
            list->AddRect(ImVec2(cap.Min.x + 0.5F, cap.Min.y + 0.5F), ImVec2(cap.Max.x - 0.5F, cap.Max.y - 0.5F),
                          ui::paint::to_imgui(palette.border_strong), CAP_ROUNDING, 0, 1.0F);
            const ImVec2 text_at(cap.GetCenter().x - tw / 2, middle - CAP_TEXT_SIZE / 2);
            ui::paint::text(list, text_at, palette.text_soft, name, cap_font, CAP_TEXT_SIZE);
            record_label(name, cap);
            right = cap.Min.x - (k > 0 ? KEY_GAP : 0);
        }
        if (c > 0) {
            const float ow = ui::paint::text_width("or", or_font, OR_SIZE);
            // The word takes its own width plus 6 on either side, and right ends up where the
            // preceding chord finishes.
            right -= OR_GAP + ow;
            label_at(list, ImVec2(right, middle - OR_SIZE / 2), "or", OR_SIZE, palette.text_weak);
            right -= OR_GAP;
        }
    }

    // Drawn within the row's last point, so it adds nothing to ROW_HEIGHT.
    list->AddLine(ImVec2(r.Min.x, r.Max.y - 0.5F), ImVec2(r.Max.x, r.Max.y - 0.5F),
                  ui::paint::to_imgui(palette.border), 1.0F);
}

void column(std::span<const std::uint8_t> groups) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::BeginGroup();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::uint8_t g = groups[i];
        if (i > 0) gap(GROUP_GAP);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(COLUMN_WIDTH, HEADING_SIZE));
        // A group number beyond the headings still keeps its blank heading space, as column_height
        // counts it.
        if (g < HEADINGS.size()) {
            label_at(ImGui::GetWindowDrawList(), at, HEADINGS[g], HEADING_SIZE, palette.text_weak);
        }
        gap(HEADING_GAP);
        for (const Line& line : lines(g)) row(line.label, line.chords);
    }
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

void ui(bool& open) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    // The content width.
    ImGui::Dummy(ImVec2(WIDTH, 0));
    if (ui::widgets::layout::dialog_head(GLYPH, TITLE)) open = false;
    gap(8);
    divider(WIDTH);
    gap(10);

    const float height = scroll_height(modal::screen().GetHeight());
    // Only an area cut shorter than the taller column gets a bar and the extra 6 of width.
    const bool scrolls = std::max(column_height(LEFT), column_height(RIGHT)) > height;
    ImGuiWindow* sheet = ImGui::GetCurrentWindow();
    // Saved before the child is submitted, which may push the sheet's extent out by the bar's
    // width.
    const float keep_right = sheet->DC.CursorMaxPos.x;
    // BeginChild reads these as the child starts, so they can be popped straight after it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, SCROLL_BAR);
    // The bar, when there is one, lies in the sheet's right margin beside the columns.
    ImGui::BeginChild("##shortcuts_scroll", ImVec2(WIDTH + (scrolls ? SCROLL_BAR : 0), height), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
    ImGui::PopStyleVar(2);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const ImVec2 top = ImGui::GetCursorScreenPos();
    column(LEFT);
    // The first column left the cursor below itself; the second has to start beside its top.
    ImGui::SetCursorScreenPos(ImVec2(top.x + COLUMN_WIDTH + COLUMN_GAP, top.y));
    column(RIGHT);
    ImGui::PopStyleVar();
    ImGui::EndChild();
    // The sheet stays as wide as its content; the bar does not widen it.
    sheet->DC.CursorMaxPos.x = keep_right;

    gap(14);
    divider(WIDTH);
    gap(8);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(WIDTH, FOOTER_SIZE));
    label_at(ImGui::GetWindowDrawList(), at, FOOTER, FOOTER_SIZE, palette.text_weak);
    ImGui::PopStyleVar();
}

// Does nothing while the sheet is closed. An open one can close in two ways: dialog_head's answer
// clears the flag inside ui, or modal::show returns true.
void step(Window& window, bool topmost) {
    if (!window.view.shortcuts_open) return;
    bool& open = window.view.shortcuts_open;
    const bool close = modal::show(modal::Sheet{.id = SHEET_ID, .margin = MARGIN, .topmost = topmost},
                                   [&] { ui(open); });
    if (close) open = false;
}

}  // namespace quorvel_app::panels::shortcuts_sheet
