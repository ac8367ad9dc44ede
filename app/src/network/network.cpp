/*
 * Keeps what is known of the printers on the network and answers which are reachable, what they
 * are called and which one a profile uses. A target points at a saved board or a Prusa record, and
 * its binding key is the text under which names, watches and scan answers are looked up. Targets
 * and the pointers returned here borrow from the lists they came from, so they must not outlive a
 * change to those lists.
 */
#include "quorvel_app/network.hpp"

#include <string_view>

#include <fmt/format.h>

#include "core_base/display.hpp"
#include "core_base/error.hpp"

namespace quorvel_app::network {

namespace {

// The saved record a target borrows.
const net_sdcp::printer::Printer* board_of(const Target& target) {
    const auto* board = std::get_if<const net_sdcp::printer::Printer*>(&target);
    return board != nullptr ? *board : nullptr;
}

const Prusa* prusa_of(const Target& target) {
    const auto* prusa = std::get_if<const Prusa*>(&target);
    return prusa != nullptr ? *prusa : nullptr;
}

}  // namespace

// The prefixes keep the two kinds of printer apart even if a board id and a host were the same
// text.
std::string binding_key(const net_sdcp::printer::Printer& printer) { return "sdcp:" + printer.mainboard_id; }

std::string binding_key(const net_prusalink::link::Link& link) { return "prusa:" + link.host; }

// The target must hold a non-null pointer: whatever is not a board is taken for a Prusa and
// dereferenced.
std::string binding_key(const Target& target) {
    if (const auto* board = board_of(target)) return binding_key(*board);
    return binding_key(prusa_of(target)->link);
}

std::string binding_key(const printer_link::wire::Wire& wire) {
    if (const auto* sdcp = std::get_if<printer_link::wire::Sdcp>(&wire)) return binding_key(sdcp->printer);
    return binding_key(std::get<printer_link::wire::Prusa>(wire).link);
}

printer_link::wire::Wire wire_of(const Target& target) {
    if (const auto* board = board_of(target)) return printer_link::wire::Sdcp{*board};
    return printer_link::wire::Prusa{prusa_of(target)->link};
}

Trouble Trouble::of(printer_link::error::SendError error) {
    const bool unreachable = error.is_unreachable();
    return Trouble{.text = core_base::error::chain(error, ": "), .unreachable = unreachable};
}

std::optional<Target> resolve(const std::vector<net_sdcp::printer::Printer>& boards, const std::vector<Prusa>& prusas,
                              const printer_profiles::printer::NetworkMachine& machine) {
    const std::string_view address = net_prusalink::link::trim_white(machine.address);
    if (machine.board) {
        // A board id names the board whatever address the machine holds.
        for (const auto& board : boards) {
            // If no board has this id, the address is not tried on the boards, but the search
            // still goes on to the Prusa hosts below.
            if (board.mainboard_id == *machine.board) return Target{&board};
        }
    } else {
        for (const auto& board : boards) {
            if (board.address.text() == address) return Target{&board};
        }
    }
    for (const auto& prusa : prusas) {
        if (prusa.link.host == address) return Target{&prusa};
    }
    return std::nullopt;
}

// Shown with its control characters escaped: a board names itself, and every place
// that names a printer (cards, statuses, the send job) takes this label.
std::string Network::label(const Target& target) const {
    using core_base::display::shown;
    // A name stored under the binding key comes first, then one stored under the bare address or
    // host. Without either, a board shows its own name and a Prusa its host.
    if (const auto it = names.find(binding_key(target)); it != names.end()) return shown(it->second);
    const auto* board = board_of(target);
    const std::string second = board != nullptr ? board->address.text() : prusa_of(target)->link.host;
    if (const auto it = names.find(second); it != names.end()) return shown(it->second);
    return shown(board != nullptr ? board->name : second);
}

// Null both for a printer without a watch and for a watch that has no reading yet.
const Reading* Network::reading(const Target& target) const {
    const auto it = watches.find(binding_key(target));
    if (it == watches.end() || !it->second.last) return nullptr;
    return &*it->second.last;
}

// The last reading outweighs the scan: a printer that answered the scan but whose last reading is
// not a state counts as not answering. Without a reading the scan decides, and before any scan the
// printer is NotAsked.
Reach Network::reach(const Target& target) const {
    if (const Reading* last = reading(target)) {
        return std::holds_alternative<printer_link::state::State>(*last) ? Reach::Answering : Reach::NotAnswering;
    }
    if (answered.contains(binding_key(target))) return Reach::Answering;
    return scanned ? Reach::NotAnswering : Reach::NotAsked;
}

std::vector<Target> Network::in_view() const {
    std::vector<Target> out;
    for (const auto& board : boards) {
        if (reach(Target{&board}) == Reach::Answering) out.emplace_back(&board);
    }
    for (const auto& prusa : prusas) {
        if (reach(Target{&prusa}) == Reach::Answering) out.emplace_back(&prusa);
    }
    return out;
}

const printer_profiles::printer::NetworkMachine* Network::chosen_machine() const {
    if (machines.empty()) return nullptr;
    // The first machine is used when nothing is bound, when no choice is stored for the bound id,
    // or when the chosen address is no longer in the list.
    if (bound) {
        if (const auto it = chosen.find(*bound); it != chosen.end()) {
            for (const auto& machine : machines) {
                if (machine.address == it->second) return &machine;
            }
        }
    }
    return &machines.front();
}

// `chosen` is left alone, so binding an id again finds its earlier choice. Pointers got from
// chosen_machine before this call are no longer valid.
void Network::bind_to(std::optional<std::string> id, const printer_profiles::printer::PrinterProfile& profile) {
    bound = std::move(id);
    machines = profile.machines;
    connection = profile.connection;
}



}  // namespace quorvel_app::network
