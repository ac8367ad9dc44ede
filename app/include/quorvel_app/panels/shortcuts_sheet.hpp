#pragma once
// The shortcuts sheet: a read-only reference card of every keyboard chord of the
// program, by group, with key caps, plus the pointer gestures and focus keys that have
// no row in the shortcut table.
//
// Two columns 300 wide and 32 apart in a scroll area: groups 0 and 1 on the left,
// 2, 3 and 4 on the right. Each group is its heading, one row per shortcut-table row
// of the group in table order (its hover name, its chords as key caps with "or"
// between them), then the sheet's own extra rows of that group. Every text drawn is
// recorded in the side tree as a label (row label, each key cap, each "or", the
// headings), so a reader and the tests find them.
//
// UI thread, inside the sheet's window between Kit::begin_frame and Kit::end_frame;
// nothing is kept between frames.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::shortcuts_sheet {

// Sizes in points.
inline constexpr float WIDTH = 632;
inline constexpr float COLUMN_WIDTH = 300;
inline constexpr float COLUMN_GAP = 32;
inline constexpr float ROW_HEIGHT = 28;
inline constexpr float MIN_SCROLL_HEIGHT = 112;
inline constexpr float MARGIN = 18;  // the sheet's inner margin

inline constexpr std::string_view TITLE = "Keyboard shortcuts";
inline constexpr std::string_view GLYPH = "\uE2D8";
inline constexpr std::string_view FOOTER =
    "A tool takes the digit of its place on the rail. Keys are off while a field has the cursor.";

// Group headings, by group 0 to 4.
inline constexpr std::array<std::string_view, 5> HEADINGS{
    "Tools, by their place on the rail", "The plate", "The window", "The layers", "Files"};

// A line of the sheet with no row in the shortcut table: one key text shown as a
// single key cap.
struct Extra {
    std::string_view label;
    std::string_view keys;
    std::uint8_t group = 0;
};
inline constexpr std::array<Extra, 11> EXTRAS{{
    {"Move between the controls", "Tab, Shift Tab", 2},
    {"Press the control in focus", "Enter or Space", 2},
    {"Leave the control in focus", "Esc", 2},
    {"Add to the selection", "Ctrl click", 1},
    {"Pick everything between, in the list", "Shift click", 1},
    {"Orbit", "Drag", 2},
    {"Pan", "Right drag", 2},
    {"Zoom", "Scroll", 2},
    {"Zoom into the mask", "Scroll or pinch", 3},
    {"Move the mask", "Drag", 3},
    {"Show the whole mask", "Double click", 3},
}};

// One chord as its key names ("Ctrl", "Shift", "Z").
using Chord = std::vector<std::string_view>;

// The lines of one group, in order: the shortcut-table rows of the group (label and
// chords), then its extra rows (label and one chord of the key text alone).
struct Line {
    std::string_view label;
    std::vector<Chord> chords;
};
[[nodiscard]] std::vector<Line> lines(std::uint8_t group);

// The height of a column of `groups`: each group's heading (11) and 4 below it, 28 per
// line, and 14 before every group but the first.
[[nodiscard]] float column_height(std::span<const std::uint8_t> groups);

// The scroll area's height: at most max(window content height − 200, 112), and no
// taller than the taller column.
[[nodiscard]] float scroll_height(float window_height);

// The width of a key cap for a name `text_width` wide: text width + 14, at least 22.
[[nodiscard]] constexpr float cap_width(float text_width) { return text_width + 14 > 22 ? text_width + 14 : 22; }

// One line 300 × 28 at the layout cursor: the label at the left, the chords right-
// aligned as key caps with "or" between chords, a 1-point line along the bottom.
void row(std::string_view label, std::span<const Chord> chords);

// One column 300 wide of `groups`, one under the other.
void column(std::span<const std::uint8_t> groups);

// The sheet's content for one frame: the head (its close button clears `open`), the two
// columns in a scroll area, the footer.
void ui(bool& open);

// The frame's step for the sheet: while the view's `shortcuts_open` is set, draws the
// sheet (inner margin 18) and clears the flag on its close button or a close request.
// `topmost`: no sheet drawn after it is open this frame.
void step(Window& window, bool topmost);

}  // namespace quorvel_app::panels::shortcuts_sheet
