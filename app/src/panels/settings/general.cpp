/*
 * Draws the general settings page as a column of cards and applies what the user changes straight
 * to the machine's preferences. `page` runs once per drawn frame and hands each card references
 * into `window.machine`, so there is no separate save step here. The cards that deal with folders
 * also take the environment, which may be null, and put the outcome of dialogs and folder opening
 * into the shared status. The hint texts and `open_folder` draw nothing and depend only on their
 * arguments and the file system.
 */
#include "quorvel_app/panels/settings/general.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::settings::general {

namespace {

namespace button = ui::widgets::button;
namespace layout = ui::widgets::layout;
namespace toggle = ui::widgets::toggle;
namespace fs = std::filesystem;
using core_base::error::Context;
using core_base::error::IoError;

constexpr const char* FOLDER_ICON = "\uE256";
constexpr const char* FORGET_ICON = "\uE038";
constexpr float RIGHT_SPACE = 20;  // kept free right of the cards
constexpr float ITEM_SPACING = 8;
constexpr float END_SPACE = 12;    // after the last card
constexpr float BUTTON_GAP = 8;

std::string shown(const fs::path& path) { return path.string(); }

// The switch edits `start_page` in place through the reference.
void start_card(prefs::General& general) {
    form_card("Start", [&] {
        toggle::switch_(general.start_page, "Open on the start page");
        layout::hint(
            "The drop zone, the files opened lately and the resin test prints, until a model arrives. Off, a run "
            "opens straight on the plate.");
    });
}

void viewport_card(prefs::General& general) {
    form_card("Viewport", [&] { toggle::switch_(general.invert_zoom, "Scroll down to zoom in"); });
}

// The hint is drawn before the buttons are handled, so a newly chosen or forgotten folder appears
// in it from the next frame on.
void sliced_card(prefs::General& general, const app::Environment* environment, status::Status& status) {
    form_card("Sliced files", [&] {
        layout::hint(sliced_hint(general.sliced_dir));
        const bool choose = button::inline_button(FOLDER_ICON, "Choose a folder").clicked;
        ImGui::SameLine(0, BUTTON_GAP);
        // The last argument is true only while a folder is set, that is, while there is something
        // to forget.
        const bool forget =
            button::quiet_button(FORGET_ICON, "Forget it", false, general.sliced_dir.has_value()).clicked;
        // Without an environment or its dialogs the click has no effect.
        if (choose && environment != nullptr && environment->dialogs != nullptr) {
            // Waits here, on the UI thread, until the user has answered.
            auto answer = environment->dialogs->pick_folder();
            // Three outcomes: an error goes to the status, a folder replaces the old one, and an
            // empty answer leaves the setting as it was.
            if (!answer) {
                status = status::Status::failed(answer.error());
            } else if (answer->has_value()) {
                general.sliced_dir = **answer;
            }
        }
        if (forget) general.sliced_dir.reset();
    });
}

void profiles_card(const app::Environment* environment, status::Status& status) {
    // A missing environment and an environment without a profile folder are treated alike from
    // here on.
    const std::optional<fs::path> folder = environment != nullptr ? environment->profile_dir : std::nullopt;
    form_card("Profiles", [&] {
        layout::hint(profiles_hint(folder));
        if (!folder) return;
        if (!button::inline_button(FOLDER_ICON, "Open the folder").clicked) return;
        // `environment` cannot be null here, since a folder can only have come from it. The opener
        // may be null; `open_folder` turns that into an error.
        platform::folders::FolderOpener* opener = environment->folders.get();
        status.report(fmt::format("Opened {}", shown(*folder)), open_folder(*folder, opener));
    });
}

}  // namespace

std::string sliced_hint(const std::optional<fs::path>& sliced_dir) {
    if (!sliced_dir) return "The save dialog opens wherever the system last left it.";
    return fmt::format("The save dialog opens in {}", shown(*sliced_dir));
}

std::string profiles_hint(const std::optional<fs::path>& profile_dir) {
    if (!profile_dir) return "This system has nowhere to keep your profiles.";
    return fmt::format("Your machines, resins and profiles are kept in {}", shown(*profile_dir));
}

// Creates the folder first, because it may not exist yet; an existing one is no error. This
// happens before the opener is looked at, so the folder is made even when no file manager can be
// started. Each failure is wrapped in the same "cannot open" context with its own cause.
std::expected<void, Context> open_folder(const fs::path& folder, platform::folders::FolderOpener* opener) {
    const std::string context = fmt::format("cannot open {}", shown(folder));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(Context(context, IoError(ec)));
    if (opener == nullptr) {
        return std::unexpected(Context(context, IoError(IoError::Kind::Other, "no file manager can be started here")));
    }
    if (auto opened = opener->open(folder); !opened) return std::unexpected(Context(context, opened.error()));
    return {};
}

void page(Window& window) {
    state::Machine& machine = window.machine;
    const float left = ImGui::GetCursorScreenPos().x;
    const float width = std::max(ImGui::GetContentRegionAvail().x - RIGHT_SPACE, 0.0F);
    // With the cursor at 300 and 620 available, the width is 600 and the right edge handed over is
    // 900. The object is a named local and so lives until the page returns, past the last card.
    const frame::Narrowed narrowed(left + width);
    // Only the vertical spacing changes; it sets the distance between the cards and is part of the
    // end gap computed below.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, ITEM_SPACING));

    start_card(machine.general);
    viewport_card(machine.general);
    sliced_card(machine.general, window.environment, machine.status);
    profiles_card(window.environment, machine.status);
    // Measured from the last divider: the item spacing after it counts towards the 12.
    frame::space(END_SPACE - ITEM_SPACING);

    ImGui::PopStyleVar();
}

}  // namespace quorvel_app::panels::settings::general
