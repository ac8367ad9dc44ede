#pragma once
// The `batch` sub-command: every model file directly in INPUT sliced on its own into
// OUTPUT, several at once on a pool of the batch's own (`batch::run`), each leaving
// its sliced file and its JSON model report; then "batch.json" over the lot, one line
// per model and a summary line (or, with --json, one document).
//
// The verdict is Failed (exit 4) when a model failed, else Unclean (exit 3) under
// --strict when a model was not clean, else Clean. A model that fails never stops the
// batch; Ctrl-C does, with no "batch.json" and the files of finished models left.
// Two models whose sliced files or reports would share a path are refused before
// OUTPUT is made.

#include <cstddef>
#include <expected>
#include <filesystem>

#include "quorvel_cli/args.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"

namespace quorvel_cli::commands::batch {

struct BatchCommand {
    args::JobArgs job;
    std::filesystem::path input;
    std::filesystem::path output = "out";
    std::size_t jobs = 1;

    // INPUT, -o/--output, --jobs, then the job options.
    static void augment_args(table::Command& command);
    static std::expected<BatchCommand, usage::Error> from_arg_matches(const table::Matches& matches);

    // Errors, in the order they can arise: the profile resolution's chain; "cannot
    // read {INPUT}" over the system's error; "no models in {INPUT}"; "{a} and {b} would
    // both be written as {path}; rename one of them"; "cannot make the output
    // directory {OUTPUT}" over the system's error; "cannot start the batch thread
    // pool"; the cancellation marker; "cannot write the batch report {path}" over the
    // writing error; the JSON printer's.
    [[nodiscard]] exit::RunResult run(const GlobalArgs& global, const exit::CancelFlag& cancel) const;

    // The declaration of the sub-command with its binding; Ctrl-C stops it cleanly.
    [[nodiscard]] static table::Command command();
};

}  // namespace quorvel_cli::commands::batch
