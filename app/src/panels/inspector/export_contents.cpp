/*
 * Draws the rows of the Export tool's blocks and its foot, and carries out what is clicked there.
 * The choice between one plate and all of them is kept in the ui memory under a single id: the
 * picker in the body writes it, and the foot reads it for both the button label and the slice
 * request. The drawing code mostly reports clicks through flags and return values, and the caller
 * then hands them to the functions that store a destination or open the network settings. Once a
 * file has been sent, the foot offers only the start of the print.
 */
#include "quorvel_app/panels/inspector/export.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/field.hpp"

namespace quorvel_app::panels::inspector {

namespace layout = ui::widgets::layout;
namespace field = ui::widgets::field;
namespace button = ui::widgets::button;
using printer_profiles::printer::Connection;

namespace export_ {

namespace {

constexpr const char* SETTINGS_GLYPH = "\uE434";
constexpr const char* START_GLYPH = "\uE3D0";
constexpr const char* SEND_GLYPH = "\uE398";
constexpr const char* SAVE_GLYPH = "\uE248";
constexpr const char* SLICE_GLYPH = "\uE466";
constexpr float SCOPE_TEXT_SIZE = 12.5F;
constexpr float SCOPE_MARGIN = 10;

// The saved board the profile's chosen machine names, when it answered the last scan
// from another address: the board, its binding key and the board as found.
struct Moved {
    network::Target target;
    const net_sdcp::printer::Printer* saved = nullptr;
    std::string key;
    // Points into the network's `moved` map, so it is good only until that map changes. The key
    // above is a copy of its own and can be handed to accept_move without that worry.
    const net_sdcp::printer::Printer* found = nullptr;
};

// Each lookup depends on the one before, and any miss means there is nothing to report: no moved
// boards, no chosen machine, a machine that resolves to nothing, one of another kind, or a board
// that is not among the moved ones.
std::optional<Moved> moved_board(const network::Network& net) {
    if (net.moved.empty()) return std::nullopt;
    const printer_profiles::printer::NetworkMachine* chosen = net.chosen_machine();
    if (chosen == nullptr) return std::nullopt;
    const std::optional<network::Target> target = network::resolve(net.boards, net.prusas, *chosen);
    if (!target) return std::nullopt;
    const auto* const* board = std::get_if<const net_sdcp::printer::Printer*>(&*target);
    if (board == nullptr) return std::nullopt;
    std::string key = network::binding_key(**board);
    const auto found = net.moved.find(key);
    if (found == net.moved.end()) return std::nullopt;
    return Moved{.target = *target, .saved = *board, .key = std::move(key), .found = &found->second};
}

}  // namespace

// Hashed from a fixed text and not through ImGui's id stack, so the body and the foot get the same
// id wherever they are drawn.
ImGuiID scope_id() { return ImHashStr("export-scope"); }

bool every_plate(std::size_t plates) {
    // With fewer than two plates the stored choice is ignored but not erased. Pick all of three
    // plates, go down to one, and this is false; add a second plate and the old choice counts
    // again.
    if (plates < 2) return false;
    const bool* every = ui::memory::get<bool>(scope_id());
    return every != nullptr && *every;
}

std::string scope_text(bool every, std::size_t plates) {
    return every ? fmt::format("All {} plates", plates) : std::string("This plate");
}

// ---- "The file".

void file(std::span<const layout::Reading> rows, std::string& name, std::size_t plates, bool& print_settings) {
    layout::readings(rows);
    (void)field::text_row("File name", name);
    // The same limit of two as in every_plate, so the picker is shown exactly when its choice has
    // an effect.
    if (plates >= 2) picker_row(plates);
    if (looks::secondary_button(SETTINGS_GLYPH, "Layers, exposure and edges", true)) print_settings = true;
}

void picker_row(std::size_t plates) {
    bool every = every_plate(plates);
    field::row("Slice", [&](field::RowRun& run) {
        const ImRect area = run.next(SCOPE_WIDTH, field::BOX_HEIGHT);
        // Must be the same text as the combo below, under the same id stack, so that the recorded
        // widget carries the combo's real id.
        const ImGuiID id = ImGui::GetID("##export-scope");
        // Taken before the list is drawn, so a new pick shows in the box from the next frame on.
        const std::string current = scope_text(every, plates);
        ImGui::PushFont(button::proportional(SCOPE_TEXT_SIZE));
        // Shares the height left over by the text between top and bottom, which makes the combo as
        // tall as the field box. A box 30 high with 12.5 text would get 8.75 on each side.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(SCOPE_MARGIN, std::max((field::BOX_HEIGHT - SCOPE_TEXT_SIZE) * 0.5F, 0.0F)));
        const ImVec4 sunken = ui::paint::to_imgui_vec4(ui::theme::palette.sunken);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, sunken);
        ImGui::SetNextItemWidth(SCOPE_WIDTH);
        const bool open = ImGui::BeginCombo("##export-scope", current.c_str());
        // The combo itself, before its list takes the item data over.
        button::Response r;
        r.id = id;
        r.rect = area;
        r.enabled = button::scope_enabled();
        r.visible = true;
        button::record(r, ui::access::Role::ComboBox, "Slice", open);
        // The choice it shows, as every drawn text is recorded.
        ui::access::record(ui::access::Node{.role = ui::access::Role::Label,
                                            .label = current,
                                            .x = area.Min.x,
                                            .y = area.Min.y,
                                            .width = area.GetWidth(),
                                            .height = area.GetHeight()});
        if (open) {
            // An empty answer means no click this frame and leaves the choice alone. EndCombo
            // belongs inside this branch, as ImGui wants it only after a BeginCombo that returned
            // true.
            if (const std::optional<bool> picked = scope_row(every, plates)) every = *picked;
            ImGui::EndCombo();
        }
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
        ImGui::PopFont();
    });
    // Written on every draw, changed or not.
    ui::memory::put<bool>(scope_id(), every);
}

std::optional<bool> scope_row(bool every, std::size_t plates) {
    std::optional<bool> picked;
    // False comes first, so "This plate" stands above "All 3 plates".
    for (const bool entry : {false, true}) {
        const std::string text = scope_text(entry, plates);
        const bool selected = entry == every;
        const bool clicked = ImGui::Selectable(text.c_str(), selected);
        // last_item reads the item ImGui drew last, so nothing may be drawn between the entry and
        // this call.
        button::record(button::last_item(clicked), ui::access::Role::SelectableLabel, text, selected);
        if (clicked) picked = entry;
    }
    return picked;
}

// ---- "Send to a printer".

std::optional<printer_card::Chosen> send(network::Network& net, Connection kind, bool& machines) {
    std::optional<printer_card::Chosen> chosen = printer_card::destination(net, kind, machines);
    // The picker draws the stick and no-machine cases alone.
    if (kind == Connection::None || net.machines.empty()) return chosen;
    const std::optional<Moved> moved = moved_board(net);
    if (!moved) return chosen;
    // Made into a string of its own before accept_move can alter the entry it is read from.
    const std::string fresh = moved->found->address.text();
    layout::hint(fmt::format("{} answers at {} now; sends go to {} until you use the new address.",
                             net.label(moved->target), fresh, moved->saved->address.text()));
    // Sends keep using the saved address until this click; the hint alone changes nothing.
    if (looks::secondary_button("", fmt::format("Use {}", fresh), true)) net.accept_move(moved->key);
    return chosen;
}

void keep_destination(network::Network& net, const printer_card::Chosen& chosen) {
    if (const auto* open = std::get_if<printer_card::Chosen::Open>(&chosen.what)) {
        // Opening a machine's sheet is not a choice of destination, so the stored one stays as it
        // is.
        net.sheet = open->key;
        return;
    }
    // The machine's address as the profile stores it, under the profile it is bound
    // to; nowhere without one.
    if (!net.bound) return;
    // std::get throws if the choice is not a Machine, so a further kind of choice needs its own
    // branch above.
    net.chosen[*net.bound] = std::get<printer_card::Chosen::Machine>(chosen.what).address;
}

void open_network_settings(state::Machine& machine) {
    const slicing::Slicing& slicing = machine.slicing;
    std::optional<std::string_view> printer;
    // A view into the profile's id, not a copy, so `slicing` must stay unchanged while it is used.
    if (slicing.printer && slicing.printer_id) printer = *slicing.printer_id;
    settings::Settings& settings = machine.settings;
    settings.open_machines(slicing.catalogue, printer, std::nullopt);
    // The printer's form holds its connection. Without a machine of the user's own the
    // window stays on its library.
    if (settings.selected) {
        settings.editing_resin = false;
        settings.page = settings::MachinePage::Network;
    }
}

// ---- The foot.

std::optional<slice::Request> taken(bool send_pressed, bool slice_pressed, bool every) {
    // Slicing wins should both flags be set. Sending is for the current plate only, even when the
    // picker says all plates.
    if (slice_pressed) return slice::Request{.plates = every ? slice::Plates::Every : slice::Plates::This, .send = false};
    if (send_pressed) return slice::Request{.plates = slice::Plates::This, .send = true};
    return std::nullopt;
}

void action(Window& window) {
    state::Machine& machine = window.machine;
    network::Network& net = machine.network;
    // Comes before everything else in the foot: while a sent file waits, none of the slice buttons
    // are drawn.
    if (net.sent) {
        if (looks::main_button(START_GLYPH, "Start the print", true,
                               "The file is on the machine. Nobody is standing at it yet.")) {
            net.start_print(machine.status);
        }
        return;
    }

    const scene::Scene& scene = window.doc.scene;
    const slicing::Slicing& slicing = machine.slicing;
    const std::optional<std::string> reason = slice::refusal(scene, slicing);
    if (!reason) slice::broken_reminder(scene);
    // Being busy disables the buttons without a line of explanation; only a refusal is spelled out
    // below.
    const bool enabled = !reason && !slice::busy(machine);

    const std::size_t plates = scene.plates.size();
    // Read once and used for both the label and the request, so the button does what it says.
    const bool every = every_plate(plates);
    const std::string label = slice::label(slicing, plates, every);

    bool send_pressed = false;
    bool slice_pressed = false;
    if (const auto bound = slice::bound_machine(machine, ImGui::GetTime())) {
        // Trouble with the machine blocks only the sending button. Slicing to a file beside it
        // depends on `enabled` alone.
        send_pressed = looks::main_button(SEND_GLYPH, fmt::format("Slice and send to {}", bound->label),
                                          enabled && !bound->trouble);
        slice_pressed = looks::secondary_button(SAVE_GLYPH, label, enabled);
        if (bound->trouble) looks::hint_line(*bound->trouble);
    } else {
        slice_pressed = looks::main_button(SLICE_GLYPH, label, enabled);
    }
    if (reason) looks::hint_line(*reason);

    // Started after all buttons and hints are drawn, from the flags gathered above.
    if (const std::optional<slice::Request> request = taken(send_pressed, slice_pressed, every)) {
        slice::start(window, request->plates, request->send);
    }
}

}  // namespace export_

}  // namespace quorvel_app::panels::inspector
