/*
 * Checks how status reports turn into a State, and a State into JSON. State::of_board reads SDCP
 * board reports with numeric codes, ticks and layers, while State::of_prusa reads PrusaLink's
 * words and percentages; both fill the same fields and leave unreported ones empty. The tests
 * build the reports in memory, so no network or peer is involved. Many compare whole State values,
 * which also catches a field that was set when it should have stayed empty.
 */
#include "printer_link/state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core_base/json.hpp"

namespace {

using net_sdcp::printer::Status;
using printer_link::state::State;

// The other members keep their defaults, so a case shows the effect of the activity codes alone.
Status with_codes(std::vector<std::uint32_t> codes) {
    Status s;
    s.current_status = std::move(codes);
    return s;
}

// The board's activity, print stage, error and layer codes, and what they read as.
TEST(PrinterState, BoardCodesReadAsWords) {
    struct Case {
        std::string name;
        Status status;
        State expected;
    };
    // The activity list stays empty here, so the state reads idle and a stage can be seen to
    // change neither state nor busy.
    auto staged = [](std::uint32_t stage) {
        Status s;
        s.print_info.status = stage;
        return s;
    };
    auto failed = [](std::uint32_t number) {
        Status s;
        s.print_info.error_number = number;
        return s;
    };
    // The last non-zero activity code decides: in [1, 0] the trailing 0 is passed over and 1 gives
    // printing, while [1, 2] ends on 2 and gives receiving. An unlisted code such as 7 still
    // counts as busy. Code 0 leaves stage and error empty, and unlisted stage or error numbers get
    // a general wording.
    std::vector<Case> cases{
        {"[1, 0] is printing", with_codes({1, 0}), {.state = "printing", .busy = true}},
        {"[0, 0] is idle", with_codes({0, 0}), {.state = "idle"}},
        {"[] is idle", with_codes({}), {.state = "idle"}},
        {"[7] is unknown and busy", with_codes({7}), {.state = "unknown", .busy = true}},
        {"[2, 1] takes the last non-zero", with_codes({2, 1}), {.state = "printing", .busy = true}},
        {"[1, 2] is receiving", with_codes({1, 2}), {.state = "receiving", .busy = true}},
        {"[4] is self-check", with_codes({4}), {.state = "self-check", .busy = true}},
        {"stage 0 gives none", staged(0), {.state = "idle"}},
        {"stage 3 is exposing", staged(3), {.state = "idle", .stage = "exposing"}},
        {"stage 10", staged(10), {.state = "idle", .stage = "checking the file"}},
        {"stage 12 is unknown", staged(12), {.state = "idle", .stage = "unknown"}},
        {"error 0 gives none", failed(0), {.state = "idle"}},
        {"error 3", failed(3), {.state = "idle", .error = "the masks do not match the panel"}},
        {"error 6", failed(6), {.state = "idle", .error = "the printer reported an error it does not name"}},
        {"error 9", failed(9), {.state = "idle", .error = "the printer reported an error it does not name"}},
    };
    for (const Case& c : cases) EXPECT_EQ(State::of_board(c.status), c.expected) << c.name;
}

TEST(PrinterState, TicksAreMillisecondsTruncatedToSeconds) {
    struct Case {
        double current;
        double total;
        std::optional<std::uint64_t> elapsed;
        std::optional<std::uint64_t> remaining;
    };
    // The subtraction is done in milliseconds before truncating: 5000 - 1999 = 3001 gives 3 s,
    // where truncating first would give 5 - 1 = 4. A current of 0 leaves elapsed empty and a total
    // of 0 leaves remaining empty. 1e30 ms is far beyond 64 bits even as seconds, so it must
    // saturate; converting such a double directly is undefined in C++.
    const std::vector<Case> cases{
        {1999, 5000, 1, 3},
        {90000, 600000, 90, 510},
        {7000, 5000, 7, 0},  // past the end: nothing remains
        {0, 0, std::nullopt, std::nullopt},
        {2500, 0, 2, std::nullopt},
        {0, 4000, std::nullopt, 4},
        {1e30, 2e30, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) {
        Status s;
        s.print_info.current_ticks = c.current;
        s.print_info.total_ticks = c.total;
        const State got = State::of_board(s);
        EXPECT_EQ(got.elapsed_s, c.elapsed) << c.current << "/" << c.total;
        EXPECT_EQ(got.remaining_s, c.remaining) << c.current << "/" << c.total;
    }
}

TEST(PrinterState, LayersOnlyWithALayerCountAndNamesOnlyWhenGiven) {
    Status s;
    s.print_info.current_layer = 50;
    // A count of 0 means no layer information, so the reported layer 50 is dropped too and
    // progress is not divided by zero.
    s.print_info.total_layer = 0;
    s.print_info.filename = "";
    s.print_info.task_id = "";
    State got = State::of_board(s);
    EXPECT_EQ(got.layer, std::nullopt);
    EXPECT_EQ(got.layer_count, std::nullopt);
    EXPECT_EQ(got.progress, std::nullopt);
    EXPECT_EQ(got.file, std::nullopt);
    EXPECT_EQ(got.job_id, std::nullopt);

    s.print_info.total_layer = 200;
    s.print_info.filename = "cube.ctb";
    s.print_info.task_id = "t-1";
    s.temp_of_uv_led = 31.5F;
    s.temp_of_box = 24.25F;
    s.release_film = 1234;
    got = State::of_board(s);
    EXPECT_EQ(got.layer, 50U);
    EXPECT_EQ(got.layer_count, 200U);
    // 50 / 200 = 0.25 is exact in binary floating point, so plain equality is enough.
    EXPECT_EQ(got.progress, 0.25F);
    EXPECT_EQ(got.file, "cube.ctb");
    EXPECT_EQ(got.job_id, "t-1");
    EXPECT_EQ(got.uv_led_c, 31.5F);
    EXPECT_EQ(got.chamber_c, 24.25F);
    EXPECT_EQ(got.film_lifts, 1234U);
    // A board's status carries the film's lift count but not its limit; the limit and the camera
    // flag come from the attributes, which of_board is not given here.
    EXPECT_EQ(got.film_lifts_max, std::nullopt);
    EXPECT_FALSE(got.camera);

    // Not clamped: a layer past the count reads above 1.
    s.print_info.current_layer = 300;
    // 300 / 200 = 1.5.
    EXPECT_EQ(State::of_board(s).progress, 1.5F);
}

TEST(PrinterState, PrusaLinkWordsAndJobs) {
    using net_prusalink::status::Job;
    net_prusalink::status::Status paused;
    paused.printer.state = "PAUSED";
    // A paused job still occupies the printer, so busy stays true.
    EXPECT_EQ(State::of_prusa(paused), (State{.state = "paused", .busy = true}));

    net_prusalink::status::Status printing;
    printing.printer.state = "PRINTING";
    // PrusaLink reports percent and State holds a fraction, so 42 becomes 0.42. The numeric id
    // becomes text, and the remaining time is passed on unchanged.
    printing.job = Job{.id = 42, .progress = 42.0F, .time_remaining = 600};
    EXPECT_EQ(State::of_prusa(printing), (State{.state = "printing", .job_id = "42", .progress = 0.42F,
                                                .remaining_s = 600, .busy = true}));

    // A job without an id or a remaining time still gives its progress; the two missing values
    // stay empty instead of turning into 0.
    printing.job = Job{.id = std::nullopt, .progress = 37.5F, .time_remaining = std::nullopt};
    EXPECT_EQ(State::of_prusa(printing), (State{.state = "printing", .progress = 0.375F, .busy = true}));

    for (const char* word : {"BUSY", "ATTENTION"}) {
        net_prusalink::status::Status s;
        s.printer.state = word;
        EXPECT_TRUE(State::of_prusa(s).busy) << word;
    }
    // Busy is matched on the exact upper-case word, so "Printing" is not busy although the state
    // text below is lower-cased to "printing".
    for (const char* word : {"IDLE", "FINISHED", "STOPPED", "READY", "Printing"}) {
        net_prusalink::status::Status s;
        s.printer.state = word;
        EXPECT_FALSE(State::of_prusa(s).busy) << word;
    }
    net_prusalink::status::Status mixed;
    mixed.printer.state = "Printing";
    EXPECT_EQ(State::of_prusa(mixed).state, "printing");
}

TEST(PrinterState, JsonMembersInTheCommandsOrderWithNulls) {
    const State bare{.state = "idle"};
    // The comparison is on the exact text, so both the member order and the explicit nulls are
    // part of what is checked. busy and camera are plain flags and print false, not null.
    EXPECT_EQ(core_base::json::to_string(printer_link::state::to_value(bare)),
              R"({"state":"idle","busy":false,"stage":null,"file":null,"progress":null,"layer":null,)"
              R"("layer_count":null,"elapsed_s":null,"remaining_s":null,"uv_led_c":null,"chamber_c":null,)"
              R"("job_id":null,"film_lifts":null,"film_lifts_max":null,"camera":false,"error":null})");
    // Designated initializers must follow the declaration order of State, which differs from the
    // JSON order. 0.1F must print as 0.1, not as its longer double expansion, and 22.0F keeps its
    // decimal.
    const State full{.state = "printing", .stage = "exposing", .file = "cube.ctb", .job_id = "t1",
                     .error = "the file could not be read", .progress = 0.1F, .layer = 5, .layer_count = 50,
                     .elapsed_s = 90, .remaining_s = 510, .uv_led_c = 30.5F, .chamber_c = 22.0F,
                     .film_lifts = 7, .film_lifts_max = 60000, .busy = true, .camera = true};
    EXPECT_EQ(core_base::json::to_string(printer_link::state::to_value(full)),
              R"({"state":"printing","busy":true,"stage":"exposing","file":"cube.ctb","progress":0.1,"layer":5,)"
              R"("layer_count":50,"elapsed_s":90,"remaining_s":510,"uv_led_c":30.5,"chamber_c":22.0,)"
              R"("job_id":"t1","film_lifts":7,"film_lifts_max":60000,"camera":true,"error":"the file could not be read"})");
}

}  // namespace
