#include "quorvel_app/panels/plate_summary.hpp"

namespace quorvel_app::panels::plate_summary {

Tally tally(const state::Doc& doc) {
    Tally t;
    for (const auto& object : doc.scene.objects) {
        if (!doc.scene.on_plate(object)) continue;
        ++t.models;
        if (scene::Scene::printable(object)) ++t.visible;
    }
    return t;
}

std::vector<ui::widgets::layout::Reading> plate_readings(const state::Doc& /*doc*/,
                                                        const slicing::Slicing& /*slicing*/,
                                                        const Tally& /*tally*/) {
    return {};
}

std::vector<ui::widgets::layout::Reading> print_readings(const state::Machine& /*machine*/) { return {}; }

}  // namespace quorvel_app::panels::plate_summary
