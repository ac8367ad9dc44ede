/*
 * Runs the printer's control connection against boards played by Python scripts on loopback
 * addresses, over WebSocket and over MQTT. A test typically writes a JSON script for the board,
 * starts it with ws_board or mqtt_board, opens a Control to it and drives that with pump and
 * link.send. What the board saw is read back from its log through Peer::events, and what Control
 * logged through a LogCapture. Decoding is tested without a peer through Control::take, and the
 * cutting of an overlong topic over a socket pair. The MQTT peer is itself tried against mosquitto
 * at the end.
 */
#include "net_sdcp/control.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstring>  // peers.hpp uses std::strerror
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/log_capture.hpp"
#include "core_base/waiting.hpp"
#include "peers.hpp"

namespace {

using core_base::record::Value;
using net_sdcp::control::Control;
using net_sdcp::control::Link;
using net_sdcp::error::SdcpError;
using net_sdcp::printer::Transport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The source directory comes in as a macro, so the scripts are found whatever the working
// directory is.
const std::string PEERS = std::string(QUORVEL_SOURCE_DIR) + "/engine/net-sdcp/tests/peers/";

// Short waits, so that every time-out of these tests ends within about a second or
// two; an answer is given two seconds, so that a slow machine still opens in time.
net_sdcp::timings::Timings short_timings() {
    net_sdcp::timings::Timings t;
    t.answer = 2000ms;
    t.status = 1000ms;
    t.attributes = 300ms;
    t.refresh_slice = 50ms;
    t.busy = 1000ms;
    t.busy_pause = 100ms;
    t.accept_poll = 20ms;
    t.mqtt_read = 50ms;
    return t;
}

// The address must parse, as the result is dereferenced unchecked. "MB1" has to match the
// --mainboard given to the MQTT peer and the topics that the tests expect.
net_sdcp::printer::Printer printer_at(const std::string& address, Transport transport) {
    net_sdcp::printer::Printer p;
    p.name = "Lab";
    p.address = *net_sdcp::printer::Address::parse(address);
    p.mainboard_id = "MB1";
    p.brand_id = "brand";
    p.transport = transport;
    return p;
}

// A python peer on a claimed 127.0.0.N with its script and its log of events.
struct Peer {
    explicit Peer(peers::Claim c) : claim(std::move(c)) {}
    // Its text() is the address that the script gets as --host and that printer() connects to.
    peers::Claim claim;
    peers::TempFile script{"sdcp-script"};
    peers::TempFile log{"sdcp-log"};
    // Declared last and so destroyed first, before the log, the script and the claim that the
    // process works with.
    std::optional<peers::Process> process;

    // Reads the log from its start on each call and gives the events of one kind in the order they
    // were written. A line that does not parse is skipped, which also covers a last line that the
    // peer has not finished writing.
    std::vector<Value> events(std::string_view kind) const {
        std::vector<Value> out;
        std::ifstream in(log.path());
        for (std::string line; std::getline(in, line);) {
            auto v = core_base::json::parse(line);
            if (!v) continue;
            // An event without the "event" key gives a null pointer, so that is tested before the
            // string is compared.
            if (const auto* k = v->find("event"); k != nullptr && k->string == kind) out.push_back(std::move(*v));
        }
        return out;
    }
    // Tests call this before they count events that the board logs while the connection is ending,
    // such as our answer to its close.
    void finish() {
        if (process) process->finish(10s);
    }
    [[nodiscard]] net_sdcp::printer::Printer printer(Transport t) const { return printer_at(claim.text(), t); }
};

// Claims an address with the given ports, writes the script and starts the Python file on it. A
// failure gives nullopt, so callers must test the result before they use it; a failed claim is
// also recorded here as a test failure.
std::optional<Peer> start_peer(const std::string& file, std::vector<peers::Claim::Port> ports, const std::string& script,
                               std::vector<std::string> extra = {}, double lifetime = 10.0) {
    auto claim = peers::Claim::take(std::move(ports));
    if (!claim) {
        ADD_FAILURE() << "no free loopback address";
        return std::nullopt;
    }
    Peer peer(std::move(*claim));
    // Written before the process starts, since the peer is given just the path.
    peer.script.write(script);
    std::vector<std::string> args = {"--host",   peer.claim.text(), "--script", peer.script.path(),
                                     "--log",    peer.log.path(),   "--lifetime", std::to_string(lifetime)};
    args.insert(args.end(), extra.begin(), extra.end());
    // run_name='__main__' runs the file as if it had been started directly, so that a main guard
    // in it holds.
    auto started = peers::python("import runpy; runpy.run_path('" + PEERS + file + "', run_name='__main__')", args);
    if (!started) return std::nullopt;
    peer.process = std::move(started->first);
    return peer;
}

// WebSocket boards are reached on TCP port 3030; the tests that play the board themselves claim
// the same port.
std::optional<Peer> ws_board(const std::string& script) {
    return start_peer("ws_board.py", {{3030, SOCK_STREAM}}, script);
}

// The claimed port is UDP 3000, where the invitation arrives: over MQTT the board connects to our
// broker and not the other way round. It answers as MB1, the mainboard that printer_at sets.
std::optional<Peer> mqtt_board(const std::string& script) {
    return start_peer("mqtt_board.py", {{3000, SOCK_DGRAM}}, script, {"--mainboard", "MB1"});
}

// The answers of a board that opens normally over MQTT: each request answered, a
// status report after Cmd 0 and attributes after Cmd 1.
const std::string OPENING = R"(
    "0": [[{"topic": "/sdcp/response/$ID", "payload": {"Data": {"Cmd": 0, "RequestID": "$RID", "Data": {"Ack": 0}}}},
           {"topic": "/sdcp/status/$ID",
            "payload": {"Topic": "sdcp/notice/$ID", "Status": {"CurrentStatus": [1], "PrintInfo": {"Filename": "a.ctb"}}}}]],
    "1": [[{"topic": "/sdcp/response/$ID", "payload": {"Data": {"Cmd": 1, "RequestID": "$RID", "Data": {"Ack": 0}}}},
           {"topic": "/sdcp/attributes/$ID",
            "payload": {"Attributes": {"Name": "Lab", "MachineName": "Saturn", "SupportFileType": ["ctb"]}}}]],
    "512": [[{"topic": "/sdcp/response/$ID", "payload": {"Data": {"Cmd": 512, "RequestID": "$RID", "Data": {"Ack": 0}}}}]]
)";

// Compares just the start of the message, since the end may hold a port number or an error text
// that differs from run to run.
bool logged(const core_base::testing::LogCapture& capture, core_base::log::Level level, std::string_view start) {
    for (const auto& r : capture.records()) {
        if (r.target == "net_sdcp::control" && r.level == level && r.message.starts_with(start)) return true;
    }
    return false;
}

// ---- Decoding one message

struct TakeCase {
    std::string name;
    std::optional<std::string> topic;  // the MQTT topic, none over WebSocket
    std::string text;
    // Comparing the index lets one table cover the alternatives without naming their types.
    std::size_t kind;  // the index in message::Incoming
};

// The topic that decides is the MQTT one when there is one, else the envelope's; the
// first of "/status/", "/attributes/", "/response/", "/error/" it contains wins.
TEST(ControlTakeTest, SortsByTheDecidingTopic) {
    // These must follow the order of the alternatives in message::Incoming, as the cases compare
    // the variant's index.
    constexpr std::size_t RESPONSE = 0, STATUS = 1, ATTRIBUTES = 2, BOARD_ERROR = 3, OTHER = 4;
    // The cases vary which topic decides, where the body sits (at the top or inside "Data") and
    // what is missing. A status topic without a status, a response without "Data" and an error
    // without a code come out as OTHER, as does text that does not parse.
    const std::vector<TakeCase> cases = {
        {"status by the envelope's topic", std::nullopt, R"({"Topic":"sdcp/status/X","Status":{}})", STATUS},
        {"the MQTT topic decides over the envelope's", "/sdcp/notice/X", R"({"Topic":"sdcp/status/X","Status":{}})",
         OTHER},
        {"status by the MQTT topic", "/sdcp/status/X", R"({"Topic":"sdcp/notice/X","Status":{}})", STATUS},
        {"status inside Data", std::nullopt, R"({"Topic":"sdcp/status/X","Data":{"Status":{}}})", STATUS},
        {"a status topic without a status", std::nullopt, R"({"Topic":"sdcp/status/X"})", OTHER},
        {"status is tested before attributes", std::nullopt,
         R"({"Topic":"a/attributes/status/","Status":{},"Attributes":{"Name":"n","MachineName":"m"}})", STATUS},
        {"attributes", std::nullopt, R"({"Topic":"sdcp/attributes/X","Attributes":{"Name":"n","MachineName":"m"}})",
         ATTRIBUTES},
        {"attributes inside Data", "/sdcp/attributes/X", R"({"Data":{"Attributes":{"Name":"n","MachineName":"m"}}})",
         ATTRIBUTES},
        {"a response without Data", std::nullopt, R"({"Topic":"sdcp/response/X"})", OTHER},
        {"a response", std::nullopt, R"({"Topic":"sdcp/response/X","Data":{"RequestID":"r"}})", RESPONSE},
        {"an error report", std::nullopt, R"({"Topic":"sdcp/error/X","Data":{"Data":{"ErrorCode":"E1"}}})", BOARD_ERROR},
        {"an error report without a code", std::nullopt, R"({"Topic":"sdcp/error/X","Data":{"Data":{}}})", OTHER},
        {"a notice", std::nullopt, R"({"Topic":"sdcp/notice/X","Data":{"Data":{"ErrorCode":"E1"}}})", OTHER},
        {"not JSON", std::nullopt, "not json", OTHER},
        {"a wrong type", std::nullopt, R"({"Topic":5})", OTHER},
        {"trailing characters", std::nullopt, R"({"Topic":"sdcp/status/X","Status":{}} x)", OTHER},
    };
    for (const auto& c : cases) {
        const auto got = Control::take(c.topic, c.text);
        // EXPECT and not ASSERT, so that one wrong case does not hide the ones after it.
        EXPECT_EQ(got.index(), c.kind) << c.name;
    }

    namespace in = net_sdcp::message::incoming;
    // The inner object has "K" twice beside "Ack" and "ErrorCode", to show what of it is left in
    // data.
    const auto response = Control::take(
        "/sdcp/response/X", R"({"Data":{"RequestID":"r","Data":{"Ack":2,"K":[1],"ErrorCode":"e","K":{"a":1}}}})");
    ASSERT_TRUE(std::holds_alternative<in::Response>(response));
    EXPECT_EQ(std::get<in::Response>(response).request_id, "r");
    EXPECT_EQ(std::get<in::Response>(response).ack, std::optional<std::uint32_t>(2));
    // "Ack" and "ErrorCode" are not in data, and of the two values of "K" the later one stands.
    EXPECT_EQ(core_base::json::to_string(std::get<in::Response>(response).data), R"({"K":{"a":1}})");
    // An empty "Data" still makes a response: the request id reads as "", the missing "Ack" stays
    // absent and data is an empty object. It is the pump that gives 0 for an absent "Ack", as a
    // later test shows.
    const auto bare = Control::take(std::nullopt, R"({"Topic":"sdcp/response/X","Data":{}})");
    ASSERT_TRUE(std::holds_alternative<in::Response>(bare));
    EXPECT_EQ(std::get<in::Response>(bare).request_id, "");
    EXPECT_FALSE(std::get<in::Response>(bare).ack);
    EXPECT_EQ(core_base::json::to_string(std::get<in::Response>(bare).data), "{}");
    const auto error = Control::take(std::nullopt, R"({"Topic":"sdcp/error/X","Data":{"Data":{"ErrorCode":"E1"}}})");
    // std::get throws if take chose another alternative, which also fails the test.
    EXPECT_EQ(std::get<in::Error>(error).code, "E1");
}

// ---- WebSocket

TEST(ControlWebSocketTest, ConnectSendsNothingAndStartsWithDefaults) {
    // A script without steps: the board accepts the upgrade and then sends nothing.
    auto board = ws_board("{}");
    ASSERT_TRUE(board);
    {
        // Lives in an inner block, so that it is destroyed and the connection ended before finish
        // is called below.
        auto control = Control::connect(board->printer(Transport::WebSocket), 2000ms, short_timings());
        ASSERT_TRUE(control) << control.error().debug();
        // No report has come yet, so status and attributes must equal default-constructed ones.
        EXPECT_EQ(control->status, net_sdcp::printer::Status{});
        EXPECT_EQ(control->attributes, net_sdcp::printer::Attributes{});
        EXPECT_FALSE(control->reply);
        EXPECT_FALSE(control->fresh_status);
        EXPECT_EQ(control->printer, board->printer(Transport::WebSocket));
    }
    board->finish();  // the peer stops once our side has closed
    // One request and no text in the log: connecting adds no message of its own after the upgrade.
    EXPECT_EQ(board->events("request").size(), 1U);
    EXPECT_TRUE(board->events("text").empty());
}

TEST(ControlWebSocketTest, ConnectFailures) {
    // A listener that never answers the handshake.
    {
        auto claim = peers::Claim::take({{3030, SOCK_STREAM}});
        ASSERT_TRUE(claim);
        // This socket listens, but nothing calls accept on it. The kernel completes the TCP
        // connection by itself, so connecting succeeds and the wait that runs out is the one for
        // the answer to the upgrade.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = peers::loopback(claim->n(), 3030);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        auto control = Control::connect(printer_at(claim->text(), Transport::WebSocket), 1000ms, short_timings());
        ::close(listener);
        // The listener is closed before this check, so a failing assertion does not leave it open.
        ASSERT_FALSE(control);
        // The limit of 1000 ms is printed in whole seconds.
        EXPECT_EQ(control.error().message(), "the control handshake timed out after 1 s");
    }
    // A closed port: the claim found it free and nothing listens there.
    {
        auto claim = peers::Claim::take({{3030, SOCK_STREAM}});
        ASSERT_TRUE(claim);
        auto control = Control::connect(printer_at(claim->text(), Transport::WebSocket), 1000ms, short_timings());
        ASSERT_FALSE(control);
        // ASSERT, because the next line dereferences the pointer that get returns for this
        // alternative.
        ASSERT_TRUE(control.error().is<SdcpError::Io>()) << control.error().debug();
        EXPECT_EQ(control.error().get<SdcpError::Io>()->source.code().value(), ECONNREFUSED);
    }
    // A refused upgrade.
    {
        auto board = ws_board(R"({"handshake": "refuse"})");
        ASSERT_TRUE(board);
        auto control = Control::connect(board->printer(Transport::WebSocket), 1000ms, short_timings());
        ASSERT_FALSE(control);
        // A refused upgrade arrives as Socket, unlike the refused TCP connection above, which
        // arrives as Io.
        EXPECT_TRUE(control.error().is<SdcpError::Socket>()) << control.error().debug();
    }
}

// The pump over a WebSocket: answers matched by RequestID, reports stored, texts that
// do not read skipped, the envelope's "Topic" deciding, pings and the close answered.
TEST(ControlWebSocketTest, PumpSortsWhatTheBoardSends) {
    // The board stops at each "recv" until a text arrives, so the sends of r1 to r4 below release
    // the steps group by group. "$RID" becomes the RequestID of the text just received, which lets
    // the pump find its answer.
    auto board = ws_board(R"({"steps": [
        {"recv": true},
        {"send": {"Topic": "sdcp/status/MB1", "Status": {"CurrentStatus": [1]}}},
        {"send": {"Topic": "sdcp/response/MB1", "Data": {"RequestID": "other", "Data": {"Ack": 5}}}},
        {"send": "not json"},
        {"send": {"Topic": "sdcp/notice/MB1", "Status": {"CurrentStatus": [9]}}},
        {"send": {"Topic": "sdcp/error/MB1", "Data": {"Data": {"ErrorCode": "E42"}}}},
        {"send": {"Topic": "sdcp/response/MB1", "Data": {"RequestID": "$RID", "Data": {"Note": "x"}}}},
        {"recv": true},
        {"send": {"Topic": "sdcp/attributes/MB1", "Data": {"Attributes": {"Name": "Lab", "MachineName": "M"}}}},
        {"send": {"Topic": "sdcp/response/MB1", "Data": {"RequestID": "$RID"}}},
        {"recv": true},
        {"batch": [{"Topic": "sdcp/status/MB1", "Data": {"Status": {"CurrentStatus": [5]}}},
                   {"Topic": "sdcp/status/MB1", "Status": {"CurrentStatus": [6]}}]},
        {"recv": true},
        {"ping": "p"},
        {"close": 1000}
    ]})");
    ASSERT_TRUE(board);
    core_base::testing::LogCapture capture;
    auto control = Control::connect(board->printer(Transport::WebSocket), 2000ms, short_timings());
    ASSERT_TRUE(control) << control.error().debug();

    // An answer without "Ack" gives 0; everything before it was handled on the way.
    ASSERT_TRUE(control->link.send(R"({"Data":{"RequestID":"r1"}})"));
    auto ack = control->pump("r1", Clock::now() + 3s);
    ASSERT_TRUE(ack) << ack.error().debug();
    // 0 and not 5: the answer with RequestID "other" came earlier and must not end the pump.
    EXPECT_EQ(*ack, std::optional<std::uint32_t>(0));
    ASSERT_TRUE(control->reply);
    EXPECT_EQ(core_base::json::to_string(*control->reply), R"({"Note":"x"})");
    EXPECT_EQ(control->status.current_status, std::vector<std::uint32_t>{1});  // not the notice's 9
    EXPECT_TRUE(control->fresh_status);
    // The text "not json" leaves a debug line, and the pump goes on to the messages after it.
    EXPECT_TRUE(logged(capture, core_base::log::Level::debug, "ignoring a report from the printer error="));
    // The whole list is compared, so a second warning would fail the test as well.
    EXPECT_EQ(capture.warnings("net_sdcp::control"),
              std::vector<std::string>{"the printer reported an error printer=\"Lab\" code=\"E42\""});

    // An answer with no inner "Data": Ack 0 and an empty reply; attributes inside
    // "Data" are taken.
    ASSERT_TRUE(control->link.send(R"({"Data":{"RequestID":"r2"}})"));
    // The board sends the attributes before the answer to r2, so they are stored by the time this
    // call returns.
    ack = control->pump("r2", Clock::now() + 3s);
    ASSERT_TRUE(ack);
    EXPECT_EQ(*ack, std::optional<std::uint32_t>(0));
    EXPECT_EQ(core_base::json::to_string(*control->reply), "{}");
    EXPECT_EQ(control->attributes.machine_name, "M");

    // A deadline already past: at most one message a call. The two reports come in
    // one write, so the call that first finds bytes finds both, and takes one.
    ASSERT_TRUE(control->link.send(R"({"Data":{"RequestID":"r3"}})"));
    // Turns false at the first failed pump. The && then keeps pump from being called again, and
    // the condition below ends the stepping at once instead of running into its limit.
    bool pumped = true;
    EXPECT_TRUE(core_base::testing::step_until(
        [&] { pumped = pumped && control->pump(std::nullopt, Clock::now() - 1s).has_value(); },
        [&] { return !pumped || control->status.current_status != std::vector<std::uint32_t>{1}; },
        "the first of the two reports taken"));
    ASSERT_TRUE(pumped);
    // 5 and not 6 shows that the call took the first report and left the second.
    EXPECT_EQ(control->status.current_status, std::vector<std::uint32_t>{5});
    // The second report was received together with the first, so even a call with a past deadline
    // finds it in the WebSocket client's inbox.
    ASSERT_TRUE(control->pump(std::nullopt, Clock::now() - 1s));
    EXPECT_EQ(control->status.current_status, std::vector<std::uint32_t>{6});

    // A ping and the board's close are answered; the closed connection then fails.
    ASSERT_TRUE(control->link.send(R"({"Data":{"RequestID":"r4"}})"));
    // Starts as a success without an answer, so that the loop is entered. It then runs until pump
    // fails, for at most 10 rounds of 200 ms.
    std::expected<std::optional<std::uint32_t>, SdcpError> end = std::nullopt;
    for (int i = 0; i < 10 && end; ++i) end = control->pump(std::nullopt, Clock::now() + 200ms);
    ASSERT_FALSE(end);
    EXPECT_TRUE(end.error().is<SdcpError::Socket>()) << end.error().debug();
    EXPECT_FALSE(control->link.send("late"));
    board->finish();
    // The counts come from the board's side, so they show that our pong and our close really
    // reached it, once each.
    EXPECT_EQ(board->events("pong").size(), 1U);
    EXPECT_EQ(board->events("close").size(), 1U);
}

TEST(ControlWebSocketTest, AMessageOverTheLimitFailsTheConnection) {
    // 81 is a final text frame, 7f announces an eight-byte length, and 0x01000001 is 16777217, one
    // byte over 16 MiB. No payload follows, so the refusal has to come from the header alone.
    auto board = ws_board(R"({"steps": [{"raw": "817f0000000001000001"}]})");
    ASSERT_TRUE(board);
    auto control = Control::connect(board->printer(Transport::WebSocket), 2000ms, short_timings());
    ASSERT_TRUE(control) << control.error().debug();
    auto got = control->pump(std::nullopt, Clock::now() + 2s);
    ASSERT_FALSE(got);
    ASSERT_TRUE(got.error().is<SdcpError::Socket>());
    // The Socket error keeps the WebSocket error as its source; the cast gets at the kind, which
    // tells this failure from a plain close.
    const auto* cause = dynamic_cast<const net_sdcp::websocket::Error*>(got.error().source());
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->kind(), net_sdcp::websocket::Error::Kind::TooLarge);
    // With a deadline of now, a connection that was merely silent would give an empty success
    // here.
    EXPECT_FALSE(control->pump(std::nullopt, Clock::now()));  // and stays failed
}

// A silent board ends the pump at its deadline (not at the read time-out of 2 s),
// and the connection goes on with what comes later.
TEST(ControlWebSocketTest, ASilentBoardEndsThePumpAtItsDeadline) {
    // The answer comes half a second after the request: too late for the first pump's 50 ms and
    // well within the second pump's 5 s.
    auto board = ws_board(R"({"steps": [{"recv": true}, {"sleep": 0.5},
        {"send": {"Topic": "sdcp/response/MB1", "Data": {"RequestID": "$RID", "Data": {"Ack": 3}}}}]})");
    ASSERT_TRUE(board);
    auto control = Control::connect(board->printer(Transport::WebSocket), 2000ms, short_timings());
    ASSERT_TRUE(control) << control.error().debug();
    ASSERT_TRUE(control->link.send(R"({"Data":{"RequestID":"r1"}})"));
    auto silent = control->pump("r1", Clock::now() + 50ms);
    ASSERT_TRUE(silent) << silent.error().debug();
    // There are two layers: the call itself succeeded, and the optional inside is empty because no
    // answer had come.
    EXPECT_FALSE(*silent);
    // The request is not sent again; the same RequestID is just waited for a second time.
    auto late = control->pump("r1", Clock::now() + 5s);
    ASSERT_TRUE(late) << late.error().debug();
    EXPECT_EQ(*late, std::optional<std::uint32_t>(3));
}

// ---- MQTT

TEST(ControlMqttTest, ConnectInvitesTheBoardAndOpensWithThreeRequests) {
    // OPENING holds the inside of the "respond" object without its braces, so they are added here.
    auto board = mqtt_board("{\"respond\": {" + OPENING + "}}");
    ASSERT_TRUE(board);
    auto control = Control::connect(board->printer(Transport::Mqtt), 2000ms, short_timings());
    ASSERT_TRUE(control) << control.error().debug();
    // The MQTT topic decides, not the envelope's "Topic".
    EXPECT_EQ(control->status.current_status, std::vector<std::uint32_t>{1});
    EXPECT_EQ(control->status.print_info.filename, "a.ctb");
    EXPECT_EQ(control->attributes.machine_name, "Saturn");

    const auto invitation = board->events("invitation");
    ASSERT_EQ(invitation.size(), 1U);
    // Adds the two number fields, so it gives the port whichever of them the parser filled, as
    // long as the other is zero.
    const auto port = static_cast<std::uint16_t>(invitation[0].find("port")->int_value +
                                                 static_cast<std::int64_t>(invitation[0].find("port")->uint_value));
    const auto requests = board->events("request");
    ASSERT_EQ(requests.size(), 3U);
    // The order counts too: 0 brings the status, 1 the attributes, and 512 carries the report
    // period that is checked after the loop.
    const std::vector<std::uint64_t> cmds = {0, 1, 512};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].find("topic")->string, "/sdcp/request/MB1");
        auto body = core_base::json::parse(requests[i].find("payload")->string);
        ASSERT_TRUE(body);
        EXPECT_EQ(body->find("Topic"), nullptr);  // no "Topic" on MQTT
        const Value* data = body->find("Data");
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(core_base::json::to_string(*data->find("Cmd")), std::to_string(cmds[i]));
    }
    auto period = core_base::json::parse(requests[2].find("payload")->string);
    EXPECT_EQ(core_base::json::to_string(*period->find("Data")->find("Data")), R"({"TimePeriod":5000})");

    // The listener is gone: a second client is refused.
    const int second = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = peers::loopback(1, port);
    EXPECT_NE(::connect(second, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Read before the close below, which may change errno.
    EXPECT_EQ(errno, ECONNREFUSED);
    ::close(second);
}

// The board's leaving ends the pump with BoardClosed, and every later pump too.
TEST(ControlMqttTest, PumpGivesBoardClosedWhenTheBoardLeaves) {
    // The board leaves at Cmd 512, the last request of the opening, so connect still succeeds and
    // the loss shows up in the pump.
    auto board = mqtt_board("{\"leave_after\": \"512\", \"respond\": {" + OPENING + "}}");
    ASSERT_TRUE(board);
    auto control = Control::connect(board->printer(Transport::Mqtt), 2000ms, short_timings());
    ASSERT_TRUE(control) << control.error().debug();
    std::expected<std::optional<std::uint32_t>, SdcpError> got = std::nullopt;
    // The board's leaving may take a moment to arrive. An empty success keeps the loop going, for
    // at most 20 rounds of 200 ms.
    for (int i = 0; i < 20 && got; ++i) got = control->pump(std::nullopt, Clock::now() + 200ms);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<SdcpError::BoardClosed>()) << got.error().debug();
    auto again = control->pump(std::nullopt, Clock::now());
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is<SdcpError::BoardClosed>());
}

// One way for a board to spoil the opening, with the exact message that connect must give for it.
struct ConnectFault {
    std::string name;
    std::string script;
    std::string message;
};

TEST(ControlMqttTest, ConnectFaults) {
    // Waits under a second, so time-outs say "0 s" (whole seconds, the fraction
    // dropped); texts with a whole second are checked with mosquitto_sub below.
    auto quick = short_timings();
    quick.answer = 400ms;
    // A wrong topic, no subscription and an early leave end in the same time-out, because the step
    // waits for the board's own topic to be subscribed. A wrong client id is reported by name
    // instead, and a board that subscribes but stays silent gets as far as the first request.
    const std::vector<ConnectFault> faults = {
        {"subscribes to another board's topic", R"({"subscribe": "/sdcp/request/MB2"})",
         "the board subscribing to its own topic timed out after 0 s"},
        {"connects as another board", R"({"client_id": "B"})", "a board answering as B connected instead of MB1"},
        {"never subscribes", R"({"subscribe": null})", "the board subscribing to its own topic timed out after 0 s"},
        {"leaves before subscribing", R"({"disconnect": true})",
         "the board subscribing to its own topic timed out after 0 s"},
        {"answers no request", "{}", "the printer's reply timed out after 0 s"},
    };
    for (const auto& f : faults) {
        // Adds the name of the case to a failure, which matters as the ASSERTs below end the whole
        // test and not just one round.
        SCOPED_TRACE(f.name);
        auto board = mqtt_board(f.script);
        ASSERT_TRUE(board);
        auto control = Control::connect(board->printer(Transport::Mqtt), 400ms, quick);
        ASSERT_FALSE(control);
        EXPECT_EQ(control.error().message(), f.message) << control.error().debug();
    }
    // Nobody answers the invitation at all.
    auto claim = peers::Claim::take({{3000, SOCK_DGRAM}});
    ASSERT_TRUE(claim);
    // No process reads the claimed UDP port, so the invitation is lost and the wait for a
    // connection runs out.
    auto control = Control::connect(printer_at(claim->text(), Transport::Mqtt), 400ms, quick);
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error().message(), "the board's connection to our broker timed out after 0 s");
}

// Only the printer's own address may take the broker: an earlier connection from
// another address is closed at once and the board still gets in.
TEST(ControlMqttTest, AConnectionFromAnotherAddressIsRefused) {
    auto board = mqtt_board(R"({"intruder": "127.9.9.9", "respond": {)" + OPENING + "}}");
    ASSERT_TRUE(board);
    core_base::testing::LogCapture capture;
    auto control = Control::connect(board->printer(Transport::Mqtt), 3000ms, short_timings());
    ASSERT_TRUE(control) << control.error().debug();
    const auto intruder = board->events("intruder");
    ASSERT_EQ(intruder.size(), 1U);
    // Seen from the intruder's end: its connection was closed.
    EXPECT_TRUE(intruder[0].find("closed")->boolean);
    // The expected text stops at the colon, because the port behind it differs from run to run.
    EXPECT_TRUE(logged(capture, core_base::log::Level::debug,
                       "refusing a connection from another address from=127.9.9.9:"));
}

// mosquitto_sub as the board: it passes the connect and subscribe steps, gets our
// Cmd 0 and cannot answer it.
TEST(ControlMqttTest, IndependentClientMosquittoSub) {
    // A missing tool fails this test; it does not skip it.
    ASSERT_FALSE(peers::tool("mosquitto_sub", "mosquitto-clients").empty());
    {
        auto board = mqtt_board(R"({"client": "mosquitto_sub"})");
        ASSERT_TRUE(board);
        auto timings = short_timings();
        // A whole second, so that the message shows "1 s" and not the "0 s" of the shorter waits
        // above.
        timings.answer = 1000ms;
        auto control = Control::connect(board->printer(Transport::Mqtt), 2000ms, timings);
        ASSERT_FALSE(control);
        EXPECT_EQ(control.error().message(), "the printer's reply timed out after 1 s");
        const auto got = board->events("mosquitto_sub");  // logged when it came
        ASSERT_EQ(got.size(), 1U);
        // The output has to parse as it stands, so the independent client must have received our
        // payload as whole JSON.
        auto request = core_base::json::parse(got[0].find("output")->string);
        ASSERT_TRUE(request) << got[0].find("output")->string;
        EXPECT_EQ(core_base::json::to_string(*request->find("Data")->find("Cmd")), "0");
        EXPECT_EQ(request->find("Data")->find("MainboardID")->string, "MB1");
    }
    {
        // The client connects as OTHER, and connect must report the wrong board and not just run
        // into a time-out.
        auto board = mqtt_board(R"({"client": "mosquitto_sub", "client_id": "OTHER"})");
        ASSERT_TRUE(board);
        auto control = Control::connect(board->printer(Transport::Mqtt), 2000ms, short_timings());
        ASSERT_FALSE(control);
        EXPECT_TRUE(control.error().is<SdcpError::WrongBoard>()) << control.error().debug();
    }
}

// A request topic of 65536 bytes goes out with the length 65535 and its first 65535
// bytes, then the text, in one QoS 0 PUBLISH.
TEST(ControlMqttTest, SendCutsAnOverlongTopic) {
    // A socket pair takes the place of the TCP connection: Broker gets one end, and the test reads
    // the raw bytes at the other.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // One byte more than an MQTT string can hold, as its length field is 16 bits wide.
    const std::string topic(65536, 't');
    Link link(Link::Mqtt{net_sdcp::mqtt::Broker(pair[0]), topic});
    std::string received;
    // Reads in a thread of its own while send runs: the socket's buffer need not hold the whole
    // packet, and send could then block for want of a reader.
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(pair[1], buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
            // The sum counts the first byte, the remaining length, the topic length, the topic and
            // the text: 65545. The other end stays open in link, so recv would not report an end,
            // and this count has to stop the loop.
            if (received.size() >= 1 + 3 + 2 + 65535 + 4) break;
        }
    });
    ASSERT_TRUE(link.send("abcd"));
    reader.join();
    ::close(pair[1]);
    // Remaining length 2 + 65535 + 4 = 65541: 0x85 0x80 0x04.
    ASSERT_EQ(received.size(), 1U + 3 + 2 + 65535 + 4);
    // 65541 in groups of seven bits, low group first, is 5, 0 and 4, as 5 + 4 * 16384 gives it; a
    // set high bit says that another byte follows. The ff ff behind it is the topic length, 65535.
    EXPECT_EQ(received.substr(0, 6), std::string("\x30\x85\x80\x04\xff\xff", 6));
    EXPECT_EQ(received.substr(6, 65535), std::string(65535, 't'));
    // A QoS 0 PUBLISH has no packet identifier, so the text starts right behind the topic.
    EXPECT_EQ(received.substr(6 + 65535), "abcd");
}

// The MQTT board peer itself, checked against Debian's mosquitto broker before its
// word is trusted: invited to mosquitto, it subscribes to its request topic and
// answers a request that mosquitto_pub publishes there, which mosquitto_sub receives.
TEST(MqttBoardPeerTest, WorksWithMosquitto) {
    const std::string broker = peers::tool("mosquitto", "mosquitto");
    const std::string sub = peers::tool("mosquitto_sub", "mosquitto-clients");
    const std::string pub = peers::tool("mosquitto_pub", "mosquitto-clients");
    // The broker and both command-line clients are needed, so one missing tool fails the test
    // here, before a process is started.
    ASSERT_FALSE(broker.empty() || sub.empty() || pub.empty());

    // A free port on 127.0.0.1 for the broker.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free one. getsockname then writes the chosen port into any,
    // which the check for a running broker uses again as its target.
    sockaddr_in any = peers::loopback(1, 0);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t size = sizeof any;
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &size), 0);
    ::close(probe);
    // sin_port is in network byte order and is turned round for printing. The probe is closed
    // before mosquitto starts, which could not bind the port otherwise.
    const std::string port = std::to_string(ntohs(any.sin_port));
    peers::TempFile config("mosquitto-conf");
    // Anonymous clients are allowed because the tools below give no user name; the listener is
    // bound to 127.0.0.1.
    ASSERT_TRUE(config.write("listener " + port + " 127.0.0.1\nallow_anonymous true\nlog_dest none\n"));
    auto mosquitto = peers::Process::start({broker, "-c", config.path()});
    ASSERT_TRUE(mosquitto);
    // A started process need not be listening yet, so connections are tried, with a rest of 50 ms
    // between them, until one succeeds.
    ASSERT_TRUE(core_base::testing::wait_until(
        [&] {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
            ::close(s);
            return up;
        },
        "mosquitto taking connections", {.rest = 50ms}));

    // Just Cmd 0 has an answer here, as this test plays no full opening but a single request.
    auto board = mqtt_board(R"({"respond": {"0": [[{"topic": "/sdcp/response/$ID",
        "payload": {"Data": {"Cmd": 0, "RequestID": "$RID", "Data": {"Ack": 0}}}}]]}})");
    ASSERT_TRUE(board);
    // -C 1 ends mosquitto_sub after one message and -W 8 after 8 seconds without it, so the
    // receiver does not outlive a failed exchange for long.
    auto receiver = peers::Process::start({sub, "-h", "127.0.0.1", "-p", port, "-t", "/sdcp/response/MB1", "-C", "1",
                                           "-W", "8"});
    ASSERT_TRUE(receiver);
    // The invitation, from 127.0.0.1 as our own would come.
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = peers::loopback(1, 0);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    // The text carries the port of the mosquitto broker but no host.
    const std::string invitation = "M66666 " + port;
    sockaddr_in to = peers::loopback(board->claim.n(), 3000);
    ASSERT_GT(::sendto(udp, invitation.data(), invitation.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::close(udp);

    // Published until the answer comes: the subscriptions race the first publications.
    std::optional<std::string> answer;
    // A message that is not retained is lost if nobody has subscribed yet, so one early
    // publication would not do. 40 rounds with a wait of up to 200 ms in each make 8 s, the same
    // as the receiver's -W.
    for (int i = 0; i < 40 && !answer; ++i) {
        peers::run({pub, "-h", "127.0.0.1", "-p", port, "-t", "/sdcp/request/MB1", "-m",
                    R"({"Data":{"Cmd":0,"RequestID":"abc"}})"},
                   5s);
        answer = receiver->line(200ms);
    }
    ASSERT_TRUE(answer) << "no answer through mosquitto";
    auto value = core_base::json::parse(*answer);
    ASSERT_TRUE(value) << *answer;
    // The board put the RequestID of the request in the place of "$RID".
    EXPECT_EQ(value->find("Data")->find("RequestID")->string, "abc");
    const auto requests = board->events("request");
    // Several publications may have reached the board before the answer came back, so the number
    // of requests is left open.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].find("topic")->string, "/sdcp/request/MB1");
}

}  // namespace
