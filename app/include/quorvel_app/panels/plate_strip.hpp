#pragma once
// The plate strip: the row of numbered plate tabs at the top of the scene list, each
// with a context menu (Duplicate, Move the selection here, Remove with what is on it),
// followed by the square New plate button.
//
// The strip reads the scene and never changes it while drawing: `ui` returns at most
// one request a frame, which the scene list applies with `apply` right after the strip
// and before drawing anything else. It keeps no state between frames; the row's scroll
// offset and a tab's open menu live in the toolkit's per-widget memory. No undo step is
// recorded here: the frame loop notices the changed scene.
//
// Drawing runs on the UI thread between Kit::begin_frame and Kit::end_frame; the pure
// rules (`hover_text`, `model_counts`, `menu_enabled`, `apply`) need no toolkit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_app/scene.hpp"

namespace quorvel_app::panels::plate_strip {

// What the strip asks of the scene.
enum class PlateAction : std::uint8_t {
    ShowPlate,          // a primary click on a tab
    AddPlate,           // the New plate button (the plate carried is the shown one, unused)
    DuplicatePlate,     // "Duplicate" in a tab's menu
    RemovePlate,        // "Remove with what is on it"
    MoveSelectionHere,  // "Move the selection here"
};

// One request of a frame: an action and the plate index it concerns.
struct Request {
    std::uint32_t plate = 0;
    PlateAction action = PlateAction::ShowPlate;
    friend bool operator==(const Request&, const Request&) = default;
};

// Which entries of a tab's context menu take clicks.
struct MenuEnabled {
    bool duplicate = true;
    bool move_here = false;
    bool remove = false;
    friend bool operator==(const MenuEnabled&, const MenuEnabled&) = default;
};

// ---- Look.

inline constexpr float TAB_SIZE = 32;        // a tab's edge
inline constexpr float ITEM_GAP = 4;         // between the row's items
inline constexpr float ROUNDING = 6;         // every shape of a tab
inline constexpr float NUMBER_SIZE = 12.5F;  // the tab's number, proportional family
inline constexpr float NEW_PLATE_SIZE = 28;
inline constexpr float NEW_PLATE_GLYPH_SIZE = 16;
// U+E3D4 of the icon font, a plus sign.
inline constexpr const char* NEW_PLATE_GLYPH = "\uE3D4";

// ---- Rules.

// A tab's hover text: "{name}, 1 model" for one model, "{name}, {n} models" otherwise
// (0 included).
[[nodiscard]] std::string hover_text(std::string_view name, std::size_t models);

// The number of models on each plate, one entry per plate in plate order. A model
// whose plate index names no plate is counted nowhere.
[[nodiscard]] std::vector<std::size_t> model_counts(const scene::Scene& scene);

// The enabled entries of a tab's menu: Duplicate always; Move the selection here when
// something is selected and the tab is not the shown plate; Remove with two plates or
// more.
[[nodiscard]] MenuEnabled menu_enabled(bool shown, bool several_plates, bool selection);

// Applies a request to the scene:
// - ShowPlate, DuplicatePlate, RemovePlate: the scene's own operation on the plate
//   (which refuses an index naming no plate, and Remove on the last plate);
// - AddPlate: a new plate, shown;
// - MoveSelectionHere: when the index names a plate, every selected model moves onto
//   it, the selection empties and that plate is shown; otherwise nothing changes.
void apply(scene::Scene& scene, const Request& request);

// ---- Drawing.

// Draws the strip at the layout cursor of the current window: a horizontal scroll area
// no wider than the space left in the window (it scrolls sideways, never wraps), one
// 32 x 32 tab per plate numbered from 1, 4 points apart, then the New plate button.
// The shown plate's tab is raised with an outline and a light accent number, another
// tab under the pointer is filled, an idle one bare. Each tab is named by its plate's
// name in the side tree (selected when shown), shows `hover_text` on hover and opens
// its menu on a secondary click. The request of this frame, if any: the first one made.
[[nodiscard]] std::optional<Request> ui(const scene::Scene& scene);

// The content of one tab's open context menu, top to bottom: "Duplicate", "Move the
// selection here", a separator, "Remove with what is on it", enabled by
// `menu_enabled`. Clicking an enabled entry closes the menu and returns its action.
// Call inside the open pop-up.
[[nodiscard]] std::optional<PlateAction> menu(bool shown, bool several_plates, bool selection);

}  // namespace quorvel_app::panels::plate_strip
