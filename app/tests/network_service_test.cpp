// The printer network service at work: the per-frame poll (readings, errand answers,
// automatic picture errands, the scan merge, send outcomes), scans and their probe
// list, watches, errands, a board that answers from a new address, and print starts.
// Threads are real; the links are scripted (or the real ones where they touch no
// network), and every wait is bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

#include "core_base/error.hpp"
#include "core_base/log.hpp"
#include "network_records.hpp"
#include "net_prusalink/link.hpp"
#include "net_sdcp/error.hpp"
#include "net_sdcp/printer.hpp"
#include "net_sdcp/task.hpp"
#include "printer_link/control.hpp"
#include "printer_link/error.hpp"
#include "printer_link/scan.hpp"
#include "printer_link/state.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/send.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/network/links.hpp"
#include "quorvel_app/status.hpp"

namespace {

namespace network = quorvel_app::network;
namespace job = quorvel_app::job;
using network::Network;
using network::Reach;
using network::Reading;
using network::Trouble;
using network::errands::Errand;
using Call = network::ScriptedLinks::Call;
using Status = quorvel_app::status::Status;
using net_sdcp::printer::Address;
using net_sdcp::printer::Printer;
using printer_link::control::Action;
using printer_link::error::SendError;
using printer_profiles::printer::Connection;
using printer_profiles::printer::NetworkMachine;
using namespace std::chrono_literals;
using network_records::board;
using network_records::os;
using network_records::prusa;



// Passing no file also matters to the poll: a printing state that names a file makes it ask for
// that print's picture, so tests that want no such errand pass nullopt.
printer_link::state::State printing(std::optional<std::string> file) {
    printer_link::state::State s;
    s.state = "printing";
    s.file = std::move(file);
    return s;
}


// An empty thumbnail marks a past print without a picture, and the poll asks for none. Only the
// two set fields differ from a default task, so a task can be compared whole with one built the
// same way.
net_sdcp::task::Task task(std::string id, std::string thumbnail) {
    net_sdcp::task::Task t;
    t.task_id = std::move(id);
    t.thumbnail = std::move(thumbnail);
    return t;
}

// The test and the network share one set of scripted links, so answers can be scripted or held
// after the network is built. links must stay declared before net: members are initialised in that
// order and net is built from links. status starts at its default, which several tests compare
// against to show that nothing was reported.
struct Fixture {
    std::shared_ptr<network::ScriptedLinks> links = std::make_shared<network::ScriptedLinks>();
    Network net{links};
    Status status;

    // Polls at least once, then until `done` holds (true) or ten seconds pass (false).
    template <class F>
    bool poll_until(F done) {
        // The condition is tested after a poll and before the deadline, so a result that lands in
        // the last poll still counts. A steady clock keeps the limit right when the wall clock is
        // changed.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            net.poll(status);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    // Watches are left out on purpose, since a watch goes on until it is dropped and would keep
    // this from ever holding. A call that is still held keeps its errand, scan or send open, so
    // tests release it before settling or this returns false after ten seconds.
    bool settle() {
        return poll_until([&] { return net.errands.empty() && !net.scan && !net.sending; });
    }
};

// A watch handle fed by the test itself.
job::Sender<Reading> fed_watch(Network& net, const std::string& key) {
    // Indexing watches creates the entry when the key is new, so no watch thread is involved. The
    // explicit move on return is needed because a structured binding is not moved implicitly. The
    // caller must keep the returned sender: when it goes, the channel closes.
    auto [sender, receiver] = job::channel<Reading>();
    net.watches[key].readings = std::move(receiver);
    return std::move(sender);
}

// Three readings are queued before a single poll, which has to empty the channel and keep the last
// one. The poll returns false although the channel is still open, because an open watch alone does
// not count as work to wait for.
TEST(NetworkPoll, TheNewestReadingWinsAndWatchesAloneAreNotPending) {
    Fixture f;
    f.net.boards = {board("Saturn", "a1", "10.0.0.5")};
    auto feed = fed_watch(f.net, "sdcp:a1");
    feed.send(Reading{Trouble{"first", false}});
    feed.send(Reading{Trouble{"second", false}});
    feed.send(Reading{printing(std::nullopt)});
    // Reading one message per poll would leave "first" in place here, so the check on the next
    // lines proves that the whole queue is taken at once.
    EXPECT_FALSE(f.net.poll(f.status));
    ASSERT_TRUE(f.net.watches["sdcp:a1"].last);
    EXPECT_EQ(std::get<printer_link::state::State>(*f.net.watches["sdcp:a1"].last).state, "printing");
    // A closed watch channel is like an empty one: the last reading stays.
    { auto gone = std::move(feed); }
    EXPECT_FALSE(f.net.poll(f.status));
    EXPECT_TRUE(f.net.watches["sdcp:a1"].last);
    EXPECT_EQ(f.status, Status{});
}

// Each step reuses the same extras entry, so what one errand leaves behind is the starting point
// of the next. ask sets the loading flag or busy text at once, and a later poll takes the answer
// and clears them again.
TEST(NetworkPoll, ErrandAnswersLandInTheExtras) {
    Fixture f;
    f.net.prusas = {prusa("printer.lan")};
    const std::string key = "prusa:printer.lan";

    // A history answer replaces the list; a failed one keeps it and says why.
    f.links->script_history(std::vector{task("t1", ""), task("t2", "")});
    // The flags are checked before any poll runs, so they must come from ask itself and not from
    // the answer.
    f.net.ask(key, Errand::history());
    EXPECT_TRUE(f.net.extras[key].history_asked);
    EXPECT_TRUE(f.net.extras[key].history_loading);
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(f.net.extras[key].history);
    EXPECT_EQ(f.net.extras[key].history->size(), 2U);
    EXPECT_FALSE(f.net.extras[key].history_loading);
    // The two tasks from the first answer must survive this refusal. history_asked stays set as
    // well, while history_loading drops back to false.
    f.links->script_history(std::unexpected(os(std::errc::connection_refused)));
    f.net.ask(key, Errand::history());
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.net.extras[key].history->size(), 2U);
    EXPECT_FALSE(f.net.extras[key].history_loading);
    ASSERT_TRUE(f.net.extras[key].trouble);
    EXPECT_TRUE(f.net.extras[key].history_asked);

    // A failed pause clears its busy text and leaves the trouble; a resume that works
    // clears the trouble.
    f.links->script_control(std::unexpected(os(std::errc::host_unreachable)));
    // Holding the control calls keeps both errands open for the pending count below. Without it
    // either thread could finish before the poll, and the size would depend on timing.
    f.links->hold(Call::Control);
    f.net.ask(key, Errand::control(Action::Pause));
    EXPECT_EQ(f.net.extras[key].busy, "Pausing");
    EXPECT_FALSE(f.net.extras[key].trouble);  // cleared when the errand starts
    f.net.ask(key, Errand::control(Action::Stop));
    EXPECT_EQ(f.net.extras[key].busy, "Stopping");  // two in a row: the later text shows
    // Waiting for two held calls proves that the second errand did not replace the first: both
    // threads have reached the links before the poll counts them.
    ASSERT_TRUE(f.links->wait_held(Call::Control, 2, 10s));
    EXPECT_TRUE(f.net.poll(f.status));  // both out, both pending
    EXPECT_EQ(f.net.errands.size(), 2U);
    f.links->release(Call::Control);
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(f.net.extras[key].busy);
    ASSERT_TRUE(f.net.extras[key].trouble);
    EXPECT_TRUE(f.net.extras[key].trouble->unreachable);
    f.links->script_control({});
    f.net.ask(key, Errand::control(Action::Resume));
    EXPECT_EQ(f.net.extras[key].busy, "Resuming");
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(f.net.extras[key].trouble);
    // Pause, stop and resume make three calls, so neither of the two overlapping errands was
    // swallowed.
    EXPECT_EQ(f.links->count(Call::Control), 3U);

    // Camera answers; a camera errand's busy texts.
    f.links->script_camera(std::optional<std::string>("http://printer.lan/stream"));
    // The address is stored in the extras when the answer is polled, while the busy text is there
    // as soon as ask returns.
    f.net.ask(key, Errand::camera(true));
    EXPECT_EQ(f.net.extras[key].busy, "Turning the camera on");
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.net.extras[key].camera, "http://printer.lan/stream");
    f.net.ask(key, Errand::camera(false));
    EXPECT_EQ(f.net.extras[key].busy, "Turning the camera off");
    ASSERT_TRUE(f.settle());

    // Readings and errand answers never touch the status line.
    EXPECT_EQ(f.status, Status{});
}

// The errands are put straight into the list with a channel whose sender is already gone, which is
// what the poll sees when a thread ends without answering. A history or control errand then leaves
// a trouble, while a picture errand only marks its picture as missing. The second half asks for a
// key that matches no saved printer.
TEST(NetworkPoll, AnErrandThatEndsSilentlyAndAnUnknownKey) {
    struct Case {
        Errand errand;
        bool picture;
    };
    // Each errand needs its own fixture, because a trouble left by one case would spoil the check
    // of the next.
    for (const auto& c : {Case{Errand::history(), false}, Case{Errand::control(Action::Pause), false},
                          Case{Errand::picture(std::nullopt, "part.ctb"), true}}) {
        Fixture f;
        f.net.prusas = {prusa("printer.lan")};
        // Only the receiver is taken from the temporary pair. The sender dies at the end of the
        // statement, so the channel is closed and empty before the first poll.
        f.net.errands.push_back(network::errands::Out{
            .key = "prusa:printer.lan", .errand = c.errand, .answer = job::channel<network::errands::Answer>().second});
        // One poll is enough to notice the closed channel and remove the errand, and it returns
        // false because nothing else is open.
        EXPECT_FALSE(f.net.poll(f.status));
        EXPECT_TRUE(f.net.errands.empty());
        const auto& extras = f.net.extras["prusa:printer.lan"];
        if (c.picture) {
            EXPECT_FALSE(extras.trouble);
            EXPECT_TRUE(std::holds_alternative<network::errands::Missing>(extras.pictures.at("part.ctb")));
        } else {
            ASSERT_TRUE(extras.trouble);
            EXPECT_EQ(extras.trouble->text, "the errand ended without an answer");
            EXPECT_FALSE(extras.trouble->unreachable);
        }
    }

    Fixture f;
    f.net.prusas = {prusa("printer.lan")};
    // An unknown key must leave no trace: no errand, no extras entry that would outlive the call,
    // and no request to the links.
    f.net.ask("prusa:other.lan", Errand::history());
    EXPECT_TRUE(f.net.errands.empty());
    EXPECT_TRUE(f.net.extras.empty());
    EXPECT_EQ(f.links->count(Call::History), 0U);
}

// An entry in pictures, whatever it holds, is what keeps the poll from asking again. The test
// walks one name after another through asked and missing, then shows that a direct ask overrides
// an existing entry.
TEST(NetworkPoll, PicturesAreAskedOnceWhateverTheirState) {
    Fixture f;
    f.net.boards = {board("Saturn", "a1", "10.0.0.5")};
    const std::string key = "sdcp:a1";
    f.net.watches[key].last = Reading{printing("part.ctb")};
    // Of the three past prints t2 has no thumbnail, so with the current file the poll should start
    // 1 + 2 = 3 picture errands.
    f.net.extras[key].history = std::vector{task("t1", "/thumb/1.png"), task("t2", ""), task("t3", "/thumb/3.png")};
    f.links->hold(Call::Picture);
    // Nothing has called ask here: the poll starts these errands itself from the last reading and
    // the history. The hold keeps them open, so the poll returns true and the list can be
    // inspected.
    EXPECT_TRUE(f.net.poll(f.status));
    // The current print under its file name, the past ones with a picture by task id.
    ASSERT_EQ(f.net.errands.size(), 3U);
    // The order is fixed too: the current print comes first, then the history in its own order.
    // The current print has no task, because it is known only by its file name.
    EXPECT_EQ(f.net.errands[0].errand.name, "part.ctb");
    EXPECT_FALSE(f.net.errands[0].errand.task);
    EXPECT_EQ(f.net.errands[1].errand.name, "t1");
    EXPECT_EQ(f.net.errands[2].errand.name, "t3");
    EXPECT_EQ(f.net.errands[2].errand.task, task("t3", "/thumb/3.png"));
    for (const auto& name : {"part.ctb", "t1", "t3"}) {
        EXPECT_TRUE(std::holds_alternative<network::errands::Asked>(f.net.extras[key].pictures.at(name))) << name;
    }
    // Nothing is asked twice while the first ones are out.
    f.net.poll(f.status);
    EXPECT_EQ(f.net.errands.size(), 3U);

    // A failed picture becomes missing, not a trouble, and is never asked again.
    f.links->release(Call::Picture);
    ASSERT_TRUE(f.settle());
    // The missing entries stay in pictures, so five more polls find nothing to start. Without that
    // memory a failing picture would be requested again on each frame.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(f.net.poll(f.status));
    EXPECT_EQ(f.links->count(Call::Picture), 3U);
    EXPECT_TRUE(std::holds_alternative<network::errands::Missing>(f.net.extras[key].pictures.at("part.ctb")));
    EXPECT_FALSE(f.net.extras[key].trouble);

    // A new file is a new picture; an empty answer is missing too.
    f.links->script_picture(std::optional<std::string>{});
    // Only "next.ctb" has no entry yet, so the count goes from 3 to 4. settle polls before it
    // tests its condition, and that first poll is what starts the errand.
    f.net.watches[key].last = Reading{printing("next.ctb")};
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.links->count(Call::Picture), 4U);
    EXPECT_TRUE(std::holds_alternative<network::errands::Missing>(f.net.extras[key].pictures.at("next.ctb")));

    // Asking again by hand for a name that holds a picture puts it back to asked.
    f.net.extras[key].pictures["next.ctb"] = network::Pixels{.width = 1, .height = 1, .rgba = {1, 2, 3, 4}};
    f.links->hold(Call::Picture);
    f.net.ask(key, Errand::picture(std::nullopt, "next.ctb"));
    EXPECT_TRUE(std::holds_alternative<network::errands::Asked>(f.net.extras[key].pictures.at("next.ctb")));
    f.links->release(Call::Picture);
    ASSERT_TRUE(f.settle());
}

// Here the scripted links are swapped for the real ones before the first errand, so the answers
// are those the application would get. An empty answer must not turn into a trouble: the picture
// is missing, the history is an empty list and the camera stays unset.
TEST(NetworkErrands, TheRealLinksAnswerWithoutTheNetworkWhereNothingIsToBeAsked) {
    // These answers come from the link layer without a connection: a board's current
    // picture when no print is named, and a PrusaLink printer's history and camera.
    auto links = std::make_shared<network::PrinterLinks>();
    Fixture f;
    f.net.links = links;
    f.net.boards = {board("Saturn", "a1", "192.0.2.1")};  // documentation range: never reached
    f.net.prusas = {prusa("192.0.2.2")};
    // The picture errand works from the watch's last reading, and a trouble carries no printer
    // state to take a file name from.
    f.net.watches["sdcp:a1"].last = Reading{Trouble{"no answer", true}};  // no state: an empty one is used
    f.net.ask("sdcp:a1", Errand::picture(std::nullopt, "current"));
    f.net.ask("prusa:192.0.2.2", Errand::history());
    f.net.ask("prusa:192.0.2.2", Errand::camera(true));
    ASSERT_TRUE(f.poll_until([&] { return f.net.errands.empty(); }));
    EXPECT_TRUE(std::holds_alternative<network::errands::Missing>(f.net.extras["sdcp:a1"].pictures.at("current")));
    EXPECT_FALSE(f.net.extras["sdcp:a1"].trouble);
    const auto& prusa_extras = f.net.extras["prusa:192.0.2.2"];
    // An empty list differs from no list: the history has a value, so it was answered, and it
    // contains no tasks.
    ASSERT_TRUE(prusa_extras.history);
    EXPECT_TRUE(prusa_extras.history->empty());
    EXPECT_FALSE(prusa_extras.camera);
    EXPECT_FALSE(prusa_extras.trouble);
}

// The hold keeps the first scan running while a second one is requested, which must be ignored
// rather than queued. The table then checks which addresses a scan would probe for the saved
// boards, the typed addresses and the machines of a profile.
TEST(NetworkScan, OneAtATimeAndTheProbeList) {
    Fixture f;
    f.links->hold(Call::Scan);
    f.net.start_scan();
    f.net.start_scan();
    ASSERT_TRUE(f.links->wait_held(Call::Scan, 1, 10s));
    EXPECT_TRUE(f.net.poll(f.status));  // a running scan is pending
    EXPECT_EQ(f.net.scans_started, 1U);
    EXPECT_EQ(f.links->count(Call::Scan), 1U);
    f.links->release(Call::Scan);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.net.scanned);
    // The previous result has been polled, so the guard against a second scan is lifted and the
    // count reaches 2.
    f.net.start_scan();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.links->count(Call::Scan), 2U);

    struct Case {
        const char* name;
        Connection connection;
        std::vector<std::string> addresses;
        std::vector<NetworkMachine> machines;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"an sdcp machine's trimmed address", Connection::Sdcp, {}, {{"m", " 10.0.0.9 ", std::nullopt}}, {"10.0.0.9"}},
        {"none without a board id", Connection::None, {}, {{"m", " 10.0.0.9 ", std::nullopt}}, {}},
        {"none with a board id", Connection::None, {}, {{"m", "10.0.0.9", "zz"}}, {"10.0.0.9"}},
        {"host names are never probed", Connection::Sdcp, {}, {{"m", "printer.lan", std::nullopt}}, {}},
        {"no port", Connection::Sdcp, {}, {{"m", "10.0.0.9:3030", std::nullopt}}, {}},
        {"ipv6", Connection::Sdcp, {}, {{"m", "2001:db8::9", std::nullopt}}, {"2001:db8::9"}},
        {"addresses first, twice stays twice, a machine's repeat once",
         Connection::Sdcp,
         {"10.0.0.7", "10.0.0.7"},
         {{"m", "10.0.0.7", std::nullopt}, {"n", "10.0.0.8", std::nullopt}, {"o", "10.0.0.8", std::nullopt}},
         {"10.0.0.7", "10.0.0.7", "10.0.0.8"}},
        {"repeats compare by bytes", Connection::Sdcp, {"::ffff:10.0.0.7"}, {{"m", "10.0.0.7", std::nullopt}},
         {"::ffff:10.0.0.7", "10.0.0.7"}},
        {"a resolved board's last address, whatever the machine holds", Connection::None, {},
         {{"m", "somewhere", "a1"}}, {"10.0.0.5"}},
        {"a PrusaLink machine is asked as a host", Connection::PrusaLink, {}, {{"m", "printer.lan", std::nullopt}},
         {}},
    };
    for (const auto& c : cases) {
        Network net;
        net.boards = {board("Saturn", "a1", "10.0.0.5")};
        net.prusas = {prusa("printer.lan")};
        net.connection = c.connection;
        net.addresses = c.addresses;
        net.machines = c.machines;
        std::vector<std::string> got;
        for (const auto& a : net.probe_list()) got.push_back(a.text());
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// One scripted result covers each way a saved board can fare: same id and address, same id
// elsewhere, its address taken by another id, and not heard at all. The second part closes the
// scan channel without a result.
TEST(NetworkScan, TheMergeOfAScanResult) {
    using printer_link::scan::Found;
    using printer_link::scan::Unanswered;
    Fixture f;
    Printer same = board("Saturn", "a1", "10.0.0.5");
    Printer elsewhere = board("Mars", "b2", "10.0.0.6");
    Printer gone = board("Old", "c3", "10.0.0.7");
    Printer kept = board("Quiet", "d4", "10.0.0.8");
    f.net.boards = {same, elsewhere, gone, kept};
    f.net.prusas = {prusa("up.lan"), prusa("down.lan")};
    // This printer is absent from the result, so the firmware text set here must be gone after the
    // merge. Without it the later check would pass on a field that was never filled.
    f.net.prusas[1].firmware = "2.1.0";

    Found found;
    Printer fresh = board("Saturn renamed", "a1", "10.0.0.5");
    fresh.firmware = "V1.2";
    Printer moved_board = board("Mars", "b2", "10.0.0.66");
    Printer takes_address = board("Newcomer", "e5", "10.0.0.7");
    // The printers are listed in another order than the saved boards, so the positions checked
    // below must come from the saved list and not from the scan.
    found.printers = {takes_address, moved_board, fresh};
    // The first probe simply got no answer and has no error, the second failed in the system call.
    // Both have to arrive in probed, with a trouble only for the second.
    found.unanswered = {Unanswered{.address = *Address::parse("10.0.0.20"), .error = std::nullopt},
                        Unanswered{.address = *Address::parse("10.0.0.21"), .error = os(std::errc::host_unreachable)}};
    found.discovery_error = os(std::errc::network_unreachable);  // the broadcast failed, the probes ran
    found.prusa = {{"up.lan", "2.2.0"}};
    f.links->script_scan(found);
    f.net.start_scan();
    ASSERT_TRUE(f.settle());

    // Refreshed in place, kept where it answered elsewhere, dropped where another board
    // has its address now, kept when unheard; the newcomer appended.
    ASSERT_EQ(f.net.boards.size(), 4U);
    EXPECT_EQ(f.net.boards[0], fresh);
    EXPECT_EQ(f.net.boards[1], elsewhere);
    EXPECT_EQ(f.net.boards[2], kept);
    EXPECT_EQ(f.net.boards[3], takes_address);
    ASSERT_EQ(f.net.moved.size(), 1U);
    // The new record is kept aside under the board's key, while the saved one still has 10.0.0.6.
    // accept_move is what later puts it to use.
    EXPECT_EQ(f.net.moved.at("sdcp:b2"), moved_board);
    // The moved board is not heard at its saved address.
    EXPECT_EQ(f.net.answered, (std::set<std::string>{"sdcp:a1", "sdcp:e5", "prusa:up.lan"}));
    EXPECT_EQ(f.net.prusas[0].firmware, "2.2.0");
    EXPECT_FALSE(f.net.prusas[1].firmware);
    // A failed broadcast does not throw the result away: the trouble is stored next to the
    // printers that the probes found.
    ASSERT_TRUE(f.net.scan_trouble);
    EXPECT_TRUE(f.net.scan_trouble->unreachable);
    ASSERT_EQ(f.net.probed.size(), 2U);
    EXPECT_EQ(f.net.probed[0].first.text(), "10.0.0.20");
    EXPECT_FALSE(f.net.probed[0].second);
    EXPECT_TRUE(f.net.probed[1].second);
    EXPECT_TRUE(f.net.scanned);
    // The heard printers are watched.
    EXPECT_EQ(f.net.watches.size(), 3U);
    EXPECT_TRUE(f.net.watches.contains("sdcp:a1"));
    EXPECT_TRUE(f.net.watches.contains("sdcp:e5"));
    EXPECT_TRUE(f.net.watches.contains("prusa:up.lan"));

    // A scan thread that ends without a result is forgotten, nothing else changes.
    Fixture g;
    auto [sender, receiver] = job::channel<Found>();
    g.net.scan = std::move(receiver);
    { auto gone_sender = std::move(sender); }
    // scanned stays false because only a result sets it, while the closed scan is removed so that
    // a new one can be started.
    EXPECT_FALSE(g.net.poll(g.status));
    EXPECT_FALSE(g.net.scan);
    EXPECT_FALSE(g.net.scanned);
}

// A scan may notice a new address, but the saved record changes only through accept_move. The test
// follows one board through both stages and checks what is watched, how it is reported and where a
// send would go.
TEST(NetworkScan, ABoardAtANewAddressWaitsForTheUser) {
    Fixture f;
    const Printer saved = board("Mars", "b2", "10.0.0.6");
    f.net.boards = {saved};
    f.net.machines = {NetworkMachine{.name = "Mars", .address = "10.0.0.6", .board = "b2"}};
    // The watch that accept_move starts takes this reading, so it has to be scripted before that
    // call.
    f.links->script_watch("sdcp:b2", {std::unexpected(os(std::errc::host_unreachable))});
    printer_link::scan::Found found;
    found.printers = {board("Mars", "b2", "10.0.0.66")};
    f.links->script_scan(found);
    f.net.start_scan();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.net.boards, std::vector{saved});
    ASSERT_TRUE(f.net.moved.contains("sdcp:b2"));
    // Not heard where it is saved: not watched, and it does not answer.
    EXPECT_FALSE(f.net.watches.contains("sdcp:b2"));
    EXPECT_EQ(f.net.reach(&f.net.boards[0]), Reach::NotAnswering);

    // Four things happen in this call without a poll: the saved record takes the new address, the
    // pending move is removed, the key gets a watch, and that watch uses the new address.
    f.net.accept_move("sdcp:b2");
    ASSERT_EQ(f.net.boards.size(), 1U);
    EXPECT_EQ(f.net.boards[0].address.text(), "10.0.0.66");
    EXPECT_TRUE(f.net.moved.empty());
    ASSERT_TRUE(f.net.watches.contains("sdcp:b2"));
    EXPECT_EQ(std::get<printer_link::wire::Sdcp>(f.net.watches.at("sdcp:b2").wire).printer.address.text(),
              "10.0.0.66");
    // A send goes to the new address.
    const auto target = network::resolve(f.net.boards, f.net.prusas, *f.net.chosen_machine());
    ASSERT_TRUE(target);
    EXPECT_EQ(std::get<printer_link::wire::Sdcp>(network::wire_of(*target)).printer.address.text(), "10.0.0.66");
    // The failed reading of the watch makes it not answering.
    ASSERT_TRUE(f.poll_until([&] { return f.net.watches.at("sdcp:b2").last.has_value(); }));
    EXPECT_EQ(f.net.reach(&f.net.boards[0]), Reach::NotAnswering);
    // The move was used up by the first call, so a repeat finds no entry and leaves the board as
    // it is.
    f.net.accept_move("sdcp:b2");  // nothing left to accept
    EXPECT_EQ(f.net.boards[0].address.text(), "10.0.0.66");
}

// watch_all brings the watches in line with the saved records, the keys in answered and the last
// readings. Calling it again with nothing changed must be harmless. The steps build on each other,
// so each one starts with the watches the previous one left.
TEST(NetworkWatches, TheKeepRule) {
    Fixture f;
    f.net.boards = {board("Saturn", "a1", "10.0.0.5"), board("Mars", "b2", "10.0.0.6"),
                    board("Twin", "a1", "10.0.0.9")};
    f.net.prusas = {prusa("printer.lan")};
    // The key "sdcp:b2" is left out, so of the three distinct keys only two get a watch.
    f.net.answered = {"sdcp:a1", "prusa:printer.lan"};
    f.net.watch_all();
    ASSERT_EQ(f.net.watches.size(), 2U);
    // Two records with one key: the later one is watched.
    EXPECT_EQ(std::get<printer_link::wire::Sdcp>(f.net.watches.at("sdcp:a1").wire).printer.name, "Twin");

    // Twice in a row: nothing stops or starts.
    const auto* before = f.net.watches.at("sdcp:a1").stop.get();
    f.net.watch_all();
    EXPECT_EQ(f.net.watches.at("sdcp:a1").stop.get(), before);
    EXPECT_FALSE(before->load());

    // Missed by a scan: a trouble reading stops the watch and forgets the extras; a
    // state keeps it.
    f.net.watches.at("sdcp:a1").last = Reading{Trouble{"no answer", true}};
    f.net.watches.at("prusa:printer.lan").last = Reading{printing(std::nullopt)};
    f.net.extras["sdcp:a1"].camera = "x";
    f.net.extras["prusa:printer.lan"].camera = "y";
    f.net.answered.clear();
    // This copy of the shared pointer keeps the flag alive after the watch is erased from the map,
    // so that it can still be read.
    const auto stop = f.net.watches.at("sdcp:a1").stop;
    // With answered empty, the last reading decides. The trouble ends one watch and the state
    // saves the other, and the extras follow their watch.
    f.net.watch_all();
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(f.net.watches.contains("sdcp:a1"));
    EXPECT_FALSE(f.net.extras.contains("sdcp:a1"));
    EXPECT_TRUE(f.net.watches.contains("prusa:printer.lan"));
    EXPECT_TRUE(f.net.extras.contains("prusa:printer.lan"));

    // A changed record under the same key is watched afresh, with no reading yet.
    f.net.prusas[0].link.storage = "usb";
    const auto old_stop = f.net.watches.at("prusa:printer.lan").stop;
    f.net.answered = {"prusa:printer.lan"};
    f.net.watch_all();
    EXPECT_TRUE(old_stop->load());
    ASSERT_TRUE(f.net.watches.contains("prusa:printer.lan"));
    EXPECT_FALSE(f.net.watches.at("prusa:printer.lan").last);

    // No saved printers: nothing is watched and nothing kept.
    f.net.boards.clear();
    f.net.prusas.clear();
    f.net.watch_all();
    EXPECT_TRUE(f.net.watches.empty());
    EXPECT_TRUE(f.net.extras.empty());
}

// The thread is observed from outside through a weak pointer to the links: as long as it runs it
// holds a share of them, and when it ends the pointer expires. This shows that dropping a watch
// leaves no thread behind.
TEST(NetworkWatches, AWatchReadsUntilDroppedAndItsThreadLetsGo) {
    auto links = std::make_shared<network::ScriptedLinks>();
    links->script_watch("sdcp:a1", {printing("part.ctb"), std::unexpected(os(std::errc::host_unreachable))});
    const printer_link::wire::Wire wire = printer_link::wire::Sdcp{board("Saturn", "a1", "10.0.0.5")};
    std::weak_ptr<network::Links> held = links;
    {
        auto watch = network::Watch::spawn(wire, links);
        // The test gives up its own share, so from here on only the watch can keep the links
        // alive.
        links.reset();
        std::vector<Reading> got;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (got.size() < 2 && std::chrono::steady_clock::now() < deadline) {
            // An empty result adds nothing, and the loop condition then checks the deadline, so a
            // silent watch ends the loop instead of hanging the test.
            if (auto r = watch.readings.receive_until(deadline)) got.push_back(std::move(*r));
        }
        ASSERT_EQ(got.size(), 2U);
        EXPECT_EQ(std::get<printer_link::state::State>(got[0]).file, "part.ctb");
        EXPECT_TRUE(std::get<Trouble>(got[1]).unreachable);
        EXPECT_EQ(watch.wire, wire);
    }
    // Dropped: the thread ends and gives its links back.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!held.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(held.expired());
}

// ---- Sends.

struct SendFixture : Fixture {
    // The label is stored under the key of the saved printer, and the machine's address equals
    // that printer's host, so the chosen machine resolves to it and status texts can name it.
    SendFixture() {
        net.prusas = {prusa("printer.lan")};
        net.names = {{"prusa:printer.lan", "Lab"}};
        net.machines = {NetworkMachine{.name = "Lab", .address = "printer.lan", .board = std::nullopt}};
    }
    // A running job whose messages the test sends.
    job::Sender<job::send::SendProgress> fed_job() {
        // The job exists only as an entry with a channel, with no thread behind it, so the test
        // decides which messages arrive between two polls. Dropping the returned sender looks like
        // a job that ended early.
        auto [sender, receiver] = job::channel<job::send::SendProgress>();
        net.sending.emplace();
        net.sending->progress = std::move(receiver);
        return std::move(sender);
    }
};

// Each final message sets the status and decides what happens to the file waiting on the printer.
// An upload replaces it, a started print clears it, and a cancelled or failed job leaves it alone.
// A channel that closes without any final message is reported as a failure.
TEST(NetworkSend, FinalMessagesOnTheStatusLine) {
    namespace progress = job::send::progress;
    struct Case {
        const char* name;
        job::send::SendProgress final;
        Status want;
        std::optional<network::Sent> sent;  // with an earlier `sent` of "old.ctb"
    };
    const network::Sent old{.label = "Lab", .name = "old.ctb"};
    const Case cases[] = {
        {"uploaded", progress::Uploaded{"Lab", "part.ctb"}, Status::Message{"part.ctb is on Lab"},
         network::Sent{"Lab", "part.ctb"}},
        {"started", progress::Started{"Lab", "part.ctb"}, Status::Message{"Lab is printing part.ctb"}, std::nullopt},
        {"cancelled", progress::Cancelled{}, Status::Message{"Transfer cancelled"}, old},
        {"failed", progress::Failed{"the printer refused the file"}, Status::Failed{"the printer refused the file"},
         old},
    };
    for (const auto& c : cases) {
        SendFixture f;
        // An earlier waiting file is needed in each case, as otherwise a kept value could not be
        // told from one that was never set.
        f.net.sent = old;
        auto feed = f.fed_job();
        feed.send(net_sdcp::upload::Transfer{.sent = 10, .total = 30});
        feed.send(net_sdcp::upload::Transfer{.sent = 20, .total = 30});
        // Both reports are read in this one poll and the newer one, 20 of 30, remains. The job is
        // still open, so the poll returns true.
        EXPECT_TRUE(f.net.poll(f.status)) << c.name;
        EXPECT_EQ(f.net.sending->transfer, (net_sdcp::upload::Transfer{.sent = 20, .total = 30})) << c.name;
        // More reports then the final message in one frame.
        feed.send(net_sdcp::upload::Transfer{.sent = 30, .total = 30});
        feed.send(c.final);
        // The last report and the final message are taken together, so the job is gone after this
        // poll and the frame does not linger at 30 of 30.
        EXPECT_FALSE(f.net.poll(f.status)) << c.name;
        EXPECT_FALSE(f.net.sending) << c.name;
        EXPECT_EQ(f.status, c.want) << c.name;
        EXPECT_EQ(f.net.sent, c.sent) << c.name;
    }

    SendFixture f;
    { auto gone = f.fed_job(); }
    EXPECT_FALSE(f.net.poll(f.status));
    EXPECT_EQ(f.status, Status(Status::Failed{"the network thread stopped without finishing"}));
}

// start_print needs a waiting file, a chosen machine and a saved printer that it resolves to. The
// table removes one of the three at a time. The rest covers two overlapping starts and a start
// that fails.
TEST(NetworkSend, StartingTheWaitingFile) {
    // Nothing waiting, no machine, or a machine no longer saved: nothing happens.
    struct Case {
        const char* name;
        bool waiting;
        bool machines;
        bool saved;
    };
    for (const auto& c : {Case{"nothing waiting", false, true, true}, Case{"no machine", true, false, true},
                          Case{"no longer saved", true, true, false}}) {
        SendFixture f;
        if (c.waiting) f.net.sent = network::Sent{.label = "Lab", .name = "part.ctb"};
        if (!c.machines) f.net.machines.clear();
        if (!c.saved) f.net.prusas.clear();
        f.net.start_print(f.status);
        EXPECT_EQ(f.status, Status{}) << c.name;
        EXPECT_FALSE(f.net.sending) << c.name;
    }

    // The current label, the file kept until the start succeeds; two in a row show
    // only the second's outcome.
    SendFixture f;
    f.net.sent = network::Sent{.label = "Lab", .name = "part.ctb"};
    // The waiting file still says "Lab". The status must say "Bench", so the label is looked up
    // when the print is started and not taken from the upload.
    f.net.names["prusa:printer.lan"] = "Bench";
    f.links->script_start_print({});
    f.links->hold(Call::StartPrint);
    f.net.start_print(f.status);
    EXPECT_EQ(f.status, Status(Status::Message{"Starting part.ctb on Bench"}));
    ASSERT_TRUE(f.net.sending);
    EXPECT_TRUE(f.net.sending->starting);
    EXPECT_FALSE(f.net.sending->sdcp);
    // The shared flag is copied because the next start replaces the job that holds it, and the
    // test still has to read it afterwards.
    const auto first_cancel = f.net.sending->cancel;
    f.net.start_print(f.status);
    EXPECT_TRUE(first_cancel->load());  // the first job was dropped
    // Both threads are inside the link call before either is released, which is why two calls are
    // counted at the end even though the first job was cancelled.
    ASSERT_TRUE(f.links->wait_held(Call::StartPrint, 2, 10s));
    EXPECT_TRUE(f.net.sent);
    f.links->release(Call::StartPrint);
    std::vector<Status> seen;
    // The condition runs after each poll, so seen follows the status over time, with equal
    // neighbours stored once. The first job's receiver went away with the job, so its outcome
    // cannot reach the status line.
    ASSERT_TRUE(f.poll_until([&] {
        if (seen.empty() || !(seen.back() == f.status)) seen.push_back(f.status);
        return !f.net.sending;
    }));
    EXPECT_EQ(f.status, Status(Status::Message{"Bench is printing part.ctb"}));
    EXPECT_FALSE(f.net.sent);
    EXPECT_EQ(f.links->count(Call::StartPrint), 2U);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Status(Status::Message{"Bench is printing part.ctb"})), 1);

    // A failed start keeps the file, so it can be started again.
    f.net.sent = network::Sent{.label = "Lab", .name = "part.ctb"};
    // The failure replaces the status text but leaves sent in place, which is what start_print
    // needs for another attempt.
    f.links->script_start_print(std::unexpected(os(std::errc::connection_refused)));
    f.net.start_print(f.status);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(std::holds_alternative<Status::Failed>(f.status.form()));
    EXPECT_TRUE(f.net.sent);
}

// The logins are distinctive strings, so finding one in a message can only mean that it leaked.
// The test drives a watch, two errands and a print start over failing connections, then searches
// the status, the troubles and the captured log. Capturing at trace level includes the most
// detailed messages.
TEST(NetworkSecrets, NoLogLineOrTroubleShowsALogin) {
    // Every call fails at once: nothing listens on this loopback port.
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::trace));
    {
        Fixture f;
        f.net.links = std::make_shared<network::PrinterLinks>();
        f.net.prusas = {
            {.link = net_prusalink::link::Link::api_key("127.0.0.1:1", "KEY-7731-distinct"), .firmware = std::nullopt},
            {.link = net_prusalink::link::Link::digest("127.0.0.2:1", "user-5521-distinct", "pass-9090-distinct"),
             .firmware = std::nullopt}};
        // This machine's address matches the first printer's host, port included, so start_print
        // has a target and its failure reaches the status line.
        f.net.machines = {NetworkMachine{.name = "Lab", .address = "127.0.0.1:1", .board = std::nullopt}};
        f.net.answered = {"prusa:127.0.0.1:1", "prusa:127.0.0.2:1"};
        f.net.watch_all();
        for (const auto& key : {"prusa:127.0.0.1:1", "prusa:127.0.0.2:1"}) {
            f.net.ask(key, Errand::control(Action::Pause));
            f.net.ask(key, Errand::picture(std::nullopt, "current"));
        }
        f.net.sent = network::Sent{.label = "Lab", .name = "part.sl1s"};
        f.net.start_print(f.status);
        // A search that began earlier could miss messages still to come. Waiting for a reading
        // from both watches also makes it valid to dereference last in the loop below.
        ASSERT_TRUE(f.poll_until([&] {
            return f.net.errands.empty() && !f.net.sending && f.net.watches.at("prusa:127.0.0.1:1").last &&
                   f.net.watches.at("prusa:127.0.0.2:1").last;
        }));
        std::vector<std::string> texts{std::string(f.status.text())};
        for (const auto& [key, watch] : f.net.watches) {
            if (const auto* t = std::get_if<Trouble>(&*watch.last)) texts.push_back(t->text);
        }
        for (const auto& [key, extras] : f.net.extras) {
            if (extras.trouble) texts.push_back(extras.trouble->text);
        }
        for (const auto& r : capture->records()) texts.push_back(r.message);
        // Without a lower limit the search would also pass if hardly any text had been collected.
        EXPECT_GE(texts.size(), 4U);
        for (const auto& text : texts) {
            // Only the leading part of each login is searched for, so a message that shows it cut
            // short is caught too.
            for (const char* secret : {"KEY-7731", "user-5521", "pass-9090"}) {
                EXPECT_EQ(text.find(secret), std::string::npos) << text;
            }
        }
    }
    // The log sink is shared by the whole process, so later tests would go on writing into the
    // capture. Output goes back to stderr, with the filter from the environment or info level when
    // there is none.
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));
}

}  // namespace
