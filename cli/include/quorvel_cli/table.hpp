#pragma once
// The declarative model of the command line. Every option is one row of data (its
// names, value name, help text, default text, accepted values, requirements, whether
// its value may start with a hyphen, its environment variable); option groups bundle
// rows under a help heading; a command is a name, a description, its options in
// declaration order, its positional arguments and its own sub-commands. From this one
// description the parser declares its options, the configuration file finds its keys,
// help is laid out and the shell completion scripts are written.
//
// After a parse, `Matches` holds what each option of one command level received, by
// option id (the field name of the record the option fills), and where it came from.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/usage.hpp"
#include "quorvel_cli/values.hpp"

namespace quorvel_cli::commands {
struct GlobalArgs;
}

namespace quorvel_cli::table {

enum class Arity : std::uint8_t {
    Flag,   // no value; at most once
    Count,  // no value; each occurrence adds one
    One,    // one value; at most once
    Many,   // one value per occurrence; repeatable, values kept in command-line order
};

// What a shell offers for a value.
enum class Hint : std::uint8_t { None, File, Directory };

struct Choice {
    std::string name{};
    std::string help{};
};

struct Opt {
    std::string id{};         // field name: "weld_tolerance"
    std::string long_name{};  // without dashes: "weld-tolerance"
    char short_name = 0;    // 'p', or 0 for none
    std::string value_name{};
    std::string help{};
    Arity arity = Arity::Flag;
    std::optional<std::string> default_text{};
    std::vector<Choice> choices{};         // when not empty, the only values accepted, matched exactly
    std::vector<std::string> requires_{};  // ids that must be given when this one is given
    std::vector<std::string> conflicts{};  // ids that may not be given with this one
    bool hyphen_values = false;          // a separate value may start with "-"
    bool utf8 = true;                    // the value must be valid UTF-8 (file paths need not)
    bool secret = false;                 // the value is never echoed in a message
    bool global = false;                 // accepted before or after the sub-command, at any depth
    std::string env{};                     // environment variable giving the value when not typed
    values::Check check = nullptr;       // the value's reader; nullptr accepts any text
    Hint hint = Hint::None;

    [[nodiscard]] bool takes_value() const { return arity == Arity::One || arity == Arity::Many; }
    // "--weld-tolerance <MM>", "--json": how messages name the option.
    [[nodiscard]] std::string display() const;
};

// A group of options shown under one help heading. A group without a heading leaves
// the command's current heading in force.
struct Group {
    std::string name{};
    std::optional<std::string> heading{};
    std::vector<Opt> options{};
};

struct Positional {
    std::string id{};
    std::string value_name{};
    std::string help{};
    bool required = false;
    bool variadic = false;  // takes every remaining value; only the last may be
    std::vector<Choice> choices{};
    bool utf8 = true;
    values::Check check = nullptr;
    Hint hint = Hint::None;

    // "<SHELL>", "[INPUTS]...".
    [[nodiscard]] std::string display() const;
};

class Matches;

// What a chosen command runs, its record already filled.
using Run = std::function<exit::RunResult(const commands::GlobalArgs&, const exit::CancelFlag&)>;

class Command;

// Fills the command's record from its own parse result and returns the run; the
// parse result of the whole command line is the command tree `root` described. An
// error is a usage error (status 2).
using Bind = std::function<std::expected<Run, usage::Error>(const Matches& own, const Command& root)>;

// An option as a command declares it: the row and the heading it is shown under.
struct Declared {
    Opt opt;
    std::optional<std::string> heading;
};

class Command {
public:
    Command() = default;
    Command(std::string name, std::string about) : name(std::move(name)), about(std::move(about)) {}

    std::string name;
    std::string about;
    std::string version;            // the top-level command's; it alone takes -V/--version
    std::vector<Declared> options;  // own options in declaration order (globals live on the root)
    std::vector<Positional> positionals;
    std::vector<Command> subcommands;
    bool subcommand_required = false;  // and shows its help when given nothing
    bool hidden = false;               // left out of help listings and completion scripts
    bool ctrl_c = false;               // Ctrl-C raises the cancel flag instead of ending the process
    Bind bind;                         // for a command without sub-commands

    // Sets the heading of the options declared from here on; it stays in force until
    // another is set.
    Command& heading(std::optional<std::string> heading);
    // Adds a group: its heading (when it has one) becomes the current heading.
    Command& add(const Group& group);
    // Adds one option under the current heading.
    Command& add(const Opt& opt);
    Command& add(Positional positional);
    Command& add(Command subcommand);

    [[nodiscard]] const Command* find_subcommand(std::string_view name) const;
    [[nodiscard]] const Declared* find_long(std::string_view long_name) const;

private:
    std::optional<std::string> current_heading_;
};

// Where an option's value came from.
enum class Source : std::uint8_t { None, Default, Environment, CommandLine };

class Matches {
public:
    struct Arg {
        Source source = Source::None;
        std::size_t occurrences = 0;      // typed (or written in the configuration file)
        std::vector<std::string> values;  // raw texts in command-line order, or the env/default value
    };

    std::string name;                // the command's own name
    std::map<std::string, Arg, std::less<>> args;  // every declared option and positional, by id
    std::shared_ptr<Matches> sub;    // the chosen sub-command's own result

    [[nodiscard]] bool declared(std::string_view id) const { return args.contains(id); }
    [[nodiscard]] Source source(std::string_view id) const;
    // Given on the command line or by its environment variable.
    [[nodiscard]] bool given(std::string_view id) const;
    [[nodiscard]] std::size_t occurrences(std::string_view id) const;
    [[nodiscard]] const std::vector<std::string>* raw(std::string_view id) const;

    // Record fillers. An id that was never declared is the parser's error for a
    // missing argument; so is a defaulted option without a value.
    [[nodiscard]] std::expected<bool, usage::Error> flag(std::string_view id) const;
    [[nodiscard]] std::expected<std::uint8_t, usage::Error> count(std::string_view id) const;
    [[nodiscard]] std::expected<std::optional<std::string>, usage::Error> text(std::string_view id) const;
    [[nodiscard]] std::expected<std::vector<std::string>, usage::Error> texts(std::string_view id) const;

    template <class T, class Reader>
    std::expected<std::optional<T>, usage::Error> optional(std::string_view id, Reader read) const {
        auto t = text(id);
        if (!t) return std::unexpected(t.error());
        if (!*t) return std::optional<T>{};
        auto v = read(**t);
        if (!v) return std::unexpected(invalid(id, **t, v.error()));
        return std::optional<T>(std::move(*v));
    }

    template <class T, class Reader>
    std::expected<T, usage::Error> defaulted(std::string_view id, Reader read) const {
        auto v = optional<T>(id, read);
        if (!v) return std::unexpected(v.error());
        if (!*v) return std::unexpected(missing(id));
        return std::move(**v);
    }

    template <class T, class Reader>
    std::expected<std::vector<T>, usage::Error> many(std::string_view id, Reader read) const {
        auto all = texts(id);
        if (!all) return std::unexpected(all.error());
        std::vector<T> out;
        for (const std::string& t : *all) {
            auto v = read(t);
            if (!v) return std::unexpected(invalid(id, t, v.error()));
            out.push_back(std::move(*v));
        }
        return out;
    }

    // "the following required argument was not provided: {id}".
    [[nodiscard]] static usage::Error missing(std::string_view id);

private:
    [[nodiscard]] usage::Error invalid(std::string_view id, std::string_view value, const std::string& reason) const;
};

}  // namespace quorvel_cli::table
