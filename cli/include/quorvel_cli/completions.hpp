#pragma once
// The `completions` sub-command: the completion script of the whole command tree for
// bash, elvish, fish, PowerShell or zsh. Every script completes sub-command names,
// options (long and short), the values of options with a fixed list of values, file
// names where an option or argument takes a path, and positional values with a fixed
// list.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"

namespace quorvel_cli::commands::completions {

enum class Shell : std::uint8_t { Bash, Elvish, Fish, PowerShell, Zsh };

inline constexpr std::array<std::string_view, 5> SHELL_NAMES = {"bash", "elvish", "fish", "powershell", "zsh"};

// The completion script of a command tree for a shell. It completes the program
// "quorvel" whatever name the tree's top-level command carries.
[[nodiscard]] std::string script(const table::Command& root, Shell shell);

struct CompletionsCommand {
    Shell shell = Shell::Bash;

    // One positional argument: the shell, one of the five names.
    static void augment_args(table::Command& command);
    static std::expected<CompletionsCommand, usage::Error> from_arg_matches(const table::Matches& matches);

    // Writes the script of `root` to standard output.
    [[nodiscard]] exit::RunResult run(const table::Command& root) const;

    // The declaration of the sub-command with its binding; the script it writes covers
    // the command tree the command line was parsed against.
    [[nodiscard]] static table::Command command();
};

}  // namespace quorvel_cli::commands::completions
