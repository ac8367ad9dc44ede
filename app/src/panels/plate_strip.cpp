/*
 * Draws a horizontal row of numbered square tabs, one for each plate of the scene, followed by a
 * button that adds a plate. Drawing only reads the scene: ui copies what it needs, draws the tabs
 * and the context menu of a tab when it is open, and returns at most one Request per call. The
 * change itself is made by apply, which takes such a request and a mutable scene. Keeping the two
 * apart means that plates and selection stay the same while the row is being drawn. The strip
 * keeps no state of its own; open popups and scrolling live in ImGui.
 */
#include "quorvel_app/panels/plate_strip.hpp"

#include <algorithm>
#include <array>
#include <cfloat>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/shortcuts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::plate_strip {

namespace button = ui::widgets::button;
using ui::theme::Colour;

namespace {

const ui::theme::Palette& P = ui::theme::palette;

// The context menu.
constexpr float MENU_MIN_WIDTH = 180;
constexpr float MENU_ITEM_GAP = 2;
// Pushed in ui as the menu's horizontal frame padding and counted twice in the width that menu
// computes, so both uses must keep to the same value.
constexpr float MENU_PADDING_X = 8;
constexpr float MENU_PADDING_Y = 5;
constexpr float ENTRY_SIZE = 12.5F;

// The loop in menu that finds the widest label lists these three by name. A new entry has to be
// added there too, or its text may not fit.
constexpr const char* DUPLICATE = "Duplicate";
constexpr const char* MOVE_HERE = "Move the selection here";
constexpr const char* REMOVE = "Remove with what is on it";

// One entry of a tab's menu across `width`. True when clicked.
bool entry(const char* label, bool enabled, float width) {
    const auto r = button::menu_entry({.label = label, .glyph = {}, .enabled = enabled, .width = width});
    return r && r->clicked;
}

// The width of the row of `plates` tabs and the New plate button.
float row_width(std::size_t plates) {
    // Each tab brings one gap, so the gap after the last tab is the one before the button, and no
    // plates leaves just the button. ui sets this as the child's content width, so it must match
    // the SameLine gaps used there.
    return static_cast<float>(plates) * (TAB_SIZE + ITEM_GAP) + NEW_PLATE_SIZE;
}

// One tab: its look for the shown, hovered and idle states, its number, focus ring and
// hover text. The toolkit's response (clipped: nothing drawn, nothing clicked).
button::Response tab(ImGuiID id, std::uint32_t index, const std::string& name, std::size_t models, bool shown) {
    const std::optional<button::Response> sensed = button::allocate(id, ImVec2(TAB_SIZE, TAB_SIZE), true);
    if (!sensed) {
        ui::tooltip::reset(id);
        return button::unseen(id, true);
    }
    const button::Response& r = *sensed;
    button::record(r, ui::access::Role::Button, name, shown);

    ImDrawList* list = ImGui::GetWindowDrawList();
    Colour ink = P.text_soft;
    // The shown look comes first, so the shown tab does not change under the pointer.
    if (shown) {
        button::fill(list, r.rect, P.raised, ROUNDING);
        button::stroke_inside(list, r.rect, P.border_strong, ROUNDING);
        ink = P.accent_light;
    } else if (r.hovered && r.enabled) {
        button::fill(list, r.rect, P.hovered, ROUNDING);
        ink = P.text;
    }
    // Tabs count from 1 while indices count from 0. The index is widened before the addition, so
    // the largest 32-bit index does not wrap round to 0.
    const std::string number = std::to_string(std::uint64_t{index} + 1);
    const float width = ui::paint::text_width(number, button::proportional(NUMBER_SIZE), NUMBER_SIZE);
    const ImVec2 centre = r.rect.GetCenter();
    button::text_left_centre(list, centre.x - width / 2, centre.y, number, NUMBER_SIZE, ink);
    if (r.enabled) ui::focus::ring(id, r.rect, ROUNDING);
    ui::tooltip::delayed_text(id, r.hovered, hover_text(name, models));
    return r;
}

}  // namespace

// Only exactly one takes the singular; an empty plate named "A" reads "A, 0 models".
std::string hover_text(std::string_view name, std::size_t models) {
    if (models == 1) return fmt::format("{}, 1 model", name);
    return fmt::format("{}, {} models", name, models);
}

// The result has one count per plate in plate order, which lets ui index names and counts with the
// same number. An object whose plate index is out of range is left out: with two plates and
// objects on 0, 0 and 5 the counts are 2 and 0.
std::vector<std::size_t> model_counts(const scene::Scene& scene) {
    std::vector<std::size_t> counts(scene.plates.size(), 0);
    for (const scene::SceneObject& object : scene.objects) {
        if (object.plate < counts.size()) ++counts[object.plate];
    }
    return counts;
}

// Moving needs something selected and a plate other than the shown one. Removing needs a second
// plate, so the menu does not offer to remove the last one.
MenuEnabled menu_enabled(bool shown, bool several_plates, bool selection) {
    return MenuEnabled{.duplicate = true, .move_here = selection && !shown, .remove = several_plates};
}

void apply(scene::Scene& scene, const Request& request) {
    const std::uint32_t i = request.plate;
    switch (request.action) {
        case PlateAction::ShowPlate: scene.show_plate(i); break;
        case PlateAction::AddPlate: (void)scene.add_plate(); break;
        case PlateAction::DuplicatePlate: (void)scene.duplicate_plate(i); break;
        case PlateAction::RemovePlate: scene.remove_plate(i); break;
        case PlateAction::MoveSelectionHere: {
            // Checked before the loop, because otherwise the objects would be given a plate index
            // that no plate has.
            if (i >= scene.plates.size()) {
                scene.show_plate(i);  // refused: the index names no plate
                break;
            }
            // A copy, since the loop erases from scene.selection and would otherwise invalidate
            // its own iteration.
            const std::vector<scene::ObjectId> ids = scene.selection;
            for (const scene::ObjectId id : ids) {
                // An id that finds no object is still dropped from the selection by the next step.
                if (scene::SceneObject* object = scene.find(id)) object->plate = i;
                std::erase(scene.selection, id);
            }
            scene.show_plate(i);
            break;
        }
    }
}

// Has to run inside an open popup, because a choice closes the current one. The entries share one
// width, so the whole line of each can be clicked.
std::optional<PlateAction> menu(bool shown, bool several_plates, bool selection) {
    const MenuEnabled enabled = menu_enabled(shown, several_plates, selection);
    ImFont* font = button::proportional(ENTRY_SIZE);
    float natural = 0;
    for (const char* label : {DUPLICATE, MOVE_HERE, REMOVE}) {
        natural = std::max(natural, ui::paint::text_width(label, font, ENTRY_SIZE));
    }
    // With a widest label of 150 the entries need 150 + 2 * 8 = 166; a content region of 180 is
    // wider and wins.
    const float width = std::max(ImGui::GetContentRegionAvail().x, natural + 2 * MENU_PADDING_X);

    std::optional<PlateAction> chosen;
    if (entry(DUPLICATE, enabled.duplicate, width)) chosen = PlateAction::DuplicatePlate;
    if (entry(MOVE_HERE, enabled.move_here, width)) chosen = PlateAction::MoveSelectionHere;
    ImGui::Separator();
    if (entry(REMOVE, enabled.remove, width)) chosen = PlateAction::RemovePlate;
    if (chosen) ImGui::CloseCurrentPopup();
    return chosen;
}

std::optional<Request> ui(const scene::Scene& scene) {
    // A snapshot of what the strip shows, so nothing drawn below can see a change.
    const std::vector<std::string> names = scene.plates;
    const std::vector<std::size_t> counts = model_counts(scene);
    const std::uint32_t current = scene.current;
    const bool selection = !scene.selection.empty();
    const bool several = names.size() >= 2;

    const ImGuiStyle& style = ImGui::GetStyle();
    const float content = row_width(names.size());
    // At least 1, because BeginChild reads a size of 0 as "take the space that is left".
    const float available = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
    const bool scrolls = content > available;
    // The bar's height is added below the tabs only when the row overflows, so it does not cover
    // them.
    const ImVec2 size(std::min(content, available), TAB_SIZE + (scrolls ? style.ScrollbarSize : 0.0F));

    std::optional<Request> out;
    // The child window reads its padding when it begins. Popping straight afterwards keeps the
    // zero padding out of the popups opened inside it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // The content is exactly the row: the New plate button, lowered to the tabs' middle,
    // must not make the row taller than a tab (that would add a vertical bar).
    ImGui::SetNextWindowContentSize(ImVec2(content, TAB_SIZE));
    ImGui::BeginChild("##plate_strip", size, false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_HorizontalScrollbar |
                          ImGuiWindowFlags_NavFlattened);
    ImGui::PopStyleVar();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ITEM_GAP, 0));

    for (std::size_t k = 0; k < names.size(); ++k) {
        const auto i = static_cast<std::uint32_t>(k);
        if (k > 0) ImGui::SameLine(0, ITEM_GAP);
        // Ids follow the position, not the name, so plates with equal names do not clash.
        ImGui::PushID(static_cast<int>(i));
        const ImGuiID id = ImGui::GetID("tab");
        const ImGuiID popup = ImGui::GetID("menu");
        const bool shown = i == current;
        const button::Response r = tab(id, i, names[k], counts[k], shown);
        if (r.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);

        std::optional<PlateAction> chosen;
        if (ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)) {
            ImGui::SetNextWindowSizeConstraints(ImVec2(MENU_MIN_WIDTH, 0), ImVec2(FLT_MAX, FLT_MAX));
            // `style` is a live reference, so ItemSpacing.x here is the ITEM_GAP pushed above, not
            // the theme's spacing.
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, MENU_ITEM_GAP));
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(MENU_PADDING_X, MENU_PADDING_Y));
            if (ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                               ImGuiWindowFlags_NoSavedSettings)) {
                chosen = menu(shown, several, selection);
                ImGui::EndPopup();
            }
            // Both variables were pushed before BeginPopupEx, so they are popped even when it
            // returns false; EndPopup belongs only to a true result.
            ImGui::PopStyleVar(2);
        }
        // The first request of the frame wins, and a menu choice goes before a click on the same
        // tab.
        if (!out && chosen) out = Request{.plate = i, .action = *chosen};
        if (!out && !chosen && r.clicked) out = Request{.plate = i, .action = PlateAction::ShowPlate};
        ImGui::PopID();
    }

    // The New plate button, centred on the tabs' row.
    if (!names.empty()) ImGui::SameLine(0, ITEM_GAP);
    // Half the difference in size: a tab of 28 and a button of 20 would lower the button by 4.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (TAB_SIZE - NEW_PLATE_SIZE) / 2);
    const std::string hover = shortcuts::tooltip(shortcuts::Action{.kind = shortcuts::Action::NewPlate});
    const button::Response add = button::square(
        NEW_PLATE_GLYPH, hover,
        button::SquareLook{.size = NEW_PLATE_SIZE, .glyph_size = NEW_PLATE_GLYPH_SIZE, .selected = false});
    // apply ignores the plate index for AddPlate; the current one just fills the field.
    if (!out && add.clicked) out = Request{.plate = current, .action = PlateAction::AddPlate};

    ImGui::PopStyleVar();
    // ImGui wants EndChild whatever BeginChild returned, which is why that result is not tested.
    ImGui::EndChild();
    return out;
}

}  // namespace quorvel_app::panels::plate_strip
