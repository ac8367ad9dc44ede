// The printer network record's look-ups: which saved printer a profile's machine is,
// what it is called, whether it answers, which printers are in view, which machine is
// chosen, binding, and the failure text. Also the scripted links the service is tested
// with.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "network_records.hpp"
#include "net_prusalink/error.hpp"
#include "net_prusalink/link.hpp"
#include "net_sdcp/error.hpp"
#include "net_sdcp/printer.hpp"
#include "printer_link/error.hpp"
#include "printer_link/state.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/network/links.hpp"

namespace {

namespace network = quorvel_app::network;
using network::Network;
using network::Reach;
using network::Target;
using network::Trouble;
using net_sdcp::printer::Address;
using net_sdcp::printer::Printer;
using printer_link::error::SendError;
using printer_profiles::printer::NetworkMachine;
using network_records::board;
using network_records::os;
using network_records::prusa;



// The key of a resolved target, "" for none.
std::string key_of(const std::optional<Target>& target) { return target ? network::binding_key(*target) : ""; }

// The least a successful reading needs: tests use it where it matters that a state arrived, not
// what it says.
printer_link::state::State idle() {
    printer_link::state::State s;
    s.state = "idle";
    return s;
}


TEST(NetworkResolve, BoardIdsThenIpTextThenHostsTrimmedOnTheMachineSideOnly) {
    const std::vector<Printer> boards = {board("Saturn", "a1", "10.0.0.5"), board("Mars", "b2", "10.0.0.6"),
                                         board("Twin", "c3", "10.0.0.6"), board("Six", "v6", "2001:db8::1")};
    const std::vector<network::Prusa> prusas = {prusa("10.0.0.5"), prusa("printer.lan"), prusa(" spaced.lan")};
    struct Case {
        const char* address;
        std::optional<std::string> board;
        // The binding key of the expected target, "sdcp:" and the board's id or "prusa:" and the
        // host; "" when nothing should match.
        const char* want;
    };
    const Case cases[] = {
        {"10.0.0.5", std::nullopt, "sdcp:a1"},
        {" \t10.0.0.6 \n", std::nullopt, "sdcp:b2"},  // trimmed; the first board with that IP
        {"10.0.0.5", "b2", "sdcp:b2"},                 // the id decides, not the address
        {"anything", "c3", "sdcp:c3"},
        {"10.0.0.5", "zz", "prusa:10.0.0.5"},  // an unknown id falls through to the hosts
        {" printer.lan ", "zz", "prusa:printer.lan"},
        {" printer.lan ", std::nullopt, "prusa:printer.lan"},
        {"spaced.lan", std::nullopt, ""},  // a host saved with spaces never matches
        {" spaced.lan", std::nullopt, ""},
        {"2001:db8::1", std::nullopt, "sdcp:v6"},
        {"2001:DB8::1", std::nullopt, ""},  // only the RFC 5952 text
        {"2001:db8:0:0:0:0:0:1", std::nullopt, ""},
        {"2001:0db8::1", std::nullopt, ""},
        {"10.0.0.99", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const NetworkMachine machine{.name = "m", .address = c.address, .board = c.board};
        // The machine's address is trimmed for the comparison but the saved host is not, so
        // "spaced.lan" and " spaced.lan" both miss the host saved as " spaced.lan".
        const auto got = network::resolve(boards, prusas, machine);
        EXPECT_EQ(key_of(got), c.want) << '"' << c.address << "\" board " << c.board.value_or("none");
    }

    // The target is the saved record itself, the first that matches.
    const auto twin =
        network::resolve(boards, prusas, NetworkMachine{.name = "", .address = "10.0.0.6", .board = std::nullopt});
    ASSERT_TRUE(twin);
    // Pointers are compared, not contents: a target points into the saved list, so it is only good
    // while that vector lives and is not reallocated.
    EXPECT_EQ(std::get<const Printer*>(*twin), &boards[1]);
    const auto host =
        network::resolve(boards, prusas, NetworkMachine{.name = "", .address = "printer.lan", .board = std::nullopt});
    ASSERT_TRUE(host);
    EXPECT_EQ(std::get<const network::Prusa*>(*host), &prusas[1]);
}

TEST(NetworkLabel, BindingKeyNameThenAddressNameThenOwnName) {
    Network net;
    net.boards = {board("Saturn", "a1", "10.0.0.5"), board("Mars", "b2", "10.0.0.6"), board("Own", "c3", "::1")};
    net.prusas = {prusa("printer.lan"), prusa("bare.lan"), prusa(" spaced ")};
    // One map holds names under binding keys and under bare addresses. Saturn has both, and "Lab"
    // under its key beats "By address"; Mars has only an address entry; the board at ::1 has
    // neither and falls back to its own name.
    net.names = {{"sdcp:a1", "Lab"},      {"10.0.0.5", "By address"}, {"10.0.0.6", "Bench"},
                 {"prusa:printer.lan", "Mk4"}, {"printer.lan", "Not this"}, {"spaced", "Not this either"},
                 {"prusa: spaced ", "Spaced"}};
    struct Case {
        Target target;
        const char* want;
    };
    // These targets point into `net`, so its boards and printers must not be added to or removed
    // while the table is in use.
    const Case cases[] = {
        {&net.boards[0], "Lab"},  {&net.boards[1], "Bench"},    {&net.boards[2], "Own"},
        {&net.prusas[0], "Mk4"},  {&net.prusas[1], "bare.lan"}, {&net.prusas[2], "Spaced"},
    };
    for (const auto& c : cases) EXPECT_EQ(net.label(c.target), c.want) << network::binding_key(c.target);

    // With the key's entry gone, the host is looked up with its spaces, so "Not this either" under
    // "spaced" is still passed over and the label is the untouched host.
    net.names.erase("prusa: spaced ");
    EXPECT_EQ(net.label(&net.prusas[2]), " spaced ");
}

TEST(NetworkReach, ScansAndReadingsDecide) {
    struct Case {
        const char* name;
        bool scanned;
        bool answered;
        // The inner optional is the watch's last reading, so an outer value holding an empty inner
        // one means a watch that has read nothing yet, which differs from having no watch.
        std::optional<std::optional<network::Reading>> watch;  // none: no watch
        Reach want;
    };
    // A reading outweighs the scan in both directions: a state means answering even if the scan
    // missed the printer, and a trouble means not answering even if it was heard. Without a
    // reading the scan decides, and before any scan the printer counts as not asked.
    const Case cases[] = {
        {"before any scan", false, false, std::nullopt, Reach::NotAsked},
        {"watched, nothing read yet", false, false, std::optional<network::Reading>{}, Reach::NotAsked},
        {"a scan missed it", true, false, std::nullopt, Reach::NotAnswering},
        {"a scan heard it", true, true, std::nullopt, Reach::Answering},
        {"heard, then a trouble", true, true, network::Reading{Trouble{"network call failed", true}},
         Reach::NotAnswering},
        {"a state before any scan", false, false, network::Reading{idle()}, Reach::Answering},
        {"missed but reads a state", true, false, network::Reading{idle()}, Reach::Answering},
    };
    for (const auto& c : cases) {
        Network net;
        net.boards = {board("Saturn", "a1", "10.0.0.5")};
        net.scanned = c.scanned;
        if (c.answered) net.answered.insert("sdcp:a1");
        // Indexing the map creates the entry, so this runs only for cases that have a watch;
        // otherwise "no watch" would silently become "nothing read yet".
        if (c.watch) net.watches["sdcp:a1"].last = *c.watch;
        const Target t = &net.boards[0];
        EXPECT_EQ(net.reach(t), c.want) << c.name;
        const bool has_reading = c.watch && c.watch->has_value();
        EXPECT_EQ(net.reading(t) != nullptr, has_reading) << c.name;
        if (has_reading) {
            // The returned pointer must be the stored reading itself, not a copy, so it follows
            // the life of the watch's entry.
            EXPECT_EQ(net.reading(t), &*net.watches["sdcp:a1"].last) << c.name;
        }
    }
}

TEST(NetworkInView, BoardsFirstInSavedOrderOnlyAnswering) {
    Network net;
    net.scanned = true;
    // Each board stands for one way in or out: Z was heard by the scan, Quiet was not and has no
    // watch, A was missed but reads a state, and Fails was heard but its last reading is a
    // trouble.
    net.boards = {board("Z", "zz", "10.0.0.9"), board("Quiet", "qq", "10.0.0.8"), board("A", "aa", "10.0.0.7"),
                  board("Fails", "ff", "10.0.0.6")};
    net.prusas = {prusa("b.lan"), prusa("a.lan"), prusa("gone.lan")};
    net.answered = {"prusa:b.lan", "sdcp:ff", "sdcp:zz"};
    net.watches["sdcp:aa"].last = network::Reading{idle()};
    net.watches["sdcp:ff"].last = network::Reading{Trouble{"the printer did not answer in time", false}};
    net.watches["prusa:a.lan"].last = network::Reading{idle()};
    // The bare index creates a watch with no reading. The scan did not hear this host, so it stays
    // out of view.
    net.watches["prusa:gone.lan"];

    std::vector<std::string> keys;
    for (const auto& t : net.in_view()) keys.push_back(network::binding_key(t));
    // Z comes before A and b.lan before a.lan, which shows that the saved order is kept and keys
    // are not sorted.
    EXPECT_EQ(keys, (std::vector<std::string>{"sdcp:zz", "sdcp:aa", "prusa:b.lan", "prusa:a.lan"}));
    EXPECT_TRUE(Network{}.in_view().empty());
}

TEST(NetworkChosenMachine, ChosenAddressByteForByteElseTheFirst) {
    const std::vector<NetworkMachine> two = {{.name = "One", .address = "10.0.0.1", .board = std::nullopt},
                                             {.name = "Two", .address = "10.0.0.2", .board = std::nullopt}};
    // `bound` is the profile's id and `chosen` maps such ids to a machine's address, so a choice
    // counts only if it is stored under the bound id.
    struct Case {
        const char* name;
        std::vector<NetworkMachine> machines;
        std::optional<std::string> bound;
        std::map<std::string, std::string> chosen;
        int want;  // index into machines, -1 for none
    };
    // Each way of failing to find the choice ends at the first machine, not at none: no bound id,
    // an entry for another profile, an address no machine has, or one that differs by a leading
    // space. Only an empty list gives none.
    const Case cases[] = {
        {"no machines", {}, "p", {{"p", "10.0.0.1"}}, -1},
        {"not bound", two, std::nullopt, {{"p", "10.0.0.2"}}, 0},
        {"no entry", two, "p", {{"q", "10.0.0.2"}}, 0},
        {"chosen", two, "p", {{"p", "10.0.0.2"}}, 1},
        {"never trimmed", two, "p", {{"p", " 10.0.0.2"}}, 0},
        {"unknown address", two, "p", {{"p", "10.0.0.9"}}, 0},
    };
    for (const auto& c : cases) {
        Network net;
        net.machines = c.machines;
        net.bound = c.bound;
        net.chosen = c.chosen;
        const NetworkMachine* got = net.chosen_machine();
        if (c.want < 0) {
            EXPECT_EQ(got, nullptr) << c.name;
        } else {
            // The result points into `net.machines`, so replacing that list, as `bind_to` does,
            // leaves an earlier result dangling.
            EXPECT_EQ(got, &net.machines[static_cast<std::size_t>(c.want)]) << c.name;
        }
    }
}

TEST(NetworkBind, TakesIdMachinesAndConnectionAndKeepsEverythingElse) {
    Network net;
    net.bound = "old";
    net.machines = {{.name = "Old", .address = "10.0.0.1", .board = std::nullopt}};
    // The fields that binding must leave alone are filled first, because a wrongly cleared field
    // would go unnoticed if it had been empty.
    net.watches["sdcp:a1"].last = network::Reading{idle()};
    net.extras["sdcp:a1"].camera = "rtsp://10.0.0.1/live";
    net.extras["sdcp:a1"].pictures["part.ctb"] = network::errands::Missing{};
    net.names = {{"sdcp:a1", "Lab"}};
    net.chosen = {{"old", "10.0.0.1"}};

    printer_profiles::printer::PrinterProfile profile;
    profile.connection = printer_profiles::printer::Connection::PrusaLink;
    // The leading space in " host.lan" has to survive: binding copies the machines as they are,
    // and trimming is left to `resolve`.
    profile.machines = {{.name = "New", .address = " host.lan", .board = std::nullopt},
                        {.name = "Other", .address = "10.0.0.3", .board = std::nullopt}};
    net.bind_to(std::string("new"), profile);

    EXPECT_EQ(net.bound, std::optional<std::string>("new"));
    EXPECT_EQ(net.machines, profile.machines);
    EXPECT_EQ(net.connection, printer_profiles::printer::Connection::PrusaLink);
    // The size is checked before the entry is read, since indexing would insert an empty watch and
    // hide that one was lost.
    ASSERT_EQ(net.watches.size(), 1U);
    EXPECT_TRUE(net.watches["sdcp:a1"].last.has_value());
    EXPECT_EQ(net.extras["sdcp:a1"].camera, std::optional<std::string>("rtsp://10.0.0.1/live"));
    EXPECT_EQ(net.extras["sdcp:a1"].pictures.size(), 1U);
    EXPECT_EQ(net.names, (std::map<std::string, std::string>{{"sdcp:a1", "Lab"}}));
    // The choice made under "old" is kept and none is added for "new", so going back to the old
    // profile finds its machine again.
    EXPECT_EQ(net.chosen, (std::map<std::string, std::string>{{"old", "10.0.0.1"}}));

    // Binding to no profile still takes all three values, here from a default profile, so no
    // machine or connection of the last one remains.
    net.bind_to(std::nullopt, printer_profiles::printer::PrinterProfile{});
    EXPECT_FALSE(net.bound);
    EXPECT_TRUE(net.machines.empty());
    EXPECT_EQ(net.connection, printer_profiles::printer::Connection::None);
}

TEST(NetworkTrouble, ChainTextAndUnreachable) {
    struct Case {
        const char* name;
        SendError error;
        std::string text;
        bool unreachable;
    };
    // Only an unreachable network or host sets the flag. A refused connection does not, because a
    // refusal comes from a host that was reached. The texts carry Linux's error numbers and
    // wording. The last case wraps the same system error in PrusaLink's own type and must give the
    // same text and flag as the first.
    const Case cases[] = {
        {"network unreachable", os(std::errc::network_unreachable),
         "network call failed: Network is unreachable (os error 101)", true},
        {"host unreachable", os(std::errc::host_unreachable), "network call failed: No route to host (os error 113)",
         true},
        {"refused", os(std::errc::connection_refused), "network call failed: Connection refused (os error 111)",
         false},
        {"idle", SendError(SendError::Idle{"10.0.0.5"}), "10.0.0.5 is not printing anything", false},
        {"cancelled", SendError(net_sdcp::error::SdcpError(net_sdcp::error::SdcpError::Cancelled{})), "cancelled",
         false},
        {"prusa unreachable",
         SendError(net_prusalink::error::PrusaLinkError(net_prusalink::error::PrusaLinkError::Io{
             core_base::error::IoError(std::make_error_code(std::errc::network_unreachable))})),
         "network call failed: Network is unreachable (os error 101)", true},
    };
    for (const auto& c : cases) {
        const Trouble t = Trouble::of(c.error);
        EXPECT_EQ(t.text, c.text) << c.name;
        EXPECT_EQ(t.unreachable, c.unreachable) << c.name;
    }
}

TEST(NetworkSecrets, AnApiKeyNeverShowsInLabelsKeysOrTroubles) {
    // An unmistakable value, so finding it in any text can only mean that the key leaked through.
    const std::string key = "sekrit-KEY-8675309";
    Network net;
    net.prusas = {prusa("printer.lan", key)};
    const Target t = &net.prusas[0];
    net.watches["prusa:printer.lan"].last = network::Reading{Trouble::of(SendError(
        net_prusalink::error::PrusaLinkError(net_prusalink::error::PrusaLinkError::Unauthorized{"printer.lan"})))};
    // Every text a user or a log could get from this printer. The debug form matters most here, as
    // it is handed the whole link with the key inside it.
    const std::string texts[] = {
        net.label(t),
        network::binding_key(t),
        std::get<Trouble>(*net.reading(t)).text,
        Trouble::of(SendError(SendError::Idle{net.prusas[0].link.host})).text,
        net_prusalink::link::debug(net.prusas[0].link),
    };
    for (const auto& text : texts) EXPECT_EQ(text.find(key), std::string::npos) << text;
    // Leaving the key out must not empty the message: it still names the host and the reason.
    EXPECT_EQ(std::get<Trouble>(*net.reading(t)).text, "printer.lan rejected the credentials");
}

// ---- The scripted links.

TEST(NetworkScriptedLinks, UnscriptedCallsAnswerAsAQuietNetworkAndAreCounted) {
    auto links = std::make_shared<network::ScriptedLinks>();
    // The network shares ownership of the links, so the test keeps its own pointer to count calls
    // on the same object.
    const Network net(links);
    ASSERT_EQ(net.links, links);
    const printer_link::wire::Wire wire = printer_link::wire::Sdcp{board("Saturn", "a1", "10.0.0.5")};

    const auto found = links->scan(std::chrono::milliseconds(2000), {}, {});
    EXPECT_TRUE(found.printers.empty());
    // An unscripted scan reports an unreachable network along with its empty list, so no printers
    // found can be told apart from a scan that could not be made.
    ASSERT_TRUE(found.discovery_error);
    EXPECT_TRUE(found.discovery_error->is_unreachable());

    const auto upload = links->upload(wire, "/nowhere/part.ctb", {}, {});
    ASSERT_FALSE(upload);
    EXPECT_TRUE(upload.error().is_unreachable());
    EXPECT_FALSE(links->control(wire, printer_link::control::Action::Pause));
    EXPECT_FALSE(links->history(wire, 8));

    EXPECT_EQ(links->count(network::ScriptedLinks::Call::Scan), 1U);
    EXPECT_EQ(links->count(network::ScriptedLinks::Call::Upload), 1U);
    EXPECT_EQ(links->count(network::ScriptedLinks::Call::Camera), 0U);
    const auto calls = links->calls();
    // Failed calls are recorded as well, in the order made: scan, upload, control, history. Index
    // 1 is therefore the upload, and its second part is the binding key of the wire it was given.
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls[1].second, "sdcp:a1");
}

TEST(NetworkScriptedLinks, ScriptedAnswersReportsCancelAndAWatchThatEndsOnItsStop) {
    network::ScriptedLinks links;
    const printer_link::wire::Wire wire = printer_link::wire::Prusa{prusa("printer.lan").link};

    // The three transfers are reported in turn before the upload returns its name, which is why
    // `seen` ends as 10, 20, 30.
    links.script_upload({{10, 30}, {20, 30}, {30, 30}}, std::string("part.ctb"));
    std::vector<std::uint64_t> seen;
    const auto progress = [&](net_sdcp::upload::Transfer t) { seen.push_back(t.sent); };
    EXPECT_EQ(links.upload(wire, "/tmp/part.ctb", progress, {}), std::string("part.ctb"));
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{10, 20, 30}));
    // The cancel test below counts from an empty list. With three entries left over, the size
    // would never equal 2 again and the upload would run to its end.
    seen.clear();
    // Cancel starts to answer true after the second report, so the third is never made and the
    // upload ends as cancelled, not with the scripted name.
    const auto cancelled = links.upload(wire, "/tmp/part.ctb", progress, [&] { return seen.size() == 2; });
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is_cancelled());
    EXPECT_EQ(seen.size(), 2U);

    // Ten tasks are scripted but eight asked for, to show that the limit is applied to scripted
    // answers too.
    std::vector<net_sdcp::task::Task> tasks(10);
    links.script_history(tasks);
    const auto history = links.history(wire, 8);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->size(), 8U);

    // A watch hands its readings over, then waits until its stop answers true.
    links.script_watch("prusa:printer.lan", {idle(), std::unexpected(os(std::errc::host_unreachable))});
    // Both are shared between the watcher's thread and this one, so they are atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> readings{0};
    // `watch` blocks its caller until the stop answers true, so it needs a thread of its own.
    std::thread watcher([&] {
        links.watch(wire, std::chrono::milliseconds(3000), [&] { return stop.load(); },
                    [&](printer_link::watch::Reading) { ++readings; });
    });
    // Bounds the wait: if a reading never came, the loop would give up after ten seconds and the
    // count below would fail instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readings.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Must come before the join, which would otherwise wait for ever on a watch that nobody has
    // told to stop.
    stop = true;
    watcher.join();
    // Read after the join, so the count is final: the failed reading counts like the state, and
    // neither is repeated while the watch waits.
    EXPECT_EQ(readings.load(), 2);
    EXPECT_EQ(links.count(network::ScriptedLinks::Call::Watch), 1U);
}

}  // namespace
