/*
 * Builds a command tree as plain data and runs the parser over it inside the test process, so a
 * test can look at matches or error text without starting the program. A command line goes through
 * parse_words, which puts the program name in front and parses the words against the tree it is
 * given, such as the one from test_root. The run callbacks bound here do no work and return Clean,
 * so they exercise parsing and binding only.
 */
#pragma once
// A command tree for in-process tests: the program's own sub-commands plus `job`
// (inputs, a secret option with an environment variable, and the job options) and
// `station` with sub-commands of its own.

#include <string>
#include <vector>

#include "quorvel_cli/args.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/config.hpp"
#include "quorvel_cli/parse.hpp"

namespace quorvel_cli::harness {

inline constexpr const char* TOKEN_VARIABLE = "QUORVEL_IN_PROCESS_TOKEN";

inline table::Command test_root() {
    commands::Table t = commands::Table::program();
    table::Command job("job", "Print what was parsed");
    job.add(table::Positional{.id = "inputs", .value_name = "INPUTS", .help = "Anything", .variadic = true});
    job.add(table::Opt{.id = "token", .long_name = "token", .value_name = "TOKEN", .help = "A secret",
                       .arity = table::Arity::One, .secret = true, .env = TOKEN_VARIABLE});
    args::JobArgs::augment_args(job);
    // The record is built only to learn whether the matched options convert. A failure is passed
    // on as the bind error; on success the record is dropped, since the run uses none of it.
    job.bind = [](const table::Matches& m, const table::Command&) -> std::expected<table::Run, usage::Error> {
        auto record = args::JobArgs::from_arg_matches(m);
        if (!record) return std::unexpected(record.error());
        return table::Run([](const commands::GlobalArgs&, const exit::CancelFlag&) -> exit::RunResult {
            return exit::RunVerdict::Clean;
        });
    };
    t.add_extra(job);

    table::Command station("station", "A command with commands of its own");
    station.subcommand_required = true;
    table::Command send("send", "Send a file");
    send.ctrl_c = true;
    send.add(table::Positional{.id = "file", .value_name = "FILE", .help = "The file", .required = true});
    send.add(table::Opt{.id = "speed", .long_name = "speed", .value_name = "N", .help = "How fast",
                        .arity = table::Arity::One, .check = values::check<values::u32>});
    send.bind = [](const table::Matches&, const table::Command&) -> std::expected<table::Run, usage::Error> {
        return table::Run([](const commands::GlobalArgs&, const exit::CancelFlag&) -> exit::RunResult {
            return exit::RunVerdict::Clean;
        });
    };
    // send is moved into station, so its options, ctrl_c and bind must all be set before this
    // point.
    station.add(std::move(send));
    station.add(table::Command("status", "Ask what it is doing"));
    t.add_extra(station);
    return t.root();
}

inline std::vector<std::string> argv(std::vector<std::string> words) {
    // The parser gets the program name as its first word, as main would: {"job", "a"} becomes
    // {"quorvel", "job", "a"}.
    words.insert(words.begin(), "quorvel");
    return words;
}

// The matches of one command line, or the error's first line.
inline std::expected<table::Matches, std::string> parse_words(const table::Command& root,
                                                              std::vector<std::string> words) {
    const std::vector<std::string> args = argv(std::move(words));
    auto m = parse::parse(root, args);
    if (!m) return std::unexpected(m.error().headline());
    return *m;
}

}  // namespace quorvel_cli::harness
