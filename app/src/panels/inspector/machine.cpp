/*
 * Looks up the preview's measurement for the panel raster that the slicing settings give, or
 * returns null when they give none.
 */
#include "quorvel_app/panels/inspector/machine.hpp"

#include "quorvel_app/preview.hpp"

namespace quorvel_app::panels::inspector {

const core_analysis::stack::Measured* check_measurement(const state::Machine& machine) {
    const auto raster = preview::panel_of(machine.slicing);
    if (!raster) return nullptr;
    return machine.preview.measured(*raster, machine.preview.wanted);
}

}  // namespace quorvel_app::panels::inspector
