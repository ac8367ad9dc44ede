#pragma once
// Saved printer records and link failures for the network service's tests.

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core_base/error.hpp"
#include "net_prusalink/link.hpp"
#include "net_sdcp/error.hpp"
#include "net_sdcp/printer.hpp"
#include "printer_link/error.hpp"
#include "quorvel_app/network.hpp"

namespace network_records {

inline net_sdcp::printer::Printer board(std::string name, std::string id, std::string_view address) {
    net_sdcp::printer::Printer p;
    p.name = std::move(name);
    p.mainboard_id = std::move(id);
    p.address = *net_sdcp::printer::Address::parse(address);
    return p;
}

// A saved connection whose host is kept exactly as given (spaces included).
inline quorvel_app::network::Prusa prusa(std::string host, std::string key = "k") {
    auto link = net_prusalink::link::Link::api_key("x", std::move(key));
    link.host = std::move(host);
    return quorvel_app::network::Prusa{.link = std::move(link), .firmware = std::nullopt};
}

// A failure of the system call under an SDCP client.
inline printer_link::error::SendError os(std::errc code) {
    return printer_link::error::SendError(net_sdcp::error::SdcpError(
        net_sdcp::error::SdcpError::Io{core_base::error::IoError(std::make_error_code(code))}));
}

}  // namespace network_records
