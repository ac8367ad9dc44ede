#pragma once
// The `convert` sub-command: a finished sliced file of any kind the pipeline reads,
// written again for another printer with the same panel, in the container the output's
// extension names. Nothing is sliced again: the source's masks are decoded and encoded
// anew (never resampled), its layer heights and exposure come along.
//
// The output is replaced atomically: the new file is written beside it under a
// temporary name and takes the output's name only once it is whole. A failed or
// cancelled conversion leaves a file already there byte for byte as it was, and
// converting a file onto itself is safe (the input stays open and whole until the new
// file replaces it). A replaced file keeps its permission bits; a symbolic link stays
// a link and its target is replaced.
//
// Failures, in the order the steps check them (outermost message first):
//   the profile lookup's own chain
//   "convert needs --printer or --profile: the machine the new file is for"
//   "{output} names no sliced-file format"
//   the pipeline's "cannot read {input}" / "cannot open {input}" chain
//   "cannot convert {input}" <- "cannot create {output}" <- the system's error
//   "cannot convert {input}" <- the pipeline's error (panel mismatch, uneven layers,
//                               "cannot decode layer {}", ...)
//   the `Cancelled` marker alone after Ctrl-C (exit 130)

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core_base/record.hpp"
#include "quorvel_cli/args.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/progress.hpp"
#include "quorvel_cli/sliced_file.hpp"
#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"

namespace quorvel_cli::commands::convert {

// The observer of a conversion: the cancel flag and the bar; a conversion cuts no
// windows, so its window report does nothing.
using Watching = progress::Watching;

// The JSON result, members in this order after "schema".
struct Report {
    std::string input{};   // the input path, invalid UTF-8 shown as U+FFFD
    std::string output{};  // the output path likewise
    std::uint64_t layers = 0;
    float resin_mm3 = 0.0F;

    // "Converted {layers} layers into {output}, {resin in ml, one decimal} ml of resin\n".
    [[nodiscard]] std::string text() const;
};

[[nodiscard]] core_base::record::Value to_value(const Report& report);

struct ConvertCommand {
    std::filesystem::path input{};
    std::filesystem::path output{};
    args::ProfileArgs profile{};
    sliced_file::CtbRevision ctb_version = sliced_file::CtbRevision::V4;

    // INPUT, -o/--output, --ctb-version, then the printer-and-resin group.
    static void augment_args(table::Command& command);
    // input, output, the printer-and-resin group, ctb_version, in this order; a
    // missing one is the parser's error for a missing argument.
    static std::expected<ConvertCommand, usage::Error> from_arg_matches(const table::Matches& matches);

    // Reads --json, --quiet and --no-progress of the global options. Prints the report
    // (text, or one JSON document; nothing with --quiet alone) on success.
    [[nodiscard]] exit::RunResult run(const GlobalArgs& global, const exit::CancelFlag& cancel) const;

    // The declaration of the sub-command with its binding; Ctrl-C stops it cleanly.
    [[nodiscard]] static table::Command command();
};

}  // namespace quorvel_cli::commands::convert
