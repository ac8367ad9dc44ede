/*
 * Implements the inspect command: it declares its arguments, reads them back into an
 * InspectCommand, examines one mesh through pipeline::inspect and prints the result as text or
 * JSON. command() gives the argument table and a binding to InspectCommand, and run does the work
 * once the fields are filled. Findings and failures stay apart: a failure comes back as an error,
 * while an unclean model still yields a full report and changes the verdict under strict alone.
 */
#include "quorvel_cli/inspect.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "quorvel_cli/json.hpp"
#include "quorvel_cli/options.hpp"
#include "quorvel_cli/pipeline.hpp"
#include "quorvel_cli/profiles.hpp"
#include "quorvel_cli/slicing.hpp"
#include "quorvel_cli/stage.hpp"

namespace quorvel_cli::commands::inspect {

// One import report is wrapped as a single part with an empty slice report, so the pipeline's own
// rule decides and no second rule has to be kept in step here.
bool is_clean(const report::ImportReport& report) {
    const stage::Part part{.input = {}, .import = report};
    return pipeline::is_clean(std::span<const stage::Part>(&part, 1), slice_report::SliceReport{}, nullptr);
}

quorvel_cli::batch::report::ModelReport report_of(const report::ImportReport& report,
                                                   std::chrono::nanoseconds elapsed) {
    const stage::Part part{.input = report.input.string(), .import = report};
    quorvel_cli::batch::report::ModelReport m;
    m.part = quorvel_cli::batch::report::PartReport::of(part);
    using quorvel_cli::batch::report::Status;
    m.status = is_clean(report) ? Status::Ok : Status::Unclean;
    m.seconds = quorvel_cli::batch::report::seconds_of(elapsed);
    return m;
}

void InspectCommand::augment_args(table::Command& command) {
    command.add(table::Positional{
        .id = "input",
        .value_name = "INPUT",
        .help = "Mesh to look at: `.stl`, `.obj` or `.3mf`",
        .required = true,
        .utf8 = false,
        .hint = table::Hint::File,
    });
    args::ProfileArgs::augment_args(command);
    args::ImportArgs::augment_args(command);
    command.add(options::job());
}

std::expected<InspectCommand, usage::Error> InspectCommand::from_arg_matches(const table::Matches& m) {
    InspectCommand c;
    std::optional<std::string> input;
    QUORVEL_TAKE(input, m.text("input"));
    if (!input) return std::unexpected(table::Matches::missing("input"));
    c.input = std::filesystem::path(*input);
    QUORVEL_TAKE(c.profile, args::ProfileArgs::from_arg_matches(m));
    QUORVEL_TAKE(c.import, args::ImportArgs::from_arg_matches(m));
    QUORVEL_TAKE(c.strict, m.flag("strict"));
    return c;
}

#undef QUORVEL_TAKE

exit::RunResult InspectCommand::run(const GlobalArgs& global) const {
    auto chosen = quorvel_cli::profiles::resolve(profile);
    if (!chosen) return std::unexpected(chosen.error());
    // The clock starts after the profile is resolved, so the reported time covers the load and the
    // checks but not the profile lookup.
    const auto start = std::chrono::steady_clock::now();
    auto found = pipeline::inspect(input, import, *chosen);
    if (!found) return std::unexpected(found.error());

    // JSON is printed even under quiet, which silences the text form alone.
    if (global.json) {
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = now > start ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - start)
                                         : std::chrono::nanoseconds{0};
        auto printed = json::print(report_of(*found, elapsed));
        if (!printed) return std::unexpected(printed.error());
    } else if (!global.quiet) {
        stage::print(found->text());
    }
    // Without strict an unclean model still ends in the Clean verdict, though the JSON status says
    // Unclean.
    return strict && !is_clean(*found) ? exit::RunVerdict::Unclean : exit::RunVerdict::Clean;
}

table::Command InspectCommand::command() {
    table::Command c;
    augment_args(c);
    c.bind = bind<InspectCommand>();
    return c;
}

}  // namespace quorvel_cli::commands::inspect
