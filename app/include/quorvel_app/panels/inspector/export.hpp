#pragma once
// The Export tool's contents: the body of "The file" (the plate's readings, the file
// name, which plates a slice takes, the way to the print settings), the body of "Send to
// a printer" (the destination picker, and a board that answered from a new address),
// and the foot ("Start the print" while an upload waits, else the slice buttons and
// why they are off).
//
// `export` is a keyword, so the Export tool's contents live in `export_`. UI thread
// only, inside a kit frame. The one state of their own is the export scope, a bool in
// the kit's per-widget memory under `scope_id()`: never saved, it lives until the
// program ends. Nothing here walks meshes: the readings come from the plate card's
// cached tally and the preview's kept measurement.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include <imgui.h>

#include "printer_profiles/printer.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/printer_card.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector {

namespace export_ {

// The drop-down's width in the scope row.
inline constexpr float SCOPE_WIDTH = 128;

// The GUI memory id under which the export scope is kept: a bool, true when "All {}
// plates" is chosen. Global, so the body and the foot read the same entry.
[[nodiscard]] ImGuiID scope_id();

// Whether the export scope takes every plate: false with fewer than two plates (the
// stored choice is kept for when a second plate comes back), else the stored bool,
// false when nothing was stored yet.
[[nodiscard]] bool every_plate(std::size_t plates);

// The scope's words: "All {plates} plates" when `every`, else "This plate".
[[nodiscard]] std::string scope_text(bool every, std::size_t plates);

// The body of "The file": the readings table, the "File name" text row over `name`
// (edited in place, not trimmed), the scope row from two plates on, and the full-width
// secondary button "Layers, exposure and edges", which sets `print_settings`.
void file(std::span<const ui::widgets::layout::Reading> rows, std::string& name, std::size_t plates,
          bool& print_settings);

// The scope row: the grey label "Slice" and, at its right, the toolkit's combo box
// (SCOPE_WIDTH wide, recorded as the combo box "Slice") showing `scope_text`; its list
// is `scope_row`. The choice, changed or not, is written back under `scope_id()`.
void picker_row(std::size_t plates);

// The combo box's list, drawn inside the open combo: "This plate" (selected while
// `every` is off) and "All {plates} plates" (selected while on). The entry clicked this
// frame (false for this plate, true for every plate), or none.
[[nodiscard]] std::optional<bool> scope_row(bool every, std::size_t plates);

// The body of "Send to a printer" for a printer profile of connection `kind` (None
// without a printer profile): the destination picker (`printer_card::destination`: the
// stick hint, the "Choose them in its network settings" button, which sets
// `machines`, or the row with its notes). When the chosen machine resolves to a saved
// board that answered the last scan from another address, a hint "{label} answers at
// {new} now; sends go to {saved} until you use the new address." and a full-width
// secondary button "Use {new}" that takes the new address (`Network::accept_move`). The
// destination picked in the frame, if any.
[[nodiscard]] std::optional<printer_card::Chosen> send(network::Network& net,
                                                       printer_profiles::printer::Connection kind, bool& machines);

// Takes up a destination the send block yielded: a printer to open becomes the
// network service's sheet request; a machine picked is kept, as its address, in the
// chosen map under the printer profile id the service is bound to, and dropped when it
// is bound to none.
void keep_destination(network::Network& net, const printer_card::Chosen& chosen);

// Shows the machines window on the slicing state's printer profile at its network
// settings: the printer's form on the machines tab. Without a machine to show, the
// window opens on its library.
void open_network_settings(state::Machine& machine);

// The one press of the foot a frame handles: the slice button's (every plate when
// `every`, no send) wins over "Slice and send to {}" (the shown plate, sent); none
// without a press.
[[nodiscard]] std::optional<slice::Request> taken(bool send_pressed, bool slice_pressed, bool every);

// The Export foot. While an upload waits on the printer (`Network::sent`), only the
// primary "Start the print", which starts it. Otherwise the slice buttons: with a
// printer bound to the profile (`slice::bound_machine`) the primary "Slice and send to
// {label}" (off while the printer gives a reason, which stands below as a hint) over
// the secondary slice button; without one the primary slice button alone. They are
// off while the plate is refused (`slice::refusal`, its text as a hint below), while a
// slicing job runs or while a send job runs; with nothing refused the broken-model
// reminder stands above them. The press `taken` answers starts through `slice::start`.
void action(Window& window);

}  // namespace export_

}  // namespace quorvel_app::panels::inspector
