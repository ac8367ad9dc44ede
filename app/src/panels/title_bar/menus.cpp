// The title bar's menu bar, its entries, and the Edit and View drop-downs.

#include "quorvel_app/panels/title_bar/menus.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <string>
#include <utility>

#include "quorvel_app/app/services.hpp"
#include "quorvel_app/arrange.hpp"
#include "quorvel_app/orient.hpp"
#include "quorvel_app/panels/viewport_panel.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels::title_bar {

namespace {

namespace button = ui::widgets::button;
using shortcuts::Action;
using ui::paint::to_imgui_vec4;

const ui::theme::Palette& P = ui::theme::palette;
constexpr ui::theme::Colour CLEAR{0, 0, 0, 0};

// The drop-downs' inner margin and the room between their entries (entries 24 high
// with 12.5-point text, their highlights meeting).
constexpr float DROP_DOWN_MARGIN = 6;
// Entries sit exactly one menu-entry height apart: push_drop_down turns this pitch into vertical
// spacing by taking off the font size.
constexpr float ENTRY_PITCH = button::MENU_ENTRY_HEIGHT;

// The kit's memory slot holding the popup id of the bar's open menu (0: none).
ImGuiID open_slot() {
    // The hash takes no window ID as seed, so menu and menu_open reach the same slot from whatever
    // window is current. It is computed once, on the first call.
    static const ImGuiID slot = ImHashStr("title bar: open menu");
    return slot;
}

// The item the toolkit's BeginMenu just drew: with its menu open, the menu's window has
// begun and the button is the item before it.
const ImGuiLastItemData& menu_button_item(bool open) {
    ImGuiContext& g = *GImGui;
    // Call this straight after BeginMenu. In the closed case the data belongs to the last item
    // drawn, so one more item in between would make the caller record the wrong ID and rectangle.
    return open ? g.CurrentWindowStack.back().ParentLastItemDataBackup : g.LastItemData;
}

// The style of the drop-downs' insides, restored from the kit's look over the bar's.
struct DropDownStyle {
    ImVec2 frame_padding;
    float item_spacing_x;
    float rounding;  // the kit's pop-up rounding and border, which sub-menus (child
    float border;    // windows to the toolkit) take from the child-window style
};

// How far a sub-menu lies over its parent menu: less than the parent's margin, so that
// it never covers the texts at the entries' right.
constexpr float SUB_MENU_OVERLAP = 2;

// Pushes one colour and six style variables, which pop_drop_down takes off by count; a push added
// here needs its count changed there. It runs inside the begun menu, so the values reach the
// entries and any sub-menu, and come off again before EndMenu.
void push_drop_down(const DropDownStyle& s) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(P.text));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, s.frame_padding);
    // A text line plus this spacing makes one pitch: for a pitch of 24 and 12.5-point text the gap
    // is 11.5. The toolkit's selectables spread their highlight over the spacing around them,
    // which is why neighbouring highlights meet without a dead strip.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(s.item_spacing_x, ENTRY_PITCH - ImGui::GetFontSize()));
    // The toolkit reads the horizontal overlap of a child menu from ItemInnerSpacing.x, so the
    // overlap goes there and the vertical part is kept.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(SUB_MENU_OVERLAP, ImGui::GetStyle().ItemInnerSpacing.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(DROP_DOWN_MARGIN, DROP_DOWN_MARGIN));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, s.rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, s.border);
}

void pop_drop_down() {
    ImGui::PopStyleVar(6);
    ImGui::PopStyleColor();
}

// One of the bar's menus: its button and, while open, its drop-down filled by `body`.
// Answers whether it is open, and notes its popup id then.
template <class Body>
bool bar_menu(std::string_view label, const DropDownStyle& style, ImGuiID& open_id, Body&& body) {
    // A window reads its padding when it begins, and that happens inside sub_menu. The push in
    // push_drop_down comes too late for the drop-down itself and serves only the sub-menus, hence
    // the same margin here.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(DROP_DOWN_MARGIN, DROP_DOWN_MARGIN));
    const bool open = sub_menu(label, true);
    if (open) {
        // While the menu is begun its own popup is on top of the begin stack; after EndMenu it
        // would be gone. A closed menu leaves open_id alone, so the three calls in menu can share
        // one variable.
        open_id = GImGui->BeginPopupStack.back().PopupId;
        push_drop_down(style);
        body();
        pop_drop_down();
        ImGui::EndMenu();
    }
    ImGui::PopStyleVar();
    return open;
}

// A check box entry: the toolkit's menu item with its tick; a click flips `value`.
bool toggle(const char* label, bool& value) {
    // MenuItem flips `value` during the click, so the state is saved first: the access record of
    // that frame describes the tick as it was drawn, not as it becomes.
    const bool ticked = value;
    const bool clicked = ImGui::MenuItem(label, nullptr, &value);
    button::Response r = button::last_item(clicked);
    button::record(r, ui::access::Role::CheckBox, label, ticked);
    return clicked;
}

// Whether the model is on the shown plate and visible.
bool visible_here(const scene::Scene& scene, const scene::SceneObject& model) {
    return scene.on_plate(model) && scene::Scene::printable(model);
}

// A target is whatever the scene's is_target accepts, which this code does not narrow further. An
// empty scene has none.
bool has_target(const scene::Scene& scene) {
    return std::ranges::any_of(scene.objects, [&](const scene::SceneObject& m) { return scene.is_target(m); });
}

}  // namespace

// ---- The bar.

float bar_width(std::span<const float> label_widths) {
    // Each label brings its margin on both sides and one spacing, the last label included. Labels
    // 20, 24 and 28 wide give 72 plus six margins plus three spacings.
    float sum = 0;
    for (const float w : label_widths) sum += w + 2 * BAR_BUTTON_MARGIN + BAR_SPACING;
    return sum;
}

float menu_bar_width() {
    // The widths must be measured with the font and size that menu pushes, and for the same labels
    // it draws. A further menu in the bar needs its label here too, or the child window comes out
    // too narrow for it.
    ImFont* font = button::proportional(button::LABEL_SIZE);
    const std::array<float, 3> widths{ui::paint::text_width(FILE_LABEL, font, button::LABEL_SIZE),
                                      ui::paint::text_width(EDIT_LABEL, font, button::LABEL_SIZE),
                                      ui::paint::text_width(VIEW_LABEL, font, button::LABEL_SIZE)};
    return bar_width(widths);
}

// The slot holds what menu stored when it last ran, and the popup may have closed since, so the ID
// is also checked against the popups now open, at any level. Without a kit, or before the bar was
// first drawn, the answer is false.
bool menu_open() {
    if (ui::Kit::find() == nullptr) return false;
    const ImGuiID* id = ui::memory::get<ImGuiID>(open_slot());
    return id != nullptr && *id != 0 && ImGui::IsPopupOpen(*id, ImGuiPopupFlags_AnyPopupLevel);
}

// Begins a menu and records its button for access. The caller must call EndMenu when this answers
// true and must not when it answers false; a window that is skipping its items gives false with
// nothing drawn or recorded.
bool sub_menu(std::string_view label, bool enabled) {
    if (ImGui::GetCurrentWindow()->SkipItems) return false;
    // BeginMenu needs a string ending in a zero, which a string_view does not promise, so the
    // label is copied.
    const std::string text(label);
    ImGui::SetNextWindowSizeConstraints(ImVec2(DROP_DOWN_MIN_WIDTH, 0), ImVec2(FLT_MAX, FLT_MAX));
    // Disabled, it is drawn in the weak colour like the other disabled entries (a
    // disabled menu never opens, so the colour is popped outside any menu).
    if (!enabled) {
        // The toolkit would also fade a disabled item. With DisabledAlpha at 1 the weak colour is
        // shown at full strength, matching the disabled entries drawn by `entry`.
        ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(P.text_weak));
        ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0F);
    }
    const bool open = ImGui::BeginMenu(text.c_str(), enabled);
    if (!enabled) {
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
    }
    const ImGuiLastItemData& item = menu_button_item(open);
    button::Response r;
    r.id = item.ID;
    r.rect = item.Rect;
    // Both the menu's own flag and any disabled scope around it count, so the record does not show
    // a button as usable inside a disabled scope.
    r.enabled = enabled && button::scope_enabled();
    r.visible = true;
    button::record(r, ui::access::Role::Button, label);
    return open;
}

// Draws the whole bar centred vertically in `area`. The order matters: Esc is handled with the ID
// kept from the previous frame, the kit's style is saved before the bar's is pushed, and the ID of
// the open menu is stored last.
void menu(Window& window, const ImRect& area) {
    ImGuiContext& g = *GImGui;
    const ImGuiID* kept = ui::memory::get<ImGuiID>(open_slot());
    const ImGuiID open_id = kept != nullptr ? *kept : 0;
    // Esc closes an open drop-down with its sub-menus (the bar's menus are the popups
    // opened at this level).
    const int level = g.BeginPopupStack.Size;
    // The popup at this level may be some other window's, so its ID must match the one kept before
    // it is closed. The `false` turns off key repeat, so a held Esc counts once.
    if (open_id != 0 && ImGui::IsKeyPressedMap(ImGuiKey_Escape, false) && g.OpenPopupStack.Size > level &&
        g.OpenPopupStack[level].PopupId == open_id) {
        ImGui::ClosePopupToLevel(level, true);
    }

    // Read before the pushes below. Later, the current style holds the bar's wide frame margin and
    // zero rounding, which the drop-downs would then inherit.
    const DropDownStyle inside{.frame_padding = g.Style.FramePadding,
                               .item_spacing_x = g.Style.ItemSpacing.x,
                               .rounding = g.Style.PopupRounding,
                               .border = g.Style.PopupBorderSize};
    ImGui::PushID("menu bar");
    ImGui::PushFont(button::proportional(button::LABEL_SIZE));
    const float width = menu_bar_width();
    const ui::Kit* kit = ui::Kit::find();
    // Without a kit the usual interactive height is replaced by 32.
    const float interactive = kit != nullptr ? kit->style().spacing.interact_h : 32.0F;
    const float font = ImGui::GetFontSize();
    const float height = std::max(interactive, font + 2 * g.Style.FramePadding.y);
    // The toolkit's menu bar is its text plus the frame margin above and below: that
    // margin grows so that the bar is `height` high, and the buttons' highlights span it.
    const float margin_y = (height - font) / 2;
    // Worked through: with an interactive height of 32, a 14-high font and a frame padding of 4,
    // the height is max(32, 22) = 32 and the margin (32 - 14) / 2 = 9, so 9 + 14 + 9 fills the
    // bar.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(BAR_BUTTON_MARGIN, margin_y));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(BAR_SPACING, 2 * margin_y));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0F);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(P.text_soft));
    ImGui::PushStyleColor(ImGuiCol_MenuBarBg, to_imgui_vec4(CLEAR));
    ImGui::PushStyleColor(ImGuiCol_Button, to_imgui_vec4(CLEAR));
    // The toolkit paints menu buttons with the header colours: this one shows on an open menu's
    // button the pointer is not over, the next two while it is hovered or pressed.
    ImGui::PushStyleColor(ImGuiCol_Header, to_imgui_vec4(P.raised));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, to_imgui_vec4(P.hovered));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, to_imgui_vec4(P.pressed));

    ImGui::SetCursorScreenPos(ImVec2(area.Min.x, area.Min.y + (area.GetHeight() - height) / 2));
    bool any_open = false;
    ImGuiID shown = 0;
    constexpr ImGuiWindowFlags FLAGS = ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground |
                                       ImGuiWindowFlags_NoSavedSettings;
    // EndChild is called whatever BeginChild answers, as the toolkit demands, while EndMenuBar
    // belongs only to a BeginMenuBar that answered true.
    if (ImGui::BeginChild("##menu_bar", ImVec2(width, height), false, FLAGS) && ImGui::BeginMenuBar()) {
        // The `|=` does not short-circuit, so every menu is drawn even when an earlier one is
        // open. With `||` the later buttons would vanish while a drop-down is showing.
        any_open |= bar_menu(FILE_LABEL, inside, shown, [&] { file_menu(window); });
        any_open |= bar_menu(EDIT_LABEL, inside, shown, [&] { edit_menu(window); });
        any_open |= bar_menu(VIEW_LABEL, inside, shown, [&] { view_menu(window.doc, window.view); });
        ImGui::EndMenuBar();
    }
    ImGui::EndChild();

    // Six colours and five variables, matching the pushes above by count.
    ImGui::PopStyleColor(6);
    ImGui::PopStyleVar(5);
    ImGui::PopFont();
    ImGui::PopID();
    // The open menu as the raw-input hook of the next frame finds it.
    ui::memory::put<ImGuiID>(open_slot(), any_open ? shown : 0);
}

// ---- Entries.

button::Response entry(std::string_view label, std::string_view right, bool enabled) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const char* label_end = label.data() + label.size();
    // A skipped window lays out and draws nothing, yet the caller still gets a response carrying
    // an ID made from the label.
    if (window->SkipItems) return button::unseen(window->GetID(label.data(), label_end), enabled);
    ImGuiContext& g = *GImGui;
    // Texts are shown as they are: a name holding "##" is not cut there.
    const float label_w = ImGui::CalcTextSize(label.data(), label_end, false).x;
    const float right_w = right.empty() ? 0.0F : ImGui::CalcTextSize(right.data(), right.data() + right.size()).x;
    // The position is taken before the Selectable moves the cursor on, because the texts are
    // painted at it afterwards.
    const ImVec2 pos = window->DC.CursorPos;
    // The toolkit's menu columns keep the widest label and right-hand text declared in this menu
    // and answer the width needed for both. ENTRY_GAP is added only where there is a right-hand
    // text, so plain entries do not widen the menu.
    const float min_w = window->DC.MenuColumns.DeclColumns(0, label_w, right.empty() ? 0 : right_w + ENTRY_GAP, 0);
    const float across = std::max(min_w, ImGui::GetContentRegionAvail().x);

    // The label goes in with its end pointer, since a string_view need not end in a zero. Two
    // entries with the same label in one menu share an ID unless the caller pushes its own, as
    // move_to_plate does.
    ImGui::PushID(label.data(), label_end);
    if (!enabled) ImGui::BeginDisabled();
    // The Selectable supplies the highlight, the navigation and the press on release; the texts
    // follow separately so that they can be placed and coloured freely.
    const bool pressed = ImGui::Selectable(
        "", false,
        ImGuiSelectableFlags_SelectOnRelease | ImGuiSelectableFlags_SetNavIdOnHover | ImGuiSelectableFlags_SpanAvailWidth,
        ImVec2(min_w, 0));
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopID();

    button::Response r;
    r.id = g.LastItemData.ID;
    r.rect = g.LastItemData.Rect;
    r.enabled = enabled && button::scope_enabled();
    r.hovered = r.enabled && ImGui::IsItemHovered();
    // A press counts only when the entry and its scope are both enabled, so callers may act on
    // `clicked` without testing again.
    r.clicked = r.enabled && pressed;
    r.visible = true;
    button::record(r, ui::access::Role::Button, label);

    // EndDisabled has already restored the alpha, so a disabled label is drawn in the weak colour
    // and not faded a second time.
    ImGui::PushStyleColor(ImGuiCol_Text, r.enabled ? g.Style.Colors[ImGuiCol_Text] : to_imgui_vec4(P.text_weak));
    ImGui::RenderText(pos, label.data(), label_end, false);
    ImGui::PopStyleColor();
    if (!right.empty()) {
        // The toolkit's colour of shortcut texts, the weak text colour.
        ImGui::PushStyleColor(ImGuiCol_Text, g.Style.Colors[ImGuiCol_TextDisabled]);
        // Right-aligned to the wider of the needed and the available width: with 200 across and a
        // 40-wide text it starts 160 from the label's left edge.
        ImGui::RenderText(ImVec2(pos.x + across - right_w, pos.y), right.data(), right.data() + right.size(), false);
        ImGui::PopStyleColor();
    }
    return r;
}

button::Response item(std::string_view label, const shortcuts::Action& action) {
    return entry(label, shortcuts::text(action), true);
}

button::Response item_enabled(std::string_view label, const shortcuts::Action& action, bool enabled) {
    return entry(label, shortcuts::text(action), enabled);
}

// ---- Edit.

EditRules edit_rules(const state::Doc& doc, const state::Tools& tools) {
    // Computes from the current document which entries can act. Moving needs a second plate,
    // arranging needs a visible model on the shown plate but no selection, and orienting needs a
    // target and no orientation job under way.
    const scene::Scene& scene = doc.scene;
    const bool selected = !scene.selection.empty();
    return EditRules{
        .undo = doc.history.undo_count() > 0,
        .redo = doc.history.redo_count() > 0,
        .duplicate = selected,
        .move_to_plate = selected && scene.plates.size() >= 2,
        .arrange = std::ranges::any_of(scene.objects,
                                       [&](const scene::SceneObject& m) { return visible_here(scene, m); }),
        .auto_orient = has_target(scene) && !tools.orient.job,
    };
}

// Carries out one entry after the menu has been drawn. The entries that go through `services` do
// nothing when it is null; arranging and orienting do not need it.
void edit_act(Window& window, EditEntry entry) {
    state::Parts parts = window.parts();
    const app::Services* services = window.services;
    switch (entry) {
        case EditEntry::Undo:
            if (services != nullptr) services->history_undo(parts);
            break;
        case EditEntry::Redo:
            if (services != nullptr) services->history_redo(parts);
            break;
        case EditEntry::SelectAll:
            if (services != nullptr) (void)services->select_here(window.doc.scene);
            break;
        case EditEntry::Duplicate:
            if (services != nullptr) services->duplicate_selection(window.doc, window.tools);
            break;
        case EditEntry::Arrange: {
            const auto& volume = window.doc.plate.volume_mm;
            // The result of arranging becomes the machine's status whatever it is, replacing the
            // message shown before.
            window.machine.status =
                arrange::arrange_plate(window.doc.scene, volume[0], volume[1], window.tools.array.gap_mm);
            break;
        }
        case EditEntry::AutoOrient: auto_orient_plate(window); break;
    }
}

void auto_orient_plate(Window& window, const job::orient::Search& search) {
    scene::Scene& scene = window.doc.scene;
    // Checked again although the menu greys the entry, so a call from elsewhere ends in a failed
    // status instead of starting the tool on nothing. A running job is not tested here; edit_rules
    // does that.
    if (!has_target(scene)) {
        window.machine.status = status::Status::Failed{std::string(orient::NOTHING_TO_ORIENT)};
        return;
    }
    orient::OrientTool& tool = window.tools.orient;
    tool.stop_picking();
    const slicing::Slicing& slicing = window.machine.slicing;
    const printer_profiles::printer::PrinterProfile* printer = slicing.printer ? &*slicing.printer : nullptr;
    // The resin is passed on only together with a printer; without one both pointers are null.
    const printer_profiles::material::MaterialProfile* resin = printer != nullptr ? &slicing.resin : nullptr;
    const auto& volume = window.doc.plate.volume_mm;
    std::optional<status::Status> stepped =
        tool.auto_orient(scene, window.tools.supports, printer, resin, volume[0], volume[1], std::nullopt, search);
    // An empty answer leaves the present status standing.
    if (stepped) window.machine.status = std::move(*stepped);
}

// `ids` must not be a view of scene.selection, because the loop erases from it. Moving 4 and 9
// from shown plate 0 to plate 1 sets both models' plate and empties both out of the selection;
// with the shown plate as target the selection stays. An ID without a model is passed over, and a
// plate index out of range changes nothing.
void move_selection(scene::Scene& scene, std::span<const scene::ObjectId> ids, std::uint32_t target) {
    if (ids.empty() || target >= scene.plates.size()) return;
    for (const scene::ObjectId id : ids) {
        if (scene::SceneObject* model = scene.find(id)) model->plate = target;
        if (target != scene.current) std::erase(scene.selection, id);
    }
}

void move_to_plate(scene::Scene& scene) {
    // The copy lets move_selection erase from the live selection while it walks these IDs.
    const std::vector<scene::ObjectId> ids = scene.selection;
    const std::vector<std::string> plates = scene.plates;
    const std::uint32_t shown = scene.current;
    std::optional<std::uint32_t> target;
    // The same condition as `move_to_plate` in edit_rules; change the two together.
    if (sub_menu("Move to plate", !ids.empty() && plates.size() >= 2)) {
        for (std::size_t i = 0; i < plates.size(); ++i) {
            // Plates may share a name, so the index keeps their entries' IDs apart.
            ImGui::PushID(static_cast<int>(i));
            if (entry(plates[i], {}, i != shown).clicked && !target) target = static_cast<std::uint32_t>(i);
            ImGui::PopID();
        }
        ImGui::EndMenu();
    }
    // The move waits until the sub-menu has ended, so the entries of one frame all see the same
    // plates and selection.
    if (target) move_selection(scene, ids, *target);
}

void edit_menu(Window& window) {
    const EditRules rules = edit_rules(window.doc, window.tools);
    std::optional<EditEntry> chosen;
    // Notes the first click and leaves it for the end, so undo or duplicate cannot change the
    // document while the entries below are still being drawn from `rules`.
    const auto note = [&](const button::Response& r, EditEntry e) {
        if (r.clicked && !chosen) chosen = e;
    };
    note(item_enabled("Undo", Action{.kind = Action::Undo}, rules.undo), EditEntry::Undo);
    note(item_enabled("Redo", Action{.kind = Action::Redo}, rules.redo), EditEntry::Redo);
    ImGui::Separator();
    note(item("Select all", Action{.kind = Action::SelectAll}), EditEntry::SelectAll);
    note(item_enabled("Duplicate", Action{.kind = Action::Duplicate}, rules.duplicate), EditEntry::Duplicate);
    ImGui::Separator();
    move_to_plate(window.doc.scene);
    ImGui::Separator();
    note(entry("Arrange plate", {}, rules.arrange), EditEntry::Arrange);
    note(entry("Auto-orient plate", {}, rules.auto_orient), EditEntry::AutoOrient);
    if (chosen) edit_act(window, *chosen);
}

// ---- View.

void set_orthographic(state::View& view, bool orthographic) {
    // A glide imposes its end pose's projection while it plays.
    view.turn.reset();
    view.camera.orthographic = orthographic;
}

void view_act(state::Doc& doc, state::View& view, ViewEntry entry) {
    switch (entry) {
        case ViewEntry::FrameView: viewport_panel::frame_view(doc.scene, doc.plate, view); break;
        case ViewEntry::KeyboardShortcuts: view.shortcuts_open = true; break;
    }
}

void view_menu(state::Doc& doc, state::View& view) {
    std::optional<ViewEntry> chosen;
    if (item("Frame view", Action{.kind = Action::FrameView}).clicked) chosen = ViewEntry::FrameView;
    (void)toggle("Plate grid", view.plate_grid);
    (void)toggle("See through models", view.see_through);
    // The check box works on a copy, so that the change goes through set_orthographic, which also
    // drops a glide in progress. The two switches above have no such side effect and write
    // straight to the view.
    bool orthographic = view.camera.orthographic;
    if (toggle("Orthographic view", orthographic)) set_orthographic(view, orthographic);
    ImGui::Separator();
    if (item("Keyboard shortcuts", Action{.kind = Action::Sheet}).clicked && !chosen) {
        chosen = ViewEntry::KeyboardShortcuts;
    }
    if (chosen) view_act(doc, view, *chosen);
}

}  // namespace quorvel_app::panels::title_bar
