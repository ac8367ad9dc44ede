#pragma once
// The machines window's Resins tab: the user's resins tuned for the chosen machine,
// the type chips that filter them, the buttons that add, import, edit, duplicate,
// export, take off and use a resin, the menu offering the resins of other machines,
// and the page holding the resin form while one resin is edited.
//
// A resin belongs to a machine when its profile holds a tuning for the machine's
// printer id; only the user's resins are listed, in resin-id order. The tab keeps
// nothing between frames: the type filter, the selection and the form flag live in the
// settings state. Its controls never change state while drawn: each puts one
// `machines::Action` into the window's slot (a later control replaces an earlier one)
// and the machines window carries it out. The one thing the tab does itself is the
// rename the form's name row asks for (`rename`), since it may split a shared resin.
//
// The rules that need no toolkit (the types and rows lists, the cells, the plate flag,
// the footer's states, the pool's offers, the rename) are plain functions. UI thread
// only, inside the machines window's frame.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/own_ids.hpp"
#include "quorvel_app/panels/settings/machines.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings::machines::resins {

using printer_profiles::catalogue::Catalogue;
using printer_profiles::material::MaterialProfile;
using Resins = quorvel_app::settings::Resins;
using Entry = printer_profiles::catalogue::Entry<MaterialProfile>;

// ---- Texts.
inline constexpr std::string_view ALL_TYPES = "All types";
inline constexpr std::string_view ADD_FIRST = "Add the first resin";
inline constexpr std::string_view ADD = "Add a resin";
inline constexpr std::string_view IMPORT = "Import";
inline constexpr std::string_view NEW_RESIN = "New resin";
inline constexpr std::string_view FROM_THE_POOL = "From the pool";
inline constexpr std::string_view DELETE_HOVER = "Delete this resin";
inline constexpr std::string_view ALL_ON_THIS_MACHINE = "Every resin you have is already on this machine.";
inline constexpr std::string_view NO_RESIN = "No resin on this machine yet. Add one with Add a resin above.";
inline constexpr std::string_view IN_USE_HOVER = "The plate prints with this resin. Double-click to edit it.";
inline constexpr std::string_view ROW_HOVER = "Double-click to edit it.";
inline constexpr std::string_view USE = "Use this resin";
inline constexpr std::string_view IN_USE = "The plate prints with this";
inline constexpr std::string_view EVERY_RESIN = "Every resin";
inline constexpr std::string_view RENAME_CONTEXT = "cannot rename the resin";

// ---- Geometry (points).
inline constexpr float FILTER_BAND = 52;   // the filter row's band above the table
inline constexpr float CHIP_SPACING = 6;
inline constexpr float MENU_WIDTH = 240;
inline constexpr float SWATCH = 9;         // the colour swatch's side
inline constexpr float SWATCH_ROUNDING = 3;
inline constexpr float SWATCH_LEFT = 12;   // its left edge from the row's left edge
inline constexpr float IN_USE_SIZE = 13;   // the in-use glyph's text size
inline constexpr float IN_USE_RIGHT = 10;  // its right edge from the row's right edge

// ---- The lists.

// The trimmed, non-empty types of the user's resins tuned for `printer`, sorted stably
// by their Unicode lower case (`text::lower`, then bytes), a text dropped when it
// equals the one before it byte for byte: types that differ only in case stay,
// side by side.
[[nodiscard]] std::vector<std::string> types(const Resins& resins, const std::string& printer);

// The user's resins tuned for `printer` in id order; with `type`, only those whose
// type, trimmed, equals it byte for byte.
using Row = std::reference_wrapper<const Entry>;
[[nodiscard]] std::vector<Row> rows(const Resins& resins, const std::string& printer,
                                    const std::optional<std::string>& type);

// What the resin pool's menu offers a machine: every entry that is compiled in, has no
// tunings at all, or has none for `printer`; in id order.
[[nodiscard]] std::vector<Row> offers(const Resins& resins, const std::string& printer);

// ---- The table's cells.

// The three values the table shows, as `MaterialProfile::starting_point` gives them
// for a printer (its tuning, else that of `last_printer`, else the base values), read
// in place without copying the profile.
struct Tuned {
    float layer_height_mm = 0;
    float exposure_s = 0;
    float bottom_exposure_s = 0;
    friend bool operator==(const Tuned&, const Tuned&) = default;
};
[[nodiscard]] Tuned tuned(const MaterialProfile& resin, const std::string& printer);

// "{} µm" of the layer height × 1000 (32-bit) rounded to a whole number, halves to even.
[[nodiscard]] std::string layer_cell(float layer_height_mm);
// "{:.1f} s".
[[nodiscard]] std::string exposure_cell(float exposure_s);
// "{} s" of the time rounded to a whole number, halves to even.
[[nodiscard]] std::string bottom_cell(float exposure_s);

using Cells = std::array<std::string, 5>;
// The row's cells: the name, the type as stored (untrimmed), then the tuned layer,
// exposure and bottom exposure. `into` keeps its strings' storage from row to row.
void cells(const MaterialProfile& resin, const Tuned& values, Cells& into);
[[nodiscard]] Cells cells(const MaterialProfile& resin, const std::string& printer);

// ---- The footer's states.

// The resin id of `selected` when it is a resin node, whatever machine it names.
[[nodiscard]] std::optional<std::string> selected_resin(const std::optional<quorvel_app::settings::Node>& selected);

// Whether the plate prints on `machine` with the selected resin: the plate's printer is
// the machine and either its resin (empty: none) is the selected one, or there is
// neither a plate resin nor a selection.
[[nodiscard]] bool plate_flag(const std::optional<std::string>& plate_printer, std::string_view plate_resin,
                              std::string_view machine, const std::optional<std::string>& selected);

// The plate's resin when the plate prints on `machine` with one, else none: the resin
// the table marks as in use.
[[nodiscard]] std::optional<std::string> in_use(const std::optional<std::string>& plate_printer,
                                                std::string_view plate_resin, std::string_view machine);

// The right end of the footer: "Use this resin" off without a selection, "The plate
// prints with this" off with a selection and the plate flag, else "Use this resin"
// on and accented.
struct UseButton {
    std::string_view label;
    bool enabled = false;
    bool accent = false;
    friend bool operator==(const UseButton&, const UseButton&) = default;
};
[[nodiscard]] UseButton use_button(bool selected, bool plate);

// ---- The rename.

// Renames the resin of `resin_draft` to `name`, after the form's autosave: in place
// (`Catalogue::save_resin` under its id) when the resin serves no other machine than
// the draft's; otherwise split off as a new resin of the user's for this machine only
// (`for_printer`, renamed, `settings::save_as_own`), the old one taken off this
// machine (`settings::remove_resin`) and kept for the others. On success the plate's
// resin id follows when the plate prints on this machine with the old id, the slicing
// state reloads its resin and the new id is picked (the form stays open); the
// resulting id is returned. A failure goes to the status line as "cannot rename the
// resin: ..." and returns none; without a resin draft nothing happens.
std::optional<std::string> rename(
    state::Machine& machine, std::string_view name,
    const printer_profiles::own_ids::RandomSource& random = printer_profiles::own_ids::system_random);

// ---- Drawing (at the layout cursor of the current window).

// The row of type chips ("All types", then one per type, selected as `type_filter`
// says, a click writing it) and, at its right end, "Import" and either "Add the first
// resin" (a catalogue without any resin) or "Add a resin" with its menu.
void filter_row(std::vector<std::string> types, std::optional<std::string>& type_filter, const Catalogue& catalogue,
                const std::string& printer, Slot& slot);
// The inside of the "Add a resin" menu: "New resin", a separator, "From the pool" and
// the offered resins, each with its bin square, or the text that every resin is here.
void add_menu(const Catalogue& catalogue, const std::string& printer, Slot& slot);
// The head row and the scrolled rows, each with its colour swatch, the in-use glyph on
// the row of `plate_resin`, and its hover text; a click selects, a double-click edits.
// With no row, the empty text.
void table(std::span<const Row> rows, const std::string& printer, const std::optional<std::string>& selected,
           const std::optional<std::string>& plate_resin, Slot& slot);
// The footer's right end (see `use_button`); a click uses the machine and the resin.
void actions(bool selected, bool plate, const std::optional<std::string>& selected_id, const std::string& printer,
             Slot& slot);

// The tab over the page area `area` (window coordinates) for the machine `printer`:
// the list (the filter row in a 52-high band, then the table) or, while
// `editing_resin` is set and a resin draft exists, the form page; then the footer's
// "Edit" (list only), "Duplicate", "Export", "Take off this machine" and `actions`.
// The form page runs the resin autosave and carries out a rename itself.
void tab(Window& window, const ImRect& area, std::string_view printer, Slot& slot);

}  // namespace quorvel_app::panels::settings::machines::resins
