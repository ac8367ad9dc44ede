#pragma once
// The settings window: its page list, page heading and the page of `settings_page`,
// inside the shared frame (`settings/frame.hpp`); and the pieces every page of the
// settings and machines windows is made of: form cards, the rename row, profile export
// and import, and `report`, which hands the outcome of a profile operation to the
// status line.
//
// `report`: a failure becomes the status line's failed state, "{context}: {error chain}" (the
// error's message and those of the errors it wraps, outer first, joined by ": "); a
// success leaves the status line as it was, since the windows show their own results.
// UI thread only, like the status line itself.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <imgui.h>

#include "core_base/error.hpp"
#include "printer_profiles/store.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings {

// Puts "{context}: {chain of error}" into `status` as a failure. The error is only read.
void fail(status::Status& status, std::string_view context, const core_base::error::Error& error);

// The outcome of an operation with a value: the value on success (the status line
// untouched); on an error the failure as `fail` writes it, and nothing. E is an error
// type, or a pointer (shared or owning) to one.
template <class T, class E>
    requires(!std::is_void_v<T>)
std::optional<T> report(status::Status& status, std::string_view context, std::expected<T, E> result) {
    if (result.has_value()) return std::optional<T>(std::move(*result));
    fail(status, context, status::detail::error_of(result.error()));
    return std::nullopt;
}

// The same for an operation without a value: true on success, false after writing the
// failure.
template <class E>
bool report(status::Status& status, std::string_view context, const std::expected<void, E>& result) {
    if (result.has_value()) return true;
    fail(status, context, status::detail::error_of(result.error()));
    return false;
}

// A label in `family` at `size` and `colour` at the layout cursor, wrapping at `wrap`
// (0: one row), recorded as a label.
void text(std::string_view shown, const ui::fonts::Family& family, float size, ui::theme::Colour colour,
          float wrap = 0);

// ---- Form cards.
inline constexpr float CARD_SPACE = 18;       // above and below a card's content
inline constexpr float CARD_BESIDE = 460;     // from this width on the title goes beside
inline constexpr float CARD_TITLE_WIDTH = 180;
inline constexpr float CARD_GUTTER = 24;
inline constexpr float CARD_BODY_MAX = 460;
inline constexpr float CARD_TITLE_SIZE = 13;

// How a card lays out in an area `available` wide: the title above the body (4
// apart) below 460, else a 180-wide title column, 24 of space and a body of what is
// left, at most 460.
struct CardLayout {
    bool beside = false;
    float body_width = 0;
    friend bool operator==(const CardLayout&, const CardLayout&) = default;
};
[[nodiscard]] CardLayout card_layout(float available);

namespace detail {
void begin_card(std::string_view title);
void end_card();
}  // namespace detail

// One titled card of a form: 18 of space, the title ("plex-sans-medium" 13, the
// secondary colour) above or beside `body` as `card_layout` says (the body column with
// a vertical item spacing of 8), 18 of space and a full-width divider.
template <class F>
void form_card(std::string_view title, F&& body) {
    detail::begin_card(title);
    body();
    detail::end_card();
}

// ---- The rename row.
// What a name row commits: the edit text trimmed, when the field lost the keyboard
// focus this frame and the trimmed text is neither empty nor `current`; else none.
[[nodiscard]] std::optional<std::string> name_commit(std::string_view edit, std::string_view current,
                                                     bool lost_focus);
// The label "Name" and a single-line field over the rest of the row (32 high, 12.5,
// filled (30, 35, 41)), recorded as the text field "Name". The edit text lives in the
// toolkit's temporary memory under this scope's id and ("name", `salt`) while the
// field has the focus; the changed name comes back in the frame it loses the focus.
std::optional<std::string> name_row(std::string_view salt, std::string_view current);

// ---- Profile files.
// Lets the user save the entry of `kind` and `id` as "{id}.toml" (filter "Profile",
// "toml"). The file is replaced atomically: a failed write leaves an earlier file as
// it was and says "cannot write {}: " and the system's message; success says
// "Exported {}". A cancel leaves the status line alone; an unknown entry is reported
// as "cannot export the profile: ...".
void export_profile(state::Machine& machine, const app::Environment& environment, printer_profiles::store::Kind kind,
                    std::string_view id);
// Lets the user pick a profile file of `kind` (filter "Profile", "toml"), imports it
// (the import reports on the status line) and picks what was imported: a printer in
// the machines window, a resin under the machines window's selected printer (none
// selected: nothing picked), a support profile with its form closed, a preset as the
// chosen one.
void ask_for_profile(state::Parts& parts, const app::Environment& environment, printer_profiles::store::Kind kind);

// ---- The window.
inline constexpr float NAV_ROW_HEIGHT = 36;
// A page list row: the full available width by 36, recorded as a selectable label
// named `label` (selected as given). Selected: the accent tint and the light accent
// text; hovered: the hover fill and the main text; else the secondary text. The icon
// at 12 (15 points), the label at 36 (13 points); the focus ring. Clicked on a primary
// click or keyboard activation.
ui::widgets::button::Response nav_row(std::string_view icon, std::string_view label, bool selected);

// What the page heading asks for.
struct HeadingRequest {
    // Add a new support profile; otherwise import a profile of `kind`.
    bool new_profile = false;
    printer_profiles::store::Kind kind = printer_profiles::store::Kind::Support;
    friend bool operator==(const HeadingRequest&, const HeadingRequest&) = default;
};
// The page's label.
[[nodiscard]] std::string_view page_label(quorvel_app::settings::SettingsPage page);
// The heading row of `page`: its title (semibold 18) and, on Supports, Hollow and
// Drain, "Import" at the right end (with "New profile" right of it on Supports).
std::optional<HeadingRequest> heading(quorvel_app::settings::SettingsPage page);

// One frame of the settings window, `width` × `height`, while it is open: the frame,
// the page list (acted on while drawn), the heading, the page, the heading's request.
// True when it is to close (the close square, a backdrop click, or Escape while it is
// the topmost sheet); the caller closes it.
bool window(Window& window, float width, float height, bool topmost);

}  // namespace quorvel_app::panels::settings
