#pragma once
// The `inspect` sub-command: one mesh loaded, welded, placed, repaired and checked
// exactly as a slicing run would, and what was found said — the import report as
// text, or a model report under --json — with nothing hollowed, supported, sliced or
// written. Under --strict a model with defects, or one that does not fit the chosen
// printer, gives the verdict Unclean (exit 3). Ctrl-C is not handled here.

#include <chrono>
#include <expected>
#include <filesystem>

#include "quorvel_cli/args.hpp"
#include "quorvel_cli/batch_report.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/report.hpp"
#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"

namespace quorvel_cli::commands::inspect {

// Whether an import report is clean: no diagnostics that count a degenerate face, a
// duplicate face or a boundary edge, and no fit check with any value not exactly 0
// (a NaN counts as not 0). A report with neither is clean.
[[nodiscard]] bool is_clean(const quorvel_cli::report::ImportReport& report);

// The model report of an import report alone: its path as "input", "model",
// "repair", "fit" when checked, "ok" or "unclean", and the seconds; nothing else set.
[[nodiscard]] quorvel_cli::batch::report::ModelReport report_of(const quorvel_cli::report::ImportReport& report,
                                                                std::chrono::nanoseconds elapsed);

struct InspectCommand {
    std::filesystem::path input;
    args::ProfileArgs profile;
    args::ImportArgs import;
    bool strict = false;

    // INPUT, the printer and resin options, the model options, then --strict.
    static void augment_args(table::Command& command);
    static std::expected<InspectCommand, usage::Error> from_arg_matches(const table::Matches& matches);

    // Errors: the profile resolution's, the import's, the JSON printer's, unchanged.
    [[nodiscard]] exit::RunResult run(const GlobalArgs& global) const;

    // The declaration of the sub-command with its binding.
    [[nodiscard]] static table::Command command();
};

}  // namespace quorvel_cli::commands::inspect
