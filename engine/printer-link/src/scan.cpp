/*
 * Gathers the printers that can be reached in three steps: a discovery round, a direct probe of
 * the saved addresses that round did not list, and a version request to each link. A step that
 * fails is recorded in Found or logged, and the later steps still run, so one silent machine does
 * not hide the others.
 */
#include "printer_link/scan.hpp"

#include <algorithm>

#include "core_base/log.hpp"
#include "net_prusalink/upload.hpp"
#include "net_sdcp/discover.hpp"

namespace printer_link::scan {

namespace {

auto log() { return core_base::log::logger("printer_link::scan"); }

}  // namespace

Found scan(std::chrono::milliseconds wait, std::span<const net_sdcp::printer::Address> saved,
           std::span<const net_prusalink::link::Link> links, const wire::Timings& timings) {
    Found found;
    if (auto discovered = net_sdcp::discover::discover(wait, timings.sdcp)) {
        found.printers = std::move(*discovered);
    } else {
        found.discovery_error = error::SendError(std::move(discovered.error()));
    }

    for (const auto& address : saved) {
        // Looks at the list as it grows, so printers added by earlier probes count as listed too.
        const bool listed = std::any_of(found.printers.begin(), found.printers.end(),
                                        [&](const net_sdcp::printer::Printer& p) { return p.address == address; });
        if (listed) continue;
        auto probed = net_sdcp::discover::probe(address, wait, timings.sdcp);
        if (!probed) {
            found.unanswered.push_back({address, error::SendError(std::move(probed.error()))});
        } else if (*probed) {
            found.printers.push_back(std::move(**probed));
        } else {
            // The probe itself worked but brought no printer, so the entry carries no error,
            // unlike the failed probe above.
            found.unanswered.push_back({address, std::nullopt});
        }
    }

    for (const auto& link : links) {
        auto version = net_prusalink::upload::probe(link, timings.prusa);
        if (version) {
            // Two links with the same host share one entry, and the later answer replaces the
            // earlier.
            found.prusa.insert_or_assign(link.host, std::move(version->text));
        } else {
            log()->debug("a Prusa machine did not answer host={} error={}", link.host, version.error().message());
        }
    }
    return found;
}

}  // namespace printer_link::scan
