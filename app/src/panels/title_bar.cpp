/*
 * Lays out the two ends of the title bar and carries out what is clicked there. right_group works
 * from the right edge inwards: a running `right` gives the next control its edge, then steps left
 * by that control's width and a gap, so drawing order is also screen order. Clicks set flags in
 * the window's state or send commands to the frame. Both groups return the rectangle they occupy.
 * The width helpers are used for drawing as well as stepping, and the two uses must agree.
 */
#include "quorvel_app/panels/title_bar.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "quorvel_app/frame.hpp"
#include "quorvel_app/panels/title_bar/menus.hpp"
#include "quorvel_app/shortcuts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::title_bar {

namespace {

namespace button = ui::widgets::button;

using shortcuts::Action;

// Draws one window button with its right edge at `right`, centred on the bar's height.
button::Response window_button(const ImRect& bar, float right, const char* glyph, std::string_view hover) {
    // Half of the height left over goes above the button. The button is drawn at ImGui's cursor,
    // so the cursor has to be set first.
    const float top = bar.Min.y + (bar.GetHeight() - BUTTON_SIZE) / 2;
    ImGui::SetCursorScreenPos(ImVec2(right - BUTTON_SIZE, top));
    return button::square(glyph, hover, button::SquareLook{.size = BUTTON_SIZE, .glyph_size = GLYPH_SIZE});
}

// Draws the find box with its right edge at `right`, centred on the bar's height.
button::Response find_box(const ImRect& bar, float right, bool compact) {
    const std::string chord = shortcuts::text(Action{Action::Find});
    ImFont* label_font = button::proportional(FIND_LABEL_SIZE);
    ImFont* chord_font = button::proportional(FIND_CHORD_SIZE);
    // Both texts are measured before anything is drawn, because the box hangs from its right edge
    // and its left edge depends on their widths.
    const float label_w = ui::paint::text_width(FIND_TEXT, label_font, FIND_LABEL_SIZE);
    const float chord_w = ui::paint::text_width(chord, chord_font, FIND_CHORD_SIZE);
    const float width = find_box_width(label_w, chord_w, compact);
    ImGui::SetCursorScreenPos(ImVec2(right - width, bar.Min.y + (bar.GetHeight() - FIND_HEIGHT) / 2));

    const ImGuiID id = ImGui::GetID("##find_box");
    // Taken before the item is allocated, so that the rectangle can still be given when allocation
    // yields nothing.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::optional<button::Response> sensed = button::allocate(id, ImVec2(width, FIND_HEIGHT), true);
    if (!sensed) {
        // Clears the tooltip state of a box that cannot be hovered now.
        ui::tooltip::reset(id);
        // Clipped, the box still takes its room in the group.
        button::Response unseen = button::unseen(id, true);
        unseen.rect = ImRect(at, ImVec2(at.x + width, at.y + FIND_HEIGHT));
        return unseen;
    }
    const button::Response& r = *sensed;
    button::record(r, ui::access::Role::Button, FIND_TEXT);

    const auto& palette = ui::theme::palette;
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (r.hovered) button::fill(list, r.rect, palette.hovered, button::ROUNDING);
    button::stroke_inside(list, r.rect, palette.border, button::ROUNDING);
    const float centre_y = r.rect.GetCenter().y;
    button::glyph_centred(list, ImVec2(r.rect.Min.x + 16, centre_y), FIND_GLYPH, FIND_GLYPH_SIZE, palette.text_weak);
    if (!compact) {
        const float label_left = r.rect.Min.x + 28;
        button::text_left_centre(list, label_left, centre_y, FIND_TEXT, FIND_LABEL_SIZE, palette.text_weak);
        // The chord follows the label's measured width plus 16. These offsets are part of the sum
        // in find_box_width.
        button::text_left_centre(list, label_left + label_w + 16, centre_y, chord, FIND_CHORD_SIZE,
                                 palette.text_weak);
    }
    ui::focus::ring(id, r.rect, button::ROUNDING);
    ui::tooltip::delayed_text(id, r.hovered, FIND_HOVER);
    return r;
}

// Draws a pill with its right edge at `right`, centred on the bar's height, with its
// hover text.
button::Response bar_pill(const ImRect& bar, float right, std::string_view glyph, std::string_view text,
                          std::string_view hover, bool compact, ui::theme::Colour accent, ui::theme::Colour tint) {
    // pill() works out the same width from the same text and compact flag, so the pill ends
    // exactly at `right`.
    const float width = pill_width(text, compact);
    ImGui::SetCursorScreenPos(ImVec2(right - width, bar.Min.y + (bar.GetHeight() - PILL_HEIGHT) / 2));
    const button::Response r = pill(glyph, text, compact, accent, tint);
    ui::tooltip::delayed_text(r.id, r.hovered, hover);
    return r;
}

}  // namespace

ImRect right_group(Window& window, const ImRect& bar, bool narrow) {
    frame::Frame& frame = ui::Kit::current().frame();
    float right = bar.Max.x;
    // The close button touches the bar's right end, with no margin. A click only raises a request;
    // see ask_close.
    if (window_button(bar, right, CLOSE_GLYPH, "Close").clicked) ask_close(window.view);
    right -= BUTTON_SIZE + GROUP_SPACING;
    const bool maximised = frame.facts.maximised;
    // The window's state changes just the hover text. The click sends the same toggle in both
    // cases.
    if (window_button(bar, right, MAXIMISE_GLYPH, maximised ? "Restore" : "Maximise").clicked) toggle_maximised();
    right -= BUTTON_SIZE + GROUP_SPACING;
    if (window_button(bar, right, MINIMISE_GLYPH, "Minimise").clicked) frame.command(frame::Command::Minimise);
    right -= BUTTON_SIZE + GROUP_SPACING;

    const button::Response find = find_box(bar, right, narrow);
    if (find.clicked) window.view.find_open = true;
    // Uses the drawn rectangle, which find_box fills in even when the box is clipped, so the
    // controls to its left do not jump.
    right -= find.rect.GetWidth() + GROUP_SPACING;

    if (window_button(bar, right, SETTINGS_GLYPH, shortcuts::tooltip(Action{Action::Settings})).clicked) {
        toggle_settings(window.machine);
    }
    right -= BUTTON_SIZE + GROUP_SPACING;
    if (window_button(bar, right, SHEET_GLYPH, shortcuts::tooltip(Action{Action::Sheet})).clicked) {
        // Opens the sheet and leaves it open on a second click, while the settings button before
        // it toggles.
        window.view.shortcuts_open = true;
    }
    right -= BUTTON_SIZE + GROUP_SPACING;

    updates::Updates& updates = window.machine.updates;
    // Without a pill to show, `right` is not moved and the next pill takes its place.
    if (const std::optional<UpdatePill> shown = update_pill(updates.stage, updates.prefs.skipped)) {
        const button::Response r =
            bar_pill(bar, right, UPDATE_GLYPH, shown->text, shown->hover, narrow, UPDATE_ACCENT, UPDATE_TINT);
        if (r.clicked) {
            switch (shown->kind) {
                case UpdatePill::Kind::Offer: show_updates(window.machine); break;
                case UpdatePill::Kind::Restart: updates.restart(); break;
            }
        }
        // Steps by pill_width and not by the response's rectangle, because pill() does not fill
        // that in when clipped. The second spacing sets this pill further apart from the next one.
        right -= pill_width(shown->text, narrow) + GROUP_SPACING + GROUP_SPACING;
    }

    const button::Response alpha =
        bar_pill(bar, right, ALPHA_GLYPH, ALPHA_TEXT, ALPHA_HOVER, narrow, ALPHA_ACCENT, ALPHA_TINT);
    if (alpha.clicked) window.machine.report.open = true;
    // Includes one gap beyond the leftmost pill. The rectangle returned runs from there to the
    // bar's end over its full height, not just around the controls.
    const float left = right - pill_width(ALPHA_TEXT, narrow) - GROUP_SPACING;
    return ImRect(left, bar.Min.y, bar.Max.x, bar.Max.y);
}

// Decides whether there is an update to show and what a click on it means. Only the found and
// installed stages carry an offer; in all others the pill is absent.
std::optional<UpdatePill> update_pill(const updates::Stage& stage, const std::optional<std::string>& skipped) {
    const auto* found = stage.get<updates::Stage::Found>();
    const auto* installed = stage.get<updates::Stage::Installed>();
    const updates::feed::Offer* offer = found != nullptr ? &found->offer
                                        : installed != nullptr ? &installed->offer
                                                               : nullptr;
    if (offer == nullptr) return std::nullopt;
    const std::string version = offer->version.text();
    // A skipped version is matched by its exact text, so the next version shows again. This comes
    // before the installed test, so it hides the restart pill as well. With nothing skipped the
    // comparison is false.
    if (skipped == version) return std::nullopt;
    if (installed != nullptr) {
        return UpdatePill{.kind = UpdatePill::Kind::Restart, .text = std::string(RESTART_TEXT), .hover = RESTART_HOVER};
    }
    return UpdatePill{.kind = UpdatePill::Kind::Offer, .text = "Quorvel " + version, .hover = OFFER_HOVER};
}

void show_updates(state::Machine& machine) {
    // Toggles only when the settings are closed, so that settings already open stay open and just
    // change page.
    if (!machine.settings.settings_open) toggle_settings(machine);
    machine.settings.show_page(settings::SettingsPage::Updates);
}

float find_box_width(float label_width, float chord_width, bool compact) {
    if (compact) return FIND_HEIGHT;
    // 54 is the fixed part of the layout in find_box: 28 before the label, 16 between label and
    // chord, and 10 after the chord. Compact, the box is a square with just the glyph.
    return label_width + chord_width + 54;
}

float pill_width(std::string_view text, bool compact) {
    if (compact) return 34;
    // Text starts 26 from the left, which leaves 8 of the 34 on its right: a text 60 wide makes a
    // pill of 94. Compact, the text is dropped and the width is the fixed 34.
    return ui::paint::text_width(text, button::proportional(PILL_TEXT_SIZE), PILL_TEXT_SIZE) + 34;
}

ui::theme::Colour pill_hover_fill(ui::theme::Colour tint) {
    const auto lift = [](std::uint8_t c) {
        // Brightens by 1.6, with 0.5 added so that the cast rounds: 100 becomes 160. The limit
        // comes before the cast because a float beyond 255 does not fit the byte; 200 would give
        // 320 and ends at 255.
        const float v = std::min(static_cast<float>(c) * 1.6F + 0.5F, 255.0F);
        return static_cast<std::uint8_t>(v);
    };
    // The tint's own alpha is not used; a hovered pill has the fixed alpha 58.
    return ui::theme::Colour{lift(tint.r), lift(tint.g), lift(tint.b), 58};
}

button::Response pill(std::string_view glyph, std::string_view text, bool compact, ui::theme::Colour accent,
                      ui::theme::Colour tint) {
    ImGui::PushID("pill");
    // The ID comes from the text inside a "pill" scope, so two pills on show at once need
    // different texts. Both ends are passed because a string_view need not end in a null.
    const ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
    ImGui::PopID();
    const std::optional<button::Response> sensed =
        button::allocate(id, ImVec2(pill_width(text, compact), PILL_HEIGHT), true);
    if (!sensed) {
        ui::tooltip::reset(id);
        return button::unseen(id, true);
    }
    const button::Response& r = *sensed;
    button::record(r, ui::access::Role::Button, text);

    ImDrawList* list = ImGui::GetWindowDrawList();
    constexpr float ROUND = 255;
    // Half the height makes the ends full half circles.
    const float rounding = std::min(ROUND, r.rect.GetHeight() / 2);
    // A disabled pill keeps its plain tint under the pointer.
    button::fill(list, r.rect, r.hovered && r.enabled ? pill_hover_fill(tint) : tint, rounding);
    const float centre_y = r.rect.GetCenter().y;
    button::text_left_centre(list, r.rect.Min.x + 10, centre_y, glyph, PILL_GLYPH_SIZE, accent);
    if (!compact) button::text_left_centre(list, r.rect.Min.x + 26, centre_y, text, PILL_TEXT_SIZE, accent);
    ui::focus::ring(id, r.rect, rounding);
    return r;
}

ImRect left_group(Window& window, const ImRect& area) {
    // Laid out left to right with no spacing: the menu bar in a scope of its own, then
    // 10 points of space.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
    // Only the horizontal spacing is set to zero above; the vertical one is kept. The ID scope and
    // the style change both end before the rectangle is worked out.
    ImGui::PushID("left group");
    menu(window, area);
    ImGui::PopID();
    ImGui::PopStyleVar();
    constexpr float AFTER_MENUS = 10;
    // The width comes from menu_bar_width and not from where the cursor ended, so it must match
    // what menu() draws.
    return ImRect(area.Min.x, area.Min.y, area.Min.x + menu_bar_width() + AFTER_MENUS, area.Max.y);
}

void toggle_maximised() { ui::Kit::current().frame().command(frame::Command::ToggleMaximise); }

// Does not close anything itself. It leaves a flag in the view and asks for another frame, so that
// the request is not left waiting for the next input.
void ask_close(state::View& view) {
    view.close_asked = true;
    ui::Kit::current().frame().repaint();
}

}  // namespace quorvel_app::panels::title_bar
