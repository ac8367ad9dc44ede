/*
 * Draws the rows that edit a resin's compensation values and a modal calculator that works some of
 * them out from measurements. The rows change the compensation in place, and their two long
 * buttons only store a mode. On a later pass modal() sees that mode, draws the matching grid over
 * inputs kept in Settings, and computes a result afresh each frame. The take button writes that
 * result, clamped to the range of its field, into the resin draft's working copy. after_frame()
 * then decides whether the mode lives on. The arithmetic sits in small functions without drawing,
 * where an empty optional means that the inputs give no result.
 */
#include "quorvel_app/panels/settings/compensation.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/modal.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/compensation_diagram.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/field.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::settings::compensation {

namespace {

namespace button = ui::widgets::button;
namespace field = ui::widgets::field;
namespace layout = ui::widgets::layout;
using ui::theme::palette;

// Hashed in front of a section's title, so that the slide's id differs from one hashed from the
// title alone in the same scope.
constexpr std::string_view GROUP_SALT = "compensation-group";
constexpr std::string_view SHEET_ID = "##compensation_calculator";
constexpr float SHEET_MARGIN = 18;
constexpr float TITLE_SIZE = 15;
constexpr float HEAD_SIZE = 11;       // the grid's column heads
constexpr float ROW_LABEL_SIZE = 12.5F;
constexpr float FIGURE_SIZE = 13;
constexpr float CLOSE_GLYPH_SIZE = 16;
constexpr float HEAD_GAP = 6;         // under the calculator's head row
constexpr float HINT_GAP = 10;        // under the mode's hint, above the panel and the button
constexpr float NOTE_GAP = 4;         // between a note and the take button
constexpr float PANEL_ACROSS = 10;    // the "Per layer" panel's inner margins
constexpr float PANEL_DOWN = 8;
constexpr float PANEL_ROUNDING = 8;

constexpr std::array<std::string_view, 3> AXES{"X", "Y", "Z"};
constexpr std::array<ui::theme::Colour, 3> AXIS_COLOURS{palette.axis_x, palette.axis_y, palette.axis_z};
constexpr std::array<std::string_view, 3> CLOCK_PARTS{"hours", "minutes", "seconds"};
constexpr std::array<std::string_view, 3> CLOCK_UNITS{"h", "m", "s"};
// Highest value of each clock part, in the order of CLOCK_PARTS. The largest clock is 99 h 59 min
// 59 s, or 359999 s, which a float still holds exactly.
constexpr std::array<float, 3> CLOCK_MAX{99, 59, 59};

// Text in the grids and the calculator head, in fixed looks.
float line_height(const ui::fonts::Family& family, float size) {
    // Descent is negative in Dear ImGui, so subtracting it adds the part below the baseline. The
    // sum is in the font's loaded size and is scaled to the one asked for: ascent 15, descent -4
    // and a loaded size of 20 give 9.5 at size 10.
    ImFont* font = ui::fonts::get(family, size);
    return (font->Ascent - font->Descent) * (size / font->FontSize);
}

// Moves the layout cursor down so that a row of text at `size` sits centred on a row
// `height` high starting at the cursor.
void centre_text_in(float height, float size) {
    // Text taller than the row gets no drop, since a negative one would pull it up over whatever
    // stands above.
    const float drop = std::max((height - line_height(ui::fonts::Family::proportional(), size)) * 0.5F, 0.0F);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + drop);
}

// The shortest text of a range end.
std::string shortest(float value) {
    std::array<char, 64> buffer{};
    // Without a precision, to_chars writes the fewest digits that read back as the same float, and
    // the fixed format rules out an exponent.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed);
    if (error != std::errc()) return fmt::format("{}", value);
    // to_chars writes no terminating zero, so the end pointer sets the length.
    return std::string(buffer.data(), end);
}

// The toolkit id of a section's slide: the current id with the pair (salt, title).
ImGuiID section_id(std::string_view title) {
    // Reads the id stack without pushing to it, so it has to be called in the same scope each
    // frame. The slide and the stored body height both hang on this id, and a changed one would
    // lose them.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID scope = ImHashStr(GROUP_SALT.data(), GROUP_SALT.size(), window->IDStack.back());
    return ImHashStr(title.data(), title.size(), scope);
}

// The natural height of a section's body, as measured the last time it was drawn.
struct BodyHeight {
    // Kept between frames under the section's id. It stays 0 until the body has been drawn once,
    // so a section opening for the first time shows nothing of its body in its first sliding
    // frame.
    float points = 0;
};

// A subheading with a switch on `on`, and under it `body`, sliding open and shut with
// the switch: fully open it is drawn as it is, fully shut not at all; in between it is
// clipped to the eased share of its height and the layout goes on below that share.
template <class F>
void section(std::string_view title, bool& on, F&& body) {
    layout::subheading_with_switch(title, on);
    const ImGuiID id = section_id(title);
    const float open = eased(ui::animate_bool(id, on, SLIDE_SECONDS));
    // A shut section never runs its body, so its fields don't exist in that frame and the stored
    // height stays as it was. The negated test stops on NaN as well.
    if (!(open > 0)) return;

    ImGuiWindow* window = ImGui::GetCurrentWindow();
    BodyHeight& measured = ui::memory::get_or<BodyHeight>(id);
    const ImVec2 start = window->DC.CursorPos;
    // Saved before the body runs, because the body pushes this extent down by its full height even
    // when only a part of it is shown.
    const float max_y = window->DC.CursorMaxPos.y;
    const bool sliding = open < 1;
    if (sliding) {
        // The clip has to be set before the body is drawn, so it relies on the height from the
        // last drawing. With 200 points stored and open at 0.5, the top 100 points show.
        const float shown = measured.points * open;
        ImGui::PushClipRect(ImVec2(window->ClipRect.Min.x, start.y),
                            ImVec2(window->ClipRect.Max.x, start.y + shown), true);
    }
    // Gives each body an id scope of its own. Tolerance and Bottom tolerance both draw rows named
    // "a" and "b", which would otherwise share their ids.
    ImGui::PushID(title.data(), title.data() + title.size());
    body();
    ImGui::PopID();
    // Measured from cursor to cursor, so the spacing after the last item counts as part of the
    // body.
    const float natural = window->DC.CursorPos.y - start.y;
    measured.points = natural;
    if (!sliding) return;
    ImGui::PopClipRect();
    // Go on below the part shown, as if the body were only that high.
    const float shown = natural * open;
    window->DC.CursorPos.y = start.y + shown;
    // Takes back the extent that the hidden part of the body added, so the parent doesn't reserve
    // room for it. Anything that reached lower before the section still counts.
    window->DC.CursorMaxPos.y = std::max(max_y, start.y + shown);
}

// A full-width button 32 high in the secondary look.
bool wide_button(std::string_view text) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    return button::filled_button("", text, ImVec2(width, WORK_BUTTON_HEIGHT), button::inline_colours(false, true))
        .clicked;
}

// A grid: a toolkit table of `columns` fixed-fit columns, cells 10 apart and rows 6
// apart, drawn by `body` between its begin and end.
template <class F>
void grid(std::string_view id, int columns, F&& body) {
    // Padding applies on both sides of a cell, so half the gap on each of two neighbours adds up
    // to the whole gap between them.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(GRID_COLUMN_GAP * 0.5F, GRID_ROW_GAP * 0.5F));
    const std::string name = fmt::format("##{}", id);
    // EndTable may only follow a BeginTable that returned true, whereas the style pushed above has
    // to be popped either way.
    if (ImGui::BeginTable(name.c_str(), columns, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX)) {
        body();
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// A column head: the text at 11 in the muted grey.
void head(std::string_view text) {
    settings::text(text, ui::fonts::Family::proportional(), HEAD_SIZE, palette.text_weak);
}

// A boxed number field in a grid cell.
bool grid_field(std::string_view name, std::string_view unit, float width, float& value, double speed,
                unsigned decimals, float low, float high) {
    return field::boxed_field(field::FieldSpec{.name = name, .unit = unit, .width = width}, value, speed, decimals,
                              field::Range<float>{low, high});
}

// The calculator's head row: the title and, at the right end, the close square.
bool head_row(std::string_view title_text) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float title_height = line_height(ui::fonts::Family::semibold(), TITLE_SIZE);
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + std::max((CLOSE_SIDE - title_height) * 0.5F, 0.0F)));
    settings::text(title_text, ui::fonts::Family::semibold(), TITLE_SIZE, palette.text);
    // Placed by the fixed calculator width and not by the space available, so the square keeps its
    // place whatever width the sheet had before.
    ImGui::SetCursorScreenPos(ImVec2(top.x + CALCULATOR_WIDTH - CLOSE_SIDE, top.y));
    const bool clicked =
        button::square(CLOSE_GLYPH, CLOSE_HOVER, button::SquareLook{.size = CLOSE_SIDE, .glyph_size = CLOSE_GLYPH_SIZE})
            .clicked;
    // Moving the cursor alone claims no space. The empty item of full width makes the row count in
    // the layout and sets the next one below the square, not below the shorter title.
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + CLOSE_SIDE));
    ImGui::Dummy(ImVec2(CALCULATOR_WIDTH, 0));
    return clicked;
}

}  // namespace

// ---- The maths.

std::optional<Shrinkage> shrinkage_result(const std::array<float, 3>& drawn_mm,
                                          const std::array<float, 3>& measured_mm) {
    // One bad size refuses all three axes, so a partly filled result never reaches the
    // compensation. The negated comparison catches NaN along with zero and negative sizes, and so
    // also keeps the division below from a zero divisor.
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (!(drawn_mm[axis] > 0) || !(measured_mm[axis] > 0)) return std::nullopt;
    }
    Shrinkage result;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        // A part drawn at 20 mm that measures 19.8 mm needs 100 * 20 / 19.8, about 101.010 %. The
        // exact scale is kept beside the clamped one so that shrinkage_note() can tell whether
        // they differ.
        result.scale[axis] = 100.0F * drawn_mm[axis] / measured_mm[axis];
        result.held[axis] = std::clamp(result.scale[axis], SHRINK_MIN_PCT, SHRINK_MAX_PCT);
    }
    return result;
}

// Checks its own axis only, so a row shows its figure while another axis still lacks a size. The
// figure is the unclamped scale, and a value out of range is explained by the note instead.
std::string scale_text(float drawn_mm, float measured_mm) {
    if (!(drawn_mm > 0) || !(measured_mm > 0)) return std::string(NO_FIGURE);
    return fmt::format("{:.3f} %", 100.0F * drawn_mm / measured_mm);
}

// The limits are printed in their shortest form and the held value with two decimals.
std::string held_note(float low, float high, std::string_view unit, float held) {
    return fmt::format("The field takes {} to {} {}, so it will be held at {:.2f}.", shortest(low), shortest(high),
                       unit, held);
}

// Comparing floats exactly works here because clamp returns a value inside the range unchanged.
// Only the first axis out of range is reported: if X and Z are both held, the note gives the value
// for X.
std::optional<std::string> shrinkage_note(const Shrinkage& result) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (result.held[axis] != result.scale[axis]) {
            return held_note(SHRINK_MIN_PCT, SHRINK_MAX_PCT, "%", result.held[axis]);
        }
    }
    return std::nullopt;
}

// Takes the held values, which fit the range of the fields in rows(). The section's switch is left
// as it is.
void take_shrinkage(const Shrinkage& result, Compensation& compensation) {
    compensation.shrink_x_pct = result.held[0];
    compensation.shrink_y_pct = result.held[1];
    compensation.shrink_z_pct = result.held[2];
}

// Drops the fraction, so 12.9 layers count as 12 and 0.7 as none. The range is tested first
// because converting a float that doesn't fit the integer type is undefined. The limit is 2^32
// because a float can't hold 2^32 - 1 exactly.
std::uint32_t layer_count(float layers) {
    constexpr float beyond = 4294967296.0F;  // 2^32, the first value past the range
    if (!(layers > 0)) return 0;             // negative, zero and NaN
    if (layers >= beyond) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(layers);
}

// 1 h 2 min 3 s gives 3600 + 120 + 3 = 3723 s.
float clock_seconds(const std::array<float, 3>& clock) { return 3600.0F * clock[0] + 60.0F * clock[1] + clock[2]; }

// Positive when the print took longer than predicted. A prediction of 2 h and an actual time of 2
// h 30 min over 1200 layers give (9000 - 7200) / 1200 = 1.5 s. Less than one whole layer gives no
// result, which also avoids dividing by zero.
std::optional<float> per_layer(const std::array<float, 3>& predicted, const std::array<float, 3>& actual,
                               float layers) {
    const std::uint32_t n = layer_count(layers);
    if (n < 1) return std::nullopt;
    return (clock_seconds(actual) - clock_seconds(predicted)) / static_cast<float>(n);
}

// The sign is printed for positive values too, so 1.5 reads "+1.50 s" and shows the direction of
// the correction.
std::string per_layer_text(std::optional<float> seconds) {
    if (!seconds) return std::string(NO_FIGURE);
    return fmt::format("{:+.2f} s", *seconds);
}

float held_layer_time(float seconds) { return std::clamp(seconds, -LAYER_TIME_LIMIT_S, LAYER_TIME_LIMIT_S); }

// Empty both when there is no result and when the result fits, with the limits themselves counting
// as fitting.
std::optional<std::string> layer_time_note(std::optional<float> seconds) {
    if (!seconds) return std::nullopt;
    if (*seconds >= -LAYER_TIME_LIMIT_S && *seconds <= LAYER_TIME_LIMIT_S) return std::nullopt;
    return held_note(-LAYER_TIME_LIMIT_S, LAYER_TIME_LIMIT_S, "s", held_layer_time(*seconds));
}

void take_layer_time(float seconds, Compensation& compensation) {
    compensation.layer_time_s = held_layer_time(seconds);
}

std::string_view title(Calculator mode) {
    return mode == Calculator::Shrinkage ? SHRINKAGE_TITLE : TIME_TITLE;
}

// The mode survives only while a draft exists and nothing has ended the sheet. Any one of the
// other three flags is enough to shut it.
std::optional<Calculator> after_frame(std::optional<Calculator> mode, bool has_resin_draft, bool closed, bool taken,
                                      bool dismissed) {
    if (!has_resin_draft || closed || taken || dismissed) return std::nullopt;
    return mode;
}

// A cubic that starts fast and slows towards its end: 0.5 gives 1 - 0.125 = 0.875. It returns
// exactly 0 and 1 at the ends, which section() needs to tell shut and fully open from sliding.
float eased(float t) {
    const float u = 1.0F - std::clamp(t, 0.0F, 1.0F);
    return 1.0F - u * u * u;
}

// ---- The group.

void rows(Compensation& compensation, std::optional<Calculator>& calculator) {
    section("Shrinkage", compensation.shrinkage_on, [&] {
        const field::Range<float> range{SHRINK_MIN_PCT, SHRINK_MAX_PCT};
        field::number_row("X", compensation.shrink_x_pct, "%", 0.01, range, 3);
        field::number_row("Y", compensation.shrink_y_pct, "%", 0.01, range, 3);
        field::number_row("Z", compensation.shrink_z_pct, "%", 0.01, range, 3);
        // Only records which calculator to show. The sheet itself is drawn by modal(), outside
        // this group's layout and clipping.
        if (wide_button("Work it out from a measured part")) calculator = Calculator::Shrinkage;
    });
    section("Tolerance", compensation.tolerance_on, [&] {
        offsets(compensation.hole_offset_mm, compensation.outer_offset_mm);
        field::number_row("Every second layer", compensation.parity_offset_mm, "mm", 0.001,
                          field::Range<float>{-OFFSET_LIMIT_MM, OFFSET_LIMIT_MM}, 3);
    });
    section("Bottom tolerance", compensation.bottom_tolerance_on,
            [&] { offsets(compensation.bottom_hole_offset_mm, compensation.bottom_outer_offset_mm); });
    // This part has no switch, so its row and button are drawn whatever the sections above are set
    // to.
    layout::subheading("Print time");
    field::number_row("Unaccounted per layer", compensation.layer_time_s, "s", 0.05,
                      field::Range<float>{-LAYER_TIME_LIMIT_S, LAYER_TIME_LIMIT_S}, 2);
    if (wide_button("Work it out from a finished print")) calculator = Calculator::Time;
}

void offsets(float& hole_offset_mm, float& outer_offset_mm) {
    // The outer group turns the diagram and the fields into one item, so what follows starts below
    // the taller of the two.
    ImGui::BeginGroup();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    diagram::show(hole_offset_mm, outer_offset_mm);
    const float column_left = top.x + diagram::SIZE + OFFSETS_GAP;
    ImGui::SetCursorScreenPos(ImVec2(column_left, top.y + OFFSETS_DROP));
    // A group makes its starting x the left edge for new lines. Without it the second row would
    // jump back under the diagram.
    ImGui::BeginGroup();
    const field::Range<float> range{-OFFSET_LIMIT_MM, OFFSET_LIMIT_MM};
    field::number_row("a", hole_offset_mm, "mm", 0.001, range, 3);
    field::number_row("b", outer_offset_mm, "mm", 0.001, range, 3);
    ImGui::EndGroup();
    ImGui::EndGroup();
}

// ---- The calculator.

void row_label(std::string_view text) {
    settings::text(text, ui::fonts::Family::proportional(), ROW_LABEL_SIZE, palette.text_soft);
}

void figure(std::string_view text) {
    settings::text(text, ui::fonts::Family::proportional(), FIGURE_SIZE, palette.text);
}

bool take_button(std::string_view text, bool enabled, std::optional<std::string_view> note) {
    frame::space(HINT_GAP);
    if (note) {
        layout::hint(*note);
        frame::space(NOTE_GAP);
    }
    // The disabled look uses one fill for rest, hover and press, so the button doesn't seem to
    // react to the pointer.
    const button::ButtonColours colours =
        enabled ? button::ButtonColours{.outline = std::nullopt,
                                        .fill = palette.accent,
                                        .ink = palette.on_accent,
                                        .hover_fill = palette.accent_light,
                                        .press_fill = palette.accent_deep}
                : button::ButtonColours{.outline = std::nullopt,
                                        .fill = palette.raised,
                                        .ink = palette.text_weak,
                                        .hover_fill = palette.raised,
                                        .press_fill = palette.raised};
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const button::Response response =
        button::filled_button("", text, ImVec2(width, TAKE_BUTTON_HEIGHT), colours, enabled);
    // A click counts only while enabled, so callers see true only when they had a result to offer.
    return enabled && response.clicked;
}

void clock_row(std::string_view label, std::array<float, 3>& clock) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    centre_text_in(field::BOX_HEIGHT, ROW_LABEL_SIZE);
    row_label(label);
    for (std::size_t part = 0; part < 3; ++part) {
        ImGui::TableNextColumn();
        // Joins the row's label and the part, as in "Predicted hours", so that the six clock
        // fields have different names within one grid.
        const std::string name = fmt::format("{} {}", label, CLOCK_PARTS[part]);
        grid_field(name, CLOCK_UNITS[part], CLOCK_FIELD_WIDTH, clock[part], 1.0, 0, 0.0F, CLOCK_MAX[part]);
    }
}

void shrinkage(std::array<float, 3>& drawn_mm, std::array<float, 3>& measured_mm) {
    grid("shrinkage", 4, [&] {
        ImGui::TableNextRow();
        // The first cell of the heading row stays empty because the column of axis labels has no
        // head.
        ImGui::TableNextColumn();
        ImGui::TableNextColumn();
        head("Drawn");
        ImGui::TableNextColumn();
        head("Measured");
        ImGui::TableNextColumn();
        head("Scale");
        for (std::size_t axis = 0; axis < 3; ++axis) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            centre_text_in(field::BOX_HEIGHT, field::LABEL_SIZE);
            field::field_label(AXES[axis], AXIS_COLOURS[axis], "");
            ImGui::TableNextColumn();
            grid_field(fmt::format("Drawn {}", AXES[axis]), "mm", SIZE_FIELD_WIDTH, drawn_mm[axis], 0.01, 3,
                       SIZE_MIN_MM, SIZE_MAX_MM);
            ImGui::TableNextColumn();
            grid_field(fmt::format("Measured {}", AXES[axis]), "mm", SIZE_FIELD_WIDTH, measured_mm[axis], 0.01, 3,
                       SIZE_MIN_MM, SIZE_MAX_MM);
            ImGui::TableNextColumn();
            centre_text_in(field::BOX_HEIGHT, FIGURE_SIZE);
            // Drawn after the row's two fields, so it already reflects an edit made in this frame.
            figure(scale_text(drawn_mm[axis], measured_mm[axis]));
        }
    });
}

void layer_time(std::array<float, 3>& predicted, std::array<float, 3>& actual, float& layers) {
    grid("layer-time", 4, [&] {
        clock_row("Predicted", predicted);
        clock_row("Actual", actual);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        centre_text_in(field::BOX_HEIGHT, ROW_LABEL_SIZE);
        row_label("Layers");
        ImGui::TableNextColumn();
        // The count is held as a float but edited without decimals. The row fills two of the four
        // columns and leaves the rest empty.
        grid_field("Layers", "", CLOCK_FIELD_WIDTH, layers, 1.0, 0, 0.0F, LAYERS_MAX);
    });

    // The result panel: "Per layer" and the figure at the row's right end.
    frame::space(HINT_GAP);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Worked out after the grid has applied this frame's edits. The text is needed before the
    // panel is laid out, since its width decides where the figure begins.
    const std::string shown = per_layer_text(per_layer(predicted, actual, layers));
    const ImVec2 top = window->DC.CursorPos;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    // The two texts differ in size, so the row takes the taller one's height and both are centred
    // in it.
    const float row = std::max(line_height(ui::fonts::Family::proportional(), ROW_LABEL_SIZE),
                               line_height(ui::fonts::Family::proportional(), FIGURE_SIZE));
    const ImRect panel(top, ImVec2(top.x + width, top.y + PANEL_DOWN + row + PANEL_DOWN));
    // Has to come before the texts, as later entries in the draw list cover earlier ones.
    button::fill(window->DrawList, panel, palette.sunken, PANEL_ROUNDING);
    const float row_top = top.y + PANEL_DOWN;
    ImGui::SetCursorScreenPos(ImVec2(top.x + PANEL_ACROSS, row_top));
    centre_text_in(row, ROW_LABEL_SIZE);
    row_label("Per layer");
    const float figure_width = ui::paint::text_width(shown, button::proportional(FIGURE_SIZE), FIGURE_SIZE);
    ImGui::SetCursorScreenPos(ImVec2(panel.Max.x - PANEL_ACROSS - figure_width, row_top));
    centre_text_in(row, FIGURE_SIZE);
    figure(shown);
    // The texts were placed by hand, so the cursor returns to the panel's corner and a single item
    // claims the whole panel. The layout then goes on below its bottom margin.
    ImGui::SetCursorScreenPos(top);
    ImGui::Dummy(panel.GetSize());
}

void calculator(std::string_view title_text, bool& close, bool& taken, Calculator mode, Settings& state,
                Compensation& compensation) {
    // The two right edges changed below belong to the window and are put back at the end, so an
    // early return in between would leave them altered for whatever is drawn next.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float left = ImGui::GetCursorScreenPos().x;
    const float right = left + CALCULATOR_WIDTH;
    // Everything full-width (hints, the panel, the button) ends at the content width,
    // whatever size the sheet had in the last frame.
    const float saved_work = window->WorkRect.Max.x;
    const float saved_content = window->ContentRegionRect.Max.x;
    window->WorkRect.Max.x = right;
    window->ContentRegionRect.Max.x = right;

    if (head_row(title_text)) close = true;
    frame::space(HEAD_GAP);
    if (mode == Calculator::Shrinkage) {
        layout::hint("A test part printed at 100 %, cured and measured cold.");
        frame::space(HINT_GAP);
        shrinkage(state.shrink_drawn_mm, state.shrink_measured_mm);
        // Computed after the grid, so the button acts on the same numbers that are on screen.
        const std::optional<Shrinkage> result = shrinkage_result(state.shrink_drawn_mm, state.shrink_measured_mm);
        const std::optional<std::string> note = result ? shrinkage_note(*result) : std::nullopt;
        // Without a result there is no note and the button is disabled. The second test keeps the
        // dereference below valid without relying on the button.
        if (take_button("Use these", result.has_value(), note) && result) {
            take_shrinkage(*result, compensation);
            taken = true;
        }
    } else {
        layout::hint("Both times from the same print.");
        frame::space(HINT_GAP);
        layer_time(state.time_predicted, state.time_actual, state.time_layers);
        const std::optional<float> result = per_layer(state.time_predicted, state.time_actual, state.time_layers);
        const std::optional<std::string> note = layer_time_note(result);
        if (take_button("Use this", result.has_value(), note) && result) {
            take_layer_time(*result, compensation);
            taken = true;
        }
    }

    // Makes the content reach the full calculator width even if no item did, so a sheet sized by
    // its content doesn't come out narrower.
    window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, right);
    window->WorkRect.Max.x = saved_work;
    window->ContentRegionRect.Max.x = saved_content;
}

void modal(Settings& settings, bool topmost) {
    if (!settings.resin_draft) {
        // Forgets the mode along with the draft, otherwise the calculator would pop up by itself
        // as soon as another draft was opened.
        settings.calculator.reset();
        return;
    }
    if (!settings.calculator) return;
    const Calculator mode = *settings.calculator;
    bool closed = false;
    bool taken = false;
    const quorvel_app::panels::modal::Sheet sheet{.id = SHEET_ID, .margin = SHEET_MARGIN, .topmost = topmost};
    const bool dismissed = quorvel_app::panels::modal::show(sheet, [&] {
        // The draft was checked above, so it can be dereferenced here. The result goes into its
        // working copy, and the typed sizes and times stay in Settings after the sheet shuts.
        calculator(title(mode), closed, taken, mode, settings, settings.resin_draft->working.compensation);
    });
    // Settled only once the sheet has been drawn, so the mode stays the same for the whole frame
    // in which it is closed, taken or dismissed.
    settings.calculator = after_frame(settings.calculator, settings.resin_draft.has_value(), closed, taken, dismissed);
}

}  // namespace quorvel_app::panels::settings::compensation
