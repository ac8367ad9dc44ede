#pragma once
// The hollow tool's state: the plate-wide hollow options, the application's store of
// cavity fields, the running hollowing job and the flag that tells the frame loop a
// hollowing changed models (so trapped-resin pockets found before no longer hold).
//
// Owned by the UI thread inside the application state. Move-only (it holds a job
// handle); the field store is shared with every hollowing job it starts.

#include <memory>
#include <optional>

#include "printer_profiles/settings.hpp"
#include "quorvel_app/job/hollow.hpp"
#include "quorvel_app/job/hollow/fields.hpp"

namespace quorvel_app::hollow {

// The fresh plate-wide hollow options: a 2 mm internal wall at precision 0.5, infill
// off (hive, 5 mm cells, density 0.15), 4 mm blockers.
[[nodiscard]] inline printer_profiles::settings::HollowState fresh_options() {
    return printer_profiles::settings::HollowState{
        .thickness_mm = 2.0F,
        .mode = printer_profiles::settings::HollowMode::Internal,
        .precision = 0.5F,
        .infill_on = false,
        .infill = {.pattern = printer_profiles::settings::InfillPattern::Hive, .size_mm = 5.0F, .density = 0.15F},
        .blocker_mm = 4.0F,
    };
}

struct HollowTool {
    // The plate-wide hollow options (a model's own options replace them for it).
    printer_profiles::settings::HollowState options = fresh_options();
    // The application's kept cavity fields (512 MiB budget); lives as long as the tool.
    std::shared_ptr<job::hollow::fields::Fields> fields = std::make_shared<job::hollow::fields::Fields>();
    // The running hollowing job, if any; its last progress is kept in it.
    std::optional<job::hollow::HollowJob> job;
    // Set when a hollowing changed models; taken (and reset) by the frame loop, which
    // then empties every model's pockets.
    bool pockets_stale = false;
};

}  // namespace quorvel_app::hollow
