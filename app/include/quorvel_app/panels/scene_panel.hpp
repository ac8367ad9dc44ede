#pragma once
// The scene list's parts and the plate card's contents.
//
// The scene list card (placed by the window frame, cards.cpp) holds, top to bottom:
// the plate strip (`ui`), the 40-high header row (`header`: "Models", the count, the
// project's name and the Import square), the scrolling model rows (`rows`, one `row`
// of 30 points per model of the shown plate, each with its eye, name and
// `import_mark`) and the foot's action row (`actions`: Duplicate, Array, Arrange the
// plate, Remove from the plate, each in a `cell`, with the `array` pop-up).
//
// The card keeps no state of its own. Rows never change the scene while they are
// drawn: each row answers at most one `RowOutcome` a frame, and `rows` applies the
// frame's last pick and last other outcome after every row is drawn (`apply_pick`,
// `apply_outcome`). The action row, the header's Import and the array pop-up change
// the document in the frame of the click. No undo step is recorded here: the frame
// loop notices the changed scene. Scroll position, open menus and pop-ups live in the
// toolkit's per-widget memory.
//
// Drawing runs on the UI thread between Kit::begin_frame and Kit::end_frame; the
// rules (`settle`, `apply_pick`, `apply_outcome`, `project_label`, `import_lines`,
// `mark_kind`, `has_defect`, `duplicate_hover`, `duplicate_selection`) need no toolkit.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core_engine/project_settings.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/repair.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::state {
struct Doc;
struct Tools;
}  // namespace quorvel_app::state

namespace quorvel_app::panels::scene_panel {

// ---- Look (points).

inline constexpr float ROW_HEIGHT = 30;
inline constexpr float NAME_LEFT = 32;       // the name's left edge from the row's
inline constexpr float NAME_GAP = 8;         // between the cut name and its right limit
inline constexpr float NAME_SIZE = 12.5F;
inline constexpr float RIGHT_MARGIN = 10;    // the name's right limit without a mark
inline constexpr float EYE_LEFT = 10;
inline constexpr float EYE_WIDTH = 18;
inline constexpr float EYE_INSET = 4;        // from the row's top and bottom
inline constexpr float EYE_SIZE = 15;
inline constexpr float MARK_HEIGHT = 18;
inline constexpr float BROKEN_SIZE = 11;
inline constexpr float BROKEN_PAD = 8;       // added to the word's width
inline constexpr float NOTICE_SIZE = 14;
inline constexpr float NOTICE_BOX = 18;
inline constexpr float NOTICE_RIGHT = 18;    // the glyph box's right edge from the row's
inline constexpr float POPUP_WIDTH = 230;    // the mark's and the array's pop-ups
inline constexpr float SQUARE_SIZE = 28;
inline constexpr float SQUARE_GLYPH_SIZE = 16;
inline constexpr float FOOT_MARGIN = 12;
inline constexpr float ACTION_SPACING = 2;

// Glyphs of the icon font.
inline constexpr const char* EYE_OPEN = "\uE220";
inline constexpr const char* EYE_SHUT = "\uE224";
inline constexpr const char* NOTICE_GLYPH = "\uE4E0";
inline constexpr const char* IMPORT_GLYPH = "\uE3D4";
inline constexpr const char* DUPLICATE_GLYPH = "\uE1CA";
inline constexpr const char* ARRAY_GLYPH = "\uEC8C";
inline constexpr const char* ARRANGE_GLYPH = "\uE50A";
inline constexpr const char* REMOVE_GLYPH = "\uE4A6";

// The selected row's fill: the accent at about a tenth (premultiplied).
inline constexpr ui::theme::Colour SELECTED_FILL{25, 12, 6, 26};

// ---- Rows and their outcomes.

// What one row asks for in a frame.
struct RowOutcome {
    enum class Kind : std::uint8_t {
        Picked = 0,       // a primary click on the row
        ToggleShown = 1,  // a click on the eye
        MoveToPlate = 2,  // an entry of the row menu's "Move to plate"
        Repair = 3,       // "Repair" in the row menu or in the import mark's pop-up
    };
    Kind kind = Kind::Picked;
    std::uint32_t plate = 0;  // MoveToPlate's target plate; 0 otherwise

    friend bool operator==(const RowOutcome&, const RowOutcome&) = default;
};

// What happened on one row in a frame, before precedence.
struct RowEvents {
    std::optional<RowOutcome> menu;  // the row menu's choice (MoveToPlate or Repair)
    bool repair = false;             // the import pop-up's Repair
    bool toggle = false;             // the eye
    bool picked = false;             // a primary click on the row
};

// The row's one outcome: the first of the menu's choice, the pop-up's Repair, the
// eye's toggle and the pick; none when nothing happened.
[[nodiscard]] std::optional<RowOutcome> settle(const RowEvents& events);

// The modifiers held, read once a frame before any row is drawn.
struct Modifiers {
    bool shift = false;
    bool command = false;  // Ctrl on Linux
};

// A pick of model `id` under `held`:
// - Shift: the span from the anchor to `id` on the shown plate (`select_span_to`); a
//   missing anchor, or one on another plate, acts as a plain pick;
// - else the command key: `id` leaves the selection when in it, else joins at the end,
//   and becomes the anchor;
// - else: `id` alone is the selection and the anchor.
// An id that names no model changes nothing.
void apply_pick(scene::Scene& scene, scene::ObjectId id, Modifiers held);

// Applies a row's other outcome to model `id`: ToggleShown flips its visible flag;
// MoveToPlate moves the selected models when `id` is selected, else `id` alone, onto
// the plate, the moved ids leaving the selection when it is not the shown plate (an
// index naming no plate moves nothing; the shown plate stays); Repair starts a repair
// ("Repairing {}"). An id that names no model changes nothing; Picked is
// `apply_pick`'s and is ignored here.
void apply_outcome(scene::Scene& scene, repair::Repairs& repairs, status::Status& status, scene::ObjectId id,
                   const RowOutcome& outcome);

// ---- The header's project label and the import mark.

// The project's name shown in the header: the path's file name without the part from
// its last dot on; a name with no dot, or whose only dot is its first character, whole
// ("road.quorvel" → "road", ".quorvel" → ".quorvel", "a.b.quorvel" → "a.b"). None
// without a path, when the path ends in no file name, or when the name is not UTF-8.
[[nodiscard]] std::optional<std::string> project_label(const std::optional<std::filesystem::path>& path);

// Whether the model's import left a defect: open edges, faces with no area or faces
// drawn twice.
[[nodiscard]] bool has_defect(const scene::ImportSummary& summary);

// The lines the import mark tells, in order: the defects, then "{} edges where faces
// lie folded onto each other, sliced as they stand" when unbalanced edges exceed open
// edges (with the difference), then the repairs.
[[nodiscard]] std::vector<std::string> import_lines(const scene::ImportSummary& summary);

// The mark a row shows: none without lines, the red word "broken" with a defect,
// else the faint warning glyph.
enum class MarkKind : std::uint8_t { None = 0, Broken = 1, Notice = 2 };
[[nodiscard]] MarkKind mark_kind(const scene::ImportSummary& summary);

// ---- The action row's rules.

// The Duplicate square's hover text: "Duplicate {} models" with more than one model
// selected, else the Duplicate action's tooltip ("Duplicate  Ctrl+D").
[[nodiscard]] std::string duplicate_hover(std::size_t selected);

// Duplicates the selected models, in selection order: each gets one copy moved by
// (its world width along X + the array settings' gap, 0, 0) on its plate (width 0
// without bounds); ids naming no model are skipped. The copies, exactly, become the
// selection. Nothing selected: nothing changes.
void duplicate_selection(scene::Scene& scene, const state::Tools& tools);

// ---- Drawing.

// The plate strip at the top of the scene list, its request applied right after it.
void ui(state::Doc& doc);

// The header row's contents inside the 40-high scope the frame gives (cursor at its
// left inset, the work rectangle's right edge at its right inset): "Models" and the
// count `readout` in `colour` from the left; from the right the Import square and,
// left of it, the project label cut with "…". A click on Import opens the Mesh file
// dialog through `dialogs` (null: the status says none can be shown) and starts the
// import of the chosen file on the document's plate.
void header(std::string_view readout, ui::theme::Colour colour, const ui::theme::Palette& palette, state::Doc& doc,
            status::Status& status, platform::dialogs::FileDialogs* dialogs);

// The scrolling body: one row per model of the shown plate in scene order, laid out
// only where the scroll area shows it; then the frame's outcomes applied.
void rows(Window& window);
// The rows' whole height: ROW_HEIGHT for each model of the shown plate.
[[nodiscard]] float rows_height(const scene::Scene& scene);

// One model's row across the available width at the layout cursor, 30 high; `list`
// is the list's id, from which the row's parts take theirs. Answers its outcome.
[[nodiscard]] std::optional<RowOutcome> row(ImGuiID list, const scene::SceneObject& model, bool selected,
                                            std::span<const std::string> plates, std::uint32_t shown);

// The import mark at the right end of `row_rect` and its pop-up. `left` is the mark
// box's left edge (none: no mark); `repair` whether the pop-up's Repair was clicked.
struct Mark {
    std::optional<float> left;
    bool repair = false;
};
Mark import_mark(ImGuiID list, const scene::SceneObject& model, const ImRect& row_rect);

// The content of a row's open menu: "Repair" with a defect, then "Move to plate"
// (enabled with two plates or more) opening the plates' entries, the shown one
// disabled. Answers Repair or MoveToPlate and closes the menu when one was clicked.
[[nodiscard]] std::optional<RowOutcome> row_menu(const scene::SceneObject& model, std::span<const std::string> plates,
                                                 std::uint32_t shown);

// The list's foot: a divider, then the action row in a 12-point frame.
void actions(Window& window);

// One column `width` wide of the action row at the layout cursor: `content` (laid
// out top-down, `content_width` wide) centred in it; disabled, it is dimmed and takes
// no input.
void cell(float width, float content_width, bool enabled, const std::function<void()>& content);

// The array pop-up's content: Columns and Rows (1 to 20), Gap (0 to 50 mm) editing
// `settings` as they change, then "Lay out", which lays out copies of the first id of
// `selection` (taken at the start of the frame) on a plate `width` by `depth`.
void array(scene::Scene& scene, float width, float depth, core_engine::project::Array& settings,
           std::span<const scene::ObjectId> selection);

// The plate card's readings, bound printer and Slice button.
void this_plate(Window& window);

}  // namespace quorvel_app::panels::scene_panel
