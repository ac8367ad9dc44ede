#include "quorvel_app/panels/printer_sheets.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "quorvel_app/panels/modal.hpp"

namespace quorvel_app::panels::printer_sheets {

namespace {

// The saved printer a binding key names: the first SDCP printer in saved order, then
// the first PrusaLink connection, whose key equals it.
std::optional<app::Target> target_of(const network::Network& network, const std::string& key) {
    for (const auto& board : network.boards) {
        if (network::binding_key(board) == key) return app::Target{board};
    }
    for (const auto& machine : network.machines) {
        if (network::binding_key(machine.link) == key) return app::Target{machine.link};
    }
    return std::nullopt;
}

}  // namespace

void pictures(Window& window) {
    if (window.services == nullptr) return;
    for (auto& [printer, table] : window.machine.network.pictures) {
        for (auto it = table.begin(); it != table.end();) {
            const auto* pixels = std::get_if<network::Pixels>(&it->second);
            if (pixels == nullptr) {
                ++it;
                continue;
            }
            const std::string name = "printer-picture-" + printer + "-" + it->first;
            auto texture = window.services->make_texture(name, *pixels);
            if (texture) {
                it->second = *texture;
            } else if (texture.error() == network::NoTexture::Refused) {
                // A picture the GPU will never take: dropped, so it is not tried again.
                it = table.erase(it);
                continue;
            }
            ++it;
        }
    }
}

bool requested(const Window& window) {
    const auto& network = window.machine.network;
    return network.sheet_request.has_value() && target_of(network, *network.sheet_request).has_value();
}

void step(Window& window, bool topmost) {
    auto& network = window.machine.network;
    if (!network.sheet_request) return;
    // Copies: the sheet's contents may change the saved printers and the request.
    const std::string key = *network.sheet_request;
    const std::optional<app::Target> target = target_of(network, key);
    if (!target) {
        network.sheet_request.reset();
        return;
    }

    bool close = false;
    std::optional<network::errands::Errand> errand;
    const bool should_close = modal::show(modal::Sheet{.id = "##printer_sheet", .margin = 18, .topmost = topmost}, [&] {
        if (window.services == nullptr) return;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImVec2 room = ImGui::GetContentRegionAvail();
        auto parts = window.parts();
        const app::Area area{at.x, at.y, std::max(room.x, 0.0F), std::max(room.y, 0.0F)};
        window.services->printer_sheet(parts, area, close, *target, errand);
    });
    if (close || should_close) network.sheet_request.reset();
    // What was asked in the frame the sheet closes is still asked.
    if (errand && window.services != nullptr) window.services->network_ask(network, key, *errand);
}

}  // namespace quorvel_app::panels::printer_sheets
