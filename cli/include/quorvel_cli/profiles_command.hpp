#pragma once
// The `profiles` sub-command: `list` prints the catalogue (every printer, resin,
// support profile and hollow and drain preset, the user's own marked), `show` prints
// one profile as TOML or writes it to a file, `import` stores a profile file someone
// exported under an id of its own. The work is done by the module
// `quorvel_cli::profiles`; this one holds the option records and chooses between the
// text and the JSON forms.
//
// Every sub-command loads the catalogue afresh and ends at once on Ctrl-C (nothing it
// writes is left half done: `show -o` and the import replace files atomically).
//
// Standard output (--json wins over --quiet):
//   list            the listing text, or the listing document
//   show            the TOML text unchanged (even with --quiet), or
//                   {"id", "kind", "output": null, "toml"} with keys in byte order
//   show -o PATH    "{label} {id} written to {path}\n" (nothing with --quiet), or
//                   {"id", "kind", "output": path, "toml": null}; the file is written first
//   import          "{label} {file} imported as {id}\n" (nothing with --quiet), or
//                   {"id", "kind"} in this order

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "printer_profiles/store.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"

namespace quorvel_cli::commands::profiles {

// The command line's name of a catalogue kind, one to one and in the catalogue's order.
enum class ProfileKind : std::uint8_t { Printer, Resin, Support, Hollow, Drain };

inline constexpr std::array<ProfileKind, 5> PROFILE_KINDS = {ProfileKind::Printer, ProfileKind::Resin,
                                                             ProfileKind::Support, ProfileKind::Hollow,
                                                             ProfileKind::Drain};

// "printer", "resin", "support", "hollow", "drain": the values of --kind.
[[nodiscard]] std::string_view name(ProfileKind kind);
// The value of --kind with this exact name; nothing for any other text.
[[nodiscard]] std::optional<ProfileKind> kind_named(std::string_view name);
// The catalogue's kind.
[[nodiscard]] printer_profiles::store::Kind catalogue_kind(ProfileKind kind);
// The word messages and documents use: "printer", "resin", "support profile",
// "hollow profile", "drain profile" (the catalogue's own label).
[[nodiscard]] std::string_view label(ProfileKind kind);

// `profiles list` takes nothing.
struct ListArgs {};

// `profiles show ID [--kind KIND] [-o PATH]`.
struct ShowArgs {
    std::string id;
    std::optional<ProfileKind> kind;  // absent: every kind is searched
    std::optional<std::filesystem::path> output;

    static void augment_args(table::Command& command);
    static std::expected<ShowArgs, usage::Error> from_arg_matches(const table::Matches& matches);
};

// `profiles import FILE --kind KIND [--printer ID]`.
struct ImportArgs {
    std::filesystem::path file;
    ProfileKind kind = ProfileKind::Printer;
    std::optional<std::string> printer;  // the printer a resin is set up on

    static void augment_args(table::Command& command);
    static std::expected<ImportArgs, usage::Error> from_arg_matches(const table::Matches& matches);
};

struct ProfilesCommand {
    std::variant<ListArgs, ShowArgs, ImportArgs> sub;

    // Runs the sub-command and prints its result as the table above says. Errors are
    // those of `quorvel_cli::profiles::list`, `show` and `import`, "cannot write
    // {path}" over the system's error for `show -o`, or the JSON printer's.
    [[nodiscard]] exit::RunResult run(const GlobalArgs& global) const;

    // The declaration of `profiles` with its three sub-commands, each bound to a run
    // of this record; a sub-command is required.
    [[nodiscard]] static table::Command command();
};

}  // namespace quorvel_cli::commands::profiles
