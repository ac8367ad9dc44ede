#pragma once
// The settings window's Supports page: the table of every support profile, the form
// that edits the picked one group by group (saved whenever it differs and no pointer
// button is held), and the footer's Edit, Duplicate, Export and Delete.
//
// The page shows the form while the settings state holds a support draft and its form
// flag is set, else the table. Its controls never change state while they are drawn:
// each puts one `Action` into the frame's slot (a control drawn later in the frame
// replaces an earlier one's), and the page carries the action out after drawing.
// Profiles reach disk only through the catalogue (`Catalogue::save_support`,
// `settings::keep_support`); failures go to the status line through `report`.
//
// UI thread, inside the settings window's frame.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>

#include "printer_profiles/support.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings::supports {

using printer_profiles::support::SupportProfile;

// The ids of the profiles this build ships; they cannot be deleted (a user file of
// the same id can only be edited).
inline constexpr std::array<std::string_view, 3> SHIPPED_IDS{"heavy", "light", "medium"};
// The Delete button's hover text while the picked profile is one of them.
inline constexpr std::string_view SHIPPED_HOVER = "A profile this build ships cannot be deleted.";
// Below this width the group cards stand in one column, else in two.
inline constexpr float TWO_COLUMNS = 720;
inline constexpr float COLUMN_GAP = 12;

// ---- What the page's controls ask for.
struct Pick {
    std::string id;
    friend bool operator==(const Pick&, const Pick&) = default;
};
// Pick, then open the form.
struct Open {
    std::string id;
    friend bool operator==(const Open&, const Open&) = default;
};
struct Duplicate {
    std::string id;
    friend bool operator==(const Duplicate&, const Duplicate&) = default;
};
struct Export {
    std::string id;
    friend bool operator==(const Export&, const Export&) = default;
};
// Ask for the deletion (the confirmation sheet deletes).
struct Delete {
    std::string id;
    friend bool operator==(const Delete&, const Delete&) = default;
};
using Action = std::variant<Pick, Open, Duplicate, Export, Delete>;

// The table cells of a profile: its name, the tip's shape ("Plane" or "Sphere"), the
// contact diameter ("{:.2f} mm"), the pillar diameter ("{:.2f} mm") and the contact
// spacing ("{:.1f} mm").
[[nodiscard]] std::array<std::string, 5> cells(const SupportProfile& profile);

// Whether the profile of this id may be deleted: any id but the shipped ones.
[[nodiscard]] bool deletable(std::string_view id);

// What the footer offers with the picked id `picked` (none: nothing picked).
struct FooterState {
    bool edit = false;       // Edit, Duplicate and Export
    bool remove = false;     // Delete
    std::string_view delete_hover;  // empty: none
    friend bool operator==(const FooterState&, const FooterState&) = default;
};
[[nodiscard]] FooterState footer_state(std::optional<std::string_view> picked);

// Carries out an action on the machine state: Pick and Open pick the id (an id the
// catalogue lacks leaves no draft; Open also sets the form flag), Duplicate adds a copy,
// Export saves the entry as a file (nothing without an environment), Delete records the
// pending deletion.
void apply(state::Machine& machine, const app::Environment* environment, const Action& action);

// The form's save: when `pointer_held` is false, a draft exists and its working
// profile differs from its saved copy, the working profile is saved under the draft's
// id; on success the saved copy follows it, on failure it stays, so the next frame
// tries (and reports) again. Failures read "cannot save the support profile: ...".
void autosave(state::Machine& machine, bool pointer_held);

// ---- Drawing (at the layout cursor of the current window).

// The table view's body: the head row and a scroll area with one row per catalogue
// entry in id order, the draft's row selected; a click gives Pick, a double-click Open.
void table(const state::Machine& machine, std::optional<Action>& slot);
// The form's cards over `profile`: "Profile" (its name row) and the eight group cards,
// in one column below 720 of width, else groups 0-3 left and 4-7 right.
void form(SupportProfile& profile);
// The form view's page: "Every profile" (clears the form flag), the cards of the draft
// (or "Pick a support profile." without one), the autosave, 12 points at the end.
void page(state::Machine& machine);
// The footer's buttons, 4 apart: "Edit" (table view only), "Duplicate", "Export",
// "Delete".
void footer(const state::Machine& machine, bool form_view, std::optional<Action>& slot);

// The page in the page area `area` (window coordinates): the table or the form view
// with the window's footer, then the frame's action.
void show(Window& window, const ImRect& area);

// A new user support profile, from "medium" named "New profile", or a copy of the
// profile `source` named "{} copy"; kept under a fresh id, picked and opened in the
// form. A failure is reported as "cannot add a support profile: ...".
void add(state::Machine& machine, std::optional<std::string_view> source);

}  // namespace quorvel_app::panels::settings::supports
