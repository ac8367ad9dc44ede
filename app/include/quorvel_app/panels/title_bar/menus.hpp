#pragma once
// The title bar's menu bar and its three drop-downs: "File", "Edit" and "View".
//
// `menu` draws the bar in the left group of the title bar: the toolkit's own menu bar
// in a strip as wide as the three labels plus 60 points, centred on the bar's height.
// Each button opens its drop-down under it; the drop-downs are the toolkit's menus
// (hover moves between the bar's menus once one is open, sub-menus open beside their
// entry, a click anywhere closes them) and Esc closes them too. Their entries are
// drawn by `entry` and its two wrappers `item` and `item_enabled`, which show the
// first key chord of a shortcut action at the entry's right end in the weak text
// colour; a disabled entry is drawn in the weak colour and takes no click. No entry
// carries a hover text, except the recent files (their full path) and the test prints
// (their description).
//
// Acting: every entry that does something closes its menu (with any sub-menu) in the
// frame of its click, and only then acts, once: a drop-down notes the one entry
// clicked while it draws and carries it out after its last entry. An entry that shows
// a chord runs the very operation the shortcut handler runs for that chord, through
// the window's services (which do nothing while the window has none, as in kit
// tests). No entry records an undo step: the frame loop sees the changed scene.
//
// Accessibility: each bar button, sub-menu button and entry records itself as a
// button named by its text (never the chord), the View menu's three toggles as check
// boxes with their ticked state; disabled entries are recorded disabled.
//
// The rules that need no toolkit (the bar's width, the Edit menu's enable rules, Move
// to plate, Auto-orient plate, the orthographic switch, the File menu's operations and
// the recent files' rows) are plain functions below. Drawing runs on the UI thread
// between Kit::begin_frame and Kit::end_frame; nothing here keeps state between frames
// but the toolkit's own menu memory and, in the kit's memory, which of the bar's menus
// is open (read by the raw-input hook through `menu_open`).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/job/orient.hpp"
#include "quorvel_app/panels/title_bar.hpp"
#include "quorvel_app/recent.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/shortcuts.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::title_bar {

// ---- The bar.

// The bar's three labels, in order.
inline constexpr std::string_view FILE_LABEL = "File";
inline constexpr std::string_view EDIT_LABEL = "Edit";
inline constexpr std::string_view VIEW_LABEL = "View";
// The bar's buttons: 8 points of margin left and right, 4 between items.
inline constexpr float BAR_BUTTON_MARGIN = 8;
inline constexpr float BAR_SPACING = 4;
// The drop-downs' narrowest width and the least room between an entry's label and
// the text at its right.
inline constexpr float DROP_DOWN_MIN_WIDTH = 180;
inline constexpr float ENTRY_GAP = 24;

// The width the bar reserves for labels of these widths: the sum of (width + 2 × 8 +
// 4), the widths plus 20 per label (60 for the three). Never negative for widths that
// are not.
[[nodiscard]] float bar_width(std::span<const float> label_widths);

// The width the bar reserves for "File", "Edit" and "View" measured in the button text
// style (12.5 in the proportional family). Needs a kit.
[[nodiscard]] float menu_bar_width();

// Draws the menu bar with its left edge at `area`'s, centred on its height: a strip of
// `menu_bar_width()` by at least the kit's interactive height (32) holding the
// toolkit's menu bar with "File" (`file_menu`), "Edit" (`edit_menu`) and "View"
// (`view_menu`). Inside its own scope the bar's buttons have no fill or frame at rest,
// text in `text_soft`, a margin of 8 left and right and 4 points between them; the
// drop-downs use the kit's text colours. Esc closes an open drop-down.
void menu(Window& window, const ImRect& area);

// Whether one of the bar's drop-downs is open (as of the last frame that drew the bar;
// false without a kit). While it is, the raw-input hook leaves Esc, the arrows, Enter
// and Space to the toolkit, as for a focused widget.
[[nodiscard]] bool menu_open();

// ---- Entries (inside a drop-down, at the layout cursor).

// One entry across the drop-down: `label` at the left in `text`, `right` (may be
// empty) with its right end at the entry's right end in `text_weak`; hovered and held
// fills as the toolkit's menus have them. A disabled entry draws both texts in
// `text_weak` and takes no click. A click closes the open menu with its sub-menus.
// Recorded as a button named by `label`. The response's `clicked` holds only for an
// enabled entry.
ui::widgets::button::Response entry(std::string_view label, std::string_view right, bool enabled = true);

// An entry showing the first key chord of `action` at its right (`shortcuts::text`;
// nothing when the action has no chord).
ui::widgets::button::Response item(std::string_view label, const shortcuts::Action& action);
// The same, drawn disabled when `enabled` is false.
ui::widgets::button::Response item_enabled(std::string_view label, const shortcuts::Action& action, bool enabled);

// The toolkit's menu button `label` with the sub-menu mark, its menu at least 180
// wide opening beside it (under it in the bar); recorded as a button named by
// `label`. A disabled one never opens. True while its menu is open: then fill it and
// call ImGui::EndMenu.
bool sub_menu(std::string_view label, bool enabled);

// ---- Edit.

// When the Edit menu's entries are enabled ("Select all" always is).
struct EditRules {
    bool undo = false;           // the undo list is not empty
    bool redo = false;           // the redo list is not empty
    bool duplicate = false;      // the selection is not empty
    bool move_to_plate = false;  // the selection is not empty and there are two plates or more
    bool arrange = false;        // a visible model lies on the shown plate
    bool auto_orient = false;    // a target model exists and no auto-orient job runs
};
[[nodiscard]] EditRules edit_rules(const state::Doc& doc, const state::Tools& tools);

// The Edit menu's entries that act on their own.
enum class EditEntry : std::uint8_t { Undo, Redo, SelectAll, Duplicate, Arrange, AutoOrient };

// Carries out one entry: Undo and Redo step the document's history, Select all selects
// every model of the shown plate (hidden ones too) and Duplicate duplicates the
// selection, each through the window's services as the shortcut handler does; Arrange
// spreads the shown plate's models over the plate's width and depth with the array
// settings' gap and shows the status it gives; Auto-orient is `auto_orient_plate`.
// Does not check the enable rules.
void edit_act(Window& window, EditEntry entry);

// "Auto-orient plate": with no target model (visible, on the shown plate, selected when
// anything is) the failed status "nothing visible on the plate to orient" and nothing
// else. Otherwise face picking stops, and the orient tool steps its kept poses when
// its kept request equals this one (status "Pose {} of {}" and the like, no job) or
// starts a search with `search` over the targets (with copies of the chosen printer
// and resin when a printer is chosen), keeping the request; a started search sets no
// status.
void auto_orient_plate(Window& window, const job::orient::Search& search = job::orient::engine_search);

// Moves the models of `ids` (in order; the first model bearing each id) onto plate
// `target`; unless it is the shown plate, each id also leaves the selection (every
// occurrence, also when no model bears it). Nothing changes when `ids` is empty or
// `target` names no plate. The shown plate stays.
void move_selection(scene::Scene& scene, std::span<const scene::ObjectId> ids, std::uint32_t target);

// The "Move to plate" sub-menu inside the Edit menu: its button (enabled while the
// selection is not empty and there are two plates or more), and when open one entry
// per plate, the shown plate's disabled; a chosen plate gets the selection
// (`move_selection`) in the same frame.
void move_to_plate(scene::Scene& scene);

// The Edit drop-down's content: "Undo", "Redo", "Select all", "Duplicate", "Move to
// plate", "Arrange plate", "Auto-orient plate", with separators.
void edit_menu(Window& window);

// ---- View.

// Stores the orthographic flag: a running camera glide is cancelled first, so that the
// new projection stays.
void set_orthographic(state::View& view, bool orthographic);

// The View menu's entries that are not check boxes.
enum class ViewEntry : std::uint8_t { FrameView, KeyboardShortcuts };

// Carries out one entry: Frame view aims the camera at once, without a glide (a
// running one stops), as `viewport_panel::frame_view` does: at the shown plate's
// visible models (their bounds' centre, the distance that fits them in the present
// field of view), or without any at the whole build volume (yaw -pi/2, pitch 0.45,
// field of view 0.8); the projection stays. Keyboard shortcuts opens the shortcuts
// sheet.
void view_act(state::Doc& doc, state::View& view, ViewEntry entry);

// The View drop-down's content: "Frame view" (F: frames the shown plate's visible
// models, or the whole build volume, at once), the check boxes "Plate grid", "See
// through models" and "Orthographic view", and "Keyboard shortcuts" (?: opens the
// shortcuts sheet).
void view_menu(state::Doc& doc, state::View& view);

// ---- File.

// The File menu's entries that act on their own (the two sub-menus aside).
enum class FileEntry : std::uint8_t {
    NewPlate,
    NewProject,
    OpenProject,
    SaveProject,
    SaveProjectAs,
    OpenModel,
    OpenSliced,
    CloseSliced,
    ImportMachine,
    ImportResin,
    MachineAndResin,
    Settings,
    Quit,
};

// Carries out one entry:
//   NewPlate       a new plate becomes the shown one (services' `add_plate`);
//   NewProject     `new_project`: cleared at once, or the unsaved-changes question;
//   OpenProject    the project dialog, the chosen file opened (asking first over
//                  unsaved work);
//   SaveProject    written to the project's path, else as SaveProjectAs;
//   SaveProjectAs  the save dialog, then written ("part.stl" becomes "part.quorvel");
//   OpenModel      the model dialog, the chosen file imported;
//   OpenSliced     the sliced-file dialog, the chosen file opened as the preview;
//   CloseSliced    the layer preview back to no source, the status line empty;
//   ImportMachine  the printer-profile dialog, the file imported into the catalogue
//                  and the new printer made current (`adopt_printer`);
//   ImportResin    the resin-profile dialog, the file imported for the chosen printer
//                  (none without one) and made the current resin (`adopt_resin`);
//   MachineAndResin the machines window on the chosen printer;
//   Settings       `toggle_settings`;
//   Quit           `ask_close`: the close guard decides.
// The dialogs and openers need the window's services and environment (with dialogs):
// without them those entries do nothing. A cancelled dialog changes nothing.
void file_act(Window& window, FileEntry entry);

// After a printer import: when `id` names a printer of the catalogue, a copy of it
// becomes the current printer with that id (services' `apply_printer`); otherwise, or
// without services, nothing.
void adopt_printer(Window& window, const std::optional<std::string>& id);
// After a resin import: when `id` names a resin of the catalogue, it becomes the
// slicing state's resin id and a copy its chosen resin (`Slicing::set_material`);
// otherwise nothing.
void adopt_resin(Window& window, const std::optional<std::string>& id);

// One row of the "Open recent" sub-menu.
struct RecentRow {
    std::string name;  // `RecentFile::name`
    std::string age;   // `ui::widgets::ago` of its open time at `now_s`
    std::filesystem::path path;
};
// The rows of the recent list, in its order, seen at `now_s` (Unix seconds).
[[nodiscard]] std::vector<RecentRow> recent_rows(const recent::Recent& recent, std::uint64_t now_s);

// The File drop-down's content: "New plate", "New project", "Open project...", "Open
// recent" (a sub-menu of the recent files with their ages, or the disabled "Nothing
// opened yet"), "Save project", "Save project as...", "Open model...", "Open test
// print" (a sub-menu of the built-in test prints), "Open sliced file...", "Close sliced
// file" (only while the preview shows an opened sliced file), "Import a machine...",
// "Import a resin...", "Machine and resin...", "Settings..." and "Quit", with
// separators. A recent file opens through `start::open_recent`, a test print through
// `app::open_by_what_it_is`.
void file_menu(Window& window);

}  // namespace quorvel_app::panels::title_bar
