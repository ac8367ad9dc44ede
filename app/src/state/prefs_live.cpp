// The preferences built from the live state each frame, and copied into it at start-up.

#include "quorvel_app/prefs_live.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel_app::prefs {

// Builds a full copy from the live state and changes nothing in it, so the result can be compared
// with what was last saved.
Preferences of_live(const state::Parts& parts, const tool_settings::ToolSettings& tools) {
    const auto& machine = parts.machine;
    const auto& network = machine.network;
    Preferences p;
    p.printer = machine.slicing.printer_id;
    if (!machine.slicing.resin_id.empty()) p.resin = machine.slicing.resin_id;
    p.addresses = network.addresses;
    p.chosen = network.chosen;
    // Only the boards some printer profile's machine resolves to: a scan's other finds
    // are not the user's printers and stay out of the file.
    std::vector<bool> kept(network.boards.size(), false);
    // With no Prusa links to choose from, a resolved target can only be a board, which the
    // std::get below relies on.
    const std::vector<network::Prusa> no_links;
    for (const auto& [id, entry] : machine.slicing.catalogue.printers) {
        for (const auto& m : entry.value.machines) {
            const auto target = network::resolve(network.boards, no_links, m);
            if (!target) continue;
            const auto* board = std::get<const net_sdcp::printer::Printer*>(*target);
            // The pointer's distance from the start of the list is the board's index, so resolve()
            // must hand back a pointer into network.boards itself.
            kept[static_cast<std::size_t>(board - network.boards.data())] = true;
        }
    }
    // Marking first and copying afterwards keeps the list's order and stores a board once, even if
    // two machines resolve to it.
    for (std::size_t i = 0; i < network.boards.size(); ++i) {
        if (kept[i]) p.boards.push_back(network.boards[i]);
    }
    p.machines.reserve(network.prusas.size());
    // Only the link is kept; into_live starts with empty firmware.
    for (const auto& prusa : network.prusas) p.machines.push_back(prusa.link);
    p.updates = machine.updates.prefs;
    p.tools = tools;
    p.recent = machine.recent.files;
    p.mask_split = parts.view.split_fraction;
    p.inspector_w = parts.view.inspector_width;
    p.plate_w = parts.view.plate_width;
    p.general = machine.general;
    p.unsettled_logins = network.unsettled_logins;
    return p;
}

void save_if_changed(state::Parts& parts, Preferences& saved, const tool_settings::ToolSettings& tools,
                     const std::optional<std::filesystem::path>& profile_dir,
                     platform::secrets::SecretStore* secrets) {
    Preferences fresh = of_live(parts, tools);
    if (fresh.same_bits(saved) || fresh.eq(saved)) return;
    // The last good file stays until the numbers are finite again.
    if (!fresh.finite()) return;
    // save() is given the previous preferences too, so saved may be replaced only afterwards.
    fresh.save(profile_dir, secrets, saved);
    // Copied back so that the next of_live starts from the list as save() left it; otherwise it
    // could differ from saved again.
    parts.machine.network.unsettled_logins = fresh.unsettled_logins;
    saved = std::move(fresh);
}

// Saves without comparing first: logins still unsettled are reason enough, even when no preference
// has changed.
void settle_at_close(state::Parts& parts, Preferences& saved, const tool_settings::ToolSettings& tools,
                     const std::optional<std::filesystem::path>& profile_dir,
                     platform::secrets::SecretStore* secrets) {
    if (parts.machine.network.unsettled_logins.empty()) return;
    Preferences fresh = of_live(parts, tools);
    if (!fresh.finite()) return;
    fresh.save(profile_dir, secrets, saved);
    parts.machine.network.unsettled_logins = fresh.unsettled_logins;
    saved = std::move(fresh);
}

// Gives nothing for a missing or non-finite value, since std::clamp would pass NaN through.
// Between 0.2 and 0.8, a saved 1.5 becomes 0.8.
std::optional<float> clamped(std::optional<float> saved, float lo, float hi) {
    if (!saved || !std::isfinite(*saved)) return std::nullopt;
    return std::clamp(*saved, lo, hi);
}

// Does not read the copy's printer, resin or tools.
void into_live(state::Parts& parts, Preferences copy) {
    auto& machine = parts.machine;
    auto& view = parts.view;
    machine.updates.prefs = std::move(copy.updates);
    machine.recent.files = std::move(copy.recent);
    machine.general = std::move(copy.general);
    if (!machine.general.start_page) view.stage_shown = true;
    // A value that clamped() refuses leaves the view's present one in place; the same goes for the
    // two widths below.
    if (auto v = clamped(copy.mask_split, state::SPLIT_MIN, state::SPLIT_MAX)) view.split_fraction = *v;
    if (auto v = clamped(copy.inspector_w, state::INSPECTOR_MIN, state::INSPECTOR_MAX)) view.inspector_width = *v;
    if (auto v = clamped(copy.plate_w, state::PLATE_MIN, state::PLATE_MAX)) view.plate_width = *v;
    auto& network = machine.network;
    network.addresses = std::move(copy.addresses);
    // Emptied first, so the saved links replace the list instead of adding to it.
    network.prusas.clear();
    for (auto& link : copy.machines) network.prusas.push_back(network::Prusa{.link = std::move(link), .firmware = {}});
    network.boards = std::move(copy.boards);
    network.chosen = std::move(copy.chosen);
    network.unsettled_logins = std::move(copy.unsettled_logins);
}

}  // namespace quorvel_app::prefs
