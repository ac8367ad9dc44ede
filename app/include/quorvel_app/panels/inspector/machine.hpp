#pragma once
// The contents of the blocks of the Check, Export and Print settings tools, and the
// values their inspector bodies work out between the blocks: the kept measurement of
// the current slicing state, the merged risk rows and their count text, the four peel
// readings, whether the export scope takes every plate, and which edge-smoothing look
// the numbers match.
//
// The block contents are called inside their open block (`layout::block`), on the UI
// thread, between Kit::begin_frame and Kit::end_frame. Contents not built yet draw
// nothing and hand back nothing asked for; the pure functions need no toolkit.
//
// `export` is a keyword, so the Export tool's contents live in `export_`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "core_analysis/stack.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector {

// The stack measurement the layer preview keeps for the current slicing state: asked
// with the chosen printer's panel (`preview::panel_of`: pitch = display size / pixel
// count, grey floor, the slicing state's grey levels and blur, no mirroring,
// anti-aliasing off when the slicing state's switch is) and the preview's wanted
// measurement settings. Null without a printer or when the kept one was taken for
// another source, panel or settings.
[[nodiscard]] const core_analysis::stack::Measured* check_measurement(const state::Machine& machine);

namespace check {

// One run of risks of the same kind on the same layer, in the risks' order.
struct Row {
    core_analysis::stack::Kind kind = core_analysis::stack::Kind::Island;
    std::uint64_t layer = 0;
    std::size_t count = 0;
    float area_mm2 = 0;   // the areas added up
    float strongest = 0;  // the largest severity of the run
    bool red = false;     // islands and hanging parts; the rest amber

    friend bool operator==(const Row&, const Row&) = default;
};

// The risks merged into rows: neighbours of the same kind on the same layer become
// one row.
[[nodiscard]] std::vector<Row> rows(std::span<const core_analysis::stack::Risk> risks);

// The Issues heading's trailing text: "{} on {}" of "1 issue" / "{n} issues" and
// "1 layer" / "{m} layers", m the distinct layers among `rows`.
[[nodiscard]] std::string counts(std::size_t risks, std::span<const Row> rows);

// The four Peel rows, in order "Hardest pull" ("layer {}", one-based), "Pulls like a
// disc of" ("{:.1} mm"), "Widest step" ("layer {}"), "Grows by" ("{:.0} mm2"); a pair
// the measurement does not know yet reads "measuring". Without a measurement all four
// read "measuring" while `measuring` (a measuring job runs), else there are none.
[[nodiscard]] std::optional<std::array<ui::widgets::layout::Reading, 4>> peel(
    const core_analysis::stack::Measured* measured, bool measuring);

// The "Verdict" content: what will fail and its remedies, from the worst risk, every
// risk and the count of pieces taken out of the layers.
void ui(const std::optional<core_analysis::stack::Risk>& worst, Window& window,
        std::span<const core_analysis::stack::Risk> risks, std::uint64_t removed);
// The "Issues" content: the merged risk rows.
void ui(std::span<const core_analysis::stack::Risk> risks, state::Machine& machine);
// The "Peel" content: the four rows as readings.
void pull(std::span<const ui::widgets::layout::Reading> rows);

// The note of the "Checking" block when nothing is being read.
inline constexpr std::string_view IDLE_NOTE =
    "The check reads the layers, which are cut as soon as there is a model on the plate and a machine to cut it "
    "for.";
// The "Checking" content: that the layer stack is being read (`reading`), else the
// idle note.
void waiting(bool reading);

}  // namespace check

namespace export_ {

// The GUI memory id under which the export scope is kept: a bool, true when "All {}
// plates" is chosen. Global, so the body and the foot read the same entry.
[[nodiscard]] ImGuiID scope_id();
// The GUI memory id of the export file name (a std::string) the "The file" block edits
// and the slice buttons write to.
[[nodiscard]] ImGuiID name_id();

// Whether the export scope takes every plate; false with fewer than two plates.
[[nodiscard]] bool every_plate(std::size_t plates);

// The "The file" content: the readings, the file name, the scope (from two plates).
// Sets `print_settings` when "Layers, exposure and edges" is pressed.
void file(std::span<const ui::widgets::layout::Reading> rows, std::string& name, std::size_t plates,
          bool& print_settings);

// The "Send to a printer" content: the bound printer and its state, for a printer of
// network kind `kind` (None without a printer). Sets `machines` when the user asks to
// set up the printer's connection; the destination picked, if any.
[[nodiscard]] std::optional<printer_card::Chosen> send(state::Machine& machine,
                                                       printer_profiles::printer::Connection kind, bool& machines);

// Takes up a destination the send block yielded: a printer to open becomes the
// network service's sheet request; a machine picked is kept, as its address, in the
// chosen map under the printer profile id the service is bound to, and dropped when it
// is bound to none.
void keep_destination(network::Network& net, const printer_card::Chosen& chosen);

// The secondary slice button: plain, as wide as the space left, 32 high, U+E248 and
// `label`, greyed when not `enabled`. True on a click.
bool action(std::string_view label, bool enabled);

}  // namespace export_

namespace layers {

// The edge-smoothing look the numbers match: 0 anti-aliasing off; with it on, 1 for 4
// grey levels and blur 0, 2 for no level count and blur 0, 3 for no level count and
// blur 2; none for numbers set by hand.
[[nodiscard]] std::optional<std::uint8_t> look_of(const slicing::Slicing& slicing);

// The "Layers" content: layer height and adaptive layers. True when the user asks to
// change the printer or resin settings.
bool layers(slicing::Slicing& slicing);
// The "By height" content: the exposure bands. True as for `layers`.
bool bands(slicing::Slicing& slicing);
// The "Edge smoothing" content: the looks (`look` the one matched) and the numbers.
void edges(std::optional<std::uint8_t> look, slicing::Slicing& slicing);

}  // namespace layers

namespace print_settings {

// The "Exposure" content: the exposure numbers for this run.
void ui(slicing::Slicing& slicing);
// The "Waiting" and "Motion" contents.
void waiting(slicing::Slicing& slicing);
void motion(slicing::Slicing& slicing);

}  // namespace print_settings

}  // namespace quorvel_app::panels::inspector
