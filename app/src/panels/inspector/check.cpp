// The Check tool's body: "Verdict", "Issues" (with risks only) and "Peel" over the
// kept measurement, or the "Checking" block while there is none.

#include <memory>
#include <optional>

#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/inspector/machine.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector {

namespace layout = ui::widgets::layout;

void check_body(Window& window) {
    state::Machine& machine = window.machine;
    const core_analysis::stack::Measured* measured = check_measurement(machine);
    if (measured == nullptr) {
        const bool reading = machine.preview.job.has_value() || machine.preview.measuring.has_value();
        layout::block("Checking", std::nullopt, layout::NoControl{}, [&] { check::waiting(reading); });
        return;
    }

    // Held here: a press below may change what the preview keeps, never these.
    const std::shared_ptr<const check::Facts> held = check::facts(*measured);
    const check::Facts& facts = *held;
    layout::block("Verdict", std::nullopt, layout::NoControl{}, [&] { check::ui(window, facts); });
    if (!facts.risks.empty()) {
        layout::block("Issues", facts.summary, layout::NoControl{}, [&] { check::issues(window, facts); });
    }
    layout::block("Peel", std::nullopt, layout::NoControl{}, [&] { check::pull(machine); });
}

}  // namespace quorvel_app::panels::inspector
