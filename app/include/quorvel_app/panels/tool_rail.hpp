#pragma once
// The tool rail: the narrow card from which the user picks the current tool. Eleven
// tools in four groups, each an icon with its name under it when the card is tall
// enough, three of them marked with a coloured dot when they need attention; a click
// picks a tool and shows the inspector column, a click on the current tool shows or
// hides it.
//
// The rules that need no toolkit (the items, the layout from the card's spacing pair,
// the looks, the hover texts, the click and the marks) are plain functions below; `ui`
// draws with them. The rail keeps no state between frames: everything is read from the
// application state each frame.
//
// Lengths are points; y grows downwards. UI thread only.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/workspace.hpp"

namespace quorvel_app::panels::tool_rail {

// ---- The items.

// One rail item: its tool, the group it sits in (0 to 3) and its icon glyph (UTF-8).
struct Item {
    workspace::Tool tool;
    std::size_t group;
    std::string_view glyph;
};

inline constexpr std::size_t ITEM_COUNT = 11;

// The items in rail order (the tools' own order; Print settings is not on the rail).
inline constexpr std::array<Item, ITEM_COUNT> ITEMS{{
    {workspace::Tool::Select, 0, "\uE1DC"},
    {workspace::Tool::Measure, 0, "\uE6B8"},
    {workspace::Tool::Hollow, 1, "\uE602"},
    {workspace::Tool::Drain, 1, "\uE210"},
    {workspace::Tool::Cut, 1, "\uE636"},
    {workspace::Tool::Relief, 1, "\uEA48"},
    {workspace::Tool::Supports, 2, "\uE67C"},
    {workspace::Tool::Paint, 2, "\uE6F0"},
    {workspace::Tool::Shape, 2, "\uE5D4"},
    {workspace::Tool::Check, 3, "\uEADC"},
    {workspace::Tool::Export, 3, "\uEAF0"},
}};

// ---- Geometry.

inline constexpr float WIDTH = 60;            // the rail
inline constexpr float MARGIN = 6;            // inner margin on every side
inline constexpr float ITEM_WIDTH = WIDTH - 2 * MARGIN;
inline constexpr float TALL_ITEM = 46;        // item height with names
inline constexpr float SHORT_ITEM = 34;       // without
inline constexpr float ROUNDING = 6;
inline constexpr float ICON_SIZE = 17;
inline constexpr float NAME_SIZE = 10;
inline constexpr float ICON_FROM_TOP = 16;    // the icon's centre below the item's top, with names
inline constexpr float NAME_FROM_BOTTOM = 9;  // the name's centre above the item's bottom
inline constexpr float MARK_RIGHT = 10;       // the mark's centre right of the icon's centre
inline constexpr float MARK_UP = 8;           // and above it
inline constexpr float MARK_DISC = 4.5F;
inline constexpr float MARK_DOT = 3;

// `x` rounded to the nearest 1/32 point.
[[nodiscard]] float snap(float x);

// The rail's vertical layout, from the spacing pair the rail card works out from its
// height: the gap between items of a group and the space on either side of a group's
// separator line (each rounded to 1/32 point), and whether names are shown.
struct Layout {
    bool names = false;
    float item_height = SHORT_ITEM;  // 46 with names, 34 without
    float gap = 2;
    float separator = 4;
    friend bool operator==(const Layout&, const Layout&) = default;
};
[[nodiscard]] Layout layout(float gap, float separator, bool names);

// The items' tops below the top of the first one, in rail order: g before every item of
// a group but the first, and before every group but the first s of space, a 1-point
// line, s of space.
[[nodiscard]] std::array<float, ITEM_COUNT> item_tops(const Layout& layout);

// The tops of the three separator lines below the top of the first item.
[[nodiscard]] std::array<float, 3> separator_tops(const Layout& layout);

// The height of the rail's content: the items with their gaps and separators, and the
// margin above and below.
[[nodiscard]] float content_height(const Layout& layout);

// The icon's centre in an item: centred horizontally, 16 below the top with names,
// on the item's centre without.
[[nodiscard]] ImVec2 icon_centre(const ImRect& item, bool names);

// The y of the name's centre: 9 above the item's bottom.
[[nodiscard]] float name_centre_y(const ImRect& item);

// The centre of a mark's disc and dot: 10 right of and 8 above the icon's centre.
[[nodiscard]] ImVec2 mark_centre(ImVec2 icon);

// ---- Looks.

// How an item is painted: its fill (none: nothing behind it) and the colour of its
// icon and name. The current tool: `raised` behind `accent_light`; another tool under
// the pointer: `hovered` behind `text`; otherwise `text_soft` on nothing.
struct Look {
    std::optional<ui::theme::Colour> fill;
    ui::theme::Colour content;
    friend bool operator==(const Look&, const Look&) = default;
};
[[nodiscard]] Look look(bool current, bool hovered);

// The hover text of a tool's item: its name, and for the tools with a key two spaces
// and the key ("Select  1"; "Export"). In the layer mask view a second row says that
// a click shows the model and layer side by side (`MASK_VIEW_HINT`).
[[nodiscard]] std::string hover_text(workspace::Tool tool, bool mask_view = false);

// The hover text's second row in the layer mask view.
inline constexpr std::string_view MASK_VIEW_HINT = "Shows the model and layer side by side, with the tool's card";

// ---- The click.

// Whether the layer mask fills the central area: the layer switch on with the mask
// alone, a view with no room for the inspector.
[[nodiscard]] bool mask_view(const state::View& view, bool layers);

// A tool chosen in the layer mask view (on the rail, by its key, in the find palette
// or on the print chip): the view turns to the model and layer side by side, so that
// the tool's card can show. Answers whether it turned; nothing in the other views.
bool leave_mask_view(state::View& view, bool layers);

// A click on `clicked`'s item: another tool becomes current and the inspector column is
// shown; the current tool flips whether the inspector column is shown. In the layer
// mask view the view first turns to side by side and the column is shown, whichever
// tool was clicked.
void choose(workspace::Tool& current, state::View& view, bool layers, workspace::Tool clicked);

// ---- Marks.

// Whether a model in scope holds trapped-resin pockets: the selected models that are
// visible and on the shown plate, or, with nothing selected, every visible model on the
// shown plate.
[[nodiscard]] bool trapped_in_scope(const scene::Scene& scene);

// The Check mark: with a printer chosen and a measurement taken for the preview's
// current source, the printer's panel and the current measurement settings, the worst
// risk's colour: `error` for an unsupported island or a part left hanging, `warning`
// for any other risk; none without a risk or without such a measurement.
[[nodiscard]] std::optional<ui::theme::Colour> check_mark(const state::Machine& machine);

// The mark of `tool`'s item: Drain in `error` while `trapped_in_scope`, Check as
// `check_mark` says, Export in `accent` while a sent file waits on its printer to be
// started; none for every other tool.
[[nodiscard]] std::optional<ui::theme::Colour> mark(workspace::Tool tool, const scene::Scene& scene,
                                                    const state::Machine& machine);

// ---- Drawing.

// Draws the rail at the layout cursor of the current window (the rail card's scroll
// area, 60 wide), with the gap `spacing` between items of a group and `group_spacing`
// around the separators as the card worked them out from its height, and names shown
// when `large`. Each item records itself in the side tree as a button named after its
// tool, selected when it is the current tool; a click writes the current tool and the
// inspector column's shown flag.
void ui(Window& window, float spacing, float group_spacing, bool large);

// Whether the rail drew its names in the frame under way (or the one that just ended);
// none when it was not drawn in that frame.
[[nodiscard]] std::optional<bool> names_shown_this_frame();

}  // namespace quorvel_app::panels::tool_rail
