#pragma once
// The printer card's vocabulary: what one network printer is doing, as a headline, an
// optional job and temperatures line, and a colour tone (`Face`), made from its reach
// and latest reading (`face`, `machine_face`), its one-line `summary`, and the "time
// left" phrase (`left`). Beside them the two drawn pieces: the printer sheet's job row
// (`job_lines`) and the destination picker (`destination`) that says which saved
// printer the current printer profile sends to and why sending may fail (`notes`).
//
// The words are pure functions of their arguments, UI thread or any other; the drawn
// pieces run on the UI thread inside a kit frame. Nothing is kept between frames but
// whether the picker's drop-down is open (the toolkit's pop-up state, under an id
// derived from the bar's).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "printer_profiles/printer.hpp"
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

// What the destination picker asks of its caller in one frame.
struct Chosen {
    // The user picked this network machine of the current printer profile (its address
    // as the profile stores it): it becomes the profile's chosen machine.
    struct Machine {
        std::string address;
        friend bool operator==(const Machine&, const Machine&) = default;
    };
    // The user asked to open this printer's sheet (its binding key, "sdcp:{board}" or
    // "prusa:{host}"): it becomes the network service's sheet key.
    struct Open {
        std::string key;
        friend bool operator==(const Open&, const Open&) = default;
    };
    std::variant<Machine, Open> what;

    friend bool operator==(const Chosen&, const Chosen&) = default;
};

// One line that explains why sending to the chosen printer may not work (amber).
struct Note {
    std::string text;
    friend bool operator==(const Note&, const Note&) = default;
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

// The face of the saved printer a profile's machine names (`network::resolve` over the
// saved boards and PrusaLink connections): its `face` when found; otherwise, without
// job or temperatures, "Not answering" (Fault) once a scan has come back, else "Not
// asked yet" (Quiet).
[[nodiscard]] Face machine_face(const network::Network& network,
                                const printer_profiles::printer::NetworkMachine& machine);

// One line for hover texts and lists: "{headline}, {job name}, {:.0}%" of the face of
// this reach and reading when it has a job with a progress, else the headline alone.
[[nodiscard]] std::string summary(network::Reach reach, const network::Reading* reading);

// The printer sheet's job row at the layout cursor: the job's name (12.5, text colour,
// one row cut with "…" to max(available width − 40, 0), 30 high), then "{:.0}%" of
// `progress` × 100 (12, text colour) on the same row.
void job_lines(float progress, const Job& job);

// Why sending to the bound profile's chosen machine may not work, in this order: its
// printer speaks another link than `kind` ("{} speaks {}, but this profile sends over
// {}: set its network in the printer's settings."); that printer's latest reading is a
// failure (its text); the scan's broadcast did not go out ("The search could not go out
// on any network", then its failure's text unless empty); the scan probed the machine's
// trimmed address and nothing answered there ("Nothing answered at {}", then the probe's
// failure text when it has one). Each text is one note; empty without a chosen machine.
[[nodiscard]] std::vector<Note> notes(const network::Network& network, printer_profiles::printer::Connection kind);

// The destination picker for a printer profile of connection `kind`, at the layout
// cursor, the available width wide:
// - `kind` None: a hint that the printer takes files on a stick;
// - no machine listed: a hint and the button "Choose them in its network settings",
//   which sets `request`;
// - otherwise a row: "Open the printer" (a 28-point square, only when the chosen
//   machine resolves to a saved printer) and the bar "The printer this profile sends
//   to" (32 high: the machine's label, its `machine_face` headline with a dot in its
//   tone; with two machines or more a caret, and a click opens a drop-down of every
//   machine, the chosen one selected). The hover over the headline part lists the
//   `notes` when there are any.
// The answer: `Chosen::Open` with the printer's binding key, `Chosen::Machine` with a
// row's address, or none; the last one asked for in the frame.
[[nodiscard]] std::optional<Chosen> destination(const network::Network& network,
                                                printer_profiles::printer::Connection kind, bool& request);

}  // namespace quorvel_app::panels::printer_card
