/*
 * Implements `profiles` with its three sub-commands: list, show and import. Parsing and running
 * are kept apart: each sub-command's table fills a plain record, bind_sub stores that record in a
 * ProfilesCommand, and the returned closure later calls run, which picks the matching run_
 * function by the type held in `sub`. The work on the catalogue is done by quorvel_cli::profiles;
 * the code here turns its results into JSON, text or a file. Kinds of profile pass through three
 * forms on the way: the command-line word, ProfileKind, and the catalogue's own Kind.
 */
#include "quorvel_cli/profiles_command.hpp"

#include <cstdio>
#include <span>
#include <type_traits>

#include "core_base/text.hpp"
#include "core_pipeline/error.hpp"
#include "core_pipeline/output.hpp"
#include "quorvel_cli/args.hpp"
#include "quorvel_cli/json.hpp"
#include "quorvel_cli/profiles.hpp"
#include "quorvel_cli/stage.hpp"

namespace quorvel_cli::commands::profiles {
namespace {

using core_base::error::Context;
using core_base::error::SharedError;
using core_base::record::Value;
using printer_profiles::store::Kind;

// Indexed by the numeric value of ProfileKind in name(), so the order here must follow the
// enumerators. Reordering one without the other makes names and kinds disagree with no compile
// error.
constexpr std::array<std::string_view, 5> KIND_NAMES = {"printer", "resin", "support", "hollow", "drain"};

// A TOML text is small: a modest buffer in front of the temporary file.
constexpr std::size_t SHOW_BUFFER_BYTES = 64 * 1024;

// Repeats the words of KIND_NAMES because each choice also carries an optional help text. The two
// lists must stay equal: a word offered here but unknown to kind_named would get past the choices
// and then be refused in kind_of.
std::vector<table::Choice> kind_choices() {
    return {{"printer", {}},
            {"resin", {}},
            {"support", {}},
            {"hollow", "Named settings of the Hollow tool"},
            {"drain", "Named settings of the Drain tool"}};
}

// Shared by show and import, which differ in the help text alone. The row is not marked required,
// because show can do without a kind; import makes up for that with its own check after parsing.
table::Opt kind_row(std::string help) {
    return table::Opt{.id = "kind",
                      .long_name = "kind",
                      .value_name = "KIND",
                      .help = std::move(help),
                      .arity = table::Arity::One,
                      .choices = kind_choices()};
}

// Has three outcomes: an empty optional when --kind was not given, the kind when it was, and a
// usage error when the text cannot be turned into one. Callers decide whether absence is
// acceptable.
std::expected<std::optional<ProfileKind>, usage::Error> kind_of(const table::Matches& m) {
    // The parser only lets the five names through.
    return m.optional<ProfileKind>("kind", [](const std::string& text) -> std::expected<ProfileKind, std::string> {
        if (auto k = kind_named(text)) return *k;
        return std::unexpected("not a kind of profile");
    });
}

using stage::print;

// "cannot write {path}" over the system's error behind the pipeline's.
SharedError cannot_write(const std::filesystem::path& path, const core_pipeline::error::PipelineError& error) {
    const std::string text = "cannot write " + core_base::text::path_text(path);
    if (const auto* c = error.get<core_pipeline::error::PipelineError::Create>()) {
        return std::make_shared<const Context>(text, c->source);
    }
    if (const auto* io = error.get<core_pipeline::error::PipelineError::Io>()) {
        return std::make_shared<const Context>(text, io->source);
    }
    // Other kinds of pipeline error have no system error picked out here, so the whole error
    // becomes the cause and nothing is lost from the chain.
    return std::make_shared<const Context>(text, error);
}

// Replaces `path` with `text` atomically: the old file stays whole on any failure.
std::expected<void, SharedError> write_whole(const std::filesystem::path& path, std::string_view text) {
    auto out = core_pipeline::output::TempOutput::create(path, SHOW_BUFFER_BYTES);
    if (!out) return std::unexpected(cannot_write(path, out.error()));
    // A byte view over the caller's characters, not a copy, so `text` has to outlive the write
    // below.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // The stream's error goes straight in as the cause, without the unpacking that cannot_write
    // does for a PipelineError. The temporary output is discarded first, so a half-written text is
    // never committed to `path`.
    if (auto written = out->stream().write_all(bytes); !written) {
        std::move(*out).discard();
        return std::unexpected(std::make_shared<const Context>("cannot write " + core_base::text::path_text(path),
                                                               std::move(written.error())));
    }
    if (auto done = std::move(*out).commit(); !done) return std::unexpected(cannot_write(path, done.error()));
    return {};
}

// JSON is tested before quiet, so --json still prints when both are given; quiet silences the text
// listing alone. A failure to load or print comes back as an error, and a finished listing is
// Clean.
exit::RunResult run_list(const GlobalArgs& global) {
    auto listing = quorvel_cli::profiles::list();
    if (!listing) return std::unexpected(listing.error());
    if (global.json) {
        if (auto printed = json::print(quorvel_cli::profiles::to_value(*listing)); !printed) {
            return std::unexpected(printed.error());
        }
    } else if (!global.quiet) {
        print(quorvel_cli::profiles::text(*listing));
    }
    return exit::RunVerdict::Clean;
}

// Looks the profile up, writes it to a file if one was asked for, and then reports in one of three
// ways. The label comes from the profile that was found and not from a.kind, which may be absent
// when the id alone was enough.
exit::RunResult run_show(const ShowArgs& a, const GlobalArgs& global) {
    auto shown = quorvel_cli::profiles::show(a.id, a.kind);
    if (!shown) return std::unexpected(shown.error());
    const std::string_view label = printer_profiles::store::label_of(shown->kind);
    // The file is written before anything is printed, so a failed write never follows a message or
    // a JSON body saying that it worked.
    if (a.output) {
        if (auto written = write_whole(*a.output, shown->toml); !written) return std::unexpected(written.error());
    }
    if (global.json) {
        json::Object body;
        body["id"] = Value::of(a.id);
        body["kind"] = Value::of(label);
        // Exactly one of `output` and `toml` is filled. With `-o my.toml --json` the body has the
        // path and a null toml; without -o it has a null output and the full text.
        body["output"] = a.output ? Value::of(core_base::text::path_text(*a.output)) : Value::null();
        body["toml"] = a.output ? Value::null() : Value::of(shown->toml);
        if (auto printed = json::print(body); !printed) return std::unexpected(printed.error());
    } else if (a.output) {
        if (!global.quiet) {
            print(std::string(label) + " " + a.id + " written to " + core_base::text::path_text(*a.output) + "\n");
        }
    } else {
        // Quiet is not consulted here: with no output file, the TOML is the result itself and not
        // a remark about it.
        print(shown->toml);
    }
    return exit::RunVerdict::Clean;
}

// The id reported is the one the import returns, not one taken from the file name, so a caller has
// to read it from this output to refer to the new profile. As in run_list, --json wins over quiet.
exit::RunResult run_import(const ImportArgs& a, const GlobalArgs& global) {
    auto id = quorvel_cli::profiles::import(a.file, a.kind, a.printer);
    if (!id) return std::unexpected(id.error());
    if (global.json) {
        Value body = Value::make_table();
        body.set("id", Value::of(*id));
        body.set("kind", Value::of(label(a.kind)));
        if (auto printed = json::print(body); !printed) return std::unexpected(printed.error());
    } else if (!global.quiet) {
        print(std::string(label(a.kind)) + " " + core_base::text::path_text(a.file) + " imported as " + *id + "\n");
    }
    return exit::RunVerdict::Clean;
}

// Binds one sub-command: its arguments fill `Args`, which becomes the command's record.
template <class Args>
table::Bind bind_sub() {
    // Runs at parse time and does no work on profiles: it either returns a usage error or a Run to
    // be called later. ListArgs takes no arguments, so its branch skips the matches altogether.
    return [](const table::Matches& own, const table::Command&) -> std::expected<table::Run, usage::Error> {
        ProfilesCommand command;
        if constexpr (std::is_same_v<Args, ListArgs>) {
            command.sub = ListArgs{};
        } else {
            auto args = Args::from_arg_matches(own);
            if (!args) return std::unexpected(args.error());
            command.sub = std::move(*args);
        }
        // The closure owns the command by value, since the local `command` is gone by the time the
        // closure is called.
        return table::Run([c = std::move(command)](const GlobalArgs& global, const exit::CancelFlag&) {
            return c.run(global);
        });
    };
}

}  // namespace

// The cast has no range check, so `kind` must be one of the declared enumerators.
std::string_view name(ProfileKind kind) { return KIND_NAMES[static_cast<std::size_t>(kind)]; }

// The inverse of name(), by exact comparison: "resin" gives Resin, while "Resin" or an empty text
// gives nullopt. It walks PROFILE_KINDS, so a kind left out of that list cannot be named on the
// command line.
std::optional<ProfileKind> kind_named(std::string_view text) {
    for (const ProfileKind k : PROFILE_KINDS) {
        if (name(k) == text) return k;
    }
    return std::nullopt;
}

Kind catalogue_kind(ProfileKind kind) {
    switch (kind) {
        case ProfileKind::Printer: return Kind::Printer;
        case ProfileKind::Resin: return Kind::Resin;
        case ProfileKind::Support: return Kind::Support;
        case ProfileKind::Hollow: return Kind::Hollow;
        case ProfileKind::Drain: return Kind::Drain;
    }
    // Reached only by a value that is none of the five enumerators. A new kind needs its own case
    // above, or it would be taken for a printer.
    return Kind::Printer;
}

// The catalogue's wording for messages and JSON, as against name(), which gives the word typed
// after --kind.
std::string_view label(ProfileKind kind) { return printer_profiles::store::label_of(catalogue_kind(kind)); }

void ShowArgs::augment_args(table::Command& command) {
    command.add(table::Positional{
        .id = "id",
        .value_name = "ID",
        .help = "The profile's id, as `profiles list` prints it",
        .required = true,
    });
    command.add(kind_row("Which kind of profile, when two kinds share the id"));
    command.add(table::Opt{
        .id = "output",
        .long_name = "output",
        .short_name = 'o',
        .value_name = "PATH",
        .help = "Write the TOML to this file instead of printing it",
        .arity = table::Arity::One,
        .utf8 = false,
        .hint = table::Hint::File,
    });
}

// Turns matches into the record that run_show reads. The kind and the output may both stay empty:
// an empty kind leaves the lookup to the id alone, and an empty output means printing.
std::expected<ShowArgs, usage::Error> ShowArgs::from_arg_matches(const table::Matches& m) {
    ShowArgs a;
    std::optional<std::string> id;
    QUORVEL_TAKE(id, m.text("id"));
    // The positional is declared required, yet text() still hands back an optional, so absence is
    // turned into a usage error before the value is dereferenced.
    if (!id) return std::unexpected(table::Matches::missing("id"));
    a.id = std::move(*id);
    QUORVEL_TAKE(a.kind, kind_of(m));
    std::optional<std::string> output;
    QUORVEL_TAKE(output, m.text("output"));
    if (output) a.output = std::filesystem::path(*output);
    return a;
}

void ImportArgs::augment_args(table::Command& command) {
    command.add(table::Positional{
        .id = "file",
        .value_name = "FILE",
        .help = "The exported profile, a TOML file",
        .required = true,
        .utf8 = false,
        .hint = table::Hint::File,
    });
    command.add(kind_row("What the file holds"));
    command.add(table::Opt{
        .id = "printer",
        .long_name = "printer",
        .value_name = "ID",
        .help = "The printer a resin is set up on, by id; it keeps whatever else it was tuned for",
        .arity = table::Arity::One,
    });
}

std::expected<ImportArgs, usage::Error> ImportArgs::from_arg_matches(const table::Matches& m) {
    ImportArgs a;
    std::optional<std::string> file;
    QUORVEL_TAKE(file, m.text("file"));
    if (!file) return std::unexpected(table::Matches::missing("file"));
    a.file = std::filesystem::path(*file);
    std::optional<ProfileKind> kind;
    QUORVEL_TAKE(kind, kind_of(m));
    // The table has no required options; the parser's own wording for a missing one.
    if (!kind) {
        // An otherwise unused row is built, with empty help, just to have the option shown the way
        // the table itself would show it.
        return std::unexpected(usage::Error::invalid("the following required arguments were not provided:\n  " +
                                                     kind_row({}).display()));
    }
    a.kind = *kind;
    QUORVEL_TAKE(a.printer, m.text("printer"));
    return a;
}

#undef QUORVEL_TAKE

// The last branch takes whatever is neither list nor show. Adding another alternative to `sub`
// therefore needs its own branch here, since run_import accepts nothing but ImportArgs.
exit::RunResult ProfilesCommand::run(const GlobalArgs& global) const {
    return std::visit(
        [&global](const auto& a) -> exit::RunResult {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, ListArgs>) {
                return run_list(global);
            } else if constexpr (std::is_same_v<A, ShowArgs>) {
                return run_show(a, global);
            } else {
                return run_import(a, global);
            }
        },
        sub);
}

table::Command ProfilesCommand::command() {
    table::Command c;
    table::Command list("list", "List every printer, resin, support profile and tool preset, the user's own marked");
    list.bind = bind_sub<ListArgs>();
    table::Command show("show", "Print one profile as TOML, the starting point for one of your own");
    ShowArgs::augment_args(show);
    show.bind = bind_sub<ShowArgs>();
    table::Command import("import",
                          "Take a profile file someone exported into your own catalogue, under an id of its own: an "
                          "import never writes over what you have");
    ImportArgs::augment_args(import);
    import.bind = bind_sub<ImportArgs>();
    // Each sub-command is moved into the parent, so its arguments and its bind must be in place
    // before this point.
    c.add(std::move(list));
    c.add(std::move(show));
    c.add(std::move(import));
    c.subcommand_required = true;
    return c;
}

}  // namespace quorvel_cli::commands::profiles
