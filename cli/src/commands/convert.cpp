/*
 * Rewrites a sliced file into the container that the output's extension names, for a given
 * printer. run settles the machine and the format before it opens the input, then builds a job
 * from the input's header and sends the layers one after another into a temporary file. That file
 * takes the output's name only once everything is written, so each failure on the way has to
 * discard it and clear the bar. The result is a small Report, printed as text or as JSON.
 */
#include "quorvel_cli/convert.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core_base/text.hpp"
#include "core_engine/run.hpp"
#include "core_pipeline/convert.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/output.hpp"
#include "core_pipeline/read.hpp"
#include "quorvel_cli/json.hpp"
#include "quorvel_cli/options.hpp"
#include "quorvel_cli/profiles.hpp"
#include "quorvel_cli/stage.hpp"

namespace quorvel_cli::commands::convert {
namespace {

using core_base::error::Context;
using core_base::error::SharedError;
using core_base::record::Value;
using core_base::text::path_text;
using core_pipeline::format::SlicedFormat;

SharedError context(std::string text, SharedError cause) {
    return std::make_shared<const Context>(std::move(text), std::move(cause));
}

// Fits ctb_revision, which only says whether it knew the text, to the value-or-message form that
// the argument reader expects.
values::Read<sliced_file::CtbRevision> ctb(std::string_view text) {
    if (auto r = sliced_file::ctb_revision(text)) return *r;
    return std::unexpected(std::string("not a CTB revision"));
}

// Whole seconds since 1970 by the system clock; 0 when the clock stands before then.
std::uint64_t now_s() {
    const auto since =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The sign is tested before the cast: a count of -1 would otherwise turn into
    // 18446744073709551615.
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

}  // namespace

// The volume is kept in mm³ and divided by 1000 for millilitres, so 25400 reads as 25.4 ml. The
// line brings its own newline.
std::string Report::text() const {
    return fmt::format("Converted {} layers into {}, {:.1f} ml of resin\n", layers, output,
                       static_cast<double>(resin_mm3) / 1000.0);
}

// Here the volume stays in mm³, unlike in the text, and the key says so.
Value to_value(const Report& report) {
    Value v = Value::make_table();
    v.set("input", Value::of(report.input));
    v.set("output", Value::of(report.output));
    v.set("layers", Value::of(report.layers));
    v.set("resin_mm3", Value::of(report.resin_mm3));
    return v;
}

void ConvertCommand::augment_args(table::Command& command) {
    command.add(table::Positional{
        .id = "input",
        .value_name = "INPUT",
        .help = "Sliced file in any container this reads",
        .required = true,
        .utf8 = false,
        .hint = table::Hint::File,
    });
    // There is no default, so from_arg_matches reports `output` as missing when it is left out.
    command.add(table::Opt{
        .id = "output",
        .long_name = "output",
        .short_name = 'o',
        .value_name = "OUTPUT",
        .help = "The file to write; its extension picks the container",
        .arity = table::Arity::One,
        .utf8 = false,
        .hint = table::Hint::File,
    });
    command.add(options::ctb_version());
    args::ProfileArgs::augment_args(command);
}

std::expected<ConvertCommand, usage::Error> ConvertCommand::from_arg_matches(const table::Matches& m) {
    ConvertCommand c;
    std::optional<std::string> text;
    QUORVEL_TAKE(text, m.text("input"));
    if (!text) return std::unexpected(table::Matches::missing("input"));
    c.input = std::filesystem::path(*text);
    QUORVEL_TAKE(text, m.text("output"));
    if (!text) return std::unexpected(table::Matches::missing("output"));
    c.output = std::filesystem::path(*text);
    QUORVEL_TAKE(c.profile, args::ProfileArgs::from_arg_matches(m));
    // The id has to be the one that options::ctb_version() declares, because the value is looked
    // up by it.
    QUORVEL_TAKE(c.ctb_version, m.defaulted<sliced_file::CtbRevision>("ctb_version", ctb));
    return c;
}

#undef QUORVEL_TAKE

// Gives Clean or an error; there is no unclean conversion. The checks that need no input data come
// first, so a missing printer or an unknown extension is reported before the input is opened.
exit::RunResult ConvertCommand::run(const GlobalArgs& global, const exit::CancelFlag& cancel) const {
    // The machine the new file is for.
    auto chosen = ::quorvel_cli::profiles::resolve(profile);
    if (!chosen) return std::unexpected(chosen.error());
    // Resolving can succeed without a printer, which a batch accepts. Here the printer both
    // refines the format and goes into the job, so there is no going on without one.
    if (!chosen->printer) {
        return std::unexpected(exit::message("convert needs --printer or --profile: the machine the new file is for"));
    }
    const printer_profiles::printer::PrinterProfile& printer = *chosen->printer;

    // The container the output's extension names.
    const std::uint8_t revision = ctb_version == sliced_file::CtbRevision::V5 ? 5 : 4;
    const std::optional<SlicedFormat> named = SlicedFormat::of(output, revision);
    if (!named) return std::unexpected(exit::message(path_text(output) + " names no sliced-file format"));

    // The input, with its header and layer index.
    auto opened = core_pipeline::read::open_file(input);
    if (!opened) return std::unexpected(core_base::error::share(std::move(opened.error())));

    // The job name, the bar, the container reconciled with the printer's own, the time.
    std::string job_name = core_engine::run::job_name(output);
    std::unique_ptr<progress::Bar> bar = progress::shown(global) ? progress::bar("layers") : nullptr;
    const SlicedFormat format = named->refined_by(printer.output);
    const std::uint64_t created_s = now_s();

    const std::string cannot_convert = "cannot convert " + path_text(input);
    // Every return from here on calls this first, so no bar is left on the terminal. It does
    // nothing when no bar was made.
    const auto clear = [&bar] {
        if (bar) bar->finish_and_clear();
    };

    // The new file goes beside the output under a temporary name, behind 1 MiB.
    auto out = core_pipeline::output::TempOutput::create(output);
    if (!out) {
        clear();
        return std::unexpected(context(cannot_convert, core_base::error::share(std::move(out.error()))));
    }

    // The job the new file is written from.
    const core_pipeline::convert::Target target{
        .job_name = job_name, .printer = printer, .resin = chosen->resin, .created_s = created_s, .format = format};
    // Built after the temporary exists, so a failure here has to discard that file as well.
    auto job = core_pipeline::convert::job_of(opened->file(), target);
    if (!job) {
        std::move(*out).discard();
        clear();
        return std::unexpected(context(cannot_convert, core_base::error::share(std::move(job.error()))));
    }

    // Every layer decoded, encoded anew and written.
    const double pixel_area = static_cast<double>(job->pixel_mm.x) * static_cast<double>(job->pixel_mm.y);
    core_pipeline::convert::Layers layers(*opened, job->heights_mm, pixel_area);
    const core_pipeline::convert::Destination destination{
        .job_name = std::move(job_name), .job = std::move(*job), .format = format};
    // The callback is empty because nothing more is to be done with a layer here; the watcher is
    // needed for the cancel flag and the bar.
    Watching watching([](const core_slicer::sliced::Sliced&) {}, cancel, bar.get());
    // The result is nested. No value at all is a failure, a value that is itself empty is a
    // cancellation, and a full one carries the layer count and the volume.
    auto written = destination.write(out->stream(), layers, watching);

    // A failure or a cancellation leaves the output as it was.
    if (!written) {
        std::move(*out).discard();
        clear();
        return std::unexpected(context(cannot_convert, core_base::error::share(std::move(written.error()))));
    }
    if (!*written) {
        std::move(*out).discard();
        clear();
        return std::unexpected(exit::cancelled());
    }

    // The new file takes the output's name.
    if (auto committed = std::move(*out).commit(); !committed) {
        clear();
        return std::unexpected(context(cannot_convert, core_base::error::share(std::move(committed.error()))));
    }
    clear();

    // Layers and volume are what the writer counted, not what the input's header claims.
    const Report report{.input = path_text(input),
                        .output = path_text(output),
                        .layers = (*written)->layers,
                        .resin_mm3 = static_cast<float>((*written)->volume_mm3)};
    // `--json` is looked at first, so together with `--quiet` the document is still printed;
    // `--quiet` silences only the text.
    if (global.json) {
        if (auto printed = json::print(to_value(report)); !printed) return std::unexpected(printed.error());
    } else if (!global.quiet) {
        stage::print(report.text());
    }
    return exit::RunVerdict::Clean;
}

table::Command ConvertCommand::command() {
    table::Command c;
    augment_args(c);
    // run hands the cancel flag to the layer writer, so an interrupt ends in the discard path
    // above.
    c.ctrl_c = true;
    c.bind = bind<ConvertCommand>();
    return c;
}

}  // namespace quorvel_cli::commands::convert
