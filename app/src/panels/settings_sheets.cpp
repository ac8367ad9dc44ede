#include "quorvel_app/panels/settings_sheets.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>

#include "quorvel_app/panels/modal.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/frame.hpp"

namespace quorvel_app::panels::settings_sheets {

namespace {

// The confirmation's answers.
constexpr std::uint8_t CONFIRMED = 0;
constexpr std::uint8_t DECLINED = 1;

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
    settings.support_form_open = false;
    settings.selected_preset.reset();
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

    if (window.services == nullptr) return;
    const ImVec2 room = modal::screen().GetSize();
    const ImVec2 size = panels::settings::frame::window_size(room.x, room.y);
    if (window.services->settings_window(window, size.x, size.y, settings_topmost)) {
        settings.settings_open = false;
        settings.support_form_open = false;
        settings.deleting.reset();
        return;
    }
    // "Machine and resin" and "Shortcuts" close the window from inside.
    if (!settings.settings_open) return;
    confirm(window);
}

}  // namespace quorvel_app::panels::settings_sheets
