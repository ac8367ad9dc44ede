/*
 * Lays out and paints the shared frame of the settings sheets: a head band, a list column, a
 * content area and tables. `begin_show` opens the modal, cuts it up with `split` and hands back
 * the rectangles, which callers fill between `begin_child` and `end_child` before `end_show`
 * closes the sheet. The rectangle helpers are pure arithmetic in screen coordinates, while the
 * drawing helpers write to the current ImGui window. `head_row` and `row` both take their
 * positions from `columns`, which keeps titles and cells aligned as long as they get the same
 * table and width.
 */
#include "quorvel_app/panels/settings/frame.hpp"

#include <algorithm>
#include <string>

#include "quorvel_app/panels/modal.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::settings::frame {

namespace {

namespace button = ui::widgets::button;
using ui::paint::to_imgui;
using ui::theme::palette;

constexpr float HEAD_SIZE = 11;
constexpr float CELL_SIZE = 12.5F;
constexpr float RIGHT_GAP = 12;   // a right-aligned column ends this far before the next
constexpr float LAST_RIGHT = 30;  // the last right-aligned column ends this far from the right
constexpr float FOCUS_WIDTH = 1.5F;
// The selection tint, premultiplied.
constexpr ui::theme::Colour SELECTION{34, 17, 8, 36};

constexpr ImGuiWindowFlags AREA_FLAGS = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;

// Both ends of a sheet are described here, so that `begin_show` and `end_show` cannot drift apart
// in id, margin or layering; only the opening call has a size to give.
modal::Sheet sheet_of(std::string_view id, std::optional<ImVec2> size, bool topmost) {
    return modal::Sheet{.id = id, .margin = 0, .size = size, .topmost = topmost};
}

// Paints `text` at `size` in column `column` of a row spanning `rect`.
void cell(ImDrawList* list, const ImRect& rect, const Column& column, std::string_view text, float size,
          ui::theme::Colour colour) {
    const float centre = (rect.Min.y + rect.Max.y) * 0.5F;
    float left = column.x;
    // For a right-aligned column `x` is where the text ends, so its width is measured and taken
    // off: 40 wide text in a column at 200 starts at 160.
    if (column.right) {
        ImFont* font = button::proportional(size);
        left -= font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
    }
    button::text_left_centre(list, left, centre, text, size, colour);
}

}  // namespace

// The clamp's lower bound keeps a window smaller than the gap from yielding a negative size; it
// gives 0 instead.
ImVec2 window_size(float width, float height) {
    return ImVec2(std::clamp(width - WINDOW_GAP, 0.0F, MAX_WIDTH), std::clamp(height - WINDOW_GAP, 0.0F, MAX_HEIGHT));
}

float list_width(float width) { return std::min(LIST_SHARE * width, LIST_MAX); }

// Everything is derived from `r` in screen coordinates. The divider is one pixel wide, so the
// content starts at `divider + 1` while the list ends exactly at `divider`.
Split split(const ImRect& r) {
    Split s;
    s.head = ImRect(ImVec2(r.Min.x + HEAD_INSET, r.Min.y), ImVec2(r.Max.x - HEAD_INSET, r.Min.y + HEAD_HEIGHT));
    s.head_line = r.Min.y + HEAD_HEIGHT;
    s.divider = r.Min.x + list_width(r.GetWidth());
    s.list = ImRect(ImVec2(r.Min.x, r.Min.y + HEAD_HEIGHT), ImVec2(s.divider, r.Max.y));
    s.content = ImRect(ImVec2(s.divider + 1, r.Min.y + HEAD_HEIGHT), r.Max);
    return s;
}

// The body ends where the line starts, and the footer begins one pixel lower to leave the line
// visible. A page shorter than the footer gives a body of negative height, which `begin_child`
// raises to 1.
Footed footed(const ImRect& page) {
    Footed f;
    f.line = page.Max.y - FOOTER_HEIGHT;
    f.body = ImRect(page.Min, ImVec2(page.Max.x, f.line));
    f.footer = ImRect(ImVec2(page.Min.x + FOOTER_INSET, f.line + 1), ImVec2(page.Max.x - FOOTER_INSET, page.Max.y));
    return f;
}

// Margins are not checked against the rectangle's size, so large ones can turn it inside out.
ImRect inset(const ImRect& rect, float left, float top, float right, float bottom) {
    return ImRect(ImVec2(rect.Min.x + left, rect.Min.y + top), ImVec2(rect.Max.x - right, rect.Max.y - bottom));
}

void horizontal_line(float x0, float x1, float y) {
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + 1), to_imgui(palette.border));
}

void vertical_line(float x, float y0, float y1) {
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x, y0), ImVec2(x + 1, y1), to_imgui(palette.border));
}

// Unlike the two line helpers above, this one also takes up layout room: the `Dummy` moves the
// cursor past the line.
void separator() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + 1), to_imgui(palette.border));
    ImGui::Dummy(ImVec2(width, 1));
}

void space(float height) {
    // Item spacing does not apply to the gap itself: it is taken back first.
    ImGui::Dummy(ImVec2(0, std::max(height, 0.0F)));
}

namespace detail {

// The sheet has no margin, so the cursor right after opening is the window's top left corner and
// the base of all rectangles. The returned `close` tells whether the head asked for closing;
// acting on it is left to the caller.
Shown begin_show(std::string_view id, ImVec2 size, bool topmost, std::string_view icon, std::string_view title) {
    modal::detail::begin(sheet_of(id, size, topmost));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImRect window(origin, ImVec2(origin.x + size.x, origin.y + size.y));
    Shown shown;
    shown.split = split(window);

    // The head band: icon, title and close square, centred on its height.
    ImGui::SetCursorScreenPos(shown.split.head.Min);
    ImGui::BeginChild("##head", shown.split.head.GetSize(), false, AREA_FLAGS);
    ImGui::SetCursorPosY(std::max((HEAD_HEIGHT - 28) * 0.5F, 0.0F));
    shown.close = ui::widgets::layout::dialog_head(icon, title);
    ImGui::EndChild();

    horizontal_line(window.Min.x, window.Max.x, shown.split.head_line);
    vertical_line(shown.split.divider, shown.split.head_line, window.Max.y);
    // Back to the corner to claim the full size as one item, whatever the head left behind. The
    // cursor then stands below the sheet, which is why later areas are placed by their own
    // rectangles.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(size);
    return shown;
}

// Nothing is kept between the two calls, so `id` and `topmost` have to be the ones given to
// `begin_show`.
bool end_show(std::string_view id, bool topmost) { return modal::detail::end(sheet_of(id, std::nullopt, topmost)); }

void begin_child(std::string_view id, const ImRect& rect, bool row) {
    ImGui::SetCursorScreenPos(rect.Min);
    // ImGui reads a zero or negative child size as "fill what is left", hence the floor of 1. The
    // string copy supplies the terminating null a view may lack.
    ImGui::BeginChild(std::string(id).c_str(), ImVec2(std::max(rect.GetWidth(), 1.0F), std::max(rect.GetHeight(), 1.0F)),
                      false, AREA_FLAGS);
    if (row) {
        // Items follow each other 4 apart, centred on the row's height for 32-high
        // buttons.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(FOOTER_SPACING, 0));
        // A row 52 high puts 32-high buttons at (52 - 32) / 2 = 10; a row lower than its buttons
        // starts them at 0.
        ImGui::SetCursorPosY(std::max((rect.GetHeight() - button::HEIGHT) * 0.5F, 0.0F));
    } else {
        // Pushes the spacing already in force, so that both branches leave exactly one style
        // variable for `end_child` to pop.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImGui::GetStyle().ItemSpacing);
    }
}

void end_child() {
    // The variable was pushed inside the child, so it has to go before the child ends.
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

// Leaves out the flags that forbid scrolling, so tall content can scroll. Must be paired with
// `end_scrolled`, which closes the group before the child.
void begin_scrolled(std::string_view id) {
    const ImVec2 room = ImGui::GetContentRegionAvail();
    ImGui::BeginChild(std::string(id).c_str(), ImVec2(std::max(room.x, 64.0F), std::max(room.y, 64.0F)), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + SCROLL_LEFT);
    // The group makes the shifted cursor the start of every following line; without it only the
    // first item would be indented.
    ImGui::BeginGroup();
}

void end_scrolled() {
    ImGui::EndGroup();
    ImGui::EndChild();
}

}  // namespace detail

// `starts` holds shares of the width, though the first column ignores its share and uses the
// indent. With x 100, width 400, starts 0, 0.5 and 0.75 and one left-aligned column, the second
// ends at 100 + 300 - 12 = 388 and the third at 100 + 400 - 30 = 470.
std::vector<Column> columns(const Table& table, float x, float width) {
    const std::size_t n = table.starts.size();
    std::vector<Column> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0) {
            out.push_back(Column{x + table.indent, false});
        } else if (i < table.left_aligned) {
            out.push_back(Column{x + table.starts[i] * width, false});
        } else if (i + 1 < n) {
            // A right-aligned column is bounded by its neighbour's start, so the last one, which
            // has none, needs its own case below.
            out.push_back(Column{x + table.starts[i + 1] * width - RIGHT_GAP, true});
        } else {
            out.push_back(Column{x + width - LAST_RIGHT, true});
        }
    }
    return out;
}

void head_row(const Table& table) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect rect(at, ImVec2(at.x + width, at.y + HEAD_ROW_HEIGHT));
    ImGui::Dummy(rect.GetSize());
    // Checked only after the room is reserved, so that the layout stays the same when nothing is
    // painted.
    if (w->SkipItems) return;
    ImDrawList* list = w->DrawList;
    const std::vector<Column> cols = columns(table, rect.Min.x, width);
    for (std::size_t i = 0; i < cols.size() && i < table.titles.size(); ++i) {
        cell(list, rect, cols[i], table.titles[i], HEAD_SIZE, palette.text_weak);
        // Measured again because `cell` only paints, while the accessibility node needs the text's
        // own box.
        const ImVec2 size = button::proportional(HEAD_SIZE)->CalcTextSizeA(HEAD_SIZE, FLT_MAX, 0,
                                                                            table.titles[i].data(),
                                                                            table.titles[i].data() +
                                                                                table.titles[i].size());
        const float left = cols[i].right ? cols[i].x - size.x : cols[i].x;
        const float top = (rect.Min.y + rect.Max.y - size.y) * 0.5F;
        ui::access::record(ui::access::Node{.role = ui::access::Role::Label,
                                            .label = std::string(table.titles[i]),
                                            .x = left,
                                            .y = top,
                                            .width = size.x,
                                            .height = size.y});
    }
    list->AddRectFilled(ImVec2(rect.Min.x, rect.Max.y - 1), rect.Max, to_imgui(palette.border));
}

RowResponse row(const Table& table, std::string_view name, bool selected, std::span<const std::string> cells) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    // The name is also the row's identity, so two rows of one name in the same ImGui id scope
    // would share their input state.
    const ImGuiID id = ImGui::GetID(name.data(), name.data() + name.size());
    const auto sensed = button::allocate(id, ImVec2(width, ROW_HEIGHT), true);
    // A row that is not sensed returns early: nothing is painted or recorded, and no double click
    // is reported.
    if (!sensed) return RowResponse{button::unseen(id, true), false};
    RowResponse out{*sensed, false};
    const ImRect rect = sensed->rect;
    // ImGui reports double clicks for the mouse as a whole, so the hover test ties this one to the
    // row.
    out.double_clicked = sensed->hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);

    ImDrawList* list = ImGui::GetWindowDrawList();
    // Cuts long cells at the row's edges. Cells are not shortened to their columns, so a long one
    // can run into the next.
    list->PushClipRect(rect.Min, rect.Max, true);
    if (selected) {
        button::fill(list, rect, SELECTION, ROW_ROUNDING);
    } else if (sensed->hovered) {
        button::fill(list, rect, palette.hovered, ROW_ROUNDING);
    }
    const std::vector<Column> cols = columns(table, rect.Min.x, width);
    for (std::size_t i = 0; i < cols.size() && i < cells.size(); ++i) {
        const ui::theme::Colour colour = (i == 0 || cols[i].right) ? palette.text : palette.text_soft;
        cell(list, rect, cols[i], cells[i], CELL_SIZE, colour);
    }
    list->AddRectFilled(ImVec2(rect.Min.x, rect.Max.y - 1.5F), ImVec2(rect.Max.x, rect.Max.y - 0.5F),
                        to_imgui(palette.border));
    if (sensed->focused) {
        // The inset of 0.75 is half the stroke's 1.5, which keeps the whole ring inside the clip
        // rectangle.
        list->AddRect(ImVec2(rect.Min.x + 0.75F, rect.Min.y + 0.75F), ImVec2(rect.Max.x - 0.75F, rect.Max.y - 0.75F),
                      to_imgui(palette.accent), ROW_ROUNDING, 0, FOCUS_WIDTH);
    }
    list->PopClipRect();
    button::record(*sensed, ui::access::Role::SelectableLabel, name, selected);
    return out;
}

}  // namespace quorvel_app::panels::settings::frame
