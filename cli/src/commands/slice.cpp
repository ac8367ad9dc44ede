/*
 * Implements the `slice` command, from its argument table to its exit verdict. PlateArgs holds the
 * inputs and SliceCommand adds the output path and the job settings, each with an augment_args
 * that declares options and a from_arg_matches that reads them back under the same ids. Running
 * stages the inputs, hands them to the slicing pipeline, and gathers both results into one Outcome
 * that decides the report and the verdict.
 */
#include "quorvel_cli/slice.hpp"

#include <chrono>
#include <system_error>

#include "core_base/text.hpp"
#include "quorvel_cli/batch_report.hpp"
#include "quorvel_cli/json.hpp"
#include "quorvel_cli/slicing.hpp"
#include "quorvel_cli/stage.hpp"

namespace quorvel_cli::commands::slice {
void PlateArgs::augment_args(table::Command& command) {
    command.add(table::Positional{
        .id = "inputs",
        .value_name = "INPUT",
        .help = "Meshes to slice together (`.stl`, `.obj`, `.3mf`), or one plate file (`.toml`) or project "
                "(`.quorvel`)",
        .required = true,
        .variadic = true,
        .utf8 = false,
        .hint = table::Hint::File,
    });
    command.add(table::Opt{
        .id = "arrange",
        .long_name = "arrange",
        .help = "Spread the models over the plate, biggest first, rather than leave each where its file put it",
    });
}

std::expected<PlateArgs, usage::Error> PlateArgs::from_arg_matches(const table::Matches& m) {
    PlateArgs a;
    std::vector<std::string> inputs;
    QUORVEL_TAKE(inputs, m.texts("inputs"));
    for (std::string& input : inputs) a.inputs.emplace_back(std::move(input));
    QUORVEL_TAKE(a.arrange, m.flag("arrange"));
    return a;
}

// Decides which JSON report is printed. One mesh counts as one model; a single input that
// describes a plate does not, since it may stand for several models.
bool PlateArgs::is_one_model() const {
    if (inputs.size() != 1) return false;
    return !stage::describes_plate(inputs.front());
}

void SliceCommand::augment_args(table::Command& command) {
    PlateArgs::augment_args(command);
    command.add(table::Opt{
        .id = "output",
        .long_name = "output",
        .short_name = 'o',
        .value_name = "OUTPUT",
        .help = "Where the sliced output goes. The extension picks the container; a name without one is a directory "
                "for a PNG stack",
        .arity = table::Arity::One,
        .default_text = std::string("out"),
        .utf8 = false,
        .hint = table::Hint::File,
    });
    args::JobArgs::augment_args(command);
}

std::expected<SliceCommand, usage::Error> SliceCommand::from_arg_matches(const table::Matches& m) {
    SliceCommand c;
    QUORVEL_TAKE(c.plate, PlateArgs::from_arg_matches(m));
    std::optional<std::string> output;
    QUORVEL_TAKE(output, m.text("output"));
    // The option has the default "out", so a text is expected here even when the user gives none;
    // the check guards the dereference below.
    if (!output) return std::unexpected(table::Matches::missing("output"));
    c.output = std::filesystem::path(*output);
    QUORVEL_TAKE(c.job, args::JobArgs::from_arg_matches(m));
    return c;
}

#undef QUORVEL_TAKE

// The error code overload does not throw: a path that cannot be examined, such as a missing file,
// counts as no directory and is left for staging to report.
std::expected<void, core_base::error::SharedError> PlateArgs::refuse_directories() const {
    for (const std::filesystem::path& input : inputs) {
        std::error_code ec;
        if (std::filesystem::is_directory(input, ec)) {
            return std::unexpected(exit::message(core_base::text::path_text(input) +
                                                 " is a directory; `quorvel batch` slices a folder of models"));
        }
    }
    return {};
}

exit::RunResult SliceCommand::run(const GlobalArgs& global, const exit::CancelFlag& cancel) const {
    if (auto files = plate.refuse_directories(); !files) return std::unexpected(files.error());
    const auto start = std::chrono::steady_clock::now();
    const stage::Console console = stage::Console::of(global, cancel);

    auto staged = stage::stage(plate.inputs, plate.arrange, job, console);
    if (!staged) return std::unexpected(staged.error());
    auto sliced = pipeline::slice_staged(*staged, output, job, console);
    if (!sliced) return std::unexpected(sliced.error());

    // The parts are moved out only after slice_staged has returned, because it reads them to judge
    // a strict run.
    pipeline::Outcome outcome{
        .raster = std::move(sliced->raster),
        .parts = std::move(staged->parts),
        .output = output,
        .slice = std::move(sliced->slice),
        .written = sliced->written,
    };
    // A moved-from vector has an unspecified content, so it is emptied outright.
    staged->parts.clear();
    const bool clean = outcome.is_clean();

    if (global.json) {
        // Measured before the report is printed, so the time covers staging, slicing and writing
        // but not the printing.
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        auto printed = plate.is_one_model()
                           ? json::print(batch::report::ModelReport::sliced(outcome, elapsed))
                           : json::print(batch::report::PlateReport::of(plate.inputs, outcome, elapsed));
        if (!printed) return std::unexpected(printed.error());
    }
    // Without --strict, flaws in the model or the slices still end as Clean. With it they give
    // Unclean, from the same check that made slice_staged throw the output away.
    return job.strict && !clean ? exit::RunVerdict::Unclean : exit::RunVerdict::Clean;
}

table::Command SliceCommand::command() {
    table::Command c;
    augment_args(c);
    c.ctrl_c = true;
    c.bind = bind<SliceCommand>();
    return c;
}

}  // namespace quorvel_cli::commands::slice
