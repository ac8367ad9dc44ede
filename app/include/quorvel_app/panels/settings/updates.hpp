#pragma once
// The settings window's Updates page: the daily release check switch, "Check now",
// and a found release with its notes, installed, skipped or restarted into. It reads
// the updater's stage and never starts a thread of its own: the check goes through
// `Updates::start_check` (the services' entry when there is a table) and the install
// through `Updates::install`.
//
// Everything runs on the UI thread inside a toolkit frame, at the layout cursor of the
// current window, and keeps nothing between frames.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_app/updates/feed.hpp"

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings::updates {

namespace feed = quorvel_app::updates::feed;

// The icon of "Check now", "Install and restart" and "Restart now".
inline constexpr std::string_view UPDATE_ICON = "\uE030";
// The program's page in the Microsoft Store, for a copy the store keeps up to date.
inline constexpr std::string_view STORE_PAGE = "https://apps.microsoft.com/search?query=Quorvel";
// What the page says, and "Check now" answers on hover, in a build without a feed.
inline constexpr std::string_view NO_FEED_TEXT = "This build does not look for updates.";

// ---- Pure parts.

// The running version: the program's version text read as a release version, all
// zeros should it not read.
[[nodiscard]] feed::Version running_version();

// "This is {running version}, last looked {age}" with the age `widgets::ago` gives
// for `checked_at_s` at `now_s`.
[[nodiscard]] std::string check_row(std::optional<std::uint64_t> checked_at_s, std::uint64_t now_s);

// At most this many notes are shown; the rest are left to the release page.
inline constexpr std::size_t NOTES_SHOWN = 24;

// The notes shown of an offer: the first NOTES_SHOWN, and whether there are more
// (then "And more on the release page." follows them).
struct ShownNotes {
    std::span<const feed::Note> notes;
    bool more = false;
};
[[nodiscard]] ShownNotes shown_notes(std::span<const feed::Note> notes);

// Why the install button of `offer` cannot be used, or none when it can: without a
// download "This release has no build for this platform."; else the refusal of the
// file to replace (`target`, else the running program, under `install::current_exe`'s
// rules: "The running program cannot be located.", "This copy is updated by
// downloading the new package.").
[[nodiscard]] std::optional<std::string> install_refusal(const feed::Offer& offer,
                                                         const std::optional<std::filesystem::path>& target);

// The release page of `version` for the feed at `feed_address`: the feed address with
// its ending "latest/download/latest.json" replaced by "tag/v{version}"; none for a
// feed address that does not end that way.
[[nodiscard]] std::optional<std::string> release_page(std::string_view feed_address, const feed::Version& version);

// ---- Drawn parts.

// The body of the "Checking" card. For a copy an app store keeps up to date
// (`from_store`): the store's hint and a link to the program's store page. Otherwise
// the daily check switch, its hint and the row of "Check now" (disabled while a check
// or an install runs; a click starts a check the user asked for, at the
// environment's wall time) and `check_row`. A build without a feed shows
// NO_FEED_TEXT in place of the switch and its promise, and "Check now" greyed with
// that text as its hover text, beside the running version.
void form(Window& window, bool from_store);

// The body of the release card of `offer` (a copy for this frame of the offer the
// stage holds): the shown notes, then by stage the failure and the install button
// (with its refusal above it, disabled), the install running, or the installed
// release's "Restart now"; then `actions`. A click on the install button calls
// `Updates::install` at once; one on "Restart now" `Updates::restart`.
void found(Window& window, const feed::Offer& offer);

// The row under the release card's body: "Skip this version" while the stage is Found
// and the version is not the skipped one (a click makes it the skipped one), and the
// link "Release page" to `page` when there is one (opened in the browser; a refusal
// goes to the status line).
void actions(Window& window, const feed::Offer& offer, const std::optional<std::string>& page);

// One row of a turning arc and a hint with `text`.
void busy(std::string_view text);

// `text` as a label of size 11 in the error colour, wrapping at the available width.
void failure(std::string_view text);

// The page, drawn into the scrolled column the window gives it.
void page(Window& window);

}  // namespace quorvel_app::panels::settings::updates
