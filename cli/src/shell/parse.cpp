/*
 * Turns the program's arguments into a tree of matches for the command table, or into an error
 * object that can also carry help or version text. The arguments are first rewritten into a plain
 * token list by a walk that tracks which sub-command is in force, then a CLI11 app built from the
 * same table parses those tokens. CLI11 is used mainly to place arguments; repeats, choices,
 * environment values, defaults, conflicts and required arguments are checked here afterwards, so
 * the messages and their order are this code's own. Both passes look options up through the same
 * per-command view of the table, so they must agree on which options a command accepts. Results
 * are gathered command by command, with global options stored in the top result, and are linked
 * into a chain at the end.
 */
#include "quorvel_cli/parse.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "core_base/text.hpp"
#include "quorvel_cli/help.hpp"

namespace quorvel_cli::parse {
namespace {

using table::Arity;
using table::Command;
using table::Declared;
using table::Matches;
using table::Opt;
using table::Positional;
using table::Source;

constexpr std::string_view HELP_COMMAND = "help";

// The object is a function-local static because Level and Node keep its address; a temporary would
// leave them with dangling pointers.
const Opt& help_option() {
    static const Opt o{.id = "help", .long_name = "help", .short_name = 'h', .help = "Print help"};
    return o;
}

const Opt& version_option() {
    static const Opt o{.id = "version", .long_name = "version", .short_name = 'V', .help = "Print version"};
    return o;
}

// One command as the parser sees it: the options it accepts, help and version
// included.
struct Level {
    std::vector<const Command*> path;
    // Must stay after path and before options: the constructor computes it from the path member,
    // and options is then filled with pointers to its rows.
    std::vector<Declared> declared;      // own and global options, in help order
    std::vector<const Opt*> options;     // the same, with help (and version at the top)

    explicit Level(std::vector<const Command*> p) : path(std::move(p)), declared(help::accepted(path)) {
        for (const Declared& d : declared) options.push_back(&d.opt);
        options.push_back(&help_option());
        // Version is accepted at the top level only, and only when the root command has a version
        // text; declare repeats this test and the two must stay in step.
        if (path.size() == 1 && !path.front()->version.empty()) options.push_back(&version_option());
    }
    // Copying is off because options points at rows reached through declared, and a member-wise
    // copy would go on pointing at the rows of the original.
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

    [[nodiscard]] const Command& command() const { return *path.back(); }
    [[nodiscard]] const Opt* by_long(std::string_view name) const {
        for (const Opt* o : options) {
            if (o->long_name == name) return o;
        }
        return nullptr;
    }
    [[nodiscard]] const Opt* by_short(char c) const {
        for (const Opt* o : options) {
            if (o->short_name == c) return o;
        }
        return nullptr;
    }
    [[nodiscard]] std::string usage() const { return help::usage(path); }
    // Attaches the usage text of this command, so the level an error is raised on decides which
    // usage the user sees.
    [[nodiscard]] usage::Error error(std::string message) const {
        return usage::Error::usage(std::move(message), usage());
    }
};

bool valid_first(char c) {
    // The cast matters for bytes above 127: where char is signed they would reach isalnum as
    // negative values, which is undefined.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '?' || c == '@';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class Token { Terminator, Long, Short, Word };

// How CLI11 classifies an argument (no option of ours has a digit as short name, so
// "-5" is a value).
Token classify(std::string_view t) {
    // A lone "-" and forms such as "---x" match none of the three tests and end up as words.
    if (t == "--") return Token::Terminator;
    if (t.size() > 2 && t[0] == '-' && t[1] == '-' && valid_first(t[2])) return Token::Long;
    if (t.size() > 1 && t[0] == '-' && t[1] != '-' && valid_first(t[1]) && !is_digit(t[1])) return Token::Short;
    return Token::Word;
}

// Searches the whole command tree, not just the current level, because a secret option typed at
// the wrong command must still be recognised when the error message is built.
bool any_secret(const Command& c, std::string_view long_name) {
    for (const Declared& d : c.options) {
        if (d.opt.secret && d.opt.long_name == long_name) return true;
    }
    return std::any_of(c.subcommands.begin(), c.subcommands.end(),
                       [&](const Command& s) { return any_secret(s, long_name); });
}

// An argument as messages show it: a secret option's value is never echoed.
std::string shown(const Command& root, std::string_view token) {
    if (classify(token) == Token::Long) {
        const std::size_t eq = token.find('=');
        // For "--token=abc" the "=" is at index 7, so the name is the 5 characters from index 2;
        // if any command marks "token" as secret, only "--token" is returned.
        if (eq != std::string_view::npos && any_secret(root, token.substr(2, eq - 2))) {
            return std::string(token.substr(0, eq));
        }
    }
    return core_base::text::lossy_utf8(token);
}

// The arguments as CLI11 is given them: a value that is attached but empty or to a
// short option after "=" stands on its own, short bundles are split, and the words
// after "--" are kept apart (CLI11 hands them to the wrong command).
struct Prepared {
    std::vector<std::string> tokens;
    std::vector<std::string> trailing;
};

// Walks the words once, left to right, and rewrites them so that a known option and its value
// become two separate tokens. Options the current level does not know pass through for CLI11 to
// reject, while a missing value or a value given to a flag is reported at once, with the usage of
// the level reached so far.
std::expected<Prepared, usage::Error> prepare(const Command& root, std::span<const std::string> words) {
    Prepared out;
    // The level in force for the next word. The lambdas below capture it by reference, so their
    // errors follow it when it is replaced.
    auto level = std::make_unique<Level>(std::vector<const Command*>{&root});
    bool in_help = false;

    auto missing_value = [&](const Opt& o) {
        return level->error("a value is required for '" + o.display() + "' but none was supplied");
    };
    auto flag_value = [&](const Opt& o, std::string_view value) {
        return level->error("unexpected value '" + core_base::text::lossy_utf8(value) + "' for '--" + o.long_name +
                            "' found; no more were expected");
    };
    // The separate value of option `o` at words[i + 1].
    auto next_value = [&](std::size_t& i, const Opt& o) -> std::expected<std::string, usage::Error> {
        if (i + 1 >= words.size()) return std::unexpected(missing_value(o));
        const std::string& next = words[i + 1];
        if (next == "--") return std::unexpected(missing_value(o));
        if (next.size() > 1 && next[0] == '-' && !o.hyphen_values) return std::unexpected(missing_value(o));
        ++i;
        return next;
    };

    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& t = words[i];
        switch (classify(t)) {
            case Token::Terminator:
                // Everything after the first "--" is kept verbatim, including words that look like
                // options, and is matched to positional arguments or help words after CLI11 has
                // run.
                out.trailing.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
                return out;
            case Token::Word: {
                const Command& here = level->command();
                // Once the help word is seen, later words name commands to describe. The level
                // then stays put and options are no longer looked up, so no value is demanded for
                // them.
                if (!in_help && !here.subcommands.empty()) {
                    if (t == HELP_COMMAND) {
                        in_help = true;
                    } else if (const Command* sub = here.find_subcommand(t)) {
                        // The path is copied before level is replaced, since the replacement
                        // destroys the old Level. From here on options are looked up among those
                        // of the sub-command, which include the globals.
                        std::vector<const Command*> path = level->path;
                        path.push_back(sub);
                        level = std::make_unique<Level>(std::move(path));
                    }
                }
                out.tokens.push_back(t);
                break;
            }
            case Token::Long: {
                const std::size_t eq = t.find('=');
                const std::string name = t.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
                const Opt* o = in_help ? nullptr : level->by_long(name);
                if (o == nullptr) {
                    // Unknown names are passed on whole, "=" part included, so that the later
                    // error can quote them and hide a secret value.
                    out.tokens.push_back(t);
                    break;
                }
                if (!o->takes_value()) {
                    if (eq != std::string::npos) return std::unexpected(flag_value(*o, t.substr(eq + 1)));
                    out.tokens.push_back(t);
                    break;
                }
                if (eq != std::string::npos) {
                    // "--name=" gives the two tokens "--name" and "", so an explicitly empty value
                    // survives as a value instead of looking like a missing one.
                    out.tokens.push_back("--" + name);
                    out.tokens.push_back(t.substr(eq + 1));
                    break;
                }
                auto v = next_value(i, *o);
                if (!v) return std::unexpected(v.error());
                out.tokens.push_back(t);
                out.tokens.push_back(std::move(*v));
                break;
            }
            case Token::Short: {
                // Splits a bundle letter by letter until a letter takes a value or is unknown.
                // With v a flag and o taking a value, "-vofile" becomes "-v", "-o", "file".
                for (std::size_t j = 1; j < t.size(); ++j) {
                    const char c = t[j];
                    const Opt* o = in_help ? nullptr : level->by_short(c);
                    if (o == nullptr) {
                        // The unknown letter keeps everything after it: with only v known, "-vxy"
                        // gives "-v" and "-xy", and the error will then name "-xy".
                        out.tokens.push_back("-" + t.substr(j));
                        break;
                    }
                    const std::string name = std::string("-") + c;
                    if (!o->takes_value()) {
                        if (j + 1 < t.size() && t[j + 1] == '=') return std::unexpected(flag_value(*o, t.substr(j + 2)));
                        out.tokens.push_back(name);
                        continue;
                    }
                    std::string rest = t.substr(j + 1);
                    if (!rest.empty()) {
                        // Just one "=" is dropped, so "-o=x" yields "x" and "-o==x" yields "=x".
                        if (rest.front() == '=') rest.erase(0, 1);
                        out.tokens.push_back(name);
                        out.tokens.push_back(std::move(rest));
                        break;
                    }
                    // The letter is the last in its bundle, so the value has to be the next word.
                    auto v = next_value(i, *o);
                    if (!v) return std::unexpected(v.error());
                    out.tokens.push_back(name);
                    out.tokens.push_back(std::move(*v));
                    break;
                }
                break;
            }
        }
    }
    return out;
}

// The CLI11 declaration of one command, with the table rows behind each option.
struct Node {
    std::unique_ptr<Level> level;
    // Not owned here: the root app lives in run_parse and each child app belongs to its parent
    // CLI::App, so a Node must not be used after the root app is gone.
    CLI::App* app = nullptr;
    std::vector<std::pair<CLI::Option*, const Opt*>> options;
    std::vector<std::pair<CLI::Option*, const Positional*>> positionals;
    CLI::Option* help = nullptr;       // -h: the short help
    CLI::Option* help_long = nullptr;  // --help: the long help, with each value's description
    CLI::Option* version = nullptr;
    // Set only for commands with sub-commands. It is kept apart from children, so chosen_child
    // skips it and the command being asked for help remains the deepest one.
    CLI::App* help_command = nullptr;
    CLI::Option* help_words = nullptr;
    std::vector<std::unique_ptr<Node>> children;  // one per sub-command, in order
};

// Builds the name list CLI11 expects, such as "-o,--output", or just "--output" when there is no
// short name.
std::string names(const Opt& o) {
    std::string out;
    if (o.short_name != 0) out += std::string("-") + o.short_name + ",";
    return out + "--" + o.long_name;
}

// Registers one command with CLI11 and recurses into its sub-commands. The level and app of the
// node must be set before the call. CLI11 throws if two names clash within a command, which
// run_parse turns into an error about the declaration.
void declare(Node& n) {
    CLI::App& app = *n.app;
    // Removes CLI11's built-in help flag. Otherwise it would clash with the -h and --help flags
    // added below, and parsing would stop by exception instead of leaving counts to inspect.
    app.set_help_flag();
    app.set_help_all_flag();
    // CLI11 turns this style on by default on Windows, where a value such as "/x" would then be
    // read as an option.
    app.allow_windows_style_options(false);
    for (const Declared& d : n.level->declared) {
        CLI::Option* o = nullptr;
        if (d.opt.takes_value()) {
            // One value per occurrence, with all of them kept. CLI11 therefore does not object to
            // a repeated option; run_parse counts the occurrences and can also pair each one with
            // its value.
            o = app.add_option(names(d.opt))->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        } else {
            o = app.add_flag(names(d.opt));
        }
        n.options.emplace_back(o, &d.opt);
    }
    n.help = app.add_flag(std::string("-") + help_option().short_name);
    n.help_long = app.add_flag("--" + help_option().long_name);
    if (n.level->path.size() == 1 && !n.level->command().version.empty()) {
        n.version = app.add_flag(names(version_option()));
    }
    for (const Positional& p : n.level->command().positionals) {
        CLI::Option* o = app.add_option(p.id);
        if (p.variadic) {
            // Zero values are allowed even for a required argument, because it may still be filled
            // from the words after "--"; the required check runs later.
            o->expected(0, CLI::detail::expected_max_vector_size)->allow_extra_args();
        } else {
            o->expected(1);
        }
        o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        n.positionals.emplace_back(o, &p);
    }
    const Command& c = n.level->command();
    if (c.subcommands.empty()) return;
    // At most one sub-command, and none is not an error yet: help and version have to be answered
    // first, and run_parse reports the absence at its end.
    app.require_subcommand(0, 1);
    for (const Command& s : c.subcommands) {
        auto child = std::make_unique<Node>();
        std::vector<const Command*> path = n.level->path;
        path.push_back(&s);
        child->level = std::make_unique<Level>(std::move(path));
        child->app = app.add_subcommand(s.name);
        declare(*child);
        n.children.push_back(std::move(child));
    }
    n.help_command = app.add_subcommand(std::string(HELP_COMMAND));
    n.help_command->set_help_flag();
    n.help_words = n.help_command->add_option("command")
                       ->expected(0, CLI::detail::expected_max_vector_size)
                       ->allow_extra_args()
                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The first command, top-down, holding an argument CLI11 could not place.
const Node* with_extras(const Node& n) {
    if (!n.app->remaining(false).empty()) return &n;
    for (const auto& c : n.children) {
        if (c->app->parsed()) {
            if (const Node* hit = with_extras(*c)) return hit;
        }
    }
    if (n.help_command != nullptr && n.help_command->parsed() && !n.help_command->remaining(false).empty()) return &n;
    return nullptr;
}

const Node* chosen_child(const Node& n) {
    for (const auto& c : n.children) {
        if (c->app->parsed()) return c.get();
    }
    return nullptr;
}

std::string join_choices(const std::vector<table::Choice>& choices) {
    std::string out;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) out += ", ";
        out += choices[i].name;
    }
    return out;
}

// Checks one value of an option or positional argument.
std::optional<usage::Error> check_value(const Level& level, std::string_view display, bool utf8, bool secret,
                                        const std::vector<table::Choice>& choices, values::Check check,
                                        std::string_view value) {
    if (utf8 && !core_base::text::is_utf8(value)) {
        return level.error("invalid UTF-8 was detected in one or more arguments");
    }
    const std::string quoted = secret ? std::string() : " '" + core_base::text::lossy_utf8(value) + "'";
    if (!choices.empty()) {
        const bool known =
            std::any_of(choices.begin(), choices.end(), [&](const table::Choice& c) { return c.name == value; });
        if (!known) {
            return level.error("invalid value" + quoted + " for '" + std::string(display) + "'\n  [possible values: " +
                               join_choices(choices) + "]");
        }
    }
    if (check != nullptr) {
        if (auto why = check(value)) {
            return level.error("invalid value" + quoted + " for '" + std::string(display) + "': " + *why);
        }
    }
    return std::nullopt;
}

struct Parsing {
    Matches top;
    // Each chosen command with its own result, the top level first.
    std::vector<std::pair<const Node*, Matches*>> chain;

    // Decides where an option's result is stored. Code that reads or writes typed results goes
    // through it, so a global option typed after a sub-command still lands in the top result.
    Matches& owner(const Opt& o, Matches& own) { return o.global ? top : own; }
    [[nodiscard]] bool given(const Matches& own, std::string_view id) const {
        return own.given(id) || top.given(id);
    }
};

std::expected<Matches, usage::Error> run_parse(const Command& root, std::span<const std::string> args) {
    // The first argument is the program name. The empty case is tested because subspan(1) on an
    // empty span is undefined.
    const std::span<const std::string> words = args.empty() ? args : args.subspan(1);
    if (words.empty()) {
        const std::vector<const Command*> path{&root};
        return std::unexpected(usage::Error::shown_help(help::render(path)));
    }

    auto prepared = prepare(root, words);
    if (!prepared) return std::unexpected(prepared.error());

    CLI::App app(root.about, root.name);
    Node top_node;
    top_node.level = std::make_unique<Level>(std::vector<const Command*>{&root});
    top_node.app = &app;
    try {
        declare(top_node);
    } catch (const CLI::Error& e) {
        return std::unexpected(usage::Error::invalid(std::string("the command line is declared wrongly: ") + e.what()));
    }

    // The vector overload of CLI11's parse expects the arguments in reverse order and takes them
    // from the back.
    std::vector<std::string> reversed(prepared->tokens.rbegin(), prepared->tokens.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ExtrasError&) {
        const Node* n = with_extras(top_node);
        const CLI::App* holder = n == nullptr ? &app : n->app;
        std::vector<std::string> left = holder->remaining(false);
        if (left.empty() && n != nullptr && n->help_command != nullptr) left = n->help_command->remaining(false);
        const std::string token = left.empty() ? std::string() : left.front();
        const Level& level = n == nullptr ? *top_node.level : *n->level;
        // A stray word is called an unknown sub-command only where sub-commands exist; at a leaf
        // command, and for anything that looks like an option, it is an unexpected argument.
        if (classify(token) == Token::Word && !level.command().subcommands.empty()) {
            return std::unexpected(level.error("unrecognized subcommand '" + shown(root, token) + "'"));
        }
        return std::unexpected(level.error("unexpected argument '" + shown(root, token) + "' found"));
    } catch (const CLI::ParseError& e) {
        return std::unexpected(top_node.level->error(e.what()));
    }

    // The chosen commands, top-down.
    std::vector<const Node*> nodes{&top_node};
    while (const Node* c = chosen_child(*nodes.back())) nodes.push_back(c);
    const Node& deepest = *nodes.back();

    // Help and the version come before every other check.
    for (const Node* n : nodes) {
        if (n->help_long->count() > 0) {
            return std::unexpected(usage::Error::help(help::render(n->level->path, help::Length::Long)));
        }
        if (n->help->count() > 0) return std::unexpected(usage::Error::help(help::render(n->level->path)));
        if (n->version != nullptr && n->version->count() > 0) {
            return std::unexpected(usage::Error::version(root.name + " " + root.version + "\n"));
        }
    }
    if (deepest.help_command != nullptr && deepest.help_command->parsed()) {
        std::vector<std::string> names_asked = deepest.help_words->results();
        // Words after "--" were withheld from CLI11, so they are added back here; "help -- build"
        // asks for the same page as "help build".
        names_asked.insert(names_asked.end(), prepared->trailing.begin(), prepared->trailing.end());
        std::vector<const Command*> path = deepest.level->path;
        for (const std::string& name : names_asked) {
            const Command* sub = path.back()->find_subcommand(name);
            if (sub == nullptr) {
                // Uses the path resolved so far, so the usage shown belongs to the last command
                // name that was valid.
                const Level level(path);
                return std::unexpected(level.error("unrecognized subcommand '" + shown(root, name) + "'"));
            }
            path.push_back(sub);
        }
        return std::unexpected(usage::Error::help(help::render(path, help::Length::Long)));
    }

    // Every declared option and positional of each chosen command, globals on top.
    Parsing p;
    // Each result is a separate heap object, so the pointers in the chain stay valid while this
    // vector grows.
    std::vector<std::unique_ptr<Matches>> owned;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        Matches* m = &p.top;
        if (k > 0) {
            owned.push_back(std::make_unique<Matches>());
            m = owned.back().get();
        }
        m->name = nodes[k]->level->command().name;
        p.chain.emplace_back(nodes[k], m);
        for (const auto& [cli, opt] : nodes[k]->options) {
            Matches::Arg& a = p.owner(*opt, *m).args[opt->id];
            // Adds instead of assigning because a global option is declared again at each chosen
            // level: typed once before and once after the sub-command, it reaches 2 here. The
            // values are appended top level first.
            a.occurrences += cli->count();
            if (opt->takes_value()) {
                const std::vector<std::string>& r = cli->results();
                a.values.insert(a.values.end(), r.begin(), r.end());
            }
        }
        for (const auto& [cli, pos] : nodes[k]->positionals) {
            Matches::Arg& a = m->args[pos->id];
            a.values = cli->results();
            a.occurrences = a.values.size();
        }
    }

    // Words after "--" fill the deepest command's positional arguments.
    Matches& deepest_matches = *p.chain.back().second;
    std::size_t next_word = 0;
    for (const Positional& pos : deepest.level->command().positionals) {
        Matches::Arg& a = deepest_matches.args[pos.id];
        // A single argument takes a word only while it is empty, and a variadic one takes all that
        // remain. For arguments SRC and variadic FILES, "a -- b c" leaves SRC as "a" and gives "b"
        // and "c" to FILES.
        while (next_word < prepared->trailing.size() && (pos.variadic || a.values.empty())) {
            a.values.push_back(prepared->trailing[next_word++]);
            ++a.occurrences;
        }
    }
    if (next_word < prepared->trailing.size()) {
        return std::unexpected(
            deepest.level->error("unexpected argument '" + shown(root, prepared->trailing[next_word]) + "' found"));
    }

    for (auto& [node, m] : p.chain) {
        for (auto& [id, a] : m->args) {
            // Runs after the trailing words are placed, so an argument filled only from behind
            // "--" also counts as typed.
            if (a.occurrences > 0) a.source = Source::CommandLine;
        }
    }

    // An option that is not repeatable is given once.
    for (auto& [node, m] : p.chain) {
        for (const auto& [cli, opt] : node->options) {
            // The shared record already holds the total over all levels, so looking at it once, at
            // the top, is enough.
            if (opt->global && node != &top_node) continue;
            const Matches::Arg& a = p.owner(*opt, *m).args[opt->id];
            if ((opt->arity == Arity::Flag || opt->arity == Arity::One) && a.occurrences > 1) {
                return std::unexpected(
                    node->level->error("the argument '" + opt->display() + "' cannot be used multiple times"));
            }
        }
    }

    // Values, in command-line order within each command.
    for (auto& [node, m] : p.chain) {
        std::map<const CLI::Option*, std::size_t> seen;
        std::map<const CLI::Option*, const Opt*> rows;
        for (const auto& [cli, opt] : node->options) rows.emplace(cli, opt);
        for (const CLI::Option* cli : node->app->parse_order()) {
            const auto row = rows.find(cli);
            if (row == rows.end() || !row->second->takes_value()) continue;
            const Opt& o = *row->second;
            // parse_order lists an option once per occurrence, so a running count picks the
            // matching value. For "--a 1 --b 2 --a 3" the indexes are 0, 0, 1 and the values are
            // checked as 1, 2, 3.
            const std::size_t index = seen[cli]++;
            const std::vector<std::string>& r = cli->results();
            if (index >= r.size()) continue;
            if (auto e = check_value(*node->level, o.display(), o.utf8, o.secret, o.choices, o.check, r[index])) {
                return std::unexpected(*e);
            }
        }
        for (const auto& [cli, pos] : node->positionals) {
            // Reads the merged result instead of CLI11's own, so words taken from behind "--" are
            // checked as well.
            for (const std::string& v : m->args[pos->id].values) {
                if (auto e = check_value(*node->level, pos->display(), pos->utf8, false, pos->choices, pos->check, v)) {
                    return std::unexpected(*e);
                }
            }
        }
    }

    // Environment variables, then defaults, for what was not typed.
    for (auto& [node, m] : p.chain) {
        // Walks the command's own options, not the accepted list, so a global option declared at
        // the top is not filled in again for each sub-command.
        for (const Declared& d : node->level->command().options) {
            const Opt& o = d.opt;
            Matches::Arg& a = m->args[o.id];
            if (a.occurrences > 0) continue;
            if (!o.env.empty()) {
                // A variable set to an empty string still counts as set: it is checked like a
                // typed value and keeps the default from applying.
                if (const char* v = std::getenv(o.env.c_str())) {
                    if (auto e = check_value(*node->level, o.display(), o.utf8, o.secret, o.choices, o.check, v)) {
                        return std::unexpected(*e);
                    }
                    a.values = {v};
                    a.source = Source::Environment;
                    continue;
                }
            }
            if (o.default_text) {
                // Defaults are taken from the table as they are, without a call to check_value.
                a.values = {*o.default_text};
                a.source = Source::Default;
            }
        }
    }

    // Conflicts and requirements bind options that were given.
    for (auto& [node, m] : p.chain) {
        for (const Declared& d : node->level->declared) {
            const Opt& o = d.opt;
            if (o.global && node != &top_node) continue;
            const Matches& own = p.owner(o, *m);
            if (!own.given(o.id)) continue;
            for (const std::string& other : o.conflicts) {
                // The other option may sit in this command's result or, if it is global, in the
                // top one; given looks in both.
                if (!p.given(*m, other)) continue;
                const Opt* that = nullptr;
                for (const Declared& e : node->level->declared) {
                    if (e.opt.id == other) that = &e.opt;
                }
                // Falls back to the raw id when the other name is not among the options accepted
                // here, for instance when it is a positional argument.
                return std::unexpected(node->level->error("the argument '" + o.display() + "' cannot be used with '" +
                                                          (that != nullptr ? that->display() : other) + "'"));
            }
            for (const std::string& needed : o.requires_) {
                if (p.given(*m, needed)) continue;
                const Opt* that = nullptr;
                for (const Declared& e : node->level->declared) {
                    if (e.opt.id == needed) that = &e.opt;
                }
                return std::unexpected(node->level->error("the following required arguments were not provided:\n  " +
                                                          (that != nullptr ? that->display() : needed)));
            }
        }
        for (const auto& [cli, pos] : node->positionals) {
            // Depends on the trailing words having been placed already, and on values, not
            // occurrences.
            if (pos->required && m->args[pos->id].values.empty()) {
                return std::unexpected(node->level->error("the following required arguments were not provided:\n  " +
                                                          pos->display()));
            }
        }
    }

    // A command with sub-commands needs one.
    const Command& last = deepest.level->command();
    if (!last.subcommands.empty()) {
        // At the top this is an error listing the visible sub-commands plus help; deeper down, the
        // help of the incomplete command is shown instead.
        if (nodes.size() == 1) {
            std::string list;
            for (const Command& s : last.subcommands) {
                if (!s.hidden) list += s.name + ", ";
            }
            list += std::string(HELP_COMMAND);
            return std::unexpected(deepest.level->error("'" + root.name +
                                                        "' requires a subcommand but one was not provided\n  [subcommands: " +
                                                        list + "]"));
        }
        return std::unexpected(usage::Error::shown_help(help::render(deepest.level->path)));
    }

    // Link the results, the deepest first.
    for (std::size_t k = p.chain.size(); k-- > 1;) {
        p.chain[k - 1].second->sub = std::make_shared<Matches>(std::move(*p.chain[k].second));
    }
    return std::move(p.top);
}

}  // namespace

std::expected<Matches, usage::Error> parse(const Command& root, std::span<const std::string> args) {
    return run_parse(root, args);
}

// Follows the linked results and the command table in step, so the returned path starts at root
// and ends at the deepest command chosen. It stops early if a name is not in the table. The
// pointers are into the table, so root must outlive them.
std::vector<const Command*> chosen(const Command& root, const Matches& matches) {
    std::vector<const Command*> out{&root};
    const Matches* m = &matches;
    while (m->sub) {
        const Command* s = out.back()->find_subcommand(m->sub->name);
        if (s == nullptr) break;
        out.push_back(s);
        m = m->sub.get();
    }
    return out;
}

}  // namespace quorvel_cli::parse
