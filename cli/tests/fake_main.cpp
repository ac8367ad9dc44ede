// A program over the real front end with sub-commands that exist only for the tests:
// `job` prints what it parsed as JSON and ends with the status its options ask for,
// `wait` stops cleanly on Ctrl-C, `sleep` does not, `log` logs at every level,
// `progress` drives a bar through the pipeline observer, and `station` has
// sub-commands of its own.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <span>
#include <thread>

#include "core_base/log.hpp"
#include "core_pipeline/output.hpp"
#include "quorvel_cli/args.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/json.hpp"
#include "quorvel_cli/options.hpp"
#include "quorvel_cli/program.hpp"
#include "quorvel_cli/progress.hpp"

namespace {

using namespace quorvel_cli;
using core_base::record::Value;

// An option that was not given becomes null, which a test can tell from one given as 0,0,0.
Value vec3(const std::optional<args::Vec3>& v) {
    if (!v) return Value::null();
    return Value::make_array({Value::of(v->x), Value::of(v->y), Value::of(v->z)});
}

// Works for each T that Value::of accepts; other types, such as paths and window sizes, are
// converted before the call or by hand.
template <class T>
Value maybe(const std::optional<T>& v) {
    return v ? Value::of(*v) : Value::null();
}

Value maybe_path(const std::optional<std::filesystem::path>& p) {
    return p ? Value::of(p->string()) : Value::null();
}

// The result is the complaint, so nullopt means that the text is accepted: "abc" passes, "a b" is
// refused with this message.
std::optional<std::string> token_check(std::string_view text) {
    if (text.find(' ') != std::string_view::npos) return "a token has no spaces";
    return std::nullopt;
}

// The command goes through three steps: command() declares the options, from_arg_matches() turns
// the matches into this struct, and run() prints the struct. An option is looked up by its id, so
// the ids in the first two must agree.
struct JobCommand {
    std::vector<std::string> inputs;
    // Absent means no failure is asked for; when present, it is the outer message of the error
    // that run() returns.
    std::optional<std::string> fail;
    bool cancel = false;
    // Records only that a token was given. Its value is a secret and is never stored or printed.
    bool token = false;
    args::JobArgs job;

    static table::Command command() {
        table::Command c("job", "Print what was parsed");
        c.add(table::Positional{.id = "inputs", .value_name = "INPUTS", .help = "Anything", .variadic = true,
                                .hint = table::Hint::File});
        c.add(table::Opt{.id = "fail", .long_name = "fail", .value_name = "MESSAGE",
                         .help = "Fail with this message over a missing file", .arity = table::Arity::One});
        c.add(table::Opt{.id = "cancel", .long_name = "cancel", .help = "Stop as if Ctrl-C had been pressed"});
        // The token can also come from the environment variable. It is the one option here that
        // joins a secret, an environment source and a check.
        c.add(table::Opt{.id = "token", .long_name = "token", .value_name = "TOKEN", .help = "A secret",
                         .arity = table::Arity::One, .secret = true, .env = "QUORVEL_TEST_TOKEN",
                         .check = token_check});
        // Adds the job options the real commands share; from_arg_matches() below reads them back
        // through the same type, so the two calls belong together.
        args::JobArgs::augment_args(c);
        c.bind = commands::bind<JobCommand>();
        return c;
    }

    // Stops at the first value that cannot be read and hands its usage error on, so run() is not
    // reached with a half-filled struct.
    static std::expected<JobCommand, usage::Error> from_arg_matches(const table::Matches& m) {
        JobCommand r;
        auto inputs = m.texts("inputs");
        if (!inputs) return std::unexpected(inputs.error());
        r.inputs = *inputs;
        // There are two levels: the outer result says whether reading worked, the inner optional
        // whether the option was given at all.
        auto fail = m.text("fail");
        if (!fail) return std::unexpected(fail.error());
        r.fail = *fail;
        r.cancel = m.flag("cancel").value_or(false);
        // Asks only for presence, so the secret text does not pass through this function.
        r.token = m.given("token");
        auto job = args::JobArgs::from_arg_matches(m);
        if (!job) return std::unexpected(job.error());
        r.job = *job;
        return r;
    }

    // A requested failure comes first, then a requested cancellation, then printing. Both early
    // ways out leave standard output empty, and with both options given --fail wins.
    exit::RunResult run(const commands::GlobalArgs& g, const exit::CancelFlag&) const {
        const args::JobArgs& j = job;
        Value bands = Value::make_array();
        for (const auto& b : j.slice.exposure_at) {
            // Each band becomes an array of start, end and exposure, in that order; no bands at
            // all give an empty array, not null.
            bands.array.push_back(Value::make_array({Value::of(b.from_mm), Value::of(b.to_mm), Value::of(b.exposure_s)}));
        }
        Value in = Value::make_array();
        for (const auto& i : inputs) in.array.push_back(Value::of(i));
        Value doc = Value::make_table();
        doc.set("json", Value::of(g.json));
        doc.set("quiet", Value::of(g.quiet));
        doc.set("verbose", Value::of(g.verbose));
        doc.set("no_progress", Value::of(g.no_progress));
        doc.set("config", maybe_path(g.config));
        doc.set("inputs", std::move(in));
        doc.set("token", Value::of(token));
        doc.set("profile", maybe_path(j.profile.profile));
        doc.set("printer", maybe(j.profile.printer));
        doc.set("material", maybe_path(j.profile.material));
        doc.set("resin", maybe(j.profile.resin));
        doc.set("weld_tolerance", Value::of(j.import.weld_tolerance));
        doc.set("no_validate", Value::of(j.import.no_validate));
        doc.set("rotate", vec3(j.import.transform.rotate));
        doc.set("scale", vec3(j.import.transform.scale));
        doc.set("center", Value::of(j.import.transform.center));
        doc.set("layer_height", maybe(j.slice.layer_height));
        doc.set("exposure_at", std::move(bands));
        doc.set("adaptive", Value::of(j.slice.adaptive));
        doc.set("cusp", Value::of(j.slice.cusp));
        doc.set("min_layer_height", maybe(j.slice.min_layer_height));
        doc.set("samples_per_layer", Value::of(j.slice.samples_per_layer));
        doc.set("slice_window", Value::of(static_cast<std::uint64_t>(j.slice.slice_window)));
        doc.set("check_drainage", Value::of(j.slice.check_drainage));
        doc.set("no_anti_alias", Value::of(j.raster.no_anti_alias));
        doc.set("grey_levels", maybe(j.raster.grey_levels));
        doc.set("grey_floor", maybe(j.raster.grey_floor));
        doc.set("blur", Value::of(j.raster.blur));
        doc.set("remove_islands", Value::of(j.raster.remove_islands));
        doc.set("hanging_passes", Value::of(j.raster.hanging_passes));
        // Written out instead of using maybe(), because the value inside the optional has to be
        // cast first. Null means the option was not given.
        doc.set("raster_window", j.raster.raster_window ? Value::of(static_cast<std::uint64_t>(*j.raster.raster_window))
                                                        : Value::null());
        // Printed by name rather than as the number behind the enumerator.
        doc.set("ctb_version", Value::of(sliced_file::name(j.raster.ctb_version)));
        doc.set("strict", Value::of(j.strict));
        // The error has two levels, the given message around a "no such file" system error, so a
        // test can see how the front end prints a message with its cause.
        if (fail) {
            return std::unexpected(core_base::error::share(core_base::error::Context(
                *fail, core_base::error::IoError(std::make_error_code(std::errc::no_such_file_or_directory)))));
        }
        // The cancellation is wrapped in a message on purpose: the front end has to find it
        // beneath the context to treat the run as cancelled and not as failed.
        if (cancel) {
            return std::unexpected(
                core_base::error::share(core_base::error::Context("cannot write the plate", exit::Cancelled())));
        }
        if (auto printed = json::print(doc); !printed) return std::unexpected(printed.error());
        // No real work is done, so --strict by itself stands for an unclean result and lets tests
        // see that exit status.
        return j.strict ? exit::RunVerdict::Unclean : exit::RunVerdict::Clean;
    }
};

// The flush matters: standard output to a pipe is buffered, and a test waiting for "ready" would
// otherwise not see it until the program ends.
void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// --output PATH: a temporary output for PATH, holding a few bytes, for the run's
// life; it is never committed.
table::Opt output_option() {
    // The UTF-8 requirement is switched off because a file name on Unix may be any bytes.
    return table::Opt{.id = "output",
                      .long_name = "output",
                      .value_name = "PATH",
                      .help = "Hold a temporary output for this path while waiting",
                      .arity = table::Arity::One,
                      .utf8 = false};
}

// Returns nothing both when no path was given and when the file could not be created, so callers
// carry on without one in either case.
std::optional<core_pipeline::output::TempOutput> hold(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    auto out = core_pipeline::output::TempOutput::create(*path);
    if (!out) return std::nullopt;
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    (void)out->stream().write_all(bytes);
    (void)out->stream().flush();
    // The output is moved out, so the caller becomes its owner and the temporary file lives as
    // long as the returned object.
    return std::move(*out);
}

table::Command wait_command() {
    table::Command c("wait", "Wait for Ctrl-C");
    c.hidden = true;
    // Asks for Ctrl-C to be delivered through the cancel flag, which the loop below polls. The
    // sleep command leaves this unset.
    c.ctrl_c = true;
    c.add(table::Opt{.id = "stubborn", .long_name = "stubborn", .help = "Keep waiting after the first Ctrl-C"});
    c.add(output_option());
    c.bind = [](const table::Matches& m, const table::Command&) -> std::expected<table::Run, usage::Error> {
        const bool stubborn = m.flag("stubborn").value_or(false);
        const std::optional<std::string> output = m.text("output").value_or(std::nullopt);
        // The options are captured by value, because the run is called after this function has
        // returned and must not refer to the matches.
        return table::Run([stubborn, output](const commands::GlobalArgs&,
                                             const exit::CancelFlag& cancel) -> exit::RunResult {
            // The result needs a name: a temporary would be destroyed at the end of this
            // statement, and the file with it. It is created before "ready" is printed, so a test
            // that has read that word can look for the file.
            const auto held = hold(output);
            say("ready\n");
            // The flag stays set after the first Ctrl-C, so without this the stubborn loop would
            // print its message on every pass.
            bool seen = false;
            // The deadline ends the program by itself if a test dies without stopping it. The
            // steady clock keeps it unaffected by changes of the system time.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < end) {
                // Returning, instead of exiting on the spot, runs the destructor of the held
                // output, which is what a clean stop is meant to show.
                if (cancel->load() && !stubborn) {
                    return std::unexpected(
                        core_base::error::share(core_base::error::Context("cannot write the plate", exit::Cancelled())));
                }
                if (cancel->load() && !seen) {
                    say("cancel seen\n");
                    seen = true;
                }
                // Short enough for Ctrl-C to be noticed within a few milliseconds, without keeping
                // a processor busy.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return exit::RunVerdict::Clean;
        });
    };
    return c;
}

// The counterpart to wait: ctrl_c stays unset and the run ignores its cancel flag, so an interrupt
// is not turned into a cancelled result here.
table::Command sleep_command() {
    table::Command c("sleep", "Sleep without Ctrl-C handling");
    c.hidden = true;
    c.add(output_option());
    c.bind = [](const table::Matches& m, const table::Command&) -> std::expected<table::Run, usage::Error> {
        const std::optional<std::string> output = m.text("output").value_or(std::nullopt);
        return table::Run([output](const commands::GlobalArgs&, const exit::CancelFlag&) -> exit::RunResult {
            // Held as in wait, so a test can look at what becomes of a temporary output when the
            // program is stopped without a chance to return.
            const auto held = hold(output);
            say("ready\n");
            std::this_thread::sleep_for(std::chrono::seconds(20));
            return exit::RunVerdict::Clean;
        });
    };
    return c;
}

table::Command log_command() {
    table::Command c("log", "Log one event at every level");
    c.hidden = true;
    c.bind = [](const table::Matches&, const table::Command&) -> std::expected<table::Run, usage::Error> {
        return table::Run([](const commands::GlobalArgs&, const exit::CancelFlag&) -> exit::RunResult {
            // The events go from the lowest level to the highest, one each, so the lines that
            // appear show exactly where the chosen level cuts off.
            auto lg = core_base::log::logger("quorvel_test::log");
            lg->trace("trace event");
            lg->debug("debug event");
            lg->info("info event");
            lg->warn("warn event");
            lg->error("error event");
            return exit::RunVerdict::Clean;
        });
    };
    return c;
}

table::Command progress_command() {
    table::Command c("progress", "Drive a bar through the pipeline observer");
    c.hidden = true;
    c.ctrl_c = true;
    // The default is given as text and goes through the same conversion as a typed value; the
    // check refuses anything that is not an unsigned number.
    c.add(table::Opt{.id = "layers", .long_name = "layers", .value_name = "N", .help = "Layers to write",
                     .arity = table::Arity::One, .default_text = "30", .check = values::check<values::u64>});
    c.add(table::Opt{.id = "delay_ms", .long_name = "delay-ms", .value_name = "MS", .help = "Time per layer",
                     .arity = table::Arity::One, .default_text = "20", .check = values::check<values::u64>});
    c.bind = [](const table::Matches& m, const table::Command&) -> std::expected<table::Run, usage::Error> {
        auto layers = m.defaulted<std::uint64_t>("layers", values::u64);
        if (!layers) return std::unexpected(layers.error());
        auto delay = m.defaulted<std::uint64_t>("delay_ms", values::u64);
        if (!delay) return std::unexpected(delay.error());
        return table::Run([n = *layers, ms = *delay](const commands::GlobalArgs& g,
                                                      const exit::CancelFlag& cancel) -> exit::RunResult {
            // Stays null when no bar is to be shown, for example when the global options forbid
            // it. The watcher then gets a null pointer and the loop is unchanged.
            std::unique_ptr<progress::Bar> bar;
            if (progress::shown(g)) bar = progress::bar("layers");
            std::uint64_t windows = 0;
            // The watcher is given a plain pointer to the bar and a callback that refers to the
            // counter, so both are declared before it and outlive it.
            progress::Watching watching([&](const core_slicer::sliced::Sliced&) { ++windows; }, cancel, bar.get());
            // The calls go through the base type, as the pipeline would make them, so the test
            // covers the virtual interface and not just the concrete class.
            progress::Observer& observer = watching;
            bool stopped = false;
            // Counts from 1 because the number passed on is that of layers done, which reaches n
            // at the end. With n of 0 the loop is skipped and "windows: 0" is printed.
            for (std::uint64_t i = 1; i <= n; ++i) {
                if (observer.cancelled()) {
                    stopped = true;
                    break;
                }
                // A new window starts at layers 1, 11, 21 and so on, before its first layer is
                // reported. The default of 30 layers gives 3 windows, 31 would give 4.
                if (i % 10 == 1) observer.window(core_slicer::sliced::Sliced{});
                observer.layers(i, n);
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            }
            // The bar is removed before the summary is printed, or the two would share a line on a
            // terminal.
            if (bar) bar->finish_and_clear();
            // Printed after a cancelled run as well, so a test can see how far it came. The cast
            // fits the format, since the 64-bit type is not the same basic type on every platform.
            std::printf("windows: %llu\n", static_cast<unsigned long long>(windows));
            std::fflush(stdout);
            // Here the cancellation is returned bare, without a message around it, unlike in job
            // and wait, so both forms are covered.
            if (stopped) return std::unexpected(core_base::error::share(exit::Cancelled()));
            return exit::RunVerdict::Clean;
        });
    };
    return c;
}

table::Command station_command() {
    table::Command c("station", "A command with commands of its own");
    // The command has no bind of its own: it only groups the two below, and one of them has to be
    // named.
    c.subcommand_required = true;
    table::Command send("send", "Send a file");
    send.ctrl_c = true;
    send.add(table::Positional{.id = "file", .value_name = "FILE", .help = "The file", .required = true,
                               .hint = table::Hint::File});
    // There is no default, so a missing speed stays absent and is printed as null, not 0.
    send.add(table::Opt{.id = "speed", .long_name = "speed", .value_name = "N", .help = "How fast",
                        .arity = table::Arity::One, .check = values::check<values::u32>});
    send.bind = [](const table::Matches& m, const table::Command&) -> std::expected<table::Run, usage::Error> {
        auto file = m.text("file");
        if (!file) return std::unexpected(file.error());
        auto speed = m.optional<std::uint32_t>("speed", values::u32);
        if (!speed) return std::unexpected(speed.error());
        // The positional is required, so the empty fallback is there only because the lookup
        // returns an optional.
        return table::Run([f = file->value_or(""), s = *speed](const commands::GlobalArgs& g,
                                                                const exit::CancelFlag&) -> exit::RunResult {
            // Built through json::Object, while job fills a Value table; json::print takes either.
            json::Object doc;
            doc["file"] = Value::of(f);
            doc["speed"] = s ? Value::of(*s) : Value::null();
            doc["json"] = Value::of(g.json);
            doc["quiet"] = Value::of(g.quiet);
            if (auto printed = json::print(doc); !printed) return std::unexpected(printed.error());
            return exit::RunVerdict::Clean;
        });
    };
    table::Command status("status", "Ask what it is doing");
    status.bind = [](const table::Matches&, const table::Command&) -> std::expected<table::Run, usage::Error> {
        return table::Run([](const commands::GlobalArgs&, const exit::CancelFlag&) -> exit::RunResult {
            say("idle\n");
            return exit::RunVerdict::Clean;
        });
    };
    // Each sub-command is moved in only once it is complete, because later changes to the local
    // object would not reach the table.
    c.add(std::move(send));
    c.add(std::move(status));
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    // Starts from the table of the real program and adds to it, so tests can use the real commands
    // and the extra ones side by side.
    commands::Table table = commands::Table::program();
    table.add_extra(JobCommand::command());
    table.add_extra(station_command());
    table.add_extra(wait_command());
    table.add_extra(sleep_command());
    table.add_extra(log_command());
    table.add_extra(progress_command());
    // The span includes the program name at index 0. The front end's result becomes the exit
    // status, which is what the tests check.
    return program::main(std::span<const char* const>(argv, static_cast<std::size_t>(argc)), table);
}
