#pragma once
// The option table of `quorvel`: every option the program offers, grouped as help
// shows them. The records of `args` and the sub-commands add these groups to their
// commands; nothing else declares an option.
//
// Defaults declared as numbers are written once per process as their shortest
// positional decimal ("0.00001", never "1e-05").

#include "quorvel_cli/table.hpp"

namespace quorvel_cli::options {

// --json, -q/--quiet, -v/--verbose, --no-progress, --config: global, no heading.
[[nodiscard]] const table::Group& global();

// -p/--profile, --printer, -m/--material, --resin: heading "Printer and resin".
[[nodiscard]] const table::Group& printer_and_resin();

// --weld-tolerance, --no-validate: heading "Model".
[[nodiscard]] const table::Group& model();

// --rotate, --scale, --center: no heading of their own (shown under "Model").
[[nodiscard]] const table::Group& placement();

// --supports, --support-profile: heading "Supports".
[[nodiscard]] const table::Group& supports();

// -l/--layer-height, --exposure-at, --adaptive, --cusp, --min-layer-height,
// --samples-per-layer, --slice-window, --check-drainage: heading "Slicing".
[[nodiscard]] const table::Group& slicing();

// --no-anti-alias, --grey-levels, --grey-floor, --blur, --remove-islands,
// --hanging-passes, --raster-window, --ctb-version: heading "Masks".
[[nodiscard]] const table::Group& masks();

// --strict, the job options' own flag: no heading (shown under "Masks").
[[nodiscard]] const table::Group& job();

// --ctb-version alone, for commands that write CTB files without the mask group.
[[nodiscard]] const table::Opt& ctb_version();

}  // namespace quorvel_cli::options
