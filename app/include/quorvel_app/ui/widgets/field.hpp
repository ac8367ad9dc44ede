#pragma once
// Field rows: the kit's labelled editors for numbers, counts and short texts. Every
// settings block of the program is a column of them: a row is one line across its
// column, the label at the left and the editor pressed against the right edge.
//
// The editor of a number is a boxed field: a rounded `sunken` box 32 high in which the
// value is dragged or typed, its unit printed inside the box at the right (10.5,
// `text_weak`), its border `accent` while the field holds keyboard focus, else
// `border_strong` under the pointer (enabled scope only), else `border`. Panels also use
// the boxed field alone (placement coordinates, prices, compensation values).
//
// Editing rules every numeric field keeps, whatever the toolkit's drag field does:
// - A value already outside the range is shown as it is and kept: nothing corrects it
//   until the user edits it.
// - What the user drags or types is clamped into the range (inclusive).
// - Dragging writes the value in every frame the pointer moves it (the first move of an
//   outside value brings it into the range).
// - Typing (a double click, Ctrl+click or Tab into the field) edits a copy: the value is
//   written only when typing ends with Enter or the loss of focus, never per key press;
//   Escape ends it without writing. The typed text must be one number as a whole (white
//   space around it allowed); text that gives none, or no finite one ("nan", "inf", an
//   overflow such as "1e39" for a float), is refused and the value stays. A typed float
//   is rounded to the field's decimals, then clamped; a typed count is rounded to a
//   whole number, then clamped.
// - Floats show exactly `decimals` decimals (1337 with 2 decimals reads "1337.00");
//   counts show none.
// - A change is reported in the frame the value was written, and only when the new value
//   differs from the old one.
//
// All functions draw into the toolkit's current window at its layout cursor on the UI
// thread, between Kit::begin_frame and Kit::end_frame, and keep no state of their own:
// what an edit in progress needs (the copy being dragged or typed into) lives in the
// kit's per-widget memory under the field's id while the edit lasts. Identity: a field's
// id comes from its name under the current id stack, and each row pushes its label as
// an id scope, so two rows or two lone fields of one name in one scope need an id pushed
// around them by the caller.
//
// Accessibility: a boxed field records a value field named by `FieldSpec::name`; a text
// row a text field named by its label; step and back buttons record buttons named by
// their texts or hover texts; labels record labels.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::ui::widgets::field {

// ---- Geometry (points) and glyphs.

inline constexpr float BOX_HEIGHT = 32;
inline constexpr float BOX_MIN_WIDTH = 40;
inline constexpr float BOX_ROUNDING = 6;
inline constexpr float ROW_BOX_WIDTH = 128;    // number, count and carried rows
inline constexpr float STEPPED_BOX_WIDTH = 64;
inline constexpr float STEP_BUTTON_SIZE = 32;
inline constexpr float BACK_BUTTON_SIZE = 28;
inline constexpr float BACK_GLYPH_SIZE = 16;
inline constexpr float UNIT_SIZE = 10.5F;
inline constexpr float EDITOR_FONT_SIZE = 12;  // the number inside a box
inline constexpr float EDITOR_MARGIN = 8;      // the number's margin from the editor's right edge
inline constexpr float LABEL_SIZE = 12.5F;
inline constexpr float ASIDE_SIZE = 11;
inline constexpr float TEXT_SIZE = 12.5F;      // a text row's editor
inline constexpr float TEXT_MARGIN = 10;       // a text row's editor, left and right
inline constexpr float ROW_SPACING = 8;        // between a row's items
inline constexpr const char* BACK_GLYPH = "\uE038";
inline constexpr const char* MINUS = "\u2212";
inline constexpr const char* PLUS = "+";

// An inclusive range of a field's values.
template <class T>
struct Range {
    T start{};
    T end{};
};

// One boxed field.
struct FieldSpec {
    std::string_view name;  // what the field edits: its id and accessibility name
    std::string_view unit;  // printed inside the box at its right end; may be empty
    float width = 128;      // the whole box; below 40 gives 40
};

// What a carried row reports; the numbers are fixed.
enum class CarriedOutcome : std::uint8_t {
    Untouched = 0,  // nothing happened
    Edited = 1,     // the user changed the value in the field
    Back = 2,       // the user asked to go back to the carried-from value
};

// ---- Boxed fields.

// A float field: a box of max(width, 40) by 32 at the layout cursor, the value drawn
// right-aligned with `decimals` decimals (12, 8 from the editor area's right edge), the
// editor area being the box less the unit's width + 8 at the right; the unit at the
// editor's right edge + 4, centred vertically. `speed` is the change per point of
// pointer movement while dragging. True in the frame the value changed.
bool boxed_field(const FieldSpec& described, float& value, double speed, unsigned decimals, Range<float> range);
// The same for a count (no decimals).
bool boxed_field(const FieldSpec& described, std::uint32_t& value, double speed, Range<std::uint32_t> range);

// ---- Rows.

// The label cell: the label at 12.5 in `colour` and, unless `aside` is empty, 4 further
// "({aside})" at 11 in `text_weak`, at the layout cursor, both centred on one line. No
// hover text.
void field_label(std::string_view label, theme::Colour colour, std::string_view aside);

// Sets the accessibility name of widget `id` recorded so far in this frame, replacing a
// name set before; nothing without a kit (no accessibility output).
void name_for_reader(ImGuiID id, std::string_view name);

// The look of the editor inside one box, applied to a copy of the toolkit's style around
// the editor: the inner margin of buttons 8 across and as much up and down as makes a
// frame of the 12-point editor font `height` high (the toolkit keeps fonts outside its
// style: the box pushes the 12-point font itself); frame fills transparent in every
// state (the typing background included); no frame border; no navigation highlight.
// Text colours and the non-interactive look stay as the theme has them. Then sets the
// next item's width to `width` (the toolkit keeps item widths outside its style too),
// so the next drag field fills the editor area exactly.
void borderless(ImGuiStyle& style, float width, float height);

// A row's items laid out from its right edge leftwards, vertically centred in the row.
class RowRun {
public:
    RowRun(const ImRect& area, float spacing = ROW_SPACING) : area_(area), right_(area.Max.x), spacing_(spacing) {}
    // Moves the layout cursor to the top-left of the next item, `width` by `height`: the
    // first at the area's right edge, each next one left of the previous by the spacing.
    // Returns its rectangle.
    ImRect next(float width, float height);
    // The width left between the area's left edge and the next item's right edge.
    [[nodiscard]] float remaining() const;
    [[nodiscard]] const ImRect& area() const { return area_; }

private:
    ImRect area_;
    float right_;
    float spacing_;
    bool first_ = true;
};

namespace detail {

// The non-generic body of `row`: on construction takes the full available width by 32
// (an item group), pushes `label` as an id scope and draws `field_label`, vertically
// centred at the left; `run` places the content at the right. The destructor pops the
// scope and closes the group.
class RowFrame {
public:
    RowFrame(std::string_view label, theme::Colour colour, std::string_view aside);
    ~RowFrame();
    RowFrame(const RowFrame&) = delete;
    RowFrame& operator=(const RowFrame&) = delete;
    [[nodiscard]] RowRun& run() { return run_; }

private:
    RowRun run_;
};

}  // namespace detail

// A row: `field_label` with the label in `text_soft` and no aside at the left, then the
// content, called with the row's run, which places the content's widgets from the right
// edge leftwards (each widget calls `run.next(width, height)` before drawing itself).
// Returns what the content returns.
template <class F>
auto row(std::string_view label, F&& content) -> std::invoke_result_t<F, RowRun&> {
    detail::RowFrame frame(label, theme::palette.text_soft, {});
    return std::invoke(std::forward<F>(content), frame.run());
}

// A row holding a float boxed field { label, unit, 128 }. True when the value changed.
bool number_row(std::string_view label, float& value, std::string_view unit, double speed, Range<float> range,
                unsigned decimals);

// A row holding a count boxed field { label, unit, 128 }. True when the value changed.
bool count_row(std::string_view label, std::uint32_t& value, std::string_view unit, double speed,
               Range<std::uint32_t> range);

// A row for a value derived from another one. Without `carried_from` exactly a number
// row (Edited when the value changed, else Untouched). With it, the label is in
// `warning` and left of the field stands a square button (28, U+E038 at 16) whose hover
// text is "Back to {} {}" (the carried-from value with `decimals` decimals, the unit; no
// space when the unit is empty); its click gives Back, which wins over Edited. The
// caller forgets the carried-from value on Edited and restores it on Back.
CarriedOutcome carried_row(std::string_view label, float& value, std::string_view unit, double speed,
                           std::optional<float> carried_from, Range<float> range, unsigned decimals);

// A number with step buttons: the label with the unit as its aside ("Label (mm)"), then,
// seen from the left, "−" (U+2212), a boxed field { label, no unit, 64 }, "+", the
// buttons 32 by 32 in the step colours with the hover texts "{step} {unit} more" and
// "{step} {unit} less" (the step in its shortest decimals). "+" sets
// min(value + step, range end), then "−" max(value − step, range start). True when a
// button was clicked or the field changed.
bool stepped_row(std::string_view label, std::string_view unit, float step, float& value, double speed,
                 unsigned decimals, Range<float> range);

// A row holding a single-line text editor over `text`, in the rest of the row by 32: 12.5,
// `sunken` background, 10 inner margin across, the toolkit's own frame. True in the frames
// the text changed (each edit).
bool text_row(std::string_view label, std::string& text);

}  // namespace quorvel_app::ui::widgets::field
