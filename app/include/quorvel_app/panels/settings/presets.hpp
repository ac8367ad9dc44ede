#pragma once
// The settings window's Hollow and Drain pages, one code for both kinds: the name card
// of the picked preset, the table of the kind's presets with their key numbers, and the
// footer's Export and Delete.
//
// A preset is listed only when its settings table reads as the kind's settings record
// (`Preset::read`); one that does not is left out without a message. The picked
// preset is the settings state's `selected_preset`, an id looked up among the kind's
// entries every frame: an id that is gone shows no name card and no selected row, but
// Export and Delete stay enabled for it. Controls put one `Action` into the frame's
// slot (a later control replaces an earlier one's); it is carried out after drawing.
//
// UI thread, inside the settings window's frame.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/preset.hpp"
#include "printer_profiles/settings.hpp"
#include "printer_profiles/store.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings::presets {

using printer_profiles::catalogue::Catalogue;
using printer_profiles::preset::Preset;
using printer_profiles::store::Kind;

// ---- What the page's controls ask for.
struct Pick {
    std::string id;
    friend bool operator==(const Pick&, const Pick&) = default;
};
// Save the preset again under its id with a new name.
struct Rename {
    std::string id;
    std::string name;
    friend bool operator==(const Rename&, const Rename&) = default;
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
using Action = std::variant<Pick, Rename, Export, Delete>;

// The cells of a hollow preset named `name`: the name, the wall ("{:.2f} mm"), the
// infill ("None" when off, else the density in percent, "{:.0f} %") and the blocker
// ("{:.1f} mm").
[[nodiscard]] std::array<std::string, 4> hollow_cells(std::string_view name,
                                                      const printer_profiles::settings::HollowState& numbers);
// The cells of a drain preset: the name, the diameter ("{:.2f} mm"), the depth
// ("{:.1f} mm") and the taper ("{:.2f}").
[[nodiscard]] std::array<std::string, 4> drain_cells(std::string_view name,
                                                     const printer_profiles::settings::DrainState& numbers);

// One listed preset.
struct Row {
    std::string id;
    std::vector<std::string> cells;  // the name first
    friend bool operator==(const Row&, const Row&) = default;
};
// The listed presets of `kind` (hollow or drain) in id order; presets whose settings do
// not read as the kind's record are left out. Any other kind lists nothing.
[[nodiscard]] std::vector<Row> rows(const Catalogue& catalogue, Kind kind);

// The kind's entry with this id (a plain scan), or null.
[[nodiscard]] const printer_profiles::catalogue::Entry<Preset>* find(const Catalogue& catalogue, Kind kind,
                                                                     std::string_view id);

// The name row's salt, "hollow" or "drain".
[[nodiscard]] std::string_view word(Kind kind);
// "No hollow profile yet. ..." or "No drain profile yet. ...".
[[nodiscard]] std::string empty_text(Kind kind);

// Saves the kind's preset `id` again under the same id with `name` (same settings);
// a failure reads "cannot rename the profile: ...". Nothing when the entry is gone.
// True when it was saved.
bool rename(Catalogue& catalogue, status::Status& status, Kind kind, std::string_view id, std::string_view name);

// Carries out an action: Pick makes the id the picked preset, Rename renames, Export
// saves the entry as a file (nothing without an environment), Delete records the
// pending deletion of the kind and id.
void apply(state::Machine& machine, const app::Environment* environment, Kind kind, const Action& action);

// ---- Drawing (at the layout cursor of the current window).

// The "Name" card over the picked preset, when it is found: a new name gives Rename.
void name_card(const state::Machine& machine, Kind kind, std::optional<Action>& slot);
// The head row and a scroll area (one per kind) of the listed presets, the picked one
// selected; a click gives Pick. With no row, the empty text.
void table(const state::Machine& machine, Kind kind, std::optional<Action>& slot);
// "Export" and "Delete", both enabled while a preset is picked.
void footer(const state::Machine& machine, std::optional<Action>& slot);

// The page of `kind` (hollow or drain) in the page area `area` (window coordinates).
void show(Window& window, const ImRect& area, Kind kind);

}  // namespace quorvel_app::panels::settings::presets
