// The settings window's Updates page: the "Checking" card, the stage of the updater
// under it, and the card of a found release.

#include "quorvel_app/panels/settings/updates.hpp"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/report.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/list.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"
#include "quorvel_app/updates/install.hpp"
#include "quorvel_app/updates/updates.hpp"

namespace quorvel_app::panels::settings::updates {

namespace {

namespace button = ui::widgets::button;
namespace layout = ui::widgets::layout;
namespace toggle = ui::widgets::toggle;
using quorvel_app::updates::Stage;
using quorvel_app::updates::Updates;
using ui::fonts::Family;
using ui::paint::to_imgui;
using ui::theme::palette;

constexpr std::string_view FEED_ENDING = "latest/download/latest.json";

constexpr float PAGE_RIGHT = 20;   // kept free right of the page's column
constexpr float PAGE_SPACING = 8;  // vertical item spacing of the page
constexpr float PAGE_END = 12;
constexpr float ROW_GAP = 8;       // between the items of a row
constexpr float NOTE_SIZE = 12.5F;
constexpr float HEADING_SIZE = 12;
constexpr float FAILURE_SIZE = 11;
constexpr float LINK_SIZE = 12.5F;
constexpr float SPINNER_SIZE = layout::SPINNER_SIZE;
constexpr float SPINNER_GAP = 6;

// Now on the environment's wall clock (the system's without an environment), in
// whole seconds since the Unix epoch; 0 before it.
std::uint64_t now_s(const Window& window) {
    const auto now = window.environment != nullptr && window.environment->wall ? window.environment->wall()
                                                                                : std::chrono::system_clock::now();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// Ends a row begun at (`left`, `top`): the layout goes on under its tallest item, at
// least `height` below its top.
void end_row(float left, float top, float height) {
    const float bottom = std::max(top + height, ImGui::GetItemRectMax().y);
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    ImGui::Dummy(ImVec2(0, bottom - top));
}

// The height of a one-row text at `size` in the proportional family.
float line_height(float size) {
    return ui::fonts::get(Family::proportional(), size)->CalcTextSizeA(size, FLT_MAX, 0, "A").y;
}

// A text link: the label at 12.5 in the accent colour (the light accent and
// underlined under the pointer, the pointing hand), recorded as a button named by the
// label. True in the frame it was clicked (pointer or keyboard).
bool link(std::string_view label) {
    ImFont* font = button::proportional(LINK_SIZE);
    const char* begin = label.data();
    const char* end = begin + label.size();
    const ImVec2 size = font->CalcTextSizeA(LINK_SIZE, FLT_MAX, 0, begin, end);
    const ImGuiID id = ImGui::GetID(begin, end);
    const auto sensed = button::allocate(id, size, true);
    if (!sensed) {
        button::record(button::unseen(id, true), ui::access::Role::Button, label);
        return false;
    }
    const ImRect rect = sensed->rect;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ui::theme::Colour ink = sensed->hovered ? palette.accent_light : palette.accent;
    list->AddText(font, LINK_SIZE, rect.Min, to_imgui(ink), begin, end);
    if (sensed->hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        list->AddLine(ImVec2(rect.Min.x, rect.Max.y), ImVec2(rect.Max.x, rect.Max.y), to_imgui(ink), 1);
    }
    if (sensed->focused) {
        list->AddRect(ImVec2(rect.Min.x - 3, rect.Min.y - 2), ImVec2(rect.Max.x + 3, rect.Max.y + 2),
                      to_imgui(palette.accent), button::ROUNDING, 0, 1.5F);
    }
    button::record(*sensed, ui::access::Role::Button, label);
    return sensed->clicked;
}

// Opens `address` in the browser when the environment can; a refusal goes to the
// status line.
void open(Window& window, std::string_view address) {
    if (window.environment == nullptr || window.environment->opener == nullptr) return;
    auto opened = window.environment->opener->open(address);
    if (!opened) window.machine.status = status::Status::failed(opened.error());
}

// A filled button in the accent colours when enabled and neutral greys when not,
// as wide as its icon and label need.
bool accent_button(std::string_view label, bool enabled) {
    const ImVec2 size(button::label_width(label) + button::icon_slot(UPDATE_ICON) + 32, button::HEIGHT);
    const button::Response r =
        button::filled_button(UPDATE_ICON, label, size, button::inline_colours(true, enabled), enabled);
    return enabled && r.clicked;
}

// One note as its kind is shown.
void note(const feed::Note& note, float wrap) {
    using Kind = feed::Note::Kind;
    switch (note.kind) {
        case Kind::Heading:
            frame::space(4);
            text(note.text, Family::semibold(), HEADING_SIZE, palette.text_soft, wrap);
            break;
        case Kind::Bullet: text(fmt::format("\u2022  {}", note.text), Family::proportional(), NOTE_SIZE, palette.text, wrap); break;
        case Kind::Paragraph: text(note.text, Family::proportional(), NOTE_SIZE, palette.text_soft, wrap); break;
    }
}

// The release's install step while it stands Found (or Failed with the offer): the
// refusal as a hint above a disabled button, else the button, which installs at once.
void install_row(Updates& updates, const feed::Offer& offer) {
    const std::optional<std::string> refusal = install_refusal(offer, updates.config.target);
    if (refusal) layout::hint(*refusal);
    if (accent_button("Install and restart", !refusal)) updates.install();
}

}  // namespace

// ---- Pure parts.

feed::Version running_version() { return feed::Version::parse(report::VERSION).value_or(feed::Version{}); }

std::string check_row(std::optional<std::uint64_t> checked_at_s, std::uint64_t now_s) {
    return fmt::format("This is {}, last looked {}", running_version().text(), ui::widgets::ago(checked_at_s, now_s));
}

ShownNotes shown_notes(std::span<const feed::Note> notes) {
    return ShownNotes{notes.first(std::min(notes.size(), NOTES_SHOWN)), notes.size() > NOTES_SHOWN};
}

std::optional<std::string> install_refusal(const feed::Offer& offer,
                                           const std::optional<std::filesystem::path>& target) {
    if (!offer.download) return std::string("This release has no build for this platform.");
    auto file = quorvel_app::updates::install::current_exe_or(target);
    if (!file) return std::move(file.error());
    return std::nullopt;
}

std::optional<std::string> release_page(std::string_view feed_address, const feed::Version& version) {
    if (!feed_address.ends_with(FEED_ENDING)) return std::nullopt;
    feed_address.remove_suffix(FEED_ENDING.size());
    return fmt::format("{}tag/v{}", feed_address, version.text());
}

// ---- Drawn parts.

void busy(std::string_view text) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    layout::spinner_arc(palette.text_weak);
    ImGui::SameLine(0, SPINNER_GAP);
    ImGui::SetCursorScreenPos(
        ImVec2(ImGui::GetCursorScreenPos().x, at.y + (SPINNER_SIZE - line_height(layout::HINT_SIZE)) / 2));
    layout::hint(text);
    end_row(at.x, at.y, SPINNER_SIZE);
}

void failure(std::string_view message) {
    text(message, Family::proportional(), FAILURE_SIZE, palette.error,
         std::max(ImGui::GetContentRegionAvail().x, 1.0F));
}

void form(Window& window, bool from_store) {
    if (from_store) {
        layout::hint("The Microsoft Store keeps this copy up to date.");
        if (link("Quorvel in the Microsoft Store")) open(window, STORE_PAGE);
        return;
    }
    Updates& updates = window.machine.updates;
    // A build without a feed promises no request and offers no check.
    const bool has_feed = updates.config.has_feed();
    if (has_feed) {
        toggle::switch_(updates.prefs.check, "Look for a new release once a day");
        layout::hint(
            "One request a day to GitHub for the newest release. It carries this build's version and nothing else, "
            "and GitHub sees your address. Nothing is downloaded or installed until you ask.");
    } else {
        layout::hint(NO_FEED_TEXT);
    }
    frame::space(6);

    const std::uint64_t now = now_s(window);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool free = has_feed && !updates.stage.working();
    const button::Response check = button::inline_button(UPDATE_ICON, "Check now", false, free);
    if (!has_feed) ui::tooltip::delayed_text(check.id, check.hovered, NO_FEED_TEXT);
    ImGui::SameLine(0, ROW_GAP);
    ImGui::SetCursorScreenPos(
        ImVec2(ImGui::GetCursorScreenPos().x, at.y + (button::HEIGHT - line_height(layout::HINT_SIZE)) / 2));
    layout::hint(has_feed ? check_row(updates.prefs.checked_at_s, now)
                          : fmt::format("This is {}", running_version().text()));
    end_row(at.x, at.y, button::HEIGHT);

    if (free && check.clicked) {
        if (window.services != nullptr) {
            window.services->start_check(updates, true, now);
        } else {
            updates.start_check(true, now);
        }
    }
}

void found(Window& window, const feed::Offer& offer) {
    const float wrap = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
    const ShownNotes shown = shown_notes(offer.notes);
    for (const feed::Note& n : shown.notes) note(n, wrap);
    if (shown.more) layout::hint("And more on the release page.");
    frame::space(10);

    Updates& updates = window.machine.updates;
    const Stage& stage = updates.stage;
    if (stage.is<Stage::Installed>()) {
        layout::hint("Installed. It runs from the next start.");
        if (accent_button("Restart now", true)) updates.restart();
    } else if (stage.is<Stage::Installing>()) {
        busy("Downloading and checking the signature");
    } else {
        if (const auto* failed = stage.get<Stage::Failed>()) failure(failed->message);
        install_row(updates, offer);
    }

    frame::space(4);
    actions(window, offer, release_page(updates.config.feed, offer.version));
}

void actions(Window& window, const feed::Offer& offer, const std::optional<std::string>& page) {
    Updates& updates = window.machine.updates;
    const std::string version = offer.version.text();
    const bool skippable = updates.stage.is<Stage::Found>() && updates.prefs.skipped != version;
    if (!skippable && !page) return;

    const ImVec2 at = ImGui::GetCursorScreenPos();
    float height = 0;
    if (skippable) {
        if (button::inline_button("", "Skip this version").clicked && updates.stage.is<Stage::Found>()) {
            updates.prefs.skipped = version;
        }
        height = button::HEIGHT;
        if (page) ImGui::SameLine(0, ROW_GAP);
    }
    if (page) {
        const float link_height = line_height(LINK_SIZE);
        if (skippable) {
            ImGui::SetCursorScreenPos(
                ImVec2(ImGui::GetCursorScreenPos().x, at.y + (button::HEIGHT - link_height) / 2));
        }
        if (link("Release page")) open(window, *page);
        height = std::max(height, link_height);
    }
    end_row(at.x, at.y, height);
}

void page(Window& window) {
    const float left = ImGui::GetCursorScreenPos().x;
    const float width = std::max(ImGui::GetContentRegionAvail().x - PAGE_RIGHT, 0.0F);
    const frame::Narrowed narrowed(left + width);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, PAGE_SPACING));

    const bool store = quorvel_app::updates::install::from_store();
    form_card("Checking", [&] { form(window, store); });
    if (!store) {
        const Stage& stage = window.machine.updates.stage;
        const auto* failed = stage.get<Stage::Failed>();
        if (stage.is<Stage::Checking>()) {
            busy("Looking for a new release");
        } else if (stage.is<Stage::Newest>()) {
            layout::hint("This is the newest release.");
        } else if (failed != nullptr && !failed->offer) {
            failure(failed->message);
        } else if (const feed::Offer* held = stage.offer()) {
            // The install replaces the stage while the card is drawn: the card works
            // on its own copy.
            const feed::Offer offer = *held;
            form_card(fmt::format("Quorvel {}", offer.version.text()), [&] { found(window, offer); });
        }
    }
    frame::space(PAGE_END);

    ImGui::PopStyleVar();
}

}  // namespace quorvel_app::panels::settings::updates
