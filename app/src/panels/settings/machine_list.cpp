// The machines window's list column: the order of machines, the filter, the rows with
// their marks, the empty text and the footer; and making a machine the plate's.

#include "quorvel_app/panels/settings/machine_list.hpp"

#include <algorithm>
#include <cfloat>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "core_pipeline/format.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/profiles.hpp"
#include "quorvel_app/text.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::settings::machines {

namespace {

namespace button = ui::widgets::button;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::printer::Connection;
using printer_profiles::printer::PrinterProfile;
using printer_profiles::store::Kind;
using ui::paint::to_imgui;
using ui::theme::palette;

// The focus outline is inset by 0.75, half of this width, so that its stroke stays inside the
// clipped row; change the two together.
constexpr float FOCUS_WIDTH = 1.5F;
constexpr float ROW_ROUNDING = 6;
constexpr float FIELD_HEIGHT = 32;
// Used both as the font size and in the padding sum of `filter_field`, which keeps the field at
// FIELD_HEIGHT when this value changes.
constexpr float FIELD_TEXT = 12.5F;
constexpr float FIELD_MARGIN = 10;

// The result is a view into `text`, so it lives no longer than the caller's characters. Text that
// is empty or all blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    // Both ends are inclusive, hence the + 1: for "  ab " first is 2 and last is 3, so two
    // characters are kept.
    return text.substr(first, last - first + 1);
}

// The entries the filter keeps, in list order; with `users_only` the compiled-in ones
// are left out before any key is made.
Entries ordered(const Catalogue& catalogue, std::string_view filter, bool users_only) {
    // A filter of blanks alone gives an empty needle, which skips the match below and so keeps the
    // same entries as no filter at all.
    const std::string needle = text::lower(trimmed(filter));
    // The lower-cased keys are made once for each kept entry, not again in each comparison of the
    // sort. `entry` borrows from the catalogue, which must stay unchanged until the result is
    // built.
    struct Keyed {
        bool compiled;
        std::string manufacturer;
        std::string name;
        const PrinterEntry* entry;
    };
    std::vector<Keyed> kept;
    kept.reserve(catalogue.printers.size());
    for (const auto& [id, entry] : catalogue.printers) {
        const bool compiled = !entry.is_user();
        if (users_only && compiled) continue;
        if (!needle.empty()) {
            // Matched on the joined text, so a needle may run over the space.
            const std::string joined = text::lower(display_name(entry.value));
            // With manufacturer "Acme" and name "Mk4" the joined text is "acme mk4", so the needle
            // "me mk" is found although neither part holds it alone.
            if (joined.find(needle) == std::string::npos) continue;
        }
        kept.push_back(Keyed{compiled, text::lower(entry.value.manufacturer), text::lower(entry.value.name), &entry});
    }
    // Stable: equal keys keep the catalogue's ascending id order.
    std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) {
        // User machines go before compiled-in ones. With `users_only` this flag is equal for all
        // kept entries, and the names alone decide.
        if (a.compiled != b.compiled) return !a.compiled;
        if (a.manufacturer != b.manufacturer) return a.manufacturer < b.manufacturer;
        return a.name < b.name;
    });
    Entries out;
    out.reserve(kept.size());
    for (const Keyed& k : kept) out.emplace_back(*k.entry);
    return out;
}

// The filter field over `filter`, `width` wide and 32 high, at the layout cursor.
void filter_field(std::string& filter, float width) {
    // Formatted on the first call only; later frames reuse the same text.
    static const std::string hint = fmt::format("{}  {}", FILTER_ICON, FILTER_NAME);
    ImGui::PushFont(button::proportional(FIELD_TEXT));
    // ImGui makes a field as high as its font plus twice the vertical padding: (32 - 12.5) / 2 is
    // 9.75, and 12.5 + 2 * 9.75 gives the 32 wanted.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(FIELD_MARGIN, std::max((FIELD_HEIGHT - FIELD_TEXT) * 0.5F, 0.0F)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, button::ROUNDING);
    const ImVec4 sunken = ui::paint::to_imgui_vec4(palette.sunken);
    // One colour for all three states, so the field's ground does not change when it is hovered or
    // edited.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, sunken);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, sunken);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, sunken);
    // ImGui draws the hint of an empty field in the disabled text colour, so this sets the hint's
    // colour.
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, ui::paint::to_imgui_vec4(palette.text_weak));
    // ImGui reads a width of zero as its default and a negative one as an alignment to the right
    // edge; the lower bound of 1 avoids both meanings.
    ImGui::SetNextItemWidth(std::max(width, 1.0F));
    (void)ImGui::InputTextWithHint("##machine_filter", hint.c_str(), &filter);
    // Must come before any other item is submitted, since this and IsItemActive both speak of the
    // last one. Focus is then set from whether the field is being edited.
    button::Response r = button::last_item(false);
    r.focused = ImGui::IsItemActive();
    // The counts match the four colours and two style variables pushed above; a further push needs
    // its count raised here.
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    button::record(r, ui::access::Role::TextField, FILTER_NAME);
}

// One machine row at the layout cursor, the full width by 48; clicked as the kit's
// buttons are.
button::Response machine_row(const PrinterEntry& entry, bool selected, bool in_use) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    // The ID is made from the machine's id and not its name, so two machines with the same name
    // stay separate rows.
    ImGui::PushID(entry.id.data(), entry.id.data() + entry.id.size());
    const ImGuiID id = ImGui::GetID("machine");
    ImGui::PopID();
    const auto sensed = button::allocate(id, ImVec2(width, MACHINE_ROW_HEIGHT), true);
    // Without a rectangle there is nothing to paint, and the row returns before the clip rectangle
    // is pushed, so no pop is owed.
    if (!sensed) return button::unseen(id, true);
    const ImRect rect = sensed->rect;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(rect.Min, rect.Max, true);
    // Selection wins over hovering: a selected row keeps its accent ground under the mouse.
    if (selected) {
        button::fill(list, rect, palette.accent_soft, ROW_ROUNDING);
    } else if (sensed->hovered) {
        button::fill(list, rect, palette.hovered, ROW_ROUNDING);
    }
    const float middle = (rect.Min.y + rect.Max.y) * 0.5F;
    const float left = rect.Min.x + ROW_TEXT_LEFT;
    button::text_left_centre(list, left, middle - NAME_RISE, entry.value.name, NAME_SIZE, palette.text);
    button::text_left_centre(list, left, middle + DETAIL_DROP, second_line(entry.value), DETAIL_SIZE,
                             palette.text_weak);
    const Marks shown = marks(in_use, networked(entry.value));
    ImFont* icons = button::proportional(MARK_SIZE);
    for (std::size_t i = 0; i < shown.count; ++i) {
        const Mark& mark = shown.shown[i];
        const float w = icons->CalcTextSizeA(MARK_SIZE, FLT_MAX, 0, mark.glyph.data(),
                                             mark.glyph.data() + mark.glyph.size())
                            .x;
        // `right` is the gap from the row's right edge to the glyph's right edge, so the glyph's
        // width comes off as well: a row ending at 300, a gap of 10 and a glyph 14 wide start the
        // drawing at 276.
        button::text_left_centre(list, rect.Max.x - mark.right - w, middle, mark.glyph, MARK_SIZE, mark.colour);
    }
    if (sensed->focused) {
        list->AddRect(ImVec2(rect.Min.x + 0.75F, rect.Min.y + 0.75F), ImVec2(rect.Max.x - 0.75F, rect.Max.y - 0.75F),
                      to_imgui(palette.accent), ROW_ROUNDING, 0, FOCUS_WIDTH);
    }
    list->PopClipRect();
    button::record(*sensed, ui::access::Role::Button, display_name(entry.value), selected);
    return *sensed;
}

}  // namespace

// A window without services gets one shared default object. It is static, so the returned
// reference stays valid after the call.
const app::Services& services_of(const Window& window) {
    static const app::Services none;
    return window.services != nullptr ? *window.services : none;
}

Entries sorted(const Catalogue& catalogue, std::string_view filter) { return ordered(catalogue, filter, false); }

Entries own_machines(const Catalogue& catalogue, std::string_view filter) { return ordered(catalogue, filter, true); }

// Meant for a list that came out empty. It trims as `ordered` does, so a filter of blanks reports
// that there is no machine, not that nothing matched.
std::string_view empty_text(std::string_view filter) { return trimmed(filter).empty() ? NO_MACHINE : NO_MATCH; }

// `ordered` matches the filter against this same text, so a change to the format also changes what
// a search finds.
std::string display_name(const PrinterProfile& printer) {
    return fmt::format("{} {}", printer.manufacturer, printer.name);
}

std::string second_line(const PrinterProfile& printer) {
    return fmt::format("{}, .{}", printer.manufacturer,
                       core_pipeline::format::SlicedFormat::of_output(printer.output).extension());
}

bool networked(const PrinterProfile& printer) { return printer.connection != Connection::None; }

// Each mark's distance from the right follows from how many came before it. With both, the network
// mark sits at MARK_FIRST + MARK_STEP; alone, it moves to MARK_FIRST and leaves no gap.
Marks marks(bool in_use, bool networked) {
    Marks out;
    const auto add = [&](std::string_view glyph, ui::theme::Colour colour) {
        out.shown[out.count] = Mark{glyph, colour, MARK_FIRST + MARK_STEP * static_cast<float>(out.count)};
        ++out.count;
    };
    if (in_use) add(IN_USE_ICON, palette.accent_light);
    if (networked) add(NETWORK_ICON, palette.good);
    return out;
}

// Nothing is selected here: a click only leaves an action in `slot`, which is otherwise untouched.
// `filter` is edited in place, so the caller must keep it between frames.
void machine_list(const ImRect& column, const Catalogue& catalogue, std::string& filter, bool library_open,
                  std::optional<std::string_view> selected, std::optional<std::string_view> slicing, Slot& slot) {
    ImGui::SetCursorScreenPos(ImVec2(column.Min.x + FILTER_INSET, column.Min.y + LIST_TOP));
    filter_field(filter, column.GetWidth() - 2 * FILTER_INSET);
    // Typing filters in the same frame: the rows are made after the field.
    const float top = ImGui::GetItemRectMax().y + FILTER_GAP;
    // The bottom is never above `top`, so a column too short for the footer gives an area of no
    // height instead of an inverted one.
    const ImRect area(ImVec2(column.Min.x, top), ImVec2(column.Max.x, std::max(column.Max.y - LIST_FOOTER, top)));
    ImGui::SetCursorScreenPos(area.Min);
    // Flattened, so that Tab goes from the filter field through the rows.
    ImGui::BeginChild("##machine_rows", ImVec2(std::max(area.GetWidth(), 1.0F), std::max(area.GetHeight(), 1.0F)),
                      false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NavFlattened);
    // No vertical spacing, so the rows touch. It is pushed inside the child and must be popped
    // before EndChild.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    const Entries rows = own_machines(catalogue, filter);
    if (rows.empty()) {
        empty_list(empty_text(filter));
    } else {
        for (const PrinterEntry& entry : rows) {
            // While the library is open no row is shown as chosen, even if `selected` still holds
            // an id.
            const bool chosen = !library_open && selected && *selected == entry.id;
            const bool in_use = slicing && *slicing == entry.id;
            if (machine_row(entry, chosen, in_use).clicked) {
                slot = Action{Action::Select{Node{Node::Printer{entry.id}}}};
            }
        }
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

// The group keeps further lines of the message at the indented x; without it only the first would
// be indented.
void empty_list(std::string_view message) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + EMPTY_INDENT);
    ImGui::BeginGroup();
    ui::widgets::layout::describe(message);
    ImGui::EndGroup();
}

void add_machine(Slot& slot) {
    const float top = ImGui::GetCursorScreenPos().y;
    // Centres the smaller square on the height of the button beside it: a side of 24 in a height
    // of 32 would start 4 lower.
    ImGui::SetCursorScreenPos(
        ImVec2(ImGui::GetCursorScreenPos().x, top + (button::HEIGHT - IMPORT_SIDE) * 0.5F));
    if (button::square(IMPORT_ICON, IMPORT_HOVER, button::SquareLook{IMPORT_SIDE, IMPORT_GLYPH, false}).clicked) {
        slot = Action{Action::Import{Kind::Printer}};
    }
    ImGui::SameLine();
    // SameLine returns to the lowered y of the square, so the top is restored for the full-height
    // button, which then takes the width that is left.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top));
    const float rest = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    if (button::filled_button(ADD_ICON, ADD_LABEL, ImVec2(rest, button::HEIGHT), button::inline_colours(true, true))
            .clicked) {
        slot = Action{Action::OpenLibrary{}};
    }
}

// Does nothing when the machine is already the plate's, so its profile is not applied again, or
// when the catalogue has no such id.
void use_printer(Window& window, std::string_view printer) {
    auto& slicing = window.machine.slicing;
    if (slicing.printer_id && *slicing.printer_id == printer) return;
    const auto found = slicing.catalogue.printer(printer);
    if (!found) return;
    // Copied first, because `found` refers into the window's own catalogue and `apply_printer` is
    // handed the window's parts.
    PrinterProfile copy = found->get().value;
    auto parts = window.parts();
    profiles::apply_printer(parts, services_of(window), std::move(copy), std::string(printer));
}

}  // namespace quorvel_app::panels::settings::machines
