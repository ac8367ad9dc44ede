/*
 * Turns the status of either kind of printer into one State, and a State into a record table. A
 * board reports numbers, which pick words from the fixed tables here; a PrusaLink printer reports
 * a word, which is kept in lower case. Whatever a printer did not give stays unset in the State
 * and becomes null in the table.
 */
#include "printer_link/state.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core_base/number.hpp"

namespace printer_link::state {

namespace {

using core_base::record::Value;

// Indexed by the board's status code. The last entry catches every code above it, so the clamp to
// 5 in of_board must change together with this list.
constexpr std::array<std::string_view, 6> MACHINE = {"idle", "printing", "receiving", "exposure test", "self-check",
                                                     "unknown"};

// The empty first entry only keeps the index equal to the code: of_board leaves the stage unset
// for 0 and clamps larger codes to 11, the last entry.
constexpr std::array<std::string_view, 12> STAGE = {
    "",        "homing",  "lowering", "exposing", "lifting",           "pausing",
    "paused",  "stopping", "stopped", "complete", "checking the file", "unknown"};

// Zero means no error. A code without a sentence of its own still yields a general one, so an
// error is not lost.
std::optional<std::string> error_sentence(std::uint32_t code) {
    switch (code) {
        case 0: return std::nullopt;
        case 1: return "the file failed its MD5 check";
        case 2: return "the file could not be read";
        case 3: return "the masks do not match the panel";
        case 4: return "the file format was not recognised";
        case 5: return "the file was sliced for another machine";
        default: return "the printer reported an error it does not name";
    }
}

std::optional<std::string> unless_empty(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// Milliseconds to whole seconds, truncated, saturating at the largest u64.
std::uint64_t seconds_of(double ms) { return core_base::number::saturate<std::uint64_t>(ms / 1000.0); }

template <class T>
Value optional_value(const std::optional<T>& v) {
    return v ? Value::of(*v) : Value::null();
}

}  // namespace

State State::of_board(const net_sdcp::printer::Status& status) {
    State s;
    std::uint32_t code = 0;
    // The last non-zero entry decides: {1, 0} gives 1, "printing", and {1, 2} gives 2,
    // "receiving". An empty or all-zero list leaves 0, "idle".
    for (auto it = status.current_status.rbegin(); it != status.current_status.rend(); ++it) {
        if (*it != 0) {
            code = *it;
            break;
        }
    }
    code = std::min<std::uint32_t>(code, 5);
    s.state = std::string(MACHINE[code]);
    s.busy = code != 0;

    const auto& info = status.print_info;
    if (info.status != 0) s.stage = std::string(STAGE[std::min<std::uint32_t>(info.status, 11)]);
    s.error = error_sentence(info.error_number);

    if (info.current_ticks > 0.0) s.elapsed_s = seconds_of(info.current_ticks);
    // A job that runs past its total would give a negative rest, which max turns into 0. With a
    // total of 90500 ms and 30000 ms done, 60500 ms remain, stored as 60 s.
    if (info.total_ticks > 0.0) s.remaining_s = seconds_of(std::max(info.total_ticks - info.current_ticks, 0.0));

    // Without a total there is nothing to divide by, so all three layer fields stay unset.
    if (info.total_layer != 0) {
        s.layer = info.current_layer;
        s.layer_count = info.total_layer;
        s.progress = static_cast<float>(info.current_layer) / static_cast<float>(info.total_layer);
    }
    s.file = unless_empty(info.filename);
    s.job_id = unless_empty(info.task_id);
    s.uv_led_c = status.temp_of_uv_led;
    s.chamber_c = status.temp_of_box;
    s.film_lifts = status.release_film;
    return s;
}

State State::of_prusa(const net_prusalink::status::Status& status) {
    State s;
    const std::string& word = status.printer.state;
    s.state = word;
    // Converts ASCII letters only, so the result does not depend on the locale.
    std::transform(s.state.begin(), s.state.end(), s.state.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    // Compares the word as received, not the lowered copy in s.state.
    s.busy = word == "BUSY" || word == "PAUSED" || word == "PRINTING" || word == "ATTENTION";
    if (status.job) {
        // Percent to a fraction, the scale of_board uses: 37.5 becomes 0.375.
        s.progress = status.job->progress / 100.0F;
        s.remaining_s = status.job->time_remaining;
        if (status.job->id) s.job_id = std::to_string(*status.job->id);
    }
    return s;
}

Value to_value(const State& s) {
    // Unset fields are written as null rather than left out, so the table has the same keys for
    // both kinds of printer.
    Value v = Value::make_table();
    v.set("state", Value::of(s.state));
    v.set("busy", Value::of(s.busy));
    v.set("stage", optional_value(s.stage));
    v.set("file", optional_value(s.file));
    v.set("progress", optional_value(s.progress));
    v.set("layer", optional_value(s.layer));
    v.set("layer_count", optional_value(s.layer_count));
    v.set("elapsed_s", optional_value(s.elapsed_s));
    v.set("remaining_s", optional_value(s.remaining_s));
    v.set("uv_led_c", optional_value(s.uv_led_c));
    v.set("chamber_c", optional_value(s.chamber_c));
    v.set("job_id", optional_value(s.job_id));
    v.set("film_lifts", optional_value(s.film_lifts));
    v.set("film_lifts_max", optional_value(s.film_lifts_max));
    v.set("camera", Value::of(s.camera));
    v.set("error", optional_value(s.error));
    return v;
}

}  // namespace printer_link::state
