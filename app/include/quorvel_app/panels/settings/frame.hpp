#pragma once
// The frame the settings and machines windows share: a modal of a fixed size with a
// head band (icon, title, close square), a page list column on the left and the
// content area on the right; the page areas inside it (a clipped child, a body with a
// footer row, a scrolled column); and the profile tables their pages list entries in.
//
// The geometry is kept in plain functions (`window_size`, `split`, `footed`,
// `columns`) so that it can be checked without a toolkit frame; the drawing functions
// lay out from them. Everything runs on the UI thread inside a toolkit frame and keeps
// no state of its own: the toolkit remembers scroll offsets per area.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::settings::frame {

// ---- Geometry (points).
inline constexpr float WINDOW_GAP = 48;  // taken off the content rectangle each way
inline constexpr float MAX_WIDTH = 1080;
inline constexpr float MAX_HEIGHT = 720;
inline constexpr float HEAD_HEIGHT = 48;
inline constexpr float HEAD_INSET = 16;
inline constexpr float LIST_SHARE = 0.28F;
inline constexpr float LIST_MAX = 260;
inline constexpr float FOOTER_HEIGHT = 52;
inline constexpr float FOOTER_INSET = 20;
inline constexpr float FOOTER_SPACING = 4;
inline constexpr float SCROLL_LEFT = 20;   // space left of a scrolled page's column
inline constexpr float PAGE_INSET = 20;    // a table view's inset left and right
inline constexpr float PAGE_TOP = 8;       // and at the top
inline constexpr float HEAD_ROW_HEIGHT = 32;
inline constexpr float ROW_HEIGHT = 36;
inline constexpr float ROW_ROUNDING = 6;

// The window of a toolkit content rectangle `width` × `height`: less 48 each way,
// capped at 1080 × 720, never below 0.
[[nodiscard]] ImVec2 window_size(float width, float height);
// The page list column's width in a window `width` wide: 0.28 of it, at most 260.
[[nodiscard]] float list_width(float width);

// The parts of a window rectangle.
struct Split {
    ImRect head;     // the head band's contents: 16 in from either side, 48 high
    float head_line; // y of the divider under the head band
    float divider;   // x of the divider between the list and the content
    ImRect list;     // the page list column, under the head band
    ImRect content;  // right of the divider (from divider + 1)
};
[[nodiscard]] Split split(const ImRect& window);

// A page rectangle split into a body and a 52-point footer row.
struct Footed {
    ImRect body;    // the page with its bottom moved up 52
    float line;     // y of the divider above the footer
    ImRect footer;  // from line + 1 to the bottom, 20 in from either side
};
[[nodiscard]] Footed footed(const ImRect& page);

// `rect` moved in by `left`, `top`, `right` and `bottom`.
[[nodiscard]] ImRect inset(const ImRect& rect, float left, float top, float right, float bottom);

// ---- Lines.
// A 1-point divider in `border` across x0..x1 at y (its top edge).
void horizontal_line(float x0, float x1, float y);
// A 1-point divider in `border` down y0..y1 at x (its left edge).
void vertical_line(float x, float y0, float y1);
// A full-width 1-point separator at the layout cursor (it takes 1 point of height).
void separator();
// Vertical space of exactly `height` at the layout cursor.
void space(float height);

// Narrows the current window's content region to end at `right` (never wider than it
// was) until destroyed, so that full-width items (cards, separators, rows) stop there.
class Narrowed {
public:
    explicit Narrowed(float right) : window_(ImGui::GetCurrentWindow()) {
        work_ = window_->WorkRect.Max.x;
        content_ = window_->ContentRegionRect.Max.x;
        window_->WorkRect.Max.x = std::min(work_, right);
        window_->ContentRegionRect.Max.x = std::min(content_, right);
    }
    ~Narrowed() {
        window_->WorkRect.Max.x = work_;
        window_->ContentRegionRect.Max.x = content_;
    }
    Narrowed(const Narrowed&) = delete;
    Narrowed& operator=(const Narrowed&) = delete;

private:
    ImGuiWindow* window_;
    float work_ = 0;
    float content_ = 0;
};

// ---- Drawing.
namespace detail {
// The modal's toolkit window begun and the window rectangle laid out; `close` from
// the head's close square.
struct Shown {
    Split split;
    bool close = false;
};
Shown begin_show(std::string_view id, ImVec2 size, bool topmost, std::string_view icon, std::string_view title);
bool end_show(std::string_view id, bool topmost);
void begin_child(std::string_view id, const ImRect& rect, bool row);
void end_child();
void begin_scrolled(std::string_view id);
void end_scrolled();
}  // namespace detail

// Shows the modal `id` of `size` (the sheet over a backdrop) with its head band
// (`icon`, `title`, the close square) and the list/content split, and calls
// `content(list, content)` with the two rectangles (window coordinates). `close` is
// written every frame: true in the frame the close square was pressed. Returns the
// modal's should-close: a backdrop click, or Escape while it is the topmost sheet and
// no pop-up is open.
template <class F>
bool show(std::string_view id, ImVec2 size, bool topmost, bool& close, std::string_view icon, std::string_view title,
          F&& content) {
    detail::Shown shown = detail::begin_show(id, size, topmost, icon, title);
    close = shown.close;
    content(shown.split.list, shown.split.content);
    return detail::end_show(id, topmost);
}

// A child area over `rect`, laid out top to bottom (or, with `row`, left to right),
// left-aligned and clipped to `rect`; `body` draws into it. `id` names the area
// within the current id scope.
template <class F>
void child(std::string_view id, const ImRect& rect, F&& body, bool row = false) {
    detail::begin_child(id, rect, row);
    body();
    detail::end_child();
}

// The page `page` with a footer: the divider above the footer, `body(body_rect)`
// given the body's rectangle (the caller makes its own child of it), and
// `footer()` drawn in the footer row, where items follow each other 4 apart
// (call ImGui::SameLine() between them) and are centred on the row's height for
// the 32-high buttons.
template <class B, class F>
void with_footer(std::string_view id, const ImRect& page, B&& body, F&& footer) {
    const Footed parts = footed(page);
    horizontal_line(page.Min.x, page.Max.x, parts.line);
    body(parts.body);
    child(std::string(id) + "##footer", parts.footer, std::forward<F>(footer), true);
}

// `body` in a vertical scroll area filling the rest of the current area (horizontal
// scrolling off), inside a column that starts 20 points in. The toolkit remembers
// the offset of each `id` across frames, page switches and closing.
template <class F>
void scrolled(std::string_view id, F&& body) {
    detail::begin_scrolled(id);
    body();
    detail::end_scrolled();
}

// ---- Profile tables.
struct Table {
    std::span<const std::string_view> titles;
    std::span<const float> starts;  // fractions of the row's width; the first is 0
    std::size_t left_aligned = 1;   // leading columns anchored at their left
    float indent = 12;              // the first column's distance from the row's left
};

namespace tables {
inline constexpr std::array<std::string_view, 5> SUPPORT_TITLES{"Profile", "Tip", "Contact", "Pillar", "Spacing"};
inline constexpr std::array<float, 5> SUPPORT_STARTS{0.0F, 0.42F, 0.60F, 0.74F, 0.88F};
inline constexpr std::array<std::string_view, 4> HOLLOW_TITLES{"Profile", "Wall", "Infill", "Blocker"};
inline constexpr std::array<std::string_view, 4> DRAIN_TITLES{"Profile", "Diameter", "Depth", "Taper"};
inline constexpr std::array<float, 4> PRESET_STARTS{0.0F, 0.55F, 0.70F, 0.85F};
inline constexpr std::array<std::string_view, 5> RESIN_TITLES{"Profile", "Type", "Layer", "Exposure", "Bottom"};
inline constexpr std::array<float, 5> RESIN_STARTS{0.0F, 0.46F, 0.66F, 0.78F, 0.90F};
}  // namespace tables

inline constexpr Table SUPPORTS{tables::SUPPORT_TITLES, tables::SUPPORT_STARTS, 2, 12};
inline constexpr Table HOLLOW{tables::HOLLOW_TITLES, tables::PRESET_STARTS, 1, 12};
inline constexpr Table DRAIN{tables::DRAIN_TITLES, tables::PRESET_STARTS, 1, 12};
inline constexpr Table RESINS{tables::RESIN_TITLES, tables::RESIN_STARTS, 2, 26};

// Where a column's text goes: its left edge (left-anchored) or its right edge.
struct Column {
    float x = 0;
    bool right = false;
    friend bool operator==(const Column&, const Column&) = default;
};
// The columns of `table` in a row starting at `x`, `width` wide: column 0 at x +
// indent; the other left-aligned ones at x + start × width; a right-aligned one that
// is not the last ends at x + next start × width − 12; a right-aligned last one at
// x + width − 30.
[[nodiscard]] std::vector<Column> columns(const Table& table, float x, float width);

// A table row's answer: the kit's response (clicked on a primary click or keyboard
// activation) and whether it was double-clicked this frame.
struct RowResponse {
    ui::widgets::button::Response response;
    bool double_clicked = false;
};

// The heading row: the full available width by 32, the titles at 11 in the heading
// grey, a divider along its bottom.
void head_row(const Table& table);
// One row: the full available width by 36, a selectable label named `name` for
// assistive technology; the selection tint when `selected`, else the hover fill under
// the pointer; the cells at 12.5 (the first in the main text colour, the other
// left-aligned ones secondary, the right-aligned ones main); a divider half a point
// above its bottom; the focus ring. Only the cells given are drawn.
RowResponse row(const Table& table, std::string_view name, bool selected, std::span<const std::string> cells);

}  // namespace quorvel_app::panels::settings::frame
