#pragma once
// Making a printer the current one everywhere at once: the slicing state, the
// printer network's binding and name map, and the plate the models stand on.
//
// UI thread only; nothing here fails.

#include <array>
#include <map>
#include <optional>
#include <string>

#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/app/services.hpp"

namespace quorvel_app::profiles {

// Plate caption ("{manufacturer} {name}") and size, network binding (through
// `services.network_bind`), name map, slicing state (`Slicing::set_printer`), then
// every model stood on the new plate.
void apply_printer(state::Parts& parts, const app::Services& services, printer_profiles::printer::PrinterProfile printer,
                   std::optional<std::string> id);

// The name map from the catalogue's printers (in id order) and their network
// machines with a name that is not blank: "sdcp:{board}" and the trimmed address,
// each to the name as written; a later entry replaces an earlier one.
void learn_printer_names(const printer_profiles::catalogue::Catalogue& catalogue,
                         std::map<std::string, std::string>& names);

// Stores the caption and size as the plate, moves every model with bounds to stand
// centred on the new plate at z = 0 (overlapping: they are not spread out) and frames
// the camera.
void stand_on(state::Doc& doc, state::View& view, std::string caption, std::array<float, 3> size_mm);

}  // namespace quorvel_app::profiles
