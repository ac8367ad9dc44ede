#pragma once
// The `slice` sub-command: models, a plate file or a project into one printable
// result — a sliced file in the container the output's extension picks, or a
// directory of PNG masks for a name without one.
//
// The run stages its inputs, slices and writes the plate, and then either lets those
// steps print their text reports or prints one JSON document itself: the model report
// for a single mesh, the plate report otherwise. Its verdict is Unclean (exit 3) when
// --strict is given and the result is not clean; the output is then not kept.

#include <expected>
#include <filesystem>
#include <vector>

#include "quorvel_cli/args.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"

namespace quorvel_cli::commands::slice {

// What goes on the plate: models, or one file that describes a whole plate.
struct PlateArgs {
    std::vector<std::filesystem::path> inputs;  // at least one, in command-line order
    bool arrange = false;                      // spread the models over the plate

    static void augment_args(table::Command& command);
    static std::expected<PlateArgs, usage::Error> from_arg_matches(const table::Matches& matches);

    // Exactly one input, and it is neither a plate file (".toml") nor a project
    // (".quorvel"); a name without an extension counts as a model.
    [[nodiscard]] bool is_one_model() const;

    // "{input} is a directory; `quorvel batch` slices a folder of models" for the first
    // input that is a directory; these commands take model files, plate files and
    // projects only.
    [[nodiscard]] std::expected<void, core_base::error::SharedError> refuse_directories() const;
};

struct SliceCommand {
    PlateArgs plate;
    std::filesystem::path output = "out";
    args::JobArgs job;

    // INPUT..., --arrange, -o/--output, then the job options.
    static void augment_args(table::Command& command);
    static std::expected<SliceCommand, usage::Error> from_arg_matches(const table::Matches& matches);

    // Errors: "{input} is a directory; `quorvel batch` slices a folder of models",
    // then staging's and slicing's chains unchanged (the cancellation marker among
    // them), or the JSON printer's.
    [[nodiscard]] exit::RunResult run(const GlobalArgs& global, const exit::CancelFlag& cancel) const;

    // The declaration of the sub-command with its binding; Ctrl-C stops it cleanly.
    [[nodiscard]] static table::Command command();
};

}  // namespace quorvel_cli::commands::slice
