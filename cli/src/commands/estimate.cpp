/*
 * Works out what a print would take without writing a sliced file. run refuses directories, stages
 * the inputs onto a plate, measures the staged result and turns the measurement into an Estimate.
 * The estimate, together with the staged parts, decides whether the job is clean. That answer goes
 * into the JSON report and, under `--strict`, into the verdict.
 */
#include "quorvel_cli/estimate.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "quorvel_cli/batch_report.hpp"
#include "quorvel_cli/estimate_report.hpp"
#include "quorvel_cli/json.hpp"
#include "quorvel_cli/slicing.hpp"
#include "quorvel_cli/stage.hpp"

namespace quorvel_cli::commands::estimate {

void EstimateCommand::augment_args(table::Command& command) {
    slice::PlateArgs::augment_args(command);
    args::JobArgs::augment_args(command);
}

std::expected<EstimateCommand, usage::Error> EstimateCommand::from_arg_matches(const table::Matches& m) {
    EstimateCommand c;
    QUORVEL_TAKE(c.plate, slice::PlateArgs::from_arg_matches(m));
    QUORVEL_TAKE(c.job, args::JobArgs::from_arg_matches(m));
    return c;
}

#undef QUORVEL_TAKE

exit::RunResult EstimateCommand::run(const GlobalArgs& global, const exit::CancelFlag& cancel) const {
    // Done before the clock starts and before any model is staged, so a wrong kind of input is
    // turned down early.
    if (auto files = plate.refuse_directories(); !files) return std::unexpected(files.error());
    const auto start = std::chrono::steady_clock::now();
    const stage::Console console = stage::Console::of(global, cancel);

    auto staged = stage::stage(plate.inputs, plate.arrange, job, console);
    if (!staged) return std::unexpected(staged.error());
    // A missing printer is not an error here; the run goes on with what can be counted without
    // one.
    if (!staged->printer) {
        core_base::log::logger("quorvel_cli::estimate")
            ->warn("without a printer only the stack is counted: no time, weight or risks");
    }
    auto measured = pipeline::measure_staged(*staged, job, console);
    if (!measured) return std::unexpected(measured.error());
    const quorvel_cli::estimate::Estimate estimate = quorvel_cli::estimate::Estimate::of(std::move(*measured));
    // Worked out even without `--strict`, because the JSON report carries it in either case.
    const bool clean = quorvel_cli::estimate::is_clean(staged->parts, estimate);

    if (global.json) {
        const auto now = std::chrono::steady_clock::now();
        // Held at zero so that the duration cannot be negative.
        const auto elapsed = now > start ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - start)
                                         : std::chrono::nanoseconds{0};
        auto printed =
            json::print(batch::report::EstimateReport::of(plate.inputs, staged->parts, estimate, clean, elapsed));
        if (!printed) return std::unexpected(printed.error());
    } else if (console.text) {
        stage::print(estimate.text());
    }
    // Uncleanness changes the verdict only under `--strict`; otherwise it still ends in Clean.
    return job.strict && !clean ? exit::RunVerdict::Unclean : exit::RunVerdict::Clean;
}

table::Command EstimateCommand::command() {
    table::Command c;
    augment_args(c);
    c.ctrl_c = true;
    c.bind = bind<EstimateCommand>();
    return c;
}

}  // namespace quorvel_cli::commands::estimate
