/*
 * Turns the command tree into a completion script for one of five shells and binds the command
 * that prints it. levels() flattens the tree once into a list of Level records, the root first and
 * a parent before its children, and script() hands that list to the generator of the chosen shell.
 * The generators work from this list alone, so a hidden command dropped in collect() is missing
 * from every script. The bash, elvish and PowerShell scripts follow the typed words to a level key
 * and then offer what that level holds, so the keys built here and those built while completing
 * must be spelled alike.
 */
#include "quorvel_cli/completions.hpp"

#include <cstdio>
#include <memory>
#include <vector>

#include "quorvel_cli/help.hpp"

namespace quorvel_cli::commands::completions {
namespace {

using table::Hint;

// Used by Level::key() only. The script templates below spell the program name out, so a change
// here must be made there too, or the keys no longer meet.
constexpr std::string_view PROGRAM = "quorvel";

// One option as a script offers it.
struct Flag {
    std::string long_name{};
    // Zero means the option has no short form; the generators test for it before writing a
    // single-dash name.
    char short_name = 0;
    std::string help{};
    bool takes_value = false;
    // Read by the zsh generator only, which marks such a flag with a leading "*" so that it is
    // offered again after its first use.
    bool repeatable = false;
    std::string value_name{};
    std::vector<table::Choice> choices{};
    // Counts only when choices is empty: a fixed list of values wins over file or directory
    // completion in the generators that read it.
    Hint hint = Hint::None;
};

// A candidate with its description. The help may be empty for a value, so fish then leaves out
// "-d" and PowerShell shows the name as the tooltip.
struct Word {
    std::string name{};
    std::string help{};
};

// One command of the tree as the scripts see it.
struct Level {
    std::vector<std::string> words{};  // sub-command names after the program name
    std::vector<Flag> flags{};
    std::vector<Word> subcommands{};   // visible ones, then "help"
    // Read by zsh only, which describes each argument by itself. The other generators use the
    // flattened list in values.
    std::vector<table::Positional> positionals{};
    std::vector<Word> values{};        // positional values with a fixed list

    // Joins the program name and the words, so the words "a" and "b" give "quorvel__a__b" with
    // "__" and "quorvel;a;b" with ";". The root has no words and gives plain "quorvel".
    [[nodiscard]] std::string key(std::string_view separator) const {
        std::string out(PROGRAM);
        for (const std::string& w : words) out += std::string(separator) + w;
        return out;
    }
};

// Walks the tree depth first. path and words describe the same position, except that words leaves
// out the root; both are pushed before a child and popped after it, so they come back unchanged.
// path must hold at least the root on entry.
void collect(std::vector<const table::Command*>& path, std::vector<std::string>& words, std::vector<Level>& out) {
    const table::Command& c = *path.back();
    Level level;
    level.words = words;
    // The accepted list also carries the root's global options, so a sub-command's level is
    // complete by itself and no generator has to look at its parents.
    for (const table::Declared& d : help::accepted(path)) {
        const table::Opt& o = d.opt;
        level.flags.push_back(Flag{.long_name = o.long_name,
                                   .short_name = o.short_name,
                                   .help = o.help,
                                   .takes_value = o.takes_value(),
                                   .repeatable = o.arity == table::Arity::Many || o.arity == table::Arity::Count,
                                   .value_name = o.value_name,
                                   .choices = o.choices,
                                   .hint = o.hint});
    }
    // Help and version are not taken from the declared options, so they are added by hand. Version
    // appears at the root only, and only if the root has a version text.
    level.flags.push_back(Flag{.long_name = "help", .short_name = 'h', .help = "Print help"});
    if (path.size() == 1 && !c.version.empty()) {
        level.flags.push_back(Flag{.long_name = "version", .short_name = 'V', .help = "Print version"});
    }
    for (const table::Command& s : c.subcommands) {
        if (!s.hidden) level.subcommands.push_back({s.name, s.about});
    }
    // Tests the unfiltered list, so a command whose sub-commands are all hidden still offers
    // "help".
    if (!c.subcommands.empty()) {
        level.subcommands.push_back({"help", "Print this message or the help of the given subcommand(s)"});
    }
    level.positionals = c.positionals;
    for (const table::Positional& p : c.positionals) {
        for (const table::Choice& ch : p.choices) level.values.push_back({ch.name, ch.help});
    }
    // The level goes in before its children do, which keeps the root at the front of the list;
    // zsh() starts from all.front().
    out.push_back(std::move(level));

    for (const table::Command& s : c.subcommands) {
        if (s.hidden) continue;
        path.push_back(&s);
        words.push_back(s.name);
        collect(path, words, out);
        words.pop_back();
        path.pop_back();
    }
    if (!c.subcommands.empty()) {
        // "help" takes the names of the sub-commands beside it.
        Level h;
        // The "help" level gets no flags and no sub-commands of its own, just the visible sibling
        // names as values. It goes no deeper than that one word.
        h.words = words;
        h.words.push_back("help");
        for (const table::Command& s : c.subcommands) {
            if (!s.hidden) h.values.push_back({s.name, s.about});
        }
        out.push_back(std::move(h));
    }
}

// The result holds at least the root's level. The path keeps pointers into root, but the levels
// own copies of their strings.
std::vector<Level> levels(const table::Command& root) {
    std::vector<const table::Command*> path{&root};
    std::vector<std::string> words;
    std::vector<Level> out;
    collect(path, words, out);
    return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // Searching resumes behind the inserted text, so doubling a quote does not find its own output
    // again and loop forever. The searched text must not be empty; the callers here pass one
    // character.
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// Shell identifiers: hyphens are not allowed in names of functions or variables.
std::string ident(std::string text) { return replace_all(std::move(text), "-", "_"); }

// ---- bash -----------------------------------------------------------------

std::string bash(const std::vector<Level>& all) {
    // The script has two stages. A loop over the words before the cursor moves cmd from level to
    // level, then a case on cmd fills COMPREPLY for the level reached.
    std::string s;
    s += "_quorvel() {\n";
    s += "    local i cur prev cmd skip\n";
    s += "    COMPREPLY=()\n";
    s += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
    // prev stays empty when the cursor is on the first word, which keeps the index below from
    // becoming -1.
    s += "    prev=\"\"\n";
    s += "    if [[ ${COMP_CWORD} -gt 0 ]]; then\n";
    s += "        prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
    s += "    fi\n";
    s += "    cmd=\"quorvel\"\n";
    // Set after an option that takes a value, so that the next word is passed over and not
    // mistaken for a sub-command of the same name.
    s += "    skip=0\n";
    // Stops before COMP_CWORD: the word still being typed is a candidate to complete and must not
    // change cmd.
    s += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
    s += "        if [[ ${skip} -eq 1 ]]; then\n";
    s += "            skip=0\n";
    s += "            continue\n";
    s += "        fi\n";
    s += "        case \"${cmd}:${COMP_WORDS[i]}\" in\n";
    for (const Level& l : all) {
        // Hyphens become underscores here and in the sub-command name below, so a sub-command
        // "a-b" of the root sets cmd to "quorvel__a_b", the very label its own level gets in the
        // second case.
        const std::string key = ident(l.key("__"));
        for (const Word& w : l.subcommands) {
            // The typed word is matched as the user writes it, hyphens included; only the key part
            // goes through ident().
            s += "            \"" + key + ":" + w.name + "\")\n";
            s += "                cmd=\"" + key + "__" + ident(w.name) + "\"\n";
            s += "                ;;\n";
        }
        std::string valued;
        for (const Flag& f : l.flags) {
            if (!f.takes_value) continue;
            if (!valued.empty()) valued += "|";
            // Builds one pattern for the valued options of the level, for example
            // "quorvel:--out"|"quorvel:-o". A word such as --out=x does not match it and so skips
            // nothing, as its value is already in the same word.
            valued += "\"" + key + ":--" + f.long_name + "\"";
            if (f.short_name != 0) valued += "|\"" + key + ":-" + std::string(1, f.short_name) + "\"";
        }
        // Without a valued option there is no pattern, and a lone ")" would be a syntax error in
        // the script.
        if (!valued.empty()) {
            s += "            " + valued + ")\n";
            s += "                skip=1\n";
            s += "                ;;\n";
        }
    }
    s += "        esac\n";
    s += "    done\n\n";
    s += "    case \"${cmd}\" in\n";
    for (const Level& l : all) {
        s += "        " + ident(l.key("__")) + ")\n";
        bool any_value = false;
        for (const Flag& f : l.flags) any_value = any_value || f.takes_value;
        // The check on prev comes ahead of the general list and returns, so after a valued option
        // only its values are offered, not the flags of the level.
        if (any_value) {
            s += "            case \"${prev}\" in\n";
            for (const Flag& f : l.flags) {
                if (!f.takes_value) continue;
                s += "                --" + f.long_name;
                if (f.short_name != 0) s += "|-" + std::string(1, f.short_name);
                s += ")\n";
                if (!f.choices.empty()) {
                    std::string words;
                    for (const table::Choice& c : f.choices) words += (words.empty() ? "" : " ") + c.name;
                    s += "                    COMPREPLY=($(compgen -W \"" + words + "\" -- \"${cur}\"))\n";
                } else if (f.hint == Hint::File) {
                    s += "                    COMPREPLY=($(compgen -f -- \"${cur}\"))\n";
                } else if (f.hint == Hint::Directory) {
                    s += "                    COMPREPLY=($(compgen -d -- \"${cur}\"))\n";
                } else {
                    // An empty reply with "return 0" holds back the flag list. As the function is
                    // registered with bashdefault and default, the shell then falls back to its
                    // own completion.
                    s += "                    COMPREPLY=()\n";
                }
                s += "                    return 0\n";
                s += "                    ;;\n";
            }
            s += "            esac\n";
        }
        // One space-separated list for compgen -W, which keeps the words that start with cur. The
        // tests for an empty string avoid a leading space.
        std::string words;
        for (const Flag& f : l.flags) {
            if (f.short_name != 0) words += (words.empty() ? "-" : " -") + std::string(1, f.short_name);
            words += (words.empty() ? "--" : " --") + f.long_name;
        }
        for (const Word& w : l.subcommands) words += (words.empty() ? "" : " ") + w.name;
        for (const Word& w : l.values) words += (words.empty() ? "" : " ") + w.name;
        s += "            COMPREPLY=($(compgen -W \"" + words + "\" -- \"${cur}\"))\n";
        s += "            return 0\n";
        s += "            ;;\n";
    }
    s += "    esac\n";
    s += "}\n\n";
    s += "complete -F _quorvel -o bashdefault -o default quorvel\n";
    return s;
}

// ---- zsh ------------------------------------------------------------------

// Text inside a single-quoted zsh word.
std::string zsh_quote(std::string_view text) { return replace_all(std::string(text), "'", "'\\''"); }

// A description inside "[...]" of an _arguments spec.
std::string zsh_description(std::string_view text) {
    // The backslash escapes must be made before the quoting, because zsh_quote() adds backslashes
    // of its own that would be doubled otherwise. For example, it's [x] becomes it'\''s \[x\].
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '[' || c == ']' || c == ':') out += '\\';
        out += c;
    }
    return zsh_quote(out);
}

// Gives the last part of an _arguments spec: a list such as (a b), a file completer, or a single
// space, which tells _arguments that a value is due but has no candidates to offer.
std::string zsh_action(const std::vector<table::Choice>& choices, Hint hint) {
    if (!choices.empty()) {
        std::string out = "(";
        for (std::size_t i = 0; i < choices.size(); ++i) out += (i == 0 ? "" : " ") + zsh_quote(choices[i].name);
        return out + ")";
    }
    if (hint == Hint::File) return "_files";
    if (hint == Hint::Directory) return "_files -/";
    return " ";
}

// Writes the _arguments call of one level, then a case that nests the same for each child. depth
// sets the indentation only; the recursion ends at levels without sub-commands.
void zsh_level(std::string& s, const std::vector<Level>& all, const Level& l, int depth) {
    const std::string pad(static_cast<std::size_t>(depth) * 4, ' ');
    // This call runs over many lines, each ending in a backslash, up to "&& ret=0". A spec added
    // in between must end the same way or the command breaks off early.
    s += pad + "_arguments \"${_arguments_options[@]}\" \\\n";
    for (const Flag& f : l.flags) {
        // Short and long names get a spec each. A repeatable --out with a file value named FILE
        // and the help "Target" gives '*--out=[Target]:FILE:_files'.
        std::vector<std::string> names;
        if (f.short_name != 0) names.push_back("-" + std::string(1, f.short_name));
        names.push_back("--" + f.long_name);
        for (const std::string& n : names) {
            s += "'";
            if (f.repeatable) s += "*";
            s += n;
            if (f.takes_value) s += "=";
            s += "[" + zsh_description(f.help) + "]";
            if (f.takes_value) {
                s += ":" + zsh_description(f.value_name) + ":" + zsh_action(f.choices, f.hint);
            }
            s += "' \\\n";
        }
    }
    for (const table::Positional& p : l.positionals) {
        // For a single argument one leading colon means required and two mean optional; a variadic
        // one gets "*" in front.
        const std::string lead = p.variadic ? (p.required ? "*:" : "*::") : (p.required ? ":" : "::");
        s += "'" + lead + zsh_quote(p.id) + " -- " + zsh_description(p.help) + ":" + zsh_action(p.choices, p.hint) +
             "' \\\n";
    }
    // Choices of real positionals were already written by zsh_action() above. Only a level that
    // has values but no positionals, as collect() builds for "help", needs this spec.
    if (!l.values.empty() && l.positionals.empty()) {
        // The words of "help".
        std::string words;
        for (const Word& w : l.values) words += (words.empty() ? "" : " ") + zsh_quote(w.name);
        s += "'*::command -- :(" + words + ")' \\\n";
    }
    const std::string key = ident(l.key("__"));
    if (!l.subcommands.empty()) {
        // The first word is completed by the helper function that zsh() writes for this key. The
        // rest is left to the state named after the key, which the case below picks up.
        s += "\":: :_" + key + "_commands\" \\\n";
        s += "\"*::: :->" + key + "\" \\\n";
    }
    s += "&& ret=0\n";
    if (l.subcommands.empty()) return;
    s += pad + "case $state in\n";
    s += pad + "(" + key + ")\n";
    // The "*:::" spec cuts words down to the arguments it covers. The sub-command name is put back
    // in front as the command word of the nested _arguments call, and CURRENT moves by one to stay
    // on the same word.
    s += pad + "    words=($line[1] \"${words[@]}\")\n";
    s += pad + "    (( CURRENT += 1 ))\n";
    s += pad + "    curcontext=\"${curcontext%:*:*}:" + key + "-command-$line[1]:\"\n";
    s += pad + "    case $line[1] in\n";
    for (const Word& w : l.subcommands) {
        // The child is found by its full word path, since the same name may occur under different
        // parents. This covers "help" too, which has a level of its own.
        std::vector<std::string> words = l.words;
        words.push_back(w.name);
        const Level* child = nullptr;
        for (const Level& c : all) {
            if (c.words == words) child = &c;
        }
        if (child == nullptr) continue;
        s += pad + "        (" + w.name + ")\n";
        // Three steps of four spaces put the body one step inside the label, which itself sits two
        // steps in from pad.
        zsh_level(s, all, *child, depth + 3);
        s += pad + "        ;;\n";
    }
    s += pad + "    esac\n";
    s += pad + "    ;;\n";
    s += pad + "esac\n";
}

std::string zsh(const std::vector<Level>& all) {
    std::string s;
    s += "#compdef quorvel\n\n";
    s += "autoload -U is-at-least\n\n";
    s += "_quorvel() {\n";
    s += "    typeset -A opt_args\n";
    s += "    typeset -a _arguments_options\n";
    s += "    local ret=1\n\n";
    // The -S option, which stops completing options after "--", is passed only from zsh 5.2 on.
    s += "    if is-at-least 5.2; then\n";
    s += "        _arguments_options=(-s -S -C)\n";
    s += "    else\n";
    s += "        _arguments_options=(-s -C)\n";
    s += "    fi\n\n";
    // _arguments with -C writes to these variables, so they must be local to the function or they
    // would leak into the user's session.
    s += "    local context curcontext=\"$curcontext\" state line\n";
    zsh_level(s, all, all.front(), 1);
    s += "}\n";
    for (const Level& l : all) {
        // The same condition under which zsh_level() refers to a helper, so each name used there
        // is defined here.
        if (l.subcommands.empty()) continue;
        const std::string fn = "_" + ident(l.key("__")) + "_commands";
        // Defines the helper only if no function of that name exists yet, which leaves room for a
        // user's own version.
        s += "\n(( $+functions[" + fn + "] )) ||\n";
        s += fn + "() {\n";
        s += "    local commands; commands=(\n";
        for (const Word& w : l.subcommands) {
            std::string desc;
            // _describe splits an entry at the first unescaped colon, so colons and backslashes in
            // the text are escaped before the quoting.
            for (char c : w.help) {
                if (c == ':' || c == '\\') desc += '\\';
                desc += c;
            }
            s += "'" + zsh_quote(w.name) + ":" + zsh_quote(desc) + "' \\\n";
        }
        s += "    )\n";
        s += "    _describe -t commands '" + zsh_quote(l.key(" ")) + " commands' commands \"$@\"\n";
        s += "}\n";
    }
    // When zsh autoloads the file as _quorvel, the body must run the completion at once; when the
    // file is sourced, it only registers the function.
    s += "\nif [ \"$funcstack[1]\" = \"_quorvel\" ]; then\n";
    s += "    _quorvel \"$@\"\n";
    s += "else\n";
    s += "    compdef _quorvel quorvel\n";
    s += "fi\n";
    return s;
}

// ---- fish -----------------------------------------------------------------

std::string fish_quote(std::string_view text) {
    // Within fish single quotes just the backslash and the quote itself need an escape.
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

// Returns the double-quoted test that decides when a level's lines apply. For the words "a" and
// "b" without further sub-commands it is "__fish_seen_subcommand_from a; and
// __fish_seen_subcommand_from b".
std::string fish_condition(const Level& l) {
    std::string cond;
    if (l.words.empty()) {
        cond = "__fish_use_subcommand";
    } else {
        for (const std::string& w : l.words) {
            if (!cond.empty()) cond += "; and ";
            cond += "__fish_seen_subcommand_from " + w;
        }
        // Switches a level off once one of its sub-commands has been typed; otherwise the parent's
        // candidates would still be mixed with those of the child.
        if (!l.subcommands.empty()) {
            cond += "; and not __fish_seen_subcommand_from";
            for (const Word& w : l.subcommands) cond += " " + w.name;
        }
    }
    return "\"" + cond + "\"";
}

std::string fish(const std::vector<Level>& all) {
    std::string s;
    for (const Level& l : all) {
        const std::string cond = fish_condition(l);
        for (const Flag& f : l.flags) {
            s += "complete -c quorvel -n " + cond;
            if (f.short_name != 0) s += " -s " + std::string(1, f.short_name);
            s += " -l " + f.long_name;
            // With -x a value is required and files are not offered; -r -F requires one and does
            // offer files. Directory hints share the file form.
            if (f.takes_value) {
                if (!f.choices.empty()) {
                    std::string words;
                    for (const table::Choice& c : f.choices) words += (words.empty() ? "" : " ") + c.name;
                    s += " -x -a " + fish_quote(words);
                } else if (f.hint == Hint::File || f.hint == Hint::Directory) {
                    s += " -r -F";
                } else {
                    s += " -x";
                }
            }
            s += " -d " + fish_quote(f.help) + "\n";
        }
        for (const Word& w : l.subcommands) {
            // The -f keeps file names out of the list where a sub-command is expected.
            s += "complete -c quorvel -n " + cond + " -f -a " + fish_quote(w.name) + " -d " + fish_quote(w.help) + "\n";
        }
        for (const Word& w : l.values) {
            s += "complete -c quorvel -n " + cond + " -f -a " + fish_quote(w.name);
            if (!w.help.empty()) s += " -d " + fish_quote(w.help);
            s += "\n";
        }
    }
    return s;
}

// ---- elvish ---------------------------------------------------------------

std::string elvish_quote(std::string_view text) { return "'" + replace_all(std::string(text), "'", "''") + "'"; }

std::string elvish(const std::vector<Level>& all) {
    std::string s;
    s += "use builtin\n";
    s += "use str\n\n";
    s += "set edit:completion:arg-completer[quorvel] = {|@words|\n";
    s += "    fn cand {|text desc|\n";
    s += "        edit:complex-candidate $text &display=$text' '$desc\n";
    s += "    }\n";
    s += "    var completions = [\n";
    // Each level becomes a map entry whose value is a function printing its candidates. The ";" in
    // the key must match the one that the loop below puts between $command and $word.
    for (const Level& l : all) {
        s += "        &" + elvish_quote(l.key(";")) + "= {\n";
        for (const Flag& f : l.flags) {
            if (f.short_name != 0) s += "            cand -" + std::string(1, f.short_name) + " " + elvish_quote(f.help) + "\n";
            s += "            cand --" + f.long_name + " " + elvish_quote(f.help) + "\n";
        }
        for (const Word& w : l.subcommands) s += "            cand " + elvish_quote(w.name) + " " + elvish_quote(w.help) + "\n";
        for (const Word& w : l.values) s += "            cand " + elvish_quote(w.name) + " " + elvish_quote(w.help) + "\n";
        s += "        }\n";
    }
    s += "    ]\n";
    s += "    var command = 'quorvel'\n";
    // The slice leaves out the program name and the last word, which is the one being completed.
    s += "    for word $words[1..-1] {\n";
    s += "        if (str:has-prefix $word '-') {\n";
    s += "            continue\n";
    s += "        }\n";
    // A word that leads to no known key, such as an argument, leaves $command where it is.
    s += "        if (has-key $completions $command';'$word) {\n";
    s += "            set command = $command';'$word\n";
    s += "        }\n";
    s += "    }\n";
    s += "    $completions[$command]\n";
    s += "}\n";
    return s;
}

// ---- PowerShell -----------------------------------------------------------

std::string ps_quote(std::string_view text) { return "'" + replace_all(std::string(text), "'", "''") + "'"; }

std::string powershell(const std::vector<Level>& all) {
    std::string s;
    s += "using namespace System.Management.Automation\n";
    s += "using namespace System.Management.Automation.Language\n\n";
    s += "Register-ArgumentCompleter -Native -CommandName 'quorvel' -ScriptBlock {\n";
    s += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
    // Lists the level keys so that the loop can tell a sub-command from an ordinary argument
    // before it extends $command.
    s += "    $known = @(\n";
    for (const Level& l : all) s += "        " + ps_quote(l.key(";")) + "\n";
    s += "    )\n";
    s += "    $commandElements = $commandAst.CommandElements\n";
    s += "    $command = 'quorvel'\n";
    s += "    for ($i = 1; $i -lt $commandElements.Count; $i++) {\n";
    s += "        $element = $commandElements[$i]\n";
    s += "        if ($element -isnot [StringConstantExpressionAst] -or\n";
    s += "            $element.StringConstantType -ne [StringConstantType]::BareWord -or\n";
    s += "            $element.Value.StartsWith('-') -or\n";
    // Passes over elements equal to the word being completed, so that a name just typed in full is
    // still offered instead of being entered as a level.
    s += "            $element.Value -eq $wordToComplete) {\n";
    s += "            continue\n";
    s += "        }\n";
    s += "        if ($known -contains ($command + ';' + $element.Value)) {\n";
    s += "            $command = $command + ';' + $element.Value\n";
    s += "        }\n";
    s += "    }\n\n";
    // The @( ) makes the result an array even for one candidate or none, so Where below works on
    // it in each case.
    s += "    $completions = @(switch ($command) {\n";
    for (const Level& l : all) {
        s += "        " + ps_quote(l.key(";")) + " {\n";
        // Appends one candidate to s. CompletionResult rejects an empty tooltip, so the
        // candidate's own text stands in when there is no help.
        auto result = [&](const std::string& text, std::string_view type, const std::string& tip) {
            s += "            [CompletionResult]::new(" + ps_quote(text) + ", " + ps_quote(text) +
                 ", [CompletionResultType]::" + std::string(type) + ", " + ps_quote(tip.empty() ? text : tip) + ")\n";
        };
        for (const Flag& f : l.flags) {
            if (f.short_name != 0) result("-" + std::string(1, f.short_name), "ParameterName", f.help);
            result("--" + f.long_name, "ParameterName", f.help);
        }
        for (const Word& w : l.subcommands) result(w.name, "ParameterValue", w.help);
        for (const Word& w : l.values) result(w.name, "ParameterValue", w.help);
        s += "            break\n";
        s += "        }\n";
    }
    s += "    })\n\n";
    // The switch yields the whole level; matching against the typed prefix happens only here.
    s += "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" } |\n";
    s += "        Sort-Object -Property ListItemText\n";
    s += "}\n";
    return s;
}

std::vector<table::Choice> shell_choices() {
    std::vector<table::Choice> out;
    // The accepted names come from SHELL_NAMES, the same table from_arg_matches() searches, so the
    // two cannot drift apart.
    for (std::string_view n : SHELL_NAMES) out.push_back({std::string(n), {}});
    return out;
}

}  // namespace

std::string script(const table::Command& root, Shell shell) {
    const std::vector<Level> all = levels(root);
    switch (shell) {
        case Shell::Bash: return bash(all);
        case Shell::Elvish: return elvish(all);
        case Shell::Fish: return fish(all);
        case Shell::PowerShell: return powershell(all);
        case Shell::Zsh: return zsh(all);
    }
    // Reached only by a value outside the five enumerators, which gives an empty script.
    return {};
}

void CompletionsCommand::augment_args(table::Command& command) {
    // The id is the key from_arg_matches() looks up, so both must change together.
    command.add(table::Positional{.id = "shell",
                                  .value_name = "SHELL",
                                  .help = "The shell to complete for",
                                  .required = true,
                                  .choices = shell_choices()});
}

std::expected<CompletionsCommand, usage::Error> CompletionsCommand::from_arg_matches(const table::Matches& m) {
    // Two layers are unwrapped: the outer one carries a lookup error, the inner one is empty when
    // no shell was given.
    auto name = m.text("shell");
    if (!name) return std::unexpected(name.error());
    if (!*name) return std::unexpected(table::Matches::missing("shell"));
    for (std::size_t i = 0; i < SHELL_NAMES.size(); ++i) {
        // The position in SHELL_NAMES is cast straight to Shell, so the table and the enumerators
        // must keep the same order.
        if (SHELL_NAMES[i] == **name) return CompletionsCommand{static_cast<Shell>(i)};
    }
    return std::unexpected(usage::Error::invalid("invalid value '" + **name + "' for '<SHELL>'"));
}

exit::RunResult CompletionsCommand::run(const table::Command& root) const {
    const std::string text = script(root, shell);
    // A closed pipe is not an error of ours: what could be written was.
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    (void)std::fflush(stdout);
    // The verdict does not depend on how much was written.
    return exit::RunVerdict::Clean;
}

table::Command CompletionsCommand::command() {
    table::Command c;
    augment_args(c);
    c.bind = [](const table::Matches& own, const table::Command& root) -> std::expected<table::Run, usage::Error> {
        auto record = from_arg_matches(own);
        if (!record) return std::unexpected(record.error());
        // The returned closure may run after the root reference is gone, so it holds its own copy
        // of the tree; the shared pointer lets copies of the closure use one tree.
        auto tree = std::make_shared<const table::Command>(root);
        return table::Run([r = *record, tree](const GlobalArgs&, const exit::CancelFlag&) { return r.run(*tree); });
    };
    return c;
}

}  // namespace quorvel_cli::commands::completions
