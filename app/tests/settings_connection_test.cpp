// The connection card of a machine's Network tab: the same-model rule, binding names,
// typed addresses, take-offs, boards filled in once resolved, the rows' state texts, a
// board that moved, the automatic scan, the login form's rules and what storing and
// forgetting a login do; then the three views in headless frames over the network
// service with scripted links (no traffic leaves the process), and the login's texts
// kept out of log lines and the side tree.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core_base/log.hpp"
#include "headless.hpp"
#include "net_prusalink/link.hpp"
#include "net_sdcp/printer.hpp"
#include "network_records.hpp"
#include "printer_link/scan.hpp"
#include "printer_link/state.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/network/links.hpp"
#include "quorvel_app/panels/settings/connection.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels::settings::printer::connection {
namespace {

using namespace std::chrono_literals;
using net_prusalink::link::ApiKey;
using net_prusalink::link::Digest;
using net_sdcp::printer::Address;
using net_sdcp::printer::Printer;
using network::Network;
using network::Prusa;
using network::Reading;
using network_records::board;
using quorvel_app::testing::Headless;
using ui::access::Node;
using ui::access::Role;

// A board with a model.
Printer model_board(std::string name, std::string model, std::string id, std::string_view address) {
    // Mind the order of the arguments: the model comes second here, while board() takes the id
    // right after the name.
    Printer p = board(std::move(name), std::move(id), address);
    p.model = std::move(model);
    return p;
}

// The manufacturer is the same for all profiles, so a model such as "Acme Alpha 8K" can be tried
// against a name that lacks the maker. SDCP is the default because most tests here need it.
PrinterProfile profile(std::string name, Connection connection = Connection::Sdcp) {
    PrinterProfile p;
    p.name = std::move(name);
    p.manufacturer = "Acme";
    p.connection = connection;
    return p;
}

// Without an id the machine is one known by its address alone, not yet tied to a board. Tests
// compare whole machines, so a default left here is also part of what they expect.
NetworkMachine machine(std::string address, std::optional<std::string> id = std::nullopt, std::string name = {}) {
    return NetworkMachine{.name = std::move(name), .address = std::move(address), .board = std::move(id)};
}

// A network service on scripted links, and the way to wait for its threads.
struct Service {
    // Shared with the service, so a test can still script a scan or hold it after the service is
    // built. Has to be declared before net, which is initialised from it.
    std::shared_ptr<network::ScriptedLinks> links = std::make_shared<network::ScriptedLinks>();
    Network net{links};
    // Where poll() reports to; the log test reads its text to look for secrets.
    status::Status status;

    // Polls until no scan is in flight (at most ten seconds).
    bool settle() {
        // A steady clock, so a change of the system time cannot move the deadline. With no scan in
        // flight the first pass returns true; after ten seconds the result is false, which fails
        // the caller's ASSERT instead of hanging the run.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            // Polling comes before the check because it is what takes over the result of a
            // finished scan and clears net.scan. Sleeping alone would never end the wait.
            net.poll(status);
            if (!net.scan) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
};

// The drawn colours are searched for as packed ImGui values, so theme colours are converted the
// same way first.
ImU32 u32(ui::theme::Colour c) { return ui::paint::to_imgui(c); }

// What a scan finds.
printer_link::scan::Found scan_of(std::vector<Printer> printers) {
    // The other fields keep their defaults, so such a scan reports the printers and nothing else.
    printer_link::scan::Found found;
    found.printers = std::move(printers);
    return found;
}

// A row's state without a moved board.
RowState shows(std::string text, bool answering) {
    // moved is left empty, so comparing a state with this one also fails when the row reports a
    // moved board.
    RowState state;
    state.text = std::move(text);
    state.answering = answering;
    return state;
}

// A node holds a position and a size, while ImRect wants two opposite corners.
ImRect rect_of(const Node& n) { return ImRect(n.x, n.y, n.x + n.width, n.y + n.height); }

// ---- The rules.

TEST(SettingsConnectionRules, SameModel) {
    struct Case {
        std::string_view model;
        std::optional<std::string> machine_name;
        bool same;
    };
    // As the cases show, the model has to equal the name without regard to case, or end in a blank
    // and the name. "Acme  Alpha 8K" ends in " alpha 8k" and matches; "AcmeAlpha 8K" has no blank
    // there, and in "Alpha 8K Pro" the name is not at the end.
    const Case cases[] = {
        {"Acme Alpha 8K", std::nullopt, true},
        {"ALPHA 8K", std::nullopt, true},
        {"  Alpha 8K\t", std::nullopt, true},   // only the model is trimmed
        {"Alpha 8K Pro", std::nullopt, false},
        {"AcmeAlpha 8K", std::nullopt, false},
        {"Acme  Alpha 8K", std::nullopt, true},  // one blank right before the name
        {"", std::nullopt, false},
        {"   ", std::nullopt, false},
        {"Acme Saturn 4", std::string("Saturn 4"), true},  // the machine name when set
        {"Alpha 8K", std::string("Saturn 4"), true},       // and the name still
        {"Acme Saturn", std::string("Saturn 4"), false},
        {"ÉLAN 2", std::string("élan 2"), true},  // full Unicode lower case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model));
        // Built anew for each case, so a machine name set for one does not reach the next.
        PrinterProfile p = profile("Alpha 8K");
        p.machine_name = c.machine_name;
        EXPECT_EQ(same_model(c.model, p), c.same);
    }
    // A blank profile name never makes every model match.
    EXPECT_FALSE(same_model("Acme", profile("")));
}

TEST(SettingsConnectionRules, BindingNamesAreMadeUniqueWithinTheList) {
    PrinterProfile p = profile("Alpha 8K");
    const Printer a = model_board("Alpha 8K", "Alpha 8K", "a1", "127.0.0.11");
    const Printer b = model_board("Alpha 8K", "Alpha 8K", "b2", "127.0.0.12");
    const Printer c = model_board("Alpha 8K", "Alpha 8K", "c3", "::1");
    // Two boards in one call and a third in another: a name has to be free among the boards bound
    // in the same call as well as among the machines already listed.
    bind_found(p, {&a, &b});
    bind_found(p, {&c});
    ASSERT_EQ(p.machines.size(), 3U);
    // The three boards share one name. The first keeps it as it is and the numbering starts at 2,
    // so the list reads "Alpha 8K", "Alpha 8K 2", "Alpha 8K 3". Each machine also takes the
    // address and the id of its board.
    EXPECT_EQ(p.machines[0], machine("127.0.0.11", "a1", "Alpha 8K"));
    EXPECT_EQ(p.machines[1], machine("127.0.0.12", "b2", "Alpha 8K 2"));
    EXPECT_EQ(p.machines[2], machine("::1", "c3", "Alpha 8K 3"));
    // Exact names only: another case or a blank is another name; gaps are filled.
    const std::vector<NetworkMachine> list{machine("x", {}, "alpha 8k"), machine("y", {}, "Alpha 8K "),
                                           machine("z", {}, "Alpha 8K"), machine("w", {}, "Alpha 8K 3")};
    // "Alpha 8K" and "Alpha 8K 3" are taken, so 2 is the first free number. On the next line
    // "alpha 8K" equals no entry exactly and stays without a number.
    EXPECT_EQ(unique_name(list, "Alpha 8K"), "Alpha 8K 2");
    EXPECT_EQ(unique_name(list, "alpha 8K"), "alpha 8K");
}

TEST(SettingsConnectionRules, TypedAddresses) {
    struct Case {
        std::string_view typed;
        std::optional<std::string_view> stored;
    };
    // Only a plain IPv4 or IPv6 address is accepted, after trimming. IPv6 is stored in its short
    // lower-case form, so "fe80:0:0::1" and "FE80:0000::0001" become the same text and can be
    // compared as strings. A zone, a port, a host name or a missing part refuses the input.
    const Case cases[] = {
        {" 192.168.1.42 ", "192.168.1.42"},
        {"fe80:0:0::1", "fe80::1"},
        {"FE80:0000::0001", "fe80::1"},
        {"\t::1\n", "::1"},
        {"fe80::1%eth0", std::nullopt},
        {"printer.local", std::nullopt},
        {"192.168.1.42:80", std::nullopt},
        {"192.168.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed));
        const std::optional<std::string> got = canonical_address(c.typed);
        // Checked first and on its own, so a refusal where an address was expected fails here; the
        // branch below only guards the dereferences.
        EXPECT_EQ(got.has_value(), c.stored.has_value());
        if (got && c.stored) {
            EXPECT_EQ(*got, *c.stored);
        }
    }
}

TEST(SettingsConnectionRules, AddAppendsAMachineOnceToTheAddressesAndScans) {
    Service s;
    PrinterProfile p = profile("Alpha 8K");
    s.net.address_draft = "printer.local";
    // A host name is refused before anything changes: no machine is added and no scan is started.
    EXPECT_FALSE(add_address(p, s.net));
    EXPECT_EQ(s.net.address_draft, "printer.local");  // kept as typed
    EXPECT_TRUE(p.machines.empty());
    EXPECT_EQ(s.net.scans_started, 0U);

    s.net.address_draft = " 127.0.0.42 ";
    ASSERT_TRUE(add_address(p, s.net));
    // The machine is stored without the typed blanks and with neither name nor board, which only a
    // scan can supply.
    EXPECT_EQ(p.machines, std::vector{machine("127.0.0.42")});
    EXPECT_EQ(s.net.addresses, std::vector<std::string>{"127.0.0.42"});
    EXPECT_TRUE(s.net.address_draft.empty());
    // The count goes up as the scan starts, so it can be read before the scan has finished.
    EXPECT_EQ(s.net.scans_started, 1U);
    // Waits for the scan this add began, so that the next add does not meet one in flight.
    ASSERT_TRUE(s.settle());

    // The same address again: a second machine, the address not twice.
    s.net.address_draft = "127.0.0.42";
    ASSERT_TRUE(add_address(p, s.net));
    EXPECT_EQ(p.machines.size(), 2U);
    EXPECT_EQ(s.net.addresses.size(), 1U);
    ASSERT_TRUE(s.settle());

    // The canonical form of this text is "::1", and both the machine and the service's list have
    // to receive that form, not the typed one.
    s.net.address_draft = "0:0::1";
    ASSERT_TRUE(add_address(p, s.net));
    EXPECT_EQ(p.machines.back().address, "::1");
    EXPECT_EQ(s.net.addresses, (std::vector<std::string>{"127.0.0.42", "::1"}));
    ASSERT_TRUE(s.settle());
}

TEST(SettingsConnectionRules, TakingOffDropsAnAddedAddressAndItsMissesOnly) {
    Service s;
    PrinterProfile p = profile("Alpha 8K");
    p.machines = {machine(" 127.0.0.7 "), machine("printer.local"), machine("127.0.0.8")};
    s.net.addresses = {"127.0.0.7", "127.0.0.8"};
    s.net.probed = {{*Address::parse("127.0.0.7"), std::nullopt},
                    {*Address::parse("127.0.0.8"), std::nullopt},
                    {*Address::parse("127.0.0.7"), network::Trouble{"refused", false}}};
    s.net.boards = {board("Lab", "a1", "127.0.0.7")};
    s.net.prusas = {network_records::prusa("printer.local")};

    take_off(p, s.net, 1);  // a host name: the service is untouched
    EXPECT_EQ(p.machines, (std::vector{machine(" 127.0.0.7 "), machine("127.0.0.8")}));
    EXPECT_EQ(s.net.addresses.size(), 2U);
    EXPECT_EQ(s.net.prusas.size(), 1U);

    take_off(p, s.net, 0);
    EXPECT_EQ(p.machines, std::vector{machine("127.0.0.8")});
    EXPECT_EQ(s.net.addresses, std::vector<std::string>{"127.0.0.8"});
    // An ASSERT, since the next line reads the first entry.
    ASSERT_EQ(s.net.probed.size(), 1U);
    EXPECT_EQ(s.net.probed[0].first.text(), "127.0.0.8");
    EXPECT_EQ(s.net.boards.size(), 1U);  // the known printer stays

    take_off(p, s.net, 5);  // out of range: nothing
    EXPECT_EQ(p.machines.size(), 1U);
}

TEST(SettingsConnectionRules, AMachineFoundByAddressGetsItsBoardAndLeavesTheFoundList) {
    Service s;
    PrinterProfile p = profile("Alpha 8K");
    // One machine can be matched to a board by its address. The other holds a host name, which
    // equals no board's address, so it never gets an id.
    p.machines = {machine("127.0.0.5"), machine("printer.local")};
    const Printer lab = model_board("Lab", "Alpha 8K", "a1", "127.0.0.5");
    const Printer other = model_board("Other", "Beta", "b2", "127.0.0.6");
    s.links->script_scan(scan_of({lab, other}));
    // The scripted result is not known to the service until a scan has run, so there is nothing to
    // offer yet and nothing to fill in.
    EXPECT_EQ(found(p, s.net).size(), 0U);
    fill_boards(p, s.net);
    EXPECT_FALSE(p.machines[0].board);

    s.net.start_scan();
    // The scan's printers reach net.boards through the polling in settle(), so the boards can be
    // read only after it.
    ASSERT_TRUE(s.settle());
    ASSERT_EQ(s.net.boards.size(), 2U);
    fill_boards(p, s.net);
    EXPECT_EQ(p.machines[0].board, "a1");
    EXPECT_FALSE(p.machines[1].board);
    // The list holds pointers and not copies, so it is read before the service's boards change
    // again. "a1" is missing from it because the machine above is now bound to that board.
    const std::vector<const Printer*> offered = found(p, s.net);
    ASSERT_EQ(offered.size(), 1U);
    EXPECT_EQ(offered[0]->mainboard_id, "b2");
}

TEST(SettingsConnectionRules, TheFoundListPutsThisModelFirstAndKeepsTheOrderOtherwise) {
    Network net;
    // Boards 2 and 4 match the profile's name, the first with the maker in front and the second in
    // another case. They move ahead of 1 and 3, and each group keeps its order: 2, 4, 1, 3.
    net.boards = {model_board("One", "Beta", "1", "127.0.0.1"), model_board("Two", "Acme Alpha 8K", "2", "127.0.0.2"),
                  model_board("Three", "", "3", "127.0.0.3"), model_board("Four", "alpha 8k", "4", "127.0.0.4")};
    net.prusas = {network_records::prusa("printer.local")};
    PrinterProfile p = profile("Alpha 8K");
    p.machines = {machine("printer.local")};  // a login: binds no board
    std::vector<std::string> ids;
    for (const Printer* printer : found(p, net)) ids.push_back(printer->mainboard_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "4", "1", "3"}));
}

TEST(SettingsConnectionRules, StateTexts) {
    Network net;
    net.boards = {board("Lab", "a1", "127.0.0.5")};
    net.prusas = {network_records::prusa("printer.local")};
    const NetworkMachine nowhere = machine("127.0.0.9");
    const NetworkMachine sdcp_one = machine("127.0.0.5");
    const NetworkMachine login_one = machine(" printer.local ");

    // Until a scan has run, a machine that leads to no known printer is not called missing. Once
    // scanned is set below, the same row reads "Not found on the network".
    EXPECT_EQ(row_state(net, nowhere, Connection::Sdcp), shows("Not looked for yet", false));
    // This address leads to a known board, so the text is about asking it. After a scan in which
    // it was not heard, the same row reads "Not answering".
    EXPECT_EQ(row_state(net, sdcp_one, Connection::Sdcp).text, "Not asked yet");
    // The printer found speaks another protocol than the connection chosen, and that takes the
    // place of the text about its state. The next line is the same case the other way round.
    EXPECT_EQ(row_state(net, sdcp_one, Connection::PrusaLink).text, "Speaks SDCP, not PrusaLink");
    EXPECT_EQ(row_state(net, login_one, Connection::Sdcp).text, "Speaks PrusaLink, not SDCP");

    net.scanned = true;
    EXPECT_EQ(row_state(net, nowhere, Connection::Sdcp).text, "Not found on the network");
    EXPECT_EQ(row_state(net, sdcp_one, Connection::Sdcp), shows("Not answering", false));
    // Heard by the scan: answering, no reading yet.
    net.answered = {"prusa:printer.local"};
    // Keys are made of the protocol and the host or board id: "prusa:printer.local", "sdcp:a1".
    // The blanks around this machine's address do not keep it from its key.
    EXPECT_EQ(row_state(net, login_one, Connection::PrusaLink), shows("Connecting", true));
    // A reading: the printer card's summary.
    printer_link::state::State idle;
    idle.state = "idle";
    // The machine holds only an address. The row has to find board "a1" by it first, and then the
    // watch under that board's key; the state "idle" is shown as "Ready".
    net.watches["sdcp:a1"].last = Reading{idle};
    EXPECT_EQ(row_state(net, sdcp_one, Connection::Sdcp), shows("Ready", true));
    EXPECT_TRUE(row_state(net, sdcp_one, Connection::PrusaLink).answering);  // the dot still tells
}

TEST(SettingsConnectionRules, ABoardThatMovedShowsTheLineAndUseTakesTheNewAddress) {
    Service s;
    s.net.boards = {board("Mars", "b2", "127.0.0.6")};
    PrinterProfile p = profile("Alpha 8K");
    p.machines = {machine("127.0.0.6", "b2", "Mars")};
    s.links->script_scan(scan_of({board("Mars", "b2", "127.0.0.66")}));
    s.net.start_scan();
    ASSERT_TRUE(s.settle());
    ASSERT_TRUE(s.net.moved.contains("sdcp:b2"));
    const RowState state = row_state(s.net, p.machines[0], Connection::Sdcp);
    // The line, the button and the key are read through this optional, so the test stops here if
    // it is empty.
    ASSERT_TRUE(state.moved);
    EXPECT_EQ(state.moved->line, "Mars answers at 127.0.0.66 now; sends go to 127.0.0.6 until you use the new address.");
    EXPECT_EQ(state.moved->button, "Use 127.0.0.66");
    EXPECT_EQ(state.moved->key, "sdcp:b2");

    // In a frame: the amber line and the button, which accepts the move.
    Headless h(Headless::Options{.width = 484, .height = 700});
    // The function is drawn again by the click and the later frame, so p and s have to outlive h.
    // They are declared before it and are therefore destroyed after it.
    h.frame([&] {
        s.net.last_scan = ImGui::GetTime();  // no automatic scan in this test
        listed(p, s.net);
    });
    EXPECT_NE(h.find(Role::Label, state.moved->line), nullptr);
    EXPECT_TRUE(h.has_colour(u32(ui::theme::palette.warning)));
    ASSERT_TRUE(h.click(Role::Button, "Use 127.0.0.66"));
    // Accepting changes the address of the known board and clears the noted move; no second board
    // is added.
    ASSERT_EQ(s.net.boards.size(), 1U);
    EXPECT_EQ(s.net.boards[0].address.text(), "127.0.0.66");
    EXPECT_TRUE(s.net.moved.empty());
    EXPECT_EQ(p.machines[0].board, "b2");
    EXPECT_EQ(p.machines[0].address, "127.0.0.6");  // the profile is not rewritten
    // The offer was still on the screen when it was clicked, so its absence is checked in a frame
    // drawn afterwards.
    h.frame();
    EXPECT_EQ(h.find(Role::Button, "Use 127.0.0.66"), nullptr);
}

TEST(SettingsConnectionRules, TheAutomaticScan) {
    Service s;
    // Only asks whether a scan is due and changes nothing. auto_scan() on the next line asks the
    // same, then starts the scan and notes the time.
    EXPECT_TRUE(auto_scan_due(s.net, 0.5));  // none yet
    ASSERT_TRUE(auto_scan(s.net, 0.5));
    EXPECT_EQ(s.net.last_scan, 0.5);
    EXPECT_EQ(s.net.scans_started, 1U);
    ASSERT_TRUE(s.settle());
    EXPECT_FALSE(auto_scan(s.net, 10.5));
    // The interval is 30 seconds from the last automatic scan at 0.5. At 30.4 only 29.9 have
    // passed; at 30.5 below the scan is due. A refused attempt leaves last_scan alone, so asking
    // often does not push the next scan back.
    EXPECT_FALSE(auto_scan_due(s.net, 30.4));
    EXPECT_EQ(s.net.scans_started, 1U);
    EXPECT_EQ(s.net.last_scan, 0.5);
    // Not while a scan is in flight, even when due.
    {
        // Holding a receiver is all it takes for a scan to count as in flight, so no thread is
        // needed. At 40.0 the interval is long over, which leaves the receiver as the only reason
        // to refuse.
        auto [sender, receiver] = job::channel<printer_link::scan::Found>();
        s.net.scan = std::move(receiver);
        EXPECT_FALSE(auto_scan(s.net, 40.0));
        EXPECT_EQ(s.net.last_scan, 0.5);
        // Nothing will ever be sent into this channel, so it has to be removed by hand before a
        // real scan can start.
        s.net.scan.reset();
    }
    ASSERT_TRUE(auto_scan(s.net, 30.5));
    EXPECT_EQ(s.net.last_scan, 30.5);
    EXPECT_EQ(s.net.scans_started, 2U);
    ASSERT_TRUE(s.settle());
}

TEST(SettingsConnectionRules, BuildingTheLogin) {
    using Link = net_prusalink::link::Link;
    struct Case {
        network::PrusaDraft form;
        std::optional<Link> login;
    };
    // A key that is not blank wins over user and password. Otherwise a password is needed, and a
    // blank user becomes "maker". Host, user and key are trimmed, but the password keeps its
    // blanks, which may be part of it: "  pw " stays as typed. A blank host, or neither key nor
    // password, gives no login.
    const Case cases[] = {
        {{.host = " printer.local ", .user = "bob", .password = "pw", .api_key = " KEY "},
         Link::api_key("printer.local", "KEY")},
        {{.host = "printer.local", .user = "  ", .password = "pw", .api_key = "  "},
         Link::digest("printer.local", "maker", "pw")},
        {{.host = "printer.local", .user = " bob ", .password = "  pw ", .api_key = ""},
         Link::digest("printer.local", "bob", "  pw ")},
        {{.host = "   ", .user = "bob", .password = "pw", .api_key = "KEY"}, std::nullopt},
        {{.host = "printer.local", .user = "bob", .password = "", .api_key = ""}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form.host);
        const std::optional<Link> got = login(c.form);
        EXPECT_EQ(got, c.login);
        if (got) {
            // The expected links come from the same factory functions as the result may, so the
            // storage is also compared with a literal.
            EXPECT_EQ(got->storage, "local");
        }
    }
}

TEST(SettingsConnectionRules, StoringReplacesInPlaceAndForgettingDropsEveryLoginOfTheHost) {
    Service s;
    // The host a.lan has two logins, the first and the last, so the test can tell replacing one
    // from dropping all.
    s.net.prusas = {network_records::prusa("a.lan", "old"), network_records::prusa("b.lan"),
                    network_records::prusa("a.lan", "second")};
    // Set so that the replacement can be seen to start afresh: the login stored below has no
    // firmware.
    s.net.prusas[0].firmware = "2.1.0";
    s.net.prusa_draft = {.host = "a.lan", .user = "u", .password = "p", .api_key = "fresh"};
    PrinterProfile p = profile("MK4", Connection::PrusaLink);
    // The draft has a host and a key, so login() returns a value and can be dereferenced. Its user
    // and password are left unused because the key wins.
    store_login(p, s.net, *login(s.net.prusa_draft));
    ASSERT_EQ(s.net.prusas.size(), 3U);
    // The new login takes the first place of its host, so the list keeps its length and order; the
    // second login for a.lan is untouched.
    EXPECT_EQ(s.net.prusas[0], (Prusa{.link = net_prusalink::link::Link::api_key("a.lan", "fresh"), .firmware = {}}));
    EXPECT_EQ(std::get<ApiKey>(s.net.prusas[2].link.auth).key, "second");
    EXPECT_EQ(p.machines, std::vector{machine("a.lan")});
    // All four fields are emptied, including the user and password that did not go into the stored
    // login.
    EXPECT_TRUE(s.net.prusa_draft.host.empty() && s.net.prusa_draft.user.empty() &&
                s.net.prusa_draft.password.empty() && s.net.prusa_draft.api_key.empty());
    EXPECT_EQ(s.net.scans_started, 1U);
    ASSERT_TRUE(s.settle());

    // A new host is appended.
    store_login(p, s.net, net_prusalink::link::Link::digest("c.lan", "maker", "pw"));
    // Three logins and a host not among them: the new one goes to the end, at index 3.
    ASSERT_EQ(s.net.prusas.size(), 4U);
    EXPECT_EQ(s.net.prusas[3].link.host, "c.lan");
    ASSERT_TRUE(s.settle());

    // Used hosts are not offered again; forgetting a host drops all its logins and its
    // watch, and leaves the machines.
    EXPECT_EQ(unused_logins(p, s.net), std::vector<std::string>{"b.lan"});
    // Marking the host as heard is what gives it a watch in watch_all(), so there is one whose
    // removal can be checked. The mark is cleared again before the login is forgotten.
    s.net.answered = {"prusa:a.lan"};
    s.net.watch_all();
    ASSERT_TRUE(s.net.watches.contains("prusa:a.lan"));
    s.net.answered.clear();
    forget_login(s.net, "a.lan");
    // Four logins less both of a.lan leaves b.lan and c.lan.
    ASSERT_EQ(s.net.prusas.size(), 2U);
    EXPECT_EQ(s.net.prusas[0].link.host, "b.lan");
    EXPECT_FALSE(s.net.watches.contains("prusa:a.lan"));
    EXPECT_EQ(p.machines.size(), 2U);
    // The machine is still listed, but without a login its host leads to no printer. The scans
    // above have finished, so the text is no longer "Not looked for yet".
    EXPECT_EQ(row_state(s.net, p.machines[0], Connection::PrusaLink).text, "Not found on the network");
}

// ---- Frames.

// A card column 460 wide and the service, with the automatic scan kept quiet unless
// asked for.
struct Card {
    // s and p are declared before h because the function h draws reads them, so they have to be
    // destroyed after it.
    Service s;
    PrinterProfile p;
    Headless h{Headless::Options{.width = 484, .height = 900}};
    // Read again in every frame, so a test can change it between two draws.
    bool quiet = true;

    explicit Card(PrinterProfile profile) : p(std::move(profile)) {}
    void draw() {
        h.frame([this] {
            // Stamped before the card is drawn, so the automatic scan is never due. Turning quiet
            // off is not enough to get a scan: the last stamp holds it back for 30 seconds more,
            // so the tests that want one also reset last_scan.
            if (quiet) s.net.last_scan = ImGui::GetTime();
            card(p, s.net);
        });
    }
    [[nodiscard]] std::vector<std::string> ticks() const {
        // Collected in the order of the tree, which the tests compare with the order in which the
        // printers should be listed.
        std::vector<std::string> out;
        for (const Node& n : h.tree().nodes()) {
            if (n.role == Role::CheckBox) out.push_back(n.label);
        }
        return out;
    }
};

TEST(SettingsConnectionFrames, TheSwitchAndTheUsbView) {
    Card c(profile("Alpha 8K", Connection::None));
    c.draw();
    for (std::string_view segment : {"USB only", "SDCP", "PrusaLink"}) {
        const Node* n = c.h.find(Role::RadioButton, segment);
        ASSERT_NE(n, nullptr) << segment;
        // Three equal segments share the column: 460 / 3 is about 153.33. The tolerance of half a
        // pixel leaves room for rounding to whole pixels.
        EXPECT_NEAR(n->width, 460.0F / 3, 0.51F);
        EXPECT_EQ(n->selected, segment == "USB only");
    }
    EXPECT_NE(c.h.find(Role::Label, "What is sliced is saved to a file and carried over on a stick."), nullptr);
    EXPECT_EQ(c.h.find(Role::Label, "Printers this machine sends to"), nullptr);
    EXPECT_EQ(c.s.net.scans_started, 0U);

    // Choosing SDCP writes the connection at once and the view starts its scan.
    c.quiet = false;
    c.s.net.last_scan.reset();
    ASSERT_TRUE(c.h.click(Role::RadioButton, "SDCP"));
    EXPECT_EQ(c.p.connection, Connection::Sdcp);
    // The click changes the connection, and this frame is sure to draw the SDCP view, whose
    // drawing starts the scan. Several frames have run by then, yet exactly one scan may have
    // started.
    c.h.frame();
    EXPECT_EQ(c.s.net.scans_started, 1U);
    EXPECT_NE(c.h.find(Role::Label, "None yet: tick them below, or add one by its address."), nullptr);
    ASSERT_TRUE(c.s.settle());
}

TEST(SettingsConnectionFrames, ListedRowsWithDotsStateTextsAndTakeOff) {
    Card c(profile("Alpha 8K"));
    c.s.net.boards = {board("Lab", "a1", "127.0.0.5")};
    c.s.net.scanned = true;
    printer_link::state::State idle;
    idle.state = "idle";
    // Filed under the board's id although the machine below has only an address, so "Ready" can
    // appear only once the row has been matched to its board.
    c.s.net.watches["sdcp:a1"].last = Reading{idle};
    c.s.net.addresses = {"127.0.0.9"};
    // The first machine leads to the known board, the second to nothing. The second has no name
    // either, which is why the fields are looked up by address.
    c.p.machines = {machine("127.0.0.5", std::nullopt, "Bench"), machine("127.0.0.9")};
    c.draw();

    // The rows: a name field named by the address, the address, the state text.
    const Node* bench = c.h.find(Role::TextField, "127.0.0.5");
    const Node* lost = c.h.find(Role::TextField, "127.0.0.9");
    ASSERT_NE(bench, nullptr);
    ASSERT_NE(lost, nullptr);
    // Both pointers were checked just above; widths and positions are taken from the frame drawn
    // last.
    EXPECT_EQ(bench->width, NAME_WIDTH);
    EXPECT_LT(bench->y, lost->y);
    EXPECT_NE(c.h.find(Role::Label, "Ready"), nullptr);
    EXPECT_NE(c.h.find(Role::Label, "Not found on the network"), nullptr);
    EXPECT_EQ(c.p.machines[0].board, "a1");  // filled once resolved
    // The dots: green for the answering one, dim for the other, left of the fields.
    const ImRect bench_dot(bench->x - 20, bench->y, bench->x, bench->y + bench->height);
    // A strip 20 wide to the left of the field and as high as it, so a dot in the other row cannot
    // satisfy the check.
    const ImRect lost_dot(lost->x - 20, lost->y, lost->x, lost->y + lost->height);
    EXPECT_TRUE(c.h.has_colour(u32(ui::theme::palette.good), &bench_dot));
    EXPECT_FALSE(c.h.has_colour(u32(ui::theme::palette.good), &lost_dot));
    EXPECT_TRUE(c.h.has_colour(u32(ui::theme::palette.text_weak), &lost_dot));

    // Renaming edits the machine's name in place.
    ASSERT_TRUE(c.h.click(Role::TextField, "127.0.0.5"));
    // The typed text goes after the name already there: "Bench" and " 2" make "Bench 2".
    c.h.type(" 2");
    c.h.frames(2);
    EXPECT_EQ(c.p.machines[0].name, "Bench 2");

    // The take-off square of the second row.
    ASSERT_TRUE(c.h.click(Role::Button, "Take off this machine's list", 1));
    // The take-off buttons of all rows share one label, so the click picks the second by its
    // index, 1. The address leaves the service's list as well, since it had been added there.
    ASSERT_EQ(c.p.machines.size(), 1U);
    EXPECT_EQ(c.p.machines[0].address, "127.0.0.5");
    EXPECT_TRUE(c.s.net.addresses.empty());
}

TEST(SettingsConnectionFrames, TheFoundListTicksAndAddAll) {
    Card c(profile("Alpha 8K"));
    // Two boards of this model stand between two others, one of which has a blank model. The
    // expected list moves the two to the front and keeps the order within each group.
    c.s.net.boards = {model_board("Other", "Beta 3", "o1", "127.0.0.3"),
                      model_board("Alpha 8K", "Acme Alpha 8K", "a1", "127.0.0.1"),
                      model_board("Alpha 8K", "ALPHA 8K", "a2", "127.0.0.2"),
                      model_board("Blank", " ", "z9", "127.0.0.4")};
    c.draw();
    // A label joins name, model and address. The blank model is shown as it is, so its single
    // blank and those of the two separators make three between the dots.
    EXPECT_EQ(c.ticks(), (std::vector<std::string>{"Alpha 8K · Acme Alpha 8K · 127.0.0.1",
                                                   "Alpha 8K · ALPHA 8K · 127.0.0.2", "Other · Beta 3 · 127.0.0.3",
                                                   "Blank ·   · 127.0.0.4"}));
    // The number counts only the boards of this model, two of the four listed.
    EXPECT_NE(c.h.find(Role::Button, "Add all 2 of this model"), nullptr);
    // Other models are dim; this model's in the text colour.
    const std::string other = "Other · Beta 3 · 127.0.0.3";
    const std::string mine = "Alpha 8K · Acme Alpha 8K · 127.0.0.1";
    // Copied out as rectangles, so the colour checks do not depend on the nodes. Each check looks
    // only inside its own row, since both colours appear elsewhere on the card.
    const ImRect other_rect = rect_of(*c.h.find(Role::CheckBox, other));
    const ImRect mine_rect = rect_of(*c.h.find(Role::CheckBox, mine));
    EXPECT_TRUE(c.h.has_colour(u32(ui::theme::palette.text_weak), &other_rect));
    EXPECT_FALSE(c.h.has_colour(u32(ui::theme::palette.text), &other_rect));
    EXPECT_TRUE(c.h.has_colour(u32(ui::theme::palette.text), &mine_rect));
    // Only the other models explain themselves.
    const std::size_t lists = c.h.draw_lists().size();
    // A tooltip is a window of its own and adds a draw list, so comparing the counts shows whether
    // one opened. Half a second is let pass in both cases, so that a delayed tooltip would have
    // appeared.
    ASSERT_TRUE(c.h.hover(Role::CheckBox, mine));
    c.h.advance(0.5);
    EXPECT_EQ(c.h.draw_lists().size(), lists);
    ASSERT_TRUE(c.h.hover(Role::CheckBox, other));
    c.h.advance(0.5);
    EXPECT_EQ(c.h.draw_lists().size(), lists + 1);

    // A tick binds that printer; it leaves the list and "Add all" goes with one left.
    ASSERT_TRUE(c.h.click(Role::CheckBox, "Alpha 8K · ALPHA 8K · 127.0.0.2"));
    EXPECT_EQ(c.p.machines, std::vector{machine("127.0.0.2", "a2", "Alpha 8K")});
    // The list was drawn before the tick took effect, so the shorter one is looked for in a new
    // frame.
    c.h.frame();
    EXPECT_EQ(c.ticks().size(), 3U);
    // Looks for the text the button would have with a count of one; the button is offered only
    // from two on.
    EXPECT_EQ(c.h.find(Role::Button, "Add all 1 of this model"), nullptr);

    // "Add all" over two of this model, names made unique.
    c.s.net.boards.push_back(model_board("Alpha 8K", "Alpha 8K", "a3", "127.0.0.7"));
    c.draw();
    ASSERT_TRUE(c.h.click(Role::Button, "Add all 2 of this model"));
    ASSERT_EQ(c.p.machines.size(), 3U);
    // The machine ticked before already holds the plain name "Alpha 8K", so the next two become 2
    // and 3.
    EXPECT_EQ(c.p.machines[1], machine("127.0.0.1", "a1", "Alpha 8K 2"));
    EXPECT_EQ(c.p.machines[2], machine("127.0.0.7", "a3", "Alpha 8K 3"));
    c.h.frame();
    EXPECT_EQ(c.ticks(), (std::vector<std::string>{"Other · Beta 3 · 127.0.0.3", "Blank ·   · 127.0.0.4"}));
}

TEST(SettingsConnectionFrames, ScanningAddressRowAndSearchProblems) {
    Card c(profile("Alpha 8K"));
    c.draw();
    const Node* scan = c.h.find(Role::Button, "Scan again");
    ASSERT_NE(scan, nullptr);
    EXPECT_TRUE(scan->enabled);
    EXPECT_NE(c.h.find(Role::Label, "Every printer found is listed."), nullptr);
    // The address field is still empty, which is no address, so there is nothing to add.
    EXPECT_FALSE(c.h.find(Role::Button, "Add")->enabled);

    // While a scan is in flight: "Scanning..." disabled, no second scan.
    c.s.links->hold(network::ScriptedLinks::Call::Scan);
    // With the scripted call held, the scan this click starts cannot finish, so the view stays in
    // its scanning state for as long as the checks need.
    ASSERT_TRUE(c.h.click(Role::Button, "Scan again"));
    EXPECT_EQ(c.s.net.scans_started, 1U);
    c.h.frame();
    const Node* busy = c.h.find(Role::Button, "Scanning...");
    ASSERT_NE(busy, nullptr);
    EXPECT_FALSE(busy->enabled);
    EXPECT_EQ(c.h.find(Role::Button, "Scan again"), nullptr);
    EXPECT_NE(c.h.find(Role::Label, "Looking for printers on the network"), nullptr);
    c.quiet = false;  // due, but a scan is in flight
    c.s.net.last_scan.reset();
    c.draw();
    // Still the one scan from the click: the automatic one is due, but a scan in flight keeps it
    // from starting.
    EXPECT_EQ(c.s.net.scans_started, 1U);
    c.quiet = true;
    // Has to come before settle(), which would otherwise poll until its time limit and fail.
    c.s.links->release(network::ScriptedLinks::Call::Scan);
    ASSERT_TRUE(c.s.settle());

    // A host name leaves "Add" disabled; an address enables it.
    c.s.net.address_draft = "printer.local";
    c.draw();
    EXPECT_FALSE(c.h.find(Role::Button, "Add")->enabled);
    // The blank in front does not matter: the button goes by the trimmed address, and the machine
    // is stored without it.
    c.s.net.address_draft = " 127.0.0.42";
    c.draw();
    EXPECT_TRUE(c.h.find(Role::Button, "Add")->enabled);
    ASSERT_TRUE(c.h.click(Role::Button, "Add"));
    EXPECT_EQ(c.p.machines, std::vector{machine("127.0.0.42")});
    EXPECT_TRUE(c.s.net.address_draft.empty());
    // One scan from "Scan again" and one from "Add".
    EXPECT_EQ(c.s.net.scans_started, 2U);
    ASSERT_TRUE(c.s.settle());
    const Node* field = c.h.find(Role::TextField, "Printer address");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->height, ADDRESS_HEIGHT);

    // The problems, in amber.
    c.s.net.scan_trouble = network::Trouble{"network is unreachable", true};
    // An address probed without a reason gives one line, "Nothing answered at ...". One with a
    // reason gives that line and the reason as a label of its own.
    c.s.net.probed = {{*Address::parse("127.0.0.42"), std::nullopt},
                      {*Address::parse("127.0.0.43"), network::Trouble{"connection refused", false}}};
    c.draw();
    for (std::string_view line : {"The search could not go out on any network", "network is unreachable",
                                  "Nothing answered at 127.0.0.42", "Nothing answered at 127.0.0.43",
                                  "connection refused"}) {
        const Node* n = c.h.find(Role::Label, line);
        ASSERT_NE(n, nullptr) << line;
        const ImRect r = rect_of(*n);
        // Searched within the line's own rectangle, so one amber line cannot vouch for another.
        EXPECT_TRUE(c.h.has_colour(u32(ui::theme::palette.warning), &r)) << line;
    }
}

TEST(SettingsConnectionFrames, ThePrusaLinkViewStoresALoginFromMaskedFields) {
    Card c(profile("MK4", Connection::PrusaLink));
    // One login is saved beforehand, for a host the profile does not use yet, so the view has
    // something to offer as a tick.
    c.s.net.prusas = {network_records::prusa("old.lan")};
    c.draw();
    EXPECT_NE(c.h.find(Role::Label, "Printers this machine sends to"), nullptr);
    EXPECT_NE(c.h.find(Role::Label, "Set up in this window"), nullptr);
    EXPECT_NE(c.h.find(Role::Label, "The login is kept in this window's settings, not in the profile."), nullptr);
    EXPECT_EQ(c.h.find(Role::Button, "Scan again"), nullptr);
    EXPECT_EQ(c.s.net.scans_started, 0U);  // no automatic scan in this view
    for (std::string_view field : {"Host", "User", "Password", "API key"}) {
        EXPECT_NE(c.h.find(Role::TextField, field), nullptr) << field;
    }
    // Host and password have fixed widths of their own, compared with the constants the view
    // exports.
    EXPECT_EQ(c.h.find(Role::TextField, "Host")->width, HOST_WIDTH);
    EXPECT_EQ(c.h.find(Role::TextField, "Password")->width, USER_WIDTH);
    const Node* store = c.h.find(Role::Button, "Keep this login");
    ASSERT_NE(store, nullptr);
    // The form is empty, so login() would give nothing to store and the square stays disabled.
    EXPECT_FALSE(store->enabled);

    // A saved login ticked: a machine of that host, no longer offered.
    ASSERT_TRUE(c.h.click(Role::CheckBox, "old.lan"));
    // The machine gets the host as its address and nothing else; the login itself stays with the
    // service.
    EXPECT_EQ(c.p.machines, std::vector{machine("old.lan")});
    c.h.frame();
    EXPECT_EQ(c.h.find(Role::CheckBox, "old.lan"), nullptr);
    EXPECT_NE(c.h.find(Role::Label, "Not asked yet"), nullptr);  // not watched, no scan yet

    // Host and password: the square enables.
    ASSERT_TRUE(c.h.click(Role::TextField, "Host"));
    c.h.type("mk4.lan");
    c.h.frames(2);
    // A host alone makes no login; a password or a key is needed as well.
    EXPECT_FALSE(c.h.find(Role::Button, "Keep this login")->enabled);
    ASSERT_TRUE(c.h.click(Role::TextField, "Password"));
    // The leading blank is part of the password and has to survive both the field and the storing.
    c.h.type(" pw-4471");
    c.h.frames(2);
    EXPECT_EQ(c.s.net.prusa_draft.password, " pw-4471");
    // The masked field draws stars, never its text.
    {
        // Glyphs are looked up by font, so this has to be the font and size the field draws with.
        // The "w" occurs in the typed password, so it would be found if the field showed its text.
        ImFont* font = ui::fonts::get(ui::fonts::Family::proportional(), 12.5F);
        const ImRect password = rect_of(*c.h.find(Role::TextField, "Password"));
        EXPECT_TRUE(c.h.drew_glyph(font, '*', &password));
        EXPECT_FALSE(c.h.drew_glyph(font, 'w', &password));
    }
    EXPECT_TRUE(c.h.find(Role::Button, "Keep this login")->enabled);
    ASSERT_TRUE(c.h.click(Role::Button, "Keep this login"));
    ASSERT_EQ(c.s.net.prusas.size(), 2U);
    // The user field was left empty, so the login is stored for "maker". The new login goes behind
    // the one for old.lan.
    EXPECT_EQ(c.s.net.prusas[1].link, net_prusalink::link::Link::digest("mk4.lan", "maker", " pw-4471"));
    EXPECT_EQ(c.p.machines.back(), machine("mk4.lan"));
    EXPECT_TRUE(c.s.net.prusa_draft.host.empty());
    EXPECT_TRUE(c.s.net.prusa_draft.password.empty());
    ASSERT_TRUE(c.s.settle());

    // Forgetting: every login of the host goes; its machine stays.
    c.p.machines.clear();
    // With no machine left in the profile, old.lan counts as unused again, so its saved login is
    // offered once more together with the button that forgets it.
    c.draw();
    ASSERT_TRUE(c.h.click(Role::Button, "Forget the login for old.lan"));
    ASSERT_EQ(c.s.net.prusas.size(), 1U);
    EXPECT_EQ(c.s.net.prusas[0].link.host, "mk4.lan");
}

TEST(SettingsConnectionRules, TheFormNamesTheLoginsTheStoreHasNotTaken) {
    Network net;
    // a.lan has two logins here, and the sentence below still has to name it once.
    net.prusas = {network_records::prusa("a.lan"), network_records::prusa("b.lan"), network_records::prusa("a.lan")};
    EXPECT_EQ(unkept_text(net), std::nullopt);
    net.unsettled_logins = {"gone.lan"};  // a removal owed: no login of the form's
    EXPECT_EQ(unkept_text(net), std::nullopt);
    net.unsettled_logins = {"a.lan", "b.lan", "gone.lan"};
    // Hosts are named in the order of the logins and joined with commas. "gone.lan" is left out
    // because no login belongs to it.
    EXPECT_EQ(unkept_text(net),
              "The login for a.lan, b.lan is kept only until Quorvel closes: no secret store answers");
}

// Where the login is typed, the form says it lasts only until the program closes once
// the store has not taken it.
TEST(SettingsConnectionFrames, ALoginTheStoreHasNotTakenIsSaidToLastUntilClose) {
    Card c(profile("MK4", Connection::PrusaLink));
    c.s.net.prusas = {network_records::prusa("mk4.lan")};
    c.draw();
    const std::string warning = "The login for mk4.lan is kept only until Quorvel closes: no secret store answers";
    // Checked before the host is marked as unsettled, so the warning cannot be one the form always
    // shows.
    EXPECT_EQ(c.h.find(Role::Label, warning), nullptr);
    c.s.net.unsettled_logins = {"mk4.lan"};
    c.h.frames(2);
    const Node* shown = c.h.find(Role::Label, warning);
    // The position and the colour are read through this pointer, so the test stops here if the
    // line is missing.
    ASSERT_NE(shown, nullptr);
    // Under the login form, inside the column, in the warning colour.
    EXPECT_GT(shown->y, c.h.find(Role::TextField, "API key")->y);
    // 484 is the width of the display Card sets up, so the long sentence has to fit into it.
    EXPECT_LE(shown->x + shown->width, 484.0F);
    const ImRect area = rect_of(*shown);
    EXPECT_TRUE(c.h.has_colour(ui::paint::to_imgui(ui::theme::palette.warning), &area));
}

TEST(SettingsConnectionFrames, LoginTextsNeverReachALogLineOrTheSideTree) {
    // Takes the place of the normal log output at the most detailed level, so that even trace
    // messages are among the texts searched.
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::trace));
    // Declared outside the block below because it is searched after the card is gone.
    std::vector<std::string> seen;
    {
        // The block ends the card and its service before the records are read, so whatever is
        // logged while they shut down is searched too.
        Card c(profile("MK4", Connection::PrusaLink));
        c.draw();
        ASSERT_TRUE(c.h.click(Role::TextField, "Host"));
        c.h.type("127.0.0.1:1");
        c.h.frames(2);
        ASSERT_TRUE(c.h.click(Role::TextField, "User"));
        c.h.type("user-5521-distinct");
        c.h.frames(2);
        ASSERT_TRUE(c.h.click(Role::TextField, "Password"));
        c.h.type("pass-9090-distinct");
        c.h.frames(2);
        ASSERT_TRUE(c.h.click(Role::TextField, "API key"));
        c.h.type("KEY-7731-distinct");
        c.h.frames(2);
        // Taken while the texts still stand in their fields; a second round follows after storing
        // and the scan.
        for (const Node& n : c.h.tree().nodes()) seen.push_back(n.label);
        ASSERT_TRUE(c.h.click(Role::Button, "Keep this login"));
        // The toolkit's copy of the field typed into last is let go.
        EXPECT_TRUE(c.h.context()->InputTextState.TextW.empty());
        // An ID of 0 means that the editing state belongs to no field any more.
        EXPECT_EQ(c.h.context()->InputTextState.ID, 0U);
        ASSERT_EQ(c.s.net.prusas.size(), 1U);
        // All the fields were filled in, and the key wins: the stored login holds the key and
        // neither the user nor the password.
        EXPECT_EQ(c.s.net.prusas[0].link, net_prusalink::link::Link::api_key("127.0.0.1:1", "KEY-7731-distinct"));
        ASSERT_TRUE(c.s.settle());
        c.h.frames(2);
        for (const Node& n : c.h.tree().nodes()) seen.push_back(n.label);
        // The status text is shown to the user, so it is searched along with the labels and the
        // log messages.
        seen.emplace_back(c.s.status.text());
    }
    for (const auto& r : capture->records()) seen.push_back(r.message);
    // The log is shared by the whole process, so output to stderr is put back for the tests that
    // run after this one. The level comes from the environment, or is info when that gives none.
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));
    for (const std::string& text : seen) {
        // Only the first part of each secret is searched for, so a text that was cut short would
        // be found as well.
        for (const char* secret : {"KEY-7731", "pass-9090"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace quorvel_app::panels::settings::printer::connection
