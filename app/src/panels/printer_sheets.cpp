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
    for (const auto& prusa : network.prusas) {
        if (network::binding_key(prusa.link) == key) return app::Target{prusa.link};
    }
    return std::nullopt;
}

}  // namespace

void pictures(Window& window) {
    if (window.services == nullptr) return;
    for (auto& [printer, extras] : window.machine.network.extras) {
        for (auto& [key, picture] : extras.pictures) {
            const auto* pixels = std::get_if<network::Pixels>(&picture);
            if (pixels == nullptr) continue;
            const std::string name = "printer-picture-" + printer + "-" + key;
            auto texture = window.services->make_texture(name, *pixels);
            if (texture) {
                picture = *texture;
            } else if (texture.error() == network::NoTexture::Refused) {
                // A picture the GPU will never take is known to be missing, so that it
                // is neither tried nor asked for again.
                picture = network::errands::Missing{};
            }
        }
    }
}

bool requested(const Window& window) {
    const auto& network = window.machine.network;
    return network.sheet.has_value() && target_of(network, *network.sheet).has_value();
}

void step(Window& window, bool topmost) {
    auto& network = window.machine.network;
    if (!network.sheet) return;
    // Copies: the sheet's contents may change the saved printers and the request.
    const std::string key = *network.sheet;
    const std::optional<app::Target> target = target_of(network, key);
    if (!target) {
        network.sheet.reset();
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
    if (close || should_close) network.sheet.reset();
    // What was asked in the frame the sheet closes is still asked.
    if (errand && window.services != nullptr) window.services->network_ask(network, key, *errand);
}

}  // namespace quorvel_app::panels::printer_sheets
