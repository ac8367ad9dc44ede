// The Check tool's body: "Verdict", "Issues" and "Peel" over the kept measurement, or
// the "Checking" block while there is none.

#include <optional>
#include <string>
#include <vector>

#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/inspector/machine.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector {

namespace layout = ui::widgets::layout;

void check_body(Window& window) {
    state::Machine& machine = window.machine;
    const preview::Preview& preview = machine.preview;
    const bool measuring = preview.measuring.has_value();
    const core_analysis::stack::Measured* measured = check_measurement(machine);
    if (measured == nullptr) {
        const bool reading = preview.job.has_value() || measuring;
        layout::block("Checking", std::nullopt, layout::NoControl{}, [&] { check::waiting(reading); });
        return;
    }

    // Copies: a block's content may drop the kept measurement.
    const std::vector<core_analysis::stack::Risk> risks = measured->risks();
    const std::optional<core_analysis::stack::Risk> worst = measured->worst();
    const std::uint64_t removed = measured->islands_removed;

    layout::block("Verdict", std::nullopt, layout::NoControl{}, [&] { check::ui(worst, window, risks, removed); });

    if (!risks.empty()) {
        const std::vector<check::Row> rows = check::rows(risks);
        const std::string counts = check::counts(risks.size(), rows);
        layout::block("Issues", counts, layout::NoControl{}, [&] { check::ui(risks, machine); });
    }

    // Asked again: the blocks above may have dropped the measurement.
    const auto peel = check::peel(check_measurement(machine), measuring);
    if (peel) layout::block("Peel", std::nullopt, layout::NoControl{}, [&] { check::pull(*peel); });
}

}  // namespace quorvel_app::panels::inspector
