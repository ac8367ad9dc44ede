#pragma once
// One reading of a printer, whichever protocol it speaks (`State`), and the two ways
// one is made from what a printer reports: an SDCP board's status report
// (`State::of_board`) and a PrusaLink printer's "api/v1/status" (`State::of_prusa`).
//
// A State is a plain value owned by whoever receives it; it holds no link to the
// printer. Making one is pure and never fails: codes outside the tables give
// "unknown" or the unnamed-error sentence.

#include <cstdint>
#include <optional>
#include <string>

#include "core_base/record.hpp"
#include "net_prusalink/status.hpp"
#include "net_sdcp/printer.hpp"

namespace printer_link::state {

struct State {
    std::string state{};                           // what the printer as a whole does: "idle", "printing", ...
    std::optional<std::string> stage{};            // stage of the running print: "exposing", ...
    std::optional<std::string> file{};             // name of the file being printed
    std::optional<std::string> job_id{};           // the print task's or job's identifier
    std::optional<std::string> error{};            // the printer's error, as a sentence
    std::optional<float> progress{};               // fraction done, 1.0 being all of it (not clamped)
    std::optional<std::uint32_t> layer{};          // current layer
    std::optional<std::uint32_t> layer_count{};    // layers of the print
    std::optional<std::uint64_t> elapsed_s{};      // whole seconds the print has run
    std::optional<std::uint64_t> remaining_s{};    // whole seconds the print still needs
    std::optional<float> uv_led_c{};               // UV light source temperature, degrees Celsius
    std::optional<float> chamber_c{};              // temperature inside the enclosure, degrees Celsius
    std::optional<std::uint32_t> film_lifts{};     // use count of the release film
    std::optional<std::uint32_t> film_lifts_max{}; // the film's use limit as the board reports it
    bool busy = false;                           // the printer is engaged
    bool camera = false;                         // the printer offers a camera stream

    // An SDCP board's reading:
    // - state: the last non-zero entry of CurrentStatus (0 when all are 0 or the list is
    //   empty), clamped to 5: idle, printing, receiving, exposure test, self-check,
    //   unknown; busy = that code is not 0;
    // - stage from PrintInfo Status (0 none, 1 homing ... 10 checking the file, 11 and
    //   above unknown); error from ErrorNumber (0 none, 1 to 5 named, any other "the
    //   printer reported an error it does not name");
    // - elapsed_s = CurrentTicks / 1000 when CurrentTicks > 0; remaining_s =
    //   max(TotalTicks - CurrentTicks, 0) / 1000 when TotalTicks > 0; both truncated and
    //   saturating at the largest u64;
    // - only when TotalLayer is not 0: layer, layer_count and progress = CurrentLayer /
    //   TotalLayer in f32;
    // - file and job_id from Filename and TaskId when not empty; uv_led_c, chamber_c and
    //   film_lifts copied; film_lifts_max none and camera false (the watch sets them).
    [[nodiscard]] static State of_board(const net_sdcp::printer::Status& status);

    // A PrusaLink printer's reading: state = the state word in ASCII lower case; busy =
    // the word as received is exactly "BUSY", "PAUSED", "PRINTING" or "ATTENTION"; with
    // a job: progress = its percentage / 100 (f32), remaining_s = its time_remaining,
    // job_id = its id in decimal, each when given; every other field absent, camera
    // false.
    [[nodiscard]] static State of_prusa(const net_prusalink::status::Status& status);

    friend bool operator==(const State&, const State&) = default;
};

// The JSON form: one member per field, absent values as null, in this order: state,
// busy, stage, file, progress, layer, layer_count, elapsed_s, remaining_s, uv_led_c,
// chamber_c, job_id, film_lifts, film_lifts_max, camera, error. Floats are written as
// 32-bit values (their shortest f32 text).
[[nodiscard]] core_base::record::Value to_value(const State& s);

}  // namespace printer_link::state
