/*
 * Describes commands, options and positionals, and answers questions about the arguments matched
 * against them. The builder methods return the command itself so that calls can be chained, and
 * their order matters because a heading applies to the options added after it. Matches looks
 * everything up by id; its typed readers treat an absent id as an error, but an id without values
 * as a valid answer.
 */
#include "quorvel_cli/table.hpp"

namespace quorvel_cli::table {

std::string Opt::display() const {
    std::string out = "--" + long_name;
    if (takes_value()) out += " <" + value_name + ">";
    return out;
}

// Angle brackets mark a required argument and square ones an optional one; dots follow if it
// repeats, as in "[FILE]...".
std::string Positional::display() const {
    if (variadic) return (required ? "<" : "[") + value_name + (required ? ">..." : "]...");
    return (required ? "<" : "[") + value_name + (required ? ">" : "]");
}

// Passing nothing ends the current heading, so later options have none.
Command& Command::heading(std::optional<std::string> heading) {
    current_heading_ = std::move(heading);
    return *this;
}

// The group's heading stays in force after the group. A group without one falls under the heading
// already set.
Command& Command::add(const Group& group) {
    if (group.heading) current_heading_ = group.heading;
    for (const Opt& opt : group.options) add(opt);
    return *this;
}

// Stores the heading with the option, so later changes leave it alone.
Command& Command::add(const Opt& opt) {
    options.push_back(Declared{opt, current_heading_});
    return *this;
}

Command& Command::add(Positional positional) {
    positionals.push_back(std::move(positional));
    return *this;
}

Command& Command::add(Command subcommand) {
    subcommands.push_back(std::move(subcommand));
    return *this;
}

// The pointer leads into the command's own list, so adding another subcommand can invalidate it.
const Command* Command::find_subcommand(std::string_view wanted) const {
    for (const Command& c : subcommands) {
        if (c.name == wanted) return &c;
    }
    return nullptr;
}

// Expects the name without its leading dashes.
const Declared* Command::find_long(std::string_view long_name) const {
    for (const Declared& d : options) {
        if (d.opt.long_name == long_name) return &d;
    }
    return nullptr;
}

Source Matches::source(std::string_view id) const {
    const auto it = args.find(id);
    return it == args.end() ? Source::None : it->second.source;
}

// Values from any other source, such as None, do not count as given.
bool Matches::given(std::string_view id) const {
    const Source s = source(id);
    return s == Source::CommandLine || s == Source::Environment;
}

std::size_t Matches::occurrences(std::string_view id) const {
    const auto it = args.find(id);
    return it == args.end() ? 0 : it->second.occurrences;
}

const std::vector<std::string>* Matches::raw(std::string_view id) const {
    const auto it = args.find(id);
    return it == args.end() ? nullptr : &it->second.values;
}

usage::Error Matches::missing(std::string_view id) {
    return usage::Error::invalid("the following required argument was not provided: " + std::string(id));
}

usage::Error Matches::invalid(std::string_view id, std::string_view value, const std::string& reason) const {
    return usage::Error::invalid("invalid value '" + std::string(value) + "' for '" + std::string(id) + "': " + reason);
}

std::expected<bool, usage::Error> Matches::flag(std::string_view id) const {
    const auto it = args.find(id);
    if (it == args.end()) return std::unexpected(missing(id));
    return it->second.occurrences > 0;
}

std::expected<std::uint8_t, usage::Error> Matches::count(std::string_view id) const {
    const auto it = args.find(id);
    if (it == args.end()) return std::unexpected(missing(id));
    // Stops at 255, where a bare cast would turn 256 into 0.
    return static_cast<std::uint8_t>(std::min<std::size_t>(it->second.occurrences, 255));
}

// With several values, only the first is returned; with none, an empty optional.
std::expected<std::optional<std::string>, usage::Error> Matches::text(std::string_view id) const {
    const auto it = args.find(id);
    if (it == args.end()) return std::unexpected(missing(id));
    if (it->second.values.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second.values.front());
}

std::expected<std::vector<std::string>, usage::Error> Matches::texts(std::string_view id) const {
    const auto it = args.find(id);
    if (it == args.end()) return std::unexpected(missing(id));
    return it->second.values;
}

}  // namespace quorvel_cli::table
