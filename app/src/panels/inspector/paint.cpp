// The Paint tool's inspector: the "Brush", "Fill" and "Groups" blocks and the drop
// confirmation of a support group.

#include "quorvel_app/panels/inspector/paint.hpp"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core_supports/model.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/panels/inspector/supports.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/field.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/list.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::inspector::paint {

namespace button = ui::widgets::button;
namespace field = ui::widgets::field;
namespace layout = ui::widgets::layout;
namespace list = ui::widgets::list;
namespace toggle = ui::widgets::toggle;
using quorvel_app::supports::PendingDrop;
using quorvel_app::supports::SupportGroup;
using ui::theme::Colour;

namespace {

constexpr std::array<std::pair<std::string_view, PaintMode>, 4> MODES{{{"Place", PaintMode::Place},
                                                                       {"Fill", PaintMode::Fill},
                                                                       {"Block", PaintMode::Block},
                                                                       {"Erase", PaintMode::Erase}}};

constexpr const char* CLEAR_GLYPH = "\uE4A6";
constexpr const char* DROP_GLYPH = "\uE4F6";
constexpr const char* NEW_GLYPH = "\uE3D4";
constexpr const char* CHOSEN_GLYPH = "\uE182";
constexpr float SPACING_AFTER_SWITCH = 3.0F;  // mm, whichever way the switch goes


// The row menu.
constexpr float MENU_MIN_WIDTH = 180;
constexpr float MENU_ITEM_GAP = 2;
constexpr float MENU_PADDING_X = 8;
constexpr float MENU_PADDING_Y = 5;
constexpr float MENU_HEAD_SIZE = 11;
constexpr float ENTRY_HEIGHT = 24;
constexpr float ENTRY_SIZE = 12.5F;
constexpr float ENTRY_GLYPH_SIZE = 14;
constexpr Colour MENU_HEAD{138, 142, 148, 255};
constexpr Colour ENTRY_INK{239, 235, 229, 255};
constexpr Colour ENTRY_CHOSEN_INK{255, 177, 132, 255};
constexpr Colour ENTRY_GLYPH{242, 118, 58, 255};
constexpr Colour ENTRY_HOVER{39, 45, 52, 255};
constexpr Colour ENTRY_PRESS{49, 56, 64, 255};

constexpr float DIALOG_GAP = 8;
// Group numbers are 16-bit and start at 0, so 65536 groups can be told apart. The sum is done in
// size_t, where adding 1 to the 16-bit maximum cannot wrap.
constexpr std::size_t MAX_GROUPS = std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1;

using looks::gap;


// Records the toolkit item just drawn as a button of the side tree.
void record_last(std::string_view label, bool clicked) {
    // Reads ImGui's last item, so it must be called right after the button and before another item
    // is drawn.
    button::record(button::last_item(clicked), ui::access::Role::Button, label);
}

// "Brush": the paint mode, what a stroke does in it, and the brush's numbers.
void brush(SupportTool& tool) {
    const toggle::Segmented<PaintMode> modes{.width = looks::available(), .options = MODES};
    (void)modes.show(tool.paint_mode);
    gap(4);
    // The control above writes straight into tool.paint_mode, so the hint already fits a mode
    // picked in this frame.
    layout::hint(mode_hint(tool.paint_mode));
    if (tool.paint_mode == PaintMode::Place) return;
    gap(4);
    (void)field::number_row("Brush", tool.brush_radius_mm, "mm", 0.05, {0.1F, 25.0F}, 2);
    (void)field::number_row("Surface angle", tool.flood_angle_deg, "deg", 0.5, {1.0F, 180.0F}, 0);
}

// "Fill": the two spacings of "Fill painted areas" and the clearing of marked faces.
void fill(SupportTool& tool, scene::Scene& scene) {
    spacing_row("Rim", tool.fill.border_spacing_mm);
    spacing_row("Inside", tool.fill.infill_spacing_mm);
    // Label and action take the same mode, so the button clears what it names.
    if (looks::secondary_button(CLEAR_GLYPH, clear_label(tool.paint_mode), true)) clear_marked(scene, tool.paint_mode);
}

// "Groups": the list, "New group", then what the list was asked.
void group_block(Window& window) {
    SupportTool& tool = window.tools.supports;
    scene::Scene& scene = window.doc.scene;
    // A fresh copy of the catalogue's profiles for this frame. groups() only borrows it through a
    // span, so the vector has to outlive that call.
    std::vector<SupportProfile> profiles;
    const auto& catalogue = window.machine.slicing.catalogue.supports;
    profiles.reserve(catalogue.size());
    for (const auto& [id, entry] : catalogue) profiles.push_back(entry.value);

    // Drawing only collects requests, and the changes follow once the list is finished, so no
    // group is added or removed while the rows are being walked. new_group() appends at the end,
    // which leaves the indices in the requests valid for apply().
    const GroupRequests asked = groups(tool, scene, profiles);
    if (looks::secondary_button(NEW_GLYPH, "New group", true)) new_group(tool);
    apply(asked, tool, scene);
}

// One entry of a row menu: the profile's name across the menu's width, chosen in the
// light accent with a mark at its right. True when clicked.
bool menu_entry(std::string_view name, bool chosen, float width) {
    // The fixed name is enough because row_menu() pushes the entry's index as an ID around each
    // call.
    const ImGuiID id = ImGui::GetID("entry");
    const std::optional<button::Response> sensed = button::allocate(id, ImVec2(width, ENTRY_HEIGHT), true);
    if (!sensed) return false;
    const button::Response& r = *sensed;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The pressed fill needs the pointer still over the entry; dragging off while holding returns
    // it to the plain look.
    if (r.held && r.hovered) {
        button::fill(draw, r.rect, ENTRY_PRESS, 4);
    } else if (r.hovered) {
        button::fill(draw, r.rect, ENTRY_HOVER, 4);
    }
    const float cy = r.rect.GetCenter().y;
    button::text_left_centre(draw, r.rect.Min.x + MENU_PADDING_X, cy, name, ENTRY_SIZE,
                             chosen ? ENTRY_CHOSEN_INK : ENTRY_INK);
    if (chosen) {
        button::glyph_centred(draw, ImVec2(r.rect.Max.x - MENU_PADDING_X - ENTRY_GLYPH_SIZE / 2, cy), CHOSEN_GLYPH,
                              ENTRY_GLYPH_SIZE, ENTRY_GLYPH);
    }
    button::record(r, ui::access::Role::Button, name, chosen);
    return r.clicked;
}

// The menu of row `group` ("Build this group to" and the catalogue's profiles), when
// open: the profile chosen other than the group's current one, if any.
std::optional<SupportProfile> row_menu(ImGuiID menu, const SupportTool& tool, std::uint16_t group,
                                       std::span<const SupportProfile> profiles) {
    // Leaves before anything is set up for the popup. The size constraints below apply to the next
    // window begun, so setting them for a closed menu would pass them on to some other window.
    if (!ImGui::IsPopupOpen(menu, ImGuiPopupFlags_None)) return std::nullopt;
    std::optional<SupportProfile> chosen;
    ImGui::SetNextWindowSizeConstraints(ImVec2(MENU_MIN_WIDTH, 0), ImVec2(FLT_MAX, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, MENU_ITEM_GAP));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(MENU_PADDING_X, MENU_PADDING_Y));
    if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                      ImGuiWindowFlags_NoSavedSettings)) {
        layout::line("Build this group to", MENU_HEAD_SIZE, MENU_HEAD);
        gap(2);
        ImGui::Separator();
        // As wide as the menu, and the menu as wide as the longest name needs.
        ImFont* font = button::proportional(ENTRY_SIZE);
        float natural = 0;
        for (const SupportProfile& p : profiles) {
            natural = std::max(natural, ui::paint::text_width(p.name, font, ENTRY_SIZE));
        }
        // The three paddings stand left of the name, between name and mark, and right of the mark.
        // A name 200 wide needs 200 + 24 + 14 = 238. Room for the mark is counted for every name,
        // so the width does not depend on which one is chosen.
        natural += 3 * MENU_PADDING_X + ENTRY_GLYPH_SIZE;
        const float width = std::max(ImGui::GetContentRegionAvail().x, natural);
        const SupportProfile* current = current_profile(tool, group);
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            // IDs come from the position, so profiles that share a name still get separate
            // entries.
            ImGui::PushID(static_cast<int>(i));
            // The current profile is recognised by name alone. Clicking its entry changes nothing
            // and does not close the menu here.
            const bool is_current = current != nullptr && profiles[i].name == current->name;
            if (menu_entry(profiles[i].name, is_current, width) && !is_current) {
                chosen = profiles[i];
                ImGui::CloseCurrentPopup();
            }
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
    // Both style values were pushed before BeginPopupEx, so they are popped whether or not it
    // opened, while EndPopup belongs only to the opened case.
    ImGui::PopStyleVar(2);
    return chosen;
}

}  // namespace

// The colours repeat once the groups outnumber the palette, so any index is valid.
Colour group_colour(std::size_t group) { return GROUP_COLOURS[group % GROUP_COLOURS.size()]; }

std::string_view mode_hint(PaintMode mode) {
    switch (mode) {
        case PaintMode::Place: return "Click to place, alt-click to remove.";
        case PaintMode::Fill: return "Drag to paint, ctrl-click a surface, alt to erase.";
        case PaintMode::Block: return "Drag to block, ctrl-click a surface, alt to erase.";
        case PaintMode::Erase: return "Drag to take paint and blocks off, ctrl-click a surface.";
    }
    return {};
}

std::string_view clear_label(PaintMode mode) {
    switch (mode) {
        case PaintMode::Place:
        case PaintMode::Fill: return "Clear painted areas";
        case PaintMode::Block: return "Clear blocked areas";
        case PaintMode::Erase: return "Clear painted and blocked areas";
    }
    return {};
}

// Mark 0 is paint and mark 1 is blocks, matching clear_label(): Place and Fill clear 0, Block
// clears 1, and Erase clears both. Objects that are not targets of the scene keep their marks.
void clear_marked(scene::Scene& scene, PaintMode mode) {
    for (scene::SceneObject& o : scene.objects) {
        if (!scene.is_target(o)) continue;
        if (mode != PaintMode::Block) core_supports::model::clear_paint(o.supports, 0);
        if (mode == PaintMode::Block || mode == PaintMode::Erase) core_supports::model::clear_paint(o.supports, 1);
    }
}

// The active group's live settings are in tool.profile, and its entry in tool.groups can lag
// behind until it is written back. Read a group's profile through here to get the current one; an
// index past the end gives null. The pointer refers into the tool, so it does not survive changes
// to the group list.
const SupportProfile* current_profile(const SupportTool& tool, std::uint16_t group) {
    if (group >= tool.groups.size()) return nullptr;
    return group == tool.active ? &tool.profile : &tool.groups[group].profile;
}

void new_group(SupportTool& tool) {
    if (tool.groups.size() >= MAX_GROUPS) return;
    // Stores the live profile in the group being left. Without this step its edits would be lost
    // when the new group becomes active.
    if (tool.active < tool.groups.size()) tool.groups[tool.active].profile = tool.profile;
    // The new group starts from the live profile. Its name counts from one: with two groups
    // present it becomes "Group 3".
    tool.groups.push_back(SupportGroup{
        .name = fmt::format("Group {}", tool.groups.size() + 1), .profile = tool.profile, .hidden = false});
    // The cast cannot truncate, because the limit checked at the top keeps the last index within
    // 16 bits.
    tool.active = static_cast<std::uint16_t>(tool.groups.size() - 1);
}

// Carries out what groups() collected. The indices refer to the list as it was drawn, so dropping
// comes last: removing a group earlier could shift the others under the remaining requests. An
// index beyond the list is ignored.
void apply(const GroupRequests& requests, SupportTool& tool, scene::Scene& scene) {
    const auto valid = [&tool](const std::optional<std::uint16_t>& g) { return g && *g < tool.groups.size(); };
    if (requests.chosen && requests.chosen->first < tool.groups.size()) {
        const auto& [g, chosen] = *requests.chosen;
        SupportGroup& group = tool.groups[g];
        const SupportProfile* current = current_profile(tool, g);
        // The name follows the profile only while it is the default or still equals the current
        // profile's name; a name of the user's own stays. This has to be decided before the
        // assignments below, because current points at a profile they overwrite.
        if (group.name == quorvel_app::supports::DEFAULT_GROUP || (current != nullptr && group.name == current->name)) {
            group.name = chosen.name;
        }
        group.profile = chosen;
        // The active group's profile lives in two places, and both must change. Otherwise
        // current_profile() would go on returning the old one.
        if (g == tool.active) tool.profile = chosen;
        // Each object's own entry for this group is removed, on all objects and not just the
        // targets, so none keeps a setting made against the previous profile.
        for (scene::SceneObject& o : scene.objects) o.own.supports.erase(g);
    }
    if (valid(requests.eye)) tool.groups[*requests.eye].hidden = !tool.groups[*requests.eye].hidden;
    // Runs after the profile choice, so a typed name wins if both arrive in one frame.
    if (requests.renamed && requests.renamed->first < tool.groups.size()) {
        tool.groups[requests.renamed->first].name = requests.renamed->second;
    }
    if (valid(requests.clicked)) tool.choose_group(*requests.clicked);
    if (valid(requests.drop)) {
        const std::uint16_t g = *requests.drop;
        // A group that holds supports is only marked here, and dropping() asks before removing it.
        // An empty one goes at once.
        const std::size_t n = supports::group_count(scene, g, false);
        if (n > 0) {
            tool.dropping = PendingDrop{.group = g, .supports = n};
        } else {
            (void)tool.remove_group(g, scene.objects);
        }
    }
}

std::string drop_question(std::string_view group, std::size_t supports) {
    if (supports == 1) return fmt::format("{} holds 1 support, which goes with it.", group);
    return fmt::format("{} holds {} supports, which go with it.", group, supports);
}

std::string dropped_message(std::string_view group, std::size_t supports) {
    if (supports == 1) return fmt::format("Dropped {} and 1 support", group);
    return fmt::format("Dropped {} and {} supports", group, supports);
}

// An empty optional means the spacing is off. Switching it on starts from SPACING_AFTER_SWITCH,
// because the earlier value is discarded when it is switched off.
void spacing_row(std::string_view label, std::optional<float>& spacing) {
    // Both rows contain a field called "Spacing", so the row's label goes on the ID stack to keep
    // them apart.
    ImGui::PushID(label.data(), label.data() + label.size());
    bool on = spacing.has_value();
    if (toggle::switch_(on, label).changed) {
        spacing = on ? std::optional<float>(SPACING_AFTER_SWITCH) : std::nullopt;
    }
    // Tested after the switch, so the field appears or disappears in the same frame as the click.
    if (spacing) {
        layout::inset([&] { (void)field::number_row("Spacing", *spacing, "mm", 0.05, {0.5F, 20.0F}, 2); });
    }
    ImGui::PopID();
}

// Draws the rows and notes what was asked of them without changing the tool, which it takes as
// const. There is one slot for each kind of request, and apply() acts on them afterwards.
GroupRequests groups(const SupportTool& tool, const scene::Scene& scene, std::span<const SupportProfile> profiles) {
    GroupRequests out;
    // The cap keeps every row index within 16 bits for the cast in the loop.
    const std::size_t count = std::min(tool.groups.size(), MAX_GROUPS);
    // The drop action is offered from two groups up, so the list cannot be used to remove the last
    // one.
    const std::optional<list::Action> drop =
        count >= 2 ? std::optional<list::Action>(list::Action{DROP_GLYPH, "Drop this group"}) : std::nullopt;
    const std::vector<std::size_t> held = supports::group_counts(scene, count, false);
    for (std::size_t i = 0; i < count; ++i) {
        const auto g = static_cast<std::uint16_t>(i);
        const SupportGroup& group = tool.groups[i];
        // Everything of the row lives under an id made from its number, so rows of
        // one name stay apart and a rename stays with its group.
        ImGui::PushID(static_cast<int>(g));
        // The top of the ID stack is the ID pushed just above, handed on as the row's identity.
        const ImGuiID row_id = ImGui::GetCurrentWindow()->IDStack.back();
        const std::string detail = std::to_string(held[i]);
        const list::RowOutcome row =
            list::list_row(group.name, group_colour(i), g == tool.active, drop, row_id, detail, !group.hidden);
        // Made inside the row's ID scope, so each row has its own menu. Opening it and drawing it
        // must use this same value.
        const ImGuiID menu = ImGui::GetID("menu");
        if (row.response.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
            ImGui::OpenPopupEx(menu, ImGuiPopupFlags_None);
        }
        // Called for each row in every frame, since an ImGui popup has to be submitted again for
        // as long as it is open.
        if (auto chosen = row_menu(menu, tool, g, profiles)) out.chosen.emplace(g, std::move(*chosen));
        ImGui::PopID();
        if (row.clicked) out.clicked = g;
        if (row.eye_clicked) out.eye = g;
        if (row.action_clicked) out.drop = g;
        if (row.new_name) out.renamed.emplace(g, *row.new_name);
    }
    return out;
}

// Shows the question for a drop that apply() left pending. tool.dropping drives the dialog: while
// it is set the popup is kept open, and one of the two buttons or the disappearance of the group
// ends it.
void dropping(Window& window) {
    SupportTool& tool = window.tools.supports;
    if (!tool.dropping) return;
    // A copy, because tool.dropping is reset below while its values are still in use.
    const PendingDrop drop = *tool.dropping;
    // The list may have shrunk since the question was raised, and an index past its end has
    // nothing left to ask about.
    if (drop.group >= tool.groups.size()) {
        tool.dropping.reset();
        return;
    }
    // Reopens the popup if it was closed in some other way, so the question stays until it is
    // answered.
    if (!ImGui::IsPopupOpen(DROP_DIALOG)) ImGui::OpenPopup(DROP_DIALOG);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5F, 0.5F));
    if (!ImGui::BeginPopupModal(DROP_DIALOG, nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                    ImGuiWindowFlags_NoSavedSettings)) {
        return;
    }
    // The name as it is before the group goes: the message tells what was dropped.
    const std::string name = tool.groups[drop.group].name;
    layout::line(drop_question(name, drop.supports), button::LABEL_SIZE, ui::theme::palette.text);
    gap(std::max(DIALOG_GAP - ImGui::GetStyle().ItemSpacing.y, 0.0F));
    const bool remove = ImGui::Button("Drop the group");
    record_last("Drop the group", remove);
    ImGui::SameLine();
    const bool keep = ImGui::Button("Keep it");
    record_last("Keep it", keep);
    if (remove) {
        // The message uses the count returned by the removal, not the one taken when the question
        // was raised.
        const std::size_t removed = tool.remove_group(drop.group, window.doc.scene.objects);
        window.machine.status = status::Status::Message{dropped_message(name, removed)};
    }
    if (remove || keep) {
        // Both steps are needed: with tool.dropping still set, the next frame would open the
        // dialog again.
        tool.dropping.reset();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void ui(Window& window) {
    SupportTool& tool = window.tools.supports;
    layout::block("Brush", std::nullopt, layout::NoControl{}, [&] { brush(tool); });
    layout::block("Fill", std::nullopt, layout::NoControl{}, [&] { fill(tool, window.doc.scene); });
    layout::block("Groups", std::nullopt, layout::NoControl{}, [&] { group_block(window); });
    // Runs after the Groups block and outside it, so a drop requested there can bring up its
    // question in the same frame.
    dropping(window);
}

}  // namespace quorvel_app::panels::inspector::paint
