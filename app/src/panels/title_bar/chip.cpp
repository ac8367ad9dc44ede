/*
 * Draws the title bar's printer button and, beside it, a chip with three zones for machine, resin
 * and print settings, and runs their drop-downs. Each frame centred_chip scans the network if due,
 * draws the button when printers are in view, and hands the room left to print_chip, which returns
 * the width it used. print_chip settles the texts and widths first, then senses the zones, paints
 * them, and runs the menus last, so a pick shows from the next frame. The menus write to the
 * window's slicing state or open the settings window; the printer button writes the network's
 * sheet key.
 */
#include "quorvel_app/panels/title_bar/chip.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "quorvel_app/panels/printer_card.hpp"
#include "quorvel_app/panels/printer_card/ring.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/panels/title_bar.hpp"
#include "quorvel_app/panels/tool_rail.hpp"
#include "quorvel_app/profiles.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::title_bar {

namespace {

namespace button = ui::widgets::button;
using ui::paint::to_imgui;
using ui::theme::Colour;
constexpr const auto& P = ui::theme::palette;

constexpr float MENU_GAP = 4;  // between a zone (or the button) and its drop-down
// The menu sizes itself to its rows and cannot be dragged, since begin_menu sets its position
// again on every open frame.
constexpr ImGuiWindowFlags MENU_FLAGS = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;

// Measures with the same font and size as Part::make, so a name that fits its share here is not
// shortened there.
float name_width(std::string_view text) {
    return ui::paint::text_width(text, button::proportional(LABEL_SIZE), LABEL_SIZE);
}

// The view points into the caller's string, so it holds only while that optional is alive and
// unchanged.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// A click on a widget that owns the drop-down `menu` opens it, or closes it when it is
// open. (A pointer press outside an open menu, on its own widget too, closes it before
// the widget can take the press; Enter or Space on the focused widget reaches here.)
void toggle(ImGuiID menu, bool clicked) {
    if (!clicked) return;
    if (ImGui::IsPopupOpen(menu, ImGuiPopupFlags_None)) {
        ui::close_popup(menu);
    } else {
        // The Ex form takes a ready-made id. The ids here are hashed from the owner's id, so they
        // do not depend on what is on the id stack at the call.
        ImGui::OpenPopupEx(menu, ImGuiPopupFlags_None);
    }
}

// Begins the drop-down `menu` under `owner` when it is open.
bool begin_menu(ImGuiID menu, const ImRect& owner) {
    // On false there is nothing to end: the caller calls EndPopup only after true. The open test
    // looks at the current popup level, so toggle and begin_menu have to run at the same level.
    if (!ImGui::IsPopupOpen(menu, ImGuiPopupFlags_None)) return false;
    ImGui::SetNextWindowPos(ImVec2(owner.Min.x, owner.Max.y + MENU_GAP));
    return ImGui::BeginPopupEx(menu, MENU_FLAGS);
}

// A selectable row of the toolkit's look showing `text` exactly as given (never parsed
// for "##"), recorded as a button with its selected state. True when clicked (the
// toolkit closes the menu then).
bool menu_row(std::string_view text, bool selected, int index) {
    // Every row uses the label "##row", so the pushed index is what gives each one its own id.
    ImGui::PushID(index);
    // The position and baseline are read before Selectable, which moves the cursor on to the next
    // row.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float baseline = ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset;
    // The hidden label has no width of its own, so the text's width is passed in; the self-sizing
    // menu then grows to its longest row while the highlight spans the full width.
    const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false).x;
    const bool clicked =
        ImGui::Selectable("##row", selected, ImGuiSelectableFlags_SpanAvailWidth, ImVec2(width, 0));
    ImGui::RenderText(ImVec2(at.x, at.y + baseline), text.data(), text.data() + text.size(), false);
    // last_item reads the Selectable above. RenderText only paints and submits no item, so it may
    // stand between them.
    button::record(button::last_item(clicked), ui::access::Role::Button, text, selected);
    ImGui::PopID();
    return clicked;
}

// A plain entry of the toolkit's look (a fixed text), recorded as a button. True when
// clicked (the toolkit closes the menu then).
bool menu_button(std::string_view text) {
    // Selectable takes a C string and treats "##" as the start of a hidden id, so the text must be
    // null-terminated and free of that mark. Names from profiles go through menu_row instead.
    const bool clicked = ImGui::Selectable(text.data());
    button::record(button::last_item(clicked), ui::access::Role::Button, text);
    return clicked;
}

// A line of text in the menu, recorded as a label.
void menu_label(std::string_view text) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    // The rectangle is that of the text just submitted, so nothing may be drawn as an item in
    // between. Plain text has no widget id, hence the 0 below.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ui::access::record(ui::access::Node{.id = 0,
                                        .role = ui::access::Role::Label,
                                        .label = std::string(text),
                                        .x = min.x,
                                        .y = min.y,
                                        .width = max.x - min.x,
                                        .height = max.y - min.y});
}

// ---- The printer button.

void printer_button(network::Network& net, std::span<const network::Target> in_view, const ImRect& rect) {
    // The caller passes at least one printer. With one in view a click opens its sheet directly;
    // with more, the click toggles a list to choose from.
    const ImGuiID id = ImGui::GetID("##printer-button");
    // Seeding the hash with the button's id ties the menu's id to the button.
    const ImGuiID menu = ImHashStr("##printer-menu", 0, id);
    const std::optional<button::Response> sensed = button::sense_at(id, rect, true);
    // When nothing was sensed, an unseen response keeps the rest of the function on one path, and
    // no button is recorded for access.
    const button::Response r = sensed ? *sensed : button::unseen(id, true);
    if (sensed) button::record(r, ui::access::Role::Button, PRINTERS_LABEL);

    // shown_printer gives no index only for an empty list, so the fallback 0 is in range as long
    // as the list is not empty.
    const std::size_t shown = shown_printer(net, in_view, bound_key(net)).value_or(0);
    const network::Target& printer = in_view[shown];
    if (r.visible) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec2 centre = rect.GetCenter();
        printer_card::ring::paint(list, printer_card::ring::Look::of(net, printer), r.hovered, centre,
                                  PRINTER_RING_RADIUS);
        // The count badge sits in from the button's top right corner and appears from two printers
        // up.
        if (in_view.size() > 1) {
            const ImVec2 badge(rect.Max.x - BADGE_RIGHT, rect.Min.y + BADGE_DOWN);
            list->AddCircleFilled(badge, BADGE_RADIUS, to_imgui(P.raised), 24);
            list->AddCircle(badge, BADGE_RADIUS, to_imgui(P.border_strong), 24, 1.0F);
            button::glyph_centred(list, badge, fmt::format("{}", in_view.size()), BADGE_TEXT_SIZE, P.text);
        }
        ui::focus::ring(id, rect, CHIP_ROUNDING);
    }
    // The hover text is made only while the pointer is over the button.
    const std::string hover = r.hovered ? printer_hover(net, printer) : std::string();
    ui::tooltip::delayed_text(id, r.hovered, hover);

    if (in_view.size() == 1) {
        // A list left open while there were more printers goes with them.
        ui::close_popup(menu);
        if (r.clicked) net.sheet = network::binding_key(printer);
        return;
    }
    toggle(menu, r.clicked);
    if (begin_menu(menu, rect)) {
        // The popup fills in the key of the printer picked. CloseCurrentPopup has to come before
        // EndPopup, while the list is still the current popup; the sheet is set after it.
        std::optional<std::string> picked;
        printer_card::ring::popup(net, picked);
        if (picked) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        if (picked) net.sheet = std::move(*picked);
    }
}

// ---- The two menus.

void machine_menu(Window& window, ImGuiID menu, const ImRect& zone) {
    slicing::Slicing& slicing = window.machine.slicing;
    if (!begin_menu(menu, zone)) return;
    std::optional<std::string> picked;
    {
        // The rows live only in this block, so the id picked is copied into a string that outlasts
        // them. The loop runs on after a click, so the whole menu is still drawn that frame.
        const std::vector<MenuRow> rows = machine_rows(slicing.catalogue, slicing.printer_id);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (menu_row(rows[i].text, rows[i].selected, static_cast<int>(i))) picked = std::string(rows[i].id);
        }
        if (rows.empty()) menu_label(NO_MACHINE_ROWS);
    }
    ImGui::Separator();
    const bool machines = menu_button(MACHINES_BUTTON);
    ImGui::EndPopup();

    // The choice takes effect after EndPopup, outside the menu's window. A row picked goes before
    // the machines button.
    if (picked) {
        const auto entry = slicing.catalogue.printer(*picked);
        // An id no longer in the catalogue, or a window without services, leaves the machine as it
        // was.
        if (entry && window.services != nullptr) {
            state::Parts parts = window.parts();
            profiles::apply_printer(parts, *window.services, entry->get().value, std::move(picked));
        }
    } else if (machines) {
        window.machine.settings.open_machines(slicing.catalogue, view_of(slicing.printer_id), std::nullopt);
    }
}

void resin_menu(Window& window, ImGuiID menu, const ImRect& zone) {
    slicing::Slicing& slicing = window.machine.slicing;
    if (!begin_menu(menu, zone)) return;
    std::optional<std::string> picked;
    {
        // Built like the machine rows, but also narrowed to the chosen printer, so the list
        // changes when the machine does.
        const std::vector<MenuRow> rows = resin_rows(slicing.catalogue, slicing.printer_id, slicing.resin_id);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (menu_row(rows[i].text, rows[i].selected, static_cast<int>(i))) picked = std::string(rows[i].id);
        }
        if (rows.empty()) menu_label(NO_RESIN_ROWS);
    }
    ImGui::Separator();
    const bool edit = menu_button(EDIT_RESIN_BUTTON);
    ImGui::EndPopup();

    if (picked) {
        const auto entry = slicing.catalogue.resin(*picked);
        if (entry) {
            // The profile is copied because set_material is given it by move and the catalogue's
            // entry must stay whole. The id is set first, the same order as in adopt_resin.
            printer_profiles::material::MaterialProfile resin = entry->get().value;
            slicing.resin_id = std::move(*picked);
            slicing.set_material(std::move(resin));
        }
    } else if (edit) {
        // The resin id is a plain string in which empty means none, unlike the optional printer
        // id, so it is turned into an empty optional for open_machines.
        const std::optional<std::string_view> resin =
            slicing.resin_id.empty() ? std::nullopt : std::optional<std::string_view>(slicing.resin_id);
        window.machine.settings.open_machines(slicing.catalogue, view_of(slicing.printer_id), resin);
    }
}

}  // namespace

// ---- Texts.

std::string_view machine_text(const state::Doc& doc) {
    // The name comes from the plate in the document, not from the catalogue. The view lasts as
    // long as that name is unchanged.
    return doc.plate.name ? std::string_view(*doc.plate.name) : NO_PRINTER_TEXT;
}

// Like machine_text, this gives a view into live state, here the resin's name, which a resin pick
// can replace.
std::string_view resin_text(const slicing::Slicing& slicing) {
    return slicing.resin_chosen ? std::string_view(slicing.resin.name) : NO_RESIN_TEXT;
}

// A layer of 0.05 mm and an exposure of 2.5 s read "50 µm, 2.50 s": layers are rounded to whole
// micrometres, seconds to hundredths.
std::string values_text(const printer_profiles::material::MaterialProfile& resin) {
    const float micrometres = resin.layer_height_mm * 1000.0F;
    return fmt::format("{:.0f} \u00B5m, {:.2f} s", micrometres, resin.exposure_s);
}

// The warning needs both a printer id and a chosen resin; with either missing there is nothing to
// compare and the normal look is used. Tuning is judged on chosen_resin, while the zone's name and
// values come from resin.
ResinLook resin_look(const slicing::Slicing& slicing) {
    const bool untuned =
        slicing.printer_id && slicing.resin_chosen && !slicing.chosen_resin.is_tuned_for(*slicing.printer_id);
    if (untuned) return ResinLook{.colour = P.warning, .hover = UNTUNED_RESIN_HOVER};
    return ResinLook{.colour = P.text_soft, .hover = RESIN_HOVER};
}

// ---- Room.

float names_room(float budget, float settings_width) {
    // Takes off everything but the two names: the settings part (its own padding included), the
    // gap, the machine part's padding and the resin part's wider padding for its mark. So if both
    // labels together fit the result, the whole chip fits the budget. A change to the width sum in
    // print_chip must be made here too.
    return budget - settings_width - ZONE_GAP - PART_PADDING - PART_MARK_PADDING;
}

// Splits the room between the machine name m and the resin name r so that the two never add up to
// more than it. With room for 100, names of 40 and 50 keep their widths, 30 and 90 become 30 and
// 70, and 80 and 60 become 50 each.
Shares share(float m, float r, float room) {
    // Negative room counts as none, so no share comes out below zero.
    const float s = std::max(room, 0.0F);
    if (m + r <= s) return Shares{.machine = m, .resin = r};
    const float h = s / 2;
    // The shorter name stays whole and the longer one gets all that is left, which is at least
    // half.
    if (m <= h) return Shares{.machine = m, .resin = s - m};
    if (r <= h) return Shares{.machine = s - r, .resin = r};
    return Shares{.machine = h, .resin = h};
}

// The padding for a mark replaces the plain one; the two are not added.
float part_width(float label_width, bool has_mark) {
    return label_width + (has_mark ? PART_MARK_PADDING : PART_PADDING);
}

// Measures the text, shortens it if it is wider than max_width, and derives the part's width from
// the label as it will be drawn. An infinite max_width never shortens.
Part Part::make(std::string_view icon, std::string_view text, ui::theme::Colour colour, float max_width,
                std::string_view mark) {
    ImFont* font = button::proportional(LABEL_SIZE);
    Part part{.icon = icon,
              .label = std::string(text),
              .colour = colour,
              .label_width = ui::paint::text_width(text, font, LABEL_SIZE),
              .mark = mark,
              .width = 0};
    if (part.label_width > max_width) {
        part.label = ui::paint::ellipsize(text, std::max(max_width, 0.0F), font, LABEL_SIZE);
        // Measured again because the shortened label can be narrower than the limit, and both the
        // mark's place and the zone's width follow from the label's real width.
        part.label_width = ui::paint::text_width(part.label, font, LABEL_SIZE);
    }
    part.width = part_width(part.label_width, !mark.empty());
    return part;
}

// ---- The printer button.

std::optional<std::string> bound_key(const network::Network& network) {
    // No key comes back when no network machine is chosen, or when the chosen one does not resolve
    // to a target among those known.
    const printer_profiles::printer::NetworkMachine* machine = network.chosen_machine();
    if (machine == nullptr) return std::nullopt;
    const std::optional<network::Target> target = network::resolve(network.boards, network.prusas, *machine);
    if (!target) return std::nullopt;
    return network::binding_key(*target);
}

// Prefers the printer bound to the chosen machine, then the first busy one, then the first in the
// list. The result is empty only for an empty list, which printer_button relies on.
std::optional<std::size_t> shown_printer(const network::Network& network, std::span<const network::Target> in_view,
                                         const std::optional<std::string>& bound) {
    if (in_view.empty()) return std::nullopt;
    // A bound printer that is not in view falls through to the search for a busy one.
    if (bound) {
        for (std::size_t i = 0; i < in_view.size(); ++i) {
            if (network::binding_key(in_view[i]) == *bound) return i;
        }
    }
    for (std::size_t i = 0; i < in_view.size(); ++i) {
        // A printer may have no reading yet, or a reading that holds something other than a State;
        // neither counts as busy.
        const network::Reading* reading = network.reading(in_view[i]);
        if (reading == nullptr) continue;
        const auto* state = std::get_if<printer_link::state::State>(reading);
        if (state != nullptr && state->busy) return i;
    }
    return 0;
}

std::string printer_hover(const network::Network& network, const network::Target& printer) {
    return fmt::format("{}: {}", network.label(printer),
                       printer_card::summary(network.reach(printer), network.reading(printer)));
}

// ---- The menus.

std::vector<MenuRow> machine_rows(const printer_profiles::catalogue::Catalogue& catalogue,
                                  const std::optional<std::string>& printer_id) {
    std::vector<MenuRow> rows;
    for (const auto& [id, entry] : catalogue.printers) {
        // Only the user's own machines are listed, so the menu can be empty even when the
        // catalogue is not; machine_menu then shows a label instead.
        if (!entry.is_user()) continue;
        rows.push_back(MenuRow{.id = id,
                               .text = fmt::format("{} {}", entry.value.manufacturer, entry.value.name),
                               .selected = printer_id && *printer_id == id});
    }
    return rows;
}

std::vector<MenuRow> resin_rows(const printer_profiles::catalogue::Catalogue& catalogue,
                                const std::optional<std::string>& printer_id, std::string_view resin_id) {
    std::vector<MenuRow> rows;
    for (const auto& [id, entry] : catalogue.resins) {
        if (!entry.is_user()) continue;
        // With a printer chosen, resins not tuned for it are left out; without one, all the user's
        // resins are listed. A chosen resin that is not tuned for the printer therefore has no
        // row, and no row is selected.
        if (printer_id && !entry.value.is_tuned_for(*printer_id)) continue;
        rows.push_back(MenuRow{.id = id, .text = entry.value.name, .selected = !resin_id.empty() && resin_id == id});
    }
    return rows;
}

// ---- The settings zone.

void settings_click(workspace::Tool& tool, state::View& view, bool layers) {
    tool_rail::choose(tool, view, layers, workspace::Tool::PrintSettings);
}

// ---- Drawing.

float print_chip(Window& window, const ImRect& area, float budget) {
    slicing::Slicing& slicing = window.machine.slicing;
    const std::string values = values_text(slicing.resin);
    // The settings part is made first and with no limit, because its values are never shortened;
    // the two names share what it leaves.
    Part settings = Part::make(SLIDERS_GLYPH, values, P.text_soft, std::numeric_limits<float>::infinity(), {});
    const float room = names_room(budget, settings.width);

    // The ids are worked out before anything is drawn, so the menus can be closed even on a frame
    // where the chip is left out.
    std::array<ImGuiID, 3> ids{};
    ImGui::PushID("print-chip");
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = ImGui::GetCurrentWindow()->GetID(static_cast<int>(i));
    ImGui::PopID();
    // Both menus hash the same text, and the zone's id as seed keeps them apart.
    const ImGuiID machine_menu_id = ImHashStr("##menu", 0, ids[0]);
    const ImGuiID resin_menu_id = ImHashStr("##menu", 0, ids[1]);

    // Too little room (or none that can be measured): nothing of the chip this frame,
    // and a menu that was open goes with it.
    if (!(room >= NAMES_MIN)) {
        // The test is a negated >= because a NaN room fails that comparison and so ends up here; a
        // plain < would let it through.
        ui::close_popup(machine_menu_id);
        ui::close_popup(resin_menu_id);
        return 0;
    }

    // These views point into the document and the slicing state. All their uses come before the
    // menus below, which may replace what they point at.
    const std::string_view machine = machine_text(window.doc);
    const std::string_view resin = resin_text(slicing);
    const ResinLook look = resin_look(slicing);
    const Shares shares = share(name_width(machine), name_width(resin), room);
    const std::array<Part, 3> parts{
        Part::make(PRINTER_GLYPH, machine, P.text, shares.machine, {}),
        Part::make(FLASK_GLYPH, resin, look.colour, shares.resin, CARET_GLYPH),
        std::move(settings),
    };
    // The recorded labels carry the full names, even where the drawn ones are shortened.
    const std::array<std::string, 3> labels{
        fmt::format("Machine, {}", machine),
        fmt::format("Resin, {}", resin),
        fmt::format("Print settings, {}", values),
    };

    // The chip's box; it takes no clicks itself.
    const float width = parts[0].width + ZONE_GAP + parts[1].width + parts[2].width;
    const float top = area.Min.y + (area.GetHeight() - CHIP_HEIGHT) / 2;
    const ImRect chip(area.Min.x, top, area.Min.x + width, top + CHIP_HEIGHT);
    std::array<ImRect, 3> rects;
    // The zones are laid left to right with a gap after the machine only, so the resin and
    // settings zones touch. The sum has to match the chip's width above.
    float x = chip.Min.x;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        rects[i] = ImRect(x, chip.Min.y, x + parts[i].width, chip.Max.y);
        x += parts[i].width + (i == 0 ? ZONE_GAP : 0.0F);
    }

    // All zones are sensed before any is painted, since the fill behind a zone depends on whether
    // it is hovered.
    std::array<button::Response, 3> sensed;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::optional<button::Response> r = button::sense_at(ids[i], rects[i], true);
        sensed[i] = r ? *r : button::unseen(ids[i], true);
        if (r) button::record(sensed[i], ui::access::Role::Button, labels[i]);
    }

    ImDrawList* list = ImGui::GetWindowDrawList();
    // The machine zone stands apart and is rounded all round; the resin and settings zones share
    // an edge and are rounded only on their outer sides.
    constexpr std::array<ImDrawFlags, 3> corners{ImDrawFlags_RoundCornersAll, ImDrawFlags_RoundCornersLeft,
                                                 ImDrawFlags_RoundCornersRight};
    const float middle = chip.GetCenter().y;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const ImRect& rect = rects[i];
        // Only the settings zone can be active, while its tool is the chosen one, and that look
        // takes the place of the hover fill.
        const bool active = i == 2 && window.tool == workspace::Tool::PrintSettings;
        if (active) {
            button::fill(list, rect, P.raised, CHIP_ROUNDING, corners[i]);
        } else if (sensed[i].hovered) {
            button::fill(list, rect, P.hovered, CHIP_ROUNDING, corners[i]);
        }
        button::glyph_centred(list, ImVec2(rect.Min.x + ICON_X, middle), part.icon, ICON_SIZE,
                              active ? P.accent_light : P.text_weak);
        button::text_left_centre(list, rect.Min.x + LABEL_X, middle, part.label, LABEL_SIZE, part.colour);
        if (!part.mark.empty()) {
            button::glyph_centred(list, ImVec2(rect.Min.x + LABEL_X + part.label_width + MARK_GAP, middle), part.mark,
                                  MARK_SIZE, P.text_weak);
        }
    }
    button::glyph_centred(list, ImVec2(rects[0].Max.x + SLASH_X, middle), "/", LABEL_SIZE, P.text_weak);
    // The dividing line is one unit wide, half on each side of the edge the two zones share.
    const float seam = rects[2].Min.x;
    list->AddRectFilled(ImVec2(seam - 0.5F, chip.Min.y), ImVec2(seam + 0.5F, chip.Max.y), to_imgui(P.border));
    // The border goes over the fills, and the focus rings over the border, so a highlighted zone
    // hides neither.
    button::stroke_inside(list, chip, P.border, CHIP_ROUNDING);
    for (std::size_t i = 0; i < parts.size(); ++i) ui::focus::ring(ids[i], rects[i], CHIP_ROUNDING);

    ui::tooltip::delayed_text(ids[0], sensed[0].hovered, MACHINE_HOVER);
    ui::tooltip::delayed_text(ids[1], sensed[1].hovered, look.hover);
    ui::tooltip::delayed_text(ids[2], sensed[2].hovered, SETTINGS_HOVER);

    // The toggles come before the menus, so a menu opened by this frame's click is begun in the
    // same frame.
    toggle(machine_menu_id, sensed[0].clicked);
    toggle(resin_menu_id, sensed[1].clicked);
    if (sensed[2].clicked) settings_click(window.tool, window.view, window.layers);
    machine_menu(window, machine_menu_id, rects[0]);
    resin_menu(window, resin_menu_id, rects[1]);
    return width;
}

// Returns the width drawn from the area's left edge, or 0 when there is neither a printer nor room
// for the chip.
float centred_chip(Window& window, const ImRect& area, float room) {
    network::Network& net = window.machine.network;
    slice::scan_when_due(net, ImGui::GetTime());

    // Read once after the scan, so the button, its badge and the layout all go by the same list
    // this frame.
    const std::vector<network::Target> in_view = net.in_view();
    float x = area.Min.x;
    float right = area.Min.x;
    float budget = room;
    if (!in_view.empty()) {
        const float top = area.Min.y + (area.GetHeight() - PRINTER_BUTTON_SIZE) / 2;
        const ImRect rect(x, top, x + PRINTER_BUTTON_SIZE, top + PRINTER_BUTTON_SIZE);
        printer_button(net, in_view, rect);
        right = rect.Max.x;
        x = rect.Max.x + ImGui::GetStyle().ItemSpacing.x;
        budget = room - PRINTER_BUTTON_ROOM;
    }
    // The right edge is kept from falling left of x, which could happen when the button alone is
    // wider than the area.
    const float used = print_chip(window, ImRect(x, area.Min.y, std::max(area.Max.x, x), area.Max.y), budget);
    // The spacing after the button counts only when the chip follows it. With a button of 30,
    // spacing of 8 and a chip of 200 the result is 238; if the chip is left out it is 30.
    if (used > 0) right = x + used;
    return right - area.Min.x;
}

}  // namespace quorvel_app::panels::title_bar
