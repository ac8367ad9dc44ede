#pragma once
// The shown plate's counts and readings: the tally the plate card and the inspector
// read, the plate's reading rows and the measured print's rows.
//
// UI thread only.

#include <cstddef>
#include <vector>

#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::plate_summary {

// The counts of the shown plate.
struct Tally {
    std::size_t models = 0;   // on the shown plate, hidden ones included
    std::size_t visible = 0;  // of those, the visible ones

    friend bool operator==(const Tally&, const Tally&) = default;
};

// The tally of the shown plate of `doc`.
[[nodiscard]] Tally tally(const state::Doc& doc);

// The plate card's readings, starting with "Height" and "Layers"; empty until the
// plate card fills them.
[[nodiscard]] std::vector<ui::widgets::layout::Reading> plate_readings(const state::Doc& doc,
                                                                     const slicing::Slicing& slicing,
                                                                     const Tally& tally);

// "Volume", "Weight", "Price" and "Time" of the kept stack measurement and the print
// job; empty until the plate card fills them.
[[nodiscard]] std::vector<ui::widgets::layout::Reading> print_readings(const state::Machine& machine);

}  // namespace quorvel_app::panels::plate_summary
