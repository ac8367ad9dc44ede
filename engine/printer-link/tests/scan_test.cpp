/*
 * Scans for printers inside private network namespaces and checks what comes back: printers found,
 * saved addresses that stayed unanswered, Prusa version texts and the discovery error. The body of
 * a test is a lambda handed to peers::in_namespace; it starts its peers, calls scan once and
 * returns an empty string on success or the text of the first mismatch. That text reaches the test
 * as the run's message, which skip_or_check turns into a skip, a pass or a failure. Checks inside
 * the lambda therefore return strings instead of using gtest macros.
 */
#include "printer_link/scan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/log_capture.hpp"
#include "links.hpp"

// Every scan broadcasts, so every test here runs inside a network namespace of its
// own (peers::in_namespace) and never on the machine's network.

namespace {

using net_sdcp::error::SdcpError;
using net_sdcp::printer::Address;
using namespace std::chrono_literals;

// Dereferences the parse result unchecked, so the text must be a valid address.
Address at(const std::string& text) { return *Address::parse(text); }

// Answers probes on port 3000: the socket bound to 0.0.0.0 (the broadcast's) from the
// first address of argv[1], and each further address's own socket from that address.
// argv[2] is the datagram. Prints "ready"; stops after 20 s.
constexpr const char* RESPONDER = R"PY(
import os, select, socket, sys, threading
threading.Timer(20, lambda: os._exit(0)).start()
addresses = sys.argv[1].split(',')
answer = sys.argv[2].encode()
def bound(host, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    return s
listeners = {bound('0.0.0.0', 3000): bound(addresses[0], 0)}
for a in addresses[1:]:
    listeners[bound(a, 3000)] = bound(a, 0)
print('ready', flush=True)
while True:
    ready, _, _ = select.select(list(listeners), [], [])
    for s in ready:
        data, peer = s.recvfrom(65536)
        if data == b'M99999':
            listeners[s].sendto(answer, peer)
)PY";

// One datagram serves both responder addresses, so the same MainboardID arrives from two places
// and the test can show that printers are listed by address, not by board.
const std::string ALPHA = R"({"Id": "brand", "Data": {"MainboardID": "MB-A", "Name": "Alpha"}})";

// GTEST_SKIP returns from this helper, not from the calling test, so the call belongs at the end
// of a test body.
void skip_or_check(const peers::NamespaceRun& r) {
    if (r.skipped) GTEST_SKIP() << "no network namespace could be made here: " << r.message;
    EXPECT_TRUE(r.ok) << r.message;
}

TEST(PrinterScanNamespace, SavedAddressesAreProbedOnlyWhenNotFoundYet) {
    const auto r = peers::in_namespace({.veth = true, .board_addresses = {"10.9.0.3"}}, []() -> std::string {
        auto responder = peers::python(RESPONDER, {"10.9.0.2,10.9.0.3", ALPHA});
        if (!responder) return "the responder did not start";
        const std::vector<Address> saved{
            at("10.9.0.2"),  // found by the discovery: not probed again
            at("10.9.0.3"),  // the same board answering from a second address: listed again
            at("10.9.0.3"),  // now listed: skipped
            at("10.9.0.1"),  // answered only from elsewhere: silent, twice
            at("10.9.0.1"),
            at("10.50.0.1"),  // no route: the probe fails
        };
        // The six saved entries split into one already discovered, one newly listed, one skipped
        // as listed by then, two silent and one failed: two printers and three unanswered.
        const auto found = printer_link::scan::scan(400ms, saved, {}, links::quick());
        if (found.discovery_error) return "discovery failed: " + core_base::error::chain(*found.discovery_error);
        if (found.printers.size() != 2) return "found " + std::to_string(found.printers.size()) + " printers";
        if (found.printers[0].address != at("10.9.0.2") || found.printers[0].name != "Alpha") return "first wrong";
        if (found.printers[1].address != at("10.9.0.3") || found.printers[1].name != "Alpha") return "second wrong";
        if (found.unanswered.size() != 3) return "unanswered " + std::to_string(found.unanswered.size());
        for (int i = 0; i < 2; ++i) {
            if (found.unanswered[i].address != at("10.9.0.1")) return "silent address wrong";
            // Silence and failure are told apart by the error member: empty when the wait ran out,
            // set when the probe itself failed.
            if (found.unanswered[i].error) return "a silent address has an error";
        }
        const auto& failed = found.unanswered[2];
        if (failed.address != at("10.50.0.1") || !failed.error) return "the failed probe has no error";
        const auto* sdcp = failed.error->get<SdcpError>();
        // The null check comes first because get gives a null pointer when the error holds another
        // type.
        if (sdcp == nullptr || !sdcp->is<SdcpError::Io>()) return "not an SDCP Io error: " + failed.error->debug();
        if (!failed.error->is_unreachable()) return "the failed probe is not unreachable";
        if (!found.prusa.empty()) return "prusa answers without links";
        return {};
    });
    skip_or_check(r);
}

TEST(PrinterScanNamespace, PrusaLinkHostsKeepTheLaterTextAndOthersAreOnlyLogged) {
    const auto r = peers::in_namespace({.veth = true}, []() -> std::string {
        // The two bodies answer successive version requests, so the order of the saved links
        // decides which text is the later one.
        auto prusa = prusalink_peer::start(links::prusa_script(R"("GET /api/version": [
            {"status": 200, "body": "{\"text\": \"PrusaLink 0.7.0\"}"},
            {"status": 200, "body": "{\"text\": \"PrusaLink 0.7.2\"}"}])"));
        // This host answers with status 200 and valid JSON, but its text does not name PrusaLink,
        // so it must count as no answer.
        auto other = prusalink_peer::start(
            links::prusa_script(R"("GET /api/version": {"status": 200, "body": "{\"text\": \"nginx\"}"})"));
        if (!prusa || !other) return "the PrusaLink peers did not start";
        const std::vector<net_prusalink::link::Link> saved{
            net_prusalink::link::Link::api_key(prusa->host(), "k"),
            net_prusalink::link::Link::api_key(other->host(), "k"),
            net_prusalink::link::Link::api_key(" " + prusa->host() + " ", "k"),
        };
        // Must exist before the scan starts, or the debug record would be missed.
        const core_base::testing::LogCapture capture;
        const auto found = printer_link::scan::scan(200ms, {}, saved, links::quick());
        if (found.discovery_error) return "discovery failed: " + core_base::error::chain(*found.discovery_error);
        std::vector<std::string> logged;
        for (const auto& record : capture.records()) {
            // Filtering by target and level keeps records of other modules out of the count.
            if (record.target == "printer_link::scan" && record.level == core_base::log::Level::debug) {
                logged.push_back(record.message);
            }
        }
        if (logged.size() != 1 || !logged[0].starts_with("a Prusa machine did not answer host=" + other->host())) {
            return "the other host was not logged once at debug level";
        }
        if (found.prusa.size() != 1) return "prusa holds " + std::to_string(found.prusa.size()) + " hosts";
        const auto it = found.prusa.find(prusa->host());
        // The text of the first request, 0.7.0, has been replaced by that of the third link,
        // 0.7.2.
        if (it == found.prusa.end() || it->second != "PrusaLink 0.7.2") return "not the later text";
        return {};
    });
    skip_or_check(r);
}

TEST(PrinterScanNamespace, ADiscoveryWithNoInterfaceIsKeptAsItsError) {
    // Without the veth pair the broadcast has no interface to leave by, which makes discovery
    // fail.
    const auto r = peers::in_namespace({.veth = false}, []() -> std::string {
        const std::vector<Address> saved{at("127.0.0.1")};
        const auto found = printer_link::scan::scan(200ms, saved, {}, links::quick());
        if (!found.discovery_error) return "no discovery error";
        const auto* sdcp = found.discovery_error->get<SdcpError>();
        if (sdcp == nullptr || !sdcp->is<SdcpError::Io>()) return "not Io: " + found.discovery_error->debug();
        if (found.unanswered.size() != 1 || found.unanswered[0].error) return "the saved address was not probed";
        return {};
    });
    skip_or_check(r);
}

}  // namespace
