/*
 * Finds the models of a batch, names what each one writes, cuts them in parallel and folds the
 * results into a summary. The list is filtered, sorted and checked for clashes first; run then
 * passes each index to one, which slices the model and writes its JSON report. Workers share the
 * task and the bar, but each stores its result in its own slot. The clash check and the cutting
 * take their paths from the same two functions, so a change to a naming rule reaches both. A
 * model's failure travels as a report, while an error from run means that the thread pool could
 * not be set up.
 */
#include "quorvel_cli/batch_run.hpp"

#include <cmath>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <climits>
#include <exception>
#include <map>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "core_base/display.hpp"
#include "core_base/json.hpp"
#include "core_base/log.hpp"
#include "core_base/number.hpp"
#include "core_base/text.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/output.hpp"
#include "quorvel_cli/slicing.hpp"
#include "quorvel_cli/stage.hpp"

namespace quorvel_cli::batch {
namespace {

using core_base::error::SharedError;
using core_base::text::path_text;
using report::ModelReport;
using report::Status;

std::shared_ptr<spdlog::logger> batch_log() { return core_base::log::logger("quorvel_cli::batch"); }

// The time since `start`, held at zero so that a duration never comes out negative.
std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start) {
    const auto now = std::chrono::steady_clock::now();
    if (now <= start) return std::chrono::nanoseconds{0};
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now - start);
}

}  // namespace

// Judges the name alone; whether a regular file stands behind it is tested in models_in. A name
// without an extension is not a model.
bool is_model_name(const std::filesystem::path& name) {
    const std::optional<std::string> extension = stage::extension_of(name);
    return extension && (*extension == "stl" || *extension == "obj" || *extension == "3mf");
}

// Looks at the entries of `input` itself and does not go down into subdirectories. Failing to open
// the directory is an error, while finding no model gives an empty list, which the caller has to
// handle.
std::expected<std::vector<std::filesystem::path>, core_base::error::IoError> models_in(
    const std::filesystem::path& input) {
    std::error_code ec;
    std::filesystem::directory_iterator it(input, ec);
    if (ec) return std::unexpected(core_base::error::IoError(ec));
    std::vector<std::filesystem::path> out;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path name = it->path().filename();
        if (!is_model_name(name)) continue;
        const std::filesystem::path path = input / name;
        std::error_code status_ec;
        // status follows links, so a link to a regular file counts. A directory named `x.stl` or a
        // broken link does not, and a failing lookup skips the entry instead of ending the
        // listing.
        if (std::filesystem::status(path, status_ec).type() != std::filesystem::file_type::regular) continue;
        out.push_back(path);
    }
    return out;
}

void sort_models(std::vector<std::filesystem::path>& models) { std::sort(models.begin(), models.end()); }

// The sliced file's path: `cube.stl` becomes `cube` in the output directory, with the extension
// taken from the printer's own output format. The model's own extension is dropped, which is why
// two models can meet on one path.
std::filesystem::path output_of(const std::filesystem::path& output, const std::filesystem::path& model,
                                const std::optional<printer_profiles::printer::PrinterProfile>& printer) {
    std::filesystem::path out = output / model.stem();
    if (printer) {
        const auto kind = core_pipeline::format::SlicedFormat::of_output(printer->output);
        out.replace_extension(std::string(kind.extension()));
    }
    return out;
}

std::filesystem::path report_path_of(const std::filesystem::path& output, const std::filesystem::path& model) {
    // The suffix is appended, not swapped in, so a stem with a dot stays whole: `part.v2.stl`
    // gives `part.v2.json`. The lossy conversion can make two different stems alike, which the
    // clash check catches because it compares these finished paths.
    return output / (core_base::text::lossy_utf8(model.stem().native()) + ".json");
}

// Describes the first two models that would write to one path, or gives nullopt when there are
// none. `a.stl` and `a.obj` clash even without a printer, since both report into `a.json`.
std::optional<std::string> collision(std::span<const std::filesystem::path> models,
                                     const std::filesystem::path& output,
                                     const std::optional<printer_profiles::printer::PrinterProfile>& printer) {
    std::map<std::filesystem::path, const std::filesystem::path*> taken;
    for (const std::filesystem::path& model : models) {
        std::vector<std::filesystem::path> paths;
        // Without a printer nothing is written at the sliced path.
        if (printer) paths.push_back(output_of(output, model, printer));
        paths.push_back(report_path_of(output, model));
        for (const std::filesystem::path& path : paths) {
            // The map keeps the first model to claim each path, as a pointer into `models` that is
            // used only during this call. Comparing the models lets one model claim the same path
            // twice without clashing with itself.
            const auto [at, fresh] = taken.try_emplace(path, &model);
            if (!fresh && *at->second != model) {
                return fmt::format("{} and {} would both be written as {}; rename one of them",
                                   path_text(*at->second), path_text(model), path_text(path));
            }
        }
    }
    return std::nullopt;
}

// Renders the whole document in memory, writes it to a temporary and gives that the name `path`
// only on commit. A failed write therefore leaves an earlier report as it was.
std::expected<void, SharedError> write_json(const std::filesystem::path& path, const core_base::record::Value& value) {
    core_base::json::Writer writer(core_base::json::Layout::Pretty);
    writer.value(value);
    const std::string text = writer.take();
    auto file = core_pipeline::output::TempOutput::create(path);
    if (!file) return std::unexpected(core_base::error::share(std::move(file.error())));
    auto wrote = file->stream().write_all(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!wrote) {
        std::move(*file).discard();
        return std::unexpected(core_base::error::share(std::move(wrote.error())));
    }
    auto committed = std::move(*file).commit();
    if (!committed) return std::unexpected(core_base::error::share(std::move(committed.error())));
    return {};
}

// Slices one model and writes its report beside the output. nullopt means cancelled, before or
// during the work; a failure to slice still gives a report, so the caller can count it.
std::optional<ModelReport> one(const std::filesystem::path& model, const Task& task) {
    // Models still waiting when the flag is raised return at once, so the parallel loop runs out
    // quickly.
    if (task.cancel && task.cancel->load()) return std::nullopt;
    const std::filesystem::path output = output_of(task.output, model, task.chosen.printer);
    const auto start = std::chrono::steady_clock::now();
    // Several models may run at the same time, so each one is kept silent. The batch prints their
    // lines afterwards, in order, and moves a single bar.
    const stage::Console console{.cancel = task.cancel, .text = false, .progress = false};
    auto outcome = pipeline::slice_one(model, output, task.job, task.chosen, console);
    ModelReport report;
    if (outcome) {
        report = ModelReport::sliced(*outcome, since(start));
    } else {
        // This has to come before the failed report is built, or a cancellation would be written
        // down and counted as a model that failed.
        if (exit::is_cancelled(*outcome.error())) return std::nullopt;
        report = ModelReport::failed(model, *outcome.error(), since(start));
    }
    const std::filesystem::path file = report_path_of(task.output, model);
    // A report that cannot be written is only a warning: the model keeps its own status and still
    // enters the summary.
    if (auto wrote = write_json(file, report::to_value(report)); !wrote) {
        batch_log()->warn("cannot write {}: {}", path_text(file), core_base::error::chain(*wrote.error()));
    }
    return report;
}

std::expected<std::vector<std::optional<ModelReport>>, SharedError> run(std::span<const std::filesystem::path> models,
                                                                       std::size_t jobs, const Task& task) {
    // Zero jobs count as one. The upper clamp is there because an arena takes its thread count as
    // an int.
    const std::size_t wanted = std::max<std::size_t>(jobs, 1);
    const int threads = wanted > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(wanted);
    // A global_control acts only while it lives, so it is held out here for the whole function and
    // not inside the try block. It is declared before the arena and so is destroyed after it.
    std::optional<tbb::global_control> limit;
    std::optional<tbb::task_arena> arena;
    try {
        // Past the process's limit (the core count by default) an arena would get
        // fewer threads than asked.
        const std::size_t allowed =
            tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
        // With a limit of 8, asking for 12 raises it to 12, while asking for 4 leaves it alone.
        if (static_cast<std::size_t>(threads) > allowed) {
            limit.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
        }
        arena.emplace(threads);
        // An arena otherwise sets itself up on first use. Doing it here brings a failure inside
        // the try block, where it becomes an error value.
        arena->initialize();
    } catch (const std::exception& e) {
        return std::unexpected(std::make_shared<const core_base::error::Context>(
            "cannot start the batch thread pool", exit::message(e.what())));
    }

    // Sized once and never resized while the loop runs. Each index is written by one task, so the
    // slots need no lock.
    std::vector<std::optional<ModelReport>> results(models.size());
    arena->execute([&] {
        // A grain of 1 with the simple partitioner splits the range down to single models, so a
        // slow model does not hold up others in the same chunk.
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, models.size(), 1),
            [&](const tbb::blocked_range<std::size_t>& range) {
                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                    results[i] = one(models[i], task);
                    // Called from several threads at once, and for failed and skipped models too,
                    // so the bar counts models dealt with, not models sliced.
                    if (task.bar != nullptr) task.bar->inc();
                }
            },
            tbb::simple_partitioner());
    });
    return results;
}

std::string time_text(double seconds) {
    // Tenths of a millisecond at most: a clock's last digits are noise, not a figure.
    // What rounds up to a whole second reads in seconds.
    const double tenths_of_ms = std::round(seconds * 10'000.0);
    // 0.01234 s is 123.4 tenths, rounded to 123 and shown as 12.3 ms. 0.99996 s rounds to 10000
    // tenths, fails this test and reads 1.0 s instead of 1000 ms.
    if (tenths_of_ms < 10'000.0) return core_base::number::text(tenths_of_ms / 10.0) + " ms";
    return fmt::format("{:.1f} s", seconds);
}

std::string line(const ModelReport& report) {
    // The file's name and the error's text stay on the model's line.
    std::string name = std::filesystem::path(report.part.input).filename().string();
    // A path that ends in a separator has no file name; the whole input is shown then.
    if (name.empty()) name = report.part.input;
    name = core_base::display::shown(name);
    if (report.status == Status::Failed) {
        return fmt::format("  failed   {}  {}", name, core_base::display::shown(report.error.value_or("no reason given")));
    }
    std::string made;
    // Goes from the fullest result to the barest: resin needs both a slicing and a cured volume,
    // and a model that was only read has just its triangles. The volume is in mm³, so 12500 reads
    // as 12.5 ml.
    if (report.slicing && report.cured) {
        made = fmt::format("{} layers, {:.1f} ml", report.slicing->layers, report.cured->resin_mm3 / 1000.0F);
    } else if (report.slicing) {
        made = fmt::format("{} layers, no panel to cure them on", report.slicing->layers);
    } else if (report.part.model) {
        made = fmt::format("{} triangles, not sliced", report.part.model->faces);
    } else {
        made = "nothing to report";
    }
    // The status is padded to eight characters so the names line up, also with the failed line
    // above, whose spaces are written out to the same width.
    return fmt::format("  {:<8} {}  {}, {}", report::word(report.status), name, made, time_text(report.seconds));
}

// Counts the reports by status and takes them over. `seconds` is the time on the wall and
// `model_seconds` the sum over the models: two models of 10 s cut side by side give about 10 and
// 20.
report::Summary summary_of(const std::filesystem::path& input, const std::filesystem::path& output,
                           std::vector<ModelReport> reports, std::chrono::nanoseconds elapsed) {
    report::Summary s;
    s.input = path_text(input);
    s.output = path_text(output);
    s.models = reports.size();
    float resin = 0.0F;
    for (const ModelReport& r : reports) {
        switch (r.status) {
            case Status::Ok: ++s.ok; break;
            case Status::Unclean: ++s.unclean; break;
            case Status::Failed: ++s.failed; break;
        }
        s.model_seconds += r.seconds;
        // Only models that came out Ok add resin; an unclean one is counted above but its volume
        // is left out.
        if (r.status == Status::Ok && r.cured) resin += r.cured->resin_mm3;
    }
    s.seconds = report::seconds_of(elapsed);
    s.resin_mm3 = std::max(resin, 0.0F);
    // Moved last, because the loop above still reads the reports.
    s.reports = std::move(reports);
    return s;
}

}  // namespace quorvel_cli::batch
