// Discovery: the answer reader and the broadcast address list as pure functions, probe,
// report and collect against a python3 responder on a loopback address of the test's
// own, and discover itself only inside a network namespace that the test makes.

#include "net_sdcp/discover.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/log_capture.hpp"
#include "net_sdcp/timings.hpp"
#include "peers.hpp"

namespace {

using namespace std::chrono_literals;
using net_sdcp::discover::Answer;
using net_sdcp::discover::Ipv4Interface;
using net_sdcp::error::SdcpError;
using net_sdcp::printer::Address;
using net_sdcp::printer::Transport;

Address v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return Address::v4({a, b, c, d}); }

// Short slices so that the tests listen briefly.
net_sdcp::timings::Timings quick() {
    net_sdcp::timings::Timings t;
    // Only the slice departs from the defaults, 50 ms in place of 200 ms, so a wait of 300 ms
    // still spans several slices.
    t.discovery_slice = 50ms;
    return t;
}

// ---------------------------------------------------------------------------------------
// Reading answers.

TEST(SdcpDiscoverReply, AnswersAreReadAsTheBoardsDescribeThemselves) {
    // No row that is expected to succeed carries a MainboardIP, so the address checked in the loop
    // can only have come from this value.
    const Address source = v4(10, 0, 0, 7);
    // The fields after error_text are compared only for rows with ok set. In failing rows they are
    // filler that completes the initializer.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        const char* error_text;  // a fragment of the reader's message when it fails
        std::string printer_name;
        Transport transport;
        bool status;
    };
    // Several rows pin rules that are easy to lose. The version test is case-sensitive: "V1.0.0"
    // gives Mqtt, but "v1.0.0" gives WebSocket, as does no version at all. Attributes given as an
    // object or as seven values give Mqtt even when the list says "V3", and their name beats the
    // board's own key. Attributes that are null count as absent, so the own keys apply and the
    // transport is WebSocket again. Own keys are type-checked even when Attributes takes
    // precedence.
    const Case cases[] = {
        {"own keys, V3", R"({"Id":"b","Data":{"Name":"Lab","ProtocolVersion":"V3.0.0"}})", true, "", "Lab",
         Transport::WebSocket, false},
        {"own keys, V1", R"({"Id":"b","Data":{"Name":"Lab","ProtocolVersion":"V1.0.0"}})", true, "", "Lab",
         Transport::Mqtt, false},
        {"lower-case v1", R"({"Id":"b","Data":{"ProtocolVersion":"v1.0.0"}})", true, "", "", Transport::WebSocket,
         false},
        {"no version", R"({"Id":"b","Data":{}})", true, "", "", Transport::WebSocket, false},
        {"Attributes null", R"({"Id":"b","Data":{"Attributes":null,"Name":"Own"}})", true, "", "Own",
         Transport::WebSocket, false},
        {"Attributes object wins", R"({"Id":"b","Data":{"Attributes":{"Name":"Attr"},"Name":"Own"}})", true, "",
         "Attr", Transport::Mqtt, false},
        {"Attributes as seven values", R"({"Id":"b","Data":{"Attributes":["A","M","B",null,"id","V3","F"]}})",
         true, "", "A", Transport::Mqtt, false},
        {"Attributes too short", R"({"Id":"b","Data":{"Attributes":["A","M","B",null,"id","V3"]}})", false,
         "struct Greeting with 7 elements", "", Transport::WebSocket, false},
        {"own key still checked", R"({"Id":"b","Data":{"Attributes":{"Name":"A"},"Name":5}})", false, "expected a string", "",
         Transport::WebSocket, false},
        {"with status", R"({"Id":"b","Data":{"Status":{"CurrentStatus":[1]}}})", true, "", "",
         Transport::WebSocket, true},
        {"status null", R"({"Id":"b","Data":{"Status":null}})", true, "", "", Transport::WebSocket, false},
        {"array form", R"(["b",{"Name":"Arr"}])", true, "", "Arr", Transport::WebSocket, false},
        {"short array form", R"(["b"])", false, "struct Reply with 2 elements", "", Transport::WebSocket, false},
        {"white space around", " \n{\"Id\":\"b\",\"Data\":{}}\r\n ", true, "", "", Transport::WebSocket, false},
        {"unknown keys skipped", R"({"Id":"b","X":[1,{}],"Data":{"Y":null,"Name":"N"}})", true, "", "N",
         Transport::WebSocket, false},
        {"no Id", R"({"Data":{}})", false, "missing field `Id`", "", Transport::WebSocket, false},
        {"no Data", R"({"Id":"b"})", false, "missing field `Data`", "", Transport::WebSocket, false},
        {"not JSON", "M99999", false, "", "", Transport::WebSocket, false},
        {"trailing text", R"({"Id":"b","Data":{}} x)", false, "", "", Transport::WebSocket, false},
        {"Name a number", R"({"Id":"b","Data":{"Name":5}})", false, "", "", Transport::WebSocket, false},
        {"Data an array", R"({"Id":"b","Data":["N"]})", false, "", "", Transport::WebSocket, false},
        {"key twice", R"({"Id":"b","Data":{"Name":"a","Name":"b"}})", false, "duplicate field `Name`", "",
         Transport::WebSocket, false},
        {"MainboardIP a number", R"({"Id":"b","Data":{"MainboardIP":5}})", false, "", "", Transport::WebSocket,
         false},
    };
    for (const Case& k : cases) {
        auto r = net_sdcp::discover::read_reply(k.text);
        // This has to be fatal: the code below reads either the error or the value according to
        // k.ok, and on a mismatch it would read the one that is not there.
        ASSERT_EQ(r.has_value(), k.ok) << k.name << ": " << (r ? "" : r.error().message());
        if (!k.ok) {
            EXPECT_NE(r.error().message().find(k.error_text), std::string::npos) << k.name << ": "
                                                                                 << r.error().message();
            // A failed read holds no reply to dereference, so the row ends before make_answer.
            continue;
        }
        const Answer a = net_sdcp::discover::make_answer(*r, source);
        EXPECT_EQ(a.printer.name, k.printer_name) << k.name;
        // Each row that succeeds uses "b" as its id, under the key Id or as the first element of
        // the array form, so one constant serves them all.
        EXPECT_EQ(a.printer.brand_id, "b") << k.name;
        EXPECT_EQ(a.printer.transport, k.transport) << k.name;
        EXPECT_EQ(a.status.has_value(), k.status) << k.name;
        EXPECT_EQ(a.printer.address, source) << k.name;
    }
}

// Each key has a value of its own, so two swapped fields would show in the comparison. MainboardIP
// equals the source here, which leaves open which of the two sets the address; the loop at the end
// settles that.
TEST(SdcpDiscoverReply, EveryFieldComesFromItsKeyAndTheAddressFromTheSource) {
    auto r = net_sdcp::discover::read_reply(
        R"({"Id":"brand-7","Data":{"Name":"Lab","MachineName":"Mars","BrandName":"Elg","MainboardIP":"10.0.0.7",)"
        R"("MainboardID":"abc","ProtocolVersion":"V3.0.0","FirmwareVersion":"V1.2","Status":{"CurrentStatus":1}}})");
    ASSERT_TRUE(r) << r.error().message();
    const Answer a = net_sdcp::discover::make_answer(*r, v4(10, 0, 0, 7));
    // C++20 designated initializers must follow the declaration order of Printer, so a reordering
    // of its members has to be repeated here.
    net_sdcp::printer::Printer expected{.name = "Lab",
                                        .model = "Mars",
                                        .brand = "Elg",
                                        .address = v4(10, 0, 0, 7),
                                        .mainboard_id = "abc",
                                        .brand_id = "brand-7",
                                        .firmware = "V1.2",
                                        .protocol = "V3.0.0",
                                        .transport = Transport::WebSocket};
    EXPECT_EQ(a.printer, expected);
    ASSERT_TRUE(a.status);
    // CurrentStatus was sent as the bare number 1 and comes out as a list of one element. The
    // report tests below use the array form as well.
    EXPECT_EQ(a.status->current_status, std::vector<std::uint32_t>{1});

    // MainboardIP that is not exactly the source never moves the address.
    for (const char* ip : {"10.0.0.7 ", "printer", "10.0.0.8", "::ffff:10.0.0.7", ""}) {
        // The candidate is spliced in as the JSON string of MainboardIP. Text that is no address
        // at all, such as "printer", must still read successfully; only a value of another JSON
        // type, like the number 5 in the table above, makes the reader fail.
        auto other = net_sdcp::discover::read_reply(std::string(R"({"Id":"b","Data":{"MainboardIP":")") + ip +
                                                    R"("}})");
        ASSERT_TRUE(other) << ip;
        EXPECT_EQ(net_sdcp::discover::make_answer(*other, v4(10, 0, 0, 7)).printer.address, v4(10, 0, 0, 7)) << ip;
    }
}

// ---------------------------------------------------------------------------------------
// The broadcast addresses.

TEST(SdcpDiscoverInterfaces, BroadcastAddressesOfTheInterfaces) {
    // Each list entry is an interface address followed by its netmask. The expected addresses are
    // compared in order, so a row checks sorting as well as content.
    struct Case {
        const char* name;
        std::vector<Ipv4Interface> list;
        std::vector<Address> expected;
    };
    const Address all = v4(255, 255, 255, 255);
    const Case cases[] = {
        {"none", {}, {all}},
        {"loopback only", {{{127, 0, 0, 1}, {255, 0, 0, 0}}, {{127, 1, 2, 3}, {255, 255, 255, 0}}}, {all}},
        {"/31 and /32", {{{10, 0, 0, 1}, {255, 255, 255, 254}}, {{10, 0, 0, 9}, {255, 255, 255, 255}}}, {all}},
        {"/30", {{{10, 0, 0, 1}, {255, 255, 255, 252}}}, {v4(10, 0, 0, 3), all}},
        {"one network twice",
         {{{192, 168, 1, 5}, {255, 255, 255, 0}}, {{192, 168, 1, 9}, {255, 255, 255, 0}}},
         {v4(192, 168, 1, 255), all}},
        {"sorted by bytes",
         {{{192, 168, 1, 5}, {255, 255, 255, 0}},
          {{10, 0, 0, 2}, {255, 0, 0, 0}},
          {{10, 9, 0, 1}, {255, 255, 255, 0}}},
         {v4(10, 9, 0, 255), v4(10, 255, 255, 255), v4(192, 168, 1, 255), all}},
        {"a broadcast of all ones is still appended",
         {{{255, 255, 255, 1}, {255, 255, 255, 0}}},
         {all, all}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(net_sdcp::discover::broadcast_addresses(k.list), k.expected) << k.name;
    }
    // The host's own list ends with the limited broadcast; it is listed, never probed.
    EXPECT_EQ(net_sdcp::discover::interfaces().back(), all);
}

// ---------------------------------------------------------------------------------------
// Against a responder.

// Listens on (argv[1] listen address):3000 and answers every probe with the scripted
// datagrams (argv[2], JSON: [{"from": address, "text": latin-1 text}]), each from a
// socket bound to its "from" address. Prints "probe" per datagram; stops after 20 s.
constexpr const char* RESPONDER = R"PY(
import json, os, socket, sys, threading
threading.Timer(20, lambda: os._exit(0)).start()
answers = json.loads(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 3000))
senders = {}
for a in answers:
    if a['from'] not in senders:
        t = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        t.bind((a['from'], 0))
        senders[a['from']] = t
print('ready', flush=True)
while True:
    data, peer = s.recvfrom(65536)
    print('probe', data.decode('latin-1'), flush=True)
    if data != b'M99999':
        continue
    for a in answers:
        senders[a['from']].sendto(a['text'].encode('latin-1'), peer)
)PY";

// One datagram for the responder to send. It binds a socket to "from" before it prints "ready", so
// that must be an address of this host, and it encodes "text" as latin-1, so characters above
// U+00FF cannot be sent.
struct Scripted {
    std::string from;
    std::string text;
};

// Builds argv[2] for the responder. The texts are mostly JSON themselves, and going through the
// writer escapes their quotes. The order of the list is kept and is the order of sending, on which
// the tests about earlier and later answers depend.
std::string script(const std::vector<Scripted>& answers) {
    core_base::json::Writer w;
    w.begin_array();
    for (const Scripted& a : answers) w.begin_object().key("from").value(a.from).key("text").value(a.text).end_object();
    w.end_array();
    return w.take();
}

// Builds an answer in the own-keys form. The arguments are pasted in unescaped, so id and name
// must hold no quotes or backslashes. The extra text lands inside Data right after the name and
// has to begin with a comma, as in ,"Status":{"CurrentStatus":5}.
std::string board(const std::string& id, const std::string& name, const std::string& extra = "") {
    return R"({"Id":"brand","Data":{"MainboardID":")" + id + R"(","Name":")" + name + "\"" + extra + "}}";
}

// Gives each test two loopback addresses: one where the responder listens and answers as the
// probed board, and one from which it can answer as somebody else.
class SdcpDiscoverPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // The board's claim names UDP port 3000 because the responder binds it. The other address
        // is only sent from, on a port the kernel picks, so its claim names none.
        board_ = peers::Claim::take({{3000, SOCK_DGRAM}});
        other_ = peers::Claim::take({});
        // A fatal failure in SetUp makes gtest skip the test body, so the tests and helpers may
        // dereference both claims without checking.
        ASSERT_TRUE(board_ && other_) << "no loopback address free";
    }

    // Tests call this before they send a probe, since a datagram that reaches port 3000 while
    // nothing is bound there is not kept for later.
    void start(const std::vector<Scripted>& answers) {
        responder_ = peers::python(RESPONDER, {board_->text(), script(answers)});
        ASSERT_TRUE(responder_);
    }

    [[nodiscard]] Address board_address() const { return v4(127, 0, 0, board_->n()); }

    std::optional<peers::Claim> board_;
    std::optional<peers::Claim> other_;
    // Declared last and therefore destroyed first, so the responder's handle goes before the
    // claims on the addresses it uses.
    std::optional<std::pair<peers::Process, std::string>> responder_;
};

TEST_F(SdcpDiscoverPeer, ProbeTakesOnlyTheProbedAddress) {
    // The impostor is scripted first, so a probe that simply took the first datagram to arrive
    // would return the wrong name.
    start({{other_->text(), board("a", "Impostor")}, {board_->text(), board("b", "Real")}});
    auto found = net_sdcp::discover::probe(board_address(), 600ms, quick());
    ASSERT_TRUE(found) << found.error().message();
    // The result has two layers: the outer one tells whether probing worked, the inner one whether
    // a board answered. Both must hold before the printer is read.
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->name, "Real");
    EXPECT_EQ((*found)->address, board_address());
    // The responder prints the datagram as received, so equality also shows that nothing follows
    // the six characters M99999.
    EXPECT_EQ(responder_->first.line(2s), "probe M99999");
}

TEST_F(SdcpDiscoverPeer, AProbeAnsweredOnlyFromElsewhereFindsNothing) {
    start({{other_->text(), board("a", "Impostor")}});
    auto found = net_sdcp::discover::probe(board_address(), 400ms, quick());
    ASSERT_TRUE(found) << found.error().message();
    // Silence from the probed address is a success without a printer, not an error. report
    // differs: it fails when no status arrives.
    EXPECT_FALSE(found->has_value());
}

TEST_F(SdcpDiscoverPeer, CollectOrdersByMainboardIdAndKeepsTheLaterAnswer) {
    // The capture has to exist before collect runs, because the record checked at the end is
    // written while the replies are read.
    core_base::testing::LogCapture log;
    // Five datagrams leave three answers: the text that is not JSON is dropped, and the two with
    // id "b" fold into one.
    start({{board_->text(), board("b", "First B")},
           {board_->text(), "not json"},
           {other_->text(), board("a", "A")},
           {board_->text(), board("b", "Later B")},
           {board_->text(), R"({"Id":"x","Data":{}})"}});
    // A socket of our own that sends the probe directly to the responder.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    // 50000 microseconds are 50 ms. Without a receive timeout, a blocking receive on this socket
    // would wait without limit once the last datagram has been read.
    timeval tv{0, 50000};
    ASSERT_EQ(::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    const sockaddr_in to = peers::loopback(board_->n(), 3000);
    // The first sendto also binds the socket to a free port, and the responder replies to that
    // port. This is why collect must be given this same socket.
    ASSERT_EQ(::sendto(s, "M99999", 6, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 6);
    // Without an address to filter by, answers from any sender are taken, which lets the one from
    // the other address in.
    const auto answers = net_sdcp::discover::collect(s, 600ms, std::nullopt);
    ::close(s);
    ASSERT_EQ(answers.size(), 3U);
    EXPECT_EQ(answers[0].printer.mainboard_id, "");  // no MainboardID: the empty key sorts first
    EXPECT_EQ(answers[1].printer.name, "A");
    EXPECT_EQ(answers[1].printer.address, v4(127, 0, 0, other_->n()));
    // The responder sends in script order, so "Later B" arrives after "First B" and replaces it.
    EXPECT_EQ(answers[2].printer.name, "Later B");
    const auto records = log.records();
    // A bad reply is not an error for collect, so its debug record is the only trace to check. The
    // expected prefix stops before the last octet because that depends on the address claimed.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
        return r.target == "net_sdcp::discover" && r.level == core_base::log::Level::debug &&
               r.message.starts_with("ignoring a reply to discovery from=127.0.0.") &&
               r.message.find("the printer sent something this protocol version does not describe") !=
                   std::string::npos;
    }));
}

TEST_F(SdcpDiscoverPeer, DatagramsAreCutAt4096Bytes) {
    // One valid answer padded with blanks past the limit still reads; one whose JSON
    // runs past the limit is cut and dropped.
    std::string padded = board("a", "Padded");
    padded.resize(5000, ' ');
    // The name alone has 4100 characters, more than the 4096 bytes kept, so its closing quote and
    // the braces are lost and the remainder is not valid JSON.
    std::string long_name = board("b", std::string(4100, 'n'));
    start({{board_->text(), padded}, {board_->text(), long_name}});
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval tv{0, 50000};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const sockaddr_in to = peers::loopback(board_->n(), 3000);
    ASSERT_EQ(::sendto(s, "M99999", 6, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 6);
    // Both datagrams come from the address given here, so the filter lets both through and the
    // missing second answer is due to the cut alone.
    const auto answers = net_sdcp::discover::collect(s, 500ms, board_address());
    ::close(s);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].printer.name, "Padded");
}

TEST_F(SdcpDiscoverPeer, ReportGivesTheFirstStatusOrTimesOutInWholeSeconds) {
    // The order of sending is c, a, b, so the result shows that report goes by mainboard id and
    // not by arrival. "a" sorts first but has no status and is passed over; "b" comes next, and
    // its bare 5 becomes a list of one.
    start({{board_->text(), board("c", "C", R"(,"Status":{"CurrentStatus":[1,8]})")},
           {board_->text(), board("a", "A")},
           {board_->text(), board("b", "B", R"(,"Status":{"CurrentStatus":5})")}});
    auto status = net_sdcp::discover::report(board_address(), 500ms, quick());
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->current_status, std::vector<std::uint32_t>{5});  // "b" before "c"
}

TEST_F(SdcpDiscoverPeer, ReportWithoutAStatusSaysOneSecondForAShortWait) {
    start({{board_->text(), board("a", "A")}});
    // 300 ms is under a second and whole_seconds would round it down to 0, as it does 800 ms. The
    // message must still say 1 s, so report applies a minimum of one.
    auto status = net_sdcp::discover::report(board_address(), 300ms, quick());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "the board's answer to the probe timed out after 1 s");
}

TEST(SdcpDiscover, AnIpv6TargetFailsWithIo) {
    // The address itself is valid and parses, so nothing in the type keeps an IPv6 target out;
    // probe and report each have to turn it down at run time.
    const auto six = *Address::parse("::1");
    auto p = net_sdcp::discover::probe(six, 100ms, quick());
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().is<SdcpError::Io>());
    auto r = net_sdcp::discover::report(six, 100ms, quick());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<SdcpError::Io>());
}

TEST(SdcpTimings, DefaultsAreTheProtocolsValues) {
    // quick() starts from these same defaults, so a change to one reaches the tests above too,
    // except for the slice. Chrono compares across units, so only the durations matter here, not
    // how they are stored.
    const net_sdcp::timings::Timings t;
    EXPECT_EQ(t.answer, 8s);
    EXPECT_EQ(t.status, 8s);
    EXPECT_EQ(t.attributes, 1s);
    EXPECT_EQ(t.refresh_slice, 200ms);
    EXPECT_EQ(t.busy, 60s);
    EXPECT_EQ(t.busy_pause, 2s);
    EXPECT_EQ(t.connect, 5s);
    EXPECT_EQ(t.connect_upload, 10s);
    EXPECT_EQ(t.accept_poll, 100ms);
    EXPECT_EQ(t.mqtt_read, 100ms);
    EXPECT_EQ(t.discovery_slice, 200ms);
    EXPECT_EQ(t.fetch_slice, 500ms);
    EXPECT_EQ(t.stall, 30s);
    EXPECT_EQ(t.http_call, 60s);
    EXPECT_EQ(t.picture, 10s);
    EXPECT_EQ(t.serve_poll, 100ms);
    EXPECT_EQ(t.serve_receive, 10s);
    EXPECT_EQ(t.serve_send, 60s);
    // The conversion cuts off and does not round: 1999 ms is 1 and 800 ms is 0.
    EXPECT_EQ(net_sdcp::timings::whole_seconds(1999ms), 1U);
    EXPECT_EQ(net_sdcp::timings::whole_seconds(800ms), 0U);
}

// ---------------------------------------------------------------------------------------
// Broadcasting, inside a namespace of the test's own only.

void skip_or_check(const peers::NamespaceRun& r) {
    // GTEST_SKIP returns from this helper only, not from the test that called it, so the call
    // belongs at the end of a test.
    if (r.skipped) GTEST_SKIP() << "no network namespace could be made here: " << r.message;
    EXPECT_TRUE(r.ok) << r.message;
}

TEST(SdcpDiscoverNamespace, DiscoverFindsEveryBoardOnTheVethSubnet) {
    // The body describes its first failure in the string it returns and uses no gtest macros; the
    // outcome reaches gtest through skip_or_check afterwards.
    const auto r = peers::in_namespace({.veth = true, .board_addresses = {"10.9.0.3"}}, [] () -> std::string {
        auto responder = peers::python(RESPONDER, {"0.0.0.0", script({{"10.9.0.3", board("b", "Second")},
                                                                         {"10.9.0.2", board("a", "First")}})});
        if (!responder) return "the responder did not start";
        auto found = net_sdcp::discover::discover(700ms, quick());
        if (!found) return "discover failed: " + core_base::error::chain(found.error());
        // The responder answers every probe with both datagrams, so if several probes reach it the
        // answers repeat. A count of 2 needs them merged by mainboard id.
        if (found->size() != 2) return "found " + std::to_string(found->size()) + " boards";
        if ((*found)[0].name != "First" || (*found)[0].address != v4(10, 9, 0, 2)) return "first board wrong";
        if ((*found)[1].name != "Second" || (*found)[1].address != v4(10, 9, 0, 3)) return "second board wrong";
        // The subnet's directed broadcast address answers from the boards' own addresses.
        auto directed = net_sdcp::discover::probe(v4(10, 9, 0, 255), 500ms, quick());
        // Linux refuses to send to a broadcast address from a socket without SO_BROADCAST, so
        // probe needs that option even though it normally addresses a single board.
        if (!directed) return "probe failed: " + core_base::error::chain(directed.error());
        if (directed->has_value()) return "a directed broadcast probe found " + (*directed)->name;
        return {};
    });
    skip_or_check(r);
}

TEST(SdcpDiscoverNamespace, OnlyLoopbackGivesIo) {
    const auto r = peers::in_namespace({.veth = false}, [] () -> std::string {
        auto found = net_sdcp::discover::discover(300ms, quick());
        if (found) return "discover succeeded with " + std::to_string(found->size()) + " boards";
        if (!found.error().is<SdcpError::Io>()) return "not Io: " + found.error().debug();
        // The kind was checked just above, so the pointer can be used directly. The underlying
        // error code is compared as a number with the errno value.
        const auto* io = found.error().get<SdcpError::Io>();
        if (io->source.code().value() != ENETUNREACH) return "not ENETUNREACH: " + io->source.message();
        return {};
    });
    skip_or_check(r);
}

}  // namespace
