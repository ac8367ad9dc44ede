#pragma once
// The layout widgets: the small bits of text and heading every panel builds its
// content from (muted hints, descriptions, subheadings plain or with a switch, card
// headings, the heading row of a modal sheet, warning notices, tables of label and
// value readings), the collapsible inspector block with its heading, and the collecting
// scope through which a description written inside a block ends up in the help mark of
// the block's heading instead of its body.
//
// All functions draw into the toolkit's current window at its layout cursor, on the UI
// thread, between Kit::begin_frame and Kit::end_frame, and keep no state of their own
// beyond a few entries in the kit's per-widget memory (never written to disk, so every
// block starts open when the program starts):
// - a block's open state (absent = open), written when its title is clicked and read by
//   the block before it draws its heading: a click shows from the next frame;
// - a block's descriptions, stored after its body and read by its heading: a block's
//   help mark shows what its body described the last frame it was open (none in the
//   very first frame);
// - the collection marker (the innermost running collecting scope) and each scope's
//   list, which `describe` appends to;
// - the divider record: the last block's divider line, for the card holding the blocks.
//
// Text looks (family, size in points, palette colour):
//   hint, subheading, aside of a heading:  proportional 11, text_weak
//   heading title:                          "plex-sans-semibold" 12, text_soft
//   dialog_head icon / title:               proportional 15, text_weak / semibold 15, text
//   notice glyph / title / body:            proportional 14, error / 12.5, text / 11, text_soft
//   readings label / value:                 proportional 12, text_weak / text
//   block_heading caret / title:            proportional 11, text_soft / semibold 12, text
// Text in a column wraps at the available width; text in a row stays on one line. Icon
// glyphs are ordinary characters of the text (every family falls back to the icon font).
//
// Accessibility: every label drawn records itself as a label (icon glyphs left out; a
// text that is only a glyph records nothing); a block title records a collapsible
// header named by the title, selected while open; switches record a check box named by
// their subheading or block title; buttons as their own widgets do.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/help.hpp"

namespace quorvel_app::ui::widgets::layout {

// ---- Geometry (points) and fixed colours.

inline constexpr float HINT_SIZE = 11;
inline constexpr float READING_SIZE = 12;
inline constexpr float READING_MIN_HEIGHT = 24;
inline constexpr float LEADER_DOT_RADIUS = 0.6F;
inline constexpr float LEADER_DOT_STEP = 3;
inline constexpr float BLOCK_HEADING_HEIGHT = 36;
inline constexpr float BLOCK_MARGIN = 12;  // the body's left, right and bottom margin
// Glyphs of the icon font.
inline constexpr const char* CARET_OPEN = "\uE136";
inline constexpr const char* CARET_CLOSED = "\uE13A";
inline constexpr const char* NOTICE_GLYPH = "\uE4E0";
inline constexpr const char* CLOSE_GLYPH = "\uE4F6";
inline constexpr const char* CLOSE_HOVER = "Close  Esc";

// ---- Readings: the pure parts of the row layout.

// The value's wrap width: the larger of available − label width − 10 and 10.
[[nodiscard]] float value_wrap_width(float available, float label_width);

// The dotted leader between a label and a one-row value: from row left + label width + 6
// to row right − value width − 6; nothing when the start is not left of the end.
struct Leader {
    float from = 0;
    float to = 0;
    friend bool operator==(const Leader&, const Leader&) = default;
};
[[nodiscard]] std::optional<Leader> leader_span(float row_left, float row_right, float label_width,
                                                float value_width);
// The dots' centres along a leader: from `from`, every 3 points, while left of `to`.
[[nodiscard]] std::vector<float> leader_dots(const Leader& leader);

// One row of `readings`: a label and a finished value text (the caller formats numbers
// and units).
struct Reading {
    std::string_view label;
    std::string value;
};

// ---- The control at the right end of a block heading.

struct NoControl {};
// The square icon button (side 28, glyph 16, never selected) with its hover text.
struct ButtonControl {
    std::string_view glyph;
    std::string_view hover_text;
};
// The switch (28 by 16, 4 points in from the right end) bound to the caller's boolean;
// its accessibility label is the block's title.
struct SwitchControl {
    bool* value = nullptr;
};
using HeadingControl = std::variant<NoControl, ButtonControl, SwitchControl>;

// ---- Text widgets.

// One muted label (proportional 11, `text_weak`), wrapping at the available width. An
// empty text draws an empty label.
void hint(std::string_view text);

// One line of text in the proportional family at `size` and `colour`, unwrapped, on its
// own row at the layout cursor; recorded as a label.
void line(std::string_view text, float size, theme::Colour colour);

// A waiting arc at the layout cursor: a square of `size` holding 0.7 of a circle,
// stroked 2 wide in `colour`, going round once a second; asks the frame for another
// repaint while it is drawn.
inline constexpr float SPINNER_SIZE = 14;
void spinner_arc(theme::Colour colour, float size = SPINNER_SIZE);
// An explanation: inside a collecting scope (a block's body, or `collecting`) the text
// goes to the innermost scope's list and nothing is drawn; outside any scope it is drawn
// exactly as `hint`.
void describe(std::string_view text);

// 8 points of vertical space, the text with the hint's look, 2 points of space.
void subheading(std::string_view text);

// As `subheading`, with a switch (28 by 16, a check box named by `text`) at the right
// end of the text's row, bound to `value`. True in the frame the switch changed `value`.
bool subheading_with_switch(std::string_view text, bool& value);

// A card heading row: the title ("plex-sans-semibold" 12, `text_soft`) and, when given,
// the aside as a hint at the row's right end; items centred vertically.
void heading(std::string_view title, std::optional<std::string_view> aside = std::nullopt);

// The heading row of a modal sheet: the icon glyph (proportional 15, `text_weak`), 2 more
// points, the title (semibold 15, `text`) and at the right end the close button (a
// square of side 28 with U+E4F6 at 16, hover text "Close  Esc", recorded as the button
// "Close"). True in the frame the close button was clicked. It does not react to Escape
// itself: closing the sheet is the caller's business.
bool dialog_head(std::string_view icon, std::string_view title);

// A warning notice without frame or background: the warning glyph U+E4E0 (14, `error`),
// then, 8 points to its right, the title (12.5, `text`) above the body (11, `text_soft`)
// with 2 points between, both wrapping at the rest of the width; aligned to the top.
void notice(std::string_view title, std::string_view body);

// A table of label and value rows, one under the other, each the full available width W
// and max(value height + 4, 24) high; the label on one row at the left, the value
// wrapped at value_wrap_width(W, label width) in at most 2 rows (more is cut, the second
// row ending in "…"), each row right-aligned at the right edge; both centred on the
// row's centre c. A one-row value gets a dotted leader (dots of radius 0.6 every 3
// points, colour (59, 67, 78)) at y = c + label height / 2 − 3 over `leader_span`. An
// empty list draws nothing.
void readings(std::span<const Reading> rows);

// ---- Blocks.

// The toolkit id of the block titled `title` in the current id scope: the current id
// combined with ("section", title).
[[nodiscard]] ImGuiID block_id(std::string_view title);

// A block's open state as stored in memory (absent = open).
[[nodiscard]] bool block_open(ImGuiID id);

// The heading of block `id`: a row of the full width and 36 high; 8 points in from its
// left edge the caret (U+E136 when `open`, U+E13A when closed) and, 6 points on, the
// title, together one label that senses clicks and keyboard focus (a collapsible header
// named by the title, selected = `open`; the accent outline 1.5 wide with radius 6 while
// focused; the pointing hand while hovered). A click stores !`open` as the block's open
// state: it shows from the next frame. After the title the help mark of the block's
// stored descriptions, when there are any. At the right end, 8 points in, the control,
// and the aside as a hint left of it. Returns the control's result: a button's click, a
// switch's change, false for none; never the open state.
bool block_heading(ImGuiID id, std::string_view title, bool open, std::optional<std::string_view> aside,
                   const HeadingControl& control);

namespace detail {

// The non-generic body of `collecting`: sets the collection marker to scope `id` (with an
// empty list) on construction; `take` (or the destructor) puts the previous marker back
// and takes the list out of memory.
class CollectScope {
public:
    explicit CollectScope(ImGuiID id);
    ~CollectScope();
    CollectScope(const CollectScope&) = delete;
    CollectScope& operator=(const CollectScope&) = delete;
    std::vector<std::string> take();

private:
    ImGuiID id_;
    std::optional<ImGuiID> previous_;
    bool done_ = false;
};

// The non-generic body of `block`: heading on construction; when open, `begin_body`
// opens the body's frame (margins 12 left, right and bottom, vertical item spacing 8)
// inside a collecting scope, and `end` closes it, stores the collected descriptions,
// and draws the divider and stores its record (the destructor ends when `end` was not
// called).
class BlockFrame {
public:
    BlockFrame(std::string_view title, std::optional<std::string_view> aside, const HeadingControl& control);
    ~BlockFrame();
    BlockFrame(const BlockFrame&) = delete;
    BlockFrame& operator=(const BlockFrame&) = delete;
    [[nodiscard]] bool open() const { return open_; }
    [[nodiscard]] bool control() const { return control_; }
    void begin_body();
    void end();

private:
    ImGuiID id_;
    bool open_ = true;
    bool control_ = false;
    bool in_body_ = false;
    bool ended_ = false;
    float body_top_ = 0;
    float saved_work_max_x_ = 0;
    float saved_content_max_x_ = 0;
    std::optional<CollectScope> scope_;
};

}  // namespace detail

namespace detail {
// Opens an inset at the layout cursor (indented 14, in a group); where it began.
[[nodiscard]] ImVec2 begin_inset();
// Closes the inset begun at `top` and draws its rule down the left side.
void end_inset(ImVec2 top);
}  // namespace detail

// The nested rows of `body` 14 points in from the left, with a one-point rule in
// (57, 65, 75) down their side, 4 in from the left edge.
template <class F>
void inset(F&& body) {
    const ImVec2 top = detail::begin_inset();
    std::invoke(std::forward<F>(body));
    detail::end_inset(top);
}

// Runs `body` inside a collecting scope with id `id` and returns the texts `describe`
// received during it, in call order (empty when none). Scopes nest: `describe` always
// feeds the innermost one, and an outer scope gets only what was described outside the
// inner ones.
template <class F>
std::vector<std::string> collecting(ImGuiID id, F&& body) {
    detail::CollectScope scope(id);
    std::invoke(std::forward<F>(body));
    return scope.take();
}

// What `block` hands back: the heading control's result and, when the block was open,
// the body's result.
template <class R>
struct BlockResult {
    bool control = false;
    std::optional<R> body;
};
template <>
struct BlockResult<void> {
    bool control = false;
    bool open = false;  // the body ran
};

// The kit's block container for inspector sections: reads the open state of
// block_id(title), draws `block_heading`, and when open runs `body` in its frame as a
// collecting scope whose texts become the block's descriptions (shown by the heading's
// help mark from the next frame); then, open or not, a divider strip of the full width,
// 1 high, in `border`, whose record it stores.
template <class F>
auto block(std::string_view title, std::optional<std::string_view> aside, const HeadingControl& control, F&& body)
    -> BlockResult<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    detail::BlockFrame frame(title, aside, control);
    BlockResult<R> result;
    result.control = frame.control();
    if (frame.open()) {
        frame.begin_body();
        if constexpr (std::is_void_v<R>) {
            std::invoke(std::forward<F>(body));
            result.open = true;
        } else {
            result.body.emplace(std::invoke(std::forward<F>(body)));
        }
    }
    frame.end();
    return result;
}

// ---- The divider record (for the card that holds the blocks).

// The last block divider painted: its draw list and vertices, and its bottom edge.
struct Divider {
    ImDrawList* list = nullptr;
    int first_vertex = 0;
    int vertex_count = 0;
    float bottom = 0;
};
// The record the last block stored, if any since the last `clear_divider`.
[[nodiscard]] std::optional<Divider> last_divider();
void clear_divider();
// Paints the divider's vertices fully transparent (it stays in the draw list).
void blank(const Divider& divider);

// A body that scrolls and a foot fixed under it, in the rest of a card `height` tall.
// The foot's height is remembered per card: the body is max(height − used − foot, 0)
// tall. When the last block of the body put its closing divider right at the body's
// end and there is no foot, that divider is blanked. When the foot's height changed by
// more than 0.5, the new height is remembered and the frame is discarded and laid out
// again, so the body ends right above the foot in the frame that is shown.
void body_and_foot(float height, const std::function<void()>& body, const std::function<void()>& foot);
// The same for a body whose `content` height is known beforehand (rows of a fixed
// height): the body is no taller than that, so the foot follows the last row and a
// card sized by its content ends there; a longer body scrolls as above.
void body_and_foot(float height, std::optional<float> content, const std::function<void()>& body,
                   const std::function<void()>& foot);

}  // namespace quorvel_app::ui::widgets::layout
