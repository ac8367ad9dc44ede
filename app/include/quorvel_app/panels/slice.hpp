#pragma once
// The plate card's and the slicing controls' services the inspector leans on: the
// printer a network machine is bound to, the reminder about broken models, starting a
// slice; the destination picked in the printer card; the shown plate's tally and
// readings. And the two facts the Export foot works out from them: why slicing is
// refused, and what the slice button says.
//
// UI thread only; nothing here keeps state between frames.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_app/scene.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/plate_summary.hpp"
#include "quorvel_app/panels/printer_card.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::slice {

// The network printer bound to the chosen printer profile: its label and, when it
// cannot take a print now, the note that says why.
struct Bound {
    std::string label;
    std::optional<std::string> blocking;
    network::Reach reach = network::Reach::NotAsked;
};

// The printer bound to the chosen printer profile at `now` (seconds of GUI input
// time); none while the network service binds no printer (always, for now).
[[nodiscard]] std::optional<Bound> bound_machine(const state::Machine& machine, double now);

// A warning line above the slice buttons when models on the shown plate are broken.
// Draws nothing yet.
void broken_reminder(const scene::Scene& scene);

// Which plates a slice takes.
enum class Plates : std::uint8_t { This, Every };

// What the Slice row asks for in a frame.
struct Request {
    Plates plates = Plates::This;
    bool send = false;

    friend bool operator==(const Request&, const Request&) = default;
};

// The Slice row: the Slice button and, with a bound printer or two plates, the more
// button with its menu. `reason` is the readiness rule's sentence, `busy` whether a
// slicing job or a send runs. Answers the request of the frame's click.
// Draws nothing yet.
[[nodiscard]] std::optional<Request> ui(Window& window, std::optional<std::string_view> reason, bool busy,
                                        const std::optional<Bound>& bound);

// Slices the shown plate, or every plate, into a file the save dialog names, or
// slices the shown plate to send it to the bound printer (`send`; `plates` is then
// ignored). Reports in the status line. Not built yet: does nothing.
void start(Window& window, Plates plates, bool send);

// Where the slice of the shown plate is written: `folder` (when given) joined with the
// file name, which is `name` trimmed of white space or, when that is blank, the shown
// plate's suffix (`slicing::plate_suffix`), followed by the chosen printer's extension
// (`.goo` without a printer). A name is one path component: separators and control
// characters become "-". With every plate this is the name each plate's file is made
// beside.
[[nodiscard]] std::filesystem::path output_path(const scene::Scene& scene, const slicing::Slicing& slicing,
                                                std::string_view name,
                                                const std::optional<std::filesystem::path>& folder);

// Starts slicing the shown plate (or every plate with a visible model) into
// `output_path`, sending the written file to the chosen printer afterwards when `send`.
// A refusal shows on the status line as a failure; a start shows "Slicing".
void start(const scene::Scene& scene, slicing::Slicing& slicing, status::Status& status, Plates plates,
           bool send, std::string_view name, const std::optional<std::filesystem::path>& folder);

// Why the shown plate cannot be sliced for the chosen printer, the first that applies:
// no printer, no resin for it, nothing visible on the shown plate (picks do not
// matter), bands by height with a firmware that reads one exposure from the header,
// adaptive layers with a firmware that reads one layer height from the header. A
// sentence for the hint line; none when slicing may go ahead.
[[nodiscard]] std::optional<std::string_view> refusal(const scene::Scene& scene, const slicing::Slicing& slicing);

// The slice button's label: "Slice all {plates} plates to .{ext}" when `every`, else
// "Slice to .{ext}", with the chosen printer's file extension (empty without one).
[[nodiscard]] std::string label(const slicing::Slicing& slicing, std::size_t plates, bool every);

}  // namespace quorvel_app::panels::slice
