#pragma once
// The middle of the title bar: the centred chip (`centred_chip`, declared in
// title_bar.hpp) with its round printer button and the print chip (`print_chip`), one
// rounded box of three clickable zones: the machine, the resin and the print settings.
//
// The printer button shows one printer on the local network (the one the current
// printer profile sends to when it answers, else the first busy one, else the first
// that answers) with the progress ring, and opens that printer's sheet; with several
// printers in view it carries their count and opens the ring's pop-up instead. The
// machine and resin zones open drop-down menus of the user's own printers and resins;
// the settings zone opens the Print settings tool (or shows and hides the inspector
// column while that tool is current).
//
// The chip keeps nothing between frames: it is rebuilt every frame from the document,
// the slicing state and the network service. The drop-down menus' open state is the
// toolkit's pop-up state under ids derived from the zones' (and the button's) ids. The
// only timer is the network service's `last_scan`: the chip starts at most one
// automatic scan every 30 s of the toolkit's input clock and none while one runs (the
// rule of `slice::scan_when_due`, shared with every panel that scans).
//
// The rules that need no toolkit (texts, the resin warning, the room for the names and
// its sharing, the shown printer, the menus' rows, the settings zone's click) are plain
// functions here; `Part::make`, `print_chip` and `centred_chip` need a toolkit frame
// with the kit (fonts, side tree). Lengths are points. UI thread only.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/material.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/workspace.hpp"

namespace quorvel_app::panels::title_bar {

// ---- Geometry and glyphs.

inline constexpr float PRINTER_BUTTON_SIZE = 32;  // the printer button's square
inline constexpr float PRINTER_RING_RADIUS = 14;
inline constexpr float PRINTER_BUTTON_ROOM = 38;  // taken from the print chip's budget while the button shows
inline constexpr float BADGE_RADIUS = 6.5F;
inline constexpr float BADGE_RIGHT = 4;           // the badge's centre left of the button's right edge
inline constexpr float BADGE_DOWN = 5;            // and below its top
inline constexpr float BADGE_TEXT_SIZE = 9;

inline constexpr float CHIP_HEIGHT = 32;
inline constexpr float CHIP_ROUNDING = 6;
inline constexpr float ZONE_GAP = 10;        // between the machine and the resin zone
inline constexpr float LABEL_SIZE = 12.5F;   // the zones' labels and the "/"
inline constexpr float ICON_SIZE = 14;
inline constexpr float MARK_SIZE = 11;
inline constexpr float ICON_X = 17;          // the icon's centre right of the zone's left edge
inline constexpr float LABEL_X = 30;         // the label's left edge right of the zone's left edge
inline constexpr float MARK_GAP = 9;         // the mark's centre after the label's right end
inline constexpr float SLASH_X = 5;          // the "/" centre right of the machine zone's right edge
inline constexpr float PART_PADDING = 40;    // a part's width beyond its label
inline constexpr float PART_MARK_PADDING = 56;  // the same with a mark
inline constexpr float NAMES_MIN = 48;       // less room than this for the two names draws no chip

inline constexpr std::string_view PRINTER_GLYPH = "\uE3DC";
inline constexpr std::string_view FLASK_GLYPH = "\uE79E";
inline constexpr std::string_view SLIDERS_GLYPH = "\uE434";
inline constexpr std::string_view CARET_GLYPH = "\uE136";

// ---- Texts.

inline constexpr std::string_view NO_PRINTER_TEXT = "Select a printer";
inline constexpr std::string_view NO_RESIN_TEXT = "Select a resin";
inline constexpr std::string_view PRINTERS_LABEL = "Printers on the network";
inline constexpr std::string_view MACHINE_HOVER = "The machine this plate is printed on";
inline constexpr std::string_view RESIN_HOVER = "The resin";
inline constexpr std::string_view UNTUNED_RESIN_HOVER = "The resin, not measured on this printer";
inline constexpr std::string_view SETTINGS_HOVER = "Print settings";
inline constexpr std::string_view NO_MACHINE_ROWS = "No machine yet. Add one in Machine and resin.";
inline constexpr std::string_view NO_RESIN_ROWS = "No resins on this printer yet. Add them in Machine and resin.";
inline constexpr std::string_view MACHINES_BUTTON = "Machine and resin...";
inline constexpr std::string_view EDIT_RESIN_BUTTON = "Edit this resin...";

// The machine text: the document's plate label (the printer applied last), or
// "Select a printer" without one. Borrows from `doc`.
[[nodiscard]] std::string_view machine_text(const state::Doc& doc);
// The resin text: the effective resin's name, or "Select a resin" while no resin has
// been chosen. Borrows from `slicing`.
[[nodiscard]] std::string_view resin_text(const slicing::Slicing& slicing);
// "{:.0f} µm, {:.2f} s" of the resin's layer height × 1000 and exposure, both in 32-bit
// floats (0.05 mm and 2.5 s give "50 µm, 2.50 s").
[[nodiscard]] std::string values_text(const printer_profiles::material::MaterialProfile& resin);

// How the resin text is drawn and what its zone says under the pointer.
struct ResinLook {
    ui::theme::Colour colour;
    std::string_view hover;
    friend bool operator==(const ResinLook&, const ResinLook&) = default;
};
// Amber (232, 176, 67) with UNTUNED_RESIN_HOVER when a printer id is set, a resin has
// been chosen and the chosen resin holds no tuning for that printer; otherwise
// (169, 167, 163) with RESIN_HOVER.
[[nodiscard]] ResinLook resin_look(const slicing::Slicing& slicing);

// ---- Room.

// The room for the two names: budget − the settings zone's width − 10 − 40 − 56. The
// chip is drawn only when it is at least NAMES_MIN.
[[nodiscard]] float names_room(float budget, float settings_width);

// The widths the two names get.
struct Shares {
    float machine = 0;
    float resin = 0;
    friend bool operator==(const Shares&, const Shares&) = default;
};
// Sharing `room` between names of natural widths m and r: with S = max(room, 0), each
// keeps its width when m + r ≤ S; otherwise, with h = S / 2, a name no wider than h
// keeps its width and the other gets the rest (the machine's checked first), else each
// gets h. (m 100, r 20, S 80: 60 and 20; m = r = 100: 40 each.)
[[nodiscard]] Shares share(float m, float r, float room);

// A part's width from its label's: + 40, or + 56 with a mark.
[[nodiscard]] float part_width(float label_width, bool has_mark);

// ---- One zone of the print chip.

// Built each frame by `make`, dropped at its end.
struct Part {
    std::string_view icon;      // one icon glyph, UTF-8
    std::string label;          // the text as drawn, possibly ended with "…"
    ui::theme::Colour colour;   // the label's colour
    float label_width = 0;      // the label's width at 12.5 in the proportional family
    std::string_view mark;      // a glyph after the label, empty for none
    float width = 0;            // `part_width` of the label

    // Lays `text` out on one row at 12.5 in the proportional family; when it is wider
    // than `max_width` (infinity for no limit) it is cut to max(max_width, 0) and
    // ended with "…". Needs the current kit (fonts). `icon` and `mark` must outlive the
    // part (static glyphs).
    [[nodiscard]] static Part make(std::string_view icon, std::string_view text, ui::theme::Colour colour,
                                   float max_width, std::string_view mark);
};

// ---- The printer button.

// The binding key of the saved printer the current printer profile sends to (the
// network service's chosen machine, resolved among the saved boards and links); none
// without such a machine or when it names no saved printer.
[[nodiscard]] std::optional<std::string> bound_key(const network::Network& network);

// The position in `in_view` of the printer the button shows: the first whose key is
// `bound`; else the first whose latest reading is a state with its busy flag (a
// failure never counts); else the first. None for an empty list.
[[nodiscard]] std::optional<std::size_t> shown_printer(const network::Network& network,
                                                       std::span<const network::Target> in_view,
                                                       const std::optional<std::string>& bound);

// The button's hover text for the printer it shows: "{label}: {summary}" of the
// network service's label and `printer_card::summary` of its reach and reading.
[[nodiscard]] std::string printer_hover(const network::Network& network, const network::Target& printer);

// ---- The menus.

// One row of the machine or resin menu: the catalogue id (borrowed from the
// catalogue's key), the text shown and whether it is the current one.
struct MenuRow {
    std::string_view id;
    std::string text;
    bool selected = false;
    friend bool operator==(const MenuRow&, const MenuRow&) = default;
};

// The machine menu's rows: the catalogue's printers from the user's own profile store
// (compiled-in ones left out), by id, each "{manufacturer} {name}", selected when its
// id is `printer_id`. Empty when the user has none (the menu then shows
// NO_MACHINE_ROWS).
[[nodiscard]] std::vector<MenuRow> machine_rows(const printer_profiles::catalogue::Catalogue& catalogue,
                                                const std::optional<std::string>& printer_id);

// The resin menu's rows: the catalogue's resins from the user's own profile store, by
// id; with a printer id only those tuned for it, without one all of them. Each shows
// its name, selected when its id is `resin_id` (empty: none). Empty when none is
// offered (the menu then shows NO_RESIN_ROWS).
[[nodiscard]] std::vector<MenuRow> resin_rows(const printer_profiles::catalogue::Catalogue& catalogue,
                                              const std::optional<std::string>& printer_id,
                                              std::string_view resin_id);

// ---- The settings zone.

// A click on the settings zone: the tool rail's rule for Print settings (another tool:
// Print settings becomes current and the inspector column shows; Print settings
// already current: the column's flag flips; in the layer mask view the view turns to
// side by side and the column shows).
void settings_click(workspace::Tool& tool, state::View& view, bool layers);

// ---- Drawing.

// The print chip in `area` (the rest of the chip's row; the chip is 32 high, centred
// on the area's height, from its left edge) within `budget` points: three zones of
// their parts' widths, the machine zone then 10 points then the resin and settings
// zones, each a widget of id "print-chip" and its index (0, 1, 2) that takes clicks
// and keyboard focus, recorded as a button "Machine, {}", "Resin, {}" and
// "Print settings, {}". Draws nothing at all (no zones, hover texts or menus) when
// `names_room` is below 48. Applies in the frame of the click what the user chose
// (a printer through `profiles::apply_printer`, which needs the window's services; a
// resin through `Slicing::set_material`; the machines window; the settings zone's
// click). Answers the width it used (0 when it drew nothing).
float print_chip(Window& window, const ImRect& area, float budget);

}  // namespace quorvel_app::panels::title_bar
