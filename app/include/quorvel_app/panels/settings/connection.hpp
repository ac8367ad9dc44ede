#pragma once
// The connection card: the body of the "Network" card on a machine's page. It chooses
// how the machine receives what is sliced ("USB only", "SDCP", "PrusaLink"), lists the
// printers the machine sends to with their live state, offers the SDCP printers the
// network service knows, adds a printer by its IP address and sets up PrusaLink logins.
//
// The card edits two things in place and keeps nothing of its own between frames:
// - the printer draft's `connection` and `machines` (the printer autosave writes them;
//   the card writes no file);
// - the desktop's network service: its `prusas`, `addresses`, `probed`, the typed
//   texts `address_draft` and `prusa_draft`, and `last_scan`; it starts scans.
// A tick in the found list or the login list acts in the frame it is made: the printer
// is bound at once and is no longer offered from the next frame.
//
// Logins: the password and API key fields are masked, and their texts never reach a
// log line, a status message or the side tree (a masked field records its label only).
// The form is emptied once a login is stored.
//
// The rules that need no toolkit are the plain functions below; the drawn sections run
// on the UI thread inside a kit frame, inside a column at most 460 points wide.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net_prusalink/link.hpp"
#include "net_sdcp/printer.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels::settings::printer::connection {

using printer_profiles::printer::Connection;
using printer_profiles::printer::NetworkMachine;
using printer_profiles::printer::PrinterProfile;

// ---- Geometry (points) and timing.
inline constexpr float SWITCH_GAP = 8;        // below the three-way switch
inline constexpr float SECTION_GAP = 6;       // above the found heading and the address row
inline constexpr float NAME_WIDTH = 170;      // a listed row's name field
inline constexpr float DOT_AREA = 8;
inline constexpr float DOT_RADIUS = 3.5F;
inline constexpr float ROW_INSET_X = 8;
inline constexpr float ROW_INSET_Y = 4;
inline constexpr float ADDRESS_HEIGHT = 32;
inline constexpr float ADDRESS_SIZE = 13;
inline constexpr float HOST_WIDTH = 230;
inline constexpr float USER_WIDTH = 113;
inline constexpr float KEY_WIDTH = 230;
// An automatic scan is due when none ran yet or the last is at least this old.
inline constexpr double AUTO_SCAN_SECONDS = 30.0;

// The hint of the login form's host field.
inline constexpr std::string_view DEFAULT_HOST = "prusa-mk4.local";

// ---- The rules.

// The label of a connection kind: "USB only", "SDCP", "PrusaLink".
[[nodiscard]] std::string_view label(Connection connection);

// Whether an SDCP printer reporting `model` is of this profile's machine: the model
// trimmed and lower-cased must be non-empty and equal, or end with one blank followed
// by, the profile's `name` lower-cased or its `machine_name` lower-cased (its `name`
// when unset). Full Unicode lower case.
[[nodiscard]] bool same_model(std::string_view model, const PrinterProfile& draft);

// The name a printer called `name` gets among `machines`: `name` when no machine has
// exactly that name, else "{} {}" with the name and the first of 2, 3, ... that no
// machine has.
[[nodiscard]] std::string unique_name(const std::vector<NetworkMachine>& machines, std::string_view name);

// Appends one machine per printer, in order, each named by `unique_name` over the
// list as it grows, with the printer's address as text and its mainboard id as board.
void bind_found(PrinterProfile& draft, const std::vector<const net_sdcp::printer::Printer*>& printers);

// The typed address in canonical text when, trimmed of white space, it is an IPv4 or
// IPv6 address (inet_pton; a zone id, a port or a host name gives none), as inet_ntop
// writes it ("fe80:0:0::1" gives "fe80::1").
[[nodiscard]] std::optional<std::string> canonical_address(std::string_view typed);

// The login the PrusaLink form builds: none for a blank host; with an API key (trimmed)
// an API-key login; else with a password (exactly as typed) a digest login for the user
// trimmed, or "maker" when it is blank; else none.
[[nodiscard]] std::optional<net_prusalink::link::Link> login(const network::PrusaDraft& form);

// Whether the SDCP view starts an automatic scan at input time `now`: no scan in
// flight and `last_scan` unset or at least 30 s before `now`.
[[nodiscard]] bool auto_scan_due(const network::Network& network, double now);
// Starts that scan when due, and then sets `last_scan` to `now`. True when it started.
bool auto_scan(network::Network& network, double now);

// A board that answered the last scan from a new address while sends still go to the
// saved one.
struct Move {
    std::string key;        // its binding key, for `Network::accept_move`
    std::string line;       // "{} answers at {} now; sends go to {} until you use the new address."
    std::string button;     // "Use {}" with the new address
    friend bool operator==(const Move&, const Move&) = default;
};

// What a listed row shows about its machine.
struct RowState {
    std::string text;           // the state text
    bool answering = false;     // the dot is green
    std::optional<Move> moved;  // the amber line and its button
    friend bool operator==(const RowState&, const RowState&) = default;
};

// The state of one listed machine of a profile sending over `connection`:
// - resolving to nothing: "Not found on the network" once a scan came back, else
//   "Not looked for yet";
// - resolving to a printer of the other kind: "Speaks {}, not {}" (the printer's
//   kind, the connection's label);
// - else the printer card's `summary` of its reach and reading.
// The dot is green when a resolved printer's reach is answering.
[[nodiscard]] RowState row_state(const network::Network& network, const NetworkMachine& machine,
                                 Connection connection);

// Sets the board of every machine that has none and resolves to a known SDCP printer.
void fill_boards(PrinterProfile& draft, const network::Network& network);

// The binding key of the printer `machine` resolves to, or none.
[[nodiscard]] std::optional<std::string> bound_key(const network::Network& network, const NetworkMachine& machine);

// The found list: the known boards no machine of the draft resolves to, those of this
// profile's model first (a stable order otherwise). Pointers into `network.boards`.
[[nodiscard]] std::vector<const net_sdcp::printer::Printer*> found(const PrinterProfile& draft,
                                                                   const network::Network& network);

// Removes machine `index` from the draft (nothing when out of range); when its address,
// trimmed, is an IP address, also that address from `addresses` and every probe miss
// for it from `probed`. Boards and logins stay.
void take_off(PrinterProfile& draft, network::Network& network, std::size_t index);

// "Add": when `address_draft` is an IP address, appends a machine with no name, that
// address in canonical text and no board, adds the address to `addresses` unless it is
// there, starts a scan and empties the field. False (nothing changed) otherwise.
bool add_address(PrinterProfile& draft, network::Network& network);

// The hosts of the saved logins, in order, that are no machine's address (exact text),
// without repeats.
[[nodiscard]] std::vector<std::string> unused_logins(const PrinterProfile& draft, const network::Network& network);

// Storing a built login: appends a machine with no name, the login's host and no board;
// replaces the first saved login of that host in place (firmware unset) or appends it;
// starts a scan; empties the four form texts.
void store_login(PrinterProfile& draft, network::Network& network, net_prusalink::link::Link link);

// Removes every saved login of `host`, then brings the watches in line.
void forget_login(network::Network& network, std::string_view host);

// What the login form says while the secret store has not taken some saved login:
// "The login for {hosts} is kept only until Quorvel closes: no secret store answers"
// with the unsettled hosts of saved logins, in their order, joined by ", "; none while
// every saved login is in the store.
[[nodiscard]] std::optional<std::string> unkept_text(const network::Network& network);

// ---- Drawing.

// The whole card over the draft's working profile and the desktop's network service:
// the three-way switch, 8 points of space and the chosen view (the USB hint; the SDCP
// view's automatic scan, listed machines, found heading and list, address row and
// search problems; the PrusaLink view's listed machines, unused logins, login form,
// the warning of `unkept_text` in the warning colour and the hint).
void card(PrinterProfile& draft, network::Network& network);

// "Printers this machine sends to" and its rows; a take-off is carried out after the
// list.
void listed(PrinterProfile& draft, network::Network& network);

// One row of that list, for machine `index`; true when its take-off square was
// clicked.
bool listed_row(PrinterProfile& draft, network::Network& network, std::size_t index);

// The SDCP sections after the listed machines: the found heading with "Scan again",
// the found list, the address row and the search problems.
void sdcp(PrinterProfile& draft, network::Network& network);

// The found list with its check boxes and "Add all {} of this model".
void found_list(PrinterProfile& draft, network::Network& network);

// "Set up in this window": the saved logins not yet used, with tick and forget.
void prusa(PrinterProfile& draft, network::Network& network);

// "Set up another": the login form's rows and its store square.
void fields(PrinterProfile& draft, network::Network& network);

}  // namespace quorvel_app::panels::settings::printer::connection
