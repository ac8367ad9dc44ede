#pragma once
// Importing a profile or preset file the user picked into the catalogue, with the
// outcome on the status line ("Imported {}", or "cannot import {}" over the cause).
// An import never replaces a file: a taken id gets a "-N" suffix.
//
// UI thread only.

#include <optional>
#include <string>

#include "printer_profiles/store.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::exchange {

// Printer, resin and support profiles go through the catalogue's import; hollow and
// drain presets get a free name ("{} (imported)", "{} (imported N)") and a free id
// (the name's slug or "profile", then "-2", "-3", ...). The id stored under, or
// none after a failure (shown on the status line).
std::optional<std::string> import_file(state::Parts& parts, printer_profiles::store::Kind kind,
                                       const files::Handed& file, const std::optional<std::string>& printer_id);

}  // namespace quorvel_app::exchange
