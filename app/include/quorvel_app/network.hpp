#pragma once
// The printer network service: the known addresses, the saved printers and what is
// watched and sent.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net_prusalink/link.hpp"
#include "net_sdcp/printer.hpp"
#include "printer_profiles/printer.hpp"

namespace quorvel_app::network {

// A saved PrusaLink machine: its connection and an optional text kept with it.
struct Prusa {
    net_prusalink::link::Link link;
    std::optional<std::string> extra;
};

struct Network {
    std::vector<std::string> addresses;
    std::vector<net_sdcp::printer::Printer> boards;
    std::vector<Prusa> machines;
    // The machine key chosen for each printer id.
    std::map<std::string, std::string> chosen;
    // Printers watched now.
    std::size_t watched = 0;
    // A send is running.
    bool sending = false;
    // Its progress (0 to 1) while it runs.
    std::optional<float> send_progress;
    // The network machines of the current printer profile.
    std::vector<printer_profiles::printer::NetworkMachine> printer_machines;
    // Display labels of the printers, by machine key.
    std::map<std::string, std::string> labels;
};

}  // namespace quorvel_app::network
