#pragma once
// The `estimate` sub-command: what a plate would take to print — layers, height,
// print time, resin, weight, cost and the layers likely to fail — with nothing
// written.
//
// The inputs and job options are those of `slice`, staged the same way; the plate is
// then cut, rasterised and measured layer by layer (`pipeline::measure_staged`).
// Without a printer there is no panel: a warning (target "quorvel_cli::estimate"),
// and only the slicing is counted. The result is the estimate's text, or its JSON
// document under --json (`batch::report::EstimateReport`), printed once all the work
// has succeeded. Under --strict an estimate that is not clean gives the verdict
// Unclean (exit 3).

#include <expected>

#include "quorvel_cli/args.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/slice.hpp"
#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"

namespace quorvel_cli::commands::estimate {

struct EstimateCommand {
    slice::PlateArgs plate;
    args::JobArgs job;

    // INPUT..., --arrange, then the job options.
    static void augment_args(table::Command& command);
    static std::expected<EstimateCommand, usage::Error> from_arg_matches(const table::Matches& matches);

    // Errors, outermost first: "{input} is a directory; `quorvel batch` slices a folder
    // of models" (before anything is read); staging's chain unchanged; the measuring's
    // (`pipeline::measure_staged`), the cancellation marker among them; the JSON
    // printer's.
    [[nodiscard]] exit::RunResult run(const GlobalArgs& global, const exit::CancelFlag& cancel) const;

    // The declaration of the sub-command with its binding; Ctrl-C stops it cleanly.
    [[nodiscard]] static table::Command command();
};

}  // namespace quorvel_cli::commands::estimate
