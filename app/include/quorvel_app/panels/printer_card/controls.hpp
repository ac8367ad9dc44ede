#pragma once
// The printer sheet's controls: pause, resume and the two-step stop of a busy printer
// (`buttons`), the camera stream's rows (`camera`), a small waiting spinner, and the
// digit grouping of the film-wear line (`grouped`).
//
// The drawn pieces run on the UI thread inside a kit frame, at the layout cursor of the
// current window, and never talk to a printer: each answers the errand the user asked
// for, for the caller to hand on. The only state kept is whether a stop is armed, a
// boolean in the kit's per-widget memory under `stop_armed_id` of the printer's binding
// key (absent reads as disarmed); it lives for the run only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "printer_link/state.hpp"
#include "quorvel_app/network.hpp"

namespace quorvel_app::panels::printer_card::controls {

// `n` in decimal with its digits grouped by three from the right, the groups separated
// by U+202F (narrow no-break space): 0 gives "0", 1234567 "1 234 567" with that space.
[[nodiscard]] std::string grouped(std::uint32_t n);

// The memory id of the stop mark of the printer with this binding key: the pair
// ("printer-stop-armed", key), independent of the id stack.
[[nodiscard]] ImGuiID stop_armed_id(std::string_view key);

// A turning arc (14 points, muted) followed by `text` (11, muted) on one row; asks the
// frame for another repaint while it is drawn.
void spinner(std::string_view text);

// The controls of a busy printer (nothing for one that is not busy):
// - an errand in flight (`extras` holds its text): the spinner with that text, no
//   buttons, the stop mark left as it is;
// - a stop armed: "Stop the print? It cannot be resumed." in amber, then "Stop the
//   print" (danger; answers the stop errand and disarms) and "Keep printing" (disarms);
// - otherwise "Resume" (answers resume) when the print is paused or pausing (the stage
//   "paused" or "pausing", or the state word "paused"), else "Pause" (answers pause),
//   then "Stop" (danger; arms only).
// `extras` is null when the service holds none for the printer.
[[nodiscard]] std::optional<network::errands::Errand> buttons(std::string_view key,
                                                              const printer_link::state::State& state,
                                                              const network::errands::Extras* extras);

// The camera rows. With a stream address in `extras`: the camera glyph (green) and the
// address (11, text colour) as given; "Copy", which puts the address on the clipboard
// through the toolkit (the address is never opened); "Turn the camera off", enabled only
// while no errand is in flight, answering the camera errand off; and the hint that the
// stream is RTSP. Otherwise "Camera stream", enabled without extras or with no errand in
// flight, answering the camera errand on.
[[nodiscard]] std::optional<network::errands::Errand> camera(const network::errands::Extras* extras);

}  // namespace quorvel_app::panels::printer_card::controls
