#pragma once
// The window frame's geometry as plain functions: which page the window shows, the
// heights and widths of the floating cards around the stage, the answers of the drag
// edges and of the split divider, where the title bar's chip sits, and the tool rail's
// spacing. `Window::show` draws with these numbers; they take no toolkit context.
//
// All lengths are points in window coordinates (x to the right, y down). Every function
// is pure and total: sizes that would go negative come out as 0.

#include <imgui.h>
#include <imgui_internal.h>

namespace quorvel_app::panels::layout {

// ---- Fixed sizes of the frame.

inline constexpr float TITLE_BAR_HEIGHT = 44;
inline constexpr float TITLE_BAR_MARGIN = 8;   // left and right inside the bar
inline constexpr float NARROW_BELOW = 720;     // the bar's inner width under which it is narrow
inline constexpr float CARD_GAP = 8;           // between cards and from the window's edges
inline constexpr float RAIL_WIDTH = 60;
inline constexpr float SECTION_WIDTH = 46;     // the section column inside its 4-point frame
inline constexpr float SECTION_MARGIN = 4;
inline constexpr float EDGE_WIDTH = 6;         // a drag edge's strip
inline constexpr float HANDLE_WIDTH = 8;       // the split divider's handle
inline constexpr float DIVIDER_KEEP = 120;     // the divider stays this far inside the stage
inline constexpr float STAGE_MIN = 240;        // the stage's share when the columns shrink
inline constexpr float CHIP_GAP = 12;          // between the chip and the bar's groups

inline constexpr float PLATE_MIN = 170;
inline constexpr float PLATE_MAX = 420;
inline constexpr float INSPECTOR_MIN = 260;
inline constexpr float INSPECTOR_MAX = 440;
inline constexpr float SPLIT_MIN = 0.15F;
inline constexpr float SPLIT_MAX = 0.85F;

// ---- Start page or working layout.

// What the start-page rule looks at.
struct Shown {
    bool has_models = false;     // the scene holds at least one model
    bool has_project = false;    // the document was opened from or saved to a project file
    bool sliced_open = false;    // the layer preview shows an opened sliced file
    bool importing = false;      // an import is running
    bool tool_is_select = true;  // the current tool is Select
    bool stage_shown = false;    // the working layout was drawn before
};

// Whether the working layout is drawn (else the start page): any of the six facts that
// say something is being worked on, or the stage having been shown before.
[[nodiscard]] bool working_layout(const Shown& shown);

// ---- Heights.

// Height of the full-height cards (rail, section column, inspector, scene list) in an
// area `area_height` tall below the title bar: max(area_height − 18, 0).
[[nodiscard]] float card_height(float area_height);

// The title bar's height in a root area `available` tall: 44, or less when the window is
// smaller (never negative).
[[nodiscard]] float title_bar_height(float available);

// The scene list's height, from the top of the area below the title bar (y0) to just
// above the plate card whose top edge is `plate_top`: max((plate_top − 8) − (y0 + 8) − 2, 0).
[[nodiscard]] float scene_list_height(float y0, float plate_top);

// ---- Column widths.

// The drawn widths of the right column and of the inspector.
struct Columns {
    float plate = 0;
    float inspector = 0;  // 0 when the inspector is hidden
    friend bool operator==(const Columns&, const Columns&) = default;
};

// The widths drawn when `free` points lie between the rail card and the section card.
// With the inspector shown the room is free − 36 − 240; a shortfall is taken from both
// columns in proportion to their excess over 170 (right column) and 260 (inspector),
// never cutting more than that excess. With it hidden the room is free − 26 − 240 and
// only the right column gives way, down to 170. A column already narrower than its
// minimum is never cut, and no column is ever widened.
[[nodiscard]] Columns column_widths(float free, float plate_width, float inspector_width, bool inspector_shown);

// The width a drag asks for, within the column's bounds.
[[nodiscard]] float clamp_plate(float width);
[[nodiscard]] float clamp_inspector(float width);

// ---- Drag edges.

// The strip of a drag edge beside `card`: 6 wide and as tall as the card, just outside
// its right edge when `right_side`, else just outside its left edge.
[[nodiscard]] ImRect edge_strip(const ImRect& card, bool right_side);

// The card width a pointer at x asks for: x − left edge when `right_side`, else
// right edge − x (not clamped).
[[nodiscard]] float edge_width(const ImRect& card, bool right_side, float x);

// ---- The split view.

// The divider's x between the 3D stage and the mask view, for the central area R, the
// stage rectangle S and the split fraction: R's width × fraction from R's left edge,
// kept 120 inside S on either side and floored; the middle of S (floored) when S is not
// wider than 240.
[[nodiscard]] float divider_x(const ImRect& area, const ImRect& stage, float fraction);

// The split fraction a drag of the handle to pointer x gives: the pointer's share of R
// clamped to [0.15, 0.85], its x kept 120 inside S (the middle of S when S is not wider
// than 240), floored, as a share of R's width. R of no width gives `fraction` back.
[[nodiscard]] float split_from_pointer(const ImRect& area, const ImRect& stage, float x, float fraction);

// ---- The stage rectangle.

// The stage between the cards: from `left_card_right` + 8 (the inspector's right edge
// when it is shown, else the rail's) to the scene list's left edge − 8 (never left of
// its left), from y0 + 8 down to y1 − 8 (never above its top).
[[nodiscard]] ImRect stage_rect(float left_card_right, float scene_list_left, float y0, float y1);

// ---- The title bar's chip.

struct Chip {
    float x = 0;     // the chip's left edge
    float room = 0;  // the width it may use
    friend bool operator==(const Chip&, const Chip&) = default;
};

// Where a chip of remembered width `width` goes in the bar [bar_left, bar_right]
// between the left group ending at `left_end` and the right group starting at
// `right_start`: centred on the bar when it fits, pushed left of the right group when
// it would overlap it, never left of the left group (12 points from each group).
[[nodiscard]] Chip chip(float bar_left, float bar_right, float left_end, float right_start, float width);

// Whether the bar of inner width `width` is narrow (below 720).
[[nodiscard]] bool narrow(float width);

// ---- The tool rail.

struct RailSpacing {
    float a = 2;         // spacing between buttons in a group
    float b = 4;         // spacing between groups
    bool large = false;  // 46-wide buttons instead of 34
};

// The rail's spacing from the card height H: from 559 up, large buttons with the
// spacing rising from (2, 4) at 559 to (8, 14) at 661; from 427 below that, small
// buttons with the spacing rising from (2, 4) at 427 to (8, 14) at 529 and staying
// there; below 427, small buttons at (2, 4).
[[nodiscard]] RailSpacing rail_spacing(float height);

// ---- Remembered sizes.

// Whether a remembered size moved enough to lay the frame out again (more than 0.5).
[[nodiscard]] bool changed(float remembered, float now);

}  // namespace quorvel_app::panels::layout
