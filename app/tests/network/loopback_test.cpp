// The printer network service end to end: the program's own links (`PrinterLinks`, the
// link layer with its protocols' waits) against the link layer's loopback peers, each
// on a 127.0.0.N of the test's own. Nothing here scans: a scan broadcasts, and that
// only happens inside a network namespace (scan_namespace_test.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "loopback.hpp"
#include "quorvel_app/job/send.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/state/private_folder.hpp"
#include "quorvel_app/status.hpp"

namespace {

namespace network = quorvel_app::network;
namespace send = quorvel_app::job::send;
using links::answer;
using network::Network;
using network::errands::Errand;
using printer_link::control::Action;
using printer_link::state::State;
using printer_profiles::printer::NetworkMachine;
using quorvel_app::status::Status;
using namespace std::chrono_literals;

// Watches, extras, names and answered are all looked up by this string, so it has to agree with
// the mainboard id MB1 that the peers below report. The PrusaLink test builds its own key from the
// server's host instead.
const std::string BOARD_KEY = "sdcp:MB1";

// The program's links, as production makes them.
std::shared_ptr<network::Links> real_links() { return std::make_shared<network::PrinterLinks>(); }

// The latest state the watch of `key` read, if any.
const State* state_of(const Network& net, const std::string& key) {
    // The result points into the network's own map, so it is read before the next poll, which may
    // replace the reading or drop the watch. Looking up with `find` keeps an unknown key from
    // adding an empty watch.
    const auto it = net.watches.find(key);
    if (it == net.watches.end() || !it->second.last) return nullptr;
    // `last` can also hold something other than a state. `get_if` then gives null, so a caller
    // polling for a reading goes on waiting instead of taking that answer for one.
    return std::get_if<State>(&*it->second.last);
}

// A sliced file of `size` bytes in the program's private temporary folder.
struct Sliced {
    // The constructor writes the whole file, and its stream closes when the body ends, so the
    // bytes are on disk before an upload can open the path. The object must outlive the upload,
    // since it owns the folder around the file.
    Sliced(const std::string& name, std::size_t size)
        : folder(*quorvel_app::state::private_folder::PrivateFolder::make(std::filesystem::temp_directory_path())),
          path(folder.path() / name) {
        std::ofstream out(path, std::ios::binary);
        std::string block(size, '\0');
        // A repeating pattern instead of zeros: offsets 0, 1 and 2 give 7, 138 and 269 & 255 = 13.
        // As 131 is odd, 256 bytes in a row take 256 different values before the pattern starts
        // again.
        for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<char>((i * 131U + 7U) & 0xFFU);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // Declared before `path` because members are initialized in declaration order and `path` is
    // built from `folder.path()`. Swapping the two would read a folder that does not exist yet.
    quorvel_app::state::private_folder::PrivateFolder folder;
    std::filesystem::path path;
};

// Uploads `file` to the saved printer `target` as the frame loop's send step does (an
// older job dropped first), marked for removal, and polls until the job ends. Gives
// every distinct transfer report the poll saw.
std::vector<net_sdcp::upload::Transfer> upload(Network& net, Status& status, const network::Target& target,
                                               const std::filesystem::path& file) {
    // Clearing `sent` as well as the job means that what a caller later finds there comes from
    // this upload and not from an earlier one.
    net.sending.reset();
    net.sent.reset();
    // The job shares the network's links and is put straight into `net.sending`, where the polls
    // below pick up its progress and its end. `remove` is what makes the file vanish afterwards,
    // which the callers check.
    net.sending = send::SendJob::spawn(send::SendRequest{.label = net.label(target),
                                                         .wire = network::wire_of(target),
                                                         .action = send::Upload{.path = file, .remove = true}},
                                       net.links);
    std::vector<net_sdcp::upload::Transfer> seen;
    // The condition runs again and again between polls, so it doubles as the recorder. A report is
    // kept only if it differs from the last one kept and has a total: sent values of 0, 0 and 1
    // MiB leave two entries, and a job whose total stays 0 leaves none.
    EXPECT_TRUE(loopback::poll_until(net, status, [&] {
        if (net.sending && (seen.empty() || !(seen.back() == net.sending->transfer)) &&
            net.sending->transfer.total > 0) {
            seen.push_back(net.sending->transfer);
        }
        // The poll that ends the job empties `net.sending` before this looks, so a report arriving
        // with that same poll is not recorded. Callers therefore cannot count on the last entry
        // having `sent` equal to `total`.
        return !net.sending.has_value();
    })) << "the upload did not end";
    return seen;
}

// A status of another kind comes back as a marked text instead of an empty one, so a failed
// comparison shows what the status line really held.
std::string message(const Status& status) {
    const auto* m = status.get<Status::Message>();
    return m != nullptr ? m->text : "(not a message: " + std::string(status.text()) + ")";
}

// ---- A WebSocket board.

TEST(NetworkLoopbackBoard, WatchPauseHistoryAndPicturesAnswerIntoTheRecord) {
    // The board serves its pictures from its own address, as a board does.
    auto claim = peers::Claim::take({{3030, SOCK_STREAM}});
    // The order of the setup matters: the claimed address is needed to start the picture server,
    // the server's address goes into the task list, and that list has to be in the script before
    // the board starts and reads it.
    ASSERT_TRUE(claim);
    auto pictures = loopback::pictures(claim->text(), loopback::PNG_HEX);
    ASSERT_TRUE(pictures);
    const std::string tasks = R"("321": [[)" +
                              answer(321, R"({"Ack": 0, "HistoryDetailList": [
        {"TaskId": "t9", "TaskName": "cube.ctb", "Thumbnail": ")" +
                                              pictures->base + R"(/t9.png"},
        {"TaskId": "t8", "TaskName": "ring.ctb", "Thumbnail": ")" +
                                              pictures->base + R"(/t8.png"}]})") +
                              "]]";
    // The numbered entries are keyed by command: 129 acknowledges the pause, 320 gives the ids of
    // the past prints and 321 their details. Task t9 is both the current print and the newest past
    // one, which is why its picture is later expected twice.
    const std::vector<std::string> answers{
        links::attributes(R"("Capabilities": ["FILE_TRANSFER"])"),
        links::status(R"("CurrentStatus": [1], "PrintInfo": {"Status": 3, "CurrentLayer": 10, "TotalLayer": 40,
                        "Filename": "cube.ctb", "TaskId": "t9"})"),
        R"("129": [[)" + answer(129, R"({"Ack": 0})") + "]]",
        R"("320": [[)" + answer(320, R"({"Ack": 0, "HistoryData": ["t9", "t8"]})") + "]]",
        tasks,
    };
    // The board listens on the same claimed address, port 3030.
    links::Board board(std::move(*claim));
    // Each answer is already a `"key": value` fragment, so joining them with commas and adding the
    // outer braces gives one JSON object. The separator is left out before the first.
    std::string table;
    for (const auto& a : answers) table += (table.empty() ? "" : ", ") + a;
    ASSERT_TRUE(board.script.write("{\"respond\": {" + table + "}}"));
    // Running the script as `__main__` makes it behave as if started from the command line with
    // these arguments. Its lifetime of 30 seconds bounds the peer even if the test stops early.
    auto started = peers::python("import runpy; runpy.run_path('" + links::WS_BOARD + "', run_name='__main__')",
                                 {"--host", board.claim.text(), "--script", board.script.path(), "--log",
                                  board.log.path(), "--lifetime", "30"});
    ASSERT_TRUE(started);
    // The board takes over the process, so the two live equally long and the board's log can be
    // read for the rest of the test.
    board.process = std::move(started->first);

    Network net(real_links());
    // The board and its key are entered by hand, where a scan would have found them, and before
    // `watch_all`, which starts watches from what is recorded at that moment.
    net.boards = {board.printer()};
    net.answered = {BOARD_KEY};
    net.watch_all();
    ASSERT_EQ(net.watches.size(), 1U);
    Status status;

    // The watch's first reading; the poll then asks for the current print's picture.
    ASSERT_TRUE(loopback::poll_until(net, status, [&] { return state_of(net, BOARD_KEY) != nullptr; }))
        << "no reading arrived";
    const State* reading = state_of(net, BOARD_KEY);
    EXPECT_EQ(reading->state, "printing");
    EXPECT_EQ(reading->file, "cube.ctb");
    EXPECT_EQ(reading->job_id, "t9");
    EXPECT_EQ(reading->layer, 10U);
    // Layer 10 of 40 is 0.25, which a float holds exactly, so a plain equality check is enough.
    EXPECT_EQ(reading->progress, 0.25F);

    // The expected pixels come from the same decoder the service uses. The comparison thus shows
    // that the right bytes travelled from the picture server into the record; it does not test the
    // decoder itself.
    const auto expected_picture = [](const std::string& bytes) -> network::errands::Picture {
        auto pixels = network::errands::decode(bytes);
        if (pixels) return std::move(*pixels);
        return network::errands::Missing{};
    };
    const auto same_picture = [](const network::errands::Picture& got, const network::errands::Picture& want) {
        // Comparing the alternatives first makes the `std::get` below valid: once both sides have
        // the same index and `got` holds pixels, `want` holds pixels too. Two pictures without
        // pixels match by their alternative alone.
        if (got.index() != want.index()) return false;
        if (const auto* p = std::get_if<network::Pixels>(&got)) {
            const auto& w = std::get<network::Pixels>(want);
            return p->width == w.width && p->height == w.height && p->rgba == w.rgba;
        }
        return true;
    };
    const network::errands::Picture png = expected_picture(loopback::bytes_of_hex(loopback::PNG_HEX));

    // An empty errand list alone would not do, as it is also empty before the picture has been
    // asked for. The entry in `extras` shows that an errand has left something behind.
    ASSERT_TRUE(loopback::poll_until(net, status, [&] { return net.errands.empty() && net.extras.contains(BOARD_KEY); }));
    {
        const auto& extras = net.extras.at(BOARD_KEY);
        // The current print's picture is filed under its file name, while those of past prints are
        // filed under their task ids, as the history checks further down show.
        ASSERT_TRUE(extras.pictures.contains("cube.ctb"));
        EXPECT_TRUE(same_picture(extras.pictures.at("cube.ctb"), png)) << extras.pictures.at("cube.ctb").index();
    }

    // A pause errand: busy while it runs, cleared by the board's Ack 0.
    net.ask(BOARD_KEY, Errand::control(Action::Pause));
    // Checked with no poll in between: `ask` itself marks the board busy, so the mark does not
    // wait for the board to answer.
    EXPECT_EQ(net.extras.at(BOARD_KEY).busy, "Pausing");
    ASSERT_TRUE(loopback::poll_until(net, status, [&] { return net.errands.empty(); }));
    EXPECT_EQ(net.extras.at(BOARD_KEY).busy, std::nullopt);
    EXPECT_EQ(net.extras.at(BOARD_KEY).trouble, std::nullopt);
    const auto commands = board.commands();
    // The board's own log is the proof that one pause was sent, since the record would look the
    // same had the command gone out twice.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 129U), 1);

    // A history errand: the past prints, then their pictures, each asked once.
    net.ask(BOARD_KEY, Errand::history());
    EXPECT_TRUE(net.extras.at(BOARD_KEY).history_loading);
    // The history arrives first and its pictures are fetched by further errands, so the list could
    // be empty between the two steps. Waiting for the history and for t8 as well closes that gap.
    ASSERT_TRUE(loopback::poll_until(net, status, [&] {
        const auto& e = net.extras.at(BOARD_KEY);
        return net.errands.empty() && e.history && e.pictures.contains("t8");
    }));
    const auto& extras = net.extras.at(BOARD_KEY);
    EXPECT_FALSE(extras.history_loading);
    ASSERT_EQ(extras.history->size(), 2U);
    EXPECT_EQ((*extras.history)[0].task_id, "t9");
    EXPECT_EQ((*extras.history)[1].task_name, "ring.ctb");
    for (const char* id : {"t9", "t8"}) {
        ASSERT_TRUE(extras.pictures.contains(id)) << id;
        EXPECT_TRUE(same_picture(extras.pictures.at(id), png)) << id;
    }
    // The current print's picture once, then each past print's once: the board's
    // picture addresses, fetched from the board.
    std::vector<std::string> served = pictures->served();
    // The picture server handles requests on separate threads, so the order of its lines is not
    // fixed. Sorting makes the comparison depend only on which paths were served and how often.
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, (std::vector<std::string>{"/t8.png", "/t9.png", "/t9.png"}));
    EXPECT_TRUE(status.idle()) << "errands never touch the status line: " << status.text();

    // Nothing more is asked however many frames go by.
    for (int i = 0; i < 20; ++i) (void)net.poll(status);
    // Asking again for a picture or history already held would have put an errand back into the
    // list during those twenty polls.
    EXPECT_TRUE(net.errands.empty());
}

// A WebSocket board on a claimed address that takes files by chunks and starts them.
std::optional<links::Board> sending_board(const std::string& extra = "") {
    // The board reports itself idle and accepts ctb files, and its answer to 128, the start
    // command, is an acknowledgement. `extra` is added to the script as it stands, so it must be a
    // JSON fragment such as an `"uploads"` entry.
    return links::ws_board({links::attributes(R"("SupportFileType": ["ctb"])"),
                            links::status(R"("CurrentStatus": [0], "PrintInfo": {"Status": 0})"),
                            R"("128": [[)" + answer(128, R"({"Ack": 0})") + "]]"},
                           extra);
}

TEST(NetworkLoopbackBoard, AnUploadReportsItsTransferLeavesNoFileAndStartsOnRequest) {
    auto board = sending_board();
    ASSERT_TRUE(board);
    Network net(real_links());
    net.boards = {board->printer()};
    // The name recorded under the board's key is the label in the status messages. Changing it
    // later in the test shows which label a start uses.
    net.names = {{BOARD_KEY, "Lab"}};
    net.machines = {NetworkMachine{.name = "Lab", .address = board->claim.text(), .board = "MB1"}};
    Status status;

    // That is 2,621,440 bytes, or 2.5 MiB: two chunks of 1 MiB and a last one of half that, so a
    // short final chunk is covered too.
    constexpr std::size_t SIZE = (5U << 20) / 2;  // three chunks of the board's upload
    Sliced file("cube.ctb", SIZE);
    // The target holds a pointer into `net.boards`, so that list must not grow or be replaced
    // while the target is in use.
    const auto seen = upload(net, status, network::Target{&net.boards[0]}, file.path);
    EXPECT_EQ(message(status), "cube.ctb is on Lab");
    EXPECT_EQ(net.sent, (network::Sent{.label = "Lab", .name = "cube.ctb"}));
    ASSERT_FALSE(seen.empty());
    // The recorder already dropped repeated reports, so what this catches is a count of sent bytes
    // that goes backwards.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1].sent, seen[i].sent);
    for (const auto& t : seen) EXPECT_EQ(t.total, SIZE);
    // The file was in the program's private folder and marked: it is gone.
    EXPECT_FALSE(std::filesystem::exists(file.path));
    const auto uploads = board->events("upload");
    ASSERT_EQ(uploads.size(), 3U);
    EXPECT_EQ(uploads.back().find("filename")->string, "cube.ctb");

    // The start, under the printer's current label.
    net.names = {{BOARD_KEY, "Lab 2"}};
    // The start takes no file or printer: it works from what the finished upload left in
    // `net.sent`, so it has to follow one. That record still says "Lab", while the message says
    // "Lab 2", so the label is looked up afresh.
    net.start_print(status);
    EXPECT_EQ(message(status), "Starting cube.ctb on Lab 2");
    ASSERT_TRUE(net.sending);
    // Uploads and starts share the one `sending` slot, and this flag tells them apart.
    EXPECT_TRUE(net.sending->starting);
    ASSERT_TRUE(loopback::poll_until(net, status, [&] { return !net.sending; }));
    EXPECT_EQ(message(status), "Lab 2 is printing cube.ctb");
    // The start uses up the record, so the same upload is not offered for starting a second time.
    EXPECT_EQ(net.sent, std::nullopt);
    const auto commands = board->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 128U), 1);
    const auto texts = board->events("text");
    // The log holds the other messages sent to the board as well, hence a search for any match.
    // The text is compared raw, so it relies on the link writing its JSON without spaces.
    const bool named = std::any_of(texts.begin(), texts.end(), [](const core_base::record::Value& t) {
        return t.find("data")->string.find(R"("Filename":"cube.ctb")") != std::string::npos;
    });
    EXPECT_TRUE(named);
}

TEST(NetworkLoopbackBoard, ACancelMidUploadStopsTheTransferAndLeavesNoFile) {
    // Each chunk is answered after a while, so the cancel lands between two chunks.
    auto board = sending_board(R"("uploads": [{"status": 200, "body": {"success": true}, "delay": 0.3}])");
    ASSERT_TRUE(board);
    Network net(real_links());
    net.boards = {board->printer()};
    Status status;

    // Six chunks answered after 0.3 seconds each take about 1.8 seconds, while the poll looks
    // every few milliseconds. The cancel therefore has ample time to land before the last chunk.
    constexpr std::size_t CHUNKS = 6;
    Sliced file("cube.ctb", CHUNKS << 20);
    // Spawned directly because the `upload` helper polls until the job has ended, which would
    // leave no moment to cancel it.
    net.sending = send::SendJob::spawn(send::SendRequest{.label = "Lab",
                                                         .wire = network::wire_of(network::Target{&net.boards[0]}),
                                                         .action = send::Upload{.path = file.path, .remove = true}},
                                       net.links);
    // The first half of the condition guards the second: if the job ended early, `net.sending` is
    // empty and must not be dereferenced. The next check then tells an early end from real
    // progress.
    ASSERT_TRUE(loopback::poll_until(net, status, [&] { return !net.sending || net.sending->transfer.sent > 0; }));
    ASSERT_TRUE(net.sending) << "the upload ended before it was cancelled: " << status.text();
    EXPECT_TRUE(net.sending->sdcp);
    // The flag is only a request. The job ends once the transfer has noticed it and a later poll
    // has collected the result, so the status is read after another wait.
    net.sending->cancel->store(true);
    ASSERT_TRUE(loopback::poll_until(net, status, [&] { return !net.sending; }));
    EXPECT_EQ(message(status), "Transfer cancelled");
    EXPECT_EQ(net.sent, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file.path));
    // An upper bound and not an exact count, because a chunk already under way when the flag was
    // set may still reach the board.
    EXPECT_LT(board->events("upload").size(), CHUNKS);
}

// ---- An SDCP board on the MQTT transport: its readings come with its probe answers.

TEST(NetworkLoopbackMqtt, AWatchReadsTheBoardsReports) {
    auto claim = peers::Claim::take({{3000, SOCK_DGRAM}});
    ASSERT_TRUE(claim);
    // The responder listens on the claimed address itself and not on all of them, so its answer
    // leaves from the same address and port that the probe was sent to.
    auto responder = loopback::responder({{claim->text(), R"({"Id": "brand", "Data": {"MainboardID": "MB1",
        "Name": "Lab", "Status": {"CurrentStatus": [1], "PrintInfo": {"Status": 6, "TotalLayer": 4,
        "CurrentLayer": 1, "Filename": "cube.ctb"}}}})"}},
                                         claim->text());
    ASSERT_TRUE(responder);
    Network net(real_links());
    net.boards = {links::board_at(claim->text(), net_sdcp::printer::Transport::Mqtt)};
    net.answered = {BOARD_KEY};
    net.watch_all();
    Status status;
    ASSERT_TRUE(loopback::poll_until(net, status, [&] { return state_of(net, BOARD_KEY) != nullptr; }));
    const State* reading = state_of(net, BOARD_KEY);
    // The report combines a machine that is busy with a print that is paused: the state stays
    // "printing" and the pause shows in the stage. Layer 1 of 4 gives the progress of 0.25.
    EXPECT_EQ(reading->state, "printing");
    EXPECT_EQ(reading->stage, "paused");
    EXPECT_EQ(reading->file, "cube.ctb");
    EXPECT_EQ(reading->progress, 0.25F);
    EXPECT_EQ(net.reach(network::Target{&net.boards[0]}), network::Reach::Answering);
}

TEST(NetworkLoopbackMqtt, APauseErrandGoesThroughOurBroker) {
    // The board of net-sdcp's tests (python3-paho-mqtt) joins our broker when invited
    // and answers the opening requests and the pause.
    auto claim = peers::Claim::take({{3000, SOCK_DGRAM}});
    ASSERT_TRUE(claim);
    peers::TempFile script{"network-mqtt-script"};
    peers::TempFile log{"network-mqtt-log"};
    const auto reply = [](int cmd) {
        // One envelope serves for the acknowledgement of any command: `reply(129)` gives an answer
        // whose `Cmd` is 129 and whose `Ack` is 0.
        return R"({"topic": "/sdcp/response/$ID", "payload": {"Data": {"Cmd": )" + std::to_string(cmd) +
               R"(, "RequestID": "$RID", "Data": {"Ack": 0}}}})";
    };
    // The table covers the three opening requests, 0, 1 and 512, besides the pause. The answer to
    // 0 also carries a status report as a second message.
    ASSERT_TRUE(script.write(R"({"respond": {"0": [[)" + reply(0) + R"(, {"topic": "/sdcp/status/$ID",
        "payload": {"Status": {"CurrentStatus": [1]}}}]], "1": [[)" + reply(1) + R"(]], "512": [[)" + reply(512) +
                             R"(]], "129": [[)" + reply(129) + "]]}}"));
    auto started = peers::python("import runpy; runpy.run_path('" + std::string(QUORVEL_SOURCE_DIR) +
                                     "/engine/net-sdcp/tests/peers/mqtt_board.py', run_name='__main__')",
                                 {"--host", claim->text(), "--script", script.path(), "--log", log.path(),
                                  "--lifetime", "20", "--mainboard", "MB1"});
    ASSERT_TRUE(started);

    Network net(real_links());
    net.boards = {links::board_at(claim->text(), net_sdcp::printer::Transport::Mqtt)};
    Status status;
    // No watch is running here, so the errand has to make the connection to the board by itself
    // before it can send the pause.
    net.ask(BOARD_KEY, Errand::control(Action::Pause));
    ASSERT_TRUE(loopback::poll_until(net, status, [&] { return net.errands.empty(); }));
    const auto& extras = net.extras.at(BOARD_KEY);
    EXPECT_EQ(extras.busy, std::nullopt);
    // The streamed text is evaluated only when the check fails, which is when `trouble` holds a
    // value, so the empty optional is not dereferenced on success.
    EXPECT_EQ(extras.trouble, std::nullopt) << extras.trouble->text;
    std::vector<std::string> commands;
    std::ifstream in(log.path());
    for (std::string line; std::getline(in, line);) {
        auto event = core_base::json::parse(line);
        if (!event || event->find("event")->string != "request") continue;
        // The log is read one event a line, and the payload is itself JSON kept as a string, so it
        // needs a second parse to reach the command number.
        auto body = core_base::json::parse(event->find("payload")->string);
        if (body) commands.push_back(core_base::json::to_string(*body->find("Data")->find("Cmd")));
    }
    // The order matters as much as the content: the opening requests have to come before the
    // pause.
    EXPECT_EQ(commands, (std::vector<std::string>{"0", "1", "512", "129"}));
}

// ---- PrusaLink printers, with an API key and with digest authentication.

TEST(NetworkLoopbackPrusa, WatchUploadStartAndAPauseWithNothingPrinting) {
    struct Case {
        const char* name;
        const char* auth;
        bool digest;
    };
    const Case cases[] = {
        {"api key", R"({"mode": "key", "key": "k-3f9d"})", false},
        {"digest", R"({"mode": "digest", "user": "maker", "password": "pw-7c21"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The job route answers 204, no content, which stands for a printer with nothing to print.
        // The pause asked for near the end of the test depends on it.
        auto server = prusalink_peer::start(std::string(R"({"auth": )") + c.auth + R"(, "routes": {
            "GET /api/version": {"status": 200, "body": "{\"text\": \"PrusaLink 0.7.0\", \"capabilities\": {\"upload-by-put\": true}}"},
            "GET /api/v1/status": {"status": 200, "body": "{\"printer\": {\"state\": \"IDLE\"}}"},
            "GET /api/v1/job": {"status": 204},
            "POST /api/v1/files/local/cube.sl1": {"status": 204}}})");
        ASSERT_TRUE(server);
        // The link's credentials repeat those in the case's `auth` entry, so the two must be
        // changed together or the server turns the requests down.
        const auto link = c.digest ? net_prusalink::link::Link::digest(server->host(), "maker", "pw-7c21")
                                   : net_prusalink::link::Link::api_key(server->host(), "k-3f9d");
        const std::string key = "prusa:" + server->host();

        Network net(real_links());
        net.prusas = {network::Prusa{.link = link, .firmware = std::nullopt}};
        net.names = {{key, "Bench"}};
        net.machines = {NetworkMachine{.name = "Bench", .address = server->host(), .board = std::nullopt}};
        net.answered = {key};
        net.watch_all();
        Status status;

        ASSERT_TRUE(loopback::poll_until(net, status, [&] { return state_of(net, key) != nullptr; }));
        EXPECT_EQ(state_of(net, key)->state, "idle");

        // The upload sends no transfer reports.
        Sliced file("cube.sl1", 70000);
        // Taken before the upload, which removes the file when it is done; afterwards there would
        // be nothing left to hash.
        const auto md5 = peers::md5sum(file.path.string());
        const auto seen = upload(net, status, network::Target{&net.prusas[0]}, file.path);
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(message(status), "cube.sl1 is on Bench");
        EXPECT_EQ(net.sent, (network::Sent{.label = "Bench", .name = "cube.sl1"}));
        EXPECT_FALSE(std::filesystem::exists(file.path));

        net.start_print(status);
        EXPECT_EQ(message(status), "Starting cube.sl1 on Bench");
        ASSERT_TRUE(loopback::poll_until(net, status, [&] { return !net.sending; }));
        EXPECT_EQ(message(status), "Bench is printing cube.sl1");

        // Nothing is printing: the pause comes back as the printer's trouble.
        net.ask(key, Errand::control(Action::Pause));
        ASSERT_TRUE(loopback::poll_until(net, status, [&] { return net.errands.empty(); }));
        const auto& extras = net.extras.at(key);
        EXPECT_EQ(extras.busy, std::nullopt);
        ASSERT_TRUE(extras.trouble);
        EXPECT_EQ(extras.trouble->text, server->host() + " is not printing anything");
        // The printer did answer and merely had nothing to pause, so the trouble must not mark it
        // as out of reach.
        EXPECT_FALSE(extras.trouble->unreachable);
        EXPECT_EQ(message(status), "Bench is printing cube.sl1") << "errands never touch the status line";

        // What the printer got: the whole file by one accepted PUT, then its start.
        std::vector<std::string> accepted;
        for (const auto& r : server->requests()) {
            // With digest authentication a client may first send a request without credentials and
            // repeat it after the server's challenge. Counting only authorized requests makes one
            // upload count as one in both cases.
            if (!r.authorized) continue;
            accepted.push_back(r.method + " " + r.path);
            if (r.method == "PUT") {
                // Equal hashes show that the one request carried the whole file unchanged.
                EXPECT_EQ(r.md5, md5);
            }
        }
        EXPECT_EQ(std::count(accepted.begin(), accepted.end(), "PUT /api/v1/files/local/cube.sl1"), 1);
        EXPECT_EQ(std::count(accepted.begin(), accepted.end(), "POST /api/v1/files/local/cube.sl1"), 1);
        // `find` gives the end of the list for a missing entry, so a missing PUT fails here as
        // well. A missing POST would pass, which the count above rules out.
        EXPECT_LT(std::find(accepted.begin(), accepted.end(), "PUT /api/v1/files/local/cube.sl1"),
                  std::find(accepted.begin(), accepted.end(), "POST /api/v1/files/local/cube.sl1"));
    }
}

}  // namespace
