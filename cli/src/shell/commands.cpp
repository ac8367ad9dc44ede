/*
 * Builds the tree of subcommands, turns parsed arguments into one action to run, and sets up
 * logging. Table holds each subcommand in a slot chosen by its Tag, and root() copies them under
 * the top command next to the global options. Cli::from_arg_matches walks down that tree along the
 * matched subcommands and lets the last one bind its arguments. run() then calls the bound action
 * with the global options. The matches and the root passed in have to come from the same tree, or
 * the walk ends in an error.
 */
#include "quorvel_cli/commands.hpp"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <unistd.h>

#include <cstdlib>

#include "core_base/display.hpp"
#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "quorvel_cli/batch.hpp"
#include "quorvel_cli/completions.hpp"
#include "quorvel_cli/convert.hpp"
#include "quorvel_cli/estimate.hpp"
#include "quorvel_cli/info.hpp"
#include "quorvel_cli/inspect.hpp"
#include "quorvel_cli/options.hpp"
#include "quorvel_cli/parse.hpp"
#include "quorvel_cli/printer.hpp"
#include "quorvel_cli/profiles_command.hpp"
#include "quorvel_cli/program.hpp"
#include "quorvel_cli/slice.hpp"

namespace quorvel_cli::commands {

std::string_view version() { return QUORVEL_VERSION; }

void GlobalArgs::augment_args(table::Command& command) { command.add(options::global()); }

std::expected<GlobalArgs, usage::Error> GlobalArgs::from_arg_matches(const table::Matches& m) {
    GlobalArgs g;
    // Each read is checked before the next, so the first option that fails is the one reported,
    // and nothing is stored until all have passed.
    auto json = m.flag("json");
    if (!json) return std::unexpected(json.error());
    auto quiet = m.flag("quiet");
    if (!quiet) return std::unexpected(quiet.error());
    auto verbose = m.count("verbose");
    if (!verbose) return std::unexpected(verbose.error());
    auto no_progress = m.flag("no_progress");
    if (!no_progress) return std::unexpected(no_progress.error());
    auto config = m.text("config");
    if (!config) return std::unexpected(config.error());
    g.json = *json;
    g.quiet = *quiet;
    g.verbose = *verbose;
    g.no_progress = *no_progress;
    // Two layers are unwrapped here: the outer one, checked above, is the read itself, and the
    // inner one is empty when the option was not given.
    if (*config) g.config = std::filesystem::path(**config);
    return g;
}

// The tag's number is the index, so SUBCOMMANDS has to list its entries in the order of the Tag
// enumeration.
const Entry& entry(Tag tag) { return SUBCOMMANDS[static_cast<std::size_t>(tag)]; }

// The name and description come from SUBCOMMANDS and replace those the command brought along.
// Adding the same tag again replaces the earlier command.
void Table::add(Tag tag, table::Command command) {
    const Entry& e = entry(tag);
    command.name = std::string(e.name);
    command.about = std::string(e.about);
    // These two do nothing by themselves and need a further subcommand after them.
    if (tag == Tag::Profiles || tag == Tag::Printer) command.subcommand_required = true;
    slots_[static_cast<std::size_t>(tag)] = std::move(command);
}

void Table::add_extra(table::Command command) { extra_.push_back(std::move(command)); }

table::Command Table::root() const {
    table::Command root("quorvel", "Command line front end for Quorvel.");
    root.version = std::string(version());
    root.subcommand_required = true;
    GlobalArgs::augment_args(root);
    // The order is that of the tags, whatever order add() was called in, and unused slots are
    // passed over. The commands are copied, so the table can build a root again. Extra commands
    // follow in the order they were added.
    for (const auto& slot : slots_) {
        if (slot) root.add(*slot);
    }
    for (const table::Command& c : extra_) root.add(c);
    return root;
}

Table Table::program() {
    Table t;
    t.add(Tag::Slice, slice::SliceCommand::command());
    t.add(Tag::Estimate, estimate::EstimateCommand::command());
    t.add(Tag::Batch, batch::BatchCommand::command());
    t.add(Tag::Inspect, inspect::InspectCommand::command());
    t.add(Tag::Info, info::InfoCommand::command());
    t.add(Tag::Convert, convert::ConvertCommand::command());
    t.add(Tag::Profiles, profiles::ProfilesCommand::command());
    t.add(Tag::Printer, printer::PrinterCommand::command());
    t.add(Tag::Completions, completions::CompletionsCommand::command());
    return t;
}

std::expected<Cli, usage::Error> Cli::from_arg_matches(const table::Matches& m, const table::Command& root) {
    auto global = GlobalArgs::from_arg_matches(m);
    if (!global) return std::unexpected(global.error());
    // Checked before the walk, so the loop below runs at least once and the path of a finished Cli
    // is never empty.
    if (!m.sub) return std::unexpected(usage::Error::invalid("a subcommand is required but one was not provided"));
    Cli cli;
    cli.global = *global;
    // `command` and `own` move down together, one in the tree and one in the matches. They point
    // into `root` and `m` and own nothing. A subcommand of a subcommand leaves two names in the
    // path.
    const table::Command* command = &root;
    const table::Matches* own = &m;
    while (own->sub) {
        const table::Command* next = command->find_subcommand(own->sub->name);
        if (next == nullptr) {
            return std::unexpected(usage::Error::invalid("the subcommand '" + own->sub->name + "' wasn't recognized"));
        }
        command = next;
        own = own->sub.get();
        cli.path.push_back(command->name);
    }
    // A command without a bind function cannot run by itself, so a walk that ends on one is an
    // error.
    if (!command->bind) {
        return std::unexpected(usage::Error::invalid("the subcommand '" + command->name + "' wasn't recognized"));
    }
    // Gets the matches of the innermost subcommand only. The global options were read from the top
    // level and reach the action later, through run().
    auto run = command->bind(*own, root);
    if (!run) return std::unexpected(run.error());
    cli.run = std::move(*run);
    cli.ctrl_c = command->ctrl_c;
    return cli;
}

// Needs a Cli from from_arg_matches, which is where the action is set.
exit::RunResult run(const Cli& cli, const exit::CancelFlag& cancel) { return cli.run(cli.global, cancel); }

void init_tracing(const GlobalArgs& global) {
    const bool colour = core_base::display::colour_wanted_on(STDERR_FILENO);

    core_base::log::Filter filter = core_base::log::Filter::level(core_base::log::Level::info);
    // A filter from the environment overrides the flags, and quiet overrides verbose. With none of
    // them the level stays at info; one verbose flag gives debug, and two or more give trace.
    if (auto from_env = core_base::log::filter_from_env()) {
        filter = *from_env;
    } else if (global.quiet) {
        filter = core_base::log::Filter::level(core_base::log::Level::err);
    } else if (global.verbose == 1) {
        filter = core_base::log::Filter::level(core_base::log::Level::debug);
    } else if (global.verbose >= 2) {
        filter = core_base::log::Filter::level(core_base::log::Level::trace);
    }

    spdlog::sink_ptr sink;
    if (colour) {
        // The choice was made above, so the sink is told to colour without checking the terminal
        // again. Both sinks write to standard error, which keeps log lines out of the output.
        sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::always);
    } else {
        sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    }
    // Set before the sink is installed, so that the first line logged already has this format. It
    // gets the same colour choice as the sink.
    sink->set_formatter(core_base::log::line_formatter(colour));
    core_base::log::install(sink, filter);
}

}  // namespace quorvel_cli::commands
