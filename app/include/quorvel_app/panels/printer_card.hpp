#pragma once
// The printer card's vocabulary: what one network printer is doing, as a headline, an
// optional job and temperatures line, and a colour tone (`Face`), made from its reach
// and latest reading (`face`), and the "time left" phrase (`left`).
//
// Pure functions of their arguments, UI thread or any other; nothing is cached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel_app/network.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels::printer_card {

// The colour class of a face; its value indexes `tone_colour`, the one table every
// printer drawing (ring, sheet, printer button) shares.
enum class Tone : std::uint8_t {
    Working = 0,  // busy and not paused
    Ready = 1,    // idle
    Paused = 2,   // a paused or pausing print
    Fault = 3,    // not answering
    Quiet = 4,    // connecting, not asked yet
};

// The colour of a tone: Working (242, 118, 58), Ready (79, 207, 138), Paused
// (232, 176, 67), Fault (239, 91, 75), Quiet (138, 142, 148).
[[nodiscard]] ui::theme::Colour tone_colour(Tone tone);

// A destination picked in the printer card's picker: a printer to send to, or (from
// its "Open the printer" button) a printer whose sheet to open. `key` is the binding
// key ("sdcp:{board}" or "prusa:{host}").
struct Chosen {
    enum class Kind : std::uint8_t { Send, Open };
    Kind kind = Kind::Send;
    std::string key;

    friend bool operator==(const Chosen&, const Chosen&) = default;
};

// The printer's current or last print.
struct Job {
    std::string name;                // the file name as the printer gives it
    std::string detail;              // one line
    std::optional<float> progress;   // 0 to 1 as the state gives it (not clamped); none when not running

    friend bool operator==(const Job&, const Job&) = default;
};

// What a printer is doing, built fresh for each drawing.
struct Face {
    std::string headline;
    std::optional<Job> job;
    std::optional<std::string> temperatures;
    Tone tone = Tone::Quiet;

    friend bool operator==(const Face&, const Face&) = default;
};

// The face of a printer with this reach and latest reading (null: none yet).
// - No reading: "Connecting" (Answering), "Not answering" (NotAnswering, tone Fault),
//   "Not asked yet" (NotAsked); Quiet unless Fault; no job, no temperatures.
// - A trouble: "Not answering", Fault.
// - A state: "Paused" (Paused) when the stage is "paused" or "pausing" or the state
//   word is "paused"; else "Ready" (Ready) when not busy; else the stage, or the state
//   word without one, with its first character in upper case (Working).
//   A job whenever the state names a file (an empty name counts): busy, the detail is
//   "Layer {} of {}" (both known) and `left` (remaining time known) joined by " · ",
//   with the state's progress; idle, no progress and "Stopped: {error}", else
//   "Stopped" / "Finished" for the stages "stopped" / "complete", else "Last print".
//   Temperatures: "Light source {:.0} °C" and "Hood {:.0} °C", each when known, joined
//   by " · "; none when neither is.
[[nodiscard]] Face face(network::Reach reach, const network::Reading* reading);

// The remaining time in whole minutes rounded up: "Almost done" (0), "{} min left"
// below an hour, else "{} h left" or "{} h {} min left". 59 s is "1 min left", 3600 s
// "1 h left", 3601 s "1 h 1 min left".
[[nodiscard]] std::string left(std::uint64_t remaining_s);

// The word with its first character in upper case by the full Unicode mapping (it may
// become several characters: "ßx" gives "SSx"), the rest unchanged; "" stays "".
// Ill-formed UTF-8 at the start is left as it is.
[[nodiscard]] std::string capitalised(std::string_view word);

}  // namespace quorvel_app::panels::printer_card
