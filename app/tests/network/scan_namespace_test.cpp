// The network service's scan end to end on the program's own links. A scan
// broadcasts, so it runs only inside a network namespace the test makes itself
// (peers::in_namespace); where none can be made the test is skipped.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/status.hpp"

namespace {

namespace network = quorvel_app::network;
using net_sdcp::printer::Address;
using net_sdcp::printer::Printer;
using namespace std::chrono_literals;

Printer saved_board(std::string name, std::string id, const std::string& address) {
    Printer p;
    p.name = std::move(name);
    p.model = "Saturn";
    p.mainboard_id = std::move(id);
    p.brand_id = "brand";
    p.address = *Address::parse(address);
    return p;
}

// The complaints of one run, joined.
struct Complaints {
    std::string text;
    void check(bool ok, const std::string& what) {
        if (!ok) text += (text.empty() ? "" : "; ") + what;
    }
};

TEST(NetworkScanNamespace, BoardsMovesMissesAndPrusaLinkHosts) {
    const auto run = peers::in_namespace({.veth = true, .board_addresses = {"10.9.0.3"}}, []() -> std::string {
        // Two boards answer the broadcast: Alpha at its saved address, and a board with
        // Bravo's mainboard id from an address Bravo was never saved under.
        auto responder = loopback::responder(
            {{"10.9.0.2", R"({"Id": "brand", "Data": {"MainboardID": "MB-A", "Name": "Alpha", "MachineName": "Saturn"}})"},
             {"10.9.0.3", R"({"Id": "brand", "Data": {"MainboardID": "MB-B", "Name": "Bravo", "MachineName": "Saturn"}})"}},
            "any");
        if (!responder) return "the responder did not start";
        auto prusa = prusalink_peer::start(links::prusa_script(
            R"("GET /api/version": {"status": 200, "body": "{\"text\": \"PrusaLink 0.7.2\"}"})"));
        if (!prusa) return "the PrusaLink peer did not start";
        // A PrusaLink host where nobody listens.
        auto silent = peers::Claim::take({{3030, SOCK_STREAM}});
        if (!silent) return "no loopback address for the silent host";
        const std::string silent_host = silent->text() + ":3030";

        network::Network net(std::make_shared<network::PrinterLinks>());
        const Printer alpha = saved_board("Old alpha", "MB-A", "10.9.0.2");
        const Printer bravo = saved_board("Bravo", "MB-B", "10.9.0.4");
        net.boards = {alpha, bravo};
        net.prusas = {network::Prusa{.link = net_prusalink::link::Link::api_key(prusa->host(), "k"),
                                     .firmware = std::nullopt},
                      network::Prusa{.link = net_prusalink::link::Link::api_key(silent_host, "k"),
                                     .firmware = "PrusaLink 0.6.0"}};
        // Answered only from another address of the namespace: silent.
        net.addresses = {"10.9.0.1"};

        net.start_scan();
        Complaints c;
        c.check(net.scan.has_value(), "no scan started");
        net.start_scan();
        c.check(net.scans_started == 1, "a second scan started while one ran");
        quorvel_app::status::Status status;
        if (!loopback::poll_until(net, status, [&] { return !net.scan; }, 60s)) return "the scan did not end";

        c.check(net.scanned, "not scanned");
        c.check(!net.scan_trouble, "the broadcast failed: " + (net.scan_trouble ? net.scan_trouble->text : ""));
        // Alpha refreshed in place; Bravo kept as saved; its answer from elsewhere waits.
        c.check(net.boards.size() == 2, "boards: " + std::to_string(net.boards.size()));
        if (net.boards.size() == 2) {
            c.check(net.boards[0].mainboard_id == "MB-A" && net.boards[0].name == "Alpha" &&
                        net.boards[0].address == *Address::parse("10.9.0.2"),
                    "Alpha was not refreshed: " + net.boards[0].name + " " + net.boards[0].address.text());
            c.check(net.boards[1] == bravo, "Bravo's saved record changed: " + net.boards[1].address.text());
        }
        const auto moved = net.moved.find("sdcp:MB-B");
        c.check(net.moved.size() == 1 && moved != net.moved.end() &&
                    moved->second.address == *Address::parse("10.9.0.3"),
                "moved does not hold Bravo at its new address");
        c.check(net.answered.contains("sdcp:MB-A"), "Alpha did not answer");
        c.check(!net.answered.contains("sdcp:MB-B"), "Bravo counts as answering at its saved address");
        c.check(net.answered.contains("prusa:" + prusa->host()), "the PrusaLink host did not answer");
        c.check(!net.answered.contains("prusa:" + silent_host), "the silent host answered");
        // The saved address that nobody answered from, without a failure.
        c.check(net.probed.size() == 1 && net.probed[0].first == *Address::parse("10.9.0.1") &&
                    !net.probed[0].second,
                "probed is not the one silent address");
        c.check(net.prusas[0].firmware == "PrusaLink 0.7.2", "no firmware text for the answering host");
        c.check(!net.prusas[1].firmware, "the silent host kept its text");
        // Those that answered are watched; Bravo is not.
        c.check(net.watches.contains("sdcp:MB-A") && net.watches.contains("prusa:" + prusa->host()) &&
                    net.watches.size() == 2,
                "the watches are not those of the printers that answered");
        c.check(status.idle(), "the scan touched the status line");
        return c.text;
    });
    if (run.skipped) GTEST_SKIP() << "no network namespace could be made here: " << run.message;
    EXPECT_TRUE(run.ok) << run.message;
}

}  // namespace
