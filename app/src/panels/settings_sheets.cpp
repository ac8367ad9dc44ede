#include "quorvel_app/panels/settings_sheets.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>

#include "quorvel_app/panels/modal.hpp"
#include "quorvel_app/panels/settings.hpp"

namespace quorvel_app::panels::settings_sheets {

namespace {

// The confirmation's answers.
constexpr std::uint8_t CONFIRMED = 0;
constexpr std::uint8_t DECLINED = 1;

// Sheet margin to the window on every side, and the largest sheet.
constexpr float GAP = 48;
constexpr float MAX_WIDTH = 1080;
constexpr float MAX_HEIGHT = 720;

// The delete confirmation, while the settings window stays open with a deletion pending.
void confirm(Window& window) {
    auto& settings = window.machine.settings;
    if (!settings.deleting || window.services == nullptr) return;
    // The settings window asks about its own profiles; the machines window about the rest.
    const auto* profile = std::get_if<quorvel_app::settings::Deleting::Profile>(&settings.deleting->what);
    if (profile == nullptr) return;
    const quorvel_app::settings::Deleting question = *settings.deleting;
    const quorvel_app::settings::Deleting::Profile asked = *profile;
    auto parts = window.parts();
    const std::uint8_t answer = window.services->confirm_ask(parts, question);
    if (answer != CONFIRMED && answer != DECLINED) return;  // not answered yet
    settings.deleting.reset();
    if (answer == DECLINED) return;

    auto& catalogue = window.machine.slicing.catalogue;
    // The page goes back to its list whether the file went or not: the form showed a
    // profile the user meant to be gone.
    panels::settings::report(window.machine.status, "cannot delete the profile",
                     catalogue.forget_user_copy(asked.kind, asked.id));
    settings.form = false;
    settings.row.reset();
    if (asked.kind == printer_profiles::store::Kind::Support) {
        settings.support_draft.reset();
        // The support page shows a profile that exists: the first one left.
        if (!catalogue.supports.empty()) {
            const std::string first = catalogue.supports.begin()->first;
            window.services->pick_support(settings, catalogue, first);
        }
    }
}

}  // namespace

void step(Window& window, bool settings_topmost) {
    auto& settings = window.machine.settings;
    if (!settings.settings_open) return;

    const ImVec2 room = modal::screen().GetSize();
    const float width = std::clamp(room.x - GAP, 0.0F, MAX_WIDTH);
    const float height = std::clamp(room.y - GAP, 0.0F, MAX_HEIGHT);
    bool close = false;
    const bool should_close = modal::show(
        modal::Sheet{.id = "##settings_window", .margin = 0, .size = ImVec2(width, height), .topmost = settings_topmost},
        [&] {
            if (window.services == nullptr) return;
            auto parts = window.parts();
            window.services->settings_window(parts, width, height, close);
        });
    if (close || should_close) {
        settings.settings_open = false;
        settings.form = false;
        settings.deleting.reset();
        return;
    }
    confirm(window);
}

}  // namespace quorvel_app::panels::settings_sheets
