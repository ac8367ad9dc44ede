#pragma once
// The steps of a batch over a directory of models: listing the models, naming what
// each leaves in the output directory, running them on the batch's own pool, and the
// lines and summary the batch prints.
//
// Each model is staged and sliced alone (`pipeline::slice_one`) with the same job
// options and a console that prints nothing; it leaves its sliced file (with a
// printer) and its JSON model report in OUTPUT. A model that fails never stops the
// others; one stopped by Ctrl-C, or skipped because the flag was already raised,
// leaves no report.
//
// The pool is one oneTBB arena of exactly max(jobs, 1) threads, so the engine's own
// parallel loops inside each model share it and --jobs bounds the whole batch.
// Results are kept by position: whatever order the models finish in, they come back
// in listing order.
//
// Warnings (target "quorvel_cli::batch"): a model report that cannot be written.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_cli/args.hpp"
#include "quorvel_cli/batch_report.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/profiles.hpp"
#include "quorvel_cli/progress.hpp"

namespace quorvel_cli::batch {

// Whether a file name names a model: its extension (the text after the last dot; a
// name whose only dot leads has none) is "stl", "obj" or "3mf" in any ASCII case.
[[nodiscard]] bool is_model_name(const std::filesystem::path& name);

// The model files directly in `input`, in the directory's own order: entries whose
// name is a model name and that are regular files once links are followed (a link to
// a file counts; a directory, a broken link or an entry that cannot be read does
// not). Subdirectories are not entered. The error is the system's, when `input`
// cannot be opened as a directory.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, core_base::error::IoError> models_in(
    const std::filesystem::path& input);

// The paths in ascending path order: component by component, the names compared
// byte by byte ("10.stl", "B.stl", "a.stl").
void sort_models(std::vector<std::filesystem::path>& models);

// Where a model's sliced file goes: OUTPUT joined with the model's stem, its last
// dot-part replaced by the extension of the printer's output kind ("bracket.left.stl"
// gives "bracket.ctb" for a CTB printer); without a printer the stem alone.
[[nodiscard]] std::filesystem::path output_of(const std::filesystem::path& output, const std::filesystem::path& model,
                                              const std::optional<printer_profiles::printer::PrinterProfile>& printer);

// Where a model's report goes: OUTPUT joined with the stem (invalid UTF-8 replaced by
// U+FFFD) and ".json".
[[nodiscard]] std::filesystem::path report_path_of(const std::filesystem::path& output,
                                                   const std::filesystem::path& model);

// The first pair of models (in the order given) whose sliced files (with a printer)
// or reports would land on one path: "{a} and {b} would both be written as {path};
// rename one of them". Nothing when every path is its model's own.
[[nodiscard]] std::optional<std::string> collision(
    std::span<const std::filesystem::path> models, const std::filesystem::path& output,
    const std::optional<printer_profiles::printer::PrinterProfile>& printer);

// What every model task of one batch shares, only read.
struct Task {
    const std::filesystem::path& output;
    const args::JobArgs& job;
    const profiles::Chosen& chosen;
    exit::CancelFlag cancel;
    progress::Bar* bar = nullptr;  // moved by one after each model; may be null
};

// Writes a JSON tree to `path`, pretty with two spaces and no final line break,
// through a temporary file beside it renamed over the target.
[[nodiscard]] std::expected<void, core_base::error::SharedError> write_json(const std::filesystem::path& path,
                                                                            const core_base::record::Value& value);

// One model: nothing when the flag is already raised or its run was stopped by
// Ctrl-C; otherwise its report ("ok", "unclean" or "failed"), written to its report
// file first (a report that cannot be written is logged and still given).
[[nodiscard]] std::optional<report::ModelReport> one(const std::filesystem::path& model, const Task& task);

// Every model through `one` on a pool of max(jobs, 1) threads, the bar moved after
// each: one entry per model, in the order given. "cannot start the batch thread
// pool" when the pool cannot be had.
[[nodiscard]] std::expected<std::vector<std::optional<report::ModelReport>>, core_base::error::SharedError> run(
    std::span<const std::filesystem::path> models, std::size_t jobs, const Task& task);

// "{ms} ms" below one second, the milliseconds rounded to a tenth and in their
// shortest form (250 ms, 0.5 ms, 87 ms for 86.97486); otherwise, and for a time
// that rounds up to 1000 ms, "{:.1} s".
[[nodiscard]] std::string time_text(double seconds);

// A report's line: "  failed   {name}  {error}", or "  {status:<8} {name}  {what was
// made}, {time}", the name being the last component of the report's input.
[[nodiscard]] std::string line(const report::ModelReport& report);

// The summary of the reports, in their order: the counts by status, the run's own
// time (`elapsed`), the models' seconds added up and the resin of the "ok" reports.
[[nodiscard]] report::Summary summary_of(const std::filesystem::path& input, const std::filesystem::path& output,
                                         std::vector<report::ModelReport> reports, std::chrono::nanoseconds elapsed);

}  // namespace quorvel_cli::batch
