#pragma once
// The top of `quorvel`: the global options, the table of sub-commands, the parsed
// command line (`Cli`), the dispatcher and the logging set-up.
//
// A sub-command joins the program by being registered in the table under its tag:
//
//   table::Command c;                       // name and description come from the table
//   c.add(table::Positional{...});          // its own arguments and options
//   args::JobArgs::augment_args(c);         // shared groups, each under its heading
//   c.ctrl_c = true;                        // Ctrl-C raises the cancel flag for it
//   c.bind = commands::bind<SliceCommand>();
//   table.add(commands::Tag::Slice, std::move(c));
//
// where `SliceCommand::from_arg_matches(const table::Matches&)` fills the record
// (returning `std::expected<SliceCommand, usage::Error>`) and `run(const GlobalArgs&,
// const exit::CancelFlag&) const` (or `run(const GlobalArgs&) const` for commands that
// are never cancelled) does the work. `Table::program()` lists every registration.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"

namespace quorvel_cli::commands {

// The version the program and every file it writes name.
[[nodiscard]] std::string_view version();

// The global options, accepted before or after the sub-command at any depth.
struct GlobalArgs {
    bool json = false;
    bool quiet = false;
    std::uint8_t verbose = 0;
    bool no_progress = false;
    std::optional<std::filesystem::path> config;

    static void augment_args(table::Command& command);
    static std::expected<GlobalArgs, usage::Error> from_arg_matches(const table::Matches& matches);
};

// The sub-commands in their fixed order: the order of dispatch and of help.
enum class Tag : std::uint8_t { Slice, Estimate, Batch, Inspect, Info, Convert, Profiles, Printer, Completions };

struct Entry {
    Tag tag;
    std::string_view name;
    std::string_view about;
};

inline constexpr std::array<Entry, 9> SUBCOMMANDS = {{
    {Tag::Slice, "slice",
     "Slice models, a plate file or a project into a printable file, or a PNG stack for a name with no extension"},
    {Tag::Estimate, "estimate",
     "What a plate would take to print \u2014 layers, time, resin, weight, price, the layers likely to fail \u2014 "
     "with nothing written"},
    {Tag::Batch, "batch",
     "Slice every model in a directory: one file and one JSON report each, and `batch.json` over the lot"},
    {Tag::Inspect, "inspect", "Load and repair a model and say what was found, without slicing it"},
    {Tag::Info, "info", "Open a sliced file, print what it states and decode every layer, or take one out"},
    {Tag::Convert, "convert", "Write a sliced file again in another container, for a machine with the same panel"},
    {Tag::Profiles, "profiles", "The printers and resins in the catalogue"},
    {Tag::Printer, "printer", "Find printers on the network, ask one what it is doing, send it a file"},
    {Tag::Completions, "completions", "Print the completion script for a shell, to be sourced from its startup file"},
}};

[[nodiscard]] const Entry& entry(Tag tag);

// The sub-command table: which of the nine sub-commands exist, each with its options
// and its run.
class Table {
public:
    // Registers a sub-command. Its name and description are the table's; "profiles"
    // and "printer" require one of their own sub-commands.
    void add(Tag tag, table::Command command);
    // A command outside the nine, listed after them (for programs built on this one,
    // such as test drivers).
    void add_extra(table::Command command);

    // The top-level command "quorvel": description, version, the global options, then
    // the registered sub-commands in tag order, then the extra ones.
    [[nodiscard]] table::Command root() const;

    // The program's table: every sub-command built so far.
    [[nodiscard]] static Table program();

private:
    std::array<std::optional<table::Command>, SUBCOMMANDS.size()> slots_;
    std::vector<table::Command> extra_;
};

// The whole parsed command line: the global options and the chosen sub-command's run
// with its record filled.
struct Cli {
    GlobalArgs global;
    std::vector<std::string> path;  // the chosen sub-command's words: {"printer", "send"}
    bool ctrl_c = false;            // the chosen sub-command stops cleanly on Ctrl-C
    table::Run run;

    // Fills the global options, then the chosen sub-command's record.
    static std::expected<Cli, usage::Error> from_arg_matches(const table::Matches& matches, const table::Command& root);
};

// Runs the chosen sub-command and returns its result unchanged.
[[nodiscard]] exit::RunResult run(const Cli& cli, const exit::CancelFlag& cancel);

// Installs the process-wide logging: standard error, the filter from RUST_LOG when it
// is set and valid, else from -q/-v; colour as `core_base::display::colour_wanted` says
// for the process's environment and standard error.
void init_tracing(const GlobalArgs& global);

// The binding of a record type to its command: fills the record from the command's
// own result, then runs it with the global options (and the cancel flag when its run
// takes one).
template <class Record>
table::Bind bind() {
    return [](const table::Matches& own, const table::Command&) -> std::expected<table::Run, usage::Error> {
        auto record = Record::from_arg_matches(own);
        if (!record) return std::unexpected(record.error());
        return table::Run([r = std::move(*record)](const GlobalArgs& global,
                                                   const exit::CancelFlag& cancel) mutable -> exit::RunResult {
            if constexpr (requires { r.run(global, cancel); }) {
                return r.run(global, cancel);
            } else {
                return r.run(global);
            }
        });
    };
}

}  // namespace quorvel_cli::commands
