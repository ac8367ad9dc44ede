/*
 * Cuts the models lying directly in one directory and writes the sliced files and reports into
 * another. The argument table and its parser fill a BatchCommand, and run carries it out. It
 * resolves the profile, lists and sorts the models and refuses name clashes before it creates
 * anything. The parallel work then hands back one slot per model, in model order. Those slots
 * become the printed lines, the summary in `batch.json` and the verdict, so one model's failure
 * does not stop the rest.
 */
#include "quorvel_cli/batch.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core_base/text.hpp"
#include "quorvel_cli/batch_report.hpp"
#include "quorvel_cli/batch_run.hpp"
#include "quorvel_cli/json.hpp"
#include "quorvel_cli/profiles.hpp"
#include "quorvel_cli/progress.hpp"
#include "quorvel_cli/stage.hpp"

namespace quorvel_cli::commands::batch {
namespace {

using core_base::error::Context;
using core_base::error::IoError;
using core_base::error::SharedError;
using core_base::text::path_text;
namespace report = quorvel_cli::batch::report;

SharedError context(std::string text, SharedError cause) {
    return std::make_shared<const Context>(std::move(text), std::move(cause));
}

}  // namespace

void BatchCommand::augment_args(table::Command& command) {
    // Both paths are declared with `utf8` off because a file name need not be valid UTF-8;
    // messages show them through path_text.
    command.add(table::Positional{
        .id = "input",
        .value_name = "INPUT",
        .help = "Directory of models. Only `.stl`, `.obj` and `.3mf` files directly in it are read",
        .required = true,
        .utf8 = false,
        .hint = table::Hint::Directory,
    });
    command.add(table::Opt{
        .id = "output",
        .long_name = "output",
        .short_name = 'o',
        .value_name = "OUTPUT",
        .help = "Directory the files and reports go to, made if it is not there",
        .arity = table::Arity::One,
        .default_text = std::string("out"),
        .utf8 = false,
        .hint = table::Hint::Directory,
    });
    // The check is the same parser that from_arg_matches uses for `jobs`, so the two agree on what
    // counts as a number.
    command.add(table::Opt{
        .id = "jobs",
        .long_name = "jobs",
        .value_name = "N",
        .help = "Models cut at once. Each one already uses every core, so more of them at once buys throughput on "
                "small models and costs peak memory",
        .arity = table::Arity::One,
        .default_text = std::string("1"),
        .check = values::check<values::usize>,
    });
    args::JobArgs::augment_args(command);
}

// `text` is reused for both paths, so each must be tested and stored before the next take
// overwrites it.
std::expected<BatchCommand, usage::Error> BatchCommand::from_arg_matches(const table::Matches& m) {
    BatchCommand c;
    std::optional<std::string> text;
    QUORVEL_TAKE(text, m.text("input"));
    if (!text) return std::unexpected(table::Matches::missing("input"));
    c.input = std::filesystem::path(*text);
    QUORVEL_TAKE(text, m.text("output"));
    if (!text) return std::unexpected(table::Matches::missing("output"));
    c.output = std::filesystem::path(*text);
    QUORVEL_TAKE(c.jobs, m.defaulted<std::size_t>("jobs", values::usize));
    QUORVEL_TAKE(c.job, args::JobArgs::from_arg_matches(m));
    return c;
}

#undef QUORVEL_TAKE

// An error return means the batch as a whole could not be done. A model that fails is only
// counted, and shows up as the Failed verdict at the end.
exit::RunResult BatchCommand::run(const GlobalArgs& global, const exit::CancelFlag& cancel) const {
    const auto start = std::chrono::steady_clock::now();
    auto chosen = quorvel_cli::profiles::resolve(job.profile);
    if (!chosen) return std::unexpected(chosen.error());
    // Under `--json` the summary is the one thing this function prints itself, so text and bar are
    // both off there, as they are under `--quiet`.
    const bool text = !global.json && !global.quiet;
    const bool shown = text && progress::shown(global);

    auto listed = quorvel_cli::batch::models_in(input);
    if (!listed) {
        return std::unexpected(context("cannot read " + path_text(input), core_base::error::share(listed.error())));
    }
    std::vector<std::filesystem::path> models = std::move(*listed);
    if (models.empty()) return std::unexpected(exit::message("no models in " + path_text(input)));
    // Directory iteration has no promised order. Sorting makes the lines, the reports and the pair
    // named in a clash the same from run to run.
    quorvel_cli::batch::sort_models(models);
    // Checked before the output directory is made, so a refused batch leaves nothing behind.
    if (auto clash = quorvel_cli::batch::collision(models, output, chosen->printer)) {
        return std::unexpected(exit::message(std::move(*clash)));
    }

    std::error_code ec;
    // A directory that is already there is not an error; `ec` is set only when it cannot be made
    // or looked up.
    std::filesystem::create_directories(output, ec);
    if (ec) {
        return std::unexpected(
            context("cannot make the output directory " + path_text(output), core_base::error::share(IoError(ec))));
    }
    if (text) {
        stage::print(fmt::format("Batch: {} model(s) from {} into {}\n\n", models.size(), path_text(input),
                                 path_text(output)));
    }

    std::unique_ptr<progress::Bar> bar = shown ? progress::bar("models") : nullptr;
    if (bar) bar->set_length(models.size());
    // The bar is lent as a raw pointer. That holds because the unique_ptr above outlives the call
    // to run, which returns only after its parallel loop has ended.
    const quorvel_cli::batch::Task task{
        .output = output, .job = job, .chosen = *chosen, .cancel = cancel, .bar = bar.get()};
    auto results = quorvel_cli::batch::run(models, jobs, task);
    // Cleared before the results are looked at, so the bar is gone on the failing and cancelled
    // paths too.
    if (bar) bar->finish_and_clear();
    if (!results) return std::unexpected(results.error());
    // A cancelled batch gets no `batch.json`. What finished models have already written is not
    // removed here.
    if (cancel && cancel->load()) return std::unexpected(exit::cancelled());

    std::vector<report::ModelReport> reports;
    // A slot is empty only where a model was given up on a cancellation; the others keep the order
    // of `models`.
    for (std::optional<report::ModelReport>& r : *results) {
        if (r) reports.push_back(std::move(*r));
    }
    if (text) {
        std::string lines;
        for (const report::ModelReport& r : reports) lines += quorvel_cli::batch::line(r) + "\n";
        stage::print(lines);
    }
    // The lines above are printed first because this call moves `reports` away. The elapsed time
    // is taken here too, so writing `batch.json` is not part of it.
    const report::Summary summary = quorvel_cli::batch::summary_of(
        input, output, std::move(reports),
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start));

    const std::filesystem::path report_path = output / "batch.json";
    if (auto wrote = quorvel_cli::batch::write_json(report_path, report::to_value(summary)); !wrote) {
        return std::unexpected(context("cannot write the batch report " + path_text(report_path), wrote.error()));
    }
    if (text) stage::print("\n" + summary.line(report_path) + "\n");
    if (global.json) {
        auto printed = json::print(summary);
        if (!printed) return std::unexpected(printed.error());
    }
    // Failure outranks uncleanness: with one failed and two unclean models under `--strict` the
    // verdict is Failed. Without `--strict`, unclean models alone still give Clean.
    if (summary.failed > 0) return exit::RunVerdict::Failed;
    if (job.strict && summary.unclean > 0) return exit::RunVerdict::Unclean;
    return exit::RunVerdict::Clean;
}

table::Command BatchCommand::command() {
    table::Command c;
    augment_args(c);
    // run takes a cancel flag and stops on it, which is what this asks for.
    c.ctrl_c = true;
    c.bind = bind<BatchCommand>();
    return c;
}

}  // namespace quorvel_cli::commands::batch
