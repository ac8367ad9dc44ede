/*
 * Turns the word given for the network mode into the links the application uses, and keeps the
 * real ones back while a non-loopback interface is up. mode_of reads the word and links_for builds
 * the links. For real links it first passes the list from system_interfaces through
 * open_interfaces. Quiet and loopback links skip that check, and their scans report the shared
 * no_search failure instead of searching.
 */
#include "links.hpp"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "core_base/error.hpp"
#include "net_prusalink/upload.hpp"
#include "net_sdcp/discover.hpp"
#include "net_sdcp/error.hpp"

namespace shot::links {

using quorvel_app::network::ScriptedLinks;

// The match is exact and case-sensitive: "Real" or an empty word gives nullopt, which the caller
// must handle.
std::optional<Mode> mode_of(std::string_view word) {
    if (word == "none") return Mode::None;
    if (word == "loopback") return Mode::Loopback;
    if (word == "real") return Mode::Real;
    return std::nullopt;
}

SendError no_search() {
    return SendError(net_sdcp::error::SdcpError(net_sdcp::error::SdcpError::Io{
        core_base::error::IoError(core_base::error::IoError::Kind::Other, std::string(NO_SEARCH))}));
}

// ---- Quiet links.

std::shared_ptr<Links> quiet_links() {
    auto quiet = std::make_shared<ScriptedLinks>();
    printer_link::scan::Found nothing;
    nothing.discovery_error = no_search();
    quiet->script_scan(std::move(nothing));
    return quiet;
}

// ---- Loopback links.

printer_link::scan::Found LoopbackLinks::scan(std::chrono::milliseconds wait,
                                              std::span<const net_sdcp::printer::Address> saved,
                                              std::span<const net_prusalink::link::Link> links) {
    printer_link::scan::Found found;
    found.discovery_error = no_search();
    for (const auto& address : saved) {
        // Compares with the boards that answered, not with the addresses tried: a repeated address
        // that answered is skipped, while a repeated silent one is probed again and listed twice
        // in unanswered.
        const bool listed = std::any_of(found.printers.begin(), found.printers.end(),
                                        [&](const net_sdcp::printer::Printer& p) { return p.address == address; });
        if (listed) continue;
        auto probed = net_sdcp::discover::probe(address, wait);
        // Three outcomes: a failed probe keeps its error, a board is moved into printers, and an
        // empty result means silence, stored without an error.
        if (!probed) {
            found.unanswered.push_back({address, SendError(std::move(probed.error()))});
        } else if (*probed) {
            found.printers.push_back(std::move(**probed));
        } else {
            found.unanswered.push_back({address, std::nullopt});
        }
    }
    for (const auto& link : links) {
        if (auto version = net_prusalink::upload::probe(link)) {
            // Two links with the same host share one entry, and the later answer wins.
            found.prusa.insert_or_assign(link.host, std::move(version->text));
        }
    }
    return found;
}

// ---- The interface check.

std::vector<std::string> open_interfaces(std::span<const Interface> interfaces) {
    std::vector<std::string> open;
    for (const Interface& i : interfaces) {
        // An interface that is down or is loopback does not count. If eth0 is up with two
        // addresses it comes in twice, and the search below keeps one "eth0".
        if ((i.flags & IFF_UP) == 0 || (i.flags & IFF_LOOPBACK) != 0) continue;
        if (std::find(open.begin(), open.end(), i.name) == open.end()) open.push_back(i.name);
    }
    return open;
}

std::expected<std::vector<Interface>, std::string> system_interfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::unexpected("cannot list the network interfaces: " + std::error_code(errno, std::system_category()).message());
    }
    std::vector<Interface> out;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // The name is copied into a string because the list's memory is freed after the loop; a
        // null name becomes an empty one.
        out.push_back(Interface{.name = a->ifa_name != nullptr ? a->ifa_name : "", .flags = a->ifa_flags});
    }
    ::freeifaddrs(list);
    return out;
}

std::expected<std::shared_ptr<Links>, std::string> links_for(Mode mode) {
    switch (mode) {
        case Mode::None: return quiet_links();
        case Mode::Loopback: return std::make_shared<LoopbackLinks>();
        // Leaves the switch for the interface check below, which the other modes never reach.
        case Mode::Real: break;
    }
    auto interfaces = system_interfaces();
    // An unreadable list refuses the real links too, since nothing then shows that the interfaces
    // are closed.
    if (!interfaces) return std::unexpected("--network real is refused: " + interfaces.error());
    const auto open = open_interfaces(*interfaces);
    if (!open.empty()) {
        std::string names;
        // The separator goes before each name but the first: eth0 and wlan0 give "eth0, wlan0".
        for (const auto& name : open) names += (names.empty() ? "" : ", ") + name;
        return std::unexpected("--network real runs only where every interface that is up is a loopback "
                               "interface (inside a network namespace); these are up: " + names);
    }
    return std::make_shared<quorvel_app::network::PrinterLinks>();
}

}  // namespace shot::links
