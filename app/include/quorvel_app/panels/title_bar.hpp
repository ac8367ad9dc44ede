#pragma once
// The title bar's groups and switches. The window frame registers the bar's one drag
// region and places the groups; this module draws what goes in them: the right group
// from the bar's right edge inwards (the window buttons Close, Maximise or Restore and
// Minimise, the find box, the settings and keyboard-sheet squares, the update pill
// while a release is offered or installed, and the Alpha pill that opens the report
// sheet), the left group (the menu bar) and the centred chip, and the switches the
// bar, the menus and the shortcuts share: maximise-or-restore and the settings window.
//
// UI thread, inside a frame; window commands go to the kit's current frame.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/updates/updates.hpp"

namespace quorvel_app::panels::title_bar {

inline constexpr float BUTTON_SIZE = 28;   // the window buttons' squares
inline constexpr float GLYPH_SIZE = 16;
inline constexpr float GROUP_SPACING = 6;  // between the right group's items
inline constexpr const char* CLOSE_GLYPH = "\uE4F6";
inline constexpr const char* MAXIMISE_GLYPH = "\uE45E";
inline constexpr const char* MINIMISE_GLYPH = "\uE32A";
inline constexpr const char* SETTINGS_GLYPH = "\uE270";
inline constexpr const char* SHEET_GLYPH = "\uE2D8";

// The find box: 32 high; "Find" at 12.5 and the Find chord at 11 beside the magnifier
// at 13, all in the faint text colour.
inline constexpr float FIND_HEIGHT = 32;
inline constexpr float FIND_LABEL_SIZE = 12.5F;
inline constexpr float FIND_CHORD_SIZE = 11;
inline constexpr float FIND_GLYPH_SIZE = 13;
inline constexpr const char* FIND_GLYPH = "\uE30C";
inline constexpr std::string_view FIND_TEXT = "Find";
inline constexpr std::string_view FIND_HOVER = "Find a tool, an action or a model";

// The pills: 26 high, the text at 11, the glyph at 13.
inline constexpr float PILL_HEIGHT = 26;
inline constexpr float PILL_TEXT_SIZE = 11;
inline constexpr float PILL_GLYPH_SIZE = 13;
// The Alpha pill, which opens the report sheet.
inline constexpr const char* ALPHA_GLYPH = "\uE5F4";
inline constexpr std::string_view ALPHA_TEXT = "Alpha";
inline constexpr std::string_view ALPHA_HOVER = "Quorvel is in alpha: say what went wrong";
inline constexpr ui::theme::Colour ALPHA_ACCENT{232, 176, 67, 255};
inline constexpr ui::theme::Colour ALPHA_TINT{33, 25, 9, 36};
// The update pill, shown while a newer release is offered or installed.
inline constexpr const char* UPDATE_GLYPH = "\uE030";
inline constexpr ui::theme::Colour UPDATE_ACCENT{242, 118, 58, 255};
inline constexpr ui::theme::Colour UPDATE_TINT{34, 17, 8, 36};
inline constexpr std::string_view RESTART_TEXT = "Restart to update";
inline constexpr std::string_view RESTART_HOVER = "Close the window and start the new build";
inline constexpr std::string_view OFFER_HOVER = "A new release is out: see what changed";

// What the update pill shows and what its click does.
struct UpdatePill {
    enum class Kind : std::uint8_t {
        Offer,    // a newer release is on offer: the click shows the settings window's Updates page
        Restart,  // a release is installed: the click restarts into it (`Updates::restart`)
    };
    Kind kind = Kind::Offer;
    std::string text;        // "Quorvel {version}" or "Restart to update"
    std::string_view hover;  // OFFER_HOVER or RESTART_HOVER

    friend bool operator==(const UpdatePill&, const UpdatePill&) = default;
};

// The update pill for the updater's stage: a Found stage offers "Quorvel {}" of the
// offer's version ("{}.{}.{}"), an Installed stage "Restart to update"; nothing in
// every other stage, nor when the release's version text equals `skipped` (the
// release the user chose to skip).
[[nodiscard]] std::optional<UpdatePill> update_pill(const updates::Stage& stage,
                                                    const std::optional<std::string>& skipped);

// The offered pill's click: opens the settings window when it is closed (with
// `toggle_settings`), then switches it to its Updates page as the window's own page
// list does (`Settings::show_page`: the support form closes, the chosen row goes).
void show_updates(state::Machine& machine);

// The find box's width: 32 when `compact`, else the widths of "Find" and of the
// chord + 54.
[[nodiscard]] float find_box_width(float label_width, float chord_width, bool compact);

// The right group in `bar` (the bar's inner rectangle), laid out from its right edge
// leftwards with 6 points between items, centred vertically: Close (`ask_close`),
// Maximise or Restore ("Restore" while the window is maximised; `toggle_maximised`),
// Minimise, the find box (hover FIND_HOVER; a click opens the find palette), the
// settings square (`toggle_settings`), the keyboard-sheet square (opens the shortcuts
// sheet), the update pill of `update_pill` with 6 more points after it (an offer
// shows the settings window's Updates page, a restart calls `Updates::restart`), then
// the Alpha pill (hover text ALPHA_HOVER; a click opens the report sheet) and 6 more
// points. `narrow` is the bar being narrower than 720: the find box is then a square
// with its magnifier only and the pills show their glyphs only. Answers the rectangle
// the group used.
ImRect right_group(Window& window, const ImRect& bar, bool narrow);

// The left group in `area`, laid out from its left edge: the menu bar
// (`title_bar::menu`, menus.hpp) in a scope of its own, then 10 points of space.
// Answers the rectangle it used, as tall as `area`.
ImRect left_group(Window& window, const ImRect& area);

// The print chip in `area`, at most `room` wide. Answers the width it used (0 while it
// draws nothing).
float centred_chip(Window& window, const ImRect& area, float room);

// The width of a pill: its text's width at 11 in the proportional family (none when
// `compact`) + 34.
[[nodiscard]] float pill_width(std::string_view text, bool compact);

// The pill's fill under the pointer: the tint's red, green and blue × 1.6 + 0.5, cut
// at 255 and truncated, alpha 58 ((33, 25, 9, 36) gives (53, 40, 14, 58)).
[[nodiscard]] ui::theme::Colour pill_hover_fill(ui::theme::Colour tint);

// A rounded, clickable label at the layout cursor: `pill_width` by 26, fully rounded
// ends filled with `tint` (`pill_hover_fill` under the pointer), the glyph at 13 in
// `accent` 10 points in from the left, the text (dropped when `compact`) at 11 in
// `accent` 26 points in, both centred vertically; the accent ring 1.5 wide while it
// holds keyboard focus. Takes clicks and keyboard focus; recorded as a button named
// by `text`. The caller shows its hover text.
ui::widgets::button::Response pill(std::string_view glyph, std::string_view text, bool compact,
                                   ui::theme::Colour accent, ui::theme::Colour tint);

// Asks the window system to maximise the window, or to restore it when it is maximised.
void toggle_maximised();

// The program's own close command: raises `view.close_asked` and asks for the next
// frame at once. It sends the window nothing: the next frame hands the request to the
// close guard, which may keep the window open (unsaved work); the window closes only
// through the close command the frame loop gives once the guard lets it.
void ask_close(state::View& view);

// Opens the settings window, or closes it when it is open (closing also closes its
// support-profile form and drops a pending deletion question; the drafts stay).
// Opening without a support-profile draft makes one of the catalogue's first support
// profile in id order (`Settings::pick_support`), when there is any. Defined with the
// File menu.
void toggle_settings(state::Machine& machine);

}  // namespace quorvel_app::panels::title_bar
