/*
 * Renders the help text of a command from its table entry. render() takes the path from the root
 * to the command, turns arguments and options into two-column lines, measures the widest left
 * column and then writes the sections. accepted() decides which options belong to a command. Paths
 * must not be empty, since the functions read the last element without a check.
 */
#include "quorvel_cli/help.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace quorvel_cli::help {
namespace {

using table::Arity;
using table::Declared;

// One row of a section. The padding between the columns is added only in write_section(), once the
// width is known.
struct Line {
    std::string left;
    std::string right;
    std::vector<std::string> below{};  // further lines under the right column
};

std::string possible_values(const std::vector<table::Choice>& choices) {
    std::string out = " [possible values: ";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) out += ", ";
        out += choices[i].name;
    }
    return out + "]";
}

// Whether the long help has more to say of the option: a description of its values.
bool described(const table::Opt& o) {
    return std::any_of(o.choices.begin(), o.choices.end(), [](const table::Choice& c) { return !c.help.empty(); });
}

// An option without a short name gets four blanks in place of "-o, ", so that the long names line
// up. With a short name and a value the left side reads "  -o, --out <FILE>".
Line option_line(const table::Opt& o, Length length) {
    std::string left = "  ";
    left += o.short_name != 0 ? std::string("-") + o.short_name + ", " : "    ";
    left += "--" + o.long_name;
    if (o.takes_value()) left += " <" + o.value_name + ">";
    if (o.arity == Arity::Count) left += "...";
    std::string right = o.help;
    if (!o.env.empty()) right += " [env: " + o.env + "]";
    if (o.default_text) right += " [default: " + *o.default_text + "]";
    if (!o.choices.empty()) right += possible_values(o.choices);
    std::vector<std::string> below;
    // Once one choice has a description, the long help lists them all, those without one by name
    // only.
    if (length == Length::Long && described(o)) {
        for (const table::Choice& c : o.choices) below.push_back("- " + c.name + (c.help.empty() ? "" : ": " + c.help));
    }
    return {std::move(left), std::move(right), std::move(below)};
}

// width must be no less than the longest left side, because the subtraction below is unsigned and
// would wrap to a huge count. An empty section writes nothing, not even its title.
void write_section(std::string& out, std::string_view title, const std::vector<Line>& lines, std::size_t width) {
    if (lines.empty()) return;
    out += "\n";
    out += title;
    out += ":\n";
    for (const Line& l : lines) {
        out += l.left;
        // Padding is skipped when no text follows, which avoids trailing blanks.
        if (!l.right.empty()) {
            out.append(width - l.left.size(), ' ');
            out += l.right;
        }
        out += "\n";
        for (const std::string& b : l.below) {
            out.append(width, ' ');
            out += b + "\n";
        }
    }
}

}  // namespace

// The command's own options come first, then the root's global ones with their heading dropped, so
// they land in the plain "Options" section. For the root itself nothing is added, as its globals
// are already in its own list. Globals of commands in between are not passed down.
std::vector<Declared> accepted(Path path) {
    std::vector<Declared> out = path.back()->options;
    if (path.size() > 1) {
        for (const Declared& d : path.front()->options) {
            if (d.opt.global) out.push_back(Declared{d.opt, std::nullopt});
        }
    }
    return out;
}

std::string usage(Path path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) out += ' ';
        out += path[i]->name;
    }
    // Written for every command, as each has at least the help option.
    out += " [OPTIONS]";
    const table::Command& c = *path.back();
    for (const table::Positional& p : c.positionals) out += " " + p.display();
    if (!c.subcommands.empty()) out += " <COMMAND>";
    return out;
}

std::string render(Path path, Length length) {
    const table::Command& c = *path.back();
    std::string out;
    if (!c.about.empty()) out += c.about + "\n\n";
    out += "Usage: " + usage(path) + "\n";

    // Sub-commands, with the parser's own "help" after them.
    if (!c.subcommands.empty()) {
        std::vector<Line> lines;
        for (const table::Command& s : c.subcommands) {
            if (!s.hidden) lines.push_back({"  " + s.name, s.about});
        }
        lines.push_back({"  help", "Print this message or the help of the given subcommand(s)"});
        std::size_t width = 0;
        for (const Line& l : lines) width = std::max(width, l.left.size());
        // The command list has its own column width, two blanks wider than its longest name, and
        // does not share the one computed below.
        write_section(out, "Commands", lines, width + 2);
    }

    std::vector<Line> arguments;
    for (const table::Positional& p : c.positionals) {
        std::string right = p.help;
        if (!p.choices.empty()) right += possible_values(p.choices);
        arguments.push_back({"  " + p.display(), std::move(right)});
    }

    // Options without a heading first, then each heading in order of appearance.
    std::vector<Line> plain;
    std::vector<std::pair<std::string, std::vector<Line>>> headed;
    const std::vector<Declared> all = accepted(path);
    for (const Declared& d : all) {
        if (!d.heading) {
            plain.push_back(option_line(d.opt, length));
            continue;
        }
        // A linear search over a vector keeps the headings in the order of their first option,
        // which a sorted map would lose.
        auto it = std::find_if(headed.begin(), headed.end(), [&](const auto& h) { return h.first == *d.heading; });
        if (it == headed.end()) {
            headed.emplace_back(*d.heading, std::vector<Line>{});
            it = std::prev(headed.end());
        }
        it->second.push_back(option_line(d.opt, length));
    }
    // Where the two lengths differ, each names the other, so that `-h` leads to the
    // value descriptions only `--help` shows.
    const bool longer = std::any_of(all.begin(), all.end(), [](const Declared& d) { return described(d.opt); });
    const char* help_line = !longer                   ? "Print help"
                            : length == Length::Short ? "Print help (see more with '--help')"
                                                      : "Print help (see a summary with '-h')";
    plain.push_back({"  -h, --help", help_line});
    // The same condition as in the completion scripts: only the root with a version text offers
    // this option.
    if (path.size() == 1 && !c.version.empty()) plain.push_back({"  -V, --version", "Print version"});

    // One column for every argument and option, as wide as the widest entry needs.
    std::size_t width = 0;
    // The three groups are measured before the first of them is written, since they share one
    // column.
    for (const Line& l : arguments) width = std::max(width, l.left.size());
    for (const Line& l : plain) width = std::max(width, l.left.size());
    for (const auto& h : headed) {
        for (const Line& l : h.second) width = std::max(width, l.left.size());
    }
    width += 2;
    write_section(out, "Arguments", arguments, width);
    write_section(out, "Options", plain, width);
    for (const auto& h : headed) write_section(out, h.first, h.second, width);
    return out;
}

}  // namespace quorvel_cli::help
