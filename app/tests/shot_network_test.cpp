// The window test driver's printer network parts, without a window: the links its
// `--network` modes give, the interface check of the real links, the name its `send`
// line slices into, and the `network` member of its state file.

#include <net/if.h>

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "net_prusalink/link.hpp"
#include "net_sdcp/printer.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/scene.hpp"
#include "shot/links.hpp"
#include "shot/network.hpp"

namespace {

namespace links = shot::links;
namespace net = quorvel_app::network;
using nlohmann::ordered_json;

// Fills only the name, the mainboard id and an IPv4 address; the other members keep their
// defaults, so a test that needs one of them, such as the transport, sets it on the returned copy.
net_sdcp::printer::Printer board(std::string name, std::string id, std::array<std::uint8_t, 4> ip) {
    net_sdcp::printer::Printer p;
    p.name = std::move(name);
    p.mainboard_id = std::move(id);
    p.address = net_sdcp::printer::Address::v4(ip);
    return p;
}

// The word must match exactly: a capital, a shortened word or a trailing space gives no mode
// rather than a near guess, and so does an empty word.
TEST(ShotNetwork, ModesAreNamedByTheirWords) {
    EXPECT_EQ(links::mode_of("none"), links::Mode::None);
    EXPECT_EQ(links::mode_of("loopback"), links::Mode::Loopback);
    EXPECT_EQ(links::mode_of("real"), links::Mode::Real);
    for (const char* bad : {"", "None", "lo", "real "}) EXPECT_EQ(links::mode_of(bad), std::nullopt) << bad;
}

// An interface is reported when IFF_UP is set and IFF_LOOPBACK is not. An empty answer is what
// lets the real links run, so a flag misread here would let a test run touch a real network.
TEST(ShotNetwork, RealLinksRunOnlyWhereEveryInterfaceUpIsLoopback) {
    using I = links::Interface;
    struct Case {
        std::vector<I> interfaces;
        // The names expected back. In the case with two names, the order is both that of the list
        // and alphabetical, so these cases do not tell which of the two is kept.
        std::vector<std::string> open;
    };
    // In the third case eth0 has only IFF_BROADCAST, so it is down and not reported; with IFF_UP
    // added, as in the fourth, it is. Having no interfaces at all counts as closed too.
    const std::vector<Case> cases{
        {{}, {}},
        {{I{"lo", IFF_UP | IFF_LOOPBACK}}, {}},
        // A namespace's own loopback, and interfaces that are down.
        {{I{"lo", IFF_UP | IFF_LOOPBACK | IFF_RUNNING}, I{"eth0", IFF_BROADCAST}, I{"lo2", IFF_LOOPBACK}}, {}},
        {{I{"lo", IFF_UP | IFF_LOOPBACK}, I{"eth0", IFF_UP | IFF_BROADCAST}}, {"eth0"}},
        // Listed once per address, named once.
        {{I{"eth0", IFF_UP}, I{"wlan0", IFF_UP | IFF_RUNNING}, I{"eth0", IFF_UP}}, {"eth0", "wlan0"}},
    };
    for (const Case& c : cases) EXPECT_EQ(links::open_interfaces(c.interfaces), c.open);
}

// Quiet links answer at once with failures. The test hands them a saved address and a PrusaLink
// printer, so that the empty results come from the links and not from a lack of input.
TEST(ShotNetwork, QuietLinksFindNothingAndReachNothing) {
    const auto quiet_links = links::quiet_links();
    links::Links& quiet = *quiet_links;
    const std::vector saved{net_sdcp::printer::Address::v4({127, 0, 0, 9})};
    const std::vector prusas{net_prusalink::link::Link::api_key("127.0.0.9", "k")};
    const auto found = quiet.scan(std::chrono::milliseconds(2000), saved, prusas);
    EXPECT_TRUE(found.printers.empty());
    // The saved address is not listed as unanswered, because a quiet scan never asks it. The
    // loopback scan further down does list the silent ones.
    EXPECT_TRUE(found.unanswered.empty());
    EXPECT_TRUE(found.prusa.empty());
    ASSERT_TRUE(found.discovery_error.has_value());
    const auto trouble = net::Trouble::of(*found.discovery_error);
    EXPECT_EQ(trouble.text, "network call failed: this run does not search the network");
    // The refused search is not marked unreachable, unlike the failed calls below, so the two
    // kinds of failure can be told apart.
    EXPECT_FALSE(trouble.unreachable);

    // A watch reads nothing and ends once its stop answers true.
    int asked = 0;
    // The stop callback returns false for its first three calls and true on the fourth, so asked
    // ends above 3 only if the watch keeps asking. Both counters are plain ints read right after
    // the call, which relies on watch having finished with its callbacks when it returns.
    int heard = 0;
    const printer_link::wire::Wire wire = printer_link::wire::Sdcp{board("Lab", "a1", {127, 0, 0, 9})};
    quiet.watch(
        wire, std::chrono::milliseconds(3000), [&] { return ++asked > 3; },
        [&](printer_link::watch::Reading) { ++heard; });
    EXPECT_GT(asked, 3);
    EXPECT_EQ(heard, 0);

    // Everything else fails as an unreachable network.
    const auto unreachable = [](const links::SendError& e) { return e.is_unreachable(); };
    // The path names no file, yet the error expected is the network one, so the refusal must not
    // depend on the file being readable. Each result is asserted to be a failure before its error
    // is read.
    const auto uploaded = quiet.upload(wire, "/nonexistent/part.goo", {}, {});
    ASSERT_FALSE(uploaded.has_value());
    EXPECT_TRUE(unreachable(uploaded.error()));
    const auto started = quiet.start_print(wire, "part.goo");
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(unreachable(started.error()));
    const auto controlled = quiet.control(wire, printer_link::control::Action::Pause);
    ASSERT_FALSE(controlled.has_value());
    EXPECT_TRUE(unreachable(controlled.error()));
    const auto history = quiet.history(wire, 8);
    ASSERT_FALSE(history.has_value());
    EXPECT_TRUE(unreachable(history.error()));
    const auto picture = quiet.picture(wire, {}, std::nullopt);
    ASSERT_FALSE(picture.has_value());
    EXPECT_TRUE(unreachable(picture.error()));
    const auto camera = quiet.camera(wire, true);
    ASSERT_FALSE(camera.has_value());
    EXPECT_TRUE(unreachable(camera.error()));
}

// Unlike quiet links, loopback links do probe the addresses they are given, but they still refuse
// the wider search and report that as the discovery error.
TEST(ShotNetwork, LoopbackScansProbeOnlyWhatIsSaved) {
    links::LoopbackLinks loopback;
    // Nobody listens at 127.0.0.77; an IPv6 address is not probed by SDCP and fails;
    // nothing serves PrusaLink on port 1.
    const auto v4 = net_sdcp::printer::Address::v4({127, 0, 0, 77});
    const auto v6 = *net_sdcp::printer::Address::parse("::1");
    const std::vector saved{v4, v6};
    const std::vector prusas{net_prusalink::link::Link::api_key("http://127.0.0.1:1", "k")};
    const auto found = loopback.scan(std::chrono::milliseconds(100), saved, prusas);
    EXPECT_TRUE(found.printers.empty());
    ASSERT_TRUE(found.discovery_error.has_value());
    EXPECT_EQ(net::Trouble::of(*found.discovery_error).text,
              "network call failed: this run does not search the network");
    // Both saved addresses come back in the order they were given. The size is asserted first
    // because the next lines index into the list.
    ASSERT_EQ(found.unanswered.size(), 2U);
    EXPECT_EQ(found.unanswered[0].address, v4);
    // No error here means the address was asked and stayed silent, while the IPv6 entry carries an
    // error because its probe failed. Code that reads the list must keep these two cases apart.
    EXPECT_FALSE(found.unanswered[0].error.has_value());
    EXPECT_EQ(found.unanswered[1].address, v6);
    EXPECT_TRUE(found.unanswered[1].error.has_value());
    // A PrusaLink printer that does not answer is left out of this list and, as the count of two
    // shows, is not added to unanswered either.
    EXPECT_TRUE(found.prusa.empty());
}

// Fills nearly every part of the record with a value that can be recognised, then compares the
// whole JSON, so a member that is dropped, renamed or moved shows up.
TEST(ShotNetwork, StateListsTheRecordWithoutCredentials) {
    // The three credentials are long and unusual so that the text search at the end cannot match
    // one by chance, as it could with a short key such as "k".
    const std::string key = "K3Y-zq81-distinctive";
    const std::string user = "usr-zq82-distinctive";
    const std::string password = "pwd-zq83-distinctive";
    net::Network network;
    network.bound = "lab-printer";
    network.machines = {{.name = "Lab", .address = " 10.0.0.5", .board = "a1"}, {.name = "Desk", .address = "h", .board = {}}};
    // The leading space in the address is deliberate: it must reach the JSON untrimmed, both here
    // and under machines.
    network.chosen = {{"lab-printer", " 10.0.0.5"}};
    auto lab = board("Lab board", "a1", {10, 0, 0, 5});
    lab.transport = net_sdcp::printer::Transport::Mqtt;
    network.boards = {lab};
    network.prusas = {net::Prusa{net_prusalink::link::Link::api_key("10.0.0.6", key), "PrusaLink 0.7.0"},
                      net::Prusa{net_prusalink::link::Link::digest("sl1.local", user, password), std::nullopt}};
    network.scanned = true;
    network.scan_trouble = net::Trouble{"network call failed: no", false};
    network.probed = {{net_sdcp::printer::Address::v4({10, 0, 0, 9}), std::nullopt},
                      {net_sdcp::printer::Address::v4({10, 0, 0, 10}), net::Trouble{"refused", false}}};
    // Given with the sdcp key first but expected with the prusa key first, so the output is in key
    // order and not in the order of insertion.
    network.answered = {"sdcp:a1", "prusa:10.0.0.6"};
    network.moved = {{"sdcp:a1", board("Lab board", "a1", {10, 0, 0, 7})}};
    printer_link::state::State printing;
    printing.state = "printing";
    // Widened to double, 0.42F is about 0.41999999, which does not equal the 0.42 parsed from the
    // expected text. The comparison holds only if the state writer turns the float into its short
    // decimal form.
    printing.progress = 0.42F;
    printing.busy = true;
    network.watches["sdcp:a1"].last = net::Reading{printing};
    network.watches["prusa:10.0.0.6"].last = net::Reading{net::Trouble{"timed out", false}};
    // Indexing alone creates the watch, with no reading yet; it must appear as null in readings
    // rather than be left out.
    network.watches["prusa:sl1.local"];
    auto& extras = network.extras["sdcp:a1"];
    extras.busy = "Pausing";
    // Only the number of tasks is written, so three default tasks are enough and give "history":
    // 3.
    extras.history = std::vector<net_sdcp::task::Task>(3);
    // One picture in each of four conditions; the JSON gives a word for the condition and no image
    // data.
    extras.pictures = {{"part.goo", net::errands::Asked{}}, {"t1", net::errands::Missing{}},
                       {"t2", net::Pixels{}}, {"t3", net::Texture{}}};
    network.extras["prusa:10.0.0.6"].trouble = net::Trouble{"prusa trouble", true};
    network.sending.emplace();
    network.sending->label = "Lab";
    network.sending->transfer = {.sent = 5, .total = 10};
    network.sending->sdcp = true;
    // The cancel flag is reached through a pointer straight after emplace, so a default send must
    // already hold one. Setting it gives "cancelled": true while the send itself is still listed.
    network.sending->cancel->store(true);
    network.sent = net::Sent{"Lab", "part.goo"};
    network.sheet = "sdcp:a1";

    const ordered_json got = shot::network::state_of(network);
    // Objects in ordered_json compare as ordered lists of pairs, so the order of the members in
    // this text matters as well as their values.
    const ordered_json want = ordered_json::parse(R"({
        "bound": "lab-printer",
        "machines": [{"name": "Lab", "address": " 10.0.0.5", "board": "a1"},
                     {"name": "Desk", "address": "h", "board": null}],
        "chosen": {"lab-printer": " 10.0.0.5"},
        "boards": [{"name": "Lab board", "address": "10.0.0.5", "mainboard_id": "a1", "transport": "mqtt"}],
        "prusas": [{"host": "10.0.0.6", "auth": "api-key", "firmware": "PrusaLink 0.7.0"},
                   {"host": "sl1.local", "auth": "digest", "firmware": null}],
        "scanned": true,
        "scanning": false,
        "scan_trouble": "network call failed: no",
        "probed": [{"address": "10.0.0.9", "trouble": null}, {"address": "10.0.0.10", "trouble": "refused"}],
        "answered": ["prusa:10.0.0.6", "sdcp:a1"],
        "moved": {"sdcp:a1": "10.0.0.7"},
        "readings": {"prusa:10.0.0.6": {"trouble": "timed out"}, "prusa:sl1.local": null,
                     "sdcp:a1": {"state": "printing", "busy": true, "stage": null, "file": null, "progress": 0.42,
                                 "layer": null, "layer_count": null, "elapsed_s": null, "remaining_s": null,
                                 "uv_led_c": null, "chamber_c": null, "job_id": null, "film_lifts": null,
                                 "film_lifts_max": null, "camera": false, "error": null}},
        "extras": {"prusa:10.0.0.6": {"trouble": "prusa trouble", "busy": null, "history": null, "pictures": {}},
                   "sdcp:a1": {"trouble": null, "busy": "Pausing", "history": 3,
                               "pictures": {"part.goo": "asked", "t1": "missing", "t2": "pixels", "t3": "texture"}}},
        "sending": {"label": "Lab", "sent": 5, "total": 10, "starting": false, "sdcp": true, "cancelled": true},
        "sent": {"label": "Lab", "name": "part.goo"},
        "sheet": "sdcp:a1"
    })");
    EXPECT_EQ(got, want) << got.dump(2);

    // This runs even when the comparison above fails, so a leaked credential is reported by itself
    // and not lost in a long difference.
    const std::string text = got.dump();
    for (const std::string& secret : {key, user, password}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(ShotNetwork, AnEmptyRecordHasEveryMember) {
    const ordered_json got = shot::network::state_of(net::Network{});
    std::vector<std::string> names;
    // Iterating an ordered_json gives members in the order they were written, so the check below
    // covers order as well as presence.
    for (const auto& [name, value] : got.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"bound", "machines", "chosen", "boards", "prusas", "scanned",
                                               "scanning", "scan_trouble", "probed", "answered", "moved", "readings",
                                               "extras", "sending", "sent", "sheet"}));
    // Values that are not set are written as null and not omitted, so a reader of the state file
    // can rely on each name being there.
    EXPECT_TRUE(got["sending"].is_null());
    EXPECT_TRUE(got["sent"].is_null());
    EXPECT_TRUE(got["bound"].is_null());
    EXPECT_TRUE(got["scan_trouble"].is_null());
    EXPECT_FALSE(got["scanned"].get<bool>());
}

}  // namespace
