/*
 * Runs uploads, commands, history, camera, pictures and state readings against scripted peers: a
 * WebSocket board, a PrusaLink server and an MQTT board in a Python process. Each test scripts the
 * answers, makes the call, then checks both the result and what the peer recorded, since the
 * number and order of requests are part of the behaviour. Some tests use an address where nobody
 * listens, so that any request would show up as an error.
 */
#include "printer_link/control.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "links.hpp"
#include "printer_link/wire.hpp"

namespace {

using links::answer;
using links::quick;
using net_sdcp::error::SdcpError;
using net_sdcp::printer::Transport;
using net_sdcp::upload::Transfer;
using printer_link::control::Action;
using printer_link::state::State;
using namespace std::chrono_literals;

// A sliced file of `size` bytes named `name` in a folder of the test's own.
struct LocalFile {
    LocalFile(const std::string& name, std::size_t size) : path(dir.path() / name) {
        std::ofstream out(path, std::ios::binary);
        // The content is plain filler; these tests depend on the file's name and size, not on a
        // real sliced format.
        std::string block(size, 'q');
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // Must stay declared before `path`: members are initialised in the order of declaration, and
    // `path` is built from this folder.
    prusalink_peer::TempDir dir{"link-file"};
    std::filesystem::path path;
};

TEST(PrinterSend, AWebSocketBoardRefusesAnotherFileTypeBeforeAnyByte) {
    // The list has two types, so the refusal below also shows how they are joined.
    auto board = links::ws_board({links::attributes(R"("SupportFileType": ["ctb", "goo"])")});
    ASSERT_TRUE(board);
    LocalFile file("cube.pwmx", 1000);
    int reports = 0;
    auto sent = printer_link::wire::upload(board->wire(), file.path, [&](Transfer) { ++reports; }, {}, quick());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "Lab prints ctb, goo files, not .pwmx");
    // get gives a null pointer when the SendError holds something else, so it is checked before
    // use.
    const auto* sdcp = sent.error().get<SdcpError>();
    ASSERT_NE(sdcp, nullptr);
    EXPECT_TRUE(sdcp->is<SdcpError::UnsupportedFileType>());
    EXPECT_EQ(reports, 0);
    // The refusal comes from the check alone: the board saw no upload request at all.
    EXPECT_TRUE(board->events("upload").empty());
}

TEST(PrinterSend, AnEmptyListOrAnAcceptedTypeLetsTheFileGo) {
    // Two ways to pass the check: attributes without a type list, and a list that has "CTB" in
    // capitals for a file ending in .ctb, so case must not matter.
    for (const std::string list : {"", R"("SupportFileType": ["CTB"])"}) {
        auto board = links::ws_board({links::attributes(list)});
        ASSERT_TRUE(board);
        LocalFile file("cube.ctb", 1500);
        std::vector<Transfer> reports;
        auto sent = printer_link::wire::upload(board->wire(), file.path, [&](Transfer t) { reports.push_back(t); },
                                               [] { return false; }, quick());
        // The streamed text is evaluated only when the assertion fails, so error() is not touched
        // on a result that holds a value.
        ASSERT_TRUE(sent) << sent.error().debug();
        EXPECT_EQ(*sent, "cube.ctb");
        // 1500 bytes fit into one chunk, so there is a single report, with the amount sent already
        // equal to the total.
        EXPECT_EQ(reports, (std::vector<Transfer>{{1500, 1500}})) << list;
        EXPECT_EQ(board->events("upload").size(), 1U) << list;
        // The check's control connection, then the transfer's HTTP request.
        EXPECT_EQ(board->connections(), 1U) << list;
    }
}

// The cancel check is also asked while a chunk is on its way, so one that says stop
// from the start ends the upload inside the first chunk: nothing is reported.
TEST(PrinterSend, ACancelCheckTrueFromTheStartStopsTheFirstChunk) {
    auto board = links::ws_board({links::attributes("")});
    ASSERT_TRUE(board);
    // 5 MiB halved is 2621440 bytes, so there would be more to send if the stop were ignored.
    LocalFile file("cube.ctb", (5U << 20) / 2);  // three chunks
    std::vector<Transfer> reports;
    auto sent = printer_link::wire::upload(board->wire(), file.path, [&](Transfer t) { reports.push_back(t); },
                                           [] { return true; }, quick());
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().is_cancelled()) << sent.error().debug();
    EXPECT_EQ(sent.error().message(), "cancelled");
    EXPECT_TRUE(reports.empty()) << reports.size();
    // The stop may fall before or after the board records the first request, so zero and one are
    // both right; a second would mean that the upload went on.
    EXPECT_LE(board->events("upload").size(), 1U);
}

TEST(PrinterSend, PrusaLinkUploadsAndStartsWithoutProgress) {
    // The version answer offers upload-by-put, and the upload below is expected to use PUT. The
    // 204 for the POST is the answer to starting the print.
    auto server = prusalink_peer::start(links::prusa_script(
        R"("GET /api/version": {"status": 200, "body": "{\"text\": \"PrusaLink 0.7.0\", \"capabilities\": {\"upload-by-put\": true}}"},
           "POST /api/v1/files/local/cube.sl1": {"status": 204})"));
    ASSERT_TRUE(server);
    LocalFile file("cube.sl1", 3000);
    int reports = 0;
    const auto wire = links::prusa_wire(*server);
    auto sent = printer_link::wire::upload(wire, file.path, [&](Transfer) { ++reports; }, [] { return false; },
                                           quick());
    ASSERT_TRUE(sent) << sent.error().debug();
    EXPECT_EQ(*sent, "cube.sl1");
    // A progress callback was given, but wire::upload does not pass it to the PrusaLink client.
    EXPECT_EQ(reports, 0);
    // Uses the name the upload returned, as a caller would, so the two calls are tested as a pair.
    auto started = printer_link::wire::start_print(wire, *sent, quick());
    ASSERT_TRUE(started) << started.error().debug();
    const auto seen = server->requests();
    // One request comes before the PUT, and the POST that starts the print comes last. The size is
    // asserted first because the lines below index into the list.
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[2].method + " " + seen[2].path, "POST /api/v1/files/local/cube.sl1");
}

TEST(PrinterControl, BoardCommandsAndTheirAnswers) {
    // The board accepts command 129 with Ack 0 and refuses 130 with Ack 1, so one board shows both
    // outcomes.
    auto board = links::ws_board({R"("129": [[)" + answer(129, R"({"Ack": 0})") + "]]",
                                  R"("130": [[)" + answer(130, R"({"Ack": 1})") + "]]"});
    ASSERT_TRUE(board);
    auto paused = printer_link::control::control(board->wire(), Action::Pause, quick());
    EXPECT_TRUE(paused) << paused.error().debug();
    auto stopped = printer_link::control::control(board->wire(), Action::Stop, quick());
    ASSERT_FALSE(stopped);
    const auto* refused = stopped.error().get<SdcpError>();
    ASSERT_NE(refused, nullptr);
    ASSERT_TRUE(refused->is<SdcpError::CommandRefused>()) << refused->debug();
    // The refusal names the action in words, so that its message can say what was refused.
    EXPECT_EQ(refused->get<SdcpError::CommandRefused>()->what, "stop");
    EXPECT_EQ(board->commands(), (std::vector<std::uint64_t>{129, 130}));
    // Each control call opens a connection of its own: two calls, two connections.
    EXPECT_EQ(board->connections(), 2U);
    // Resume is checked without the board, through the functions that map an action to its command
    // number and its word.
    EXPECT_EQ(printer_link::control::command(Action::Resume), 131U);
    EXPECT_EQ(printer_link::control::subject(Action::Resume), "resume");
}

TEST(PrinterControl, HistoryKeepsTheFirstIdsAndLimitZeroAsksForIdsOnly) {
    // Three ids on the board, but details for only two, which fits the limit of 2 used further
    // down.
    const std::string ids = R"("320": [[)" + answer(320, R"({"Ack": 0, "HistoryData": ["a", "b", "c"]})") + "]]";
    const std::string tasks =
        R"("321": [[)" + answer(321, R"({"Ack": 0, "HistoryDetailList": [{"TaskId": "a"}, {"TaskId": "b"}]})") + "]]";
    {
        auto board = links::ws_board({ids, tasks});
        ASSERT_TRUE(board);
        auto none = printer_link::control::history(board->wire(), 0, quick());
        ASSERT_TRUE(none) << none.error().debug();
        EXPECT_TRUE(none->empty());
        // With a limit of 0 the ids are still asked for with 320, but no 321 follows, as there is
        // no task left to ask about.
        EXPECT_EQ(board->commands(), (std::vector<std::uint64_t>{320}));
    }
    {
        auto board = links::ws_board({ids, tasks});
        ASSERT_TRUE(board);
        // The limit cuts the three ids to "a" and "b" before the details are requested, not after.
        auto two = printer_link::control::history(board->wire(), 2, quick());
        ASSERT_TRUE(two) << two.error().debug();
        ASSERT_EQ(two->size(), 2U);
        EXPECT_EQ((*two)[0].task_id, "a");
        EXPECT_EQ(board->commands(), (std::vector<std::uint64_t>{320, 321}));
        const auto texts = board->events("text");
        // The last text the board received is the 321 request. Its payload sits in a Data object
        // inside the outer Data, and the ids must keep the board's order.
        auto request = core_base::json::parse(texts.back().find("data")->string);
        ASSERT_TRUE(request);
        EXPECT_EQ(core_base::json::to_string(*request->find("Data")->find("Data")), R"({"Id":["a","b"]})");
    }
}

TEST(PrinterControl, PrusaLinkCameraAndHistoryAndAnIdlePictureTouchNoNetwork) {
    // Nobody listens at this address: any request would fail.
    auto claim = peers::Claim::take({{3030, SOCK_STREAM}});
    ASSERT_TRUE(claim);
    const printer_link::wire::Wire prusa =
        printer_link::wire::Prusa{net_prusalink::link::Link::api_key(claim->text() + ":3030", "k")};
    auto camera = printer_link::control::camera(prusa, true, quick());
    ASSERT_TRUE(camera);
    // Success without a value: PrusaLink gives no camera address, which is not an error.
    EXPECT_EQ(*camera, std::nullopt);
    auto history = printer_link::control::history(prusa, 8, quick());
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->empty());

    const printer_link::wire::Wire board =
        printer_link::wire::Sdcp{links::board_at(claim->text(), Transport::WebSocket)};
    // The state says "printing" but has no job_id, and no past task is given, so there is no id to
    // ask about and the call ends before connecting.
    auto picture = printer_link::control::picture(board, State{.state = "printing"}, std::nullopt, quick());
    ASSERT_TRUE(picture) << picture.error().debug();
    EXPECT_EQ(*picture, std::nullopt);
    // A past print without a picture address gives none too.
    auto untitled = printer_link::control::picture(board, State{}, net_sdcp::task::Task{}, quick());
    ASSERT_TRUE(untitled);
    EXPECT_EQ(*untitled, std::nullopt);
}

TEST(PrinterControl, PrusaLinkWithoutAJobIsIdleAndWithOneIsSteeredById) {
    {
        // The server answers 204 when there is no job, which control must turn into Idle rather
        // than a success.
        auto server = prusalink_peer::start(links::prusa_script(R"("GET /api/v1/job": {"status": 204})"));
        ASSERT_TRUE(server);
        auto stopped = printer_link::control::control(links::prusa_wire(*server), Action::Stop, quick());
        ASSERT_FALSE(stopped);
        EXPECT_TRUE(stopped.error().is<printer_link::error::SendError::Idle>());
        EXPECT_EQ(stopped.error().message(), server->host() + " is not printing anything");
        // Only the job was asked for; no stop request was sent after the empty answer.
        EXPECT_EQ(server->requests().size(), 1U);
    }
    {
        // The id 7 in the job's body must come back in the path of the pause request.
        auto server = prusalink_peer::start(links::prusa_script(
            R"("GET /api/v1/job": {"status": 200, "body": "{\"id\": 7}"},
               "PUT /api/v1/job/7/pause": {"status": 204})"));
        ASSERT_TRUE(server);
        auto paused = printer_link::control::control(links::prusa_wire(*server), Action::Pause, quick());
        ASSERT_TRUE(paused) << paused.error().debug();
        const auto seen = server->requests();
        ASSERT_EQ(seen.size(), 2U);
        EXPECT_EQ(seen[1].method + " " + seen[1].path, "PUT /api/v1/job/7/pause");
    }
}

TEST(PrinterState, OneReadingOfEachKindOfPrinter) {
    // Status code 1 reads as "printing" and stage 3 as "exposing", and layer 10 of 40 gives a
    // progress of 0.25. The ticks are left out, so the elapsed and remaining times must stay
    // unset.
    auto board = links::ws_board({links::status(R"("CurrentStatus": [1], "PrintInfo": {"Status": 3,
        "CurrentLayer": 10, "TotalLayer": 40, "Filename": "cube.ctb", "TaskId": "t9"}, "TempOfUVLED": 30.5)")});
    ASSERT_TRUE(board);
    auto reading = printer_link::wire::state(board->wire(), quick());
    ASSERT_TRUE(reading) << reading.error().debug();
    // Compares the whole State, so each field not named here must have its default, the error and
    // both times among them. The numbers are exact in binary, which makes the float comparison
    // sound.
    EXPECT_EQ(*reading, (State{.state = "printing", .stage = "exposing", .file = "cube.ctb", .job_id = "t9",
                              .progress = 0.25F, .layer = 10, .layer_count = 40, .uv_led_c = 30.5F, .busy = true}));

    auto server = prusalink_peer::start(links::prusa_script(
        R"("GET /api/v1/status": {"status": 200, "body": "{\"printer\": {\"state\": \"PRINTING\"}, \"job\": {\"id\": 3, \"progress\": 37.5}}"})"));
    ASSERT_TRUE(server);
    auto prusa = printer_link::wire::state(links::prusa_wire(*server), quick());
    ASSERT_TRUE(prusa) << prusa.error().debug();
    // A progress of 37.5 percent becomes 0.375, the numeric id becomes text and the state word is
    // lowered. The job has no remaining time, so that field stays unset.
    EXPECT_EQ(*prusa, (State{.state = "printing", .job_id = "3", .progress = 0.375F, .busy = true}));
}

}  // namespace

namespace {

TEST(PrinterSend, AnMqttBoardIsNeverAskedForItsFileTypes) {
    // Nobody at the address: a type check would fail on the refused WebSocket; the
    // fetch road instead waits for the board to join our broker.
    auto claim = peers::Claim::take({{3030, SOCK_STREAM}, {3000, SOCK_DGRAM}});
    ASSERT_TRUE(claim);
    LocalFile file("cube.pwmx", 100);
    auto timings = quick();
    // This test runs the wait to its end, so the wait is kept short.
    timings.sdcp.connect_upload = 300ms;
    const printer_link::wire::Wire wire = printer_link::wire::Sdcp{links::board_at(claim->text(), Transport::Mqtt)};
    // Both callbacks are empty here, which upload_sdcp must accept.
    auto sent = printer_link::wire::upload(wire, file.path, {}, {}, timings);
    ASSERT_FALSE(sent);
    const auto* sdcp = sent.error().get<SdcpError>();
    ASSERT_NE(sdcp, nullptr);
    // A timeout shows that the upload took the MQTT road; it ended neither in UnsupportedFileType
    // nor in a failed connection for the check.
    EXPECT_TRUE(sdcp->is<SdcpError::TimedOut>()) << sdcp->debug();
}

TEST(PrinterSend, AnMqttBoardFetchesTheWholeFileFromOurServer) {
    // A V1 board (python3-paho-mqtt) joins our broker, is told to fetch the file from
    // our file server with curl, and reports its progress until the bytes match.
    auto claim = peers::Claim::take({{3000, SOCK_DGRAM}});
    ASSERT_TRUE(claim);
    peers::TempFile script{"link-mqtt-script"};
    peers::TempFile log{"link-mqtt-log"};
    script.write(R"({"period": 0.05})");
    auto started = peers::python(
        "import runpy; runpy.run_path('" + std::string(QUORVEL_SOURCE_DIR) +
            "/engine/net-sdcp/tests/peers/upload_mqtt_board.py', run_name='__main__')",
        {"--host", claim->text(), "--script", script.path(), "--log", log.path(), "--lifetime", "20", "--mainboard",
         "MB1"});
    ASSERT_TRUE(started);
    // 3 MiB and 5 bytes, 3145733 in all: the odd tail shows that a last piece smaller than the
    // rest arrives too.
    LocalFile file("cube.ctb", (3U << 20) + 5);
    std::vector<net_sdcp::upload::Transfer> reports;
    const printer_link::wire::Wire wire = printer_link::wire::Sdcp{links::board_at(claim->text(), Transport::Mqtt)};
    auto sent = printer_link::wire::upload(
        wire, file.path, [&](net_sdcp::upload::Transfer t) { reports.push_back(t); }, [] { return false; }, quick());
    ASSERT_TRUE(sent) << sent.error().debug();
    EXPECT_EQ(*sent, "cube.ctb");
    // Stops the test here when nothing was reported, because back() on an empty vector is
    // undefined.
    ASSERT_FALSE(reports.empty());
    // Only the last report is fixed. How many come before it depends on how often the board
    // reports while it fetches.
    EXPECT_EQ(reports.back(), (Transfer{(3U << 20) + 5, (3U << 20) + 5}));
    std::ifstream in(log.path());
    bool matched = false;
    for (std::string line; std::getline(in, line);) {
        auto v = core_base::json::parse(line);
        // Lines that are not JSON or are other events are passed over. `matched` starts as false,
        // so a log without a "fetched" event fails the test as well.
        if (v && v->find("event") && v->find("event")->string == "fetched") matched = v->find("match")->boolean;
    }
    EXPECT_TRUE(matched);
}

TEST(PrinterControl, CameraAndPicturesOfBoardAndPrusaLink) {
    // One board answers both calls: 386 with a video address, and 321 with a task that has an id
    // but no picture.
    auto board = links::ws_board({R"("386": [[)" + answer(386, R"({"Ack": 0, "VideoUrl": "rtsp://x/live"})") + "]]",
                                  R"("321": [[)" + answer(321, R"({"Ack": 0, "HistoryDetailList": [{"TaskId": "t9"}]})") +
                                      "]]"});
    ASSERT_TRUE(board);
    auto camera = printer_link::control::camera(board->wire(), true, quick());
    ASSERT_TRUE(camera) << camera.error().debug();
    EXPECT_EQ(*camera, "rtsp://x/live");
    // The current task has no picture address: none, after asking for that one task.
    auto picture = printer_link::control::picture(board->wire(), State{.state = "printing", .job_id = "t9"},
                                                  std::nullopt, quick());
    ASSERT_TRUE(picture) << picture.error().debug();
    EXPECT_EQ(*picture, std::nullopt);
    // The id comes from the State, so the task is asked for directly with 321 and the list of ids,
    // 320, is not needed.
    EXPECT_EQ(board->commands(), (std::vector<std::uint64_t>{386, 321}));

    // The picture takes two steps: the job names the thumbnail's path, then a second GET fetches
    // it. The State is empty here, so the path can only come from the job.
    auto server = prusalink_peer::start(links::prusa_script(
        R"("GET /api/v1/job": {"status": 200, "body": "{\"id\": 7, \"file\": {\"name\": \"a.sl1\", \"refs\": {\"thumbnail\": \"/thumb/a.png\"}}}"},
           "GET /thumb/a.png": {"status": 200, "body": "PNGBYTES"})"));
    ASSERT_TRUE(server);
    auto prusa = printer_link::control::picture(links::prusa_wire(*server), State{}, std::nullopt, quick());
    ASSERT_TRUE(prusa) << prusa.error().debug();
    // The body is handed over unchanged, as plain bytes.
    EXPECT_EQ(*prusa, "PNGBYTES");
}

}  // namespace
