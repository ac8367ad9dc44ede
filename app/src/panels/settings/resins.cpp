/*
 * Draws the settings page for one machine's resins: either a table with type chips, an add menu
 * and a footer, or the form of the resin being edited. tab() reads the catalogue, the selection
 * and the plate's printer and resin, chooses the page and passes the values on to the drawing
 * functions. Row and footer clicks leave an Action in `slot` for the caller, while the type
 * filter, the way back from the form, the autosave and the rename act on the machine state
 * directly. The lists, cell texts and button states come from plain functions that draw nothing.
 */
#include "quorvel_app/panels/settings/resins.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <expected>
#include <iterator>
#include <ranges>
#include <utility>

#include <fmt/format.h>

#include "net_prusalink/link.hpp"
#include "printer_profiles/error.hpp"
#include "printer_profiles/store.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/panels/settings/resin.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/text.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::settings::machines::resins {

namespace {

namespace button = ui::widgets::button;
using printer_profiles::error::ProfileError;
using printer_profiles::material::PrinterTuning;
using printer_profiles::store::Kind;
using quorvel_app::settings::Deleting;
using quorvel_app::settings::Node;
using ui::theme::palette;

constexpr const char* ADD_FIRST_ICON = "\uE79E";
constexpr const char* ADD_ICON = "\uE3D4";
constexpr const char* IMPORT_ICON = "\uE010";
constexpr const char* BIN_ICON = "\uE4A6";
constexpr const char* EDIT_ICON = "\uE3B4";
constexpr const char* DUPLICATE_ICON = "\uE1CA";
constexpr const char* EXPORT_ICON = "\uEAF0";
constexpr const char* BACK_ICON = "\uE058";
constexpr const char* IN_USE_ICON = "\uE182";
constexpr float CAPTION_SIZE = 11;
constexpr float BIN_SIDE = 28;
constexpr float BIN_GLYPH = 16;
constexpr float EMPTY_GAP = 12;
constexpr float FORM_RIGHT = 20;   // the form page keeps this much free at its right
constexpr float FORM_SPACING = 8;
constexpr float MENU_GAP = 4;      // between the add button and its menu

constexpr ImGuiWindowFlags MENU_FLAGS = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;

// The resin entries `keep` takes, in id order.
template <class Keep>
std::vector<Row> walk(const Resins& resins, Keep&& keep) {
    std::vector<Row> out;
    for (const auto& entry : resins | std::views::values) {
        if (keep(entry)) out.emplace_back(entry);
    }
    return out;
}

// A resin is on a machine when `printers` has a key for it, whatever the tuning under that key
// holds. resin::to_store writes the key even if nothing differs from the shared values, so a resin
// without changes for this machine still stays in its table.
bool listed_for(const Entry& entry, const std::string& printer) {
    return entry.is_user() && entry.value.printers.contains(printer);
}

std::string_view trimmed(std::string_view text) { return net_prusalink::link::trim_white(text); }

// Writes "{} {unit}" of `value` rounded to a whole number, halves to even (the default
// rounding mode's), into `out` in place of what it held.
void put_whole(std::string& out, float value, std::string_view unit) {
    // Clearing keeps the string's storage, which lets table() refill the same cells row after row.
    // As examples of the rounding, 30.5 gives "30 s" and 31.5 gives "32 s".
    out.clear();
    fmt::format_to(std::back_inserter(out), "{:.0f} {}", std::nearbyint(value), unit);
}

Action resin_action(auto what) { return Action{std::move(what)}; }

Node resin_node(const std::string& printer, const std::string& resin) { return Node{Node::Resin{printer, resin}}; }

// Where an item of `width` goes so that it ends at the current area's right edge; never
// left of the layout cursor.
float right_aligned(float width) {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    // With the cursor at 100 and the right edge at 500, an item 80 wide goes to 420. One 450 wide
    // would start at 50, so it is put at 100 and runs past the edge instead of covering what
    // stands to its left.
    return std::max(w->DC.CursorPos.x, w->WorkRect.Max.x - width);
}

// A click on the owner of the pop-up `menu` opens it, or closes it when it is open.
void toggle(ImGuiID menu, bool clicked) {
    if (!clicked) return;
    if (ImGui::IsPopupOpen(menu, ImGuiPopupFlags_None)) {
        ui::close_popup(menu);
    } else {
        ImGui::OpenPopupEx(menu, ImGuiPopupFlags_None);
    }
}

// A plain entry of the menu that shows `text` as given (never parsed for "##"),
// `width` wide and `height` high, recorded as a button. True when clicked (the toolkit
// closes the menu then).
bool menu_entry(std::string_view text, float width, float height = 0) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false);
    // The label shows nothing and gives the same id for each entry, so a caller that draws several
    // in a loop must push an id around each. The width is kept at 1 or more because ImGui takes a
    // width of 0 as "fill the rest of the line".
    const bool clicked = ImGui::Selectable("##entry", false, ImGuiSelectableFlags_None,
                                           ImVec2(std::max(width, 1.0F), std::max(height, size.y)));
    const float top = at.y + std::max((std::max(height, size.y) - size.y) * 0.5F, 0.0F);
    // RenderText only paints and adds no item, so last_item below still refers to the Selectable.
    // A real text item here would make the recorded button the wrong one.
    ImGui::RenderText(ImVec2(at.x, top), text.data(), text.data() + text.size(), false);
    button::record(button::last_item(clicked), ui::access::Role::Button, text);
    return clicked;
}

// The 9 × 9 swatch and, for the resin the plate prints with, the in-use glyph.
void decorate(const ImRect& rect, const MaterialProfile& resin, bool in_use) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const auto& [r, g, b] = resin.details.color;
    // Centres the swatch on the row's height: in a row from y 100 to 128, a swatch 9 high starts
    // at (228 - 9) / 2 = 109.5.
    const float top = (rect.Min.y + rect.Max.y - SWATCH) * 0.5F;
    const ImVec2 min(rect.Min.x + SWATCH_LEFT, top);
    list->AddRectFilled(min, ImVec2(min.x + SWATCH, min.y + SWATCH),
                        ui::paint::to_imgui(ui::theme::Colour{r, g, b, 255}), SWATCH_ROUNDING);
    if (!in_use) return;
    ImFont* font = button::proportional(IN_USE_SIZE);
    // Measured first because the glyph is placed by its right edge: its width is taken off to find
    // where drawing starts. Font and size must be the ones used in AddText below, or the glyph
    // would sit off its place.
    const ImVec2 size = font->CalcTextSizeA(IN_USE_SIZE, FLT_MAX, 0, IN_USE_ICON);
    const ImVec2 at(rect.Max.x - IN_USE_RIGHT - size.x, (rect.Min.y + rect.Max.y - size.y) * 0.5F);
    list->AddText(font, IN_USE_SIZE, at, ui::paint::to_imgui(palette.accent_light), IN_USE_ICON);
}

// The footer's left buttons, 4 apart: "Edit" (list page only), "Duplicate", "Export"
// and "Take off this machine", all enabled exactly with a selected resin; greyed, their
// hover text says a resin must be chosen first.
constexpr std::string_view NOTHING_CHOSEN_HOVER = "Choose a resin in the list first";

void footer_buttons(bool list_page, const std::optional<std::string>& selected, const std::string& printer,
                    Slot& slot) {
    // The lambda below lets a click count only when this is true, which is what allows the
    // branches to read `*selected` without a test of their own.
    const bool on = selected.has_value();
    // Greyed, each says why.
    const auto pressed = [on](const button::Response& r) {
        if (!on) ui::tooltip::delayed_text(r.id, r.hovered, NOTHING_CHOSEN_HOVER);
        return r.clicked && on;
    };
    if (list_page) {
        if (pressed(button::quiet_button(EDIT_ICON, "Edit", false, on))) {
            slot = resin_action(Action::Edit{resin_node(printer, *selected)});
        }
        // Inside the branch, since on the form page "Duplicate" is the first button and has
        // nothing to continue the line from.
        ImGui::SameLine();
    }
    if (pressed(button::quiet_button(DUPLICATE_ICON, "Duplicate", false, on))) {
        slot = resin_action(Action::DuplicateResin{printer, *selected});
    }
    ImGui::SameLine();
    if (pressed(button::quiet_button(EXPORT_ICON, "Export", false, on))) {
        slot = resin_action(Action::Export{Kind::Resin, *selected});
    }
    ImGui::SameLine();
    if (pressed(button::quiet_button(BIN_ICON, "Take off this machine", true, on))) {
        slot = resin_action(Action::AskDelete{Deleting{Deleting::TakeOff{printer, *selected}}});
    }
}

// The form page: "Every resin", the resin form, then the autosave (or, with a name
// committed, the autosave and the rename).
void form_page(state::Machine& machine) {
    auto& s = machine.settings;
    const float width = std::max(ImGui::GetContentRegionAvail().x - FORM_RIGHT, 0.0F);
    const frame::Narrowed narrowed(ImGui::GetCursorScreenPos().x + width);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, FORM_SPACING));
    // Clicked: the list comes back next frame; this frame still draws the form.
    if (button::quiet_button(BACK_ICON, EVERY_RESIN).clicked) s.editing_resin = false;
    if (!s.resin_draft) {
        frame::space(EMPTY_GAP);
    } else {
        // A copy, because form() takes the name as a view and fills `request` while the draft is
        // being edited; the view should not point into that draft.
        const std::string name = s.resin_draft->working.name;
        std::optional<std::string> request;
        resin::form(machine, name, request);
        if (request) {
            // Pending edits are written first, so that the renamed copy carries them.
            resin::autosave(machine, false);
            rename(machine, *request);
        } else if (!ImGui::IsAnyMouseDown()) {
            resin::autosave(machine, false);
        }
    }
    ImGui::PopStyleVar();
}

}  // namespace

// ---- The lists.

std::vector<std::string> types(const Resins& resins, const std::string& printer) {
    // `key` is the lowered text and serves only for sorting and for finding runs; `text` is the
    // trimmed spelling that a chip shows and that rows() compares with.
    struct Keyed {
        std::string key;
        std::string text;
    };
    std::vector<Keyed> keyed;
    for (const auto& entry : resins | std::views::values) {
        if (!listed_for(entry, printer)) continue;
        const std::string_view kind = trimmed(entry.value.details.kind);
        // A resin with a blank type gets no chip, so it is listed only while no type filter is
        // set.
        if (kind.empty()) continue;
        keyed.push_back(Keyed{quorvel_app::text::lower(kind), std::string(kind)});
    }
    // Stable, so spellings that share a key keep the order in which the catalogue gave them, and
    // the chips don't change places from frame to frame.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    // Equal texts have equal keys, so a repeat can only sit in its key's run; dropping
    // every repeat there (not only a neighbour's) keeps one chip per text when case
    // variants interleave ("SLA", "sla", "SLA").
    std::vector<std::string> out;
    std::size_t run = 0;  // where the current key's run starts in `out`
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        // For "ABS", "SLA", "sla", "SLA" the run starts at 0 and moves to 1 when the key changes.
        // The search then covers only "SLA" and "sla", the last "SLA" is found there, and the
        // result is "ABS", "SLA", "sla".
        if (i > 0 && keyed[i].key != keyed[i - 1].key) run = out.size();
        const auto seen = std::find(out.begin() + static_cast<std::ptrdiff_t>(run), out.end(), keyed[i].text);
        // Only `text` is moved out. `key` must stay whole, as the next round compares its own key
        // with this one.
        if (seen == out.end()) out.push_back(std::move(keyed[i].text));
    }
    return out;
}

std::vector<Row> rows(const Resins& resins, const std::string& printer, const std::optional<std::string>& type) {
    // The type is compared trimmed but with its case, just as types() builds the chips: the chip
    // "SLA" doesn't list a resin typed "sla", which has a chip of its own.
    return walk(resins, [&](const Entry& entry) {
        return listed_for(entry, printer) && (!type || trimmed(entry.value.details.kind) == *type);
    });
}

std::vector<Row> offers(const Resins& resins, const std::string& printer) {
    // The exact opposite of listed_for(): each catalogue entry is either in this machine's table
    // or in its add menu, never in both. An entry that is not the user's own is always offered,
    // even if its `printers` names this machine. A change to one condition needs the same change
    // in the other.
    return walk(resins, [&](const Entry& entry) {
        return !entry.is_user() || entry.value.printers.empty() || !entry.value.printers.contains(printer);
    });
}

// ---- Cells.

Tuned tuned(const MaterialProfile& resin, const std::string& printer) {
    // The same choice as `starting_point`, read through the tuning in place.
    const PrinterTuning* tuning = nullptr;
    // This machine's own tuning wins. The last used machine's tuning is tried only when there is
    // none, and it may be missing too; then the resin's shared values stand as they are.
    if (const auto own = resin.printers.find(printer); own != resin.printers.end()) {
        tuning = &own->second;
    } else if (resin.last_printer) {
        if (const auto last = resin.printers.find(*resin.last_printer); last != resin.printers.end()) {
            tuning = &last->second;
        }
    }
    Tuned out{resin.layer_height_mm, resin.exposure_s, resin.bottom_exposure_s};
    if (tuning != nullptr) {
        // Each value falls back by itself. With a shared layer height of 0.05 and exposure of 2.5,
        // a tuning that sets only the layer height to 0.03 gives 0.03 and 2.5.
        out.layer_height_mm = tuning->layer_height_mm.value_or(out.layer_height_mm);
        out.exposure_s = tuning->exposure_s.value_or(out.exposure_s);
        out.bottom_exposure_s = tuning->bottom_exposure_s.value_or(out.bottom_exposure_s);
    }
    return out;
}

std::string layer_cell(float layer_height_mm) {
    std::string out;
    put_whole(out, layer_height_mm * 1000.0F, "µm");
    return out;
}

std::string exposure_cell(float exposure_s) { return fmt::format("{:.1f} s", exposure_s); }

std::string bottom_cell(float exposure_s) {
    std::string out;
    put_whole(out, exposure_s, "s");
    return out;
}

void cells(const MaterialProfile& resin, const Tuned& values, Cells& into) {
    // The order of the indexes has to match the columns of frame::RESINS, since table() passes
    // both to frame::row. Every cell is overwritten, so nothing from the row before is left in a
    // reused set.
    into[0].assign(resin.name);
    into[1].assign(resin.details.kind);
    // The micrometres are worked out in 32 bits, as the layer height is kept.
    put_whole(into[2], values.layer_height_mm * 1000.0F, "µm");
    into[3].clear();
    fmt::format_to(std::back_inserter(into[3]), "{:.1f} s", values.exposure_s);
    put_whole(into[4], values.bottom_exposure_s, "s");
}

Cells cells(const MaterialProfile& resin, const std::string& printer) {
    Cells out;
    cells(resin, tuned(resin, printer), out);
    return out;
}

// ---- Footer states.

std::optional<std::string> selected_resin(const std::optional<Node>& selected) {
    // Also empty when the selected node is something other than a resin, which leaves the footer
    // buttons greyed.
    if (!selected) return std::nullopt;
    if (const auto* resin = std::get_if<Node::Resin>(&selected->what)) return resin->resin;
    return std::nullopt;
}

bool plate_flag(const std::optional<std::string>& plate_printer, std::string_view plate_resin,
                std::string_view machine, const std::optional<std::string>& selected) {
    // A plate set to another machine never counts, even if it prints with the same resin. With a
    // resin selected, the flag means that the plate uses exactly that one; with none selected, it
    // means that the plate has no resin either.
    if (!plate_printer || *plate_printer != machine) return false;
    if (selected) return !plate_resin.empty() && plate_resin == *selected;
    return plate_resin.empty();
}

std::optional<std::string> in_use(const std::optional<std::string>& plate_printer, std::string_view plate_resin,
                                  std::string_view machine) {
    if (!plate_printer || *plate_printer != machine || plate_resin.empty()) return std::nullopt;
    return std::string(plate_resin);
}

UseButton use_button(bool selected, bool plate) {
    // Tested before `plate`, because plate_flag() can be true with nothing selected; the button
    // must then read as a greyed "use" and not as "in use".
    if (!selected) return UseButton{USE, false, false};
    if (plate) return UseButton{IN_USE, false, false};
    return UseButton{USE, true, true};
}

// ---- The rename.

std::optional<std::string> rename(state::Machine& machine, std::string_view name,
                                  const printer_profiles::own_ids::RandomSource& random) {
    auto& s = machine.settings;
    if (!s.resin_draft) return std::nullopt;
    // Both ids are copied because they are needed to the end, after the catalogue and the
    // selection that the draft belongs to have been changed.
    const std::string printer = s.resin_draft->printer;
    const std::string old_id = s.resin_draft->resin;
    auto& catalogue = machine.slicing.catalogue;

    auto renamed = [&]() -> std::expected<std::string, ProfileError> {
        auto found = catalogue.resin(old_id);
        if (!found) return std::unexpected(std::move(found.error()));
        const MaterialProfile& stored = found->get().value;
        // True if any machine besides this one has the resin. With machines A and B on it, a
        // rename on A must not change the name B sees, so A gets a copy under a new id. With A
        // alone, the resin keeps its id and only its name changes.
        const bool shared = std::ranges::any_of(stored.printers | std::views::keys,
                                                [&](const std::string& id) { return id != printer; });
        if (shared) {
            // Split off: this machine's values under the new name, as a resin of its
            // own; the old one stays for the other machines.
            MaterialProfile copy = stored.for_printer(printer);
            copy.name = std::string(name);
            // Saved before the old resin is taken off this machine: if the save fails, the machine
            // still has the old one.
            auto id = quorvel_app::settings::save_as_own(catalogue, printer, copy, random);
            if (!id) return id;
            if (auto gone = quorvel_app::settings::remove_resin(catalogue, printer, old_id); !gone) {
                return std::unexpected(std::move(gone.error()));
            }
            return id;
        }
        MaterialProfile copy = stored;
        copy.name = std::string(name);
        if (auto saved = catalogue.save_resin(old_id, copy); !saved) return std::unexpected(std::move(saved.error()));
        return old_id;
    }();

    // A failure goes to the status line and ends the rename here, before the plate's resin id or
    // the selection is touched.
    auto id = report(machine.status, RENAME_CONTEXT, std::move(renamed));
    if (!id) return std::nullopt;
    auto& slicing = machine.slicing;
    // A split gives a new id, so a plate on this machine that used the old resin has to follow it.
    // Plates set to another machine keep the old id, which still exists for them.
    if (slicing.printer_id == printer && slicing.resin_id == old_id) slicing.resin_id = *id;
    // Needed even if the id is unchanged, as the stored profile behind it now has another name.
    slicing.reload_resin();
    s.pick(catalogue, resin_node(printer, *id));
    return id;
}

// ---- Drawing.

void filter_row(std::vector<std::string> types, std::optional<std::string>& type_filter, const Catalogue& catalogue,
                const std::string& printer, Slot& slot) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(CHIP_SPACING, 0));
    // Looks at the whole catalogue, not at this machine's resins: a machine without resins still
    // gets the menu if there is one to offer.
    const bool first = catalogue.resins.empty();
    const std::string_view add_label = first ? ADD_FIRST : ADD;
    const std::string_view add_icon = first ? ADD_FIRST_ICON : ADD_ICON;
    // The width of both buttons and the gap between them, known before they are drawn so that the
    // chips can be cut off in time. It must use the same labels and icons as the inline_button
    // calls below, including the choice made by `first`.
    const float buttons = button::label_width(IMPORT) + button::icon_slot(IMPORT_ICON) + 32.0F + CHIP_SPACING +
                          button::label_width(add_label) + button::icon_slot(add_icon) + 32.0F;

    // The chips, cut off before the buttons when there are too many for the row.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float chips_end = std::max(w->WorkRect.Max.x - buttons - CHIP_SPACING, w->DC.CursorPos.x);
    ImGui::PushClipRect(ImVec2(w->DC.CursorPos.x, w->ClipRect.Min.y), ImVec2(chips_end, w->ClipRect.Max.y), true);
    if (button::filter_chip(ALL_TYPES, !type_filter).clicked) type_filter.reset();
    for (std::size_t i = 0; i < types.size(); ++i) {
        ImGui::SameLine();
        ImGui::PushID(static_cast<int>(i));
        const bool on = type_filter == types[i];
        // The text may be moved out because `types` is this function's own copy and the entry is
        // not read again. Clicking the chip that is already on leaves the filter set; only the
        // "all" chip clears it.
        if (button::filter_chip(types[i], on).clicked) type_filter = std::move(types[i]);
        ImGui::PopID();
    }
    ImGui::PopClipRect();

    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(right_aligned(buttons), ImGui::GetCursorScreenPos().y));
    if (button::inline_button(IMPORT_ICON, IMPORT).clicked) slot = resin_action(Action::Import{Kind::Resin});
    ImGui::SameLine();
    const button::Response add = button::inline_button(add_icon, add_label);
    // Popped before the menu and before the early return: add_menu() reads the item spacing for
    // its own layout and should get the normal one, not that of the chips.
    ImGui::PopStyleVar();
    const ImGuiID menu = ImGui::GetID("##add_resin_menu");
    if (first) {
        // No menu without a resin to offer: the button adds one at once.
        ui::close_popup(menu);
        if (add.clicked) slot = resin_action(Action::NewResin{printer});
        return;
    }
    toggle(menu, add.clicked);
    if (!ImGui::IsPopupOpen(menu, ImGuiPopupFlags_None)) return;
    // Under the button, moved left as far as it takes to stay on the screen.
    const ImGuiViewport* screen = ImGui::GetMainViewport();
    // On a screen from 0 to 1000 with a menu 300 wide, a button at 800 puts the menu at 700. The
    // outer max keeps the left edge on the screen when the menu is wider than the screen.
    const float left = std::max(std::min(add.rect.Min.x, screen->WorkPos.x + screen->WorkSize.x - MENU_WIDTH),
                                screen->WorkPos.x);
    ImGui::SetNextWindowPos(ImVec2(left, add.rect.Max.y + MENU_GAP));
    // Equal lower and upper widths fix the width, while the height follows the entries.
    ImGui::SetNextWindowSizeConstraints(ImVec2(MENU_WIDTH, 0), ImVec2(MENU_WIDTH, FLT_MAX));
    if (ImGui::BeginPopupEx(menu, MENU_FLAGS)) {
        add_menu(catalogue, printer, slot);
        ImGui::EndPopup();
    }
}

void add_menu(const Catalogue& catalogue, const std::string& printer, Slot& slot) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
    if (menu_entry(NEW_RESIN, width, button::MENU_ENTRY_HEIGHT)) slot = resin_action(Action::NewResin{printer});
    ImGui::Separator();
    panels::settings::text(FROM_THE_POOL, ui::fonts::Family::proportional(), CAPTION_SIZE, palette.text_weak);
    const std::vector<Row> offered = offers(catalogue.resins, printer);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    for (const Row& row : offered) {
        const Entry& entry = row.get();
        ImGui::PushID(entry.id.data(), entry.id.data() + entry.id.size());
        // Leaves room for the bin on the same line: with a width of 300 and a spacing of 8, the
        // entry takes 264 and the bin the last 28.
        if (menu_entry(entry.value.name, std::max(width - BIN_SIDE - spacing, 1.0F), BIN_SIDE)) {
            slot = resin_action(Action::AddResin{printer, entry.id});
        }
        ImGui::SameLine(0, spacing);
        ImGui::SetCursorScreenPos(ImVec2(right_aligned(BIN_SIDE), ImGui::GetCursorScreenPos().y));
        if (button::square(BIN_ICON, DELETE_HOVER, button::SquareLook{BIN_SIDE, BIN_GLYPH, false}).clicked) {
            slot = resin_action(Action::AskDelete{Deleting{Deleting::Resin{entry.id}}});
            // A Selectable closes its pop-up by itself, but this button doesn't, so the menu is
            // closed here before the question about deleting comes up.
            ImGui::CloseCurrentPopup();
        }
        ImGui::PopID();
    }
    if (offered.empty()) ui::widgets::layout::describe(ALL_ON_THIS_MACHINE);
}

void table(std::span<const Row> rows, const std::string& printer, const std::optional<std::string>& selected,
           const std::optional<std::string>& plate_resin, Slot& slot) {
    frame::head_row(frame::RESINS);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    // The result is not tested because ImGui wants EndChild either way. The style variable is
    // pushed before the child and popped after it, so the two pairs stay nested.
    ImGui::BeginChild("##resin_rows", ImVec2(0, 0), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    if (rows.empty()) {
        frame::space(EMPTY_GAP);
        ui::widgets::layout::describe(NO_RESIN);
    }
    // One set of cell strings for every row, so a frame of a long list reuses their
    // storage instead of allocating per row.
    static thread_local Cells shown;
    for (const Row& row : rows) {
        const Entry& entry = row.get();
        const Tuned values = tuned(entry.value, printer);
        // A row scrolled out of sight draws no cells: they are only written for rows
        // that show.
        if (ImGui::IsRectVisible(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0F), frame::ROW_HEIGHT))) {
            // When this is skipped, `shown` still holds the text of an earlier row. The row itself
            // is submitted all the same, so that the scroll height stays right.
            cells(entry.value, values, shown);
        }
        // The id comes from the catalogue and not from the name, so two resins with the same name
        // remain separate rows.
        ImGui::PushID(entry.id.data(), entry.id.data() + entry.id.size());
        const frame::RowResponse r =
            frame::row(frame::RESINS, entry.value.name, selected && *selected == entry.id, shown);
        const bool used = plate_resin && *plate_resin == entry.id;
        if (r.response.visible) decorate(r.response.rect, entry.value, used);
        ui::tooltip::delayed_text(r.response.id, r.response.hovered, used ? IN_USE_HOVER : ROW_HOVER);
        ImGui::PopID();
        // Tested before the single click, so that a frame reporting both opens the form instead of
        // just selecting the row.
        if (r.double_clicked) {
            slot = resin_action(Action::Edit{resin_node(printer, entry.id)});
        } else if (r.response.clicked) {
            slot = resin_action(Action::Select{resin_node(printer, entry.id)});
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

void actions(bool selected, bool plate, const std::optional<std::string>& selected_id, const std::string& printer,
             Slot& slot) {
    const UseButton look = use_button(selected, plate);
    const float width = button::label_width(look.label) + 32.0F;
    // Placed from the label that is shown now, as "use" and "in use" differ in width and the
    // button has to end at the right edge with both.
    ImGui::SetCursorScreenPos(ImVec2(right_aligned(width), ImGui::GetCursorScreenPos().y));
    const button::Response use = button::inline_button({}, look.label, look.accent, look.enabled);
    if (!selected) ui::tooltip::delayed_text(use.id, use.hovered, NOTHING_CHOSEN_HOVER);
    if (use.clicked && look.enabled && selected_id) {
        slot = resin_action(Action::UsePrinterAndResin{printer, *selected_id});
    }
}

void tab(Window& window, const ImRect& area, std::string_view printer_id, Slot& slot) {
    state::Machine& machine = window.machine;
    auto& s = machine.settings;
    const std::string printer(printer_id);
    const std::optional<std::string> selected = selected_resin(s.selected);
    // Read once for the whole frame. The back button clears `editing_resin` while the form is
    // drawn, and the footer must still match the page above it. Without a draft the list is shown,
    // even if editing was asked for.
    const bool form_view = s.editing_resin && s.resin_draft.has_value();
    frame::with_footer(
        "##resins", area,
        [&](const ImRect& body) {
            if (form_view) {
                frame::child("##resin_form", body,
                             [&] { frame::scrolled("##resin_form_page", [&] { form_page(machine); }); });
                return;
            }
            const ImRect list = frame::inset(body, frame::PAGE_INSET, 0, frame::PAGE_INSET, 0);
            // The band is cut to the height there is. If it should be 40 high but the list has
            // only 30, it takes all 30 and the table below gets a height of 0, not a negative one.
            const ImRect band(list.Min, ImVec2(list.Max.x, std::min(list.Min.y + FILTER_BAND, list.Max.y)));
            const ImRect below(ImVec2(list.Min.x, band.Max.y), list.Max);
            const auto& catalogue = machine.slicing.catalogue;
            frame::child(
                "##resin_filter", band,
                [&] { filter_row(types(catalogue.resins, printer), s.type_filter, catalogue, printer, slot); }, true);
            frame::child("##resin_table", below, [&] {
                // Built after the chips, so a chip clicked this frame filters this frame.
                const std::vector<Row> listed = rows(catalogue.resins, printer, s.type_filter);
                const auto& slicing = machine.slicing;
                table(listed, printer, selected, in_use(slicing.printer_id, slicing.resin_id, printer), slot);
            });
        },
        [&] {
            footer_buttons(!form_view, selected, printer, slot);
            ImGui::SameLine();
            const auto& slicing = machine.slicing;
            actions(selected.has_value(), plate_flag(slicing.printer_id, slicing.resin_id, printer, selected),
                    selected, printer, slot);
        });
}

}  // namespace quorvel_app::panels::settings::machines::resins
