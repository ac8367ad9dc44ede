#include "quorvel_app/panels/inspector/export.hpp"

#include <variant>

#include <imgui_internal.h>

#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/ui/memory.hpp"

namespace quorvel_app::panels::inspector {

namespace layout = ui::widgets::layout;

namespace export_ {

ImGuiID scope_id() { return ImHashStr("export-scope"); }

ImGuiID name_id() { return ImHashStr("export-name"); }

bool every_plate(std::size_t plates) {
    if (plates < 2) return false;
    const bool* every = ui::memory::get<bool>(scope_id());
    return every != nullptr && *every;
}

void file(std::span<const layout::Reading> /*rows*/, std::string& /*name*/, std::size_t /*plates*/,
          bool& /*print_settings*/) {}

std::optional<printer_card::Chosen> send(state::Machine& machine, printer_profiles::printer::Connection kind,
                                         bool& machines) {
    return printer_card::destination(machine.network, kind, machines);
}

void keep_destination(network::Network& net, const printer_card::Chosen& chosen) {
    if (const auto* open = std::get_if<printer_card::Chosen::Open>(&chosen.what)) {
        net.sheet = open->key;
        return;
    }
    // The machine's address as the profile stores it, under the profile it is bound
    // to; nowhere without one.
    if (!net.bound) return;
    net.chosen[*net.bound] = std::get<printer_card::Chosen::Machine>(chosen.what).address;
}

bool action(std::string_view label, bool enabled) { return looks::secondary_button("\uE248", label, enabled); }

}  // namespace export_

}  // namespace quorvel_app::panels::inspector
