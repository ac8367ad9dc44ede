/*
 * Draws the text and structural pieces of a card: labels, headings, rows of readings, collapsible
 * blocks, and a body with a foot below it. Hand-placed pieces measure their texts, build a Row,
 * paint at positions computed from its rectangle, and then call its end so the layout cursor moves
 * on as if one item had been placed. Whatever one call leaves for another lives in the memory
 * store: a block's open state, its collected descriptions, the block collecting now, the last
 * divider and the foot's height. A block runs heading, begin_body, body widgets, end; texts given
 * to describe in between appear in the help mark when the heading is next drawn.
 */
#include "quorvel_app/ui/widgets/layout.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include <imgui.h>
#include <imgui_internal.h>

#include "core_base/log.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::ui::widgets::layout {

namespace {

using fonts::Family;
using theme::Colour;
using theme::palette;

// The leader's dots: not a palette colour.
constexpr Colour LEADER_COLOUR{59, 67, 78, 255};

// ---- Memory entries. Each has a type of its own, so no other widget's value of the
// same key can be mistaken for it.

struct OpenState {
    // Agrees with block_open, which also reads a missing entry as open.
    bool open = true;
};
// Written when a block's body ends and read by its heading. The heading is drawn before the body,
// so it shows the texts of an earlier pass.
struct Descriptions {
    std::vector<std::string> texts;
};
// The block whose body is being laid out. The entry exists only while a CollectScope is active,
// and describe uses its presence to choose between collecting and painting.
struct Marker {
    ImGuiID scope = 0;
};
struct Collected {
    std::vector<std::string> texts;
};
struct DividerEntry {
    Divider divider;
};

// The block's id seeds the hash, so each block has its own entry. The marker and divider keys
// below have no seed: there is one slot of each, and a new value replaces the old.
ImGuiID descriptions_key(ImGuiID block) { return ImHashStr("descriptions", 0, block); }
ImGuiID scope_key(ImGuiID scope) { return ImHashStr("collected", 0, scope); }
ImGuiID marker_key() { return ImHashStr("quorvel_app::ui::widgets::layout::collecting"); }
ImGuiID divider_key() { return ImHashStr("quorvel_app::ui::widgets::layout::divider"); }

// ---- Text.

struct Look {
    Family family;
    float size = 11;
    Colour colour;
};

Look hint_look() { return {Family::proportional(), HINT_SIZE, palette.text_weak}; }

ImFont* font_of(const Look& look) { return fonts::get(look.family, look.size); }

// The size of `text` in `look`, wrapped at `wrap` (0 or less: one line per explicit row).
ImVec2 measure(const Look& look, std::string_view text, float wrap = 0) {
    // Both ends are passed because a string_view need not end in a null character.
    return font_of(look)->CalcTextSizeA(look.size, FLT_MAX, wrap, text.data(), text.data() + text.size());
}

void paint_text(ImDrawList* list, const Look& look, ImVec2 pos, std::string_view text, float wrap = 0) {
    if (text.empty()) return;
    list->AddText(font_of(look), look.size, pos, paint::to_imgui(look.colour), text.data(), text.data() + text.size(),
                  wrap);
}

// `text` without the icon font's glyphs (the private-use area U+E000 to U+F8FF),
// trimmed: side-tree labels never hold icon glyphs.
std::string without_icons(std::string_view text) {
    // Walks the text one UTF-8 sequence at a time, taking the length from the lead byte. A stray
    // continuation byte counts as a sequence of one and is copied through.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        // A sequence cut off at the end of the text is shortened to the bytes that exist, so the
        // three-byte decoding below never reads past the end.
        length = std::min(length, text.size() - i);
        bool icon = false;
        if (length == 3) {
            // Bytes EE 80 80 give 0xE000, which is dropped as an icon; E2 80 A6 give 0x2026, an
            // ellipsis, which is kept.
            const char32_t code = ((lead & 0x0FU) << 12U) | ((static_cast<unsigned char>(text[i + 1]) & 0x3FU) << 6U) |
                                  (static_cast<unsigned char>(text[i + 2]) & 0x3FU);
            icon = code >= 0xE000 && code <= 0xF8FF;
        }
        if (!icon) out.append(text.substr(i, length));
        i += length;
    }
    // Only spaces at the two ends go. An icon removed between two spaces leaves both of them in
    // the label.
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Records a plain label; a text made only of icon glyphs records nothing.
void record_label(std::string_view text, const ImRect& rect) {
    std::string label = without_icons(text);
    // A text that was empty from the start is still recorded, with an empty label; only one that
    // became empty through stripping is left out.
    if (label.empty() && !text.empty()) return;
    access::record(access::Node{.id = 0,
                                .role = access::Role::Label,
                                .label = std::move(label),
                                .x = rect.Min.x,
                                .y = rect.Min.y,
                                .width = rect.GetWidth(),
                                .height = rect.GetHeight()});
}

// A label in a column at the layout cursor, wrapping at the available width.
void column_label(std::string_view text, const Look& look) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    // Kept at 1 or more because a wrap width of 0 would turn wrapping off.
    const float wrap = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
    const ImVec2 size = measure(look, text, wrap);
    // Read before ItemSize, which moves the cursor past the label.
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect rect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size);
    // A label scrolled out of view still takes its space but is neither painted nor recorded.
    if (!ImGui::ItemAdd(rect, 0)) return;
    paint_text(window->DrawList, look, pos, text, wrap);
    record_label(text, rect);
}

// A label in a row (one line), painted with its top-left at `pos`.
void row_label(ImVec2 pos, std::string_view text, const Look& look, ImVec2 size) {
    // Submits no layout item: the space belongs to the enclosing Row, which claims it in end.
    paint_text(ImGui::GetWindowDrawList(), look, pos, text);
    record_label(text, ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y)));
}

// Vertical space of exactly `height` below what the layout cursor has already passed.
void space(float height) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The cursor already stands one item spacing below the last item, and the content's extent
    // must not include that spacing. With an item ending at 100 and a spacing of 8, the cursor is
    // at 108; space(8) moves it to 116 and the extent to 108.
    window->DC.CursorPos.y += height;
    const float bottom = window->DC.CursorPos.y - ImGui::GetStyle().ItemSpacing.y;
    window->DC.CursorMaxPos.y = std::max(window->DC.CursorMaxPos.y, bottom);
}

// A row of the full available width, laid out by hand: widgets inside are placed with
// `place` (the layout cursor moved to their top-left), and `end` puts the cursor back
// and takes the row's space as one non-interactive item.
class Row {
public:
    // The position and width are captured here, so the row must be built before anything in it
    // moves the cursor. Later calls to place do not change its rectangle.
    explicit Row(float height)
        : window_(ImGui::GetCurrentWindow()),
          start_(window_->DC.CursorPos),
          width_(std::max(ImGui::GetContentRegionAvail().x, 0.0F)),
          height_(height) {}
    [[nodiscard]] ImRect rect() const { return {start_, ImVec2(start_.x + width_, start_.y + height_)}; }
    [[nodiscard]] float centre() const { return start_.y + height_ * 0.5F; }
    // The top of an item `h` high centred vertically.
    [[nodiscard]] float top(float h) const { return centre() - h * 0.5F; }
    void place(ImVec2 top_left) const { window_->DC.CursorPos = top_left; }
    void end() const {
        // The widgets inside left the cursor wherever they ended. ItemSize also uses the current
        // line's height when it exceeds the item's, so that is zeroed to keep the row exactly
        // height_ tall.
        window_->DC.CursorPos = start_;
        window_->DC.CurrLineSize.y = 0;
        ImGui::ItemSize(ImVec2(width_, height_));
        ImGui::ItemAdd(rect(), 0);
    }

private:
    ImGuiWindow* window_;
    ImVec2 start_;
    float width_;
    float height_;
};

// The square icon button of a heading row: side 28, glyph 16, not selected.
button::Response heading_button(ImVec2 top_left, std::string_view glyph, std::string_view hover_text,
                                const Row& row) {
    row.place(top_left);
    return button::square(glyph, hover_text, button::SquareLook{.size = 28, .glyph_size = 16, .selected = false});
}

// A switch of 28 by 16 with its top-left at `top_left`, named `label`.
bool heading_switch(ImVec2 top_left, bool& value, std::string_view label, const Row& row) {
    // The switch is named by the text beside it, so it can be told apart without seeing the row.
    // The track is painted from the response after flip has run, and the result is true only on a
    // change.
    row.place(top_left);
    const button::Response response = toggle::flip(ImVec2(toggle::TRACK_WIDTH, toggle::TRACK_HEIGHT), value, label);
    toggle::paint_track(response, response.rect, value);
    return response.changed;
}

}  // namespace

// ---- Readings: pure parts.

float value_wrap_width(float available, float label_width) { return std::max(available - label_width - 10.0F, 10.0F); }

// The dotted stretch between label and value, with 6 clear on both sides. A row from 0 to 200 with
// a label of 50 and a value of 40 gives 56 to 154; a label of 120 and a value of 70 give 126 and
// 124, which leaves no room, so there is no leader.
std::optional<Leader> leader_span(float row_left, float row_right, float label_width, float value_width) {
    const float from = row_left + label_width + 6.0F;
    const float to = row_right - value_width - 6.0F;
    if (!(from < to)) return std::nullopt;
    return Leader{from, to};
}

std::vector<float> leader_dots(const Leader& leader) {
    std::vector<float> dots;
    for (int i = 0;; ++i) {
        // Computed from the index instead of adding the step repeatedly, so rounding errors do not
        // build up along the row. The end is exclusive, and the step must be above zero for the
        // loop to finish.
        const float x = leader.from + static_cast<float>(i) * LEADER_DOT_STEP;
        if (!(x < leader.to)) break;
        dots.push_back(x);
    }
    return dots;
}

// ---- Text widgets.

void hint(std::string_view text) { column_label(text, hint_look()); }

// One line per explicit row, never wrapped, so a long text can be wider than the space available.
void line(std::string_view text, float size, Colour colour) {
    ImFont* font = fonts::get(Family::proportional(), size);
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(extent);
    ImGui::GetWindowDrawList()->AddText(font, size, pos, paint::to_imgui(colour), text.data(),
                                        text.data() + text.size());
    record_label(text, ImRect(pos, ImVec2(pos.x + extent.x, pos.y + extent.y)));
}

// An arc of 0.7 of a turn inside a square of side `size`, turning once per second. Its angle comes
// from the clock alone, so no state is kept between frames.
void spinner_arc(Colour colour, float size) {
    constexpr int segments = 16;
    constexpr double sweep = 0.7;  // of a turn
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 centre(at.x + size / 2, at.y + size / 2);
    const double turns = ImGui::GetTime();
    const double phase = turns - std::floor(turns);
    // The stroke is 2 thick and reaches 1 beyond the radius, so taking off 1.5 keeps it half a
    // point inside the square.
    const float radius = size / 2 - 1.5F;
    list->PathClear();
    for (int i = 0; i <= segments; ++i) {
        // Taking off a quarter turn puts phase 0 at the top, and growing angles run clockwise
        // because y points down. At phase 0.25 the arc starts at the right-hand side and covers
        // 252 degrees from there.
        const double a = 2 * std::numbers::pi * (phase + sweep * i / segments) - std::numbers::pi / 2;
        list->PathLineTo(ImVec2(centre.x + radius * static_cast<float>(std::cos(a)),
                                centre.y + radius * static_cast<float>(std::sin(a))));
    }
    list->PathStroke(paint::to_imgui(colour), ImDrawFlags_None, 2);
    // The arc moves only if another frame is drawn, so it asks for one each time. Without a kit it
    // is painted but requests nothing.
    if (Kit* kit = Kit::find()) kit->frame().repaint();
}

void describe(std::string_view text) {
    memory::Memory& memory = memory::current();
    // Inside an open block's body the text goes to that block's help mark and nothing is painted
    // here. With nested blocks the innermost one receives it, since its marker replaces the outer
    // one.
    if (const Marker* marker = memory.get<Marker>(marker_key())) {
        memory.get_or<Collected>(scope_key(marker->scope)).texts.emplace_back(text);
        return;
    }
    hint(text);
}

// These gaps add to the item spacing. In a block's body, where that is 8, a subheading after
// another item has 16 above it and 10 below.
void subheading(std::string_view text) {
    space(8);
    column_label(text, hint_look());
    space(2);
}

bool subheading_with_switch(std::string_view text, bool& value) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    space(8);
    const Look look = hint_look();
    const ImVec2 size = measure(look, text);
    // The row is as tall as the larger of text and track, and both are centred in it.
    const Row row(std::max(size.y, toggle::TRACK_HEIGHT));
    const ImRect r = row.rect();
    row_label(ImVec2(r.Min.x, row.top(size.y)), text, look, size);
    const bool changed =
        heading_switch(ImVec2(r.Max.x - toggle::TRACK_WIDTH, row.top(toggle::TRACK_HEIGHT)), value, text, row);
    row.end();
    space(2);
    return changed;
}

void heading(std::string_view title, std::optional<std::string_view> aside) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const Look title_look{Family::semibold(), 12, palette.text_soft};
    const ImVec2 title_size = measure(title_look, title);
    // Stays zero without an aside, so the title alone sets the row's height.
    ImVec2 aside_size(0, 0);
    if (aside) aside_size = measure(hint_look(), *aside);
    const Row row(std::max(title_size.y, aside_size.y));
    const ImRect r = row.rect();
    row_label(ImVec2(r.Min.x, row.top(title_size.y)), title, title_look, title_size);
    if (aside) row_label(ImVec2(r.Max.x - aside_size.x, row.top(aside_size.y)), *aside, hint_look(), aside_size);
    row.end();
}

// Returns true in the frame its close button is clicked; closing the dialog is left to the caller.
bool dialog_head(std::string_view icon, std::string_view title) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const Look icon_look{Family::proportional(), 15, palette.text_weak};
    const Look title_look{Family::semibold(), 15, palette.text};
    const ImVec2 icon_size = measure(icon_look, icon);
    const ImVec2 title_size = measure(title_look, title);
    constexpr float side = 28;
    const Row row(std::max({icon_size.y, title_size.y, side}));
    const ImRect r = row.rect();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    row_label(ImVec2(r.Min.x, row.top(icon_size.y)), icon, icon_look, icon_size);
    // With an icon 15 wide and a spacing of 8, the title starts 25 from the row's left edge.
    const float title_left = r.Min.x + icon_size.x + spacing + 2;
    row_label(ImVec2(title_left, row.top(title_size.y)), title, title_look, title_size);
    const bool clicked = heading_button(ImVec2(r.Max.x - side, row.top(side)), CLOSE_GLYPH, CLOSE_HOVER, row).clicked;
    row.end();
    return clicked;
}

void notice(std::string_view title, std::string_view body) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const Look glyph_look{Family::proportional(), 14, palette.error};
    const Look title_look{Family::proportional(), 12.5F, palette.text};
    const Look body_look{Family::proportional(), 11, palette.text_soft};
    const ImVec2 glyph_size = measure(glyph_look, NOTICE_GLYPH);
    const float available = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const float column_left_offset = glyph_size.x + 8;
    // Texts wrap in the column to the right of the glyph: with 300 available and a glyph 14 wide,
    // the column starts at 22 and is 278 wide. Both are measured at this width before the row is
    // built, because the row's height depends on how many lines they take.
    const float wrap = std::max(available - column_left_offset, 1.0F);
    const ImVec2 title_size = measure(title_look, title, wrap);
    const ImVec2 body_size = measure(body_look, body, wrap);
    const float column_height = title_size.y + 2 + body_size.y;
    const Row row(std::max(glyph_size.y, column_height));
    const ImRect r = row.rect();
    ImDrawList* list = window->DrawList;
    // Painted without a record, so only the title and the body appear as labels.
    paint_text(list, glyph_look, r.Min, NOTICE_GLYPH);
    const ImVec2 title_pos(r.Min.x + column_left_offset, r.Min.y);
    paint_text(list, title_look, title_pos, title, wrap);
    record_label(title, ImRect(title_pos, ImVec2(title_pos.x + title_size.x, title_pos.y + title_size.y)));
    const ImVec2 body_pos(title_pos.x, title_pos.y + title_size.y + 2);
    paint_text(list, body_look, body_pos, body, wrap);
    record_label(body, ImRect(body_pos, ImVec2(body_pos.x + body_size.x, body_pos.y + body_size.y)));
    row.end();
}

void readings(std::span<const Reading> rows) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const Look label_look{Family::proportional(), READING_SIZE, palette.text_weak};
    const Look value_look{Family::proportional(), READING_SIZE, palette.text};
    ImFont* value_font = font_of(value_look);
    for (const Reading& reading : rows) {
        const ImVec2 label_size = measure(label_look, reading.label);
        const float available = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
        const float wrap = value_wrap_width(available, label_size.x);
        const std::vector<std::string> lines = paint::wrap(reading.value, wrap, 2, value_font, READING_SIZE);
        const float line_height = READING_SIZE;
        // Counts at least one line, so an empty value still leaves a row of normal height.
        const float value_height = static_cast<float>(std::max<std::size_t>(lines.size(), 1)) * line_height;
        float value_width = 0;
        std::vector<float> widths;
        widths.reserve(lines.size());
        for (const std::string& line : lines) {
            // Each line keeps its own width so that it can be right-aligned separately; the widest
            // one sets the leader's end and the recorded rectangle.
            widths.push_back(measure(value_look, line).x);
            value_width = std::max(value_width, widths.back());
        }

        const Row row(std::max(value_height + 4, READING_MIN_HEIGHT));
        const ImRect r = row.rect();
        const float c = row.centre();
        ImDrawList* list = window->DrawList;
        const ImRect label_rect(ImVec2(r.Min.x, c - label_size.y * 0.5F),
                                ImVec2(r.Min.x + label_size.x, c + label_size.y * 0.5F));
        // Only the painting is skipped for rows out of view. Their labels are still recorded and
        // their space is still taken, so the scroll height stays the same.
        if (ImGui::IsRectVisible(r.Min, r.Max)) {
            paint_text(list, label_look, label_rect.Min, reading.label);
            float y = c - value_height * 0.5F;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                paint_text(list, value_look, ImVec2(r.Max.x - widths[i], y), lines[i]);
                y += line_height;
            }
            // A value on several lines gets no leader, since no single line sits level with the
            // label.
            if (lines.size() <= 1) {
                if (const auto leader = leader_span(r.Min.x, r.Max.x, label_size.x, value_width)) {
                    // Sits 3 above the bottom of the label's box, so the dots run low along the
                    // text and not through its middle.
                    const float dot_y = c + label_size.y * 0.5F - 3.0F;
                    const ImU32 colour = paint::to_imgui(LEADER_COLOUR);
                    for (const float x : leader_dots(*leader)) {
                        list->AddCircleFilled(ImVec2(x, dot_y), LEADER_DOT_RADIUS, colour);
                    }
                }
            }
        }
        record_label(reading.label, label_rect);
        // Records the whole value as one label, not the wrapped lines.
        record_label(reading.value, ImRect(ImVec2(r.Max.x - value_width, c - value_height * 0.5F),
                                           ImVec2(r.Max.x, c + value_height * 0.5F)));
        row.end();
    }
}

// ---- Blocks.

ImGuiID block_id(std::string_view title) {
    // Keeps the title's id apart from that of a widget with the same text. The id also depends on
    // the ID stack at the call, so two blocks with one title under the same stack share their open
    // state and descriptions.
    ImGui::PushID("section");
    const ImGuiID id = ImGui::GetID(title.data(), title.data() + title.size());
    ImGui::PopID();
    return id;
}

bool block_open(ImGuiID id) {
    const OpenState* state = memory::get<OpenState>(id);
    return state == nullptr || state->open;
}

// Returns what the control did: a click for a button, a change for a switch, false when there is
// neither. A click on the title is not reported; it only stores the flipped state.
bool block_heading(ImGuiID id, std::string_view title, bool open, std::optional<std::string_view> aside,
                   const HeadingControl& control) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const Row row(BLOCK_HEADING_HEIGHT);
    const ImRect r = row.rect();
    const float left = r.Min.x + 8;
    const float right = r.Max.x - 8;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    ImDrawList* list = window->DrawList;

    // The caret and the title: one label that senses clicks and keyboard focus.
    const Look caret_look{Family::proportional(), 11, palette.text_soft};
    const Look title_look{Family::semibold(), 12, palette.text};
    const char* caret = open ? CARET_OPEN : CARET_CLOSED;
    const ImVec2 caret_size = measure(caret_look, caret);
    const ImVec2 title_size = measure(title_look, title);
    const float run_height = std::max(caret_size.y, title_size.y);
    const ImRect run(ImVec2(left, row.top(run_height)),
                     ImVec2(left + caret_size.x + 6 + title_size.x, row.top(run_height) + run_height));
    // Comes before the two queries below because they read the last submitted item.
    const bool keyboard = focus::control(id, run);
    const bool visible = ImGui::IsItemVisible();
    const bool enabled = (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) == 0;
    bool hovered = false;
    bool held = false;
    // The mouse is considered only while the heading is in view, but a keyboard activation counts
    // even when it is scrolled away.
    const bool clicked = (visible && ImGui::ButtonBehavior(run, id, &hovered, &held)) || keyboard;
    const bool focused = focus::has(id);
    if (visible) {
        paint_text(list, caret_look, ImVec2(run.Min.x, row.top(caret_size.y)), caret);
        paint_text(list, title_look, ImVec2(run.Min.x + caret_size.x + 6, row.top(title_size.y)), title);
        if (focused) list->AddRect(run.Min, run.Max, paint::to_imgui(palette.accent), 6, 0, 1.5F);
    }
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    access::record(access::Node{.id = id,
                                .role = access::Role::CollapsibleHeader,
                                .label = without_icons(title),
                                .selected = open,
                                .enabled = enabled,
                                .focused = focused,
                                .x = run.Min.x,
                                .y = run.Min.y,
                                .width = run.GetWidth(),
                                .height = run.GetHeight()});
    // Takes effect when block_open is next asked. The caret and body of the current pass keep
    // using `open`, so they agree with each other.
    if (clicked) memory::put(id, OpenState{!open});

    // Every help mark hashes the same string for its id, so without the block's id on the stack
    // the marks of different blocks would collide.
    ImGui::PushID(static_cast<int>(id));
    // The help mark of the descriptions the body collected last time it was open.
    const Descriptions* stored = memory::get<Descriptions>(descriptions_key(id));
    if (stored != nullptr && !stored->texts.empty()) {
        // Copied so the texts stay valid whatever happens to the stored entry while the mark is
        // drawn.
        const std::vector<std::string> texts = stored->texts;
        row.place(ImVec2(run.Max.x + spacing, row.top(help::SIZE)));
        help::help_mark(std::span<const std::string>(texts));
    }

    // From the right end: the control, then the aside.
    bool result = false;
    // The right edge left for the aside. In a row from 0 to 300 with a spacing of 8, `right` is
    // 292; a button of 28 starts at 264 and the aside ends at 256. A switch without a value
    // pointer counts as no control and leaves the edge at 292.
    float rest = right;
    if (const auto* b = std::get_if<ButtonControl>(&control)) {
        constexpr float side = 28;
        result = heading_button(ImVec2(right - side, row.top(side)), b->glyph, b->hover_text, row).clicked;
        rest = right - side - spacing;
    } else if (const auto* s = std::get_if<SwitchControl>(&control); s && s->value != nullptr) {
        const float track_right = right - 4;
        result = heading_switch(ImVec2(track_right - toggle::TRACK_WIDTH, row.top(toggle::TRACK_HEIGHT)), *s->value,
                                title, row);
        rest = track_right - toggle::TRACK_WIDTH - spacing;
    }
    if (aside) {
        const ImVec2 aside_size = measure(hint_look(), *aside);
        row_label(ImVec2(rest - aside_size.x, row.top(aside_size.y)), *aside, hint_look(), aside_size);
    }
    ImGui::PopID();
    row.end();
    return result;
}

namespace detail {

// Starts with an empty list, so nothing left under this id carries over. The marker in force is
// saved before being overwritten, so an enclosing block resumes collecting when this scope ends.
CollectScope::CollectScope(ImGuiID id) : id_(id) {
    memory::Memory& memory = memory::current();
    memory.put(scope_key(id_), Collected{});
    if (const Marker* marker = memory.get<Marker>(marker_key())) previous_ = marker->scope;
    memory.put(marker_key(), Marker{id_});
}

// Covers leaving the scope without take, for instance through an exception: the previous marker
// comes back and the texts are dropped.
CollectScope::~CollectScope() {
    if (!done_) (void)take();
}

// Hands over the texts once and ends the collecting; a second call returns an empty list. The
// marker is restored or removed first, so a later describe no longer lands in this block.
std::vector<std::string> CollectScope::take() {
    if (done_) return {};
    done_ = true;
    memory::Memory& memory = memory::current();
    if (previous_) {
        memory.put(marker_key(), Marker{*previous_});
    } else {
        memory.remove<Marker>(marker_key());
    }
    std::vector<std::string> texts;
    if (Collected* collected = memory.get<Collected>(scope_key(id_))) texts = std::move(collected->texts);
    memory.remove<Collected>(scope_key(id_));
    return texts;
}

BlockFrame::BlockFrame(std::string_view title, std::optional<std::string_view> aside, const HeadingControl& control)
    : id_(block_id(title)) {
    // Read once, before the heading handles clicks, and kept for the object's life. A click
    // therefore cannot open or close the body halfway through a pass.
    open_ = block_open(id_);
    control_ = block_heading(id_, title, open_, aside, control);
}

BlockFrame::~BlockFrame() {
    if (!ended_) end();
}

void BlockFrame::begin_body() {
    // Does nothing for a closed block, a second call, or a block already ended, so the style,
    // indent and width changes below are made at most once and end can undo them exactly.
    if (!open_ || in_body_ || ended_) return;
    in_body_ = true;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8));
    ImGui::Indent(BLOCK_MARGIN);
    // Indent moves only the left edge. The right edges are pulled in by hand so that widgets
    // asking for the available width also stop short of the right margin, and the old values are
    // kept for end.
    saved_work_max_x_ = window->WorkRect.Max.x;
    saved_content_max_x_ = window->ContentRegionRect.Max.x;
    window->WorkRect.Max.x -= BLOCK_MARGIN;
    window->ContentRegionRect.Max.x -= BLOCK_MARGIN;
    // Taken after the indent and before any widget, so that end can tell whether the body moved
    // the cursor.
    body_top_ = window->DC.CursorPos.y;
    // Collecting starts only here, after the heading, so the heading's own texts stay out of the
    // list.
    scope_.emplace(id_);
}

void BlockFrame::end() {
    if (ended_) return;
    ended_ = true;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (in_body_) {
        std::vector<std::string> texts = scope_->take();
        scope_.reset();
        // An empty list is stored too, so a body that stops describing itself loses its help mark.
        // A closed block never gets here and keeps the texts from when it was last open.
        memory::put(descriptions_key(id_), Descriptions{std::move(texts)});
        // A body that drew something has left the cursor one inner spacing, 8, past its last item.
        // For one that drew nothing that 8 is added below, so the bottom margin comes out the
        // same.
        const bool drew = window->DC.CursorPos.y != body_top_;
        window->WorkRect.Max.x = saved_work_max_x_;
        window->ContentRegionRect.Max.x = saved_content_max_x_;
        ImGui::Unindent(BLOCK_MARGIN);
        const float inner_spacing = ImGui::GetStyle().ItemSpacing.y;
        ImGui::PopStyleVar();
        // The bottom margin below the body's last item (or below nothing).
        space(drew ? BLOCK_MARGIN : BLOCK_MARGIN + inner_spacing);
    }
    // Placed after the undoing above, which must happen even when the window skips its items;
    // otherwise the style and indent would leak into what follows.
    if (window->SkipItems) return;
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect strip(pos, ImVec2(pos.x + std::max(ImGui::GetContentRegionAvail().x, 0.0F), pos.y + 1));
    ImGui::ItemSize(strip.GetSize());
    ImGui::ItemAdd(strip, 0);
    ImDrawList* list = window->DrawList;
    // Comparing the vertex count before and after records exactly which vertices make up the line,
    // so blank can find them later. The record refers to this draw list's current contents and
    // means nothing once the list is rebuilt.
    const int first = list->VtxBuffer.Size;
    list->AddRectFilled(strip.Min, strip.Max, paint::to_imgui(palette.border));
    memory::put(divider_key(), DividerEntry{Divider{list, first, list->VtxBuffer.Size - first, strip.Max.y}});
}

}  // namespace detail

// ---- The divider record.

std::optional<Divider> last_divider() {
    if (const DividerEntry* entry = memory::get<DividerEntry>(divider_key())) return entry->divider;
    return std::nullopt;
}

void clear_divider() { memory::remove<DividerEntry>(divider_key()); }

void blank(const Divider& divider) {
    if (divider.list == nullptr) return;
    // Clamped to the vertices the list holds now. Setting their colour to 0 makes the line
    // transparent while leaving the vertices in place, so the indices of later shapes stay
    // correct.
    const int end = std::min(divider.first_vertex + divider.vertex_count, divider.list->VtxBuffer.Size);
    for (int i = std::max(divider.first_vertex, 0); i < end; ++i) divider.list->VtxBuffer[i].col = 0;
}

void body_and_foot(float height, const std::function<void()>& body, const std::function<void()>& foot) {
    body_and_foot(height, std::nullopt, body, foot);
}

void body_and_foot(float height, std::optional<float> content, const std::function<void()>& body,
                   const std::function<void()>& foot) {
    const ImGuiID key = ImGui::GetID("##foot_height");
    // The body is laid out before the foot, so the foot's height has to come from an earlier pass.
    // It is 0 the first time.
    const float f = [&] {
        const float* remembered = memory::get<float>(key);
        return remembered != nullptr ? *remembered : 0.0F;
    }();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float used = ImGui::GetCursorScreenPos().y - w->Pos.y;
    const float width = std::max(w->WorkRect.Max.x - ImGui::GetCursorScreenPos().x, FLT_MIN);
    // Drops any divider from before this body, so the check after the foot cannot pick up one from
    // elsewhere.
    clear_divider();

    // With a height of 400, 50 used above and a foot of 40, the room is 310. Content of 120 then
    // makes the body 120 tall, while content of 500 leaves it at 310 and scrolls.
    float room = std::max(std::max(height - used - f, 0.0F), FLT_MIN);
    // A body fitted to its rows is at least a point tall: the toolkit reads a height
    // under one as "the rest of the card", which would push the foot away.
    if (content) room = std::max(std::min(room, *content), 1.0F);
    ImGui::BeginChild("##body", ImVec2(width, room), false, ImGuiWindowFlags_NoBackground);
    body();
    ImGui::EndChild();
    const float y_end = ImGui::GetItemRectMax().y;

    // Grouped so that everything the foot draws can be measured as a single item.
    ImGui::BeginGroup();
    foot();
    ImGui::EndGroup();
    const float f2 = ImGui::GetItemRectSize().y;

    // With an empty foot, a block's divider lying on the body's bottom edge would end the card
    // with a stray line, so it is blanked. Only now is the foot known to be empty, which is why
    // the line is drawn first and hidden afterwards.
    if (const auto d = last_divider(); d && f2 <= 0 && std::abs(d->bottom - y_end) < 0.5F) {
        blank(*d);
    }
    // Differences of up to half a point are ignored, so rounding cannot cause endless new layouts.
    // On a first pass with a foot of 40 the body was 40 too tall; the new height is stored before
    // the frame is discarded, so the next pass has the right room.
    if (std::abs(f2 - f) > 0.5F) {
        memory::put<float>(key, f2);
        if (Kit::current().frame().discard()) {
            core_base::log::logger("quorvel_app::ui")
                ->debug("frame laid out again: the foot of a card changed height");
        }
    }
}

namespace detail {

namespace {
constexpr float INSET_MARGIN = 14;
// The rule covers 4 to 5 of the 14 wide margin, leaving 9 between it and the content.
constexpr float INSET_RULE_X = 4;
constexpr theme::Colour INSET_RULE{57, 65, 75, 255};
}  // namespace

// The position is read before indenting, because the rule is measured from the outer left edge.
// The caller must pass it back to end_inset, which closes the group and the indent opened here.
ImVec2 begin_inset() {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::Indent(INSET_MARGIN);
    ImGui::BeginGroup();
    return top;
}

void end_inset(ImVec2 top) {
    // The group closes before the unindent because EndGroup restores the indent saved when the
    // group began. The rule is drawn last, since the content's height is known only then.
    ImGui::EndGroup();
    ImGui::Unindent(INSET_MARGIN);
    const float bottom = ImGui::GetItemRectMax().y;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(top.x + INSET_RULE_X, top.y),
                                              ImVec2(top.x + INSET_RULE_X + 1, bottom), paint::to_imgui(INSET_RULE));
}

}  // namespace detail

}  // namespace quorvel_app::ui::widgets::layout
