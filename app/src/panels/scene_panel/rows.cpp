// The scene list's body: the model rows with their eye, name and import mark, the
// mark's pop-up and the row menu. Rows only answer outcomes; `rows` applies them after
// the last row is drawn.

#include <algorithm>
#include <cfloat>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/scene_panel.hpp"
#include "popups.hpp"
#include "core_base/display.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::scene_panel {

namespace button = ui::widgets::button;
using ui::theme::Colour;

namespace {

using detail::POPUP_FLAGS;
using detail::popup_below;
using detail::toggle_popup;

const ui::theme::Palette& P = ui::theme::palette;

// The warning red of the "broken" word.
constexpr Colour BROKEN_RED{239, 91, 75, 255};

// The row menu.
constexpr float MENU_MIN_WIDTH = 160;
constexpr float MENU_ITEM_GAP = 2;
constexpr float MENU_PADDING_X = 8;
constexpr float MENU_PADDING_Y = 5;
constexpr float ENTRY_SIZE = 12.5F;

constexpr const char* REPAIR = "Repair";
constexpr const char* MOVE_TO_PLATE = "Move to plate";
constexpr const char* MARK_NAME = "What the import found";

// The id of a model's part `part` in list `list`.
ImGuiID part_id(ImGuiID list, const char* part, scene::ObjectId model) {
    // Two hashes are chained: the list id seeds the hash of the part's word, and that result seeds
    // the hash of the model id's bytes. A model's row, eye, mark and menu so get ids of their own,
    // tied to the model and not to its place in the list. An open menu or pop-up stays with its
    // model when rows above it come or go.
    return ImHashData(&model, sizeof model, ImHashStr(part, 0, list));
}

// One menu entry across `width`, with a caret at its right end for a sub-menu. Its
// response (hover and click as sensed; clipped: nothing).
std::optional<button::Response> entry(std::string_view label, bool enabled, float width, bool caret = false) {
    return button::menu_entry({.label = label, .glyph = {}, .enabled = enabled, .width = width, .caret = caret});
}

// The width of a menu holding `labels`: the widest label with its margins (and room
// for a caret), at least the menu's minimum and the space available.
float menu_width(std::span<const std::string_view> labels) {
    ImFont* font = button::proportional(ENTRY_SIZE);
    // Starting from 0, an empty list of labels still gives a usable width, since the minimum
    // applies below.
    float natural = 0;
    for (const std::string_view label : labels) {
        natural = std::max(natural, ui::paint::text_width(label, font, ENTRY_SIZE));
    }
    // The three paddings come to 24 points. Caret room is added for menus without a caret too, so
    // a plate list is as roomy as the row menu. Taking the available width as well lets the
    // entries fill a window that is already wider than its labels.
    return std::max({ImGui::GetContentRegionAvail().x, natural + 3 * MENU_PADDING_X + button::MENU_CARET_SIZE,
                     MENU_MIN_WIDTH});
}

}  // namespace

// Places the mark at the row's right end, senses it, draws it and runs its pop-up. `left` tells
// `row` where the name has to stop; it stays empty when the summary yields no lines, and the name
// then runs to the right margin. A click on Repair is answered in `repair` and carried out later
// by `rows`.
Mark import_mark(ImGuiID list, const scene::SceneObject& model, const ImRect& row_rect) {
    const std::vector<std::string> lines = import_lines(model.summary);
    if (lines.empty()) return {};
    const bool broken = has_defect(model.summary);

    // The two looks have boxes of the same height but different widths: the broken one is measured
    // from its word, the notice has a fixed box. Each has its own distance from the row's right
    // edge.
    ImRect box;
    const float mid = row_rect.GetCenter().y;
    if (broken) {
        const float word = ui::paint::text_width("broken", button::proportional(BROKEN_SIZE), BROKEN_SIZE);
        const float right = row_rect.Max.x - RIGHT_MARGIN;
        box = ImRect(right - word - BROKEN_PAD, mid - MARK_HEIGHT / 2, right, mid + MARK_HEIGHT / 2);
    } else {
        const float right = row_rect.Max.x - NOTICE_RIGHT;
        box = ImRect(right - NOTICE_BOX, mid - MARK_HEIGHT / 2, right, mid + MARK_HEIGHT / 2);
    }
    // The left edge is filled in before sensing, so the name is cut at the same place even when
    // the mark answers no response and the function leaves early.
    Mark out{.left = box.Min.x, .repair = false};

    const ImGuiID id = part_id(list, "mark", model.id);
    const std::optional<button::Response> sensed = button::sense_at(id, box, true);
    if (!sensed) return out;
    const button::Response& r = *sensed;
    button::record(r, ui::access::Role::Button, MARK_NAME);

    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (broken) {
        // The box was made as wide as the word plus BROKEN_PAD, so centring the word leaves half
        // of that padding on each side. Both measurements must use the same font size for this to
        // hold.
        const float word = ui::paint::text_width("broken", button::proportional(BROKEN_SIZE), BROKEN_SIZE);
        button::text_left_centre(draw, box.GetCenter().x - word / 2, mid, "broken", BROKEN_SIZE,
                                 r.hovered ? P.text : BROKEN_RED);
    } else {
        button::glyph_centred(draw, box.GetCenter(), NOTICE_GLYPH, NOTICE_SIZE, r.hovered ? P.text : P.text_weak);
    }
    if (r.enabled) ui::focus::ring(id, box, 6);

    // Seeded with the mark's id, so each model has a pop-up of its own.
    const ImGuiID popup = ImHashStr("##import_found", 0, id);
    // The toggle comes before the open test, so a click that opens the pop-up also draws it in the
    // same frame.
    toggle_popup(popup, r.clicked);
    if (ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)) {
        ImGui::SetNextWindowPos(popup_below(popup, box, POPUP_WIDTH, true), ImGuiCond_Always);
        // Equal least and greatest widths pin the width, while the height is free to follow the
        // number of lines. `popup_below` relies on that fixed width for its right alignment.
        ImGui::SetNextWindowSizeConstraints(ImVec2(POPUP_WIDTH, 0), ImVec2(POPUP_WIDTH, FLT_MAX));
        if (ImGui::BeginPopupEx(popup, POPUP_FLAGS)) {
            for (const std::string& line : lines) ui::widgets::layout::hint(line);
            if (broken) {
                ImGui::Dummy(ImVec2(0, 4));
                // The button is offered for broken models; a plain notice just lists its lines.
                // The pop-up closes with the click because the repair is applied after the rows
                // are drawn.
                if (button::inline_button("", REPAIR).clicked) {
                    out.repair = true;
                    ImGui::CloseCurrentPopup();
                }
            }
            // Must pair with a BeginPopupEx that returned true, hence its place inside that
            // branch.
            ImGui::EndPopup();
        }
    }
    return out;
}

// Draws the content of the row menu and must run between the menu's begin and end, as `row` does.
// It answers at most one choice and changes nothing in the scene itself.
std::optional<RowOutcome> row_menu(const scene::SceneObject& model, std::span<const std::string> plates,
                                   std::uint32_t shown) {
    const bool defect = has_defect(model.summary);
    // The labels are gathered before anything is drawn, so both entries get one common width.
    std::vector<std::string_view> labels{MOVE_TO_PLATE};
    if (defect) labels.emplace_back(REPAIR);
    const float width = menu_width(labels);

    std::optional<RowOutcome> chosen;
    if (defect) {
        const auto r = entry(REPAIR, true, width);
        if (r && r->clicked) chosen = RowOutcome{.kind = RowOutcome::Kind::Repair};
    }
    // With a single plate there is nowhere to move to: the entry is still drawn, but disabled, and
    // the sub-menu does not open.
    const bool several = plates.size() >= 2;
    const auto move = entry(MOVE_TO_PLATE, several, width, true);
    const ImGuiID sub = ImGui::GetID("##move_to_plate");
    // Hovering is enough to open the sub-menu. The check that it is not yet open keeps a resting
    // pointer from asking for it again each frame.
    if (move && move->enabled && (move->hovered || move->clicked) && !ImGui::IsPopupOpen(sub, ImGuiPopupFlags_None)) {
        ImGui::OpenPopupEx(sub, ImGuiPopupFlags_None);
    }
    if (move && ImGui::IsPopupOpen(sub, ImGuiPopupFlags_None)) {
        // Set every frame from the entry's rectangle, so the sub-menu stays at the menu's right
        // edge, 5 points above the top of its entry.
        ImGui::SetNextWindowPos(ImVec2(ImGui::GetCurrentWindow()->Rect().Max.x, move->rect.Min.y - MENU_PADDING_Y),
                                ImGuiCond_Always);
        if (ImGui::BeginPopupEx(sub, POPUP_FLAGS)) {
            // These are views into `plates`, which must outlive them; they serve just to measure
            // the width.
            std::vector<std::string_view> names(plates.begin(), plates.end());
            const float sub_width = menu_width(names);
            for (std::size_t i = 0; i < plates.size(); ++i) {
                // The index goes into the id, so two plates with the same name remain separate
                // entries.
                ImGui::PushID(static_cast<int>(i));
                // The plate in view is drawn disabled. With three plates and `shown` at 1, entries
                // 0 and 2 can be chosen.
                const auto r = entry(plates[i], i != shown, sub_width);
                // An earlier choice in the same frame, such as Repair, is kept.
                if (r && r->enabled && r->clicked && !chosen) {
                    chosen = RowOutcome{.kind = RowOutcome::Kind::MoveToPlate, .plate = static_cast<std::uint32_t>(i)};
                }
                ImGui::PopID();
            }
            ImGui::EndPopup();
        }
    }
    // Closes the menu with its sub-menu.
    if (chosen) ImGui::CloseCurrentPopup();
    return chosen;
}

// Lays out one row, gathers what happened to its eye, mark, body and menu in `events`, and lets
// `settle` reduce that to at most one outcome. The model is read but not changed, so `rows` can go
// on drawing from the same scene.
std::optional<RowOutcome> row(ImGuiID list, const scene::SceneObject& model, bool selected,
                              std::span<const std::string> plates, std::uint32_t shown) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    if (w->SkipItems) return std::nullopt;
    const ImVec2 at = w->DC.CursorPos;
    const float width = std::max(w->WorkRect.Max.x - at.x, 0.0F);
    const ImRect rect(at, ImVec2(at.x + width, at.y + ROW_HEIGHT));
    // Reserves the row's height in the layout. The eye, mark and row are sensed by explicit
    // rectangles inside it, not as laid-out items.
    ImGui::ItemSize(rect.GetSize());

    const ImGuiID row_id = part_id(list, "row", model.id);
    const ImGuiID eye_id = part_id(list, "eye", model.id);
    // The pointer over the row, whichever part of it: the fill and the hover text.
    const bool over = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(rect.Min, rect.Max);

    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The selection fill takes precedence, so a selected row does not change colour under the
    // pointer.
    if (selected) {
        button::fill(draw, rect, SELECTED_FILL, 0);
    } else if (over) {
        button::fill(draw, rect, P.hovered, 0);
    }

    // The name comes from the model's file or project: shown with its control
    // characters escaped, so that it stays on its row.
    const std::string name = core_base::display::shown(model.name);

    RowEvents events;
    // The eye and the mark are sensed before the row, so a click on them is theirs.
    const ImRect eye(rect.Min.x + EYE_LEFT, rect.Min.y + EYE_INSET, rect.Min.x + EYE_LEFT + EYE_WIDTH,
                     rect.Max.y - EYE_INSET);
    if (const auto r = button::sense_at(eye_id, eye, true)) {
        button::record(*r, ui::access::Role::CheckBox, fmt::format("Show {}", name), model.visible);
        button::glyph_centred(draw, eye.GetCenter(), model.visible ? EYE_OPEN : EYE_SHUT, EYE_SIZE,
                              r->hovered ? P.text : P.text_weak);
        if (r->enabled) ui::focus::ring(eye_id, eye, 6);
        events.toggle = r->clicked;
    }

    const Mark mark = import_mark(list, model, rect);
    events.repair = mark.repair;

    const std::optional<button::Response> sensed = button::sense_at(row_id, rect, true);
    if (sensed) {
        button::record(*sensed, ui::access::Role::SelectableLabel, name, selected);
        events.picked = sensed->clicked;
    }

    // The name, cut 8 points before the mark (or the right margin).
    const float limit = mark.left.value_or(rect.Max.x - RIGHT_MARGIN);
    // Held at 0 for a narrow panel, where the mark may lie left of the name's start.
    const float room = std::max(limit - NAME_GAP - (rect.Min.x + NAME_LEFT), 0.0F);
    ImFont* font = button::proportional(NAME_SIZE);
    const std::string shown_name = ui::paint::ellipsize(name, room, font, NAME_SIZE);
    // A difference from the full name means that something was cut off; the hover text appears in
    // that case alone, since otherwise it would repeat the row.
    const bool cut = shown_name != name;
    button::text_left_centre(draw, rect.Min.x + NAME_LEFT, rect.GetCenter().y, shown_name, NAME_SIZE,
                             model.visible ? P.text : P.text_weak);
    ui::tooltip::delayed_text(row_id, over && cut, cut ? std::string_view(name) : std::string_view());

    if (sensed && sensed->enabled) ui::focus::ring(row_id, rect, 0);

    // The row menu, opened at the pointer by a secondary click.
    const ImGuiID menu = part_id(list, "menu", model.id);
    // Uses `over`, so a secondary click on the eye or the mark opens the menu as well.
    if (over && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopupEx(menu, ImGuiPopupFlags_None);
    if (ImGui::IsPopupOpen(menu, ImGuiPopupFlags_None)) {
        const ImGuiStyle& style = ImGui::GetStyle();
        // The two style values are pushed before the pop-up begins and popped whether or not it
        // does; the count in PopStyleVar must match the pushes.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, MENU_ITEM_GAP));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(MENU_PADDING_X, MENU_PADDING_Y));
        if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                          ImGuiWindowFlags_NoSavedSettings)) {
            events.menu = row_menu(model, plates, shown);
            ImGui::EndPopup();
        }
        ImGui::PopStyleVar(2);
    }
    return settle(events);
}

// Applies the same plate filter as `rows`, so the height matches what is drawn: three models on
// the plate give 3 * 30 = 90 points.
float rows_height(const scene::Scene& scene) {
    const auto here = std::ranges::count_if(scene.objects, [&](const auto& o) { return scene.on_plate(o); });
    return static_cast<float>(here) * ROW_HEIGHT;
}

// Draws the rows of the current plate and applies their outcomes afterwards. While the loop runs,
// `here` holds indices into the objects and `model` is a reference to one of them; a change to the
// scene in mid-loop could invalidate both.
void rows(Window& window) {
    scene::Scene& scene = window.doc.scene;
    const ImGuiIO& io = ImGui::GetIO();
    const Modifiers held{.shift = io.KeyShift, .command = io.KeyCtrl};

    // What the rows show, taken before any row is drawn.
    const std::vector<std::string> plates = scene.plates;
    const std::uint32_t shown = scene.current;
    std::vector<std::size_t> here;
    for (std::size_t i = 0; i < scene.objects.size(); ++i) {
        if (scene.on_plate(scene.objects[i])) here.push_back(i);
    }

    const ImGuiID list = ImGui::GetID("##model_rows");
    std::optional<scene::ObjectId> picked;
    // The model is kept by id, not by reference, so it can be looked up after the loop.
    std::optional<std::pair<scene::ObjectId, RowOutcome>> other;

    // No vertical spacing: the clipper assumes that rows follow each other at exactly ROW_HEIGHT.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    // Every row is 30 high, so only the rows in view are laid out.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(here.size()), ROW_HEIGHT);
    while (clipper.Step()) {
        for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
            // Two steps of indexing: with `here` = {0, 2, 5}, row 1 shows object 2.
            const scene::SceneObject& model = scene.objects[here[static_cast<std::size_t>(k)]];
            const bool selected = std::ranges::find(scene.selection, model.id) != scene.selection.end();
            const std::optional<RowOutcome> outcome = row(list, model, selected, plates, shown);
            if (!outcome) continue;
            if (outcome->kind == RowOutcome::Kind::Picked) {
                picked = model.id;
            } else {
                other = std::pair{model.id, *outcome};
            }
        }
    }
    clipper.End();
    ImGui::PopStyleVar();

    if (picked) apply_pick(scene, *picked, held);
    if (other) apply_outcome(scene, window.doc.repairs, window.machine.status, other->first, other->second);
}


namespace detail {

// Places a pop-up under its anchor, or above it when that fits better, using the height the window
// had when last drawn. It is called every frame while the pop-up is open, so the place corrects
// itself once the height is known.
ImVec2 popup_below(ImGuiID popup, const ImRect& anchor, float width, bool right_aligned) {
    constexpr float gap = 2;
    char name[20];
    // This is the name Dear ImGui gives a pop-up's window, and it has to match exactly for the
    // lookup. It takes 8 characters, 8 hex digits and the terminator: 17 of the 20 bytes.
    ImFormatString(name, IM_ARRAYSIZE(name), "##Popup_%08x", popup);
    float height = 0;
    if (const ImGuiWindow* w = ImGui::FindWindowByName(name)) height = w->Size.y;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImVec2 pos(right_aligned ? anchor.Max.x - width : anchor.Min.x, anchor.Max.y + gap);
    // Goes above only when it overflows below and fits above. On a display 600 high, an anchor
    // from 560 to 580 and a height of 100 would end at 682, so it starts at 560 - 2 - 100 = 458.
    // With the anchor's top at 90 it would start at -12, so it stays below.
    if (pos.y + height > display.y && anchor.Min.y - gap - height >= 0) pos.y = anchor.Min.y - gap - height;
    if (pos.x + width > display.x) pos.x = display.x - width;
    // The left edge is applied last, so a pop-up wider than the display starts at 0 and overflows
    // to the right.
    pos.x = std::max(pos.x, 0.0F);
    return pos;
}

void toggle_popup(ImGuiID popup, bool clicked) {
    if (!clicked) return;
    if (ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)) {
        // The level is the number of pop-ups being drawn around this call, so this one and those
        // opened from it close while the enclosing ones stay open.
        ImGui::ClosePopupToLevel(GImGui->BeginPopupStack.Size, true);
    } else {
        ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
    }
}

}  // namespace detail

}  // namespace quorvel_app::panels::scene_panel
