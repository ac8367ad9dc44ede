#pragma once
// The printer sheet's contents: one saved network printer's name and identity, the
// picture of its current job, its state and progress, the controls and camera rows, its
// temperatures and release-film wear, and, for an SDCP board that answers, its recent
// prints. The window frame draws the modal around it, closes it and hands the errand it
// answers to the network service (quorvel_app/panels/printer_sheets.hpp).
//
// Runs on the UI thread inside a kit frame, at the layout cursor of the current window,
// 620 points wide. It only reads the network service; the one state it keeps is each
// printer's stop mark in the kit's per-widget memory (controls.hpp). Printer texts are
// drawn as given.

#include <cstdint>
#include <optional>
#include <string>

#include "quorvel_app/app/services.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::panels::printer_card::sheet {

inline constexpr float WIDTH = 620;
inline constexpr float LEFT_WIDTH = 240;
inline constexpr float COLUMN_GAP = 18;

// The line under the title: a PrusaLink printer's own text about itself, or "not
// reached yet"; a board's model, address and "firmware {}" as far as known, joined by
// " · ".
[[nodiscard]] std::string subtitle(const network::Target& printer);

// The release-film line of a state that knows both its lift count and its limit:
// "Release film {} of {} lifts", worn (drawn amber) from 90 % of the limit on.
struct Film {
    std::string text;
    bool worn = false;
};
[[nodiscard]] std::optional<Film> film(const printer_link::state::State& state);

// The sheet's body for `printer` (a saved record of `network`) at `now_s` (Unix
// seconds, for the recent prints' ages): the head (the printer glyph, the printer's
// label, its close button, which sets `close`), the subtitle, the left column (the job's
// picture: the ready picture the printer's extras hold under the state's task id, else
// under its file name, else a placeholder; the camera rows when the printer has a
// camera), the right column (the face's headline in its tone, the job with its progress,
// the controls, temperatures and film wear of a state, the failure texts in amber), and
// Recent prints for an SDCP board whose latest reading is a state. Leaves in `errand` the
// first errand asked for in drawing order, and nothing when `errand` holds one already.
void body(const network::Network& network, const network::Target& printer, std::uint64_t now_s, bool& close,
          std::optional<network::errands::Errand>& errand);

// The body as the services table serves it: `printer` is looked up among the saved
// records of the parts' network service by its binding key (nothing is drawn when none
// has it) and the time is the system clock's.
void served(state::Parts& parts, app::Area area, bool& close, const app::Target& printer,
            std::optional<network::errands::Errand>& errand);

}  // namespace quorvel_app::panels::printer_card::sheet
