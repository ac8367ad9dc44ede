/*
 * Watches printers over the three kinds of link, a WebSocket board, an MQTT board and PrusaLink,
 * and checks the readings delivered. watch takes a stop question and a sink; Recorder supplies
 * both from one list of readings, so delivering the last wanted reading is what ends the loop. A
 * failed read reaches the sink as an error and the watch goes on. Scripted peers fix what each
 * read sees, and the board's log shows how many connections and commands it took.
 */
#include "printer_link/watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "links.hpp"

namespace {

using links::answer;
using links::quick;
using net_sdcp::error::SdcpError;
using printer_link::state::State;
using printer_link::watch::Reading;
using namespace std::chrono_literals;

// Collects readings and answers stop once `wanted` have come.
struct Recorder {
    explicit Recorder(std::size_t wanted) : wanted(wanted) {}
    std::size_t wanted;
    std::vector<Reading> readings;
    int stops = 0;

    // The returned function holds a pointer to this recorder, as the one from sink does, so the
    // recorder must stay in place until watch returns.
    printer_link::watch::Stop stop() {
        return [this] {
            ++stops;
            // Failures are stored as readings too, so they count towards the wanted number.
            return readings.size() >= wanted;
        };
    }
    printer_link::watch::Sink sink() {
        return [this](Reading r) { readings.push_back(std::move(r)); };
    }
};

TEST(PrinterPause, StopIsAskedAtLeastEverySliceAndEndsTheWait) {
    int asked = 0;
    // The comma expression counts the question and then answers false, so the period alone ends
    // the pause.
    printer_link::watch::pause(0ms, [&] { return ++asked, false; });
    EXPECT_EQ(asked, 1);  // a period of 0 asks once and returns

    asked = 0;
    printer_link::watch::pause(700ms, [&] { return ++asked, false; });
    // Asked first, then after each sleep of at most 200 ms: at least 4 sleeps for 700 ms.
    EXPECT_GE(asked, 5);

    asked = 0;
    const auto start = std::chrono::steady_clock::now();
    // The second question is answered yes, so the pause ends after one slice instead of 60 s; the
    // 10 s bound leaves room for a slow machine.
    printer_link::watch::pause(60s, [&] { return ++asked == 2; });
    EXPECT_EQ(asked, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(PrinterWatch, StopBeforeTheFirstReadingReadsNothing) {
    // The claim only reserves the address and no board is started on it, so a read attempt would
    // fail and raise sunk.
    auto claim = peers::Claim::take({{3030, SOCK_STREAM}});
    ASSERT_TRUE(claim);
    int sunk = 0;
    const printer_link::wire::Wire wire =
        printer_link::wire::Sdcp{links::board_at(claim->text(), net_sdcp::printer::Transport::WebSocket)};
    printer_link::watch::watch(wire, 10ms, [] { return true; }, [&](Reading) { ++sunk; }, quick());
    EXPECT_EQ(sunk, 0);
}

TEST(PrinterWatch, AWebSocketBoardKeepsItsAttributesForEveryReading) {
    // A ReleaseFilmMax of 0 stands for no known limit and must read as empty.
    auto board = links::ws_board({links::attributes(R"("Capabilities": ["FILE_TRANSFER", "VIDEO_STREAM"],
                                                       "ReleaseFilmMax": 0)"),
                                  links::status(R"("CurrentStatus": [1], "ReleaseFilm": 12)")});
    ASSERT_TRUE(board);
    // Three readings are needed to show that the attributes, fetched once, are still applied to
    // later status reports.
    Recorder rec(3);
    printer_link::watch::watch(board->wire(), 0ms, rec.stop(), rec.sink(), quick());
    ASSERT_EQ(rec.readings.size(), 3U);
    for (const auto& r : rec.readings) {
        ASSERT_TRUE(r) << r.error().debug();
        EXPECT_TRUE(r->camera);
        EXPECT_EQ(r->film_lifts_max, std::nullopt);
        EXPECT_EQ(r->film_lifts, 12U);
        EXPECT_EQ(r->state, "printing");
    }
    EXPECT_EQ(board->connections(), 1U);
    // One attributes request (1), then one status request (0) for each of the three readings.
    EXPECT_EQ(board->commands(), (std::vector<std::uint64_t>{1, 0, 0, 0}));
}

TEST(PrinterWatch, ADroppedConnectionIsOneFailureThenANewConnection) {
    // Each connection: attributes, one status, then the board drops it at once: the
    // report sent just before the close still makes a reading.
    const std::string steps = R"("steps": [{"recv": true}, {"send": )" + answer(1, R"({"Ack": 0})") +
                              R"(}, {"send": {"Topic": "sdcp/attributes/MB1", "Attributes": {"Name": "Lab",
        "MachineName": "Saturn", "ReleaseFilmMax": 60000}}}, {"recv": true}, {"send": )" +
                              answer(0, R"({"Ack": 0})") +
                              R"(}, {"send": {"Topic": "sdcp/status/MB1", "Status": {"CurrentStatus": [0]}}},
        {"drop": true}])";
    // No answer table is given; the steps drive the exchange and run again from the start on the
    // next connection.
    auto board = links::ws_board({}, steps);
    ASSERT_TRUE(board);
    Recorder rec(3);
    printer_link::watch::watch(board->wire(), 50ms, rec.stop(), rec.sink(), quick());
    ASSERT_EQ(rec.readings.size(), 3U);
    ASSERT_TRUE(rec.readings[0]) << rec.readings[0].error().debug();
    // The limit comes from the attributes sent earlier on this connection.
    EXPECT_EQ(rec.readings[0]->film_lifts_max, 60000U);
    // The drop costs one reading; the watch then connects again, and the third reading succeeds on
    // the second connection.
    ASSERT_FALSE(rec.readings[1]);
    EXPECT_NE(rec.readings[1].error().get<SdcpError>(), nullptr) << rec.readings[1].error().debug();
    ASSERT_TRUE(rec.readings[2]) << rec.readings[2].error().debug();
    EXPECT_EQ(board->connections(), 2U);
}

// Answers every probe on (argv[1]):3000 with the datagram argv[2]; stops after 20 s.
constexpr const char* RESPONDER = R"PY(
import os, socket, sys, threading
threading.Timer(20, lambda: os._exit(0)).start()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 3000))
print('ready', flush=True)
while True:
    data, peer = s.recvfrom(65536)
    if data == b'M99999':
        s.sendto(sys.argv[2].encode(), peer)
)PY";

TEST(PrinterWatch, AnMqttBoardIsReadFromItsProbeAnswer) {
    // Claims UDP port 3000, where the probe is sent, instead of the WebSocket board's TCP port
    // 3030.
    auto claim = peers::Claim::take({{3000, SOCK_DGRAM}});
    ASSERT_TRUE(claim);
    auto responder = peers::python(RESPONDER, {claim->text(), R"({"Id": "brand", "Data": {"MainboardID": "MB1",
        "Name": "Lab", "Status": {"CurrentStatus": [1], "PrintInfo": {"Status": 6, "TotalLayer": 4,
        "CurrentLayer": 1}}}})"});
    ASSERT_TRUE(responder);
    Recorder rec(1);
    // The Mqtt transport makes watch take the status from the probe's answer, so no broker is
    // needed.
    const printer_link::wire::Wire wire =
        printer_link::wire::Sdcp{links::board_at(claim->text(), net_sdcp::printer::Transport::Mqtt)};
    printer_link::watch::watch(wire, 0ms, rec.stop(), rec.sink(), quick());
    ASSERT_EQ(rec.readings.size(), 1U);
    ASSERT_TRUE(rec.readings[0]) << rec.readings[0].error().debug();
    // CurrentStatus 1 gives printing and busy, PrintInfo status 6 gives the stage paused, and 1 /
    // 4 gives the progress 0.25.
    EXPECT_EQ(*rec.readings[0], (State{.state = "printing", .stage = "paused", .progress = 0.25F, .layer = 1,
                                       .layer_count = 4, .busy = true}));
}

TEST(PrinterWatch, PrusaLinkReadingsAndFailuresEachPeriod) {
    // The three answers are used in order, one per period, so the 500 falls between two good
    // readings.
    auto server = prusalink_peer::start(links::prusa_script(R"("GET /api/v1/status": [
        {"status": 200, "body": "{\"printer\": {\"state\": \"PAUSED\"}}"},
        {"status": 500, "body": ""},
        {"status": 200, "body": "{\"printer\": {\"state\": \"PRINTING\"}, \"job\": {\"id\": 5, \"progress\": 42.0}}"}])"));
    ASSERT_TRUE(server);
    Recorder rec(3);
    printer_link::watch::watch(links::prusa_wire(*server), 0ms, rec.stop(), rec.sink(), quick());
    ASSERT_EQ(rec.readings.size(), 3U);
    ASSERT_TRUE(rec.readings[0]);
    EXPECT_EQ(*rec.readings[0], (State{.state = "paused", .busy = true}));
    // The server error becomes a reading of its own, typed as a PrusaLink error, and does not end
    // the watch.
    ASSERT_FALSE(rec.readings[1]);
    EXPECT_NE(rec.readings[1].error().get<net_prusalink::error::PrusaLinkError>(), nullptr);
    ASSERT_TRUE(rec.readings[2]);
    EXPECT_EQ(rec.readings[2]->progress, 0.42F);
    EXPECT_EQ(rec.readings[2]->job_id, "5");
}

}  // namespace
