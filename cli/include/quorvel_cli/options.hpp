#pragma once
// The option table of `quorvel`: every option the program offers, grouped as help
// shows them. The records of `args` and the sub-commands add these groups to their
// commands; nothing else declares an option.
//
// Defaults declared as numbers are written once per process as their shortest
// positional decimal ("0.00001", never "1e-05").

#include "quorvel_cli/table.hpp"

namespace quorvel_cli::options {

// The thickest layer a layer height may ask for, millimetres (--layer-height,
// --min-layer-height, a plate file's layer_height_mm): well past any resin's cure
// depth, and far below the heights at which a layer count stops meaning anything.
inline constexpr float MAX_LAYER_MM = 10.0F;

// --json, -q/--quiet, -v/--verbose, --no-progress, --config: global, no heading.
[[nodiscard]] const table::Group& global();

// -p/--profile, --printer, -m/--material, --resin: heading "Printer and resin".
[[nodiscard]] const table::Group& printer_and_resin();

// --weld-tolerance, --no-validate: heading "Model".
[[nodiscard]] const table::Group& model();

// --rotate, --scale, --center, --orient, --orient-goal, --max-tilt: no heading of
// their own (shown under "Model"); --orient-goal and --max-tilt need --orient when
// typed.
[[nodiscard]] const table::Group& placement();

// --relief, --relief-image, --relief-tile, --relief-angle, --precision: no heading of
// their own; declared after the placement options, so listed last under "Model".
// --relief-image needs --relief, and --relief-tile and --relief-angle need
// --relief-image, when typed (a default alone asks for nothing).
[[nodiscard]] const table::Group& relief();

// --hollow, --hollow-mode, --infill, --infill-size, --infill-density, --drain,
// --drain-at, --drain-depth, --drain-taper, --channel, --channel-size: heading
// "Hollowing". The names of --hollow-mode and --infill are listed in the order of
// `hollowing::Mode` and `hollowing::Pattern`.
[[nodiscard]] const table::Group& hollowing();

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
