#pragma once
// Finding printers: SDCP boards by broadcast discovery, the user's saved SDCP
// addresses one by one, and the user's saved PrusaLink printers by their version
// answer. Runs entirely on the calling thread, one step after the other, so a scan
// lasts `wait` for the discovery, plus `wait` for each saved address the discovery did
// not find, plus the PrusaLink requests (each bounded by the HTTP call time-out).
//
// A scan always broadcasts: it must only run where broadcasting is wanted.

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net_prusalink/link.hpp"
#include "net_sdcp/printer.hpp"
#include "printer_link/error.hpp"
#include "printer_link/wire.hpp"

namespace printer_link::scan {

// A saved SDCP address that gave no printer: `error` is the probe's failure (the Sdcp
// case), none when the probe went out and nobody answered.
struct Unanswered {
    net_sdcp::printer::Address address;
    std::optional<error::SendError> error;
};

struct Found {
    // The discovery's boards (by mainboard id), then those found at saved addresses, in
    // the saved list's order. A board found under two addresses appears twice.
    std::vector<net_sdcp::printer::Printer> printers;
    // Saved addresses without a printer, in the saved list's order (repeats kept).
    std::vector<Unanswered> unanswered;
    // Why the broadcast discovery failed, when it did (the Sdcp case).
    std::optional<error::SendError> discovery_error;
    // Each saved PrusaLink host that answered, with its version's "text"; a host met
    // twice keeps the later text.
    std::map<std::string, std::string> prusa;
};

// 1. net_sdcp::discover::discover(wait): its printers start `printers`, a failure goes
//    to `discovery_error`.
// 2. Each saved address in order: skipped when a printer already listed has an equal
//    address (family and bytes; never compared by mainboard id); otherwise
//    net_sdcp::discover::probe(address, wait): a printer is appended, no answer or a
//    failure goes to `unanswered`.
// 3. Each link in order: net_prusalink::upload::probe; a success stores the text under
//    the link's host; a failure is only logged at debug level ("a Prusa machine did not
//    answer", host, error; target printer_link::scan).
// Never fails as a whole.
[[nodiscard]] Found scan(std::chrono::milliseconds wait, std::span<const net_sdcp::printer::Address> saved,
                         std::span<const net_prusalink::link::Link> links, const wire::Timings& timings = {});

}  // namespace printer_link::scan
