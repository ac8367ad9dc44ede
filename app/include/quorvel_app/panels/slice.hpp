#pragma once
// The slicing controls: the readiness rule that says whether the shown plate can be
// sliced now, the Slice row at the foot of the plate card (the Slice button and the
// more button with its drop-down), the Slice operation behind them and behind the
// Export tool's buttons (a save dialog, or a file in the program's private folder that
// is sent to the bound network printer once written), the slice shortcut, the network
// printer bound to the chosen printer profile, and the reminder about broken models.
//
// UI thread only, inside a frame. Nothing here keeps state between frames but the
// open state of the more button's drop-down (the toolkit's pop-up memory, under the
// button's id). The slicing runs as the slicing state's job; scans and sends run as
// the network service's work; nothing here waits for either. The rules that need no
// toolkit (readiness, busy, labels, base name, filters, the added extension, the send
// path, the hover texts, the broken count) are plain functions.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_pipeline/format.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/plate_summary.hpp"
#include "quorvel_app/panels/printer_card.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::slice {

// The network printer bound to the chosen printer profile, built each frame.
struct Bound {
    // The printer's display label (`Network::label`).
    std::string label;
    // Why a print cannot be sent to it now; none when it can.
    std::optional<std::string> trouble;
    network::Reach reach = network::Reach::NotAsked;

    friend bool operator==(const Bound&, const Bound&) = default;
};

// Which plates a slice takes.
enum class Plates : std::uint8_t { This, Every };

// What the Slice row asks for in a frame: (This, no send) from the Slice button,
// (Every, no send) from "Slice all {} plates", (This, send) from "Slice and send to {}".
struct Request {
    Plates plates = Plates::This;
    bool send = false;

    friend bool operator==(const Request&, const Request&) = default;
};

// ---- Look.

inline constexpr float ROW_GAP = 2;          // between the row's items
inline constexpr float ROW_HEIGHT = 40;      // the Slice button and the more button
inline constexpr float MORE_SIZE = 40;       // the more button's edge
inline constexpr float REACH_CELL = 14;      // the reach dot's cell
inline constexpr float REACH_RADIUS = 4;
inline constexpr float REMINDER_SPACE = 4;   // below the broken reminder
inline constexpr const char* SLICE_GLYPH = "\uE466";
inline constexpr const char* MORE_GLYPH = "\uE136";
inline constexpr const char* SEND_GLYPH = "\uE398";
// The more button's hover text, also its name in the side tree.
inline constexpr std::string_view MORE_HOVER = "Slice every plate, or slice and send";
// The Slice button's hover text when nothing stands in the way.
inline constexpr std::string_view SLICE_HOVER = "Rasterise the plate into a printable file";

// ---- Rules.

// Why a visible model of the shown plate cannot be printed on `printer` whatever its
// place: the first, in scene order, whose world bounds are wider or deeper than the
// printer's build volume ("{name} is {w} × {d} mm, larger than the {printer}'s {W} ×
// {D} mm plate: scale it or choose another printer") or whose top is past its travel
// ("{name} reaches {h} mm above the plate, higher than the {printer}'s {H} mm of
// travel: scale it or choose another printer"). Lengths to one decimal, whole ones without
// it; the model's name without a mesh file's extension; 0.01 mm of slack, as the
// plate painting stripes. None when every model fits.
[[nodiscard]] std::optional<std::string> too_large(const scene::Scene& scene,
                                                   const printer_profiles::printer::PrinterProfile& printer);

// The readiness rule: why the shown plate cannot be sliced now, the first that
// applies: no printer profile, a model larger than the printer (`too_large`), no resin
// chosen, no visible model on the shown plate, bands by height for a printer that
// reads the header alone, adaptive layers for a printer without variable layer
// heights. None when it can be sliced.
[[nodiscard]] std::optional<std::string> refusal(const scene::Scene& scene, const slicing::Slicing& slicing);

// Whether the row is busy: a slicing job or a send runs.
[[nodiscard]] bool busy(const state::Machine& machine);

// The Slice button's label: "Slice to .{}" with the extension of the slicing state's
// output format.
[[nodiscard]] std::string button_label(const slicing::Slicing& slicing);

// The Export tool's slice button label: "Slice all {plates} plates to .{ext}" when
// `every`, else "Slice to .{ext}", with the chosen printer's file extension (empty
// without one).
[[nodiscard]] std::string label(const slicing::Slicing& slicing, std::size_t plates, bool every);

// The name a sliced file is given before its extension: the typed file name trimmed
// of white space; when that is empty, the name of the model the newest selection
// entry names (when it is in the scene), else the first model's name (any plate),
// else "model". A model's name is taken as it stands, but for the extension of the
// mesh file it was named after (".stl", ".obj", ".3mf" in any case), which is left off.
[[nodiscard]] std::string base_name(const scene::Scene& scene, const slicing::Slicing& slicing);

// `name` as one file-name component: every "/", "\" and control character made "-"
// (`slicing::dashed`); a result that is empty, "." or ".." is "model".
[[nodiscard]] std::string one_component(std::string_view name);

// The save dialog's filters, each a format's label holding its one extension: the
// output format first, then every format offered (`choices_for` the printer, or all
// 13 without one).
[[nodiscard]] std::vector<platform::dialogs::Filter> filters(const slicing::Slicing& slicing);

// `chosen` with ".{extension}" added when its last component has no "." after its
// first character (or it has no file name at all); else `chosen` unchanged.
[[nodiscard]] std::filesystem::path with_extension(const std::filesystem::path& chosen,
                                                   core_pipeline::format::SlicedFormat format);

// Where the send road writes: "{base}.{ext}" in the private folder, the base name made
// one component; none without a private folder.
[[nodiscard]] std::optional<std::filesystem::path> send_path(const scene::Scene& scene,
                                                             const slicing::Slicing& slicing,
                                                             const std::optional<std::filesystem::path>& private_dir);

// The send entry's hover text: the reason when there is one, else the trouble, else
// "Slice and send to {label}".
[[nodiscard]] std::string send_hover(std::optional<std::string_view> reason, const Bound& bound);

// "Scan again"'s hover text: "{} answered the last scan", "{} did not answer the last
// scan" or "{} has not been asked yet", by reach.
[[nodiscard]] std::string reach_hover(const Bound& bound);

// The reach dot's colour: answering `good`, not answering `error`, never asked
// `text_weak`.
[[nodiscard]] ui::theme::Colour reach_colour(network::Reach reach);

// The visible models of the shown plate whose import reports open edges, faces with
// no area or faces drawn twice over.
[[nodiscard]] std::size_t broken_count(const scene::Scene& scene);

// The reminder's sentence for `broken` models; none for 0.
[[nodiscard]] std::optional<std::string> reminder_text(std::size_t broken);

// ---- Network.

// Starts an automatic scan at `now` (seconds of the toolkit's input clock) when none
// runs and none was started yet or the last began 30 s ago or more; records `now`.
void scan_when_due(network::Network& net, double now);

// The printer bound to the chosen printer profile at `now`: none without a printer
// profile, with connection none, without a chosen machine, or when the machine
// resolves to no saved printer or to one of the other kind. Starts an automatic scan
// when one is due (`scan_when_due`) once a saved printer is bound.
[[nodiscard]] std::optional<Bound> bound_machine(state::Machine& machine, double now);

// ---- Drawing.

// The reminder line above the Slice row when visible models on the shown plate are
// broken: a toned text in `warning`, then 4 points of space. Nothing otherwise.
void broken_reminder(const scene::Scene& scene);

// The Slice row: the Slice button and, with a bound printer or two plates, the more
// button with its drop-down (`more_menu`). `reason` is the readiness rule's, `busy`
// whether a slicing job or a send runs. Answers the request of the frame's click; the
// Slice button's wins over the menu's. May start a network scan ("Scan again").
[[nodiscard]] std::optional<Request> ui(Window& window, std::optional<std::string_view> reason, bool busy,
                                        const std::optional<Bound>& bound);

// The more button (40 by 40) and its drop-down: "Slice all {} plates" with more than
// one plate; "Slice and send to {}" and the reach line with "Scan again" with a bound
// printer. "Scan again" starts a scan once the menu has been drawn.
[[nodiscard]] std::optional<Request> more_menu(Window& window, std::optional<std::string_view> reason, bool busy,
                                               const std::optional<Bound>& bound);

// Slices: with `send`, the shown plate into the private folder, to be sent to the
// bound printer once written (`plates` is ignored); else the shown plate, or every
// plate, into the file the save dialog names. Reports in the status line; a cancelled
// dialog (or a "No" to replacing a file) ends it silently.
void start(Window& window, Plates plates, bool send);

// The slice shortcut: `start` for the shown plate without a send when no slicing job
// runs and the readiness rule finds nothing (a running send does not matter); nothing
// otherwise.
void slice_this_plate(Window& window);

}  // namespace quorvel_app::panels::slice
