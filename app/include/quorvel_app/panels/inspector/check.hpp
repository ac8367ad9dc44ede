#pragma once
// The Check tool's block contents: the verdict and its fixes, the merged risk rows
// with their filter, and the peel readings.
//
// Called inside their open block (`layout::block`), on the UI thread, between
// Kit::begin_frame and Kit::end_frame; the pure functions need no toolkit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_analysis/stack.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector {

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

}  // namespace quorvel_app::panels::inspector
