/*
 * Drives a printer control connection and the picture download against Python peers on claimed
 * loopback addresses, then checks both the returned values and what the peers logged. A test
 * builds a table of canned answers per command, and open() hands it to the WebSocket board and
 * returns a Session holding the board and the connected Control. Answers to one command are used
 * up in the order listed, so the calls in a test must follow the order of its table.
 * Board::requests() then reads back what really went over the wire. The tests of activity() and of
 * reading a Task record need no peer.
 */
#include "net_sdcp/task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>  // peers.hpp uses std::strerror
#include <fstream>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "net_sdcp/control.hpp"
#include "peers.hpp"

namespace {

using core_base::record::Value;
using net_sdcp::control::Control;
using net_sdcp::error::SdcpError;
using net_sdcp::printer::Transport;
using net_sdcp::task::SliceInformation;
using net_sdcp::task::Task;
using namespace std::chrono_literals;

// The source folder comes from a macro that must be a string literal. open() pastes this path into
// a single-quoted Python string.
const std::string WS_BOARD = std::string(QUORVEL_SOURCE_DIR) + "/engine/net-sdcp/tests/peers/ws_board.py";

// Waits short enough for tests, yet whole seconds where a message prints them: busy at 1000 ms is
// what "timed out after 1 s" is compared with. busy_pause has to stay well below busy, since the
// busy test expects at least two status requests within that wait.
net_sdcp::timings::Timings short_timings() {
    net_sdcp::timings::Timings t;
    t.answer = 2000ms;
    t.status = 1000ms;
    t.attributes = 300ms;
    t.refresh_slice = 50ms;
    t.busy = 1000ms;
    t.busy_pause = 100ms;
    return t;
}

// The WebSocket board peer on a claimed 127.0.0.N, answering by the table `respond`
// (see ws_board.py), with the log of what it received.
struct Board {
    explicit Board(peers::Claim c) : claim(std::move(c)) {}
    peers::Claim claim;
    peers::TempFile script{"task-script"};
    peers::TempFile log{"task-log"};
    // Empty until open() has started Python. Declared last, so it is destroyed first, while the
    // script, the log and the claim still exist.
    std::optional<peers::Process> process;

    // The mainboard id must stay "MB1", because the canned answers and reports carry it in their
    // topics. The parsed address is dereferenced unchecked, which relies on the claim giving a
    // well-formed one.
    [[nodiscard]] net_sdcp::printer::Printer printer() const {
        net_sdcp::printer::Printer p;
        p.name = "Lab";
        p.address = *net_sdcp::printer::Address::parse(claim.text());
        p.mainboard_id = "MB1";
        p.brand_id = "brand";
        p.transport = Transport::WebSocket;
        return p;
    }
    // The requests it received, as parsed JSON, in order.
    [[nodiscard]] std::vector<Value> requests() const {
        std::vector<Value> out;
        std::ifstream in(log.path());
        for (std::string line; std::getline(in, line);) {
            // Reads the log from the start on each call, so a later call also sees requests logged
            // in between.
            auto v = core_base::json::parse(line);
            // A line that does not parse is passed over. One that does must have an "event" key,
            // as the result of find is used unchecked; events other than "text" hold no request.
            if (!v || v->find("event")->string != "text") continue;
            // The message is JSON text inside a JSON string, hence the second parse. Text that is
            // not JSON is left out of the result.
            if (auto r = core_base::json::parse(v->find("data")->string)) out.push_back(std::move(*r));
        }
        return out;
    }
};

// An answer to the request being answered with this payload.
std::string answer(std::uint32_t cmd, const std::string& payload) {
    // The table is written before any request exists, so the answer carries $RID where the token
    // of the request belongs. The payload is pasted in raw and must be a complete JSON value, such
    // as {"Ack": 1}.
    return R"({"Topic": "sdcp/response/MB1", "Data": {"Cmd": )" + std::to_string(cmd) +
           R"(, "RequestID": "$RID", "Data": )" + payload + "}}";
}

// The list of codes is given as JSON text, for instance "[0, 2]". The report has a topic of its
// own and no RequestID, so it is not itself the answer to a request.
std::string status_report(const std::string& current, std::uint32_t print_status = 0) {
    return R"({"Topic": "sdcp/status/MB1", "Status": {"CurrentStatus": )" + current +
           R"(, "PrintInfo": {"Status": )" + std::to_string(print_status) + "}}}";
}

// The status answer and report every Cmd 0 gets.
std::string status_answers(const std::string& current, std::uint32_t print_status = 0) {
    // One list with two messages: first the Ack, then the report with the status itself. The same
    // list serves repeated requests, which the test with eight starts depends on.
    return R"("0": [[)" + answer(0, R"({"Ack": 0})") + ", " + status_report(current, print_status) + "]]";
}

// One list of messages per request of a command, in order.
std::string per_request(std::uint32_t cmd, const std::vector<std::string>& payloads) {
    // For example, per_request(386, {a, b}) gives "386": [[answer a], [answer b]]: the first
    // request gets a, the second b. Each payload becomes a list of a single message.
    std::string out = "\"" + std::to_string(cmd) + "\": [";
    for (std::size_t i = 0; i < payloads.size(); ++i) out += (i ? ", [" : "[") + answer(cmd, payloads[i]) + "]";
    return out + "]";
}

// The control is declared after the board and so destroyed before it, closing the connection while
// the board is still there. The order also matches the braces in the return of open().
struct Session {
    Board board;
    Control control;
};

// The entries of respond are members of a JSON object, such as those from per_request(), and are
// joined with commas. An empty list gives a board that accepts the connection and answers nothing.
// When a step fails the result is empty, so a test has to check it before use.
std::optional<Session> open(const std::vector<std::string>& respond,
                             const net_sdcp::timings::Timings& timings = short_timings()) {
    auto claim = peers::Claim::take({{3030, SOCK_STREAM}});
    if (!claim) {
        ADD_FAILURE() << "no free loopback address";
        return std::nullopt;
    }
    Board board(std::move(*claim));
    std::string table;
    for (const auto& r : respond) table += (table.empty() ? "" : ", ") + r;
    // Written before the start, since the peer is given only the path of the script.
    board.script.write("{\"respond\": {" + table + "}}");
    // Running the file under the name __main__ makes it behave as if started directly, with the
    // list below as its arguments.
    auto started = peers::python("import runpy; runpy.run_path('" + WS_BOARD + "', run_name='__main__')",
                                 {"--host", board.claim.text(), "--script", board.script.path(), "--log",
                                  board.log.path(), "--lifetime", "20"});
    if (!started) return std::nullopt;
    board.process = std::move(started->first);
    auto control = Control::connect(board.printer(), 2000ms, timings);
    if (!control) {
        ADD_FAILURE() << control.error().debug();
        return std::nullopt;
    }
    return Session{std::move(board), std::move(*control)};
}

// The parser may hold an integer as signed or unsigned, so the kind decides which member is read.
// The value must be a non-negative integer: -1 would come out as 18446744073709551615.
std::uint64_t number(const Value& v) {
    return v.kind == core_base::record::Kind::Int ? static_cast<std::uint64_t>(v.int_value) : v.uint_value;
}

// The commands the board received, in order.
std::vector<std::uint64_t> commands(const Board& board) {
    std::vector<std::uint64_t> out;
    // Relies on each request having Data and Cmd; a request without them would dereference null.
    for (const auto& r : board.requests()) out.push_back(number(*r.find("Data")->find("Cmd")));
    return out;
}

// Zeros count only when nothing else is there: {2, 0} gives 2 although 0 comes last, and {1, 0, 3}
// gives 3. All zeros give 0, which differs from the empty list, where there is no activity at all.
TEST(BoardActivityTest, IsTheLastNonZeroCode) {
    const std::vector<std::pair<std::vector<std::uint32_t>, std::optional<std::uint32_t>>> cases = {
        {{}, std::nullopt}, {{0}, 0U}, {{0, 0}, 0U}, {{1}, 1U}, {{0, 2}, 2U}, {{2, 0}, 2U}, {{1, 0, 3}, 3U}};
    for (const auto& [codes, want] : cases) {
        net_sdcp::printer::Status s;
        s.current_status = codes;
        EXPECT_EQ(net_sdcp::control::activity(s), want) << codes.size();
    }
}

// Unknown keys are ignored and absent ones keep their defaults, but a key that is present with a
// wrong type or range fails the whole read.
TEST(TaskRecordTest, ReadsLeniently) {
    auto t = core_base::json::read<Task>(
        R"({"TaskId": "t1", "TaskName": "a", "TaskName": "b", "BeginTime": 5000000000, "Other": [1],
            "SliceInformation": {"print_time": 12}})");
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->task_id, "t1");
    EXPECT_EQ(t->task_name, "b");  // the last of a repeated key
    // Larger than 4294967295, so the field has to be wider than 32 bits.
    EXPECT_EQ(t->begin_time, 5000000000U);
    ASSERT_TRUE(t->slice_information);
    // Only print_time was given, as an integer; it reads as 12.0 and the other two members stay 0.
    EXPECT_EQ(*t->slice_information, (SliceInformation{0, 12.0, 0.0}));
    // Null stands for absent here, so the record equals a default Task. The same null for TaskName
    // is refused below.
    auto none = core_base::json::read<Task>(R"({"SliceInformation": null})");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, Task{});
    // In turn: null for a string, a negative number for an unsigned field, 4294967296, which is
    // one more than 32 bits hold, and a string for a number inside the nested record.
    for (const char* bad : {R"({"TaskName": null})", R"({"BeginTime": -1})", R"({"TaskStatus": 4294967296})",
                            R"({"SliceInformation": {"volume": "1"}})"}) {
        EXPECT_FALSE(core_base::json::read<Task>(bad)) << bad;
    }
}

// Every refusal of Cmd 128 names the reason of its Ack; Ack 1 while printing is
// refused at once.
TEST(BoardCommandsTest, RefusalsNameTheBoardsReason) {
    // Ack 9 has no wording of its own and falls back to "no reason given". The order matters: the
    // board deals out the Acks in this order and the loop below expects them so.
    const std::vector<std::pair<std::uint32_t, std::string>> starts = {
        {1, "it is busy"},
        {2, "the file is not there"},
        {3, "the file failed its MD5 check"},
        {4, "the file could not be read"},
        {5, "the masks do not match its panel"},
        {6, "it does not recognise the file format"},
        {7, "the file was sliced for another machine"},
        {9, "no reason given"},
    };
    std::vector<std::string> start_acks;
    for (const auto& [ack, reason] : starts) start_acks.push_back(R"({"Ack": )" + std::to_string(ack) + "}");
    // Status [1] with print status 0 means printing but not checking a file, so each start goes
    // out once. Were Ack 1 tried again, the retry would use up the answer meant for the next case
    // and shift all that follow.
    auto s = open({status_answers("[1]"), per_request(128, start_acks),
                   per_request(386, {R"({"Ack": 1})", R"({"Ack": 2})", R"({"Ack": 3})"}),
                   per_request(129, {R"({"Ack": 4})"})});
    ASSERT_TRUE(s);
    for (const auto& [ack, reason] : starts) {
        SCOPED_TRACE(ack);
        auto r = s->control.start_print("cube.ctb", 0);
        ASSERT_FALSE(r);
        ASSERT_TRUE(r.error().is<SdcpError::PrintRefused>()) << r.error().debug();
        EXPECT_EQ(r.error().get<SdcpError::PrintRefused>()->ack, ack);
        EXPECT_EQ(r.error().message(), "the printer refused to start printing: " + reason);
    }
    // The wordings for Acks 1, 2 and 3 of Cmd 386, in the order the board gives them. The same Ack
    // number has a different meaning here than for Cmd 128.
    const std::vector<std::string> cameras = {
        "the printer refused to stream its camera: it is already streaming to as many viewers as it allows",
        "the printer refused to stream its camera: it has no camera",
        "the printer refused to stream its camera: no reason given"};
    for (const auto& message : cameras) {
        auto r = s->control.video(true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), message);
    }
    // The second argument is the verb phrase that ends up in the refusal message. This command has
    // no table of reasons, so only the number in the error tells refusals apart.
    auto paused = s->control.ask(net_sdcp::control::cmd::PAUSE, "pause");
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().message(), "the printer refused to pause: no reason given");
    EXPECT_EQ(paused.error().get<SdcpError::CommandRefused>()->ack, 4U);

    // Each start was one status refresh and one Cmd 128; the StartPrint data as given.
    const auto requests = s->board.requests();
    // Guards the index below: requests[0] is the status refresh of the first start and requests[1]
    // its Cmd 128.
    ASSERT_GE(requests.size(), 2U);
    EXPECT_EQ(core_base::json::to_string(*requests[1].find("Data")->find("Data")),
              R"({"Filename":"cube.ctb","StartLayer":0})");
    EXPECT_EQ(requests[1].find("Topic")->string, "sdcp/request/MB1");
}

// A board that stays busy receiving a file ([0, 2]) is waited for, refreshed between
// pauses, and given up after the busy wait; Cmd 128 never goes out.
TEST(BoardCommandsTest, StartPrintWaitsWhileTheBoardIsBusy) {
    // The last non-zero code of [0, 2] is 2, so the activity is 2 on each refresh and the wait can
    // end only by running out.
    auto s = open({status_answers("[0, 2]")});
    ASSERT_TRUE(s);
    auto r = s->control.start_print("cube.ctb", 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the printer checking the file timed out after 1 s");
    const auto sent = commands(s->board);
    // Two or more status requests show that the status was asked for again during the wait instead
    // of being judged once.
    EXPECT_GE(sent.size(), 2U);
    for (auto c : sent) EXPECT_EQ(c, 0U);
}

TEST(BoardCommandsTest, StartPrintOnABoardCheckingAFileWaitsToo) {
    // The current status is [1] as in the refusal test, where the command went out at once. Only
    // the print status of 10 differs, so that value alone must make the start wait.
    auto s = open({status_answers("[1]", 10)});
    ASSERT_TRUE(s);
    auto r = s->control.start_print("cube.ctb", 0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<SdcpError::TimedOut>());
}

// [1, 0, 3] is activity 3: neither printing nor busy, so the command goes at once.
// Ack 1 while idle is tried again with a new token after a refresh.
TEST(BoardCommandsTest, StartPrintRetriesABusyAnswerWhileIdle) {
    auto timings = short_timings();
    timings.busy = 10000ms;  // the retry must come well before the end of the busy wait
    // The second answer has no Ack at all, and the start still succeeds: a missing Ack counts as
    // accepted.
    auto s = open({status_answers("[1, 0, 3]"), per_request(128, {R"({"Ack": 1})", R"({})"})}, timings);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->control.start_print("cube.ctb", 7));
    const auto requests = s->board.requests();
    std::vector<std::string> start_tokens;
    for (const auto& r : requests) {
        if (number(*r.find("Data")->find("Cmd")) == 128) start_tokens.push_back(r.find("Data")->find("RequestID")->string);
    }
    // Exactly two tries, the first refused and the second accepted. The tokens must differ so that
    // an answer to the first try cannot be taken for one to the second.
    ASSERT_EQ(start_tokens.size(), 2U);
    EXPECT_NE(start_tokens[0], start_tokens[1]);
    // The refresh before the second try is visible here: the status is asked for again before the
    // command is repeated.
    EXPECT_EQ(commands(s->board), (std::vector<std::uint64_t>{0, 128, 0, 128}));
}

// The board acknowledges Cmd 1 but never sends the report that should follow. That is a success
// with default attributes, unlike a status refresh, which fails when nothing comes.
TEST(BoardCommandsTest, AttributesNeverSentGiveEmptyAttributes) {
    auto s = open({per_request(1, {R"({"Ack": 0})"})});
    ASSERT_TRUE(s);
    auto a = s->control.query_attributes();
    ASSERT_TRUE(a) << a.error().debug();
    EXPECT_EQ(a->get(), net_sdcp::printer::Attributes{});
}

// Three answers are lined up for Cmd 320 and three for Cmd 321; each call below uses up the next
// one, so the calls cannot be reordered on their own.
TEST(BoardCommandsTest, HistoryAndTasks) {
    auto s = open({per_request(320, {R"({"Ack": 0})", R"({"Ack": 0, "HistoryData": [1, 2]})",
                                     R"({"Ack": 0, "HistoryData": ["b", "a"]})"}),
                   per_request(321, {R"({"Ack": 0, "HistoryDetailList": [{"TaskId": "t1", "SliceInformation": null},
                                        {"TaskId": "t2", "SliceInformation": {"print_time": 12}}]})",
                                     R"({"Ack": 0, "HistoryDetailList": [{"TaskId": 7}]})", R"({"Ack": 2})"})});
    ASSERT_TRUE(s);
    // Ack 0 without HistoryData is an error with its own message, not an empty history.
    auto missing = s->control.history();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "the board sent an answer without the list it was asked for");
    auto numbers = s->control.history();
    ASSERT_FALSE(numbers);
    EXPECT_TRUE(numbers.error().is<SdcpError::Malformed>());
    auto ids = s->control.history();
    ASSERT_TRUE(ids);
    // The ids come back as the board sent them, "b" before "a", without sorting.
    EXPECT_EQ(*ids, (std::vector<std::string>{"b", "a"}));

    // The answer is not matched against the ids asked for: none are requested here and both
    // records are returned. A null SliceInformation reads as absent.
    auto tasks = s->control.tasks({});
    ASSERT_TRUE(tasks) << tasks.error().debug();
    ASSERT_EQ(tasks->size(), 2U);
    EXPECT_EQ((*tasks)[0].task_id, "t1");
    EXPECT_FALSE((*tasks)[0].slice_information);
    EXPECT_EQ((*tasks)[1].slice_information, (SliceInformation{0, 12.0, 0.0}));
    const std::vector<std::string> two = {"x", "y"};
    // A single record with a number as TaskId makes the whole answer malformed.
    auto bad = s->control.tasks(two);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is<SdcpError::Malformed>());
    auto refused = s->control.tasks(two);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the printer refused to describe its prints: no reason given");

    // The empty list still went out as {"Id":[]}; the ids in the order given.
    std::vector<std::string> data;
    // Cmd 320 sends an empty object as its data, while Cmd 321 sends the list of ids; both are
    // checked from the log.
    for (const auto& r : s->board.requests()) {
        if (number(*r.find("Data")->find("Cmd")) == 321) data.push_back(core_base::json::to_string(*r.find("Data")->find("Data")));
        if (number(*r.find("Data")->find("Cmd")) == 320) {
            EXPECT_EQ(core_base::json::to_string(*r.find("Data")->find("Data")), "{}");
        }
    }
    EXPECT_EQ(data, (std::vector<std::string>{R"({"Id":[]})", R"({"Id":["x","y"]})", R"({"Id":["x","y"]})"}));
}

// Switching off gives no stream even when the answer holds a VideoUrl. When switching on, a url
// that is a number or absent also gives none without failing the call, and the last case gives the
// url although its answer has no Ack.
TEST(BoardCommandsTest, VideoGivesAStreamOnlyWhenSwitchingOn) {
    auto s = open({per_request(386, {R"({"Ack": 0, "VideoUrl": "rtsp://x/1"})", R"({"Ack": 0, "VideoUrl": 5})",
                                     R"({"Ack": 0})", R"({"VideoUrl": "rtsp://x/1"})"})});
    ASSERT_TRUE(s);
    const std::vector<std::pair<bool, std::optional<std::string>>> cases = {
        {false, std::nullopt}, {true, std::nullopt}, {true, std::nullopt}, {true, "rtsp://x/1"}};
    for (const auto& [on, want] : cases) {
        auto got = s->control.video(on);
        ASSERT_TRUE(got) << got.error().debug();
        EXPECT_EQ(*got, want);
    }
    // The switch goes out as the numbers 0 and 1, not as JSON booleans.
    std::vector<std::string> data;
    for (const auto& r : s->board.requests()) data.push_back(core_base::json::to_string(*r.find("Data")->find("Data")));
    EXPECT_EQ(data, (std::vector<std::string>{R"({"Enable":0})", R"({"Enable":1})", R"({"Enable":1})",
                                              R"({"Enable":1})"}));
}

TEST(BoardCommandsTest, NoAnswerTimesOut) {
    auto timings = short_timings();
    timings.answer = 1000ms;
    // With no entry for any command the board takes the request and stays silent, so the wait of
    // 1000 ms runs out and the message says 1 s.
    auto s = open({}, timings);
    ASSERT_TRUE(s);
    auto r = s->control.request(net_sdcp::control::cmd::STATUS);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the printer's reply timed out after 1 s");
    // A late answer would carry the old token: the connection stays usable.
    auto again = s->control.refresh_status();
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is<SdcpError::TimedOut>());
}

// A plain HTTP server on a claimed address that logs every request's path.
const char* PICTURE_SERVER = R"(
import http.server, signal, sys
host, log = sys.argv[1], sys.argv[2]
signal.alarm(20)
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        if self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/ok.png")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        sizes = {"/ok.png": 1000, "/limit.png": 8 * 1024 * 1024, "/big.png": 9 * 1024 * 1024}
        if self.path not in sizes:
            self.send_error(404)
            return
        body = bytes(i % 251 for i in range(sizes[self.path]))
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.HTTPServer((host, 3030), Handler)
print("ready", flush=True)
server.serve_forever()
)";

TEST(PictureTest, FetchesOnlyFromThePrinterItself) {
    // The port is fixed because the server program binds 3030 itself.
    auto claim = peers::Claim::take({{3030, SOCK_STREAM}});
    ASSERT_TRUE(claim);
    peers::TempFile log("picture-log");
    // The program text is passed whole, with the address and the log path as its two arguments.
    auto server = peers::python(PICTURE_SERVER, {claim->text(), log.path()});
    ASSERT_TRUE(server);
    net_sdcp::printer::Printer printer;
    // Only the address is filled in, as it is what decides whether a url is on the printer.
    printer.address = *net_sdcp::printer::Address::parse(claim->text());
    const std::string base = "http://" + claim->text() + ":3030";
    // Reads the log anew on each call. The server writes and closes it before it replies, so once
    // a call has its answer the path is already there.
    const auto paths = [&] {
        std::ifstream in(log.path());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };

    // Refused before any connection: https, another host, a bare path, a user part
    // naming another host, and no host at all.
    for (const std::string& url : {"https://" + claim->text() + ":3030/ok.png", std::string("http://127.0.0.1:3030/ok.png"),
                                  std::string("/ok.png"), "http://" + claim->text() + "@127.0.0.1:3030/ok.png",
                                  std::string("http:///ok.png"), std::string("not a url")}) {
        auto got = net_sdcp::task::picture(printer, url);
        ASSERT_FALSE(got) << url;
        EXPECT_EQ(got.error().message(), "the printer pointed at " + url + ", which is not on the printer");
    }
    // The https url names the claimed address itself, so an empty log shows that it was turned
    // down without a request.
    EXPECT_TRUE(paths().empty());

    auto small = net_sdcp::task::picture(printer, base + "/ok.png");
    ASSERT_TRUE(small) << small.error().debug();
    ASSERT_EQ(small->size(), 1000U);
    // The server fills byte i with i % 251, so byte 300 must be 49. A repeated or shifted block
    // would not match.
    EXPECT_EQ(static_cast<unsigned char>((*small)[300]), 300 % 251);
    // The limit is inclusive: 8388608 bytes pass, while the 9 MiB file below fails.
    auto limit = net_sdcp::task::picture(printer, base + "/limit.png");
    ASSERT_TRUE(limit) << limit.error().debug();
    EXPECT_EQ(limit->size(), net_sdcp::task::PICTURE_LIMIT);

    // Over the limit, and a redirect (never followed): the transfer failed.
    for (const char* path : {"/big.png", "/redirect", "/missing.png"}) {
        auto got = net_sdcp::task::picture(printer, base + path);
        ASSERT_FALSE(got) << path;
        EXPECT_TRUE(got.error().is<SdcpError::Transport>());
        EXPECT_EQ(got.error().message(), "the file transfer failed");
        // The message is the same for all three paths, so the cause behind it is what tells them
        // apart.
        EXPECT_NE(got.error().source(), nullptr);
    }
    // Had the redirect been followed, a second "/ok.png" would stand after "/redirect".
    EXPECT_EQ(paths(), (std::vector<std::string>{"/ok.png", "/limit.png", "/big.png", "/redirect", "/missing.png"}));
}

}  // namespace
