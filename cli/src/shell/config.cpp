/*
 * Merges options from a TOML file into the command line by writing them as arguments and parsing a
 * second time. matches_from() parses once to learn the file's path, the chosen commands and where
 * each value came from. collect() then walks the file's tables alongside those commands, and
 * flags() spells out each entry. The enlarged argument list goes through the same parser, so
 * values from the file meet the same checks as typed ones.
 */
#include "quorvel_cli/config.hpp"

#include <algorithm>

#include "core_base/number.hpp"
#include "core_base/stream.hpp"
#include "core_base/text.hpp"
#include "core_base/toml.hpp"
#include "quorvel_cli/parse.hpp"

namespace quorvel_cli::config {
namespace {

using core_base::record::Kind;
using core_base::record::Value;

// Reads the file and gathers the arguments it adds, walking the chosen commands.
std::expected<std::vector<std::string>, usage::Error> collect(const std::filesystem::path& path,
                                                              const table::Command& root,
                                                              const table::Matches& first) {
    const std::string shown = core_base::text::path_text(path);
    auto bytes = core_base::stream::read_file(path);
    if (!bytes) return std::unexpected(usage::Error::invalid("cannot read " + shown + ": " + bytes.error().message()));
    const std::string text(bytes->begin(), bytes->end());
    if (!core_base::text::is_utf8(text)) {
        return std::unexpected(usage::Error::invalid("cannot read " + shown + ": stream did not contain valid UTF-8"));
    }
    auto doc = core_base::toml::parse(text);
    if (!doc) return std::unexpected(usage::Error::invalid(shown + " is not TOML: " + doc.error().message()));

    std::vector<std::string> collected;
    const table::Command* command = &root;
    const table::Matches* results = &first;
    const Value* level = &*doc;
    // Each round handles one command: its plain entries first, then a step down to the chosen
    // sub-command. command, results and level must always describe the same depth.
    for (;;) {
        std::vector<const core_base::record::Entry*> entries;
        for (const auto& e : level->table) entries.push_back(&e);
        // Sorting by key makes the order of the added arguments, and which bad key is reported
        // first, independent of the order in the file.
        std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
        for (const auto* e : entries) {
            // Tables are sections for sub-commands and are not options here. One that belongs to a
            // command not chosen is passed over without an error.
            if (e->value.kind == Kind::Table) continue;
            // Keys are long option names. An unknown one is an error even if nothing else in the
            // file applies.
            const table::Declared* d = command->find_long(e->key);
            if (d == nullptr) {
                return std::unexpected(usage::Error::invalid("`quorvel " + command->name + "` takes no --" + e->key));
            }
            const table::Source source = results->source(d->opt.id);
            // The command line and the environment win over the file. With jobs = 4 in the file
            // and --jobs=2 typed, nothing is added and 2 stays.
            if (source == table::Source::CommandLine || source == table::Source::Environment) continue;
            auto added = flags(e->key, e->value, collected);
            if (!added) return std::unexpected(usage::Error::invalid(added.error()));
        }
        if (!results->sub) break;
        const Value* next = level->find(results->sub->name);
        const table::Command* sub = command->find_subcommand(results->sub->name);
        // Ends the walk when the file has no section for the chosen command; deeper sections could
        // only sit inside that one.
        if (next == nullptr || next->kind != Kind::Table || sub == nullptr) break;
        command = sub;
        results = results->sub.get();
        level = next;
    }
    return collected;
}

}  // namespace

// Appends the arguments for one entry: jobs = 4 gives --jobs=4, and an array [1, 2] gives the
// option twice. On an error, items already appended stay in out, so the caller has to discard it,
// as collect() does.
std::expected<void, std::string> flags(std::string_view key, const Value& value, std::vector<std::string>& out) {
    const std::string k(key);
    switch (value.kind) {
        case Kind::String: out.push_back("--" + k + "=" + value.string); return {};
        case Kind::Int: out.push_back("--" + k + "=" + std::to_string(value.int_value)); return {};
        case Kind::UInt: out.push_back("--" + k + "=" + std::to_string(value.uint_value)); return {};
        case Kind::Float:
            out.push_back("--" + k + "=" +
                          (value.single ? core_base::number::text(static_cast<float>(value.float_value))
                                        : core_base::number::text(value.float_value)));
            return {};
        case Kind::Bool:
            // A switch has no written form for false, so false adds nothing and cannot undo a
            // default.
            if (value.boolean) out.push_back("--" + k);
            return {};
        case Kind::Array:
            for (const Value& item : value.array) {
                if (item.kind == Kind::Table) return std::unexpected("--" + k + " cannot be written as a table");
                // Recurses with the same key, so nested arrays come out flat and an empty array
                // adds nothing.
                auto r = flags(key, item, out);
                if (!r) return r;
            }
            return {};
        case Kind::DateTime: return std::unexpected("--" + k + " cannot be written as a datetime");
        case Kind::Table: return std::unexpected("--" + k + " cannot be written as a table");
        case Kind::Null: return {};
    }
    return {};
}

std::expected<table::Matches, usage::Error> matches_from(std::span<const std::string> args, const table::Command& root) {
    auto first = parse::parse(root, args);
    if (!first) return first;
    const std::vector<std::string>* config = first->raw("config");
    // Without a config option that was really given, the first parse is already the answer.
    if (config == nullptr || config->empty() || !first->given("config")) return first;

    auto collected = collect(std::filesystem::path(config->front()), root, *first);
    if (!collected) return std::unexpected(collected.error());
    if (collected->empty()) return first;

    // The file's arguments go before the first "--", so they are read as options of
    // the deepest chosen command.
    std::vector<std::string> second;
    // The search starts behind the program name. Adding --k=v to "quorvel a -- x" gives "quorvel a
    // --k=v -- x"; with no "--" the marker is the end and the additions go last.
    const auto marker = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), std::string("--"));
    second.insert(second.end(), args.begin(), marker);
    second.insert(second.end(), collected->begin(), collected->end());
    second.insert(second.end(), marker, args.end());
    // This result is final: the file is not read again.
    return parse::parse(root, second);
}

std::expected<commands::Cli, usage::Error> parse_from(std::span<const std::string> args, const table::Command& root) {
    auto m = matches_from(args, root);
    if (!m) return std::unexpected(m.error());
    return commands::Cli::from_arg_matches(*m, root);
}

}  // namespace quorvel_cli::config
