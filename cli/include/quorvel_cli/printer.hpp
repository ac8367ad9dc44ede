#pragma once
// The `printer` sub-command: `discover` lists the SDCP boards that answer on the local
// network (and at each --address), `status` takes one state reading of one printer, an
// SDCP board or a PrusaLink machine, and `send` uploads a sliced file to one printer
// and, with --start, starts printing it. All network work is the printer links'; this
// module holds the option records, turns the options into the printer to reach, and
// prints the results.
//
// Every run is single-threaded and blocking. Only `send` stops cleanly on Ctrl-C (the
// entry raises the cancel flag for it; the upload's stop check reads the flag);
// `discover` and `status` end at once.
//
// Standard output (--json wins over --quiet):
//   discover   "No board answered within {wait} s" (not under --quiet), or one line per
//              board "{address}  {name}  {model}  {protocol}" (also under --quiet); or
//              {"schema", "printers": [...]}, each board's members in alphabetical order
//   status     "{label}: {summary}" (also under --quiet), or the StatusReport document
//   send       "{label} is printing {name}" after --start, "{name} is on {label}"
//              without it (nothing under --quiet), or the SendReport document
// Every text line has its control characters shown escaped (`\u{1b}`): names, models, file
// names and error words come from the network. The progress bar of `send` and the
// logs go to standard error.
//
// Secrets: the PrusaLink key, user and password are taken from --key, --user,
// --password or their variables, kept in memory for the run and never printed, logged
// or quoted in a message (the option rows are secret, and `MachineArgs::debug` leaves
// them out).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/record.hpp"
#include "net_sdcp/printer.hpp"
#include "printer_link/state.hpp"
#include "printer_link/wire.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/json.hpp"
#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"

namespace quorvel_cli::commands::printer {

// The wait both --wait options default to, in seconds.
inline constexpr float DEFAULT_WAIT_S = 2.0F;

// The longest wait handed to a link: a longer (finite) one is cut to this, which is as
// good as forever for a printer and keeps deadlines far from overflowing.
inline constexpr std::chrono::hours LONGEST_WAIT{24 * 365 * 100};

// `seconds` of a 32-bit float: the duration, rounded to the nearest nanosecond (minus
// zero gives zero), cut to LONGEST_WAIT. A negative value, NaN and 2^64 seconds or
// more fail with "{} s is not a wait" (the value's shortest text: "-1", "NaN", "inf")
// over the conversion's reason.
[[nodiscard]] std::expected<std::chrono::nanoseconds, core_base::error::SharedError> seconds(float value);

// The same as whole milliseconds for the links, rounded up so that a short positive
// wait never becomes no wait.
[[nodiscard]] std::expected<std::chrono::milliseconds, core_base::error::SharedError> wait_of(float value);

// `discover [--address IP]... [--wait S]`.
struct DiscoverArgs {
    std::vector<net_sdcp::printer::Address> addresses;  // in command-line order
    float wait = DEFAULT_WAIT_S;

    static void augment_args(table::Command& command);
    static std::expected<DiscoverArgs, usage::Error> from_arg_matches(const table::Matches& matches);
};

// The printer one command addresses and how to reach it: ADDRESS, --prusalink, --key,
// --user, --password (the last three also from QUORVEL_PRUSALINK_KEY, _USER and
// _PASSWORD) and --wait.
struct MachineArgs {
    std::string address;
    bool prusalink = false;
    std::optional<std::string> key;
    std::string user = "maker";
    std::optional<std::string> password;
    float wait = DEFAULT_WAIT_S;

    static void augment_args(table::Command& command);
    static std::expected<MachineArgs, usage::Error> from_arg_matches(const table::Matches& matches);

    // "MachineArgs { address: \"10.0.0.5\", prusalink: false, key: none, password: none,
    // wait: 2 }": the key and the password only as given or not, the user not at all.
    [[nodiscard]] std::string debug() const;

    // The printer to talk to:
    // - with --prusalink: a link with the API key when there is one (it wins over the
    //   password), else with digest login (user and password), else "a Prusa machine
    //   wants --key or --password, or QUORVEL_PRUSALINK_KEY or
    //   QUORVEL_PRUSALINK_PASSWORD". No network.
    // - else ADDRESS must be an IP address ("{} is not an IP address; a board is reached
    //   by its address, a Prusa machine by --prusalink" over the parser's reason, before
    //   any traffic); the wait is read (`seconds`); the board is probed: "cannot ask {}"
    //   over the link's error, or "no board answered at {} within {} s".
    [[nodiscard]] std::expected<printer_link::wire::Wire, core_base::error::SharedError> wire(
        const printer_link::wire::Timings& timings = {}) const;
};

// `send FILE ADDRESS [machine options] [--start]`.
struct SendArgs {
    std::filesystem::path file;
    MachineArgs machine;
    bool start = false;

    static void augment_args(table::Command& command);
    static std::expected<SendArgs, usage::Error> from_arg_matches(const table::Matches& matches);
};

// The board's name for an SDCP board; the link's (trimmed) host for a PrusaLink machine.
[[nodiscard]] std::string label(const printer_link::wire::Wire& wire);
// "sdcp-1" (MQTT board), "sdcp-3" (WebSocket board) or "prusalink".
[[nodiscard]] std::string_view protocol(const printer_link::wire::Wire& wire);
[[nodiscard]] std::string_view protocol(const net_sdcp::printer::Printer& board);

// The report of `status --json`: "printer", "protocol", then the reading's members.
struct StatusReport {
    std::string printer;
    std::string protocol;
    printer_link::state::State state;
};
[[nodiscard]] core_base::record::Value to_value(const StatusReport& report);

// The report of `send --json`: "printer", "protocol", "file", "started".
struct SendReport {
    std::string printer;
    std::string protocol;
    std::string file;
    bool started = false;
};
[[nodiscard]] core_base::record::Value to_value(const SendReport& report);

// The body of the `discover` document: "printers", one object per board in the given
// order, each board's members (its record's nine) sorted by name.
[[nodiscard]] json::Object discover_document(const std::vector<net_sdcp::printer::Printer>& boards);

// "{address}  {name}  {model}  {protocol}", control characters escaped, no line break.
[[nodiscard]] std::string board_line(const net_sdcp::printer::Printer& board);
// "{label}: {state} ({stage}), {file}, {percent}%, {minutes} min left; {error}", each
// absent part left out, control characters escaped, no line break.
[[nodiscard]] std::string status_line(std::string_view label, const printer_link::state::State& state);

struct PrinterCommand {
    std::variant<DiscoverArgs, MachineArgs, SendArgs> sub;

    // Runs the sub-command; the global flags read are --json, --quiet and
    // --no-progress; `cancel` is read by `send` only.
    [[nodiscard]] exit::RunResult run(const GlobalArgs& global, const exit::CancelFlag& cancel) const;

    // The declaration of `printer` with `discover`, `status` and `send`, each bound to
    // a run of this record; only `send` stops cleanly on Ctrl-C.
    [[nodiscard]] static table::Command command();
};

}  // namespace quorvel_cli::commands::printer
