#pragma once
// The printer links the window test driver hands its application (`--network`), so
// that no run of the driver broadcasts on the machine's own network:
//
//   none      quiet links that touch no network: a scan answers at once with nothing
//             found and the discovery failure `no_search()`; a watch reads nothing
//             until it is stopped; every other call fails with a network-unreachable
//             error (`ScriptedLinks::quiet_failure()`).
//   loopback  the program's own links, except that a scan sends no broadcast (the
//             same discovery failure): it only probes the saved addresses one by one
//             and asks each PrusaLink host its version. Meant for peers on 127.0.0.N.
//   real      the program's own links whole; refused unless every interface that is
//             up is a loopback interface, that is inside a network namespace.
//
// Every link here is safe to call from several threads at once, as the service asks.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_app/network/links.hpp"

namespace shot::links {

using quorvel_app::network::Links;
using Wire = Links::Wire;
using SendError = Links::SendError;

// How the driver's application reaches printers.
enum class Mode : std::uint8_t { None, Loopback, Real };

// "none", "loopback" or "real"; none for any other word.
[[nodiscard]] std::optional<Mode> mode_of(std::string_view word);

// The text of the scan's discovery failure when no broadcast goes out.
inline constexpr std::string_view NO_SEARCH = "this run does not search the network";

// The discovery failure of a scan that sends no broadcast: the SDCP client's network
// failure over an operating-system error whose text is NO_SEARCH (its chain reads
// "network call failed: this run does not search the network"). Not unreachable.
[[nodiscard]] SendError no_search();

// Links that touch no network at all: scripted links whose scan finds nothing, with
// `no_search()` for its discovery failure.
[[nodiscard]] std::shared_ptr<Links> quiet_links();

// The program's links with a scan that never broadcasts.
class LoopbackLinks final : public quorvel_app::network::PrinterLinks {
public:
    // `discovery_error` is `no_search()`. Each saved address in order is probed with the
    // single-printer probe for `wait` (skipped when a board already found answers from
    // an equal address): a board is appended to `printers`, no answer or a failure goes
    // to `unanswered`. Each link's host that answers the version request gets the
    // version's text in `prusa`; one that does not is left out. Every other call is
    // the program's own.
    [[nodiscard]] printer_link::scan::Found scan(std::chrono::milliseconds wait,
                                                 std::span<const net_sdcp::printer::Address> saved,
                                                 std::span<const net_prusalink::link::Link> links) override;
};

// One network interface as the system lists it: its name and its flags (IFF_*).
struct Interface {
    std::string name;
    unsigned flags = 0;
};

// The names of the interfaces that are up (IFF_UP) and are not loopback interfaces
// (IFF_LOOPBACK), each once, in listed order. Empty means the real links may run: no
// broadcast can leave the machine. Pure.
[[nodiscard]] std::vector<std::string> open_interfaces(std::span<const Interface> interfaces);

// The system's interfaces (getifaddrs), one entry per listed address; the failure's
// text when the list cannot be read.
[[nodiscard]] std::expected<std::vector<Interface>, std::string> system_interfaces();

// The links for `mode`. Real links are refused, with a sentence naming the open
// interfaces, unless `open_interfaces(system_interfaces())` is empty.
[[nodiscard]] std::expected<std::shared_ptr<Links>, std::string> links_for(Mode mode);

}  // namespace shot::links
