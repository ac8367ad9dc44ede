// `quorvel printer` through the built program: the options and their messages, status
// of a scripted SDCP board (a UDP responder and the WebSocket board on one loopback
// address of the test's own) and of a scripted PrusaLink printer, send's refusals and
// reports, and discover only inside a network namespace that the test makes.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "../../engine/net-prusalink/tests/server.hpp"
#include "../../engine/net-sdcp/tests/peers.hpp"
#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_base/testing.hpp"
#include "process.hpp"
#include "quorvel_cli/printer.hpp"

namespace {

using namespace quorvel_cli::harness;
using core_base::record::Value;
namespace printer = quorvel_cli::commands::printer;

// Path of the built binary, set by the build through a macro. Tests outside a namespace mostly
// start it through `quorvel`. Those that need a terminal on stderr or a signal in mid-run fill a
// `Spawn` themselves, and the namespace tests call `run` directly. All of them pass `clean_env`,
// so the outcome does not hang on the variables of whoever runs the suite.
const std::string PROGRAM = QUORVEL_PROGRAM;

// No PrusaLink credential leaks in from the test's own environment.
std::map<std::string, std::optional<std::string>> clean_env(std::map<std::string, std::optional<std::string>> more = {}) {
    // A `std::nullopt` entry marks a variable as absent, which is not the same as setting it to an
    // empty string. `NO_COLOR` keeps colour sequences out of the output, because many checks
    // compare whole lines byte for byte.
    std::map<std::string, std::optional<std::string>> env = {{"QUORVEL_PRUSALINK_KEY", std::nullopt},
                                                              {"QUORVEL_PRUSALINK_USER", std::nullopt},
                                                              {"QUORVEL_PRUSALINK_PASSWORD", std::nullopt},
                                                              {"NO_COLOR", "1"}};
    // The caller's entries go in last and by assignment, so a test that passes
    // `QUORVEL_PRUSALINK_KEY` replaces the nullopt set above. An `insert` would keep the default
    // and drop the test's value.
    for (auto& [k, v] : more) env[k] = v;
    return env;
}

// Runs the program to its end and returns the exit status with both output streams. A test that
// must act while the program is still running needs `Child` instead.
Outcome quorvel(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
    return run(PROGRAM, std::move(args), clean_env(std::move(env)));
}

// A parse failure is recorded without stopping the test, since gtest's `ASSERT_` macros cannot be
// used in a function that returns a value. The caller then goes on with a Null value.
Value parse_json(const std::string& text) {
    auto v = core_base::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v.value_or(Value::null());
}

// Lists the member names of one object in stored order, without descending into nested ones.
// Comparing the result with a vector therefore checks the order of the members as well as their
// presence.
std::vector<std::string> keys(const Value& v) {
    std::vector<std::string> out;
    for (const auto& m : v.table) out.push_back(m.key);
    return out;
}

// Listens on (argv[1]):3000 and answers every probe "M99999" with the scripted
// datagrams (argv[2], JSON: [{"from": address, "text": text}]), each from its "from"
// address. Stops after 20 s.
constexpr const char* RESPONDER = R"PY(
import json, os, socket, sys, threading
threading.Timer(20, lambda: os._exit(0)).start()
answers = json.loads(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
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
    if data != b'M99999':
        continue
    for a in answers:
        senders[a['from']].sendto(a['text'].encode('utf-8'), peer)
)PY";

// One datagram of the responder. `from` must be an address this machine holds, since the Python
// script binds a sending socket to it; entries with the same `from` share that socket.
struct Scripted {
    std::string from;
    std::string text;
};

// Hands the answers to the script as a JSON argument, so control characters in a text arrive
// intact. Each probe is answered with the whole list, in the order given. The script ends itself
// after 20 s whatever happens, so the runs that need its answers must fit into that time. Returns
// nullopt when Python could not be started.
std::optional<peers::Process> responder(const std::string& listen, const std::vector<Scripted>& answers) {
    core_base::json::Writer w;
    w.begin_array();
    for (const Scripted& a : answers) w.begin_object().key("from").value(a.from).key("text").value(a.text).end_object();
    w.end_array();
    auto started = peers::python(RESPONDER, {listen, w.take()});
    if (!started) return std::nullopt;
    return std::move(started->first);
}

// How long a command waits for a scripted board's answer to the probe: the whole wait
// is always spent, and a busy machine may take a while to run the Python responder.
const std::string BOARD_WAIT = "1";

// A board's answer to the probe; V3 boards speak WebSocket, V1 boards MQTT.
std::string greeting(const std::string& name, const std::string& id, const std::string& version = "V3.0.0") {
    // The name passes through the JSON writer, so a newline or an escape byte in it travels as a
    // JSON escape and becomes the raw character again once the program parses the datagram. The
    // tests on names with controls depend on that.
    core_base::json::Writer w;
    w.begin_object().key("Id").value("brand").key("Data").begin_object();
    w.key("Name").value(name).key("MachineName").value("Saturn").key("BrandName").value("Elegoo");
    w.key("MainboardID").value(id).key("FirmwareVersion").value("V1.0").key("ProtocolVersion").value(version);
    w.end_object().end_object();
    return w.take();
}

// ---------------------------------------------------------------------------------------
// The records and lines, without a network.

TEST(PrinterSeconds, WaitsAndTheValuesThatAreNone) {
    using std::chrono::nanoseconds;
    // 2.0 and 0.5 are exact as floats, so their nanoseconds are exact too.
    EXPECT_EQ(*printer::seconds(2.0F), nanoseconds(2'000'000'000));
    EXPECT_EQ(*printer::seconds(0.5F), nanoseconds(500'000'000));
    // Negative zero compares equal to zero, so it counts as a wait of nothing and not as a
    // negative value.
    EXPECT_EQ(*printer::seconds(-0.0F), nanoseconds(0));
    // 0.1 as a float is 0.100000001490116...: the nearest nanosecond.
    EXPECT_EQ(*printer::seconds(0.1F), nanoseconds(100'000'001));
    // 0.0001 s is a tenth of a millisecond, which a plain conversion to whole milliseconds would
    // turn into 0. The wait must come out as 1 ms instead.
    EXPECT_EQ(*printer::wait_of(0.0001F), std::chrono::milliseconds(1));
    // 1e12 s would be 1e21 ns, more than a signed 64-bit count can hold (about 9.2e18). Such a
    // value is accepted and cut down to `LONGEST_WAIT`, unlike the values in the table below,
    // which are refused.
    EXPECT_EQ(*printer::seconds(1e12F), nanoseconds(printer::LONGEST_WAIT));
    struct Bad {
        float value;
        const char* chain;
    };
    // The values that are refused, each with its full error chain. The last one is 2^64, which a
    // float holds exactly and which is one more than an unsigned 64-bit count of seconds can take.
    // The message shows it as 18446744 followed by twelve zeros: the digits needed to identify the
    // float, then padding.
    const Bad bad[] = {
        {-1.0F, "-1 s is not a wait: cannot convert float seconds to Duration: value is negative"},
        {std::numeric_limits<float>::quiet_NaN(),
         "NaN s is not a wait: cannot convert float seconds to Duration: value is either too big or NaN"},
        {std::numeric_limits<float>::infinity(),
         "inf s is not a wait: cannot convert float seconds to Duration: value is either too big or NaN"},
        {18446744073709551616.0F,
         "18446744000000000000 s is not a wait: cannot convert float seconds to Duration: value is either too big or "
         "NaN"},
    };
    for (const Bad& b : bad) {
        auto r = printer::seconds(b.value);
        // Fatal on purpose: the next line dereferences the error, which exists only when the
        // conversion failed.
        ASSERT_FALSE(r) << b.chain;
        // The chain is the outer message and its cause joined by a colon, the same form the
        // program prints after `error: `.
        EXPECT_EQ(core_base::error::chain(*r.error()), b.chain);
    }
}

TEST(PrinterLines, StatusLineLeavesOutWhatIsAbsent) {
    printer_link::state::State s;
    s.state = "printing";
    s.stage = "exposing";
    s.file = "cube.ctb";
    s.progress = 0.4F;
    // Remaining time is shown in whole minutes, rounded up: 61 s gives 2 min, and the exact 120 s
    // further down still gives 2 and not 3.
    s.remaining_s = 61;
    // The busy flag leaves no trace in the expected line; only the JSON document carries it.
    s.busy = true;
    EXPECT_EQ(printer::status_line("board-1", s), "board-1: printing (exposing), cube.ctb, 40%, 2 min left");
    s.remaining_s = 120;
    s.progress = 0.375F;  // 37.5 rounds to the even 38
    // An error is added to the end after a semicolon and replaces nothing, so the progress stays
    // readable beside it.
    s.error = "the file could not be read";
    EXPECT_EQ(printer::status_line("b", s), "b: printing (exposing), cube.ctb, 38%, 2 min left; the file could not be read");
    // With only the state set, the line must end right after it: no empty brackets, no stray
    // comma, no 0%.
    printer_link::state::State idle;
    idle.state = "idle";
    EXPECT_EQ(printer::status_line("b", idle), "b: idle");
    idle.file = "evil\n\x1b[2Jname.ctb";
    EXPECT_EQ(printer::status_line("x\ty", idle), "x\\u{9}y: idle, evil\\u{a}\\u{1b}[2Jname.ctb");
}

TEST(PrinterLines, BoardLineAndDocumentOfTwoProtocols) {
    // The name holds a line break and two spaces in a row. The break has to be escaped, while the
    // double space stays as it is although two spaces also separate the columns.
    net_sdcp::printer::Printer a{.name = "Lab\r\nfake  line",
                                 .model = "Mars",
                                 .brand = "Elegoo",
                                 .address = *net_sdcp::printer::Address::parse("10.0.0.7"),
                                 .mainboard_id = "m",
                                 .brand_id = "b",
                                 .firmware = "V1",
                                 .protocol = "V1.0.0",
                                 .transport = net_sdcp::printer::Transport::Mqtt};
    net_sdcp::printer::Printer b = a;
    b.name = "Six";
    // Given in its long form to show that the printed address is the shortened one, `2001:db8::1`,
    // both in the line and in the JSON document.
    b.address = *net_sdcp::printer::Address::parse("2001:db8:0:0:0:0:0:1");
    // Only the transport changes here; the `protocol` text is still the `V1.0.0` copied from the
    // first board. The expected `sdcp-3` therefore shows that the label is chosen by the transport
    // and not by the version text.
    b.transport = net_sdcp::printer::Transport::WebSocket;
    EXPECT_EQ(printer::board_line(a), "10.0.0.7  Lab\\u{d}\\u{a}fake  line  Mars  sdcp-1");
    EXPECT_EQ(printer::board_line(b), "2001:db8::1  Six  Mars  sdcp-3");
    auto doc = quorvel_cli::json::document(printer::discover_document({a, b}));
    ASSERT_TRUE(doc);
    const Value v = parse_json(*doc);
    EXPECT_EQ(keys(v), (std::vector<std::string>{"schema", "printers"}));
    const auto& printers = v.find("printers")->array;
    ASSERT_EQ(printers.size(), 2U);
    // Inside a printer the members are in alphabetical order, while the outer object keeps
    // `schema` first.
    EXPECT_EQ(keys(printers[0]), (std::vector<std::string>{"address", "brand", "brand_id", "firmware", "mainboard_id",
                                                           "model", "name", "protocol", "transport"}));
    EXPECT_EQ(printers[0].find("transport")->string, "mqtt");
    EXPECT_EQ(printers[0].find("name")->string, "Lab\r\nfake  line");  // JSON escapes, it does not replace
    EXPECT_EQ(printers[1].find("address")->string, "2001:db8::1");
}

TEST(PrinterArgs, DebugFormShowsNoSecret) {
    // All three credentials share one ending, so a single search of the debug text covers them
    // together.
    printer::MachineArgs m{.address = "h", .prusalink = true, .key = "K-s3cret", .user = "u-s3cret",
                           .password = "p-s3cret"};
    const std::string d = m.debug();
    EXPECT_EQ(d.find("s3cret"), std::string::npos) << d;
    // Key and password appear only as `given`, and the user name is left out altogether. The wait
    // was not set above, so the 2 is its default.
    EXPECT_EQ(d, "MachineArgs { address: \"h\", prusalink: true, key: given, password: given, wait: 2 }");
}

// ---------------------------------------------------------------------------------------
// The program: refusals that come before any traffic.

TEST(PrinterCommand, RefusalsBeforeAnyTraffic) {
    // `err` is compared with the whole of stderr, so any extra line, such as a warning or a log
    // message, fails the case.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Serves two of the cases: the directory itself exists but is no regular file, and
    // `missing.ctb` inside it does not exist. Both must give the same message.
    core_base::testing::TempDir dir;
    // These commands are well formed for the argument parser and are refused by the command
    // itself, hence status 1. A host name is refused only without `--prusalink`, because a Prusa
    // machine may be reached by name. The credential case relies on `clean_env`, since a key in
    // the environment would let it through.
    const std::vector<Case> cases = {
        {{"printer", "status", "printer.local"},
         1,
         "error: printer.local is not an IP address; a board is reached by its address, a Prusa machine by "
         "--prusalink: invalid IP address syntax\n"},
        {{"printer", "status", "127.0.0.1", "--wait", "-1"},
         1,
         "error: -1 s is not a wait: cannot convert float seconds to Duration: value is negative\n"},
        {{"printer", "status", "--prusalink", "host"},
         1,
         "error: a Prusa machine wants --key or --password, or QUORVEL_PRUSALINK_KEY or QUORVEL_PRUSALINK_PASSWORD\n"},
        {{"printer", "send", dir.path().string(), "127.0.0.1"}, 1, "error: " + dir.path().string() + " is not a file\n"},
        {{"printer", "send", (dir / "missing.ctb").string(), "--prusalink", "h", "--key", "k"},
         1,
         "error: " + (dir / "missing.ctb").string() + " is not a file\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = quorvel(c.args);
        EXPECT_EQ(o.status, c.status) << c.args.back();
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, "");
    }
    // Here the argument parser refuses, hence status 2: a bad value for an option that must be an
    // address, a missing subcommand and a missing address. The same `printer.local` gives status 1
    // under `status`, where the address is checked only after parsing.
    for (const auto& args : {std::vector<std::string>{"printer", "discover", "--address", "printer.local"},
                             std::vector<std::string>{"printer"}, std::vector<std::string>{"printer", "status"}}) {
        const Outcome o = quorvel(args);
        EXPECT_EQ(o.status, 2) << args.back();
    }
    // Only this fragment is looked for, so the test does not depend on the usage text the parser
    // may print around it.
    EXPECT_NE(quorvel({"printer", "discover", "--address", "printer.local"})
                  .err.find("invalid value 'printer.local' for '--address <IP>': invalid IP address syntax"),
              std::string::npos);
}

TEST(PrinterCommand, HelpNamesTheVariablesAndShowsNoValue) {
    // The variables are set to values with a common marker, so the help would contain `Zq81` if it
    // printed the current value of any of them.
    const Outcome o = quorvel({"printer", "send", "--help"}, {{"QUORVEL_PRUSALINK_KEY", "key-Zq81"},
                                                             {"QUORVEL_PRUSALINK_USER", "user-Zq81"},
                                                             {"QUORVEL_PRUSALINK_PASSWORD", "pass-Zq81"}});
    EXPECT_EQ(o.status, 0);
    // The closing bracket belongs to the searched text: a form such as `[env: NAME=value]` would
    // fail here too, and not only at the marker check below.
    for (const char* var : {"[env: QUORVEL_PRUSALINK_KEY]", "[env: QUORVEL_PRUSALINK_USER]",
                            "[env: QUORVEL_PRUSALINK_PASSWORD]", "Printer:", "<FILE>", "<ADDRESS>", "--start"}) {
        EXPECT_NE(o.out.find(var), std::string::npos) << var << "\n" << o.out;
    }
    EXPECT_EQ(o.out.find("Zq81"), std::string::npos) << o.out;
}

// ---------------------------------------------------------------------------------------
// status against scripted printers.

TEST(PrinterStatus, NoBoardAtTheAddress) {
    // The test holds UDP port 3000 on this address and never answers, so the probe meets silence.
    // No `--wait` is passed, which makes the 2 s in the message the default.
    auto claim = peers::Claim::take({{3000, SOCK_DGRAM}});
    ASSERT_TRUE(claim);
    const Outcome o = quorvel({"printer", "status", claim->text()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "error: no board answered at " + claim->text() + " within 2 s\n");
}

// A WebSocket board on a claimed 127.0.0.N: the probe's answer on UDP 3000 and the
// control connections and uploads on 3030 (net-sdcp's scripted board, kept listening
// across connections by the link layer's wrapper).
const std::string WS_BOARD_MANY = std::string(QUORVEL_SOURCE_DIR) + "/engine/printer-link/tests/peers/ws_board_many.py";

// A running board with everything it needs. Members are destroyed in reverse order, so the two
// process handles go before the files those processes use, and the claim on the address goes last;
// keep `claim` as the first member. `log` is written by the WebSocket script and read by the tests
// while it is still running.
struct SdcpBoard {
    peers::Claim claim;
    peers::TempFile script{"printer-cmd-script"};
    peers::TempFile log{"printer-cmd-log"};
    std::optional<peers::Process> udp{};
    std::optional<peers::Process> ws{};

    // The command numbers the board received, in order.
    [[nodiscard]] std::vector<std::uint64_t> commands() const {
        // The log is read afresh on each call, so a test can ask again after further runs against
        // the same board.
        std::vector<std::uint64_t> out;
        std::ifstream in(log.path());
        for (std::string line; std::getline(in, line);) {
            auto event = core_base::json::parse(line);
            // The log holds one JSON event per line. Lines that do not parse, such as one only
            // half written, and events other than a received text message are passed over.
            if (!event || event->find("event") == nullptr || event->find("event")->string != "text") continue;
            // The message is a string within the event and is itself JSON, so it takes a second
            // parse to reach `Data.Cmd`.
            auto request = core_base::json::parse(event->find("data")->string);
            if (!request || request->find("Data") == nullptr) continue;
            const Value* cmd = request->find("Data")->find("Cmd");
            // A parsed number sits in either the unsigned or the signed field. The sum reads it
            // from whichever one is used and relies on the other being zero.
            if (cmd != nullptr) out.push_back(cmd->uint_value + static_cast<std::uint64_t>(cmd->int_value));
        }
        return out;
    }
};

// The answer to request `cmd` with Ack 0, then the messages that follow it.
std::string answered(int cmd, const std::string& then) {
    // `answered(128, "")` gives `"128": [[{response}]]`. A non-empty `then` joins the same inner
    // list after a comma, so the acknowledgement always comes first. `then` is pasted in as text
    // and must already be one or more complete JSON objects.
    return "\"" + std::to_string(cmd) + R"(": [[{"Topic": "sdcp/response/MB1", "Data": {"Cmd": )" +
           std::to_string(cmd) + R"(, "RequestID": "$RID", "Data": {"Ack": 0}}})" + (then.empty() ? "" : ", " + then) +
           "]]";
}

// Claims an address, writes the script, then starts the WebSocket board and the UDP responder on
// that address. The script has to be written before the board that is given its path.
// `status_members` goes between braces, so it is passed without any of its own. Returns nullopt as
// soon as a step fails, and callers assert on that before they use the board.
std::optional<SdcpBoard> sdcp_board(const std::string& name, const std::string& status_members,
                                    const std::string& uploads = "") {
    // Both ports are claimed on one address, because the program is told a single address for the
    // probe as well as the connection.
    auto claim = peers::Claim::take({{3000, SOCK_DGRAM}, {3030, SOCK_STREAM}});
    if (!claim) return std::nullopt;
    SdcpBoard b{.claim = std::move(*claim)};
    const std::string report = R"({"Topic": "sdcp/status/MB1", "Status": {)" + status_members + "}}";
    // The name here is `x`, while the tests expect the name given in the greeting. A printed `x`
    // would show that the program took the name from the wrong message.
    const std::string attributes =
        R"({"Topic": "sdcp/attributes/MB1", "Attributes": {"Name": "x", "MachineName": "Saturn", "SupportFileType": ["ctb"]}})";
    // Command 0 is answered with the status report, 1 with the attributes, and 128 with a bare
    // acknowledgement. 128 is the number the send tests count to learn whether a print was
    // started. The `uploads` member is left out altogether when no scripted upload answers are
    // given.
    b.script.write("{\"respond\": {" + answered(0, report) + ", " + answered(1, attributes) + ", " +
                   answered(128, "") + "}" + (uploads.empty() ? "" : ", \"uploads\": " + uploads) + "}");
    // `peers::python` takes source text, so a one-line program runs the script file as if it had
    // been started directly, with the remaining arguments as its own.
    auto ws = peers::python("import runpy; runpy.run_path('" + WS_BOARD_MANY + "', run_name='__main__')",
                            {"--host", b.claim.text(), "--script", b.script.path(), "--log", b.log.path(),
                             "--lifetime", "30"});
    if (!ws) return std::nullopt;
    b.ws = std::move(ws->first);
    // `MB1` is also the id in the topics of the scripted messages above; change them together.
    b.udp = responder(b.claim.text(), {{b.claim.text(), greeting(name, "MB1")}});
    if (!b.udp) return std::nullopt;
    return b;
}

// How the expected line comes about: layer 40 of 100 gives 40%, and 62000 - 1000 = 61000 ticks
// gives 61 s, shown as 2 min. An error number of 0 means no error, so the line ends there.
constexpr const char* PRINTING =
    R"("CurrentStatus": [1], "TempOfUVLED": 31.5, "PrintInfo": {"Status": 3, "CurrentLayer": 40, "TotalLayer": 100,
       "Filename": "cube.ctb", "TaskId": "t-9", "CurrentTicks": 1000, "TotalTicks": 62000, "ErrorNumber": 0})";

TEST(PrinterStatus, AnSdcpBoardInOneLineAlsoUnderQuiet) {
    // The status line is the result that was asked for and not a side message, so `--quiet` must
    // not remove it and `--verbose` must add nothing to stdout.
    for (const char* quiet : {"--verbose", "--quiet"}) {
        auto board = sdcp_board("board-1", PRINTING);
        ASSERT_TRUE(board);
        const Outcome o = quorvel({"printer", "status", board->claim.text(), "--wait", BOARD_WAIT, quiet});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "board-1: printing (exposing), cube.ctb, 40%, 2 min left\n");
    }
}

TEST(PrinterStatus, TheJsonDocumentHasEveryMemberInOrder) {
    auto board = sdcp_board("board-1", PRINTING);
    ASSERT_TRUE(board);
    const Outcome o = quorvel({"printer", "status", board->claim.text(), "--wait", BOARD_WAIT, "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Value v = parse_json(o.out);
    // Each member is present even when the board reported nothing for it, so a reader of the
    // document can rely on a fixed set of keys.
    EXPECT_EQ(keys(v), (std::vector<std::string>{"schema", "printer", "protocol", "state", "busy", "stage", "file",
                                                 "progress", "layer", "layer_count", "elapsed_s", "remaining_s",
                                                 "uv_led_c", "chamber_c", "job_id", "film_lifts", "film_lifts_max",
                                                 "camera", "error"}));
    EXPECT_EQ(v.find("printer")->string, "board-1");
    EXPECT_EQ(v.find("protocol")->string, "sdcp-3");
    // The document keeps the exact 61 seconds that the text line rounds up to 2 minutes.
    EXPECT_EQ(v.find("remaining_s")->uint_value + static_cast<std::uint64_t>(v.find("remaining_s")->int_value), 61U);
    // 31.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(v.find("uv_led_c")->float_value, 31.5);
    // The board sent no chamber temperature, and its error number was 0. Both come out as null,
    // neither as 0 nor as an empty text.
    EXPECT_EQ(v.find("chamber_c")->kind, core_base::record::Kind::Null);
    EXPECT_EQ(v.find("error")->kind, core_base::record::Kind::Null);
    EXPECT_EQ(v.find("job_id")->string, "t-9");
}

TEST(PrinterStatus, ABoardNameWithControlsPrintsOneLine) {
    // The raw newline and escape byte reach the program through the JSON greeting, so this covers
    // the whole way from the datagram to the printed line.
    auto board = sdcp_board("evil\nname\x1b[2J", R"("CurrentStatus": [0])");
    ASSERT_TRUE(board);
    const Outcome o = quorvel({"printer", "status", board->claim.text(), "--wait", BOARD_WAIT});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "evil\\u{a}name\\u{1b}[2J: idle\n");
}

// The body is JSON inside a JSON string, hence the doubled quoting. Progress is a percentage here,
// not the fraction that `State` uses, so 42.0 must print as 42%. The 90 s left round up to 2 min,
// and the numeric id 12 becomes the text `12` in the document. No file is named, so the line has
// none.
constexpr const char* PRUSA_STATUS =
    R"("GET /api/v1/status": {"status": 200, "body": "{\"printer\": {\"state\": \"PRINTING\"}, \"job\": {\"id\": 12, \"progress\": 42.0, \"time_remaining\": 90}}"})";

TEST(PrinterStatus, APrusaMachineTheKeyWinsAndTheHostIsTrimmed) {
    auto server = prusalink_peer::start(R"({"auth": {"mode": "key", "key": "key-Zq81"}, "routes": {)" +
                                        std::string(PRUSA_STATUS) + "}}");
    ASSERT_TRUE(server);
    // A password on the command line meets a key from the environment, and the key is used
    // although the command line might be expected to win. The spaces around the host must be gone
    // from both the request and the printed name.
    const Outcome o = quorvel({"-vv", "printer", "status", "--prusalink", " " + server->host() + " ", "--password",
                               "pass-Zq81"},
                              {{"QUORVEL_PRUSALINK_KEY", "key-Zq81"}, {"RUST_LOG", "trace"}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, server->host() + ": printing, 42%, 2 min left\n");
    EXPECT_EQ(o.err.find("Zq81"), std::string::npos) << o.err;
    const auto seen = server->requests();
    // Exactly one request: the program goes straight to the key and does not try the password
    // first.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].header("X-Api-Key"), "key-Zq81");

    const Outcome j = quorvel({"printer", "status", "--prusalink", server->host(), "--key", "key-Zq81", "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    const Value v = parse_json(j.out);
    EXPECT_EQ(v.find("protocol")->string, "prusalink");
    EXPECT_EQ(v.find("job_id")->string, "12");
    EXPECT_EQ(j.out.find("Zq81"), std::string::npos);

    // A refused key: the chain names the printer, never the key.
    const Outcome bad = quorvel({"printer", "status", "--prusalink", server->host()},
                                {{"QUORVEL_PRUSALINK_KEY", "wrong-Zq81"}, {"RUST_LOG", "trace"}});
    EXPECT_EQ(bad.status, 1);
    // Only the start of the message is checked, because the cause after the colon comes from the
    // refusal. The marker check that follows reads the whole trace output.
    EXPECT_TRUE(bad.err.find("error: cannot ask " + server->host() + " what it is doing: ") != std::string::npos)
        << bad.err;
    EXPECT_EQ(bad.err.find("Zq81"), std::string::npos) << bad.err;
}

// ---------------------------------------------------------------------------------------
// send.

TEST(PrinterSend, JsonWithoutStartReportsNotStarted) {
    core_base::testing::TempDir dir;
    const std::string file = (dir / "cube.sl1").string();
    // The unnamed stream is destroyed at the semicolon, which flushes and closes the file before
    // the program opens it.
    std::ofstream(file) << "sliced bytes";
    // A machine that takes uploads by PUT.
    auto server = prusalink_peer::start(
        R"({"auth": {"mode": "key", "key": "k"}, "routes": {"GET /api/version": {"status": 200, "body": )"
        R"("{\"api\": \"2.0.0\", \"text\": \"PrusaLink\", \"capabilities\": {\"upload-by-put\": true}}"}}})");
    ASSERT_TRUE(server);
    // Only the version route is scripted, to announce uploads by PUT. The upload itself gets the
    // server's default answer, which is enough for status 0.
    const Outcome o = quorvel({"printer", "send", file, "--prusalink", server->host(), "--json"},
                              {{"QUORVEL_PRUSALINK_KEY", "k"}});
    ASSERT_EQ(o.status, 0) << o.err;
    const Value v = parse_json(o.out);
    EXPECT_EQ(keys(v), (std::vector<std::string>{"schema", "printer", "protocol", "file", "started"}));
    EXPECT_EQ(v.find("file")->string, "cube.sl1");
    // The member is there and false without `--start`, so a script can tell an uploaded file from
    // a running print.
    EXPECT_FALSE(v.find("started")->boolean);

    const Outcome text = quorvel({"printer", "send", file, "--prusalink", server->host()}, {{"QUORVEL_PRUSALINK_KEY", "k"}});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "cube.sl1 is on " + server->host() + "\n");
    // A PrusaLink send never draws a bar, even on a terminal.
    Spawn s{.args = {PROGRAM, "printer", "send", file, "--prusalink", server->host()},
            .env = clean_env({{"QUORVEL_PRUSALINK_KEY", "k"}}),
            .stderr_on_terminal = true};
    const Outcome tty = run(s);
    EXPECT_EQ(tty.status, 0);
    // The bar's label reads `to <printer>`, as the SDCP test below shows, so a missing `to ` means
    // that no bar was drawn.
    EXPECT_EQ(tty.err.find("to "), std::string::npos) << tty.err;
}

TEST(PrinterSend, NeitherKeyNorPasswordAppearsEvenAtTrace) {
    core_base::testing::TempDir dir;
    const std::string file = (dir / "cube.sl1").string();
    std::ofstream(file) << "sliced bytes";
    auto server = prusalink_peer::start(
        R"({"auth": {"mode": "digest", "user": "maker", "password": "pass-Wy47"}, "routes": {"GET /api/version": )"
        R"({"status": 200, "body": "{\"api\": \"2.0.0\", \"text\": \"PrusaLink\", \"capabilities\": )"
        R"({\"upload-by-put\": true}}"}, "POST /api/v1/files/local/cube.sl1": {"status": 204}}})");
    ASSERT_TRUE(server);
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        int status;
    };
    // Each credential ends in `Wy47`, whether right or wrong, so one search covers both streams in
    // each case, on success and on refusal alike.
    const std::vector<Case> cases = {
        // The password from the environment, the print started.
        {{"-vv", "printer", "send", file, "--prusalink", server->host(), "--user", "maker", "--start"},
         {{"QUORVEL_PRUSALINK_PASSWORD", "pass-Wy47"}},
         0},
        // A wrong password on the command line: refused.
        {{"-vv", "printer", "send", file, "--prusalink", server->host(), "--user", "maker", "--password", "bad-Wy47"},
         {},
         1},
        // A key the machine does not take (it speaks Digest): refused.
        {{"-vv", "printer", "send", file, "--prusalink", server->host(), "--json"}, {{"QUORVEL_PRUSALINK_KEY", "key-Wy47"}}, 1},
    };
    for (const Case& c : cases) {
        // The case is const, so its environment is copied before the trace setting is added.
        auto env = c.env;
        env["RUST_LOG"] = "trace";
        const Outcome o = quorvel(c.args, env);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out.find("Wy47"), std::string::npos) << o.out;
        EXPECT_EQ(o.err.find("Wy47"), std::string::npos) << o.err;
        // Trace really was on: the run said more than its result.
        EXPECT_NE(o.err.find("TRACE"), std::string::npos) << o.err;
    }
    // Only the first case passes `--start`, so an authorized POST can come only from it. A POST
    // without valid credentials is not counted. Without this check the secrecy tests could pass on
    // a run that never got as far as starting the print.
    bool started = false;
    for (const auto& r : server->requests()) started = started || (r.method == "POST" && r.authorized);
    EXPECT_TRUE(started);
}

// A sliced file of two chunks (1 MiB, then one byte).
std::string two_chunks(const core_base::testing::TempDir& dir) {
    const std::string file = (dir / "cube.ctb").string();
    // (1 << 20) + 1 = 1,048,577 bytes: one byte over the chunk size forces a second chunk, which
    // leaves a point between the two at which a cancelled upload can stop.
    std::ofstream(file) << std::string((1U << 20) + 1, 'x');
    return file;
}

TEST(PrinterSend, TheBarOnlyOnATerminalAndNotWhenSilenced) {
    core_base::testing::TempDir dir;
    const std::string file = two_chunks(dir);
    // The braces are in the name because text of that kind would be altered if the label were used
    // as a format template.
    auto board = sdcp_board("board{1}", R"("CurrentStatus": [0])");
    ASSERT_TRUE(board);
    Spawn s{.args = {PROGRAM, "printer", "send", file, board->claim.text(), "--wait", BOARD_WAIT},
            .env = clean_env(),
            .stderr_on_terminal = true};
    const Outcome tty = run(s);
    EXPECT_EQ(tty.status, 0) << tty.err;
    EXPECT_EQ(tty.out, "cube.ctb is on board{1}\n");
    // The label is drawn as it is, braces and all; the bar is erased at the end.
    EXPECT_NE(tty.err.find(" 0 B/0 B to board{1}, 0s left"), std::string::npos) << tty.err;
    // Carriage return followed by `ESC [K` goes back to the first column and clears the line, so
    // nothing of the bar is left behind the shell prompt.
    EXPECT_TRUE(tty.err.ends_with("\r\x1b[K")) << tty.err;
    // --json and -q silence it through the same rule (progress::shown, tested with the
    // bar itself); one silenced run here.
    Spawn quiet = s;
    // Still on a terminal, so the option alone accounts for the missing bar.
    quiet.args.push_back("--no-progress");
    const Outcome q = run(quiet);
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.err.find("board{1}"), std::string::npos) << q.err;
    // On a pipe: no bar.
    const Outcome piped = quorvel({"printer", "send", file, board->claim.text(), "--wait", BOARD_WAIT, "--start"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, "board{1} is printing cube.ctb\n");
    const auto cmds = board->commands();
    // Three sends went to the same board and its log covers them all. Only the last had `--start`,
    // so a single 128 also proves that the first two started nothing.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 128U), 1) << cmds.size();
}

TEST(PrinterSend, CtrlCDuringASlowUploadCancelsItAndStartsNothing) {
    core_base::testing::TempDir dir;
    const std::string file = two_chunks(dir);
    // The upload answer is held back for 1.5 s, which leaves time for the signal to arrive while
    // the program waits for it.
    auto board = sdcp_board("board-1", R"("CurrentStatus": [0])",
                            R"([{"status": 200, "body": {"success": true}, "delay": 1.5}])");
    ASSERT_TRUE(board);
    Spawn s{.args = {PROGRAM, "printer", "send", file, board->claim.text(), "--wait", BOARD_WAIT, "--start", "--json"},
            .env = clean_env(),
            .stderr_on_terminal = false};
    // Runs beside the test, unlike `run`, so that the log can be watched and the signal sent in
    // mid-upload.
    Child child(s);
    // The first chunk is on its way once the board has logged its POST (no bar on a
    // pipe to wait for); the link asks the stop check when the slowed answer comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool posting = false;
    while (!posting && std::chrono::steady_clock::now() < deadline) {
        // The file is opened anew on each turn to see what the board has added since.
        std::ifstream in(board->log.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        posting = text.find("\"upload\"") != std::string::npos || text.find("uploadFile") != std::string::npos;
        if (!posting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Stops here if the loop ran into its deadline: a signal sent before the upload would test
    // something else.
    ASSERT_TRUE(posting);
    child.send(SIGINT);
    const Outcome o = child.finish();
    // 130 is 128 + 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
    EXPECT_EQ(o.status, 130) << o.err;
    EXPECT_EQ(o.err, "error: cannot send " + file + " to board-1: cancelled\n");
    const auto cmds = board->commands();
    // `--start` was given, so only the cancellation can have kept command 128 from being sent.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 128U), 0);
}

TEST(PrinterSend, AnUploadInterruptedByCtrlCStopsAndStartsNothing) {
    // The PrusaLink PUT asks the stop check all through the transfer: an interrupt
    // during the slowed answer stops the upload there, and the start is not asked for.
    core_base::testing::TempDir dir;
    const std::string file = (dir / "cube.sl1").string();
    std::ofstream(file) << "sliced bytes";
    auto server = prusalink_peer::start(
        R"({"auth": {"mode": "key", "key": "k"}, "routes": {"GET /api/version": {"status": 200, "body": )"
        R"("{\"api\": \"2.0.0\", \"text\": \"PrusaLink\", \"capabilities\": {\"upload-by-put\": true}}"},)"
        R"("PUT /api/v1/files/local/cube.sl1": {"status": 201, "delay": 1.5}}})");
    ASSERT_TRUE(server);
    Spawn s{.args = {PROGRAM, "printer", "send", file, "--prusalink", server->host(), "--start"},
            .env = clean_env({{"QUORVEL_PRUSALINK_KEY", "k"}})};
    Child child(s);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Asks the server itself whether the PUT has arrived; this replaces the board log that the
    // SDCP test watches.
    auto put_seen = [&] {
        for (const auto& r : server->requests()) {
            if (r.method == "PUT") return true;
        }
        return false;
    };
    while (!put_seen() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(put_seen());
    child.send(SIGINT);
    const Outcome o = child.finish();
    EXPECT_EQ(o.status, 130) << o.err;
    EXPECT_EQ(o.err, "error: cannot send " + file + " to " + server->host() + ": cancelled\n");
    EXPECT_EQ(o.out, "");
    // On this protocol the start is a POST of its own after the PUT, so the absence of any POST
    // means that the print was not asked for.
    for (const auto& r : server->requests()) EXPECT_NE(r.method, "POST") << r.path;
}

// A printer that answers one byte every 5 s holds an upload for minutes (its whole-call
// limits are 60 s and 1,200 s, and a dripping answer stays just busy enough): the first
// Ctrl-C ends the send within about a second, on both protocols, and starts nothing.
TEST(PrinterSend, CtrlCIsHeardWhileThePrinterDripsItsAnswer) {
    using Clock = std::chrono::steady_clock;
    core_base::testing::TempDir dir;
    const std::string sliced = (dir / "cube.sl1").string();
    std::ofstream(sliced) << "sliced bytes";
    const std::string chunks = two_chunks(dir);

    auto prusa = prusalink_peer::start(
        R"({"auth": {"mode": "key", "key": "k"}, "routes": {"GET /api/version": {"status": 200, "body": )"
        R"("{\"api\": \"2.0.0\", \"text\": \"PrusaLink\", \"capabilities\": {\"upload-by-put\": true}}"},)"
        R"("PUT /api/v1/files/local/cube.sl1": {"status": 201, "body": "{}", "drip": 5}}})",
        60.0);
    ASSERT_TRUE(prusa);
    // One byte every 5 s keeps the connection alive, so a timeout for silence alone would not end
    // the wait. The interrupt has to be noticed while the answer is still being read.
    auto board = sdcp_board("board-1", R"("CurrentStatus": [0])", R"([{"body": {"success": true}, "drip": 5}])");
    ASSERT_TRUE(board);
    const auto put_taken = [&] {
        // Kept in a local so that `begin` and `end` refer to the same list.
        const auto seen = prusa->requests();
        return std::any_of(seen.begin(), seen.end(), [](const prusalink_peer::Seen& r) { return r.method == "PUT"; });
    };
    const auto chunk_taken = [&] {
        std::ifstream in(board->log.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("\"upload\"") != std::string::npos;
    };
    // `held` lets one loop serve both protocols: it asks the PrusaLink server for a PUT in one
    // case and searches the board's log in the other. Both functions refer to the server and the
    // board above, which therefore have to outlive the table.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<bool()> held;  // the printer has taken the request it then drips the answer to
        std::string err;
    };
    const std::vector<Case> cases{
        {"PrusaLink", {PROGRAM, "printer", "send", sliced, "--prusalink", prusa->host(), "--start"}, put_taken,
         "error: cannot send " + sliced + " to " + prusa->host() + ": cancelled\n"},
        {"SDCP", {PROGRAM, "printer", "send", chunks, board->claim.text(), "--wait", BOARD_WAIT, "--start"},
         chunk_taken, "error: cannot send " + chunks + " to board-1: cancelled\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(Spawn{.args = c.args, .env = clean_env({{"QUORVEL_PRUSALINK_KEY", "k"}}),
                          .stderr_on_terminal = false});
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!c.held() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(c.held()) << "the printer never took the upload";
        // Taken before the signal is sent, so the measured time includes its delivery and the
        // whole shutdown of the program.
        const auto interrupted = Clock::now();
        child.send(SIGINT);
        const Outcome o = child.finish();
        const auto ended = Clock::now();
        EXPECT_EQ(o.status, 130) << o.err;
        EXPECT_EQ(o.err, c.err);
        // About a second; generous for a loaded machine, far below the minutes of the drip.
        EXPECT_LT(ended - interrupted, std::chrono::seconds(5));
    }
    // Checked after both cases, since both runs asked for `--start` and neither may have got that
    // far.
    for (const auto& r : prusa->requests()) EXPECT_NE(r.method, "POST") << r.path;
    const auto cmds = board->commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 128U), 0);
}

// ---------------------------------------------------------------------------------------
// discover, inside a namespace of the test's own only.

void skip_or_check(const peers::NamespaceRun& r) {
    // `GTEST_SKIP` returns from this function only, not from the test that called it. Each test
    // therefore makes this call its last statement. The skip is looked at first, so a machine that
    // cannot make a namespace does not report a failure.
    if (r.skipped) GTEST_SKIP() << "no network namespace could be made here: " << r.message;
    EXPECT_TRUE(r.ok) << r.message;
}

// Returns an empty string on a match and otherwise a description of the first difference. The
// namespace bodies report by returned text and not by gtest macros, so they pass the first
// non-empty result straight on. The status comes first, because with a wrong one stderr tells more
// than stdout.
std::string expect(const Outcome& o, int status, const std::string& out, const std::string& what) {
    if (o.status != status) return what + ": status " + std::to_string(o.status) + ", " + o.err;
    if (o.out != out) return what + ": printed \"" + o.out + "\"";
    return {};
}

TEST(PrinterDiscover, NothingAnswering) {
    // The veth pair gives the probe an interface to go out on. Without one, the command fails as
    // in the last test and never reports an empty result.
    skip_or_check(peers::in_namespace({.veth = true}, []() -> std::string {
        if (auto e = expect(run(PROGRAM, {"printer", "discover", "--wait", "0.5"}, clean_env()), 0,
                            "No board answered within 0.5 s\n", "--wait 0.5");
            !e.empty()) {
            return e;
        }
        // With `-q` the notice that nothing answered disappears, and the status stays 0: finding
        // no board is not an error.
        if (auto e = expect(run(PROGRAM, {"printer", "discover", "--wait", "0.3", "-q"}, clean_env()), 0, "", "-q");
            !e.empty()) {
            return e;
        }
        // The document is printed in full with an empty list, so a reader of the JSON needs no
        // special case for an empty network.
        if (auto e = expect(run(PROGRAM, {"printer", "discover", "--wait", "0.3", "--json"}, clean_env()), 0,
                            "{\n  \"schema\": 1,\n  \"printers\": []\n}\n", "--json");
            !e.empty()) {
            return e;
        }
        if (auto e = expect(run(PROGRAM, {"printer", "discover"}, clean_env()), 0, "No board answered within 2 s\n",
                            "default wait");
            !e.empty()) {
            return e;
        }
        // A wait that makes no sense is refused with status 1 here too, as in the tests of
        // `status`.
        const Outcome bad = run(PROGRAM, {"printer", "discover", "--wait", "-1"}, clean_env());
        if (bad.status != 1 || !bad.err.starts_with("error: -1 s is not a wait")) return "--wait -1: " + bad.err;
        return {};
    }));
}

TEST(PrinterDiscover, TwoBoardsOneWithControlsInItsName) {
    skip_or_check(peers::in_namespace({.veth = true, .board_addresses = {"10.9.0.3"}}, []() -> std::string {
        // Listening on every address lets the responder hear a probe that is not sent to one board
        // alone. The greeting holds no address, so the ones printed below must come from the
        // sender of each datagram, which is why each answer needs its own `from`.
        auto udp = responder("0.0.0.0", {{"10.9.0.3", greeting("Second\r\n\x1b]0;x\x07", "b", "V1.0.0")},
                                         {"10.9.0.2", greeting("First", "a")}});
        if (!udp) return "the responder did not start";
        const Outcome o = run(PROGRAM, {"printer", "discover", "--wait", "0.7"}, clean_env());
        if (auto e = expect(o, 0,
                            "10.9.0.2  First  Saturn  sdcp-3\n10.9.0.3  Second\\u{d}\\u{a}\\u{1b}]0;x\\u{7}  Saturn  sdcp-1\n", "text");
            !e.empty()) {
            return e;
        }
        const Outcome j = run(PROGRAM, {"printer", "discover", "--wait", "0.7", "--json"}, clean_env());
        if (j.status != 0) return "json: " + j.err;
        auto v = core_base::json::parse(j.out);
        if (!v) return "json unreadable: " + j.out;
        const auto* printers = v->find("printers");
        if (printers == nullptr || printers->array.size() != 2) return "json: " + j.out;
        if (keys(printers->array[1]) != std::vector<std::string>{"address", "brand", "brand_id", "firmware",
                                                                "mainboard_id", "model", "name", "protocol",
                                                                "transport"}) {
            return "members out of order: " + j.out;
        }
        // The parsed document must give back the raw characters. Only the text line swaps them for
        // visible escapes.
        if (printers->array[1].find("name")->string != "Second\r\n\x1b]0;x\x07") return "name changed: " + j.out;
        return {};
    }));
}

TEST(PrinterDiscover, OnlyLoopbackMeansTheProbeWentNowhere) {
    skip_or_check(peers::in_namespace({.veth = false}, []() -> std::string {
        const Outcome o = run(PROGRAM, {"printer", "discover", "--wait", "0.3"}, clean_env());
        // A probe that could not be sent is an error with status 1, kept apart from the status 0
        // of a probe that nobody answered. Only the start is compared, as the rest gives the
        // cause.
        if (o.status != 1 || !o.err.starts_with("error: the discovery probe went out on no interface: ")) {
            return "status " + std::to_string(o.status) + ": " + o.err;
        }
        return {};
    }));
}

}  // namespace
