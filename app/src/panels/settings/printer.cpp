// The printer form of the machines window's Machine tab, its output-format picker, the
// shipped-profile put-back and the printer autosave.

#include "quorvel_app/panels/settings/printer.hpp"

#include <algorithm>
#include <cfloat>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/profiles.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::settings::printer {

namespace {

namespace button = ui::widgets::button;
namespace field = ui::widgets::field;
namespace layout = ui::widgets::layout;
namespace toggle = ui::widgets::toggle;
using quorvel_app::settings::Node;
using ui::theme::palette;

// Moves the layout cursor so that the next item stands `gap` below the last one,
// whatever the column's item spacing.
void gap(float height) {
    // ImGui has already moved the cursor by the item spacing, so that is taken back first. After
    // an item ending at 100 with a spacing of 8 the cursor stands at 108; a height of 12 moves it
    // to 112, which is 12 below the item.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + height);
}

// The kit's plain button colours.
button::ButtonColours plain_colours() {
    // Built on each call, so the button follows the palette as it is at that moment.
    return button::ButtonColours{.outline = palette.border_strong,
                                 .fill = palette.raised,
                                 .ink = palette.text,
                                 .hover_fill = palette.hovered,
                                 .press_fill = palette.pressed};
}

// Edits the names in place. The put-back button appears only with an offer, and a click merely
// raises use_shipped; the flag is never lowered here, so the caller has to start it as false.
void machine_card(PrinterProfile& p, const std::optional<PrinterProfile>& offer, bool& use_shipped) {
    form_card("Machine", [&] {
        field::text_row("Name", p.name);
        field::text_row("Manufacturer", p.manufacturer);
        if (!offer) return;
        gap(NOTE_GAP);
        layout::hint(SHIPPED_NOTE);
        gap(NOTE_GAP);
        const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
        if (button::filled_button(USE_SHIPPED_ICON, USE_SHIPPED, ImVec2(width, button::HEIGHT), plain_colours())
                .clicked) {
            use_shipped = true;
        }
    });
}

void display_card(Display& d) {
    form_card("Display", [&] {
        field::count_row("Panel width", d.width_px, "px", PANEL_SPEED, PANEL_PX);
        field::count_row("Panel height", d.height_px, "px", PANEL_SPEED, PANEL_PX);
        field::number_row("Lit width", d.width_mm, "mm", LIT_SPEED, LIT_MM, LIT_DECIMALS);
        field::number_row("Lit height", d.height_mm, "mm", LIT_SPEED, LIT_MM, LIT_DECIMALS);
        // Comes after the four rows, so the hint already reflects an edit made in this frame.
        layout::hint(pitch(d));
        // The row edits a 32-bit count while the profile keeps a byte, so a wider copy stands in.
        // The limit is applied before the cast, since a cast alone would turn 256 into 0; this
        // relies on GREY_FLOOR.end fitting in a byte.
        std::uint32_t floor = d.grey_floor;
        if (field::count_row("Grey floor", floor, "", GREY_SPEED, GREY_FLOOR)) {
            d.grey_floor = static_cast<std::uint8_t>(std::min(floor, GREY_FLOOR.end));
        }
        layout::hint(grey_floor_hint(d.grey_floor));
    });
}

void volume_card(PrinterProfile& p) {
    form_card("Build volume", [&] {
        field::number_row("Volume X", p.build_volume.x, "mm", VOLUME_SPEED, VOLUME_MM, VOLUME_DECIMALS);
        field::number_row("Volume Y", p.build_volume.y, "mm", VOLUME_SPEED, VOLUME_MM, VOLUME_DECIMALS);
        field::number_row("Volume Z", p.build_volume.z, "mm", VOLUME_SPEED, VOLUME_MM, VOLUME_DECIMALS);
        gap(CARD_GAP);
        toggle::switch_(p.mirror_x, "Mirror across X");
        toggle::switch_(p.mirror_y, "Mirror across Y");
        layout::hint(MIRROR_HINT);
    });
}

void firmware_card(PrinterProfile& p) {
    form_card("Firmware", [&] {
        toggle::switch_(p.firmware.per_layer_settings, "Per-layer settings");
        layout::hint(per_layer_hint(p.firmware.per_layer_settings));
        gap(CARD_GAP);
        toggle::switch_(p.firmware.variable_layer_height, "Variable layer height");
        layout::hint(VARIABLE_HINT);
    });
}

// Makes the printer current everywhere through the window's services; nothing
// without them.
void make_current(Window& window, PrinterProfile profile, std::string id) {
    // Profile and id are taken by value, so they stay valid even if applying them replaces the
    // draft they were copied from.
    if (window.services == nullptr) return;
    state::Parts parts = window.parts();
    window.services->apply_printer(parts, *window.services, std::move(profile), std::move(id));
}

}  // namespace

// ---- The form's rules.

std::string pitch(const Display& display) {
    // Millimetres over pixels, times 1000 for micrometres: 120 mm across 4000 pixels is 30.0. The
    // two directions are worked out apart, as a panel's pixels need not be square.
    const float across = display.width_mm / static_cast<float>(display.width_px) * 1000.0F;
    const float down = display.height_mm / static_cast<float>(display.height_px) * 1000.0F;
    return fmt::format("{:.1f} x {:.1f} um a pixel", across, down);
}

std::string_view grey_floor_hint(std::uint8_t grey_floor) {
    return grey_floor > 0 ? "a dimmer pixel is written black, so an edge loses a fraction of a pixel"
                          : "every grey is written; a pixel too dim to cure leaves liquid resin";
}

std::string_view per_layer_hint(bool per_layer_settings) {
    return per_layer_settings ? "exposure and motion are read from each layer; .goo calls this advance mode"
                              : "every layer prints at the header's numbers, and the machine ramps the bottom block "
                                "itself";
}

// Offers the draft's extra profile only when it differs from what is saved. Unsaved edits in
// working do not count, so the offer appears or goes once an autosave has updated saved.
std::optional<PrinterProfile> shipped_offer(const quorvel_app::settings::Draft<PrinterProfile>& draft) {
    if (!draft.extra || *draft.extra == draft.saved) return std::nullopt;
    return draft.extra;
}

// Compares only the display, the build volume and the output. A new name or a firmware switch
// alone leaves two profiles alike, and follow then settles for a rebind.
bool slices_alike(const PrinterProfile& a, const PrinterProfile& b) {
    return a.display == b.display && a.build_volume == b.build_volume && a.output == b.output;
}

// Decides what a save means for the plate. A machine the plate does not use needs nothing. If it
// is the plate's, renaming it gives Rebind, while changing its panel width gives Apply. A plate
// that has the id but no printer loaded also gets Apply, as there is nothing to compare with.
Follow follow(const std::optional<std::string>& slicing_id, const std::optional<PrinterProfile>& slicing_printer,
              std::string_view id, const PrinterProfile& saved) {
    if (!slicing_id || *slicing_id != id) return Follow::Nothing;
    if (slicing_printer && slices_alike(*slicing_printer, saved)) return Follow::Rebind;
    return Follow::Apply;
}

// ---- The picker's rules.

std::string_view output_label(const OutputFormat& output) { return SlicedFormat::of_output(output).label(); }

std::vector<SlicedFormat> offered(const PrinterProfile& profile) { return core_pipeline::format::choices_for(profile); }

bool is_current(SlicedFormat entry, const OutputFormat& current) { return SlicedFormat::of_output(current) == entry; }

bool choose(OutputFormat& output, SlicedFormat entry) {
    const OutputFormat picked = entry.output();
    // Picking the format already in use is no change, so it returns false and leaves the output
    // untouched.
    if (picked == output) return false;
    output = picked;
    return true;
}

// ---- Drawing.

bool output(std::span<const SlicedFormat> offered, OutputFormat& output) {
    bool changed = false;
    for (const SlicedFormat entry : offered) {
        const std::string_view label = entry.label();
        const bool selected = is_current(entry, output);
        // The label is a view, and ImGui needs text that ends in a zero.
        const std::string id(label);
        const bool clicked = ImGui::Selectable(id.c_str(), selected);
        // Must follow the Selectable directly, because last_item describes whichever item was
        // drawn last.
        button::record(button::last_item(clicked), ui::access::Role::SelectableLabel, label, selected);
        if (clicked) {
            changed |= choose(output, entry);
            // Closes the list on any click, including one on the current format.
            ImGui::CloseCurrentPopup();
        }
    }
    return changed;
}

void picker(PrinterProfile& working) {
    // With "###" ImGui builds the id only from that point on, so the button keeps its identity
    // when a new format changes the label.
    const std::string label = fmt::format("{}###output", output_label(working.output));
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const button::Response face = button::picker(OUTPUT_ICON, label, width);
    // Taken once and used to open, test and begin the popup, since all three must agree on the id.
    const ImGuiID list = ImGui::GetID("output list");
    // While the list is open the face takes no press (the list blocks it), and a press
    // anywhere outside the list closes it: a second click on the face only closes.
    if (face.clicked) ImGui::OpenPopupEx(list, ImGuiPopupFlags_None);
    if (ImGui::IsPopupOpen(list, ImGuiPopupFlags_None)) {
        // Under the face and at least as wide, every frame, so that it follows a scroll.
        ImGui::SetNextWindowPos(ImVec2(face.rect.Min.x, face.rect.Max.y));
        ImGui::SetNextWindowSizeConstraints(ImVec2(face.rect.GetWidth(), 0), ImVec2(FLT_MAX, FLT_MAX));
        // EndPopup belongs inside this branch: ImGui wants it only when the begin call returned
        // true.
        if (ImGui::BeginPopupEx(list, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                          ImGuiWindowFlags_NoSavedSettings)) {
            // The returned flag is not needed, as autosave finds the change by comparing working
            // with saved. The list of choices is a temporary that lives until the call ends, long
            // enough for the span made from it.
            output(offered(working), working.output);
            ImGui::EndPopup();
        }
    }
    layout::hint(OUTPUT_HINT);
}

// Every card writes straight into working and nothing is saved here; autosave picks up the
// difference. The picker gets the whole profile because the formats on offer depend on it.
void form(PrinterProfile& working, const std::optional<PrinterProfile>& offer, bool& use_shipped) {
    machine_card(working, offer, use_shipped);
    display_card(working.display);
    volume_card(working);
    form_card("Output", [&] { picker(working); });
    firmware_card(working);
}

// ---- Saving.

void autosave(Window& window) {
    state::Machine& machine = window.machine;
    auto& draft = machine.settings.printer_draft;
    // The comparison makes this cheap to call repeatedly: it writes only when the form differs
    // from the last save.
    if (!draft || draft->working == draft->saved) return;
    auto& catalogue = machine.slicing.catalogue;
    if (!report(machine.status, "cannot save the printer", catalogue.save_printer(draft->id, draft->working))) return;
    // Updated only after a successful save. On a failure saved keeps its old value, so the draft
    // still counts as changed and the next call tries again.
    draft->saved = draft->working;
    profiles::learn_printer_names(catalogue, machine.network.names);

    auto& slicing = machine.slicing;
    switch (follow(slicing.printer_id, slicing.printer, draft->id, draft->saved)) {
        case Follow::Nothing: break;
        case Follow::Rebind:
            // Slicing does not depend on what changed, so the network binding and the plate's copy
            // are brought up to date without applying the printer anew.
            machine.network.bind_to(draft->id, draft->saved);
            slicing.printer = draft->saved;
            break;
        case Follow::Apply: make_current(window, draft->saved, draft->id); break;
    }
}

// Saves the shipped profile over the user's and reopens the form on it. The shipped argument is
// read again after the draft has been replaced, so it must not refer into that draft.
bool put_back(Window& window, const PrinterProfile& shipped) {
    state::Machine& machine = window.machine;
    auto& s = machine.settings;
    if (!s.printer_draft) return false;
    // Copied, because pick below replaces the draft that owns it.
    const std::string id = s.printer_draft->id;
    auto& catalogue = machine.slicing.catalogue;
    if (!report(machine.status, "cannot put the shipped profile back", catalogue.save_printer(id, shipped))) {
        return false;
    }
    // Opens the draft again from the catalogue, so the form and later autosaves start from the
    // shipped values and not from the old working copy.
    s.pick(catalogue, Node{Node::Printer{id}});
    // Unlike autosave, this does not ask follow: if the plate uses the machine, it is applied in
    // full. An unset printer id compares unequal and skips the call.
    if (machine.slicing.printer_id == id) make_current(window, shipped, id);
    return true;
}

}  // namespace quorvel_app::panels::settings::printer
