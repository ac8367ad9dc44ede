// The plate card: the shown plate's readings, or the shown layer's while the layer view
// is on, then the broken-model reminder and the Slice row.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "quorvel_app/panels/plate_summary.hpp"
#include "quorvel_app/panels/scene_panel.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::scene_panel {

namespace layout = ui::widgets::layout;

namespace {

// Space between the readings and what follows them.
constexpr float AFTER_READINGS = 8;

}  // namespace

void this_plate(Window& window) {
    state::Machine& machine = window.machine;
    const scene::Scene& scene = window.doc.scene;

    const plate_summary::Card card = plate_summary::card(machine, scene, window.layers);
    if (card.subheading) {
        layout::heading(card.heading, *card.subheading);
    } else {
        layout::heading(card.heading);
    }
    layout::readings(card.rows);
    ImGui::Dummy(ImVec2(0, AFTER_READINGS));

    const std::optional<std::string> reason = slice::refusal(scene, machine.slicing);
    if (!reason) slice::broken_reminder(scene);
    const bool busy = machine.slicing.job.has_value() || machine.network.sending.has_value();
    const std::optional<slice::Bound> bound = slice::bound_machine(machine, ImGui::GetTime());

    ImGui::BeginGroup();
    const std::optional<slice::Request> request = slice::ui(window, reason, busy, bound);
    ImGui::EndGroup();
    if (request) slice::start(window, request->plates, request->send);
}

}  // namespace quorvel_app::panels::scene_panel
