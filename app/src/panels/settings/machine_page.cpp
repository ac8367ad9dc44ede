// The chosen machine's page in the machines window: the heading band with its tabs, the
// Machine tab (the printer form and its footer) and the Network tab.

#include "quorvel_app/panels/settings/machine_page.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <string>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "printer_profiles/store.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/connection.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/panels/settings/printer.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::settings::machines {

namespace {

namespace button = ui::widgets::button;
using printer_profiles::store::Kind;
using ui::paint::to_imgui;
using ui::theme::palette;

constexpr float FORM_RIGHT = 20;  // the form keeps this much free at its right
constexpr float FORM_SPACING = 8;
constexpr float PAGE_END = 12;
constexpr float TITLE_GAP = 8;  // between the name and the manufacturer

// The tabs from right to left, as they are laid out.
constexpr std::array<MachinePage, 3> TABS_FROM_RIGHT{MachinePage::Network, MachinePage::Machine,
                                                     MachinePage::Resins};

// Measured on one line, with no wrapping. The end is passed explicitly, so the view need not be
// null-terminated.
float text_width(ImFont* font, float size, std::string_view text) {
    return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

// A plain label of the heading row with its left edge at x, centred on `centre`.
void title_label(float x, float centre, std::string_view shown, ui::theme::Colour colour) {
    // `heading` measures the name with this same font and size to place the manufacturer after it;
    // change both together.
    ImFont* font = ui::fonts::get(ui::fonts::Family::semibold(), TITLE_SIZE);
    const ImVec2 extent = font->CalcTextSizeA(TITLE_SIZE, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
    ImGui::SetCursorScreenPos(ImVec2(x, centre - extent.y * 0.5F));
    text(shown, ui::fonts::Family::semibold(), TITLE_SIZE, colour);
}

// One tab with its box's left edge at x, centred on `centre`; true when clicked.
bool tab(float x, float centre, MachinePage which, bool current) {
    // The label gives the tab its width, its ImGui ID and its recorded name, so the labels must
    // differ from each other within the heading.
    const std::string_view label = tab_label(which);
    ImFont* font = button::proportional(TAB_SIZE);
    const float width = text_width(font, TAB_SIZE, label);
    ImGui::SetCursorScreenPos(ImVec2(x, centre - TAB_HEIGHT * 0.5F));
    const ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
    const auto sensed = button::allocate(id, ImVec2(width, TAB_HEIGHT), true);
    // A tab that gets no place in the layout is not drawn and counts as not clicked.
    if (!sensed) return false;
    const ImRect rect = sensed->rect;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ui::theme::Colour ink = current || sensed->hovered ? palette.text : palette.text_weak;
    button::text_left_centre(list, rect.Min.x, (rect.Min.y + rect.Max.y) * 0.5F, label, TAB_SIZE, ink);
    // The bar lies inside the tab's box, along its bottom edge, so it adds nothing to the height.
    if (current) {
        list->AddRectFilled(ImVec2(rect.Min.x, rect.Max.y - TAB_BAR), rect.Max, to_imgui(palette.accent));
    }
    if (sensed->focused) {
        list->AddRect(ImVec2(rect.Min.x + 0.75F, rect.Min.y + 0.75F), ImVec2(rect.Max.x - 0.75F, rect.Max.y - 0.75F),
                      to_imgui(palette.accent), TAB_FOCUS_ROUNDING, 0, TAB_FOCUS_WIDTH);
    }
    button::record(*sensed, ui::access::Role::SelectableLabel, label, current);
    return sensed->clicked;
}

// The Machine tab's scrolled column: the cards, then the put-back or the autosave.
void machine_form(Window& window) {
    auto& s = window.machine.settings;
    if (!s.printer_draft) return;
    const float width = std::max(ImGui::GetContentRegionAvail().x - FORM_RIGHT, 0.0F);
    // Takes the right edge as a screen position and not a width, hence the cursor's x is added.
    const frame::Narrowed narrowed(ImGui::GetCursorScreenPos().x + width);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, FORM_SPACING));
    // Worked out before the form runs, because the form edits the working copy; the put-back below
    // then uses the very offer that the form was given.
    const std::optional<PrinterProfile> offer = printer::shipped_offer(*s.printer_draft);
    bool use_shipped = false;
    printer::form(s.printer_draft->working, offer, use_shipped);
    // The offer is tested along with the flag because it is dereferenced next. Putting back and
    // autosaving exclude each other within a frame.
    if (use_shipped && offer) {
        printer::put_back(window, *offer);
    } else if (!ImGui::IsAnyMouseDown()) {
        // Reached only while no mouse button is held, so a value being dragged is not passed to
        // the autosave on every frame.
        printer::autosave(window);
    }
    frame::space(PAGE_END);
    ImGui::PopStyleVar();
}

// Buttons here only leave an action in `slot`. With no draft there is no id to act on, and the
// footer stays empty.
void machine_footer(Window& window, Slot& slot) {
    const auto& draft = window.machine.settings.printer_draft;
    if (!draft) return;
    const std::string& id = draft->id;
    if (button::quiet_button(EXPORT_ICON, "Export").clicked) slot = Action{Action::Export{Kind::Printer, id}};
    ImGui::SameLine();
    if (button::quiet_button(REMOVE_ICON, "Remove this machine", true).clicked) {
        // This asks for the deletion and does not carry it out; the machine is still there when
        // the footer returns.
        slot = Action{Action::AskDelete{quorvel_app::settings::Deleting{quorvel_app::settings::Deleting::Machine{id}}}};
    }
    ImGui::SameLine();
    const std::optional<std::string>& slicing = window.machine.slicing.printer_id;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowWidth();
    const float x = right - machine_actions_width(slicing, id);
    // Aligned to the window's right edge, but never left of the cursor, so a narrow window does
    // not draw them over the quiet buttons. With the edge at 600 and a width of 150, x is 450; a
    // cursor already at 480 wins.
    ImGui::SetCursorScreenPos(ImVec2(std::max(x, ImGui::GetCursorScreenPos().x), ImGui::GetCursorScreenPos().y));
    machine_actions(slicing, id, slot);
}

// The Network tab's scrolled column.
void network_form(Window& window) {
    // The card edits the same working copy as the Machine tab and saves through the same autosave,
    // so changes made on either tab belong to one draft.
    auto& s = window.machine.settings;
    if (!s.printer_draft) return;
    const float width = std::max(ImGui::GetContentRegionAvail().x - FORM_RIGHT, 0.0F);
    const frame::Narrowed narrowed(ImGui::GetCursorScreenPos().x + width);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, FORM_SPACING));
    form_card("Network", [&] { printer::connection::card(s.printer_draft->working, window.machine.network); });
    // As on the Machine tab, saving waits until no mouse button is held.
    if (!ImGui::IsAnyMouseDown()) printer::autosave(window);
    frame::space(PAGE_END);
    ImGui::PopStyleVar();
}

}  // namespace

std::string_view tab_label(MachinePage page) {
    switch (page) {
        case MachinePage::Resins: return "Resins";
        case MachinePage::Machine: return "Machine";
        case MachinePage::Network: return "Network";
    }
    // Reached only by a value outside the listed cases, which is then labelled as the Resins tab.
    return "Resins";
}

// The extra 1 leaves room for the line that `heading` draws at the bottom of its band: a content
// top of 40 and a heading height of 50 start the page at 91. The start is capped at the content's
// bottom, so the area cannot turn inside out.
ImRect page_area(const ImRect& content) {
    return ImRect(ImVec2(content.Min.x, std::min(content.Min.y + HEADING_HEIGHT + 1, content.Max.y)), content.Max);
}

// The tabs are measured before anything is drawn, because the title on the left needs to know
// where they begin. `page` changes only when a tab is clicked.
void heading(const ImRect& band, const PrinterProfile& working, MachinePage& page) {
    const ImRect row(ImVec2(band.Min.x + HEADING_INSET, band.Min.y), ImVec2(band.Max.x - HEADING_INSET, band.Max.y));
    frame::child(
        "##machine_heading", row,
        [&] {
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            const float left = row.Min.x;
            const float centre = (row.Min.y + row.Max.y) * 0.5F;
            ImFont* font = button::proportional(TAB_SIZE);
            float tabs = 0;
            for (const MachinePage which : TABS_FROM_RIGHT) tabs += text_width(font, TAB_SIZE, tab_label(which));
            // Three labels have two gaps between them: widths of 40, 50 and 45 with a gap of 20
            // make 135 + 40 = 175. This must agree with the steps of the drawing loop below.
            tabs += TAB_GAP * static_cast<float>(TABS_FROM_RIGHT.size() - 1);

            // A long name is cut short of the tabs rather than drawn under them.
            ImFont* title = ui::fonts::get(ui::fonts::Family::semibold(), TITLE_SIZE);
            // One more gap separates the title from the tabs: with the row ending at 600 and tabs
            // 175 wide, a gap of 20 puts the clip at 405. The lower bound stops the clip from
            // ending left of the row when the tabs need more than its width.
            ImGui::PushClipRect(row.Min, ImVec2(std::max(row.Max.x - tabs - TAB_GAP, row.Min.x), row.Max.y), true);
            title_label(left, centre, working.name, palette.text);
            // Placed after the full width of the name, even where that is clipped, so a long name
            // pushes the manufacturer out of sight first.
            title_label(left + text_width(title, TITLE_SIZE, working.name) + TITLE_GAP, centre, working.manufacturer,
                        palette.text_weak);
            ImGui::PopClipRect();

            // The tabs from the right end leftwards, so that they read Resins, Machine,
            // Network.
            float x = row.Max.x;
            // Held back until the loop ends, so that all tabs of this frame are compared with the
            // same `page` and just one is drawn as current.
            std::optional<MachinePage> clicked;
            for (const MachinePage which : TABS_FROM_RIGHT) {
                // x stands at the right edge of the tab to come, so the width comes off before
                // drawing and the gap after it. From 600, a label 40 wide starts at 560 and the
                // next one ends at 540 if the gap is 20.
                x -= text_width(font, TAB_SIZE, tab_label(which));
                if (tab(x, centre, which, page == which)) clicked = which;
                x -= TAB_GAP;
            }
            if (clicked) page = *clicked;
            ImGui::SetCursorScreenPos(origin);
        },
        true);
    // Drawn after the child and from the band, not the inset row, so the line runs the full width.
    frame::horizontal_line(band.Min.x, band.Max.x, band.Max.y);
}

// The footer is built apart from the scrolled form, so its buttons stay in place while the cards
// scroll.
void machine(Window& window, const ImRect& area, Slot& slot) {
    frame::with_footer(
        "##machine_tab", area,
        [&](const ImRect& body) {
            frame::child("##machine_body", body,
                         [&] { frame::scrolled("##machine_form", [&] { machine_form(window); }); });
        },
        [&] { machine_footer(window, slot); });
}

// Must pick the label by the same test as `machine_actions`; otherwise the footer would align the
// button by the width of the wrong text.
float machine_actions_width(const std::optional<std::string>& slicing_printer, std::string_view id) {
    const bool current = slicing_printer && *slicing_printer == id;
    return button::label_width(current ? PRINTS_ON_THIS : USE_MACHINE) + 32;
}

// For the machine already in use the button only states that fact: its response is dropped and
// `slot` is left alone.
void machine_actions(const std::optional<std::string>& slicing_printer, std::string_view id, Slot& slot) {
    if (slicing_printer && *slicing_printer == id) {
        (void)button::inline_button("", PRINTS_ON_THIS, false, false);
        return;
    }
    // The id is copied into the action, which may outlive the view passed in. The switch itself is
    // not made here.
    if (button::inline_button("", USE_MACHINE, true, true).clicked) slot = Action{Action::UsePrinter{std::string(id)}};
}

// There is no footer on this tab, so the scrolled column takes the whole area.
void network(Window& window, const ImRect& area) {
    frame::child("##network_tab", area, [&] { frame::scrolled("##network_form", [&] { network_form(window); }); });
}

}  // namespace quorvel_app::panels::settings::machines
