#pragma once
// The Export tool's block contents: "The file", "Send to a printer" and the foot's
// slice button.
//
// `export` is a keyword, so the Export tool's contents live in `export_`. Called
// inside their open block on the UI thread.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "printer_profiles/printer.hpp"
#include "quorvel_app/panels/printer_card.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector {

namespace export_ {

// The GUI memory id under which the export scope is kept: a bool, true when "All {}
// plates" is chosen. Global, so the body and the foot read the same entry.
[[nodiscard]] ImGuiID scope_id();
// The GUI memory id of the export file name (a std::string) the "The file" block edits
// and the slice buttons write to.
[[nodiscard]] ImGuiID name_id();

// Whether the export scope takes every plate; false with fewer than two plates.
[[nodiscard]] bool every_plate(std::size_t plates);

// The "The file" content: the readings, the file name, the scope (from two plates).
// Sets `print_settings` when "Layers, exposure and edges" is pressed.
void file(std::span<const ui::widgets::layout::Reading> rows, std::string& name, std::size_t plates,
          bool& print_settings);

// The "Send to a printer" content: the bound printer and its state, for a printer of
// network kind `kind` (None without a printer). Sets `machines` when the user asks to
// set up the printer's connection; the destination picked, if any.
[[nodiscard]] std::optional<printer_card::Chosen> send(state::Machine& machine,
                                                       printer_profiles::printer::Connection kind, bool& machines);

// Takes up a destination the send block yielded: a printer to open becomes the
// network service's sheet request; a machine picked is kept, as its address, in the
// chosen map under the printer profile id the service is bound to, and dropped when it
// is bound to none.
void keep_destination(network::Network& net, const printer_card::Chosen& chosen);

// The secondary slice button: plain, as wide as the space left, 32 high, U+E248 and
// `label`, greyed when not `enabled`. True on a click.
bool action(std::string_view label, bool enabled);

}  // namespace export_

}  // namespace quorvel_app::panels::inspector
